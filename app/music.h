// The music stream and the clock of the production.
//
// music_start() plays the script's music once; music_read_time() is the position the timeline
// follows (music_time), in milliseconds from the start of playback. Capture and tests switch to a
// virtual clock whose time they set themselves.
#pragma once

#include <cstdint>

struct MusicStream;  // opaque handle, held by the entry point

MusicStream* music_start();
uint32_t music_read_time(MusicStream* stream);  // music_time; never goes backwards
void music_halt(MusicStream* stream);           // stops the stream at the end of the production
void music_stop(MusicStream* stream);           // closes the stream and the sound device, once

// A clock driven by the caller instead of the sound device: music_read_time() returns the last
// time set. Used by the offscreen capture and by tests.
void music_use_virtual_clock(bool enabled);
void music_set_virtual_time(uint32_t ms);
