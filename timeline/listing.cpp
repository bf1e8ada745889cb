/*
 * Prints a timeline to a stdio stream, taking the music name from the global music_name and the
 * rest from its arguments; the stream stays open for the caller.
 */
#include "timeline/listing.h"

static const char* status_text(ScriptStatus status) {
    switch (status) {
        case ScriptStatus::ok:
            return "script ok";
        case ScriptStatus::rejected:
            return "script rejected";
        case ScriptStatus::incomplete:
            break;
    }
    return "script incomplete";
}

void print_timeline(FILE* out, const FxEntry* entries, ScriptStatus status) {
    fprintf(out, "music %s\n", music_name);
    // A null draw marks a free slot and ends the listing, so entries must fill the slots from 0
    // without gaps. The used flags end the command loop likewise.
    for (int slot = 0; slot < timeline_slots && entries[slot].draw; ++slot) {
        const FxEntry& entry = entries[slot];
        fprintf(out, "entry %d %s %u %u\n", slot, entry.name, entry.start, entry.end);
        const FxCommandTable& commands = entry.commands;
        for (int command = 0; command < command_slots && commands.used[command]; ++command) {
            fprintf(out, "  command %d %u %u %g %g %g\n", command, commands.start[command],
                    commands.end[command], double(commands.code[command]),
                    double(commands.param1[command]), double(commands.param2[command]));
        }
    }
    fprintf(out, "%s\n", status_text(status));
}
