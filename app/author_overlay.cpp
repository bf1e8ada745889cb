// The author mode's overlay: the music time, the entries under it, the frame rate, the loop and
// the last reload, drawn over the finished frame through the FreeType text layer.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/author_control.h"
#include "app/author_state.h"
#include "platform/frame.h"
#include "platform/text.h"
#include "timeline/music.h"
#include "timeline/playback.h"
#include "timeline/registry.h"
#include "timeline/shell.h"

namespace {

// Builds the overlay as lines of text, lays them into one RGBA picture and blends that over the
// top of the frame. draw_overlay takes the lines from overlay_lines, passes them one by one to
// lay_line, and draws the result between begin_pixel_pass and end_pixel_pass, a pair the held
// frame's drawing shares. What is shown comes from the author state and the timeline, which are
// only read here.
constexpr const char* overlay_face = "DejaVu Sans Mono";
constexpr int line_height = 16;  // pixels of the 640 x 480 frame
constexpr int margin = 6;
constexpr uint8_t backdrop_alpha = 150;

// The entry must be an element of the timeline itself, not a copy, because its number is its
// distance from the start of that array. Before the entry's start the local time shows 0 instead
// of wrapping round.
std::string entry_line(const char* lead, const FxEntry& entry, uint32_t now) {
    char text[160];
    snprintf(text, sizeof text, "%s%d %s  local %u  end %u", lead, int(&entry - timeline),
             entry.name, now >= entry.start ? now - entry.start : 0, entry.end);
    return text;
}

// The loading bar's fill as a share of its trough.
int loading_percent() {
    constexpr float empty = -0.88f, full = 0.69f;
    // A progress of -0.075 gives 0.785 / 1.57, so 50%. The clamp holds values beyond either end of
    // the trough at 0 or 100.
    float share = (load_progress - 0.02f - empty) / (full - empty);
    return int(std::clamp(share, 0.0f, 1.0f) * 100 + 0.5f);
}

// Lays one line of text into the overlay's picture (RGBA rows, bottom row first), white where the
// glyphs cover, left-aligned at `margin`.
void lay_line(const std::string& line, int row_top, std::vector<uint8_t>* picture, int width,
              int height, int scale) {
    int cell = line_height * scale;
    std::vector<uint8_t> bgr0(size_t(width) * cell * 4);
    if (!text_to_bitmap(width / 2, 0, cell - 2 * scale, line.c_str(), int(line.size()),
                        overlay_face, bgr0.data(), width, cell))
        return;
    // The text layer centres the line; the overlay reads better left-aligned.
    int first = width;
    // Finds the leftmost column with any ink. A blank line leaves `first` at `width`, and the copy
    // below then finds nothing to draw.
    for (int x = 0; x < width && first == width; ++x) {
        for (int y = 0; y < cell; ++y) {
            if (bgr0[(size_t(y) * width + x) * 4 + 1]) {
                first = x;
                break;
            }
        }
    }
    // With ink starting at column 200 and a scale of 1 the shift is 194, so that column lands at
    // 6, the margin.
    int shift = first - margin * scale;
    for (int y = 0; y < cell; ++y) {
        // For a picture 92 rows high and a row_top of 6, the cell's top row (y = 15) goes to row
        // 85 and its bottom row to 70.
        int picture_row = height - 1 - (row_top + (cell - 1 - y));  // both bottom row first
        if (picture_row < 0 || picture_row >= height)
            continue;
        for (int x = std::max(0, shift); x < width; ++x) {
            uint8_t cover = bgr0[(size_t(y) * width + x) * 4 + 1];
            if (!cover)
                continue;
            uint8_t* pixel = &(*picture)[(size_t(picture_row) * width + (x - shift)) * 4];
            // A tint of 0 leaves only the red channel, so a failed reload's line is red and the
            // others stay white. The prefix must match the one overlay_lines writes.
            uint8_t tint = author.last_reload_failed && line.rfind("problem: ", 0) == 0 ? 0 : 255;
            pixel[0] = std::max(pixel[0], cover);
            pixel[1] = std::max(pixel[1], uint8_t(cover * tint / 255));
            pixel[2] = std::max(pixel[2], uint8_t(cover * tint / 255));
            // Taking the larger value keeps the backdrop's alpha under faint glyph edges: a cover
            // of 100 stays at 150, a cover of 255 becomes opaque.
            pixel[3] = std::max(pixel[3], cover);
        }
    }
}

}  // namespace

