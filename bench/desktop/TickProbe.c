// Preloaded (LD_PRELOAD) into the real program by the program benchmark, to
// time its frame ticks from outside without changing the program: the frame
// loop waits in SDL_WaitEventTimeout between ticks, so the span from one
// wait's return to the next wait's start is the work the main thread did in
// between (a tick and the events that came with it). Each span is appended
// to the file named by VX_TICK_PROBE_FILE as two doubles: the monotonic time
// it started (s) and its length (s). Only the main thread calls the wait.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*WaitFunction)(void* event, int timeout);

static WaitFunction gReal;
static int gFile = -2; // -2: not opened yet; -1: no file
static double gLastReturn = -1;

static double monotonicSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int SDL_WaitEventTimeout(void* event, int timeout) {
    if (!gReal) gReal = (WaitFunction)dlsym(RTLD_NEXT, "SDL_WaitEventTimeout");
    if (gFile == -2) {
        const char* path = getenv("VX_TICK_PROBE_FILE");
        gFile = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }
    const double enter = monotonicSeconds();
    if (gFile >= 0 && gLastReturn >= 0) {
        const double span[2] = {gLastReturn, enter - gLastReturn};
        if (write(gFile, span, sizeof span) != (ssize_t)sizeof span) {
            close(gFile);
            gFile = -1;
        }
    }
    const int result = gReal ? gReal(event, timeout) : 0;
    gLastReturn = monotonicSeconds();
    return result;
}
