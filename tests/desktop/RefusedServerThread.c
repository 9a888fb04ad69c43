// Preloaded into jackd by JackServerCrashProgramTest: the server cannot
// start its third thread (jackd 1.9.21 starts its message buffer, its
// driver and then its socket listener), which it is refused
// VX_REFUSE_AFTER_MS after asking, its socket being there meanwhile for
// clients to connect to. jackd then ends in a crash inside libjackserver
// (its driver's thread runs on while the server is taken down), as a
// restarted server that could not start a thread did on a loaded machine.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int made;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static Create real;
    if (!real) real = (Create)dlsym(RTLD_NEXT, "pthread_create");
    if (atomic_fetch_add(&made, 1) != 2) return real(thread, attr, start, arg);
    const char* ms = getenv("VX_REFUSE_AFTER_MS");
    if (ms) usleep((useconds_t)(atol(ms) * 1000));
    return EAGAIN;
}
