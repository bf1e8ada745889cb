// x11_window: finds and closes the player's windows in the tests under Xvfb.
//   x11_window wait NAME   waits (at most 10 s) for a viewable top-level window called NAME and
//                          prints its id; status 1 when none came
//   x11_window close ID    asks the window to close, as a window manager's close button does
//                          (a WM_DELETE_WINDOW client message)
// Names are compared as raw bytes of WM_NAME, whatever its encoding (SDL's question box writes it
// as UTF8_STRING, which xdotool's search does not match).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool has_name(Display* display, Window window, const char* name) {
    XTextProperty text = {};
    if (!XGetTextProperty(display, window, &text, XA_WM_NAME) || !text.value)
        return false;
    bool same = text.format == 8 && text.nitems == strlen(name) &&
                memcmp(text.value, name, text.nitems) == 0;
    XFree(text.value);
    return same;
}

bool is_viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

Window find_top_level(Display* display, const char* name) {
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children,
                    &count)) {
        return 0;
    }
    for (unsigned i = 0; i < count && !found; ++i) {
        if (has_name(display, children[i], name) && is_viewable(display, children[i])) {
            found = children[i];
        }
    }
    if (children)
        XFree(children);
    return found;
}

int wait_for(Display* display, const char* name) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        Window window = find_top_level(display, name);
        if (window) {
            printf("0x%lx\n", window);
            return 0;
        }
        usleep(50 * 1000);
    }
    fprintf(stderr, "x11_window: no window called \"%s\"\n", name);
    return 1;
}

int close_window(Display* display, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "wait") != 0 && strcmp(argv[1], "close") != 0)) {
        fprintf(stderr, "usage: x11_window wait NAME | x11_window close ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "x11_window: no X display\n");
        return 1;
    }
    int status = strcmp(argv[1], "wait") == 0
                     ? wait_for(display, argv[2])
                     : close_window(display, Window(strtoul(argv[2], nullptr, 0)));
    XCloseDisplay(display);
    return status;
}
