// The hand-over of one period between a sound server's own thread and a
// thread of the program that runs the stream's client (the mixing pass).
//
// libjack runs each client's process callback on a thread of its own that it
// makes cancellable at any instruction and cancels when the client is
// deactivated or closed, or when it cleans up the clients of a server that
// ended. Code of ours cancelled there (a lock held, a count raised, an
// allocation, the C library's text lookups) would leave its state behind for
// good. So the callback only copies the ports into these buffers and wakes
// the stream's own thread; it takes no lock, allocates nothing, calls no
// other library (atomics and the futex system call) and never waits. A
// cancel at any point leaves nothing to undo: a block handed over and never
// taken back is only the next callback's to pass over.
//
// The stream's thread runs at the server's real-time priority when the server
// is real-time and the system allows it (as libjack's own thread does), else
// as an ordinary thread. It is the program's: never cancelled, it may lock,
// allocate and call anything its client does.
//
// Each call plays the block the thread made from the call before, and hands
// its own inputs over for the next: the output is one period later than the
// server's cycle, and the thread has a whole period to make each block. A
// callback that waited for its block within the period made the server's
// cycle wait for a second thread of ours to get a processor: under a
// machine's stalls on two busy cores the server ran cycles without the
// program's clients (JACK: "not finished", "Running") where a client that
// writes in its callback finished in time. A block not made by the next call
// is late: that call plays silence and hands nothing over (the thread still
// reads the inputs); the block plays at the call after. The periods that
// came while the thread was still busy are never run: the thread tells its
// user how many (periodsLost) before the next block, so that a device that
// plays another's sound through a ring can pass over their frames.
//
// Cycles the server ran without calling the stream are periods lost too.
// They are read from the server's frame time of each call (`cycle`), and a
// cycle counts as run without the stream only once the next cycle has begun:
// a call that began after its own cycle had ended sees the frame time of the
// cycle after, which looks like a cycle passed over, and the server then
// calls the stream a second time in that cycle, for the cycle it is in (seen
// on jackd under load: a call 2 periods after the one before, then another
// 2 ms later with the same frame time). Counted at once, that pair made the
// headphones a period further behind the master for good.
#pragma once

#include "AudioLayer.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class PeriodHandOver {
public:
    // Buffers for `inputs` and `outputs` channels of at most `maxFrames` frames.
    PeriodHandOver(int inputs, int outputs, int maxFrames);
    ~PeriodHandOver();  // stop()
    PeriodHandOver(const PeriodHandOver&) = delete;
    PeriodHandOver& operator=(const PeriodHandOver&) = delete;

    // Starts the thread that calls `user` (a thread of ours; never the
    // server's). `priority` > 0: SCHED_FIFO at that priority when allowed.
    bool start(AudioStreamClient* user, int priority);
    // Ends the thread (a block it is running is finished first). After it
    // returns `user` is not called again; `exchange` may still be called and
    // gives silence. A thread that ran prints one line to standard output
    // (the program's log of the session): "Sound hand-over of NAME: N
    // periods, L late (B with the block before still running, O with its
    // own block not done), S cycles the server ran without it".
    void stop();
    // The name the line above gives (the stream's client); set before start.
    void setName(const std::string& name) { name_ = name; }

    // The server's thread: writes the block made from the call before to
    // `out` (true) and hands `frames` frames of `in` over for the next; or
    // writes silence (false: the block before still being made (late), the
    // first call, a change of the period's length, more frames than the
    // buffers hold, or no thread). Never waits; no lock, no allocation, no
    // library call.
    bool exchange(const float* const* in, float* const* out, int frames);
    // Any thread, also the server's: the device now runs at `rate`; the
    // stream's thread tells its client (rateChanged) before its next block.
    void tellRate(double rate);
    // The server's thread, at every call before `exchange`: the server's
    // frame time of the cycle the call is in, the cycle's frames, how many
    // of them had passed when the call began and the rate. The user is told
    // the frame time before the block (cycleFrame); cycles the server ran
    // without calling the stream are told to it as lost periods, once the
    // cycle after the last call's has begun (see the top of this file).
    void cycle(uint32_t frameTime, int frames, int sinceStart, double rate);
    // Cycles the server ran without calling the stream (as far as settled),
    // and calls made in a cycle already called (each after one that began
    // past its own cycle's end).
    uint32_t skippedPeriods() const { return skipped_.load(std::memory_order_relaxed); }
    uint32_t catchUpCalls() const { return catchUps_.load(std::memory_order_relaxed); }

    int inputs() const { return inputs_; }
    int outputs() const { return outputs_; }
    uint32_t latePeriods() const { return late_.load(std::memory_order_relaxed); }
    // The periods whose turn came while the block before was still being
    // made (the thread was behind): all late periods.
    uint32_t lateBehind() const { return lateBehind_.load(std::memory_order_relaxed); }
    uint32_t periods() const { return posted_.load(std::memory_order_relaxed); }
    // Whether the thread runs with a real-time policy.
    bool realTime() const { return realTime_.load(); }

private:
    void run();

    const int inputs_, outputs_, maxFrames_;
    std::vector<float> inBuffers_, outBuffers_;
    std::vector<const float*> inPointers_;
    std::vector<float*> outPointers_;
    AudioStreamClient* user_ = nullptr;
    std::thread thread_;

    // Futex words. `posted_`: blocks handed over (written by the server's
    // thread only); `done_`: the last block the thread finished; `wake_`:
    // raised for each thing the thread is woken for.
    alignas(64) std::atomic<uint32_t> posted_{0};
    alignas(64) std::atomic<uint32_t> done_{0};
    alignas(64) std::atomic<uint32_t> wake_{0};
    std::atomic<int> frames_{0};         // of the block posted last
    bool made_ = false;  // the server's thread: a block was handed over since the thread ran (its output is due)
    // The server's frame time of the block posted last, when `cycle` told it.
    std::atomic<uint32_t> blockCycle_{0};
    std::atomic<bool> blockCycleKnown_{false};
    std::atomic<double> pendingRate_{0};  // 0: none to tell
    std::atomic<bool> quit_{false}, running_{false}, realTime_{false};
    std::atomic<uint32_t> late_{0};
    std::atomic<uint32_t> lateBehind_{0};
    std::atomic<uint32_t> skipped_{0};
    uint32_t behindTold_ = 0;  // lateBehind_ + skipped_ the user was told of (the thread only)
    std::string name_;

    // The cycles (the server's thread only): the frame time of the last
    // call, the cycles since the first call up to the last call's, the calls
    // before the current one.
    bool haveCycle_ = false;
    uint32_t frameTime_ = 0;  // of the current call
    uint32_t lastFrameTime_ = 0;
    long long cyclesToLast_ = 0, calls_ = 0;
    std::atomic<uint32_t> catchUps_{0};
    // The current call, for the log of calls out of turn.
    struct Call {
        double at = 0;          // monotonic seconds when it began
        int cycles = 1;         // cycles since the call before (0: a second call in one cycle)
        float began = 0;        // how far into its cycle it began, in periods
        float ended = 0;        // and returned
        uint8_t late = 0;       // 0 in time, 1 the block before still being made
    };
    Call call_;
    bool callTold_ = false;  // `cycle` told of the current call
    double period_ = 0;  // seconds, of the current call
    // Calls that began past half their cycle, returned after it, were late
    // or came out of turn: the first kKeptCalls, written by the server's
    // thread before `kept_` counts them, printed by stop.
    static constexpr int kKeptCalls = 2048;
    Call keptCalls_[kKeptCalls];
    std::atomic<int> kept_{0};
    void keepCall(bool late, uint8_t which);
};
