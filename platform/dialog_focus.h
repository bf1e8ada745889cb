// Keyboard focus for a box the window system shows on our behalf (the start-up question).
#pragma once

#include <atomic>
#include <thread>

// Without a window manager, nothing gives a new top-level window the keyboard focus: the box
// would wait for a click that, on a bare X server, nobody can give. While this object lives, a
// helper thread with an X connection of its own waits for a viewable top-level window with the
// given title, raises it and gives it the focus, so Return and Escape answer it. Where a window
// manager runs (or the display is not X11) it does nothing: focus is the manager's affair.
class DialogFocus {
public:
    explicit DialogFocus(const char* title);
    ~DialogFocus();
    DialogFocus(const DialogFocus&) = delete;
    DialogFocus& operator=(const DialogFocus&) = delete;

private:
    struct _XDisplay* display_ = nullptr;  // the helper's own X connection
    std::atomic<bool> done_{false};
    std::thread helper_;
};
