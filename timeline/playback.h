// Playback of the timeline against the music clock: the load pass before playback and one frame
// per paint message.
#pragma once

#include <cstdint>

#include "timeline/registry.h"

constexpr uint32_t music_end_time = 209000;  // music milliseconds after which the production ends

// Playback state, one instance each.
extern FxEntry* current_entry;        // none while loading; then moves one slot at a time
extern bool reenter_current;          // run the current entry's enter before its next frame
extern RenderHandler current_render;  // the current entry's render, published each frame
extern uint32_t current_local_time;   // ... and the local time it was given
extern float scene_angles[3];         // degrees; zeroed whenever current_entry moves

// Lets every effect type present in `entries` load once, at its first entry, in order of first
// appearance; after each type, load_progress grows by 0.05 and one message is pumped.
void load_pass(FxEntry* entries);

// One frame of playback (current_entry must be set): reads music_time, moves current_entry on
// when its span is over, draws the current entry and every later entry whose span holds the
// music time, and presents the frame.
void play_frame();

// Puts the playback state back as it is at start-up (tests and repeated captures).
void playback_reset();

// Empties the timeline and resets the playback state and the script's music name.
void timeline_reset();
