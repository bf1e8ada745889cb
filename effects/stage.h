// What the effects and the timeline share: the shape of the handlers, of an entry and of its table
// of timed commands, the scene angles the Object effect and FlareFX turn by, the current entry's
// frame as the playback publishes it (RTT draws it again), the load progress every loader
// advances and the one-message pump. The timeline includes this and the effects; the effects
// include this and nothing of the timeline.
#pragma once

#include <cstdint>

#include "platform/messages.h"

constexpr int command_slots = 2048;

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

// An effect's frame is two handlers over the entry's local time. The step makes every change of
// state that a later frame reads and keeps what this frame's drawing needs; the draw makes the GL
// calls from that and changes nothing a later frame reads. A drawn frame runs the step, then the
// draw; an advance without pictures runs the steps alone.
using FrameHandler = void (*)(uint32_t local_time);
using PlainHandler = void (*)();
using CommandHandler = void (*)(uint32_t music_time, FxCommandTable& commands);

// The shared handler for slots with nothing to do; one overload per handler shape, so the same
// name fills any slot. No registry slot is ever null.
void empty_handler();
void empty_handler(uint32_t local_time);
void empty_handler(uint32_t music_time, FxCommandTable& commands);

constexpr int timeline_slots = 256;
constexpr int fx_name_size = 16;  // effect type names: at most 15 characters and a zero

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

// True when `entry` is a slot of `entries` and holds an entry (has a draw handler): every walk
// over the timeline stops at the first slot for which this is false.
inline bool is_live_entry(const FxEntry* entries, const FxEntry* entry) {
    return entry >= entries && entry < entries + timeline_slots && entry->draw != nullptr;
}

// The entries the load pass is loading, null outside it: a loader that loads only what the
// script's commands select looks at them here.
extern const FxEntry* loading_entries;

// Degrees; zeroed whenever the current entry moves on.
extern float scene_angles[3];

// The current entry's frame, published by the playback each frame once the current entry has
// run, for RTT to run again: its step and draw and the local time it was given. While the
// current entry runs they still hold the previous frame's.
extern FrameHandler current_step;
extern FrameHandler current_draw;
extern uint32_t current_local_time;
// The draw handler of the entry that is current in this frame (null when there is none), set
// before any entry of the frame runs.
extern FrameHandler current_entry_draw;

// The right edge of the loading bar's fill; every loader adds its fixed step. Starts at -0.806.
extern float load_progress;
constexpr float initial_load_progress = -0.806f;

// The one message record, shared by the main loop and pump_one_message.
extern Message shell_message;

// Fetches and dispatches exactly one message. A loader calls it after each step that advances
// load_progress: the always-pending paint then redraws the loading screen with the longer bar.
// Never waits: once the window is gone there is simply nothing to dispatch.
void pump_one_message();

// Puts everything here back as at start-up.
void stage_reset();
