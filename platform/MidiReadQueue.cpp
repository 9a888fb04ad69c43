// See MidiReadQueue.h. The ring is a bounded queue of the kind where each
// slot's sequence number tells producers and the reader whose turn it is: a
// free slot for position p holds p, a filled one p + 1, and the reader frees
// it for the next lap with p + maxQueuedPackets. Positions only grow (size_t
// does not wrap in practice); the slot of position p is p % maxQueuedPackets.
#include "MidiReadQueue.h"

#include "PlatformIndependent.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kSlots = MidiReadQueue::maxQueuedPackets;

// Signed distance a - b of two positions.
inline long long distance(size_t a, size_t b) { return static_cast<long long>(a - b); }

}  // namespace

MidiReadQueue::MidiReadQueue(tMidiPacketHandler handler, void* context, pthread_mutex_t* dispatchLock)
    : handler_(handler), context_(context), dispatchLock_(dispatchLock), slots_(new Slot[kSlots]),
      message_(maxMessageBytes) {
    sem_init(&wake_, 0, 0);
    resetRing();
}

MidiReadQueue::~MidiReadQueue() {
    stop();
    sem_destroy(&wake_);
}

// No producer and no reader runs.
void MidiReadQueue::resetRing() {
    for (size_t i = 0; i < kSlots; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    writePosition_.store(0, std::memory_order_relaxed);
    readPosition_ = 0;
    while (sem_trywait(&wake_) == 0) {
    }
}

bool MidiReadQueue::start() {
    if (thread_)
        return true;
    resetRing();
    stopping_.store(false);
    thread_ = createThread(&MidiReadQueue::readProc, this, 0, "MidiRead");
    accepting_.store(thread_ != nullptr, std::memory_order_release);
    return thread_ != nullptr;
}

void MidiReadQueue::push(const uint8_t* bytes, size_t length) {
    if (length == 0)
        return;
    const size_t count = (length + kSlotBytes - 1) / kSlotBytes;  // slots the message takes
    if (!accepting_.load(std::memory_order_acquire) || length > maxMessageBytes || count > kSlots) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Claim `count` consecutive positions at once. The reader frees slots in
    // order, so when the last of them is free for this lap, all are.
    size_t position = writePosition_.load(std::memory_order_relaxed);
    for (;;) {
        const size_t last = position + count - 1;
        const long long turn = distance(slots_[last % kSlots].sequence.load(std::memory_order_acquire), last);
        if (turn == 0) {
            if (writePosition_.compare_exchange_weak(position, position + count, std::memory_order_relaxed))
                break;
        } else if (turn < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);  // not enough room: dropped, never waited for
            return;
        } else {
            position = writePosition_.load(std::memory_order_relaxed);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        Slot& slot = slots_[(position + i) % kSlots];
        if (i == 0)
            slot.length = static_cast<uint32_t>(length);
        const size_t at = i * kSlotBytes;
        std::memcpy(slot.bytes, bytes + at, std::min(kSlotBytes, length - at));
        slot.sequence.store(position + i + 1, std::memory_order_release);
    }
    sem_post(&wake_);
}

bool MidiReadQueue::take(size_t* length) {
    Slot& head = slots_[readPosition_ % kSlots];
    if (head.sequence.load(std::memory_order_acquire) != readPosition_ + 1)
        return false;  // its producer is still writing it
    const size_t size = head.length;
    const size_t count = (size + kSlotBytes - 1) / kSlotBytes;
    for (size_t i = 0; i < count; ++i) {
        Slot& slot = slots_[(readPosition_ + i) % kSlots];
        // The producer claimed the run at once and fills it without waiting;
        // one that never ends it (a JACK process thread cancelled as its
        // client closes) leaves the run unfinished until the queue stops.
        while (slot.sequence.load(std::memory_order_acquire) != readPosition_ + i + 1) {
            if (stopping_.load())
                return false;
            sched_yield();
        }
        const size_t at = i * kSlotBytes;
        std::memcpy(message_.data() + at, slot.bytes, std::min(kSlotBytes, size - at));
    }
    for (size_t i = 0; i < count; ++i)
        slots_[(readPosition_ + i) % kSlots].sequence.store(readPosition_ + i + kSlots, std::memory_order_release);
    readPosition_ += count;
    *length = size;
    return true;
}

void MidiReadQueue::stop() {
    accepting_.store(false, std::memory_order_release);
    stopping_.store(true);
    if (thread_) {
        sem_post(&wake_);
        pthread_join(*thread_, nullptr);
        delete thread_;
        thread_ = nullptr;
    }
}

void* MidiReadQueue::readProc(void* self) {
    static_cast<MidiReadQueue*>(self)->run();
    return nullptr;
}

void MidiReadQueue::run() {
    for (;;) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        if (stopping_.load())
            return;
        // One post per message; the message at the read position may be one
        // that another producer claimed earlier and is still writing.
        size_t length = 0;
        while (!take(&length)) {
            if (stopping_.load())
                return;
            sched_yield();
        }
        if (dispatchLock_) {
            while (!TryEnterCriticalSection(dispatchLock_)) {
                if (stopping_.load())
                    return;
                usleep(500);
            }
        }
        handler_(message_.data(), length, context_);
        if (dispatchLock_)
            pthread_mutex_unlock(dispatchLock_);
    }
}
