// See PeriodHandOver.h.
#include "PeriodHandOver.h"

#include "LibjackThread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace handover {
namespace {

// The futex calls (the system call itself: no lock, nothing to undo when the
// calling thread is cancelled inside it). Only the stream's own thread waits.
void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

VX_ON_LIBJACK_THREAD void futexWake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr,
            0);
}

VX_ON_LIBJACK_THREAD timespec monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

VX_ON_LIBJACK_THREAD double seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; }

}  // namespace
}  // namespace handover

using namespace handover;

PeriodHandOver::PeriodHandOver(int inputs, int outputs, int maxFrames)
    : inputs_(std::max(inputs, 0)), outputs_(std::max(outputs, 0)), maxFrames_(std::max(maxFrames, 1)) {
    inBuffers_.assign(size_t(inputs_) * size_t(maxFrames_), 0.0f);
    outBuffers_.assign(size_t(outputs_) * size_t(maxFrames_), 0.0f);
    for (int c = 0; c < inputs_; ++c) inPointers_.push_back(inBuffers_.data() + size_t(c) * size_t(maxFrames_));
    for (int c = 0; c < outputs_; ++c) outPointers_.push_back(outBuffers_.data() + size_t(c) * size_t(maxFrames_));
}

PeriodHandOver::~PeriodHandOver() { stop(); }

bool PeriodHandOver::start(AudioStreamClient* user, int priority) {
    if (thread_.joinable()) return true;
    user_ = user;
    behindTold_ = lateBehind_.load() + skipped_.load();
    quit_.store(false);
    // No block is outstanding for the new thread.
    done_.store(posted_.load(std::memory_order_acquire), std::memory_order_release);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "JackPass");
    if (priority > 0) {
        sched_param param{};
        param.sched_priority = std::min(priority, sched_get_priority_max(SCHED_FIFO));
        // Refused without the right to real-time scheduling: the thread then
        // runs as an ordinary one, as libjack's own does in that case.
        realTime_.store(pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param) == 0);
    }
    running_.store(true, std::memory_order_release);
    return true;
}

