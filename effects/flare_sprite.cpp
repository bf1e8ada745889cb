#include "effects/flare_sprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive/extract.h"
#include "assets/images.h"
#include "assets/read_ahead.h"
#include "effects/stage.h"
#include "platform/blocks.h"

namespace {

// The texels the load pass read first, for its second reader: FlareFX and TextWriter both load
// the sprite, and a second extraction of an entry behind the solid stream's position would
// decode the archive from its start again. Only a sprite that was extracted is kept; a failure
// is met (and logged) by each reader as before.
struct KeptSprite {
    unsigned char* texels = nullptr;
};
KeptSprite kept_sprite;

// A zeroed block holding the entry's bytes (at most a whole sprite; all black when it cannot be
// extracted, which `*extracted` tells).
unsigned char* read_sprite_texels(bool* extracted) {
    PictureBytes entry;
    if (!read_ahead_take_bytes(flare_sprite_entry, &entry)) {
        read_ahead_wait_for_extractor();
        entry.extracted = archive_extract(&entry.bytes, &entry.count, flare_sprite_entry,
                                          archive_file_name, "") == 1;
    }
    *extracted = entry.extracted;
    auto* texels = static_cast<unsigned char*>(alloc_zeroed(flare_sprite_bytes));
    if (entry.bytes)
        memcpy(texels, entry.bytes, std::min(entry.count, flare_sprite_bytes));
    free(entry.bytes);
    return texels;
}

}  // namespace

GLuint load_flare_sprite_texture() {
    bool extracted = kept_sprite.texels != nullptr;
    unsigned char* texels = extracted ? kept_sprite.texels : read_sprite_texels(&extracted);

    GLuint texture = 0;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &texture);
    upload_picture_texture(texture, flare_sprite_side, flare_sprite_side, 3, texels, GL_NEAREST);
    if (texels != kept_sprite.texels) {
        if (extracted && loading_entries)
            kept_sprite.texels = texels;
        else
            free_block(texels, flare_sprite_bytes);
    }
    return texture;
}

void announce_flare_sprite_read() {
    read_ahead_bytes(flare_sprite_entry);
}

void forget_kept_flare_sprite() {
    if (kept_sprite.texels)
        free_block(kept_sprite.texels, flare_sprite_bytes);
    kept_sprite = {};
}
