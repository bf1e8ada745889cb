// x11_window: finds and closes the player's windows in the tests under Xvfb.
//   x11_window wait NAME   waits for a viewable top-level window called NAME and prints its id;
//                          status 1 when none came within 30 s
//   x11_window focused NAME [OTHER_THAN]
//                          waits the same way until the keyboard focus is in such a window (other
//                          than the one with id OTHER_THAN) and prints its id: keys typed then
//                          reach it, however long a loaded machine takes to get there
//   x11_window close ID    asks the window to close, as a window manager's close button does
//                          (a WM_DELETE_WINDOW client message)
//   x11_window shot ID FILE
//                          writes what the window shows to FILE as a binary PPM (P6)
// Names are compared as raw bytes of WM_NAME, whatever its encoding (SDL's question box writes it
// as UTF8_STRING, which xdotool's search does not match).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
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

// Generous: the player may take seconds to start on a loaded machine.
constexpr auto wait_deadline = std::chrono::seconds(30);

// The top-level window (child of the root) holding `window`; 0 for none.
Window top_level_of(Display* display, Window window) {
    Window root = DefaultRootWindow(display);
    while (window != None && window != PointerRoot && window != root) {
        Window root_return, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root_return, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

Window find_focused(Display* display, const char* name, Window other_than) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    Window window = top_level_of(display, focus);
    if (window && window != other_than && has_name(display, window, name) &&
        is_viewable(display, window)) {
        return window;
    }
    return 0;
}

template <typename Find>
int wait_for(const Find& find, const char* what, const char* name) {
    auto deadline = std::chrono::steady_clock::now() + wait_deadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Window window = find()) {
            printf("0x%lx\n", window);
            return 0;
        }
        usleep(20 * 1000);
    }
    fprintf(stderr, "x11_window: no %s called \"%s\"\n", what, name);
    return 1;
}

// Windows may vanish between the query and the look at them (the question box going away).
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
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

// The channel of `pixel` under `mask`, as 8 bits.
unsigned channel(unsigned long pixel, unsigned long mask) {
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return unsigned(((pixel >> shift) & mask) * 255 / mask);
}

int write_shot(Display* display, Window window, const char* file) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    FILE* out = image ? fopen(file, "wb") : nullptr;
    if (!out) {
        fprintf(stderr, "x11_window: cannot take the window's picture into %s\n", file);
        if (image)
            XDestroyImage(image);
        return 1;
    }
    fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            unsigned char rgb[3] = {(unsigned char)channel(pixel, image->red_mask),
                                    (unsigned char)channel(pixel, image->green_mask),
                                    (unsigned char)channel(pixel, image->blue_mask)};
            fwrite(rgb, 1, 3, out);
        }
    }
    XDestroyImage(image);
    return fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool wait = argc == 3 && strcmp(argv[1], "wait") == 0;
    bool focused = (argc == 3 || argc == 4) && strcmp(argv[1], "focused") == 0;
    bool close = argc == 3 && strcmp(argv[1], "close") == 0;
    bool shot = argc == 4 && strcmp(argv[1], "shot") == 0;
    if (!wait && !focused && !close && !shot) {
        fprintf(stderr,
                "usage: x11_window wait NAME | x11_window focused NAME [OTHER_THAN] | "
                "x11_window close ID | x11_window shot ID FILE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "x11_window: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    const char* name = argv[2];
    int status = 0;
    if (wait) {
        status = wait_for([&] { return find_top_level(display, name); }, "window", name);
    } else if (focused) {
        Window other_than = argc == 4 ? Window(strtoul(argv[3], nullptr, 0)) : 0;
        status = wait_for([&] { return find_focused(display, name, other_than); }, "focused window",
                          name);
    } else if (shot) {
        status = write_shot(display, Window(strtoul(argv[2], nullptr, 0)), argv[3]);
    } else {
        status = close_window(display, Window(strtoul(argv[2], nullptr, 0)));
    }
    XCloseDisplay(display);
    return status;
}
