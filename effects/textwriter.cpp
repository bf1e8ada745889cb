#include "effects/textwriter.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "assets/read_ahead.h"
#include "effects/flare_sprite.h"
#include "effects/sprite_batch.h"
#include "platform/blocks.h"
#include "platform/text.h"

const char text_words[text_word_count][text_word_size] = {
    "quendril", "live at", "ov7",   "electronic", "signals",
    "right in", "to your", "brain", "future",     "now",
};

const uint32_t word_window_starts[text_word_count] = {
    16500, 17500, 18500, 32500, 33500, 47000, 48000, 49000, 151000, 152000,
};

namespace {

struct TextWriterState {
    GLuint texture = 0;
    GLuint quad_list = 0;
    uint8_t* bitmaps[text_word_count] = {};  // kept from load to unload, as the loader made them
    WordCloud clouds[text_word_count] = {};
};

TextWriterState text_writer;

// The words rasterised and sampled ahead of the load by a read-ahead worker, for the load to take
// (the bitmaps change hands, the clouds are copied).
struct PreparedWords {
    bool drawn = false;  // every word rasterised with a font
    uint8_t* bitmaps[text_word_count] = {};
    WordCloud clouds[text_word_count] = {};
};

PreparedWords prepared_words;

constexpr int bitmap_row_bytes = text_bitmap_side * 4;
constexpr int sprite_side = 25;

void turn_upside_down(uint8_t* bitmap) {
    uint8_t row[bitmap_row_bytes];
    for (int r = 0; r < text_bitmap_side / 2; ++r) {
        uint8_t* top = bitmap + r * bitmap_row_bytes;
        uint8_t* bottom = bitmap + (text_bitmap_side - 1 - r) * bitmap_row_bytes;
        memcpy(row, top, bitmap_row_bytes);
        memcpy(top, bottom, bitmap_row_bytes);
        memcpy(bottom, row, bitmap_row_bytes);
    }
}

// One triangle strip: a square of 25 units with its corner at the origin.
GLuint compile_quad_list() {
    GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(1, 0);
    glVertex2i(sprite_side, 0);
    glTexCoord2f(0, 0);
    glVertex2i(0, 0);
    glTexCoord2f(1, 1);
    glVertex2i(sprite_side, sprite_side);
    glTexCoord2f(0, 1);
    glVertex2i(0, sprite_side);
    glEnd();
    glEndList();
    return list;
}

void release_bitmaps() {
    for (uint8_t*& bitmap : text_writer.bitmaps) {
        if (bitmap)
            free_block(bitmap, text_bitmap_bytes);
        bitmap = nullptr;
    }
}

// The points move away from the word's centre by rem x 0.2 % of their distance to it: almost three
// times the word's size when the window opens, the word itself as it closes.
void place_points(WordCloud& cloud, uint32_t remaining) {
    for (uint32_t i = 0; i < cloud.count; ++i) {
        TextPoint& point = cloud.points[i];
        double home_x = point.home_x, home_y = point.home_y;
        point.x = float(home_x + (home_x - cloud.centre_x) * remaining * 0.002);
        point.y = float(home_y + (home_y - cloud.centre_y) * remaining * 0.002);
    }
}

// Where a sprite's corner goes for the point at `at` (x or y): 10 x scale above and to the left.
float sprite_corner(float at, float scale) {
    return at - 10 * scale;
}

// The cloud's sprites as one draw, each square under the matrix draw_text_sprite gives GL.
void batch_word(const WordCloud& cloud, float brightness, float scale) {
    GLfloat modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    SpriteBatch batch;
    begin_sprite_batch(batch, float(sprite_side));
    for (uint32_t i = 0; i < cloud.count; ++i) {
        glColor3f(brightness, brightness, brightness);
        GLfloat sprite[16];
        for (int k = 0; k < 16; ++k)
            sprite[k] = modelview[k];
        translate_as_gl(sprite, sprite_corner(cloud.points[i].x, scale),
                        sprite_corner(cloud.points[i].y, scale), 0);
        scale_as_gl(sprite, scale);
        add_batch_sprite(batch, sprite);
    }
    end_sprite_batch(batch);
}

void draw_word(int word, uint32_t remaining) {
    WordCloud& cloud = text_writer.clouds[word];
    place_points(cloud, remaining);
    // Flickers to black three times on the way in while it grows brighter and the sprites shrink.
    float brightness = float(std::fabs(std::cos(remaining * 0.01)) * (0.9 - remaining * 0.0003));
    float scale = float(remaining * 0.0025 + 1);
    if (cloud.count > 0 && sprite_batch_available()) {
        batch_word(cloud, brightness, scale);
        return;
    }
    for (uint32_t i = 0; i < cloud.count; ++i) {
        glColor3f(brightness, brightness, brightness);
        draw_text_sprite(cloud.points[i].x, cloud.points[i].y, scale);
    }
}

// On a read-ahead worker: the words as the load makes them. Only with a font found, so that the
// line saying there is none comes from the load, in its turn among the load's lines.
void prepare_words(void*) {
    PreparedWords& prepared = prepared_words;
    prepared.drawn = text_find_font(text_face).found;
    for (int word = 0; prepared.drawn && word < text_word_count; ++word) {
        prepared.bitmaps[word] = static_cast<uint8_t*>(alloc_zeroed(text_bitmap_bytes));
        prepared.drawn = rasterise_word(word, prepared.bitmaps[word]);
        sample_word_bitmap(prepared.bitmaps[word], &prepared.clouds[word]);
    }
}

void release_prepared_words() {
    for (uint8_t*& bitmap : prepared_words.bitmaps) {
        if (bitmap)
            free_block(bitmap, text_bitmap_bytes);
        bitmap = nullptr;
    }
    prepared_words.drawn = false;
}

// The words the read-ahead prepared, when it did and they were drawn.
bool take_prepared_words() {
    if (!read_ahead_take_work(prepare_words, nullptr))
        return false;
    bool drawn = prepared_words.drawn;
    for (int word = 0; drawn && word < text_word_count; ++word) {
        text_writer.bitmaps[word] = prepared_words.bitmaps[word];
        prepared_words.bitmaps[word] = nullptr;
        text_writer.clouds[word] = prepared_words.clouds[word];
    }
    release_prepared_words();
    return drawn;
}

}  // namespace

