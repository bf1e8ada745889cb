// Playback of the timeline against the music clock: the load pass before playback and one frame
// per paint message; the same frame without pictures lets a capture reach a music time fast.
#pragma once

#include <cstdint>

#include "timeline/registry.h"

constexpr uint32_t music_end_time = 209000;  // music milliseconds after which the production ends

// Playback state, one instance each. The published frame of the current entry and the scene
// angles are in effects/stage.h.
extern FxEntry* current_entry;  // none while loading; then moves one slot at a time
extern bool reenter_current;    // run the current entry's enter before its next frame

// Lets every effect type present in `entries` load once, at its first entry, in order of first
// appearance; after each type, load_progress grows by 0.05 and one message is pumped.
void load_pass(FxEntry* entries);

// The same pass in steps, for a caller that gives control back between them (the browser's
// animation frames): load_pass_begin, then load_pass_step until it returns null. Each step loads
// one effect type and returns the entry it loaded it for; the step that finds none left ends the
// pass and returns null.
void load_pass_begin(FxEntry* entries);
const FxEntry* load_pass_step();

// The archive reads of the load pass over `entries`, announced to the read-ahead
// (assets/read_ahead.h) in the order the pass makes them. load_pass_begin announces them and
// starts the read-ahead unless one runs already: a start that reads the loading picture first
// announces that, then these, and starts it before the pass (engine_read_ahead). The pass ends
// the read-ahead as it ends.
void load_pass_announce_reads(const FxEntry* entries);

// What a frame does: draw it (enter, clear, step and draw every running entry, present), or only
// step it, making every change of state the drawn frame makes and no GL call at all.
enum class FrameMode { draw, step_only };

// One frame of playback at `music_time` (current_entry must be set): moves current_entry on when
// its span is over, runs the current entry and every later entry whose span holds the music
// time, and (when drawing) presents the frame.
void run_frame(uint32_t music_time, FrameMode mode);

// The drawn frame at the music clock's time.
void play_frame();

// Puts the playback state back as it is at start-up (tests and repeated captures).
void playback_reset();

// Empties the timeline and resets the playback state and the script's music name.
void timeline_reset();
