// Callback timing of a sound device (see CallbackTiming.h).
#include "CallbackTiming.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Page faults, involuntary context switches (put off the processor for
// another thread) and voluntary ones (the thread gave its processor up: it
// waited) of the calling thread so far.
void threadUsage(long& faults, long& switches, long& waits) {
    rusage use{};
    // The counts run from the thread's start, so a pass's share is the difference between two
    // calls on the same thread.
    getrusage(RUSAGE_THREAD, &use);
    faults = use.ru_minflt + use.ru_majflt;
    switches = use.ru_nivcsw;
    waits = use.ru_nvcsw;
}

// Seconds as a double, for either clock: 12 s and 500000000 ns give 12.5.
double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Only the audio thread writes a maximum: a plain compare and store.
void raise(std::atomic<double>& max, double value) {
    if (value > max.load(std::memory_order_relaxed)) max.store(value, std::memory_order_relaxed);
}

// Indexed by Step, so the order must follow the enum, with four entries each for the decks and the
// effect chains. A new step needs its name at the same position.
const char* const kStepNames[CallbackTiming::kSteps] = {
    "lock",     "inputs",  "deck1", "deck2",         "deck3",    "deck4", "cue",         "effects1", "effects2",
    "effects3", "effects4", "mix",  "sampler", "mastereffects", "recorder", "ramps", "externalmix", "cueout", "rest"};

// These labels spell out kEdges and must change with it.
const char* const kBucketNames[CallbackTiming::kBuckets] = {"<1/16", "1/16-1/8", "1/8-1/4", "1/4-1/2",
                                                            "1/2-3/4", "3/4-1", "1-2", ">=2"};

// Gives one histogram as text, such as "<1/16 5, 1/16-1/8 0, ...; max 1.20 ms".
std::string row(const long long* counts, double maxMs) {
    std::string text;
    char part[64];
    for (int b = 0; b < CallbackTiming::kBuckets; ++b) {
        std::snprintf(part, sizeof part, "%s%s %lld", b ? ", " : "", kBucketNames[b], counts[b]);
        text += part;
    }
    std::snprintf(part, sizeof part, "; max %.2f ms", maxMs);
    return text + part;
}

}  // namespace

// An edge belongs to the bucket above it: a share of 0.5 is not below the edge 1/2 and lands in
// bucket 4, "1/2-3/4". Shares of 2 or more, and NaN, end in the last bucket.
int CallbackTiming::bucket(double share) {
    int b = 0;
    while (b < kBuckets - 1 && !(share < kEdges[size_t(b)])) ++b;
    return b;
}

const char* CallbackTiming::stepName(int step) { return step >= 0 && step < kSteps ? kStepNames[step] : "?"; }

CallbackTiming::Stamp CallbackTiming::start() {
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    // Each thread has its own processor clock, so a total left by an earlier thread can't be
    // subtracted from this one's.
    if (self != workThread_) {   // a thread's first pass: its processor time from here
        workThread_ = self;
        lastWork_ = seconds(CLOCK_THREAD_CPUTIME_ID);
    }
    threadUsage(startFaults_, startSwitches_, startWaits_);
    startCpu_ = sched_getcpu();
    // Read after the usage calls, so that their cost stays out of the pass's wall time.
    const double now = seconds(CLOCK_MONOTONIC);
    lastMark_ = now;
    for (double& s : steps_) s = 0.0;
    return {now};
}

void CallbackTiming::step(Step step) {
    const double now = seconds(CLOCK_MONOTONIC);
    // Time for an unknown step is dropped, yet the mark still moves, so it isn't added to the next
    // step.
    if (step >= 0 && step < kSteps) steps_[step] += now - lastMark_;
    lastMark_ = now;
}

