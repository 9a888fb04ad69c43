// How long a sound device's mixing passes take against the period of the
// buffer they fill: a histogram of each pass's wall time and of its thread's
// own processor time, so that the program's callback timing can be read
// without outside tools (the log gets it, see Vellmix::checkAudioDevices).
// A pass whose wall time is long while its processor time is short was
// waiting for a processor (the machine); its processor time is the program's
// own work.
//
// The processor clock is read once per pass, at its end (a system call that
// costs about 2 us on a virtual machine, a hundredth of a pass; the wall
// clock costs nothing). A pass's processor time is what its thread used
// since the end of the pass before, but never more than the pass's own wall
// time: no thread uses more processor time than the wall time it runs, and
// between two callbacks a sound server's client thread may be charged
// milliseconds of its own (a trivial JACK client on a busy virtual machine
// was charged up to 5.5 ms between two callbacks of 0.5 ms), which are not
// the pass's. So the figure is an upper bound of the pass's own work. The
// first pass of a thread reads the processor clock at its start as well.
//
// Passes over half the period are also kept one by one (the monotonic time
// of their start, their wall and processor time) in a fixed array filled by
// the audio thread, the first kKeptLong of them, so that each can be laid
// beside what else the machine did at that moment (the soak lays them beside
// the stalls of the machine's processors).
//
// A kept pass also says where its time went: the pass marks the end of each
// of its main steps (`step`), which reads the monotonic clock (about 30 ns
// through the vDSO) and adds the time since the last mark to that step's
// slot of the running pass; the time after the last mark goes to kRest. A
// step that runs more than once in a pass (the cue of each deck) adds up in
// its slot. When the pass is kept, its slots are copied into its entry,
// with what happened to its thread within the pass (getrusage at each
// pass's start and end, about 1.6 us each): the page faults it took, the
// times it was put off its processor for another thread (involuntary
// context switches) and the times it gave its processor up itself
// (voluntary ones: it waited, e.g. for a lock), and the processors it began
// and ended on (sched_getcpu). A pass that never gave its processor up but
// was put off it spent its wall time beyond its processor time waiting for
// the processor; a long step without any of these was the pass's own
// computing (or a stall of the virtual processor, which the thread is
// charged for).
//
// Threads: `start`, `step` and `note` run on the audio thread (one at a time
// per device) and only read clocks and add to relaxed atomic counters (no lock,
// no allocation). `figures`, `describe` and `dueForLog` run on the main
// thread; a reader may see one pass's counters half added, never torn values.
#pragma once

#include <array>
#include <atomic>
#include <string>

class CallbackTiming {
public:
    static constexpr int kBuckets = 8;
    // Upper edges of the buckets as shares of the period; the last bucket is open.
    static constexpr std::array<double, kBuckets - 1> kEdges = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2,
                                                                 3.0 / 4, 1.0, 2.0};
    static constexpr double kLogEveryMs = 10 * 60 * 1000.0;

    struct Stamp {
        double wall;   // seconds of the monotonic clock
    };
    Stamp start();

    // The main steps of a mixing pass, in the order the pass runs them.
    enum Step : int {
        kLock,            // the device lock, the rest check
        kInputs,          // inputs: timecode, live feeds, hand-overs, their recording
        kDeck1,           // a deck's player: reading, decoding, speed and keylock (kDeck1 + deck)
        kCue = kDeck1 + 4,   // the cue bus before the effects
        kEffects1,        // a deck's effect chain (kEffects1 + deck)
        kMix = kEffects1 + 4,   // the decks into the buses: ramps, cue after the effects, rear chains
        kSampler,
        kMasterEffects,
        kRecorder,        // the recording and broadcast feed of the master
        kRamps,           // the decks' main ramps (outputs of their own)
        kExternalMix,     // outputs of their own: sampler, limiters, the cue ring
        kCueOut,          // the cue bus handed to another device
        kRest,            // the silence check and whatever follows the last mark
        kSteps
    };
    static const char* stepName(int step);
    // The time since the pass's last mark (or its start) went to `step` (audio thread).
    void step(Step step);
    // The pass that began at `begun` filled `frames` frames at `rate` (audio thread).
    void note(const Stamp& begun, int frames, double rate);

    struct Figures {
        long long passes = 0;
        long long wall[kBuckets] = {};
        long long work[kBuckets] = {};
        double maxWallMs = 0, maxWorkMs = 0;
        double periodMs = 0;   // of the last pass
    };
    Figures figures() const;

    static constexpr int kKeptLong = 512;
    struct LongPass {
        double start = 0;   // seconds of the monotonic clock
        double wall = 0, work = 0;   // seconds
        float steps[kSteps] = {};    // seconds of each step
        int faults = 0;              // page faults, minor and major
        int switches = 0;            // involuntary context switches
        int waits = 0;               // voluntary context switches
        int cpuStart = -1, cpuEnd = -1;   // the processor at its start and end; -1: unknown
    };
    // Passes over half the period so far (all of them, kept or not).
    long long longPasses() const { return longCount_.load(std::memory_order_acquire); }
    // The kept one at `index` (< min(longPasses(), kKeptLong)).
    LongPass longPass(int index) const { return long_[size_t(index)]; }
    // One line for the log: "<title>: N passes of P ms; ..." with both rows,
    // then the kept passes over half the period, each with its steps of
    // 0.01 ms or more in the pass's order, its page faults, context switches
    // and processors ("start/wall/processor [deck1 5.120 ... faults 2
    // switches 1 waits 0 cpu 6]", "cpu 6>7" when it moved).
    std::string describe(const std::string& title) const;
    // True once every kLogEveryMs of the given clock while passes ran (main thread).
    bool dueForLog(double nowMs);

    static int bucket(double shareOfPeriod);

private:
    std::atomic<long long> wall_[kBuckets] = {};
    std::atomic<long long> work_[kBuckets] = {};
    std::atomic<long long> passes_{0};
    std::atomic<double> maxWall_{0.0}, maxWork_{0.0};   // seconds
    std::atomic<double> period_{0.0};                   // seconds
    // Written by the audio thread once each, before longCount_ counts it
    // (release), and never again: a reader that loaded the count (acquire)
    // reads whole entries.
    std::array<LongPass, kKeptLong> long_{};
    std::atomic<long long> longCount_{0};
    // The running pass (audio thread only): its last mark and each step's time.
    double lastMark_ = 0.0;
    double steps_[kSteps] = {};
    double lastLogMs_ = -1.0;                           // main thread only
    // The pass thread's processor time at the end of its last pass (audio thread only).
    double lastWork_ = 0.0;
    long startFaults_ = 0, startSwitches_ = 0, startWaits_ = 0;   // its page faults and switches at the pass's start
    int startCpu_ = -1;                                 // its processor at the pass's start
    unsigned long workThread_ = 0;                      // pthread_t of that thread; 0: none yet
};
