// The hand-over between a MIDI backend's receiving thread and the program:
// `push` copies a packet into a queue (any thread, never waits for the
// program); the queue's own read thread "MidiRead" hands packets one at a time
// to the handler, holding the dispatch lock (when given) around each call.
//
// `push` may run on a real-time thread (JACK's process thread), so it never
// takes a lock and never allocates: the queue is a ring of fixed-size slots
// made once, in the constructor, which several producers may fill at once
// (each slot carries a sequence number that says whose turn it is; a
// producer claims slots with one compare-and-swap). A message that fits in
// one slot's `kSlotBytes` takes one slot; a longer one (system exclusive)
// takes a run of consecutive slots, claimed in the same single step, so its
// bytes stay together. What does not fit in the free slots at that moment is
// dropped and counted, never waited for, and a message longer than
// `maxMessageBytes` is always dropped. The producer wakes the reader with a
// semaphore post (no lock).
//
// The reader takes the dispatch lock by trying, in 0.5 ms steps, and gives up
// when `stop` is called meanwhile, so a thread that holds the lock may stop
// the queue without a deadlock. `stop` waits for the reader to end; after it
// returns the handler is not called again and later pushes are dropped. At
// most `maxQueuedPackets` one-slot packets wait; more are dropped (a flooding
// device cannot exhaust memory).
#pragma once

#include "MidiSystem.h"

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class MidiReadQueue {
public:
    static constexpr size_t maxQueuedPackets = 4096;  // slots in the ring
    static constexpr size_t kSlotBytes = 48;          // message bytes one slot carries
    static constexpr size_t maxMessageBytes = 64 * 1024;

    MidiReadQueue(tMidiPacketHandler handler, void* context, pthread_mutex_t* dispatchLock);
    ~MidiReadQueue();  // stops
    MidiReadQueue(const MidiReadQueue&) = delete;
    MidiReadQueue& operator=(const MidiReadQueue&) = delete;

    // Starts the read thread; false when it cannot start.
    bool start();
    // Any thread, also real-time ones: no lock, no allocation, no wait.
    void push(const uint8_t* bytes, size_t length);
    void stop();
    size_t droppedPackets() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct alignas(64) Slot {
        std::atomic<size_t> sequence{0};  // == position: free; == position + 1: holds that position's bytes
        uint32_t length = 0;              // first slot of a message: its whole length in bytes
        uint8_t bytes[kSlotBytes];
    };

    static void* readProc(void* self);
    void run();
    void resetRing();
    // Takes the message at the read position into message_ (false: none yet).
    bool take(size_t* length);

    tMidiPacketHandler handler_;
    void* context_;
    pthread_mutex_t* dispatchLock_;
    std::unique_ptr<Slot[]> slots_;        // maxQueuedPackets slots, made once
    std::vector<uint8_t> message_;         // the reader's copy of one message
    std::atomic<size_t> writePosition_{0}; // next slot a producer claims
    size_t readPosition_ = 0;              // next slot the reader takes (reader only)
    sem_t wake_;                           // posted once per message pushed, and by stop
    std::atomic<bool> accepting_{false};   // the reader runs and pushes are taken
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> dropped_{0};
    pthread_t* thread_ = nullptr;
};
