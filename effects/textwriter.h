// TextWriter: ten fixed words, each shown during its own second of the entry's local time as a
// cloud of additively blended flare sprites that contracts onto the word's shape. The words are
// rasterised once at load into 256 x 256 bitmaps and sampled on a two-pixel grid into points of
// the 640 x 480 frame.
#pragma once

#include <cstdint>

constexpr int text_word_count = 10;
constexpr int text_word_size = 32;  // at most 31 characters and a zero
constexpr int text_bitmap_side = 256;
constexpr uint32_t text_bitmap_bytes = text_bitmap_side * text_bitmap_side * 4;  // 262144
constexpr uint32_t text_cloud_capacity = 4000;
constexpr uint32_t text_window_length = 1000;  // ms; open at both ends
inline constexpr const char* text_face = "VERDANA";
constexpr int text_cell_height = 52;
constexpr int text_origin_x = 128;  // centre of the string's advance width in the bitmap
constexpr int text_origin_y = 182;  // top of the character cell in the bitmap

extern const char text_words[text_word_count][text_word_size];
// Local time in ms after which each word's window opens.
extern const uint32_t word_window_starts[text_word_count];

// In screen units of the 640 x 480 frame, y growing downward.
struct TextPoint {
    float home_x;  // sampled column x 2.5
    float home_y;  // sampled row x 1.875
    float x;       // position drawn in the current frame
    float y;
};

struct WordCloud {
    TextPoint points[text_cloud_capacity];  // in sampling order
    uint32_t count;
    float centre_x;  // mean of the points' home_x
    float centre_y;  // mean of the points' home_y
};

// The word whose window holds `local_time` (testing the windows in word order) and the ms left in
// that window (1 to 999); -1 when no window holds it.
int text_word_at(uint32_t local_time, uint32_t* remaining);

// Rasterises word `word` into `bitmap` (text_bitmap_bytes, 32-bit pixels) and turns it upside
// down, so that row 0 is the top row. False when no font could be had: the bitmap is then black.
bool rasterise_word(int word, uint8_t* bitmap);

// Samples a top-row-first 256 x 256 bitmap of 32-bit pixels on the even rows and columns, top to
// bottom and left to right: every pixel with any channel lit becomes a point, up to the cloud's
// capacity (the first ones are kept). Returns the number of lit samples, including any the cloud
// had no room for.
uint32_t sample_word_bitmap(const uint8_t* bitmap, WordCloud* cloud);

// One sprite square of 25 x scale pixels whose top-left corner lies 10 x scale above and to the
// left of (x, y).
void draw_text_sprite(float x, float y, float scale);

// The registry's handlers. TextWriter keeps no state from frame to frame: it has no step, and its
// draw places the cloud's points afresh every frame. The unload deletes the texture and the list
// and gives back the bitmaps.
void textwriter_load();
// Announces the words' rasterising to the read-ahead (assets/read_ahead.h): a worker makes the
// bitmaps and clouds ahead, textwriter_load takes them (or makes them itself when it did not).
void textwriter_announce_work();
void textwriter_enter();
void textwriter_draw(uint32_t local_time);
void textwriter_unload();

// The cloud of word `word` as the last load built it (tests and the checker).
const WordCloud& text_word_cloud(int word);
