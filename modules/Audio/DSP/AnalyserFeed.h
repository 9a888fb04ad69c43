// The way an effect chain's spectrum analyser (with its tempo detector)
// gets its samples without running in the audio callback: the callback only
// writes the mono samples into a lock-free ring, and one worker thread of
// the process, "Spectrum feed", takes them out and hands them to the
// analyser in the same order, so the transforms, the band snapshots and the
// tempo analysis give exactly the values they gave when the callback fed
// the analyser itself, a few milliseconds later.
//
// Threads: `push` runs on the audio thread (one producer per feed): it never
// locks, waits or allocates; when the ring is full it drops the newest
// samples and counts them. `drain` runs on the worker or on a thread that
// wants every queued sample in now (tests); drains of one feed take turns
// under the feed's own lock, so there is one consumer at a time. The worker
// visits every feed about every 10 ms while samples come (40 ms when none
// did) and ends when the last feed is gone. Construction and destruction run
// on the thread that owns the chain; the destructor waits for a drain of
// this feed in progress, so the analyser may be deleted right after it.
// Should the worker not start, the feed hands samples to the analyser in
// the callback itself, as before (its lock only tried).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class fft;

class AnalyserFeed {
public:
    // Samples: 2.7 s at 48 kHz, for a worker that a busy machine keeps from
    // a processor that long (a visit takes about 10 ms of samples).
    static constexpr int kCapacity = 1 << 17;

    explicit AnalyserFeed(fft* analyser);
    ~AnalyserFeed();
    AnalyserFeed(const AnalyserFeed&) = delete;
    AnalyserFeed& operator=(const AnalyserFeed&) = delete;

    // Audio thread: (left + right) x 0.5 of each of `count` frames.
    void push(const float* left, const float* right, int count);
    // Hands every sample queued so far to the analyser (not the audio thread).
    void drain();
    long long droppedSamples() const { return dropped.load(std::memory_order_relaxed); }

private:
    void feed(const float* samples, int count);   // to the analyser, waiting out a busy lock
    static void workerLoop();

    fft* analyser;
    std::unique_ptr<float[]> ring;
    std::atomic<uint64_t> written{0};   // samples pushed (producer)
    std::atomic<uint64_t> taken{0};     // samples handed on (consumer)
    std::atomic<long long> dropped{0};
    std::atomic<bool> direct{false};    // no worker: the callback feeds the analyser
    std::mutex drainLock;
};
