// State that the player's main loop, the timeline and the effects share: the end flag, the load
// progress every loader advances, the music stream the clock reads, and the one-message pump that
// keeps the loading screen painting (it reaches the window procedure the app attached to the
// window, so nothing here depends on the app).
#pragma once

#include "platform/messages.h"
#include "timeline/music.h"

// Set by Escape, by the window's destruction and by play_frame at the end of the music or of the
// timeline; the main loop shuts the program down at the end of that turn.
extern bool quit_requested;
// Set once, after the load pass and the music start.
extern bool playback_started;
// The music, from the start of playback; null before (the clock then reads 0).
extern MusicStream* music_stream;
// The right edge of the loading bar's fill; every loader adds its fixed step. Starts at -0.806.
extern float load_progress;
constexpr float initial_load_progress = -0.806f;

// The one message record, shared by the main loop and pump_one_message.
extern Message shell_message;

// Fetches and dispatches exactly one message. A loader calls it after each step that advances
// load_progress: the always-pending paint then redraws the loading screen with the longer bar.
// Never waits: once the window is gone there is simply nothing to dispatch.
void pump_one_message();

// Puts the shell state back as at start-up (tests).
void shell_reset();
