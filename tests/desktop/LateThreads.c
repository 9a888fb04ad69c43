// Preloaded into the program by JackServerCrashProgramTest: while the file
// named by VX_LATE_THREADS_FLAG exists, every thread the process creates
// starts VX_LATE_THREADS_MS late, as on a machine so busy that a new thread
// waits that long for a processor (seen at loads of 25 to 40 on eight
// cores). The creator returns at once, as pthread_create does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Late {
    void* (*start)(void*);
    void* arg;
    long ms;
};

static void* startLate(void* p) {
    struct Late late = *(struct Late*)p;
    free(p);
    struct timespec wait = {late.ms / 1000, (late.ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    return late.start(late.arg);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static Create real;
    if (!real) real = (Create)dlsym(RTLD_NEXT, "pthread_create");
    const char* flag = getenv("VX_LATE_THREADS_FLAG");
    const char* ms = getenv("VX_LATE_THREADS_MS");
    if (!flag || !ms || access(flag, F_OK) != 0) return real(thread, attr, start, arg);
    struct Late* late = malloc(sizeof *late);
    if (!late) return real(thread, attr, start, arg);
    late->start = start;
    late->arg = arg;
    late->ms = atol(ms);
    const int result = real(thread, attr, startLate, late);
    if (result != 0) free(late);
    return result;
}
