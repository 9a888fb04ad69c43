// The program clock, date texts, thread start, critical sections and the
// background save thread.
#include "PlatformIndependent.h"
#include "SaveQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TEST(Clock, MonotonicMillisecondsFromFirstReading) {
    const double first = timeGetExactTime();
    EXPECT_GE(first, 0.0);
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const double second = timeGetExactTime();
    const double slept =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    EXPECT_GE(second - first, 119.0);
    EXPECT_LE(second - first, slept + 1.0);
    double previous = second;
    for (int i = 0; i < 1000; ++i) {
        const double now = timeGetExactTime();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

namespace {
std::atomic<double> gFakeNow{0.0};
double fakeClock() { return gFakeNow.load(); }
}  // namespace

TEST(Clock, TestClockReplacesAndRestores) {
    gFakeNow = 1234.5;
    setExactTimeSource(&fakeClock);
    EXPECT_EQ(timeGetExactTime(), 1234.5);
    gFakeNow = 5000.0;
    EXPECT_EQ(timeGetExactTime(), 5000.0);
    setExactTimeSource(nullptr);
    EXPECT_LT(timeGetExactTime(), 1.0e7);  // the real clock again: ms since this test program's first reading
}

TEST(Clock, DateTexts) {
    const long long before = std::time(nullptr);
    const long long unix = std::stoll(getUnixTime());
    EXPECT_GE(unix, before);
    EXPECT_LE(unix, before + 2);

    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(getDateString("%Y-%m-%d %H:%M:%S", &when), "2023-11-14 22:13:20");
    EXPECT_EQ(getDateString("", &when), "");
    // A result longer than 79 characters gives at most 79.
    EXPECT_LE(getDateString(std::string(100, 'x'), &when).size(), 79u);
    EXPECT_EQ(getDateString("%Y", nullptr).size(), 4u);
    if (oldTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

namespace {
void* storeArgument(void* arg) {
    static_cast<std::atomic<int>*>(arg)->store(42);
    return nullptr;
}
}  // namespace

TEST(Threads, StartAndReportFailure) {
    std::atomic<int> value{0};
    THREAD_HANDLE out = reinterpret_cast<THREAD_HANDLE>(1);
    THREAD_HANDLE handle = createThread(&storeArgument, &value, 5, "worker", &out);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(out, handle);
    ASSERT_EQ(pthread_join(*handle, nullptr), 0);
    EXPECT_EQ(value.load(), 42);
    delete handle;

    value = 0;
    handle = createThread(&storeArgument, &value, 0, "no out", nullptr);  // null out pointer
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(pthread_join(*handle, nullptr), 0);
    EXPECT_EQ(value.load(), 42);
    SetThreadPriority(handle, 3);
    delete handle;

    value = 0;
    int ignoredParameter = 7;
    handle = CreateThread(nullptr, 1, &storeArgument, &ignoredParameter, 0, &value);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(pthread_join(*handle, nullptr), 0);
    EXPECT_EQ(value.load(), 42);
    EXPECT_EQ(ignoredParameter, 7);
    delete handle;

    // A start that cannot happen is reported, and the out pointer cleared.
    out = reinterpret_cast<THREAD_HANDLE>(1);
    EXPECT_EQ(createThread(nullptr, nullptr, 0, "none", &out), nullptr);
    EXPECT_EQ(out, nullptr);
}

TEST(Locks, RecursiveTryEnter) {
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSection(&section));
    ASSERT_EQ(pthread_mutex_lock(&section), 0);
    EXPECT_TRUE(TryEnterCriticalSection(&section));  // held already by this thread

    std::atomic<int> otherResult{-1};
    std::thread other([&] {
        const auto start = std::chrono::steady_clock::now();
        otherResult = TryEnterCriticalSection(&section) ? 1 : 0;
        // Returns at once rather than waiting for the holder.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    });
    other.join();
    EXPECT_EQ(otherResult.load(), 0);

    pthread_mutex_unlock(&section);
    pthread_mutex_unlock(&section);
    std::thread again([&] {
        otherResult = TryEnterCriticalSection(&section) ? 1 : 0;
        if (otherResult == 1) pthread_mutex_unlock(&section);
    });
    again.join();
    EXPECT_EQ(otherResult.load(), 1);
    EXPECT_EQ(pthread_mutex_destroy(&section), 0);
}

// While a job runs, later jobs of one key replace each other in their place
// in the line (the newest runs, once), other keys keep their order, and the
// queue goes idle only when all ran; the destructor runs what still waits.
TEST(SaveQueue, TheNewestJobOfAKeyRunsOnceInItsPlace) {
    std::vector<std::string> ran;
    std::mutex ranLock;
    auto job = [&](const std::string& name) {
        return [&, name] {
            std::lock_guard<std::mutex> guard(ranLock);
            ran.push_back(name);
        };
    };
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    {
        SaveQueue saves("test saves");
        saves.hand("a", [&started, released] {
            started.set_value();
            released.wait();
        });
        started.get_future().wait();
        saves.hand("b", job("b1"));
        saves.hand("c", job("c1"));
        saves.hand("b", job("b2"));
        saves.hand("a", job("a2"));
        EXPECT_FALSE(saves.waitUntilIdle(50)) << "idle while a job runs";
        release.set_value();
        ASSERT_TRUE(saves.waitUntilIdle(10000));
        EXPECT_EQ(ran, (std::vector<std::string>{"b2", "c1", "a2"}));
        saves.hand("d", job("d1"));
    }
    EXPECT_EQ(ran.back(), "d1");
}
