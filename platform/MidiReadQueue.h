// The hand-over between a MIDI backend's receiving thread and the program:
// `push` copies a packet into a queue (any thread, never waits for the
// program); the queue's own read thread "MidiRead" hands packets one at a time
// to the handler, holding the dispatch lock (when given) around each call.
//
// The reader takes the dispatch lock by trying, in 0.5 ms steps, and gives up
// when `stop` is called meanwhile, so a thread that holds the lock may stop
// the queue without a deadlock. `stop` waits for the reader to end; after it
// returns the handler is not called again and later pushes are dropped. At
// most `maxQueuedPackets` packets wait; more are dropped (a flooding device
// cannot exhaust memory).
#pragma once

#include "MidiSystem.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class MidiReadQueue {
public:
    static constexpr size_t maxQueuedPackets = 4096;

    MidiReadQueue(tMidiPacketHandler handler, void* context, pthread_mutex_t* dispatchLock);
    ~MidiReadQueue();  // stops
    MidiReadQueue(const MidiReadQueue&) = delete;
    MidiReadQueue& operator=(const MidiReadQueue&) = delete;

    // Starts the read thread; false when it cannot start.
    bool start();
    void push(const uint8_t* bytes, size_t length);
    void stop();
    size_t droppedPackets() const { return dropped_.load(std::memory_order_relaxed); }

private:
    static void* readProc(void* self);
    void run();

    tMidiPacketHandler handler_;
    void* context_;
    pthread_mutex_t* dispatchLock_;
    std::mutex mutex_;                     // guards queue_ and the stop request
    std::condition_variable wake_;
    std::deque<std::vector<uint8_t>> queue_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> dropped_{0};
    pthread_t* thread_ = nullptr;
};