std::vector<std::string> overlay_lines() {
    std::vector<std::string> lines;
    uint32_t now = author.time;
    std::string clock = minutes_text(now) + "  " + std::to_string(now) + " ms  " +
                        (author.paused ? "paused" : "playing");
    if (author.options.bpm > 0)
        clock += "  bar " + bar_beat_text(now, author.options.bpm, author.options.offset);
    lines.push_back(clock);
    if (author.loading) {
        lines.push_back(author.loading_what + ": " + std::to_string(loading_percent()) + "%");
    } else if (is_live_entry(timeline, current_entry)) {
        lines.push_back(entry_line("entry ", *current_entry, now));
        for (const FxEntry* later = current_entry + 1; is_live_entry(timeline, later); ++later) {
            // An entry from 1000 to 2000 is listed from 1001 up to and including 2000.
            if (later->start < now && now <= later->end)
                lines.push_back(entry_line("  over ", *later, now));
        }
    }
    char rate[96];
    snprintf(rate, sizeof rate, "%.1f fps  frame %.1f ms", author.frames_per_second,
             author.frame_cost_ms);
    lines.push_back(rate);
    if (author.loop_in_set || author.loop_out_set) {
        lines.push_back("loop " + minutes_text(author.loop_in) + " - " +
                        minutes_text(author.loop_out) + (author.loop_on ? "  on" : "  off"));
    }
    // lay_line looks for the "problem: " lead to choose the colour.
    lines.push_back((author.last_reload_failed ? "problem: " : "reload: ") + author.last_reload);
    return lines;
}

// Makes one GL unit one frame pixel with the origin at the bottom left, so raster positions are
// pixel positions. The settings are pushed before the first change, and the matrices separately,
// since the attribute stack does not hold them. Each call needs its end_pixel_pass, or the GL
// stacks fill up.
void begin_pixel_pass() {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, frame_width(), 0, frame_height(), -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, frame_width(), frame_height());
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    // Rows are packed without padding; the held frame's three-byte pixels would be read askew
    // under the default alignment of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

void end_pixel_pass() {
    // Undoes the pushes in reverse. The first pop relies on the modelview matrix still being the
    // current one, as begin_pixel_pass left it; the last brings back the caller's matrix mode.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopClientAttrib();
    glPopAttrib();
}

void draw_overlay() {
    std::vector<std::string> lines = overlay_lines();
    int scale = frame_scale();
    int width = frame_width();
    // Five lines at a scale of 2 give (5 * 16 + 12) * 2 = 184 rows.
    int height = (int(lines.size()) * line_height + 2 * margin) * scale;
    std::vector<uint8_t> picture(size_t(width) * height * 4, 0);
    // Only the alpha bytes are set, so the backdrop is translucent black.
    for (size_t i = 3; i < picture.size(); i += 4)
        picture[i] = backdrop_alpha;
    for (size_t i = 0; i < lines.size(); ++i)
        lay_line(lines[i], (margin + int(i) * line_height) * scale, &picture, width, height, scale);

    begin_pixel_pass();
    // Set after begin_pixel_pass, so that end_pixel_pass puts these back as well. An alpha test
    // left on could drop the translucent backdrop.
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPixelZoom(1, 1);
    // The picture's bottom row goes here, which puts its top row at the frame's top edge.
    glRasterPos2i(0, frame_height() - height);
    glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    end_pixel_pass();
}
