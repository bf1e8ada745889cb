/*
 * On Linux, adds steps to the calling thread's current nice value, so repeated calls add up.
 */
#include "platform/background.h"

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

void run_in_background(int steps) {
#ifdef __linux__
    id_t thread = id_t(gettid());
    setpriority(PRIO_PROCESS, thread, getpriority(PRIO_PROCESS, thread) + steps);
#else
    (void)steps;
#endif
}
