// Arbitrary bytes as the script (conf.dat): the reader must neither crash, hang nor touch memory
// outside its tokens, the timeline and the command tables, and must leave a timeline the player
// can walk: entries only of registry types, the music name terminated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "timeline/registry.h"
#include "timeline/script.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz_script: %s\n", what);
    std::abort();
}

bool is_registry_type(const FxEntry& entry) {
    for (const FxType& type : effect_registry) {
        if (strncmp(type.name, entry.name, sizeof entry.name) == 0 && type.draw == entry.draw &&
            type.step == entry.step)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Read from the input's bytes in place: no file per run. fmemopen refuses an empty buffer,
    // which reads like an empty file.
    FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;

    // As script_reset, but clearing only the slots the last input filled: the whole timeline is
    // 11 MB, which would cost more than reading the script.
    static int filled = timeline_slots;
    memset(static_cast<void*>(timeline), 0, sizeof(FxEntry) * size_t(filled));
    memset(music_name, 0, sizeof music_name);
    entry_count = 0;
    if (file) {
        read_script_stream(timeline, file);
        std::fclose(file);
    }
    filled = entry_count;

    if (memchr(music_name, 0, sizeof music_name) == nullptr)
        fail("the music name is not terminated");
    if (entry_count < 0 || entry_count > timeline_slots)
        fail("entry count outside the timeline");
    for (int slot = 0; slot < entry_count; ++slot) {
        if (!timeline[slot].draw || !is_registry_type(timeline[slot]))
            fail("an entry that is not a registry type");
        // Effects stop at the first unused command slot.
        const FxCommandTable& commands = timeline[slot].commands;
        int used = 0;
        while (used < command_slots && commands.used[used])
            ++used;
        for (int c = used; c < command_slots; ++c) {
            if (commands.used[c])
                fail("a used command slot after an unused one");
        }
    }
    if (entry_count < timeline_slots && timeline[entry_count].draw)
        fail("the timeline does not end after its entries");
    return 0;
}
