#include "timeline/registry.h"

#include "effects/fades.h"
#include "effects/object.h"
#include "effects/textwriter.h"

void empty_handler() {}
void empty_handler(uint32_t) {}
void empty_handler(uint32_t, FxCommandTable&) {}

// Rows in this order; the script names the types exactly as written here. FlareFX and RTT get
// their handlers with their effects; until then they draw nothing.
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
    {empty_handler, empty_handler, empty_handler, empty_handler, empty_handler, "FlareFX"},
    {textwriter_render, textwriter_enter, textwriter_load, textwriter_unload, empty_handler,
     "TextWriter"},
    {empty_handler, empty_handler, empty_handler, empty_handler, empty_handler, "RTT"},
};

FxEntry timeline[timeline_slots];
