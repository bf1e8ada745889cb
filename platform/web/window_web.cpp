// The window and its message queue in the browser: the page's canvas is the window, the browser
// presents what was drawn when the animation callback returns, and the loading pass finds no
// message to handle between its steps (the browser runs nothing while the load runs).
#include "platform/messages.h"
#include "platform/window.h"

bool get_message(Message* message) {
    *message = Message{nullptr, message_none, 0, 0};
    return true;
}

intptr_t dispatch_message(const Message*) {
    return 0;
}

void swap_frame() {}
