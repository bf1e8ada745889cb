// The player's one window and its OpenGL context, over SDL2: the start-up question, a 640 x 480
// window or a switch of the display to 640 x 480 at 32 bits per pixel, a double-buffered context
// with a 24-bit depth buffer, and the frame swap.
#pragma once

#include <string>

#include "platform/messages.h"

constexpr int window_width = 640;
constexpr int window_height = 480;

// What the caller provides and create_window fills: the procedure that gets the window's
// messages and the class name.
struct WindowClass {
    WindowProc procedure;
    const char* class_name;
};

struct AppWindow {
    WindowHandle hwnd;
    bool fullscreen;  // the user's answer
};

// Starts the video system and says why no window can be shown: empty when a display is there;
// otherwise the reason, such as "DISPLAY and WAYLAND_DISPLAY are not set". A video system that
// can only draw offscreen counts as no display.
std::string display_problem();

// A yes/no question box with the given text and caption; Return answers yes, Escape no. True for
// yes. A box that cannot be shown answers no.
bool ask_yes_no(const char* text, const char* caption);

// Creates the window and shows it with the focus. Full screen switches the display to a 640 x 480
// mode of 4 bytes per pixel and hides the cursor; false, before any window is shown, when the
// display has no such mode. Every failure is said in one line on stderr. Windowed: a window at (50,
// 50) whose drawable area is 640 x 480. The window's procedure gets message_create while the window
// is being made, before it is shown.
bool create_window(WindowClass* window_class, AppWindow* app_window, const char* title,
                   bool fullscreen);

// Requests the frame buffer format: double-buffered RGB of 8 bits a channel with a 24-bit depth
// buffer. The window system fixes a window's format when the window is made, so create_window
// requests it just before.
void set_pixel_format();

// Creates the GL context on `window`, makes it current, requests vsync and sets the 640 x 480
// viewport. Called by the window procedure on message_create.
void create_gl_context(WindowHandle window);

// Paints the window at once (sends message_paint).
void update_window(WindowHandle window);

// Hides the window, sends it message_destroy and detaches it from the message queue. The GL
// context stays valid until close_gl, so loaders still running may go on making GL calls.
void destroy_window(WindowHandle window);

// What the window system does with messages a procedure does not handle itself: a close request
// destroys the window; everything else is ignored.
intptr_t default_window_proc(WindowHandle window, MessageKind kind, uintptr_t wparam,
                             intptr_t lparam);

// Presents the finished frame. Without a window (tests, offscreen capture), or once the window is
// gone, it hands the frame's drawing to the GL (glFlush) and presents nothing.
void swap_frame();

// Restores the display mode and the cursor after full screen, releases and deletes the GL
// context, and posts the quit message.
void close_gl();
