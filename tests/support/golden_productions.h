// The small productions of the golden frames (tests/golden): their scripts and the archive
// entries they play from. The capture tests compare their frames with the golden files; the
// engine tests draw them after a drawn and after a stepped advance.
#pragma once

#include <vector>

#include "tests/support/flare_sprite_file.h"
#include "tests/support/object_production.h"
#include "tests/support/production_files.h"

namespace golden {

// Flash, then fades laid over it and over each other: at the golden times the frames show white,
// a fade to black over the flash, a fade from white over black, and two fades at once.
inline const char* fades_script =
    "INI_01\n"
    "FXTIME Flash 0 1000\n"
    "FXTIME FadeToBlack 500 1000\n"
    "FXTIME FadeFromWhite 1000 1000\n"
    "FXTIME FadeFromBlack 1500 500\n"
    "FXTIME Null 2000 500\n"
    "END_01\n";

// The Object effect over layer picture 1, one model a second: the layers alone (model 7), a lit
// cube between the layers, model 29 (model 5's list without its particles), model 5 with its
// points and particles, a textured square drawn additively between shaken layers (the capture's
// seeded random source makes the shake the same at every run), and model 6's particles: a shell of
// the middle third of its faces, sorted by distance from the centre.
inline const char* object_script =
    "INI_01\n"
    "FXTIME Object 0 6000\n"
    "FXCOMMAND Object 0 1000 1 7 0\n"
    "FXCOMMAND Object 1000 1000 1 2 0\n"
    "FXCOMMAND Object 2000 1000 3 0 0\n"
    "FXCOMMAND Object 2000 1000 1 29 0\n"
    "FXCOMMAND Object 3000 1000 1 5 0\n"
    "FXCOMMAND Object 4000 1000 1 3 0\n"
    "FXCOMMAND Object 4000 1000 2 1 0\n"
    "FXCOMMAND Object 4000 1000 3 1 0\n"
    "FXCOMMAND Object 4000 1000 5 1 0\n"
    "FXCOMMAND Object 5000 1000 1 6 0\n"
    "FXCOMMAND Object 5000 1000 2 0 0\n"
    "FXCOMMAND Object 5000 1000 3 0 0\n"
    "FXCOMMAND Object 5000 1000 5 0 0\n"
    "END_01\n";

// FlareFX alone; and RTT warping first a fade from white, then FlareFX, whose drift a command
// turns off so the figure stays in view.
inline const char* flare_script =
    "INI_01\n"
    "FXTIME FlareFX 0 20000\n"
    "END_01\n";
inline const char* warp_script =
    "INI_01\n"
    "FXTIME FadeFromWhite 0 1000\n"
    "FXTIME FlareFX 1000 5000\n"
    "FXTIME RTT 0 6000\n"
    "FXCOMMAND FlareFX 0 100000 0 0 0\n"
    "END_01\n";

// RTT over the Object effect's lit cube between the layers.
inline const char* warp_object_script =
    "INI_01\n"
    "FXTIME Object 0 2000\n"
    "FXTIME RTT 1000 1000\n"
    "FXCOMMAND Object 0 1000 1 7 0\n"
    "FXCOMMAND Object 1000 1000 1 2 0\n"
    "END_01\n";

// TextWriter alone, with a round sprite.
inline const char* textwriter_script = "INI_01\nFXTIME TextWriter 0 18000\nEND_01\n";
inline std::vector<PackEntry> textwriter_entries() {
    return {{"data\\flare\\FLARE5.raw", make_round_flare_sprite(0.9)}};
}

// Layer picture 1, the models and the flare sprite: what the Object, FlareFX and RTT scripts use.
inline std::vector<PackEntry> effect_entries() {
    std::vector<PackEntry> entries = object_files::layer_one();
    for (PackEntry& model : object_files::object_models(1000, 12000))
        entries.push_back(std::move(model));
    entries.push_back({"data\\flare\\FLARE5.raw", make_flare_sprite()});
    return entries;
}

}  // namespace golden
