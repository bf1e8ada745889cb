/*
 * Turns SDL events into window messages and passes them to the one attached window's procedure. A
 * fetch drains SDL's queue until an event translates, then reports a posted quit, then makes up a
 * paint message. Dispatching goes through send_message, which calls the procedure directly. All of
 * it shares one global queue record, so a window must be attached before its messages can arrive.
 */
#include "platform/messages.h"

#include <SDL.h>

// translate_event passes SDL's key codes through unchanged, so the header's constants must equal
// them.
static_assert(key_tab == SDLK_TAB && key_arrow_right == SDLK_RIGHT && key_arrow_left == SDLK_LEFT &&
              key_arrow_down == SDLK_DOWN && key_arrow_up == SDLK_UP && key_home == SDLK_HOME &&
              key_page_up == SDLK_PAGEUP && key_page_down == SDLK_PAGEDOWN);

namespace {

struct MessageQueue {
    WindowHandle window;
    WindowProc procedure;
    bool quit_posted;
    int quit_code;
};

MessageQueue queue;

// Turns one window-system event into a message. False for events the procedure never sees.
bool translate_event(const SDL_Event& event, Message* message) {
    // Without a window, pending events are discarded. SDL can queue both a window close and
    // SDL_QUIT for one closing; if the first detached the window, the second ends here.
    if (!queue.window)
        return false;
    *message = Message{queue.window, message_none, 0, 0};
    switch (event.type) {
        case SDL_KEYDOWN:
            // SDL's key codes for Escape and the printable keys are their ASCII codes.
            message->kind = message_key_down;
            message->wparam = uintptr_t(uint32_t(event.key.keysym.sym));
            message->lparam = (event.key.keysym.mod & KMOD_SHIFT) ? key_shift_held : 0;
            return true;
        case SDL_WINDOWEVENT:
            if (event.window.event != SDL_WINDOWEVENT_CLOSE)
                return false;
            message->kind = message_close;
            return true;
        case SDL_QUIT:
            // Interrupt or terminate signals, and the session ending: handled like closing the
            // window, so full screen is still left cleanly.
            message->kind = message_close;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool get_message(Message* message) {
    SDL_Event event;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        while (SDL_PollEvent(&event)) {
            if (translate_event(event, message))
                return true;
        }
    }
    // Cleared on delivery, so one post gives one quit message. It needs no window, so a quit
    // posted before detaching still arrives.
    if (queue.quit_posted) {
        queue.quit_posted = false;
        *message = Message{nullptr, message_quit, uintptr_t(queue.quit_code), 0};
        return false;
    }
    if (queue.window) {
        *message = Message{queue.window, message_paint, 0, 0};
        return true;
    }
    *message = Message{nullptr, message_none, 0, 0};
    return true;
}

intptr_t dispatch_message(const Message* message) {
    if (message->kind == message_none || message->kind == message_quit)
        return 0;
    return send_message(message->window, message->kind, message->wparam, message->lparam);
}

intptr_t send_message(WindowHandle window, MessageKind kind, uintptr_t wparam, intptr_t lparam) {
    // A message for a window other than the attached one is answered with 0.
    if (!window || window != queue.window || !queue.procedure)
        return 0;
    return queue.procedure(window, kind, wparam, lparam);
}

void post_quit_message(int exit_code) {
    // A separate flag lets exit code 0 count as posted; a second post before the fetch replaces
    // the code.
    queue.quit_posted = true;
    queue.quit_code = exit_code;
}

void attach_window(WindowHandle window, WindowProc procedure) {
    queue.window = window;
    queue.procedure = procedure;
}

void detach_window() {
    queue.window = nullptr;
    queue.procedure = nullptr;
}

bool window_is_alive() {
    return queue.window != nullptr;
}

void messages_reset() {
    queue = MessageQueue{};
}
