// The effect registry and the timeline: the ten effect types with their six handlers, and the
// 256 entries that the script lays out (the entry record is in effects/stage.h).
#pragma once

#include <cstdint>

#include "effects/stage.h"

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

extern const FxType effect_registry[effect_type_count];
extern FxEntry timeline[timeline_slots];
