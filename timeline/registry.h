// The effect registry and the timeline: the ten effect types with their six handlers, and the
// 256 entries that the script lays out, each with its own table of timed commands.
#pragma once

#include <cstdint>

#include "effects/stage.h"

constexpr int timeline_slots = 256;
constexpr int fx_name_size = 16;  // effect type names: at most 15 characters and a zero
constexpr int effect_type_count = 10;

struct FxType {
    FrameHandler step;
    FrameHandler draw;
    PlainHandler enter;
    PlainHandler load;
    PlainHandler unload;
    CommandHandler run_commands;
    char name[fx_name_size];
};

// One timeline slot. A slot whose draw is null (never the empty handler) ends the list.
struct FxEntry {
    FrameHandler step;
    FrameHandler draw;
    PlainHandler enter;
    PlainHandler load;
    PlainHandler unload;
    CommandHandler run_commands;
    FxCommandTable commands;
    char name[fx_name_size];
    uint32_t start;  // music milliseconds
    uint32_t end;    // start plus duration, modulo 2^32
};

extern const FxType effect_registry[effect_type_count];
extern FxEntry timeline[timeline_slots];

// True when `entry` is a slot of `entries` and holds an entry (has a draw handler): every walk
// over the timeline stops at the first slot for which this is false.
inline bool is_live_entry(const FxEntry* entries, const FxEntry* entry) {
    return entry >= entries && entry < entries + timeline_slots && entry->draw != nullptr;
}
