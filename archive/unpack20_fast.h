// The LZ mode's fast loops: whole symbols with their extra bits from one table lookup each, while
// the input and the output are far from every bound; the careful loop in unpack20.cpp does the
// rest (bounds, table blocks, matches that reach before the window's or the entry's start).
// Two of them: one in the window, for entries decoded through the window alone, and one
// straight into the entry's block, where a match's source never wraps.
#pragma once

#include <cstdint>

#include "archive/unpack20.h"

// The part of the main loop's state the window's fast loop moves on.
struct LzRun {
    uint32_t cursor;  // bits of the input buffer used
    uint32_t wp;      // write position in the window
    int64_t budget;   // bytes that may still be produced in this run (see main_loop)
    bool fresh;       // the window has not wrapped since the reset
};

// Decodes symbols while budget stays at kLzFastMaxBytes or more and the cursor well below
// bit_limit; stops in front of a symbol the careful loop must take, leaving it unread. On
// return budget >= 0 and cursor < bit_limit whenever they were on entry.
void lz_fast_run(Unpack20* u, LzRun* run, uint32_t bit_limit);

// The part of the main loop's state the block's fast loop moves on.
struct LzLinearRun {
    uint32_t cursor;  // bits of the input buffer used
    uint8_t* block;   // the entry's block, block_size bytes
    uint32_t block_size;
    uint32_t done;   // bytes of the entry in the block
    int64_t budget;  // bytes that may still be produced in this run (see main_loop)
};

// The same straight into the entry's block: stops where a match reaches before the entry's
// start, and far enough from the block's end that its wide stores stay inside it.
void lz_linear_run(Unpack20* u, LzLinearRun* run, uint32_t bit_limit);

// The fast tables of u's current table block, each set built the first time it is asked for.
enum FastTables : uint32_t {
    kWindowTables = 1,  // main_fast, dist_fast, repeat_fast
    kLinearTables = 2,  // linear_main, dist_fast, repeat_fast
};
void need_lz_fast_tables(Unpack20* u, FastTables which);
