// The production's pictures: the loading title card, fifteen layer sets (background, mask,
// foreground) for the Object effect, the flare sprite and the models' texture maps. Everything is
// drawn from code (Cairo shapes over procedural textures) and encoded with TurboJPEG.
#pragma once

#include <string>
#include <vector>

#include "content/pictures/canvas.h"

inline constexpr int layer_set_count = 15;
inline constexpr int layer_picture_size = 512;
inline constexpr int flare_sprite_size = 64;

// One archive entry: its name (backslashes, as the player asks for it) and its bytes.
struct NamedFile {
    std::string name;
    std::vector<unsigned char> bytes;
};

// JPEG of a grey (1 channel) or colour (3 channel) picture. Grey pictures stay grey JPEGs, so a
// decoder gives back one byte per pixel.
std::vector<unsigned char> encode_jpeg(const Picture& picture, int quality);

Picture draw_loading_picture();    // 512 x 512 grey title card
Picture draw_background(int set);  // 512 x 512 colour, set 1 to 15
Picture draw_mask(int set);        // 512 x 512 grey: white keeps the frame, dark carves it
Picture draw_foreground(int set);  // 512 x 512 colour: black adds nothing, light elements glow
Picture draw_flare_sprite();       // 64 x 64 colour soft round glow

// The texture maps of the textured models, power-of-two squares.
enum class TextureMap { knot_stripes, terrain, moon, planet };
Picture draw_texture_map(TextureMap map, int size);

// Every picture entry the player loads: the loading picture, the 45 layer pictures and the raw
// flare sprite (12288 bytes of red, green, blue).
std::vector<NamedFile> production_pictures();
