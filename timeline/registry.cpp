/*
 * Ties each effect name a script may use to the six handlers that carry out that effect. add_entry
 * looks a name up here by exact match and copies the row's handlers and name into the next
 * timeline slot, so playback calls through the entry and not through this table. The load pass
 * takes entries with the same draw handler as one type, so each row needs a draw handler of its
 * own.
 */
#include "timeline/registry.h"

#include "effects/fades.h"
#include "effects/flarefx.h"
#include "effects/object.h"
#include "effects/rtt.h"
#include "effects/textwriter.h"

// Rows in this order; the script names the types exactly as written here. The columns: step,
// draw, enter, load, unload, run_commands.
const FxType effect_registry[effect_type_count] = {
    {empty_handler, empty_handler, empty_handler, empty_handler, empty_handler, empty_handler,
     "Null"},
    {empty_handler, flash_draw, empty_handler, empty_handler, empty_handler, empty_handler,
     "Flash"},
    {empty_handler, fade_from_white_draw, empty_handler, empty_handler, empty_handler,
     empty_handler, "FadeFromWhite"},
    {empty_handler, fade_to_white_draw, empty_handler, empty_handler, empty_handler, empty_handler,
     "FadeToWhite"},
    {empty_handler, fade_from_black_draw, empty_handler, empty_handler, empty_handler,
     empty_handler, "FadeFromBlack"},
    {empty_handler, fade_to_black_draw, empty_handler, empty_handler, empty_handler, empty_handler,
     "FadeToBlack"},
    {object_step, object_draw, object_enter, object_load, object_unload, object_run_commands,
     "Object"},
    {flarefx_step, flarefx_draw, flarefx_enter, flarefx_load, flarefx_unload, flarefx_run_commands,
     "FlareFX"},
    {empty_handler, textwriter_draw, textwriter_enter, textwriter_load, textwriter_unload,
     empty_handler, "TextWriter"},
    {rtt_step, rtt_draw, empty_handler, rtt_load, rtt_unload, rtt_run_commands, "RTT"},
};

// Starts zeroed as static storage, the state script_reset restores. add_entry relies on this: it
// sets handlers, name and times but leaves the command table alone, so the used flags must already
// be 0 for an entry's first FXCOMMAND to land in command slot 0.
FxEntry timeline[timeline_slots];
