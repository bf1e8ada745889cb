// The model files of the Object effect: what its loader compiles into display lists and what the
// production check reads. A model's slot in the effect's list table is its file number minus 1.
#pragma once

struct ObjectModelFile {
    int slot;  // the model number scripts select, the file number minus 1
    const char* entry_name;
};

// In loading order, ascending file number.
inline constexpr ObjectModelFile object_model_files[] = {
    {0, "data\\objects\\xx001.3ds"},  {1, "data\\objects\\xx002.3ds"},
    {2, "data\\objects\\xx003.3ds"},  {3, "data\\objects\\xx004.3ds"},
    {4, "data\\objects\\xx005.3ds"},  {5, "data\\objects\\xx006.3ds"},
    {6, "data\\objects\\xx007.3ds"},  {8, "data\\objects\\xx009.3ds"},
    {9, "data\\objects\\xx010.3ds"},  {12, "data\\objects\\xx013.3ds"},
    {14, "data\\objects\\xx015.3ds"}, {15, "data\\objects\\xx016.3ds"},
    {17, "data\\objects\\xx018.3ds"},
};
constexpr int object_model_file_count = 13;
static_assert(sizeof object_model_files / sizeof object_model_files[0] == object_model_file_count);

// The two models read again and kept, with their faces sorted, for the particle modes.
inline constexpr const char* particle_model_5_entry = "data\\objects\\xx006.3ds";
inline constexpr const char* particle_model_6_entry = "data\\objects\\xx007.3ds";
