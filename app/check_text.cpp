/*
 * Reports through the caller's callback, first whether text_face has a font, then for each word
 * how many lit samples its bitmap gives. A missing font does not end the run: the words are still
 * rasterised and counted, all into one bitmap and one cloud.
 */
#include "app/check_text.h"

#include <cstdint>
#include <memory>

#include "effects/textwriter.h"
#include "platform/blocks.h"
#include "platform/text.h"

void check_text_words(CheckReport report) {
    TextFont font = text_find_font(text_face);
    if (font.found) {
        report(true, "font for \"%s\": %s (%s %s)", text_face, font.file.c_str(),
               font.family.c_str(), font.style.c_str());
    } else {
        report(false, "font for \"%s\": none found, the words are not drawn", text_face);
    }
    // The words as the effect's loader rasterises and samples them.
    auto* bitmap = static_cast<uint8_t*>(alloc_zeroed(text_bitmap_bytes));
    auto cloud = std::make_unique<WordCloud>();
    for (int word = 0; word < text_word_count; ++word) {
        rasterise_word(word, bitmap);
        uint32_t lit = sample_word_bitmap(bitmap, cloud.get());
        if (lit == 0) {
            report(false, "word %d \"%s\": no lit sample, nothing is drawn", word,
                   text_words[word]);
        } else {
            // The 4000 is fixed text in the message, so it has to change together with
            // text_cloud_capacity.
            report(true, "word %d \"%s\": %u lit samples%s", word, text_words[word], lit,
                   lit > text_cloud_capacity ? ", the first 4000 are drawn" : "");
        }
    }
    free_block(bitmap, text_bitmap_bytes);
}
