// State that the player's main loop and the playback share: the end flag, whether playback has
// begun and the music stream the clock reads. The load progress and the one-message pump, which
// the effects use too, are in effects/stage.h.
#pragma once

#include "effects/stage.h"
#include "timeline/music.h"

// Set by Escape, by the window's destruction and by play_frame at the end of the music or of the
// timeline; the main loop shuts the program down at the end of that turn.
extern bool quit_requested;
// Set once, after the load pass and the music start.
extern bool playback_started;
// The music, from the start of playback; null before (the clock then reads 0).
extern MusicStream* music_stream;

// Puts the shell state (and the stage's load progress) back as at start-up.
void shell_reset();
