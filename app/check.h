// `sarvenith --check [DIR]`: the authors' check of a production, with no window and no sound.
#pragma once

// Checks the production in the current working directory (conf.dat and data.dat) and prints one
// line per finding on stdout, "ok: ..." or "wrong: ...": the script, the music entry (format and
// exact duration), the loading picture, and the archive entries that the script's effect types
// load (the Object effect's layer pictures, the flare sprite of FlareFX and TextWriter), each
// against the size and channels its upload expects. A last line sums up. Returns the exit
// status: 0 when nothing is wrong, 1 otherwise.
int check_production();
