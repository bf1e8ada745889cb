// The player with its window: the start-up, the window procedure, the main loop and shutdown.
#pragma once

#include <cstdint>

#include "platform/messages.h"
#include "timeline/music.h"
#include "timeline/registry.h"

inline constexpr const char* player_title = "Sarvenith / Quendril";
inline constexpr const char* fullscreen_question = "Fullscreen beats?";

// Full screen switches the display to 640 x 480; scaled full screen keeps the desktop's mode.
enum class ScreenChoice { ask, fullscreen, windowed, scaled };

// Plays the production in the working directory, at most `fps` frames a second (0: as many as the
// display takes), from music time `from` (the state there reached by the stepped advance). Returns
// 1 when there is no display or the script gives nothing to play, and -1 when the window cannot be
// made (each said on stderr); otherwise the process ends in shutdown with status 0.
int run_player(ScreenChoice choice, uint32_t fps = 0, uint32_t from = 0);

// Messages of the player's window: create makes the GL context, paint draws the loading screen
// or a timeline frame, Escape and destroy ask to quit.
intptr_t window_proc(WindowHandle window, MessageKind kind, uintptr_t wparam, intptr_t lparam);

// Closes the music and the GL context (leaving full screen) and ends the process with status 0.
[[noreturn]] void shutdown(FxEntry* entries, MusicStream* stream);
