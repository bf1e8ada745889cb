/*
 * Defines the globals through which the effects and the playback share a frame's state, with no
 * locking around them, plus the handlers that do nothing.
 */
#include "effects/stage.h"

void empty_handler() {}
void empty_handler(uint32_t) {}
void empty_handler(uint32_t, FxCommandTable&) {}

const FxEntry* loading_entries = nullptr;
float scene_angles[3];
FrameHandler current_step = nullptr;
FrameHandler current_draw = nullptr;
uint32_t current_local_time = 0;
FrameHandler current_entry_draw = nullptr;
float load_progress = initial_load_progress;
Message shell_message;

// Overwrites shell_message, so a caller that is itself handling a message from that record must
// not read it afterwards.
void pump_one_message() {
    get_message(&shell_message);
    dispatch_message(&shell_message);
}

// Leaves shell_message as last fetched.
void stage_reset() {
    scene_angles[0] = scene_angles[1] = scene_angles[2] = 0;
    current_step = nullptr;
    current_draw = nullptr;
    current_local_time = 0;
    current_entry_draw = nullptr;
    loading_entries = nullptr;
    load_progress = initial_load_progress;
}
