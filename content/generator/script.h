// conf.dat of the default production: the timeline of the 209-second show, written from tables
// of the music's sections, bars and beats.
#pragma once

#include <string>

// The archive entry of the music, as the script names it.
inline constexpr const char* music_entry_name = "data\\music\\quendril.wav";

std::string production_script();
