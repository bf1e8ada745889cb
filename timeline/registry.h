// The effect registry and the timeline: the ten effect types with their five handlers, and the
// 256 entries that the script lays out, each with its own table of timed commands.
#pragma once

#include <cstdint>

constexpr int timeline_slots = 256;
constexpr int command_slots = 2048;
constexpr int fx_name_size = 16;  // effect type names: at most 15 characters and a zero
constexpr int effect_type_count = 10;

// The commands of one entry, stored as parallel arrays. The script reader fills slots from 0
// upward, so the used slots form an unbroken run and a reader may stop at the first unused one.
struct FxCommandTable {
    uint8_t used[command_slots];  // the slot holds a command
    uint8_t done[command_slots];  // an effect has applied the command
    uint32_t start[command_slots];
    uint32_t end[command_slots];
    float code[command_slots];  // effects compare its integer part
    float param1[command_slots];
    float param2[command_slots];
};

using RenderHandler = void (*)(uint32_t local_time);
using PlainHandler = void (*)();
using CommandHandler = void (*)(uint32_t music_time, FxCommandTable& commands);

// The shared handler for slots with nothing to do; one overload per handler shape, so the same
// name fills any slot. No registry slot is ever null.
void empty_handler();
void empty_handler(uint32_t local_time);
void empty_handler(uint32_t music_time, FxCommandTable& commands);

struct FxType {
    RenderHandler render;
    PlainHandler enter;
    PlainHandler load;
    PlainHandler unload;
    CommandHandler run_commands;
    char name[fx_name_size];
};

// One timeline slot. A slot whose render is null (never the empty handler) ends the list.
struct FxEntry {
    RenderHandler render;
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

// True when `entry` is a slot of `entries` and holds an entry (has a render handler): every walk
// over the timeline stops at the first slot for which this is false.
inline bool is_live_entry(const FxEntry* entries, const FxEntry* entry) {
    return entry >= entries && entry < entries + timeline_slots && entry->render != nullptr;
}
