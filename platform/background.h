// Threads that help the GL thread in the background (the read-ahead's workers, the heap's
// warming, the music's decoding): the GL thread makes the start's GL work and every frame, so
// where busy threads outnumber the cores it should be the one that runs.
#pragma once

// Lowers the calling thread's scheduling priority by `steps` (its nice value up by that much; Linux
// gives each thread its own). Elsewhere it does nothing.
void run_in_background(int steps);
