#include "effects/flare_sprite.h"

#include <cstdlib>
#include <cstring>

#include "archive/extract.h"
#include "assets/images.h"
#include "platform/blocks.h"

GLuint load_flare_sprite_texture() {
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    archive_extract(&bytes, &count, flare_sprite_entry, archive_file_name, "");
    auto* texels = static_cast<unsigned char*>(alloc_zeroed(flare_sprite_bytes));
    if (bytes)
        memcpy(texels, bytes, count < flare_sprite_bytes ? count : flare_sprite_bytes);
    free(bytes);

    GLuint texture = 0;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, flare_sprite_side, flare_sprite_side, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, texels);
    free_block(texels, flare_sprite_bytes);
    return texture;
}