// Closes the pass: takes the end readings first, before the bookkeeping, then files wall and
// processor time as shares of the buffer's period. At 48000, 512 frames last 10.67 ms, so a pass
// of 6 ms has a share of 0.56, goes to bucket 4 and counts as long.
void CallbackTiming::note(const Stamp& begun, int frames, double rate) {
    const double end = seconds(CLOCK_MONOTONIC);
    const double used = seconds(CLOCK_THREAD_CPUTIME_ID);
    long faults = 0, switches = 0, waits = 0;
    threadUsage(faults, switches, waits);
    const int cpu = sched_getcpu();
    const double wall = end - begun.wall;
    steps_[kRest] += end - lastMark_;
    // If the thread was charged 7 ms since the last pass but this one lasted 0.5 ms, 0.5 ms is
    // counted.
    const double work = std::min(used - lastWork_, wall);
    // Stored before the early return, so that an uncounted pass is not charged to the next one.
    lastWork_ = used;
    // Without frames or a positive rate there is no period to divide by; the negated test also
    // rejects NaN.
    if (frames <= 0 || !(rate > 0)) return;
    const double period = frames / rate;
    period_.store(period, std::memory_order_relaxed);
    wall_[bucket(wall / period)].fetch_add(1, std::memory_order_relaxed);
    work_[bucket(work / period)].fetch_add(1, std::memory_order_relaxed);
    passes_.fetch_add(1, std::memory_order_relaxed);
    raise(maxWall_, wall);
    raise(maxWork_, work);
    // Includes exactly half, as bucket 4 does, so the long passes equal the sum of wall buckets 4
    // to 7.
    if (wall / period >= 0.5) {
        const long long count = longCount_.load(std::memory_order_relaxed);
        // Once the array is full, entries stay as they are and just the count goes on.
        if (count < kKeptLong) {
            LongPass& kept = long_[size_t(count)];
            kept.start = begun.wall;
            kept.wall = wall;
            kept.work = work;
            for (int s = 0; s < kSteps; ++s) kept.steps[s] = float(steps_[s]);
            kept.faults = int(faults - startFaults_);
            kept.switches = int(switches - startSwitches_);
            kept.waits = int(waits - startWaits_);
            kept.cpuStart = startCpu_;
            kept.cpuEnd = cpu;
        }
        // Must come after the entry is filled: the release store publishes it to readers that load
        // the count through longPasses.
        longCount_.store(count + 1, std::memory_order_release);
    }
}

// Counters are loaded one by one, so a pass that ends meanwhile can make the total differ slightly
// from the sums of the rows.
CallbackTiming::Figures CallbackTiming::figures() const {
    Figures f;
    f.passes = passes_.load(std::memory_order_relaxed);
    for (int b = 0; b < kBuckets; ++b) {
        f.wall[b] = wall_[b].load(std::memory_order_relaxed);
        f.work[b] = work_[b].load(std::memory_order_relaxed);
    }
    f.maxWallMs = maxWall_.load(std::memory_order_relaxed) * 1000.0;
    f.maxWorkMs = maxWork_.load(std::memory_order_relaxed) * 1000.0;
    f.periodMs = period_.load(std::memory_order_relaxed) * 1000.0;
    return f;
}

std::string CallbackTiming::describe(const std::string& title) const {
    const Figures f = figures();
    char head[160];
    // snprintf cuts an overlong title to fit the buffer.
    std::snprintf(head, sizeof head, "%s: %lld passes of %.2f ms; durations in periods, wall: ", title.c_str(),
                  f.passes, f.periodMs);
    std::string text = head + row(f.wall, f.maxWallMs) + "; processor time: " + row(f.work, f.maxWorkMs);
    // Loaded once and used for the loop and the closing remark, so that both agree while the audio
    // thread goes on counting.
    const long long count = longPasses();
    const int kept = int(std::min<long long>(count, kKeptLong));
    char part[128];
    std::snprintf(part, sizeof part,
                  "; passes over half the period: %lld (monotonic start s/wall ms/processor ms [step ms ...]):", count);
    text += part;
    for (int i = 0; i < kept; ++i) {
        const LongPass p = longPass(i);
        std::snprintf(part, sizeof part, " %.6f/%.3f/%.3f [", p.start, p.wall * 1000.0, p.work * 1000.0);
        text += part;
        bool first = true;
        for (int s = 0; s < kSteps; ++s) {
            const double ms = p.steps[s] * 1000.0;
            // Steps under 0.01 ms are left out, so the printed steps may add up to less than the
            // wall time.
            if (!(ms >= 0.01)) continue;
            std::snprintf(part, sizeof part, "%s%s %.3f", first ? "" : " ", kStepNames[s], ms);
            text += part;
            first = false;
        }
        std::snprintf(part, sizeof part, "%sfaults %d switches %d waits %d", first ? "" : " ", p.faults, p.switches,
                      p.waits);
        text += part;
        // sched_getcpu gives -1 on failure; the processor is then omitted.
        if (p.cpuStart >= 0 && p.cpuEnd >= 0) {
            if (p.cpuStart == p.cpuEnd)
                std::snprintf(part, sizeof part, " cpu %d", p.cpuStart);
            else
                std::snprintf(part, sizeof part, " cpu %d>%d", p.cpuStart, p.cpuEnd);
            text += part;
        }
        text += "]";
    }
    // With 600 long passes and 512 kept, this adds "and 88 more not kept".
    if (count > kept) text += " and " + std::to_string(count - kept) + " more not kept";
    return text;
}

// The interval starts at the first call that finds passes, and that call returns false. If it
// comes at 5000 ms, the first true comes at 605000 ms or later, and the next interval runs from
// that call. nowMs must not be negative, because a negative lastLogMs_ means not started.
bool CallbackTiming::dueForLog(double nowMs) {
    if (passes_.load(std::memory_order_relaxed) == 0) return false;
    if (lastLogMs_ < 0.0) lastLogMs_ = nowMs;   // the first passes start the count
    if (nowMs - lastLogMs_ < kLogEveryMs) return false;
    lastLogMs_ = nowMs;
    return true;
}
