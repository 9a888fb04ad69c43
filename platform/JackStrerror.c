// strerror made one step that a thread cancellation cannot cut.
//
// libjack (jackd2) lets each of its threads be cancelled at any instruction
// (asynchronous cancellation) and ends a client's threads with
// pthread_cancel when the client is closed, or when libjack cleans up the
// clients of an ended server at the next opening. Its notification thread
// reports the failed read of an ended server's socket with strerror, and
// strerror looks the message up in the message catalogue while holding the
// C library's gettext and locale locks. A thread cancelled inside it ended
// with those locks held, and every later writer waited for good: PipeWire's
// ALSA plug-in binds its text domain each time the device list is read
// again after a server's return (so the outputs never came back), and the
// quit waited in a library's freelocale at exit.
//
// Here cancellation is off while the C library's strerror runs; a cancel
// that comes meanwhile is acted on as it returns, with no lock held. The
// cancellation is also made deferred meanwhile: the C library (2.36) acts on
// an asynchronous cancel whose signal arrives after cancellation was turned
// off (seen: the lock still left held with the state alone). This is
// C, not C++: the cancel then unwinds through this frame, which must not be
// a noexcept C++ function (that ends the process in std::terminate).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

typedef char* (*StrError)(int);
static _Atomic(StrError) realStrError;

// The C library's strerror is looked up at the start, on the main thread:
// dlsym takes the loader's lock, which a libjack thread cancelled inside it
// would leave held.
__attribute__((constructor)) static void findStrError(void) {
    atomic_store(&realStrError, (StrError)dlsym(RTLD_NEXT, "strerror"));
}

char* strerror(int error) {
    int state = 0, type = 0;
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &type);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    StrError real = atomic_load(&realStrError);
    if (!real) {
        real = (StrError)dlsym(RTLD_NEXT, "strerror");
        atomic_store(&realStrError, real);
    }
    static __thread char unknown[32];
    char* text = unknown;
    if (real) text = real(error);
    else snprintf(unknown, sizeof unknown, "Unknown error %d", error);
    pthread_setcancelstate(state, NULL);
    pthread_setcanceltype(type, NULL);
    return text;
}
