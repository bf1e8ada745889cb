#include "platform/window.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dialog_focus.h"
#include "platform/frame.h"

namespace {

// Where the frame goes in the window: the window's drawable size and the centred 4:3 rectangle
// the frame is shown in.
struct WindowLayout {
    int drawable_width = 0, drawable_height = 0;
    int shown_x = 0, shown_y = 0, shown_width = 0, shown_height = 0;
};

struct GlWindow {
    bool fullscreen_mode = false;  // the display was switched, kept for close_gl
    bool cursor_hidden = false;
    SDL_Window* window = nullptr;  // stays until the process ends, even once destroyed (hidden)
    SDL_GLContext context = nullptr;
    WindowLayout layout;
    GLuint shown_texture = 0;     // the frame copied for drawing centred, frame-sized
    uint64_t frame_period = 0;    // performance-counter ticks between frames; 0: no pacing
    uint64_t next_frame_due = 0;  // performance-counter value
    void (*frame_finish)() = nullptr;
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

// The largest 4:3 rectangle in the drawable, centred.
void fit_shown_rectangle(WindowLayout* layout) {
    int width = layout->drawable_width, height = layout->drawable_height;
    if (width * base_frame_height >= height * base_frame_width) {
        layout->shown_height = height;
        layout->shown_width = height * base_frame_width / base_frame_height;
    } else {
        layout->shown_width = width;
        layout->shown_height = width * base_frame_height / base_frame_width;
    }
    layout->shown_x = (width - layout->shown_width) / 2;
    layout->shown_y = (height - layout->shown_height) / 2;
}

bool frame_fills_window() {
    const WindowLayout& layout = gl_window.layout;
    return layout.drawable_width == frame_width() && layout.drawable_height == frame_height();
}

// The frame scale and the frame's viewport for the window's current drawable size; the texture
// the frame is copied into follows the frame's size. Shown 1:1 the copy is sampled pixel for
// pixel; scaled up, smoothly.
void follow_window_size() {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(gl_window.window, &width, &height);
    WindowLayout& layout = gl_window.layout;
    if (width == layout.drawable_width && height == layout.drawable_height)
        return;
    layout.drawable_width = width;
    layout.drawable_height = height;
    fit_shown_rectangle(&layout);
    set_frame_scale(largest_fitting_scale(width, height));
    glViewport(0, 0, frame_width(), frame_height());
    if (frame_fills_window())
        return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (!gl_window.shown_texture)
        glGenTextures(1, &gl_window.shown_texture);
    glBindTexture(GL_TEXTURE_2D, gl_window.shown_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, frame_width(), frame_height(), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, nullptr);
    GLint filter = layout.shown_width == frame_width() ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

// The quad of the shown rectangle with the copied frame, on black, over the whole drawable.
void draw_shown_frame() {
    const WindowLayout& layout = gl_window.layout;
    glBindTexture(GL_TEXTURE_2D, gl_window.shown_texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, frame_width(), frame_height());
    glViewport(0, 0, layout.drawable_width, layout.drawable_height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (GLenum flag : {GL_LIGHTING, GL_FOG, GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_ALPHA_TEST,
                        GL_COLOR_MATERIAL, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_SCISSOR_TEST})
        glDisable(flag);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, layout.drawable_width, 0, layout.drawable_height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    float left = float(layout.shown_x), bottom = float(layout.shown_y);
    float right = left + float(layout.shown_width), top = bottom + float(layout.shown_height);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(left, bottom);
    glTexCoord2f(1, 0);
    glVertex2f(right, bottom);
    glTexCoord2f(1, 1);
    glVertex2f(right, top);
    glTexCoord2f(0, 1);
    glVertex2f(left, top);
    glEnd();
}

// Draws the frame centred with every GL setting the effects left kept: they rely on their state
// surviving from one frame to the next.
void show_frame_centred() {
    GLint matrix_mode = 0, bound = 0;
    GLfloat projection[16], modelview[16];
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    draw_shown_frame();
    glPopAttrib();
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(modelview);
    glMatrixMode(GLenum(matrix_mode));
}

// Waits until the frame's turn when a frame rate is set; a frame that comes late starts the
// count afresh rather than hurrying the next ones.
void wait_for_frame_turn() {
    if (!gl_window.frame_period)
        return;
    uint64_t now = SDL_GetPerformanceCounter();
    if (gl_window.next_frame_due > now) {
        uint64_t wait_ms = (gl_window.next_frame_due - now) * 1000 / SDL_GetPerformanceFrequency();
        SDL_Delay(uint32_t(wait_ms));
        gl_window.next_frame_due += gl_window.frame_period;
    } else {
        gl_window.next_frame_due = now + gl_window.frame_period;
    }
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

bool display_has_frame_mode() {
    SDL_DisplayMode mode;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && find_fullscreen_mode(&mode);
}

void desktop_size(int* width, int* height) {
    SDL_DisplayMode mode = {};
    SDL_GetDesktopDisplayMode(0, &mode);
    *width = mode.w;
    *height = mode.h;
}

bool create_window(WindowClass* window_class, AppWindow* app_window, const char* title,
                   WindowMode window_mode) {
    bool fullscreen = window_mode == WindowMode::fullscreen;
    bool scaled = window_mode == WindowMode::fullscreen_scaled;
    gl_window.fullscreen_mode = fullscreen;
    app_window->hwnd = nullptr;
    app_window->fullscreen = fullscreen || scaled;
    window_class->class_name = "ogl";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        report_window_failure((std::string("cannot make the window: ") + SDL_GetError()).c_str());
        return false;
    }

    SDL_DisplayMode mode = {};
    if (fullscreen && !find_fullscreen_mode(&mode)) {
        report_window_failure(
            "cannot play full screen: the display has no 640 x 480 mode of 32 bits per pixel "
            "(try --scaled or --windowed)");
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
    } else if (scaled) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        x = y = 0;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    SDL_Window* window = SDL_CreateWindow(title, x, y, window_width, window_height, flags);
    if (!window) {
        report_window_failure((std::string("cannot make the window: ") + SDL_GetError()).c_str());
        return false;
    }
    if (fullscreen && SDL_SetWindowDisplayMode(window, &mode) != 0) {
        report_window_failure((std::string("cannot play full screen: ") + SDL_GetError() +
                               " (try --scaled or --windowed)")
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
                "--scaled or --windowed)");
            detach_window();
            SDL_DestroyWindow(window);
            gl_window.window = nullptr;
            app_window->hwnd = nullptr;
            return false;
        }
    }
    if (fullscreen || scaled) {
        SDL_ShowCursor(SDL_DISABLE);
        gl_window.cursor_hidden = true;
    } else {
        // Smaller than the frame at scale 1 it would show only part of it.
        SDL_SetWindowMinimumSize(window, window_width, window_height);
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
    gl_window.layout = {};
    follow_window_size();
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
    if (!gl_window.window || !window_is_alive()) {
        // Without a window (the offscreen capture, tests) the frame still ends here. Unflushed,
        // Mesa keeps queuing every frame's drawing with its vertices and state until something
        // makes it draw, and a run of frames that are never read back grows by hundreds of
        // megabytes.
        glFlush();
        return;
    }
    if (gl_window.frame_finish)
        gl_window.frame_finish();
    if (!frame_fills_window())
        show_frame_centred();
    wait_for_frame_turn();
    SDL_GL_SwapWindow(gl_window.window);
    follow_window_size();
}

void set_frame_finish(void (*finish)()) {
    gl_window.frame_finish = finish;
}

void set_frame_rate(uint32_t fps) {
    gl_window.frame_period = fps ? SDL_GetPerformanceFrequency() / fps : 0;
    gl_window.next_frame_due = 0;
}

void close_gl() {
    if (gl_window.window && gl_window.fullscreen_mode)
        SDL_SetWindowFullscreen(gl_window.window, 0);  // back to the desktop's mode
    if (gl_window.cursor_hidden)
        SDL_ShowCursor(SDL_ENABLE);
    if (gl_window.context) {
        SDL_GL_MakeCurrent(gl_window.window, nullptr);
        SDL_GL_DeleteContext(gl_window.context);
        gl_window.context = nullptr;
    }
    post_quit_message(0);
}
