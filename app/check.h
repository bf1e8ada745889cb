// `sarvenith --check [DIR]`: the authors' check of a production, with no window and no sound.
#pragma once

// Checks the production in the current working directory (conf.dat and data.dat) and prints one
// line per finding on stdout, "ok: ...", "wrong: ..." or "note: ...": the script, then each
// statement it drops or reads oddly with its line (notes for what may be meant), the archive as a
// whole, the music entry (format and exact duration), the loading picture, and the archive entries
// that the script's effect types load (the Object effect's layer pictures, the flare sprite of
// FlareFX and TextWriter), each against the size and channels its upload expects; an entry that
// cannot be extracted is told apart from an archive that cannot be read. A last line sums up the
// problems. Returns the exit status: 0 when nothing is wrong (notes do not count), 1 otherwise.
int check_production();
