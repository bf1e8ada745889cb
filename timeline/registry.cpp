#include "timeline/registry.h"

#include "effects/fades.h"
#include "effects/flarefx.h"
#include "effects/object.h"
#include "effects/rtt.h"
#include "effects/textwriter.h"

void empty_handler() {}
void empty_handler(uint32_t) {}
void empty_handler(uint32_t, FxCommandTable&) {}

// Rows in this order; the script names the types exactly as written here.
const FxType effect_registry[effect_type_count] = {
    {empty_handler, empty_handler, empty_handler, empty_handler, empty_handler, "Null"},
    {flash_render, empty_handler, empty_handler, empty_handler, empty_handler, "Flash"},
    {fade_from_white_render, empty_handler, empty_handler, empty_handler, empty_handler,
     "FadeFromWhite"},
    {fade_to_white_render, empty_handler, empty_handler, empty_handler, empty_handler,
     "FadeToWhite"},
    {fade_from_black_render, empty_handler, empty_handler, empty_handler, empty_handler,
     "FadeFromBlack"},
    {fade_to_black_render, empty_handler, empty_handler, empty_handler, empty_handler,
     "FadeToBlack"},
    {object_render, object_enter, object_load, empty_handler, object_run_commands, "Object"},
    {flarefx_render, flarefx_enter, flarefx_load, empty_handler, flarefx_run_commands, "FlareFX"},
    {textwriter_render, textwriter_enter, textwriter_load, textwriter_unload, empty_handler,
     "TextWriter"},
    {rtt_render, empty_handler, rtt_load, empty_handler, rtt_run_commands, "RTT"},
};

FxEntry timeline[timeline_slots];
