// Analyser feed of an effect chain (see AnalyserFeed.h).
#include "AnalyserFeed.h"

#include "fft.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMask = AnalyserFeed::kCapacity - 1;
constexpr auto kBusyPause = std::chrono::milliseconds(10);   // samples came at the last visit
constexpr auto kIdlePause = std::chrono::milliseconds(40);   // none came

// The feeds the worker visits. Never destroyed: the worker may outlive the
// static objects of a program that ends with a chain still alive.
struct Registry {
    std::mutex lock;                     // guards feeds and running; held while the worker drains
    std::vector<AnalyserFeed*> feeds;
    bool running = false;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

AnalyserFeed::AnalyserFeed(fft* analyser) : analyser(analyser), ring(new float[kCapacity]) {
    // Written here, so that the ring's pages are mapped before the audio
    // thread writes them: else its first pass through the ring takes a page
    // fault every 1024 samples inside the callback.
    std::fill(ring.get(), ring.get() + kCapacity, 0.0f);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.running) {
        try {
            std::thread(&AnalyserFeed::workerLoop).detach();
            r.running = true;
        } catch (const std::system_error&) {
            // No worker: this feed hands its samples on in the callback.
            direct.store(true, std::memory_order_release);
            return;
        }
    }
    r.feeds.push_back(this);
}

AnalyserFeed::~AnalyserFeed() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);   // waits for the worker's drain of this feed
    std::erase(r.feeds, this);
}

void AnalyserFeed::push(const float* left, const float* right, int count) {
    if (count <= 0) return;
    if (direct.load(std::memory_order_relaxed)) {
        // As the callback fed the analyser before the worker: runs of mono
        // samples, a busy analyser losing one sample.
        constexpr int kRun = 256;
        float mono[kRun];
        for (int at = 0; at < count; at += kRun) {
            const int n = std::min(kRun, count - at);
            for (int s = 0; s < n; ++s) mono[s] = (left[at + s] + right[at + s]) * 0.5f;
            for (int i = 0; i < n;) {
                int used = 0;
                i += analyser->addSamples(mono + i, n - i, 1, -1, &used) < 0 ? 1 : used;
            }
        }
        return;
    }
    const uint64_t w = written.load(std::memory_order_relaxed);
    const uint64_t free = kCapacity - (w - taken.load(std::memory_order_acquire));
    const int n = static_cast<int>(std::min<uint64_t>(free, static_cast<uint64_t>(count)));
    if (n < count) dropped.fetch_add(count - n, std::memory_order_relaxed);
    for (int s = 0; s < n; ++s) ring[(w + static_cast<uint64_t>(s)) & kMask] = (left[s] + right[s]) * 0.5f;
    written.store(w + static_cast<uint64_t>(n), std::memory_order_release);
}

void AnalyserFeed::feed(const float* samples, int count) {
    for (int i = 0; i < count;) {
        int used = 0;
        if (analyser->addSamples(samples + i, count - i, 1, -1, &used) < 0) {
            // Another thread sets the analyser up: its turn, then ours.
            std::this_thread::yield();
            continue;
        }
        i += used;
    }
}

void AnalyserFeed::drain() {
    std::lock_guard<std::mutex> guard(drainLock);
    const uint64_t w = written.load(std::memory_order_acquire);
    uint64_t t = taken.load(std::memory_order_relaxed);
    while (t < w) {
        // The samples up to the ring's end or the last one written.
        const uint64_t at = t & kMask;
        const int n = static_cast<int>(std::min<uint64_t>(w - t, kCapacity - at));
        feed(ring.get() + at, n);
        t += static_cast<uint64_t>(n);
        taken.store(t, std::memory_order_release);   // the producer may reuse them now
    }
}

void AnalyserFeed::workerLoop() {
    pthread_setname_np(pthread_self(), "Spectrum feed");
    Registry& r = registry();
    for (;;) {
        bool fed = false;
        {
            std::lock_guard<std::mutex> guard(r.lock);
            if (r.feeds.empty()) {
                r.running = false;
                return;
            }
            for (AnalyserFeed* f : r.feeds) {
                const bool waiting = f->written.load(std::memory_order_acquire) !=
                                     f->taken.load(std::memory_order_relaxed);
                if (waiting) f->drain();
                fed |= waiting;
            }
        }
        std::this_thread::sleep_for(fed ? kBusyPause : kIdlePause);
    }
}
