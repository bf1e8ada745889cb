// The LZ mode's fast loop: whole symbols with their extra bits from one table lookup each, while
// the input and the window are far from every bound; the careful loop in unpack20.cpp does the
// rest (bounds, table blocks, matches that reach before the window's start).
#pragma once

#include <cstdint>

#include "archive/unpack20.h"

// The part of the main loop's state the fast loop moves on.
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

// Fills u's fast tables from its main, distance and repeat tables.
void build_lz_fast_tables(Unpack20* u);
