#include "platform/window.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dialog_focus.h"

namespace {

struct GlWindow {
    bool fullscreen_mode;  // the answer, kept for close_gl
    SDL_Window* window;    // stays until the process ends, even once destroyed (hidden)
    SDL_GLContext context;
};

GlWindow gl_window;

// The first 640 x 480 mode of the display with 4 bytes per pixel (a true-colour mode such as
// XRGB8888 or ARGB8888).
bool find_fullscreen_mode(SDL_DisplayMode* found) {
    int modes = SDL_GetNumDisplayModes(0);
    for (int index = 0; index < modes; ++index) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(0, index, &mode) != 0)
            continue;
        if (mode.w == window_width && mode.h == window_height &&
            SDL_BYTESPERPIXEL(mode.format) == 4) {
            *found = mode;
            return true;
        }
    }
    return false;
}

bool display_is_in_mode(const SDL_DisplayMode& wanted) {
    SDL_DisplayMode current;
    return SDL_GetCurrentDisplayMode(0, &current) == 0 && current.w == wanted.w &&
           current.h == wanted.h;
}

// Says on stderr why the window could not be had; the caller ends with its failure status.
void report_window_failure(const char* what) {
    fprintf(stderr, "sarvenith: %s\n", what);
}

}  // namespace

static bool variable_set(const char* name) {
    const char* value = getenv(name);
    return value && *value;
}

std::string display_problem() {
    // Asked to start without either, the video system would try its drivers in turn (printing
    // their complaints) and end up on one that shows nothing.
    if (!variable_set("DISPLAY") && !variable_set("WAYLAND_DISPLAY"))
        return "DISPLAY and WAYLAND_DISPLAY are not set";
    // With only DISPLAY set, Wayland is not tried (its library complains on stderr when it finds
    // no session); SDL_VIDEODRIVER in the environment still decides over this.
    bool x11_only = !variable_set("WAYLAND_DISPLAY");
    if (x11_only)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (x11_only)
            return std::string("cannot open DISPLAY ") + getenv("DISPLAY") + " (" + SDL_GetError() +
                   ")";
        return std::string("the video system cannot start (") + SDL_GetError() + ")";
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return std::string("the video system found only its ") + driver + " driver";
    }
    return "";
}

bool ask_yes_no(const char* text, const char* caption) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box = {};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = caption;
    box.message = text;
    box.numbuttons = 2;
    box.buttons = buttons;
    int answer = 0;
    DialogFocus focus(caption);
    if (SDL_ShowMessageBox(&box, &answer) != 0) {
        fprintf(stderr, "sarvenith: cannot show the question box (%s); answering no\n",
                SDL_GetError());
        return false;
    }
    return answer == 1;
}

void set_pixel_format() {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

bool create_window(WindowClass* window_class, AppWindow* app_window, const char* title,
                   bool fullscreen) {
    gl_window.fullscreen_mode = fullscreen;
    app_window->hwnd = nullptr;
    app_window->fullscreen = fullscreen;
    window_class->class_name = "ogl";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        report_window_failure((std::string("cannot make the window: ") + SDL_GetError()).c_str());
        return false;
    }

    SDL_DisplayMode mode = {};
    if (fullscreen && !find_fullscreen_mode(&mode)) {
        report_window_failure(
            "cannot play full screen: the display has no 640 x 480 mode of 32 bits per pixel "
            "(try --windowed)");
        return false;
    }

    set_pixel_format();
    // Made hidden: the procedure gets message_create (and makes the GL context) before anything
    // shows. In full screen the display switches to `mode` when the window is shown.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    int x = 50, y = 50;
    if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN;
        x = y = 0;
    }
    SDL_Window* window = SDL_CreateWindow(title, x, y, window_width, window_height, flags);
    if (!window) {
        report_window_failure((std::string("cannot make the window: ") + SDL_GetError()).c_str());
        return false;
    }
    if (fullscreen && SDL_SetWindowDisplayMode(window, &mode) != 0) {
        report_window_failure(
            (std::string("cannot play full screen: ") + SDL_GetError() + " (try --windowed)")
                .c_str());
        SDL_DestroyWindow(window);
        return false;
    }
    gl_window.window = window;
    app_window->hwnd = window;
    attach_window(window, window_class->procedure);
    send_message(window, message_create, 0, 0);

    SDL_ShowWindow(window);
    if (fullscreen) {
        if (!display_is_in_mode(mode)) {
            // The switch did not take: leave as if the window had never been made.
            report_window_failure(
                "cannot play full screen: the display did not switch to 640 x 480 (try "
                "--windowed)");
            detach_window();
            SDL_DestroyWindow(window);
            gl_window.window = nullptr;
            app_window->hwnd = nullptr;
            return false;
        }
        SDL_ShowCursor(SDL_DISABLE);
    } else {
        // The window's cursor is the arrow, whatever the desktop shows elsewhere.
        static SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        if (arrow)
            SDL_SetCursor(arrow);
    }
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    return true;
}

void create_gl_context(WindowHandle window) {
    gl_window.context = SDL_GL_CreateContext(window);
    SDL_GL_MakeCurrent(window, gl_window.context);
    SDL_GL_SetSwapInterval(1);  // vsync where the driver offers it
    glViewport(0, 0, window_width, window_height);
}

void update_window(WindowHandle window) {
    send_message(window, message_paint, 0, 0);
}

void destroy_window(WindowHandle window) {
    if (!window || !window_is_alive())
        return;
    SDL_HideWindow(window);
    send_message(window, message_destroy, 0, 0);
    detach_window();
}

intptr_t default_window_proc(WindowHandle window, MessageKind kind, uintptr_t /*wparam*/,
                             intptr_t /*lparam*/) {
    if (kind == message_close)
        destroy_window(window);
    return 0;
}

void swap_frame() {
    if (gl_window.window && window_is_alive()) {
        SDL_GL_SwapWindow(gl_window.window);
        return;
    }
    // Without a window (the offscreen capture, tests) the frame still ends here. Unflushed, Mesa
    // keeps queuing every frame's drawing with its vertices and state until something makes it
    // draw, and a run of frames that are never read back grows by hundreds of megabytes.
    glFlush();
}

void close_gl() {
    if (gl_window.window && gl_window.fullscreen_mode) {
        SDL_SetWindowFullscreen(gl_window.window, 0);  // back to the desktop's mode
        SDL_ShowCursor(SDL_ENABLE);
    }
    if (gl_window.context) {
        SDL_GL_MakeCurrent(gl_window.window, nullptr);
        SDL_GL_DeleteContext(gl_window.context);
        gl_window.context = nullptr;
    }
    post_quit_message(0);
}
