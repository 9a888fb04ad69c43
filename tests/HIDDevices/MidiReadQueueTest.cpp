// The MIDI read thread: packets reach the handler in order while it holds the
// dispatch lock, never while another thread holds it, and stopping while
// holding the lock does not wait for the reader.
#include "MidiReadQueue.h"
#include "PlatformIndependent.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

struct tReceiver {
    pthread_mutex_t* lock = nullptr;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    std::atomic<bool> heldLock{true};
};

void receive(const uint8_t* bytes, size_t length, void* context) {
    auto* r = static_cast<tReceiver*>(context);
    // The lock is held by this thread: another thread's try fails.
    if (r->lock) {
        std::atomic<bool> other{false};
        std::thread probe([&] {
            if (pthread_mutex_trylock(r->lock) == 0) {
                other = true;
                pthread_mutex_unlock(r->lock);
            }
        });
        probe.join();
        if (other)
            r->heldLock = false;
    }
    std::lock_guard<std::mutex> guard(r->mutex);
    r->packets.emplace_back(bytes, bytes + length);
}

size_t received(tReceiver& r) {
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.packets.size();
}

// A started queue whose dispatch lock the test thread holds at first.
class MidiReadQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitializeCriticalSection(&lock));
        ASSERT_TRUE(queue.start());
        pthread_mutex_lock(&lock);  // the main thread holds the controls lock
    }
    void TearDown() override {
        queue.stop();
        pthread_mutex_destroy(&lock);
    }
    pthread_mutex_t lock;
    tReceiver r;
    MidiReadQueue queue{&receive, &r, &lock};
};

TEST_F(MidiReadQueueTest, DispatchesInOrderUnderTheLock) {
    r.lock = &lock;
    const uint8_t a[] = {0x90, 1, 2}, b[] = {0xF0, 1, 0xF7};
    queue.push(a, sizeof a);
    queue.push(b, sizeof b);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(received(r), 0u);  // waits for the lock
    pthread_mutex_unlock(&lock);

    ASSERT_TRUE(waitFor([&] { return received(r) == 2; }, 5.0));
    EXPECT_EQ(r.packets[0], std::vector<uint8_t>(a, a + 3));
    EXPECT_EQ(r.packets[1], std::vector<uint8_t>(b, b + 3));
    EXPECT_TRUE(r.heldLock);
    queue.stop();
    queue.push(a, sizeof a);  // after stop: dropped
    EXPECT_EQ(received(r), 2u);
}

TEST_F(MidiReadQueueTest, StopUnderTheLockDoesNotWaitForTheReader) {
    const uint8_t a[] = {0x90, 1, 2};
    queue.push(a, sizeof a);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the reader is now trying the lock
    const auto start = std::chrono::steady_clock::now();
    queue.stop();  // would dead-lock if the reader waited on the lock
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    pthread_mutex_unlock(&lock);
    EXPECT_EQ(received(r), 0u);
}

TEST_F(MidiReadQueueTest, AFloodIsCutAtTheQueueLimit) {
    const uint8_t a[] = {0xF8};
    for (size_t i = 0; i < MidiReadQueue::maxQueuedPackets + 100; ++i)
        queue.push(a, 1);
    // One packet may already be out of the queue, waiting for the lock.
    EXPECT_GE(queue.droppedPackets(), 99u);
    EXPECT_LE(queue.droppedPackets(), 100u);
    pthread_mutex_unlock(&lock);
}

} // namespace
