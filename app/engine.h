// The engine as one piece, for whoever loads a production, moves through it and loads another:
// the load without a window, the advance to a music time by steps alone, one frame at a music
// time, and the reset that returns every module to the state of a new process.
#pragma once

#include <cstdint>

#include "timeline/playback.h"

// The frame rate of a real-time showing: the stepped advance runs these frames, and a capture
// advances through them before its first written frame, so effect state is what playback would
// show.
constexpr uint32_t capture_default_fps = 60;

// Music time of frame `index` at `fps` frames a second from `from`.
inline uint32_t capture_frame_time(uint32_t from, uint32_t fps, uint64_t index) {
    return from + uint32_t(index * 1000 / fps);
}

// Everything a real-time start does before its first playback frame, without a window: the
// music clock made virtual at 0, the effects' random source seeded, the loading picture and the
// load pass over the timeline the script filled; then the first entry is current.
void engine_load(uint32_t random_seed);

// Starts reading the archive ahead of the start (assets/read_ahead.h): the loading picture and
// everything the load pass over the timeline will read, extracted in that order on a thread while
// others decode, so the GL context, the loading screen and the load pass find them ready. Needs
// the script read; nothing of GL. engine_load_begin starts it when no read-ahead runs. The GL
// thread's heap is warmed for the load's textures and lists at the same time (platform/heap.h).
void engine_read_ahead();

// The load in steps, for a caller that draws between them (the browser, one step per animation
// frame, the loading screen following load_progress): engine_load_begin makes the loading
// picture and begins the load pass over the timeline; each engine_load_step loads one effect
// type and returns the entry it loaded it for; the step that ends the pass returns null.
// engine_load runs the same steps in one loop.
void engine_load_begin();
const FxEntry* engine_load_step();

// Keeps the state every frame moves on (the random source, the effects' step state, the GL
// state and matrices) as it stands now, right after the load pass, for engine_rewind. engine_load
// does it; a caller that runs the load pass itself (the author mode, with its window) calls it
// after.
void engine_keep_start_state();

// Puts back everything a frame moves on, as engine_keep_start_state kept it, and nothing that was
// loaded: the first entry current, every command not yet applied, the scene angles at 0, the
// effects' step state and the random source as they stood after the load pass. The next frame
// is then the first frame of a new showing. Needs the GL context of the load, current.
void engine_rewind();

// A seek: the rewind, then the stepped advance to `ms`, so the next frame drawn at `ms` is the
// very frame `--frame ms` draws. False, with `*ended` as engine_advance_to gives it, when the
// production ends before `ms`.
bool engine_seek(uint32_t ms, uint32_t* ended);

// Runs the frames a 60-frames-a-second showing runs before music time `ms` (frame k at
// capture_frame_time(0, 60, k)), in `mode`: stepped, the state moves on exactly as the drawn
// frames move it, with no GL call; drawn, every frame is drawn and thrown away (the slow way,
// kept for tests that compare the two). The next drawn frame enters the current entry afresh.
// False, with the music time of the frame that ended it in `*ended`, when the production ends
// first.
bool engine_advance_to(uint32_t ms, uint32_t* ended, FrameMode mode = FrameMode::step_only);

// Draws the frame at music time `ms`; false once the production has ended (that frame only
// presents what was there).
bool engine_play_frame_at(uint32_t ms);

// Back to the state of a new process: every effect type's unload (its textures, display lists
// and blocks given back, its state at its initial values), the loading picture's texture, the
// timeline, the playback and shell state, the music and its clock, the random source and the
// extractor. Needs the GL context the load used, still current.
void engine_reset();
