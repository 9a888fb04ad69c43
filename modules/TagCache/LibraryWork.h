// The song library's own thread for work that threads which must never wait
// (the window's) hand over: a statement that found the library held by
// another connection or program, and whole operations on the library (a song
// added to a playlist, a folder's open state, a play recorded). The jobs run
// one at a time, in the order they were handed over, on the "Library work"
// thread; each waits for locks as long as it must (SQLDatabase), so the work
// is done once the library is free and nothing is lost.
//
// Every job names an owner (the object whose members it uses: a database, the
// tag cache); an owner that goes away first finishes its jobs (finish), so no
// job outlives what it works on. Any thread may hand work over.
#pragma once

#include <cstddef>
#include <functional>

class LibraryWork {
public:
    using Job = std::function<void()>;
    // Queues the job behind the others (the thread starts with the first).
    static void post(const void* owner, Job job);
    // The owner's jobs: those still queued run here and now, in their order,
    // after the one of them that runs on the thread, if any, has ended.
    static void finish(const void* owner);
    // Jobs queued or running.
    static size_t pending();
    // Waits until no job is queued or running, at most `ms` milliseconds
    // (negative: as long as it takes); true when none is left.
    static bool waitIdle(int ms);
    // Whether the calling thread is the library's work thread.
    static bool onWorkThread();
};
