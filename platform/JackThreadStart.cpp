// See JackThreadStart.h.
#include "JackThreadStart.h"

#include "LibjackThread.h"

#include <jack/jack.h>
#include <jack/thread.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <mutex>

namespace {

// What the new thread needs, on the creating thread's stack until the new
// thread has taken it.
struct Start {
    void* (*function)(void*);
    void* arg;
    sem_t running;
};

// The new thread (libjack's from here on: no lock, no allocation): takes
// what it runs, tells the creating thread that it runs (sem_post is the last
// touch of `Start`) and runs libjack's function.
VX_ON_LIBJACK_THREAD void* startedThread(void* p) {
    auto* start = static_cast<Start*>(p);
    void* (*function)(void*) = start->function;
    void* arg = start->arg;
    sem_post(&start->running);
    return function(arg);
}

int createRunningThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*), void* arg) {
    Start start{function, arg, {}};
    if (sem_init(&start.running, 0, 0) != 0) return errno;
    const int result = pthread_create(thread, attributes, startedThread, &start);
    if (result == 0)
        while (sem_wait(&start.running) != 0 && errno == EINTR) {
        }
    sem_destroy(&start.running);
    return result;
}

} // namespace

void installJackThreadStart() {
    static std::once_flag once;
    std::call_once(once, [] { jack_set_thread_creator(&createRunningThread); });
}