void PeriodHandOver::stop() {
    if (!thread_.joinable()) return;
    running_.store(false, std::memory_order_release);
    quit_.store(true, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    futexWake(&wake_);
    thread_.join();
    user_ = nullptr;
    const char* name = name_.empty() ? "a stream" : name_.c_str();
    std::printf("Sound hand-over of %s: %u periods, %u late (the block before still being made), %u cycles the "
                "server ran without it, %u calls in a cycle already called\n",
                name, periods(), latePeriods(), skippedPeriods(), catchUpCalls());
    // The calls out of turn, one line (the soak lays them beside the breaks).
    const int kept = kept_.load(std::memory_order_acquire);
    if (kept > 0) {
        std::printf("Sound hand-over of %s, calls out of turn (monotonic s/cycles since the call before/began and "
                    "returned, in periods of its cycle/0 in time, 1 the block before still being made):", name);
        for (int i = 0; i < std::min(kept, kKeptCalls); ++i) {
            const Call& c = keptCalls_[i];
            std::printf(" %.6f/%d/%.2f/%.2f/%d", c.at, c.cycles, c.began, c.ended, int(c.late));
        }
        if (kept > kKeptCalls) std::printf(" and %d more", kept - kKeptCalls);
        std::printf("\n");
    }
    std::fflush(stdout);
}

VX_ON_LIBJACK_THREAD void PeriodHandOver::cycle(uint32_t frameTime, int frames, int sinceStart, double rate) {
    call_ = Call();
    callTold_ = true;
    frameTime_ = frameTime;
    call_.at = seconds(monotonicNow());
    period_ = rate > 0 && frames > 0 ? frames / rate : 0;
    call_.began = frames > 0 ? float(sinceStart) / float(frames) : 0.0f;
    if (frames <= 0) return;
    if (!haveCycle_) {
        haveCycle_ = true;
        lastFrameTime_ = frameTime;
        calls_ = 1;
        return;
    }
    // (Unsigned: the server's frame time wraps after a day.)
    const uint32_t passed = frameTime - lastFrameTime_;
    if (passed == 0) {
        call_.cycles = 0;
        catchUps_.fetch_add(1, std::memory_order_relaxed);
        ++calls_;
        return;
    }
    // A new cycle: every cycle up to the last call's has had its calls. As
    // many calls as cycles since the first: none passed over.
    const long long settled = cyclesToLast_ + 1 - calls_;
    if (settled > static_cast<long long>(skipped_.load(std::memory_order_relaxed)))
        skipped_.store(uint32_t(settled), std::memory_order_relaxed);
    long long cycles = (static_cast<long long>(passed) + frames / 2) / frames;
    // A frame time that went back, or on by more than a minute: another
    // clock (a server that started again under the same client, as
    // PipeWire's does), taken as the next cycle.
    if (static_cast<int32_t>(passed) < 0 || (rate > 0 && double(passed) > 60.0 * rate)) cycles = 1;
    call_.cycles = int(cycles);
    cyclesToLast_ += cycles;
    lastFrameTime_ = frameTime;
    ++calls_;
}

VX_ON_LIBJACK_THREAD void PeriodHandOver::keepCall(bool late, uint8_t which) {
    if (!callTold_) return;  // (a caller that does not tell its cycles)
    callTold_ = false;
    if (period_ > 0) call_.ended = call_.began + float((seconds(monotonicNow()) - call_.at) / period_);
    call_.late = late ? which : 0;
    if (call_.cycles == 1 && call_.began <= 0.5f && call_.ended <= 1.0f && !late) return;
    const int k = kept_.load(std::memory_order_relaxed);
    if (k < kKeptCalls) keptCalls_[k] = call_;
    kept_.store(k + 1, std::memory_order_release);
}

VX_ON_LIBJACK_THREAD void PeriodHandOver::tellRate(double rate) {
    pendingRate_.store(rate, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    futexWake(&wake_);
}

VX_ON_LIBJACK_THREAD bool PeriodHandOver::exchange(const float* const* in, float* const* out, int frames) {
    const uint32_t posted = posted_.load(std::memory_order_relaxed);
    const bool running = running_.load(std::memory_order_acquire) && frames > 0 && frames <= maxFrames_;
    if (!running) {
        made_ = false;
        for (int c = 0; c < outputs_; ++c) std::memset(out[c], 0, sizeof(float) * size_t(std::max(frames, 0)));
        return false;
    }
    // The block handed over last is still being made: this period plays
    // silence and hands nothing over (the thread still reads the inputs);
    // the block plays at the next call, and the user is told of the period
    // it never ran.
    if (done_.load(std::memory_order_acquire) != posted) {
        late_.fetch_add(1, std::memory_order_relaxed);
        lateBehind_.fetch_add(1, std::memory_order_relaxed);
        for (int c = 0; c < outputs_; ++c) std::memset(out[c], 0, sizeof(float) * size_t(frames));
        keepCall(true, 1);
        return false;
    }
    VX_TSAN_ACQUIRE(&done_);
    // The block made since the call before (silence for the first call, or
    // when the server changed the period's length in between).
    const bool play = made_ && frames_.load(std::memory_order_relaxed) == frames;
    for (int c = 0; c < outputs_; ++c) {
        if (play)
            std::memcpy(out[c], outBuffers_.data() + size_t(c) * size_t(maxFrames_), sizeof(float) * size_t(frames));
        else
            std::memset(out[c], 0, sizeof(float) * size_t(frames));
    }
    for (int c = 0; c < inputs_; ++c)
        std::memcpy(inBuffers_.data() + size_t(c) * size_t(maxFrames_), in[c], sizeof(float) * size_t(frames));
    frames_.store(frames, std::memory_order_relaxed);
    blockCycle_.store(frameTime_, std::memory_order_relaxed);
    blockCycleKnown_.store(callTold_, std::memory_order_relaxed);
    VX_TSAN_RELEASE(&posted_);
    posted_.store(posted + 1, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    futexWake(&wake_);
    made_ = true;
    keepCall(false, 0);
    return play;
}

void PeriodHandOver::run() {
    for (;;) {
        const uint32_t woken = wake_.load(std::memory_order_acquire);
        if (quit_.load(std::memory_order_acquire)) return;
        const double rate = pendingRate_.exchange(0, std::memory_order_acq_rel);
        if (rate > 0) user_->rateChanged(rate);
        const uint32_t posted = posted_.load(std::memory_order_acquire);
        if (posted != done_.load(std::memory_order_relaxed)) {
            const uint32_t behind =
                lateBehind_.load(std::memory_order_relaxed) + skipped_.load(std::memory_order_relaxed);
            if (behind != behindTold_) {
                user_->periodsLost(int(behind - behindTold_));
                behindTold_ = behind;
            }
            const int frames = frames_.load(std::memory_order_relaxed);
            if (blockCycleKnown_.load(std::memory_order_relaxed))
                user_->cycleFrame(blockCycle_.load(std::memory_order_relaxed));
            user_->process(inPointers_.data(), inputs_, outPointers_.data(), outputs_, frames);
            done_.store(posted, std::memory_order_release);
            futexWake(&done_);
            continue;
        }
        futexWait(&wake_, woken);
    }
}
