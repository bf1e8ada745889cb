/*
 * Holds the shared playback state; a reset forgets the stream pointer without freeing the stream.
 */
#include "timeline/shell.h"

bool quit_requested = false;
bool playback_started = false;
MusicStream* music_stream = nullptr;

void shell_reset() {
    quit_requested = false;
    playback_started = false;
    music_stream = nullptr;
    load_progress = initial_load_progress;
}
