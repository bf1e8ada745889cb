// `sarvenith --check [DIR]`: the authors' check of a production, with no window and no sound.
#pragma once

// Checks the production in the current working directory (conf.dat and data.dat) and prints one
// line per finding on stdout. Returns the exit status: 0 when nothing is wrong, 1 otherwise.
int check_production();