int text_word_at(uint32_t local_time, uint32_t* remaining) {
    for (int word = 0; word < text_word_count; ++word) {
        uint32_t start = word_window_starts[word];
        if (local_time > start && local_time < start + text_window_length) {
            *remaining = start + text_window_length - local_time;
            return word;
        }
    }
    return -1;
}

bool rasterise_word(int word, uint8_t* bitmap) {
    const char* text = text_words[word];
    bool drawn =
        text_to_bitmap(text_origin_x, text_origin_y, text_cell_height, text, int(strlen(text)),
                       text_face, bitmap, text_bitmap_side, text_bitmap_side);
    // The rasteriser hands the picture back bottom row first.
    turn_upside_down(bitmap);
    return drawn;
}

uint32_t sample_word_bitmap(const uint8_t* bitmap, WordCloud* cloud) {
    cloud->count = 0;
    cloud->centre_x = 0;
    cloud->centre_y = 0;
    uint32_t lit = 0;
    for (int row = 0; row < text_bitmap_side; row += 2) {
        for (int column = 0; column < text_bitmap_side; column += 2) {
            uint32_t pixel;
            memcpy(&pixel, bitmap + row * bitmap_row_bytes + column * 4, 4);
            if (pixel == 0)
                continue;
            ++lit;
            if (cloud->count == text_cloud_capacity)
                continue;
            // The bitmap's 256 x 256 square spread over the whole 640 x 480 frame.
            TextPoint& point = cloud->points[cloud->count++];
            point.home_x = float(column) * (1.0f / 256) * 640;
            point.home_y = float(row) * (1.0f / 256) * 480;
            cloud->centre_x += point.home_x;
            cloud->centre_y += point.home_y;
        }
    }
    // A cloud with no point is never drawn, so its centre does not matter; it stays 0.
    if (cloud->count) {
        cloud->centre_x /= float(cloud->count);
        cloud->centre_y /= float(cloud->count);
    }
    return lit;
}

void draw_text_sprite(float x, float y, float scale) {
    glPushMatrix();
    glTranslatef(sprite_corner(x, scale), sprite_corner(y, scale), 0);
    glScalef(scale, scale, scale);
    glCallList(text_writer.quad_list);
    glPopMatrix();
}

void textwriter_announce_work() {
    read_ahead_work(prepare_words, nullptr);
}

void textwriter_load() {
    text_writer.texture = load_flare_sprite_texture();
    release_bitmaps();  // only when a test loads twice
    bool prepared = take_prepared_words();
    for (int word = 0; !prepared && word < text_word_count; ++word) {
        text_writer.bitmaps[word] = static_cast<uint8_t*>(alloc_zeroed(text_bitmap_bytes));
        rasterise_word(word, text_writer.bitmaps[word]);
    }
    text_writer.quad_list = compile_quad_list();
    for (int word = 0; !prepared && word < text_word_count; ++word)
        sample_word_bitmap(text_writer.bitmaps[word], &text_writer.clouds[word]);
}

void textwriter_enter() {
    glEnable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void textwriter_draw(uint32_t local_time) {
    // One unit is one pixel of the 640 x 480 frame, y growing downward.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 480, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, text_writer.texture);
    glFrontFace(GL_CW);

    uint32_t remaining = 0;
    int word = text_word_at(local_time, &remaining);
    if (word >= 0)
        draw_word(word, remaining);

    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
}

void textwriter_unload() {
    release_prepared_words();  // made ahead for a load that did not take them
    if (text_writer.texture)
        glDeleteTextures(1, &text_writer.texture);
    if (text_writer.quad_list)
        glDeleteLists(text_writer.quad_list, 1);
    release_bitmaps();
    text_writer = TextWriterState{};
}

const WordCloud& text_word_cloud(int word) {
    return text_writer.clouds[word];
}
