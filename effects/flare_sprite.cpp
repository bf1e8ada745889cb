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
    upload_picture_texture(texture, flare_sprite_side, flare_sprite_side, 3, texels, GL_NEAREST);
    free_block(texels, flare_sprite_bytes);
    return texture;
}
