// Preloaded (LD_PRELOAD) into the real program by the program benchmark, to
// time its frame ticks from outside without changing the program: the frame
// loop waits in SDL_WaitEventTimeout between ticks, so the span from one
// wait's return to the next wait's start is the work the main thread did in
// between (a tick and the events that came with it). Each span is appended
// to the file named by VX_TICK_PROBE_FILE as two doubles: the monotonic time
// it started (s) and its length (s). Only the main thread calls the wait.
// Each swap of a window's buffers (a whole frame put on the screen) is
// appended to the same file's name with ".swaps" added, as four doubles: the
// monotonic time (s), the process's CPU time over all its threads (s), and
// the drawable's width and height. The program's first call into SDL (the
// first thing main does in the program and in the minimal reference) is
// noted in the file's name with ".start" added, as two doubles: the
// monotonic time and the process's CPU time, which is what loading the
// libraries and running their initialisers cost before main.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*WaitFunction)(void* event, int timeout);
typedef void (*SwapFunction)(void* window);
typedef void (*SizeFunction)(void* window, int* width, int* height);

static WaitFunction gReal;
static int gFile = -2; // -2: not opened yet; -1: no file
static double gLastReturn = -1;

static double clockSeconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double monotonicSeconds(void) { return clockSeconds(CLOCK_MONOTONIC); }

static void noteStart(void) {
    static int noted;
    if (noted) return;
    noted = 1;
    const char* path = getenv("VX_TICK_PROBE_FILE");
    char name[4096];
    if (!path || strlen(path) + 7 >= sizeof name) return;
    strcpy(name, path);
    strcat(name, ".start");
    const int file = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return;
    const double start[2] = {monotonicSeconds(), clockSeconds(CLOCK_PROCESS_CPUTIME_ID)};
    if (write(file, start, sizeof start) != (ssize_t)sizeof start) {
        // Nothing to do: the bench finds no figure.
    }
    close(file);
}

typedef int (*SetHintFunction)(const char* name, const char* value);
typedef int (*InitFunction)(unsigned flags);

int SDL_SetHint(const char* name, const char* value) {
    static SetHintFunction real;
    noteStart();
    if (!real) real = (SetHintFunction)dlsym(RTLD_NEXT, "SDL_SetHint");
    return real ? real(name, value) : 0;
}

int SDL_Init(unsigned flags) {
    static InitFunction real;
    noteStart();
    if (!real) real = (InitFunction)dlsym(RTLD_NEXT, "SDL_Init");
    return real ? real(flags) : -1;
}

void SDL_GL_SwapWindow(void* window) {
    static SwapFunction real;
    static SizeFunction size;
    static int file = -2;
    if (!real) real = (SwapFunction)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (!size) size = (SizeFunction)dlsym(RTLD_NEXT, "SDL_GL_GetDrawableSize");
    if (real) real(window);
    if (file == -2) {
        const char* path = getenv("VX_TICK_PROBE_FILE");
        char name[4096];
        file = -1;
        if (path && strlen(path) + 7 < sizeof name) {
            strcpy(name, path);
            strcat(name, ".swaps");
            file = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
    }
    int width = 0, height = 0;
    if (size) size(window, &width, &height);
    const double swap[4] = {monotonicSeconds(), clockSeconds(CLOCK_PROCESS_CPUTIME_ID), width, height};
    if (file >= 0 && write(file, swap, sizeof swap) != (ssize_t)sizeof swap) {
        close(file);
        file = -1;
    }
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
