// See MidiReadQueue.h.
#include "MidiReadQueue.h"

#include "PlatformIndependent.h"

#include <unistd.h>

MidiReadQueue::MidiReadQueue(tMidiPacketHandler handler, void* context, pthread_mutex_t* dispatchLock)
    : handler_(handler), context_(context), dispatchLock_(dispatchLock) {}

MidiReadQueue::~MidiReadQueue() { stop(); }

bool MidiReadQueue::start() {
    if (thread_)
        return true;
    stopping_.store(false);
    thread_ = createThread(&MidiReadQueue::readProc, this, 0, "MidiRead");
    return thread_ != nullptr;
}

void MidiReadQueue::push(const uint8_t* bytes, size_t length) {
    if (length == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_.load() || !thread_ || queue_.size() >= maxQueuedPackets) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queue_.emplace_back(bytes, bytes + length);
    }
    wake_.notify_one();
}

void MidiReadQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    if (thread_) {
        pthread_join(*thread_, nullptr);
        delete thread_;
        thread_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
}

void* MidiReadQueue::readProc(void* self) {
    static_cast<MidiReadQueue*>(self)->run();
    return nullptr;
}

void MidiReadQueue::run() {
    for (;;) {
        std::vector<uint8_t> packet;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
            if (stopping_.load())
                return;
            packet = std::move(queue_.front());
            queue_.pop_front();
        }
        if (dispatchLock_) {
            while (!TryEnterCriticalSection(dispatchLock_)) {
                if (stopping_.load())
                    return;
                usleep(500);
            }
        }
        handler_(packet.data(), packet.size(), context_);
        if (dispatchLock_)
            pthread_mutex_unlock(dispatchLock_);
    }
}
