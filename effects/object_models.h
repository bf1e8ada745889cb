// The model files of the Object effect: what its loader compiles into display lists and what the
// production check reads. A model's slot in the effect's list table is its file number minus 1.
#pragma once

#include <cstdint>
#include <string>

#include "effects/stage.h"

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

// The layer sets and models the script can select, by slot (modulo the effect's 24 slots, as the
// effect takes them): layer set 1 and model 0 from the start, and whatever an Object command of
// code 0 (layer set) or 1 (model) names. Missing pictures and models outside it are never drawn.
constexpr int object_selectable_slots = 24;
struct ObjectSelection {
    bool layer_sets[object_selectable_slots] = {};
    bool models[object_selectable_slots] = {};
};

// A command number truncated toward zero as the effect does it: values that do not fit in 32
// bits, and NaN, give 0x80000000.
inline uint32_t object_command_slot(float value) {
    int32_t whole = value > -2147483649.0f && value < 2147483648.0f ? int32_t(value) : INT32_MIN;
    return uint32_t(whole) % object_selectable_slots;
}

// `entries` null: no script, only the two selected from the start.
inline ObjectSelection object_selection(const FxEntry* entries) {
    ObjectSelection selection;
    selection.layer_sets[1] = true;
    selection.models[0] = true;
    for (int slot = 0; entries && slot < timeline_slots && entries[slot].draw; ++slot) {
        const FxEntry& entry = entries[slot];
        if (std::string(entry.name) != "Object")
            continue;
        const FxCommandTable& commands = entry.commands;
        for (int command = 0; command < command_slots && commands.used[command]; ++command) {
            float code = commands.code[command];
            if (code > -1 && code < 1)
                selection.layer_sets[object_command_slot(commands.param1[command])] = true;
            else if (code >= 1 && code < 2)
                selection.models[object_command_slot(commands.param1[command])] = true;
        }
    }
    return selection;
}

// The one line the check (as a note) and the player give for what is missing but never selected.
inline std::string unselected_missing_text(int pictures, int models) {
    std::string text;
    if (pictures > 0)
        text = std::to_string(pictures) + (pictures == 1 ? " layer picture" : " layer pictures");
    if (models > 0) {
        text += text.empty() ? "" : " and ";
        text += std::to_string(models) + (models == 1 ? " model" : " models");
    }
    return text + " the script never selects " + (pictures + models == 1 ? "is" : "are") +
           " missing; nothing uses " + (pictures + models == 1 ? "it" : "them");
}
