// The window's message queue: what the player's window procedure and main loop see of the
// window system. The window layer (window.h) uses the queue; the queue knows nothing of it. The
// window always needs painting, so a paint message arrives whenever nothing else is pending;
// fetching never waits.
#pragma once

#include <cstdint>

struct SDL_Window;
using WindowHandle = SDL_Window*;

enum MessageKind : uint32_t {
    message_none,      // nothing to handle: only once the window is gone
    message_create,    // sent while the window is being created
    message_paint,     // draw a frame
    message_key_down,  // wparam: the key's code (key_escape for Escape); lparam: key_shift_held
                       // when a Shift key is down
    message_close,     // the user asked to close the window; default handling destroys it
    message_destroy,   // the window is gone
    message_quit,      // posted by post_quit_message; wparam: the exit code
};

constexpr uintptr_t key_escape = 0x1B;
// Printable keys are their ASCII codes (' ', ',', '.', '[', ']', 'l', 'r'); the others are the
// window system's own codes, named here.
constexpr uintptr_t key_tab = 0x09;
constexpr uintptr_t key_arrow_right = 0x4000004F;
constexpr uintptr_t key_arrow_left = 0x40000050;
constexpr uintptr_t key_arrow_down = 0x40000051;
constexpr uintptr_t key_arrow_up = 0x40000052;
constexpr uintptr_t key_home = 0x4000004A;
constexpr uintptr_t key_page_up = 0x4000004B;
constexpr uintptr_t key_page_down = 0x4000004E;
constexpr intptr_t key_shift_held = 1;

struct Message {
    WindowHandle window;
    MessageKind kind;
    uintptr_t wparam;
    intptr_t lparam;
};

using WindowProc = intptr_t (*)(WindowHandle window, MessageKind kind, uintptr_t wparam,
                                intptr_t lparam);

// Fetches one message into `message`. False when it is the quit message. Input comes first, then
// the quit message once posted, then the always-pending paint. With no window there is nothing
// to wait for: the result is message_none.
bool get_message(Message* message);

// Hands the message to the window procedure of its window; returns the procedure's result.
intptr_t dispatch_message(const Message* message);

// Calls the window procedure at once, as the window system does for create, paint and destroy.
intptr_t send_message(WindowHandle window, MessageKind kind, uintptr_t wparam, intptr_t lparam);

// Makes the next fetch (after any pending input) return the quit message with this code.
void post_quit_message(int exit_code);

// The queue serves one window: the window layer attaches it when it is created and detaches it
// when it is destroyed.
void attach_window(WindowHandle window, WindowProc procedure);
void detach_window();
bool window_is_alive();

// Puts the queue back as at start-up (tests).
void messages_reset();
