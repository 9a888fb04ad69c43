// JACK clients on a machine that keeps new threads from a processor: every
// thread this process creates waits 1.3 s before it runs (this file's
// pthread_create, which libjack's threads are created by too). libjack gives
// a new thread 1000 looks a millisecond apart to begin; one that begins
// later is taken for failed, and the object it belongs to is deleted under
// it (the first opening's message buffer, the client's notification
// channel, the activated client's process thread), so that the late thread
// calls through freed memory. The program's opening (openJackClient, the
// one every opening of the program passes) opens, activates and runs a
// client on a private `jackd -d dummy`, closes it, and the process lives on
// after every late thread has run.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "JackClients.h"
#include "JackServer.h"

namespace {

std::atomic<bool> gSlowStarts{false};
constexpr useconds_t kStartDelay = 1300000;

struct Delayed {
    void* (*function)(void*);
    void* arg;
};

void* startLate(void* p) {
    const Delayed delayed = *static_cast<Delayed*>(p);
    delete static_cast<Delayed*>(p);
    usleep(kStartDelay);
    return delayed.function(delayed.arg);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!gSlowStarts.load()) return real(thread, attributes, function, arg);
    return real(thread, attributes, startLate, new Delayed{function, arg});
}

namespace {

TEST(JackThreadStart, AClientOpensAndRunsWhileNewThreadsStartLate) {
    vxtest::JackServer server(vxtest::jackServerName("late"), 48000, 256);
    ASSERT_TRUE(server.running());
    server.use();
    gSlowStarts = true;
    JackClientMark mark;
    jack_client_t* client = openJackClient("vx-late-threads", JackNullOption, nullptr, &mark);
    ASSERT_NE(client, nullptr) << "the opening failed: libjack gave up on a thread that started late";
    static std::atomic<int> cycles{0};
    jack_set_process_callback(
        client,
        [](jack_nframes_t, void*) {
            cycles.fetch_add(1);
            return 0;
        },
        nullptr);
    EXPECT_EQ(jack_activate(client), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cycles.load() < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(cycles.load(), 20) << "the client's process thread never ran";
    gSlowStarts = false;
    jack_deactivate(client);
    releaseJackClient(client, mark, nullptr);
    // Any thread created while the starts were late has run by now.
    usleep(2 * kStartDelay);
    SUCCEED();
}

} // namespace
