#include "platform/dialog_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(20);

XErrorHandler previous_error_handler;

bool has_title(Display* display, Window window, const std::string& title) {
    XTextProperty text = {};
    if (!XGetTextProperty(display, window, &text, XA_WM_NAME) || !text.value)
        return false;
    // Compared as raw bytes: the box may write its title as UTF8_STRING.
    bool same = text.format == 8 && text.nitems == title.size() &&
                memcmp(text.value, title.data(), title.size()) == 0;
    XFree(text.value);
    return same;
}

bool is_viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// A window manager announces itself on the root window.
bool window_manager_runs(Display* display) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &items, &left, &data) == Success &&
                 items == 1;
    if (data)
        XFree(data);
    return found;
}

Window find_viewable_top_level(Display* display, const std::string& title) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (has_title(display, children[i], title) && is_viewable(display, children[i]))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// X errors (the box vanishing between the search and the focus call) must not end the program.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// Runs on the helper thread, on its own connection, until the box is found or answered.
void give_focus_when_shown(Display* display, std::string title, const std::atomic<bool>* done) {
    while (!done->load()) {
        if (Window box = find_viewable_top_level(display, title)) {
            XRaiseWindow(display, box);
            XSetInputFocus(display, box, RevertToPointerRoot, CurrentTime);
            XSync(display, False);
            return;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace

// The connection is opened and closed here, on the caller's thread: opening connections on two
// threads at once (the box opens its own) can deadlock inside Xlib. The error handler is the
// process's, not the connection's: it is put back when the box is answered.
DialogFocus::DialogFocus(const char* title) {
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
        return;
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return;
    if (window_manager_runs(display_)) {
        XCloseDisplay(display_);
        display_ = nullptr;
        return;
    }
    previous_error_handler = XSetErrorHandler(ignore_x_error);
    helper_ = std::thread(give_focus_when_shown, display_, std::string(title), &done_);
}

DialogFocus::~DialogFocus() {
    if (!display_)
        return;
    done_ = true;
    helper_.join();
    XCloseDisplay(display_);
    XSetErrorHandler(previous_error_handler);
}
