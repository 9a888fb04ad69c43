// The soak's own JACK clients (scripts/soak.sh), one program in several roles:
//
//   vx_soak_jack tone NAME F1,F2,... LEVEL
//     A trivial reference client: ports out_1 and out_2 both play
//     LEVEL x (sin 2 pi F1 t + sin 2 pi F2 t + ...), the mix the program
//     makes of its decks. Its callback does nothing else.
//
//   vx_soak_jack card NAME
//     A stand-in for a second sound card on the server: two physical
//     playback ports (playback_1, playback_2) and nothing else; the program
//     lists the client as a device of its own.
//
//   vx_soak_jack check NAME STATUS F1,F2,... LABEL=PORT,PORT [LABEL=PORT,PORT ...]
//     A checker: two input ports per stream, connected to the named ports
//     whenever they exist (so the checker may start before them). Its callback
//     only copies each period into a lock-free ring; a thread of its own then
//     checks every period of every stream against the tones (below), keeps
//     the server's client list every 10 s (no other client is opened for
//     listing) and rewrites STATUS with the figures so far.
//
//   vx_soak_jack verify F1,F2,... RATE PERIOD [missed=K,...]
//     The same check of one stream without JACK: interleaved stereo 32-bit
//     floats on standard input (`sox FILE -t f32 -`), taken PERIOD frames at
//     a time at RATE as the server's cycles, one after the other (with
//     missed=, the server's clock runs one period on after each period K
//     listed, as when the server ran a cycle without the checker); prints
//     the checker's figures and events. The soak checks its recording so,
//     and tests/Mixing/SoakCheckerTest.py feeds it signals with known faults.
//
//   vx_soak_jack witness PRIORITY
//     A witness of the machine's stalls: one thread pinned to each processor
//     this process may use, in SCHED_FIFO at PRIORITY (above the clients'
//     callback threads, below the server's), waking every 1 ms on an
//     absolute deadline of the monotonic clock. Nothing but the server's
//     thread and the kernel can keep it from its processor, so a late wake
//     means the processor was taken from every client for at least as long
//     as the wake was late (on a virtual machine: the host ran something
//     else, or the server's thread ran). Every wake more than 0.5 ms late is
//     kept with the monotonic time of the wake before it (the processor was
//     last seen running then), of the late wake and its lateness: so a long
//     callback made of several short stalls is seen too. Wakes over 2 ms
//     late are counted apart as the machine's long stalls.
//
// All print, when SIGTERM or SIGINT ends them, their figures: tone and check
// how long their own callbacks took against the period (wall time and the
// thread's processor time) and each callback over half the period with its
// monotonic start: a trivial callback that takes long was waiting for a
// processor, so these figures show what the machine alone does to a client.
//
// The check of one period of a stream (both channels), once the stream has
// sounded for 2 s (a start may ramp) and its level was taken as the median
// of the next second: the samples must be finite; a least-squares fit of
// the tones (a cosine and a sine of each, up to four tones) must leave a
// residual below 1% of the level and give each tone within 0.5% of its
// level; and the
// second differences of what the fit leaves (the period less the tones)
// must stay below 0.5% of the level (0.003 at the soak's level: a one-sample
// click of 0.0015 fails it, the tones' own 16-bit steps stay far below);
// else the period is wrong. A period of exact zeros on both channels is a
// silent period (a dropout, not garbage).
// Each tone's phase must go on from the last period of the tones by its
// frequency times the server's frames between them (also across wrong
// periods, not across a silent run); a period that does not is a break in
// the stream (periods lost or played twice on the way, a dropout). Between
// breaks the phases must also stay with the server's frame clock since the
// first period after the last break (within 0.02 radians): a tone a little
// off its pitch drifts from it, by 0.02 radians in 0.3 s at 0.01 Hz, far
// below what one period shows; such a period is wrong, and the drift is
// measured again from it. A slip of the stream by whole periods of the tones
// is seen as long as the tones have no common period near it: the soak's
// four tones (309.737, 419.913, 523.351 and 661.127 Hz) leave one of them
// at least 0.059 radians off after any slip of 1 frame to 100 s at 44.1 kHz
// (two tones of 330 and 440 Hz come back together every 400.9 frames).
// A phase jump right after a cycle the server ran without the checker (the
// server skipped the cycle for every client, or the checker's own thread
// was late) is booked apart, not as a break of the stream.
// A wrong period is garbage in the stream: the soak wants none from the
// program. A period that is not the tones but whose every sample is the
// tones of one of the periods around it or an exact zero, in a few runs, is
// counted apart as torn and reported beside the wrong ones: either a
// checker late on the buffer read it while its producer cleared it or wrote
// another period into it (JACK hands a reader the writer's own buffer,
// which shows on the reference's stream too), or the producer itself played
// a period half zeroed or half repeated; the stream alone cannot tell which.
//
// Records of breaks, silent runs and wrong periods carry the wall-clock time
// (seconds since 1970) so that the soak can line them up with the server's
// late-client reports; up to 200 of each kind per stream are kept.
#include <jack/jack.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gStop{false};
void onSignal(int) { gStop = true; }

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Callback durations against the period, filled by the callback alone.
struct Timing {
    static constexpr int kBuckets = 8;
    // Upper edges of the buckets as shares of the period (the last is open).
    static constexpr double kEdges[kBuckets - 1] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 3.0 / 4, 1.0, 2.0};
    std::atomic<long long> wall[kBuckets]{}, work[kBuckets]{};
    std::atomic<long long> callbacks{0};
    std::atomic<double> maxWall{0}, maxWork{0}, period{0};
    // Callbacks over half the period, the first kKeptLong of them: start on
    // the monotonic clock, wall and processor seconds. Each entry is written
    // once before `longCount` counts it (release).
    static constexpr int kKeptLong = 512;
    struct Long {
        double start, wall, work;
    };
    Long longs[kKeptLong] = {};
    std::atomic<long long> longCount{0};

    static int bucket(double share) {
        int b = 0;
        while (b < kBuckets - 1 && share >= kEdges[b]) ++b;
        return b;
    }
    void note(double startSeconds, double wallSeconds, double workSeconds, double periodSeconds) {
        if (wallSeconds >= 0.5 * periodSeconds) {
            const long long n = longCount.load(std::memory_order_relaxed);
            if (n < kKeptLong) longs[n] = {startSeconds, wallSeconds, workSeconds};
            longCount.store(n + 1, std::memory_order_release);
        }
        period.store(periodSeconds, std::memory_order_relaxed);
        wall[bucket(wallSeconds / periodSeconds)].fetch_add(1, std::memory_order_relaxed);
        work[bucket(workSeconds / periodSeconds)].fetch_add(1, std::memory_order_relaxed);
        callbacks.fetch_add(1, std::memory_order_relaxed);
        if (wallSeconds > maxWall.load(std::memory_order_relaxed)) maxWall.store(wallSeconds, std::memory_order_relaxed);
        if (workSeconds > maxWork.load(std::memory_order_relaxed)) maxWork.store(workSeconds, std::memory_order_relaxed);
    }
    static std::string row(const std::atomic<long long>* counts, double max) {
        static const char* const names[kBuckets] = {"<1/16", "1/16-1/8", "1/8-1/4", "1/4-1/2",
                                                    "1/2-3/4", "3/4-1", "1-2", ">=2"};
        std::string s;
        char part[64];
        for (int b = 0; b < kBuckets; ++b) {
            std::snprintf(part, sizeof part, "%s%s %lld", b ? ", " : "", names[b], counts[b].load());
            s += part;
        }
        std::snprintf(part, sizeof part, "; max %.2f ms", max * 1000);
        return s + part;
    }
    void print(const char* who) const {
        std::printf("%s: %lld callbacks of %.2f ms; durations in periods, wall: %s\n", who, callbacks.load(),
                    period.load() * 1000, row(wall, maxWall.load()).c_str());
        std::printf("%s: the same in the thread's processor time: %s\n", who, row(work, maxWork.load()).c_str());
        const long long n = longCount.load(std::memory_order_acquire);
        std::printf("%s: callbacks over half the period: %lld (monotonic start s/wall ms/processor ms):", who, n);
        for (long long i = 0; i < std::min<long long>(n, kKeptLong); ++i)
            std::printf(" %.6f/%.3f/%.3f", longs[i].start, longs[i].wall * 1000, longs[i].work * 1000);
        if (n > kKeptLong) std::printf(" and %lld more not kept", n - kKeptLong);
        std::printf("\n");
    }
};

// Times one callback on its own thread.
struct CallbackClock {
    Timing& timing;
    double wall0 = now(CLOCK_MONOTONIC), work0 = now(CLOCK_THREAD_CPUTIME_ID);
    double period;
    CallbackClock(Timing& t, jack_nframes_t frames, jack_nframes_t rate) : timing(t), period(double(frames) / rate) {}
    ~CallbackClock() {
        timing.note(wall0, now(CLOCK_MONOTONIC) - wall0, now(CLOCK_THREAD_CPUTIME_ID) - work0, period);
    }
};

void quiet(const char*) {}

jack_client_t* open(const std::string& name) {
    jack_set_info_function(quiet);
    jack_set_error_function(quiet);
    jack_status_t status{};
    jack_client_t* c = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!c) std::fprintf(stderr, "vx_soak_jack: no JACK server for %s (status 0x%x)\n", name.c_str(), unsigned(status));
    return c;
}

// ---------------------------------------------------------------------------
// tone
// ---------------------------------------------------------------------------

constexpr int kMaxTones = 4;

// "F1,F2,..." into at most kMaxTones frequencies; 0 when the list is not one.
int parseTones(const char* text, double* tones) {
    int n = 0;
    for (const char* p = text; *p && n < kMaxTones;) {
        char* end = nullptr;
        const double f = std::strtod(p, &end);
        if (end == p || f <= 0) return 0;
        tones[n++] = f;
        if (*end == ',') end++;
        else if (*end) return 0;
        p = end;
    }
    return n;
}

struct Tone {
    jack_client_t* client = nullptr;
    jack_port_t* out[2] = {};
    int tones = 0;
    double step[kMaxTones] = {};    // radians per frame of each tone
    double phase[kMaxTones] = {};
    float level = 0;
    Timing timing;

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Tone*>(arg);
        CallbackClock clock(self->timing, frames, jack_get_sample_rate(self->client));
        auto* l = static_cast<float*>(jack_port_get_buffer(self->out[0], frames));
        auto* r = static_cast<float*>(jack_port_get_buffer(self->out[1], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            double sum = 0;
            for (int t = 0; t < self->tones; ++t) sum += std::sin(self->phase[t]);
            l[i] = r[i] = self->level * float(sum);
            for (int t = 0; t < self->tones; ++t) {
                self->phase[t] += self->step[t];
                if (self->phase[t] > 2 * M_PI) self->phase[t] -= 2 * M_PI;
            }
        }
        return 0;
    }
};

int runTone(int argc, char** argv) {
    if (argc != 5) return 2;
    Tone tone;
    double hz[kMaxTones];
    tone.tones = parseTones(argv[3], hz);
    if (tone.tones == 0) return 2;
    tone.client = open(argv[2]);
    if (!tone.client) return 1;
    const double rate = jack_get_sample_rate(tone.client);
    for (int t = 0; t < tone.tones; ++t) tone.step[t] = 2 * M_PI * hz[t] / rate;
    tone.level = float(std::atof(argv[4]));
    tone.out[0] = jack_port_register(tone.client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    tone.out[1] = jack_port_register(tone.client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(tone.client, &Tone::process, &tone);
    if (!tone.out[0] || !tone.out[1] || jack_activate(tone.client) != 0) return 1;
    while (!gStop) usleep(100000);
    jack_deactivate(tone.client);
    tone.timing.print(argv[2]);
    jack_client_close(tone.client);
    return 0;
}

// ---------------------------------------------------------------------------
// card
// ---------------------------------------------------------------------------

int runCard(int argc, char** argv) {
    if (argc != 3) return 2;
    jack_client_t* client = open(argv[2]);
    if (!client) return 1;
    for (const char* name : {"playback_1", "playback_2"})
        if (!jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE,
                                JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0))
            return 1;
    if (jack_activate(client) != 0) return 1;
    while (!gStop) usleep(100000);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}

// ---------------------------------------------------------------------------
// check
// ---------------------------------------------------------------------------

constexpr int kRingPeriods = 2048;     // periods the callback may run ahead of the checking thread
constexpr double kSettleSeconds = 2.0; // after the first sound, before the level is taken
constexpr double kLevelSeconds = 1.0;  // the level is the median over this stretch
constexpr double kResidualShare = 0.01;
constexpr double kLevelShare = 0.005;
constexpr double kClickShare = 0.005;      // of the level (both tones' amplitudes), in second differences
constexpr double kPhaseTolerance = 0.02;   // radians, from the period before and from the clock
constexpr size_t kKeptEvents = 200;

struct Event {
    double epoch;   // wall-clock seconds since 1970 of the cycle
    double at;      // seconds since the stream's first sound
    int periods;    // length of a run, or 1
    std::string why;
};

// The two-tone fit over one period of n frames: a projection matrix onto
// cos/sin of each tone, made once for the period size.
struct Fit {
    static constexpr int kBasis = 2 * kMaxTones;
    int n = 0;
    int tones = 0;
    double omega[kMaxTones] = {};
    std::vector<double> basis;   // (2 x tones) x n
    double inverse[kBasis][kBasis] = {};   // of the basis' Gram matrix

    void make(int frames, const double* hz, int count, double rate) {
        n = frames;
        tones = count;
        const int m = 2 * tones;
        for (int t = 0; t < tones; ++t) omega[t] = 2 * M_PI * hz[t] / rate;
        basis.assign(size_t(m) * size_t(n), 0.0);
        for (int i = 0; i < n; ++i)
            for (int t = 0; t < tones; ++t) {
                basis[size_t(2 * t) * n + i] = std::cos(omega[t] * i);
                basis[size_t(2 * t + 1) * n + i] = std::sin(omega[t] * i);
            }
        double g[kBasis][2 * kBasis] = {};
        for (int a = 0; a < m; ++a) {
            for (int b = 0; b < m; ++b) {
                double s = 0;
                for (int i = 0; i < n; ++i) s += basis[size_t(a) * n + i] * basis[size_t(b) * n + i];
                g[a][b] = s;
            }
            g[a][m + a] = 1;
        }
        for (int c = 0; c < m; ++c) {   // Gauss-Jordan with partial pivoting
            int p = c;
            for (int r = c + 1; r < m; ++r)
                if (std::fabs(g[r][c]) > std::fabs(g[p][c])) p = r;
            for (int k = 0; k < 2 * m; ++k) std::swap(g[c][k], g[p][k]);
            const double d = g[c][c];
            for (int k = 0; k < 2 * m; ++k) g[c][k] /= d;
            for (int r = 0; r < m; ++r) {
                if (r == c) continue;
                const double f = g[r][c];
                for (int k = 0; k < 2 * m; ++k) g[r][k] -= f * g[c][k];
            }
        }
        for (int a = 0; a < m; ++a)
            for (int b = 0; b < m; ++b) inverse[a][b] = g[a][m + b];
    }

    struct Result {
        double amplitude[kMaxTones], phase[kMaxTones];   // each tone: A cos(omega i + phase)
        double residual, rms;            // root mean squares
        double step;                     // the largest second difference of the residual
        int stepAt;                      // at this frame
    };
    Result run(const float* y) const {
        const int m = 2 * tones;
        double b[kBasis] = {};
        double energy = 0;
        for (int i = 0; i < n; ++i) {
            energy += double(y[i]) * y[i];
            for (int a = 0; a < m; ++a) b[a] += basis[size_t(a) * n + i] * y[i];
        }
        double c[kBasis] = {};
        for (int a = 0; a < m; ++a)
            for (int k = 0; k < m; ++k) c[a] += inverse[a][k] * b[k];
        double residual = 0;
        Result r{};
        double before = 0, last = 0;   // the residual one and two frames back
        for (int i = 0; i < n; ++i) {
            double model = 0;
            for (int a = 0; a < m; ++a) model += c[a] * basis[size_t(a) * n + i];
            const double e = y[i] - model;
            residual += e * e;
            if (i >= 2 && std::fabs(e - 2 * last + before) > r.step) {
                r.step = std::fabs(e - 2 * last + before);
                r.stepAt = i - 1;
            }
            before = last;
            last = e;
        }
        for (int t = 0; t < tones; ++t) {
            r.amplitude[t] = std::hypot(c[2 * t], c[2 * t + 1]);
            r.phase[t] = std::atan2(-c[2 * t + 1], c[2 * t]);
        }
        r.residual = std::sqrt(residual / n);
        r.rms = std::sqrt(energy / n);
        return r;
    }
};

double wrap(double a) { return std::remainder(a, 2 * M_PI); }

struct Stream {
    std::string label;
    std::string source[2];
    jack_port_t* in[2] = {};

    // checking state
    long long firstSoundCycle = -1;
    std::vector<double> levelSamples[2][kMaxTones];   // [channel][tone] while the level is taken
    double level[2][kMaxTones] = {};                  // [channel][tone]
    bool levelKnown = false;
    bool havePrevious = false;                // the period before was the tones
    double previousPhase[2][kMaxTones] = {};
    long long previousClock = 0;              // its first frame on the server's clock
    bool anchored = false;                    // the phases are followed against the clock
    double anchorPhase[2][kMaxTones] = {};    // since this period (the first after a break)
    long long anchorClock = 0;
    long long silentRun = 0;
    double silentSince = 0, silentSinceAt = 0;

    long long checked = 0, right = 0, wrong = 0, silent = 0, breaks = 0;
    long long torn = 0;                // periods made of parts of the periods around them and zeros
    long long breaksCheckerMissed = 0; // phase jumps right after cycles the server ran without the checker (not breaks)
    long long breaksWithOthers = 0;    // other breaks in a cycle where another stream broke too
    std::vector<Event> wrongs, breakList, silences, tornList, missedList;
    bool brokeThisCycle = false;
};

struct Record {
    jack_nframes_t frames;
    jack_nframes_t frameTime;   // of the cycle's first frame
    double epoch;
};

struct Checker {
    jack_client_t* client = nullptr;
    std::vector<Stream> streams;
    double hz[kMaxTones] = {};
    int tones = 0;
    std::string statusPath;
    int n = 0;                 // period in frames (the server's buffer size)
    double rate = 0;
    std::vector<float> ring;   // kRingPeriods x channels x n
    std::vector<Record> records;
    std::atomic<long long> written{0}, read{0};
    std::atomic<long long> lost{0};           // periods the full ring (or another size) turned away
    Timing timing;
    Fit fit;
    long long cycles = 0;                      // periods taken by the checking thread
    long long clock = 0;                       // the server's frames from the first period taken to this one
    long long skipped = 0;                     // cycles the server ran without this checker
    bool haveFrameTime = false;
    jack_nframes_t lastFrameTime = 0;
    std::set<std::string> clientsSeen;
    std::string clientsNow;
    double started = now(CLOCK_MONOTONIC);

    int channels() const { return int(streams.size()) * 2; }

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Checker*>(arg);
        CallbackClock clock(self->timing, frames, jack_nframes_t(self->rate));
        const jack_nframes_t frameTime = jack_last_frame_time(self->client);
        const long long w = self->written.load(std::memory_order_relaxed);
        if (int(frames) != self->n || w - self->read.load(std::memory_order_acquire) >= kRingPeriods) {
            self->lost.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        const size_t slot = size_t(w % kRingPeriods);
        float* dst = self->ring.data() + slot * size_t(self->channels()) * size_t(self->n);
        for (size_t s = 0; s < self->streams.size(); ++s)
            for (int c = 0; c < 2; ++c) {
                const auto* src = static_cast<const float*>(jack_port_get_buffer(self->streams[s].in[c], frames));
                std::memcpy(dst + (2 * s + size_t(c)) * size_t(self->n), src, sizeof(float) * frames);
            }
        self->records[slot] = {frames, frameTime, now(CLOCK_REALTIME)};
        self->written.store(w + 1, std::memory_order_release);
        return 0;
    }

    void connect() {
        for (size_t s = 0; s < streams.size(); ++s)
            for (int c = 0; c < 2; ++c) {
                Stream& st = streams[s];
                if (!jack_port_by_name(client, st.source[c].c_str())) continue;
                if (!jack_port_connected_to(st.in[c], st.source[c].c_str()))
                    jack_connect(client, st.source[c].c_str(), jack_port_name(st.in[c]));
            }
    }

    void listClients() {
        const char** ports = jack_get_ports(client, nullptr, nullptr, 0);
        std::set<std::string> names;
        for (const char** p = ports; p && *p; ++p) {
            const std::string port = *p;
            names.insert(port.substr(0, port.find(':')));
        }
        if (ports) jack_free(ports);
        clientsNow.clear();
        for (const std::string& name : names) {
            clientsNow += (clientsNow.empty() ? "" : " ") + name;
            clientsSeen.insert(name);
        }
    }

    static void keep(std::vector<Event>& list, Event e) {
        if (list.size() < kKeptEvents) list.push_back(std::move(e));
    }

    double levelSum(const Stream& st, int c) const {
        double sum = 0;
        for (int t = 0; t < tones; ++t) sum += st.level[c][t];
        return sum;
    }

    void endSilence(Stream& st) {
        if (st.silentRun == 0) return;
        keep(st.silences, {st.silentSince, st.silentSinceAt, int(st.silentRun), "silent"});
        st.silentRun = 0;
    }

    // Whether every sample of the period is the tones of one of the periods
    // around it (as the phases of the last period of the tones predict them,
    // within 0.5% of the level) or an exact zero (a producer may clear its
    // buffer before it writes it), in at most four runs: a buffer copied while
    // its producer wrote another period into it.
    bool isTorn(const Stream& st, const float* const y[2]) const {
        if (!st.havePrevious) return false;
        const long long m = (clock - st.previousClock) / n;   // this period, counted from the last of the tones
        constexpr long long kZero = -1000000;             // the source "cleared"
        auto fits = [&](int c, long long k, int i, double tolerance) {
            if (k == kZero) return y[c][i] == 0.0f;
            double v = 0;
            for (int t = 0; t < tones; ++t)
                v += st.level[c][t] * std::cos(fit.omega[t] * (double(i) + double(k) * n) + st.previousPhase[c][t]);
            return std::fabs(y[c][i] - v) <= tolerance;
        };
        for (int c = 0; c < 2; ++c) {
            const double tolerance = 0.005 * levelSum(st, c);
            int runs = 0;
            long long source = 0;
            for (int i = 0; i < n; ++i) {
                if (runs > 0 && fits(c, source, i, tolerance)) continue;   // its run goes on
                bool found = false;
                for (long long k : {kZero, m - 2, m - 1, m, m + 1, m + 2})
                    if (!found && fits(c, k, i, tolerance)) {
                        source = k;
                        found = true;
                    }
                if (!found || ++runs > 4) return false;
            }
        }
        return true;
    }

    // One period of one stream; y[c] its channels.
    void checkPeriod(Stream& st, const float* const y[2], const Record& rec) {
        const double secondsSinceSound =
            st.firstSoundCycle < 0 ? 0 : double(cycles - st.firstSoundCycle) * n / rate;
        bool finite = true, zero = true;
        double energy = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i) {
                finite &= std::isfinite(y[c][i]);
                zero &= y[c][i] == 0.0f;
                energy += double(y[c][i]) * y[c][i];
            }
        if (st.firstSoundCycle < 0) {
            if (!finite || std::sqrt(energy / (2 * n)) < 1e-4) return;   // not started
            st.firstSoundCycle = cycles;
        }
        if (!st.levelKnown) {
            // Settling, then the level.
            if (secondsSinceSound < kSettleSeconds || !finite) return;
            for (int c = 0; c < 2; ++c) {
                const Fit::Result r = fit.run(y[c]);
                for (int t = 0; t < tones; ++t) st.levelSamples[c][t].push_back(r.amplitude[t]);
            }
            if (secondsSinceSound < kSettleSeconds + kLevelSeconds) return;
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < tones; ++t) {
                    std::vector<double>& v = st.levelSamples[c][t];
                    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
                    st.level[c][t] = v[v.size() / 2];
                    v.clear();
                    v.shrink_to_fit();
                }
            st.levelKnown = true;
            return;
        }
        ++st.checked;
        // A period that is not the tones is wrong, unless each of its samples
        // is the tones of a period just before or after it, in runs: then the
        // checker copied a buffer while its producer wrote the next period
        // into it (a late reader), and the producer's output was right.
        auto notTheTones = [&](const char* why) {
            if (isTorn(st, y)) {
                ++st.torn;
                keep(st.tornList, {rec.epoch, secondsSinceSound, 1, why});
            } else {
                ++st.wrong;
                keep(st.wrongs, {rec.epoch, secondsSinceSound, 1, why});
            }
            // The tones after it are compared with those before: a period
            // spoiled in place leaves the phases going on, one that lost
            // or repeated frames on the way shows as a break after it.
        };
        if (!finite) {
            endSilence(st);
            notTheTones("a sample that is not a finite number");
            return;
        }
        if (zero) {
            // A silent run is its own dropout: the tones after it are not
            // compared with those before.
            st.havePrevious = st.anchored = false;
            ++st.silent;
            if (st.silentRun++ == 0) {
                st.silentSince = rec.epoch;
                st.silentSinceAt = secondsSinceSound;
            }
            return;
        }
        endSilence(st);
        char why[200] = "";
        double phase[2][kMaxTones];
        for (int c = 0; c < 2 && !why[0]; ++c) {
            const Fit::Result r = fit.run(y[c]);
            double power = 0;
            for (int t = 0; t < tones; ++t) power += st.level[c][t] * st.level[c][t];
            const double expected = std::sqrt(power / 2.0);
            if (r.residual > kResidualShare * expected)
                std::snprintf(why, sizeof why, "channel %d: %.2f%% of the level is not the tones", c + 1,
                              100 * r.residual / expected);
            for (int t = 0; t < tones && !why[0]; ++t) {
                const double share = r.amplitude[t] / st.level[c][t] - 1;
                if (std::fabs(share) > kLevelShare)
                    std::snprintf(why, sizeof why, "channel %d: the %g Hz tone at %+.2f%% of its level", c + 1,
                                  hz[t], 100 * share);
                phase[c][t] = r.phase[t];
            }
            if (!why[0] && r.step > kClickShare * levelSum(st, c))
                std::snprintf(why, sizeof why, "channel %d: a click at frame %d (a second difference of %.4f beside "
                              "the tones)", c + 1, r.stepAt, r.step);
        }
        if (why[0]) {
            notTheTones(why);
            return;
        }
        // The phases go on from the tones' last period by the server's frames
        // between them (a silent run in between counts its frames) ...
        auto worstFrom = [&](const double from[2][kMaxTones], long long frames, int* worstTone) {
            double worst = 0;
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < tones; ++t) {
                    const double d = std::fabs(wrap(phase[c][t] - from[c][t] - fit.omega[t] * double(frames)));
                    if (d > worst) {
                        worst = d;
                        if (worstTone) *worstTone = t;
                    }
                }
            return worst;
        };
        const bool broke = st.havePrevious && worstFrom(st.previousPhase, clock - st.previousClock, nullptr) >
                                                  kPhaseTolerance;
        if (broke) {
            ++st.right;
            ++st.breaks;
            st.brokeThisCycle = true;
            keep(st.breakList, {rec.epoch, secondsSinceSound, 1, "break"});
            st.anchored = false;
        } else if (st.anchored) {
            // ... and stay with the clock since the last break.
            int tone = 0;
            const long long frames = clock - st.anchorClock;
            const double drift = worstFrom(st.anchorPhase, frames, &tone);
            if (drift > kPhaseTolerance) {
                std::snprintf(why, sizeof why,
                              "the %g Hz tone %.3f radians off the server's clock after %.2f s (off its pitch by "
                              "about %.3f Hz, or a slip)",
                              hz[tone], drift, double(frames) / rate,
                              drift / (2 * M_PI * double(frames) / rate));
                ++st.wrong;
                keep(st.wrongs, {rec.epoch, secondsSinceSound, 1, why});
                st.anchored = false;   // measured again from here
            } else {
                ++st.right;
            }
        } else {
            ++st.right;
        }
        if (!st.anchored) {
            std::memcpy(st.anchorPhase, phase, sizeof phase);
            st.anchorClock = clock;
            st.anchored = true;
        }
        std::memcpy(st.previousPhase, phase, sizeof phase);
        st.previousClock = clock;
        st.havePrevious = true;
    }

    void take() {
        const long long w = written.load(std::memory_order_acquire);
        for (long long r = read.load(std::memory_order_relaxed); r < w; ++r) {
            const size_t slot = size_t(r % kRingPeriods);
            takePeriod(ring.data() + slot * size_t(channels()) * size_t(n), records[slot]);
            read.store(r + 1, std::memory_order_release);
        }
    }

    // Checks one cycle: `base` holds each stream's two channels of n frames.
    void takePeriod(const float* base, const Record& rec) {
        {
            bool missed = false;   // the server ran cycles without this checker just before
            if (haveFrameTime) {
                // (unsigned: the server's 32-bit frame time wraps after a day)
                const jack_nframes_t frames = rec.frameTime - lastFrameTime;
                clock += frames;
                if (frames != jack_nframes_t(n)) {
                    const long long cyclesMissed = (long long)frames / n - 1;
                    skipped += std::max<long long>(0, cyclesMissed);
                    missed = cyclesMissed > 0;
                }
            }
            haveFrameTime = true;
            lastFrameTime = rec.frameTime;
            for (size_t s = 0; s < streams.size(); ++s) {
                streams[s].brokeThisCycle = false;
                const float* y[2] = {base + 2 * s * size_t(n), base + (2 * s + 1) * size_t(n)};
                checkPeriod(streams[s], y, rec);
            }
            for (Stream& st : streams) {
                if (!st.brokeThisCycle) continue;
                if (missed) {
                    // The server ran a cycle without this checker: the
                    // stream's phase jump is booked apart, not as a break
                    // of the stream (the server skipped the cycle for
                    // every client; the recording shows none).
                    --st.breaks;
                    ++st.breaksCheckerMissed;
                    if (!st.breakList.empty() && st.breakList.back().epoch == rec.epoch) {
                        keep(st.missedList, st.breakList.back());
                        st.breakList.pop_back();
                    }
                    continue;
                }
                for (const Stream& other : streams)
                    if (&other != &st && other.brokeThisCycle) {
                        ++st.breaksWithOthers;
                        break;
                    }
            }
            ++cycles;
        }
    }

    std::string figures(const Stream& st) const {
        char line[800];
        std::snprintf(line, sizeof line,
                      "%s (%s, %s): %lld periods checked; the tones %lld, silent %lld, breaks %lld (%lld in the "
                      "same cycle as a break of another stream; not counted: %lld phase jumps right after cycles "
                      "the server ran without the checker); WRONG %lld, torn %lld (parts of the periods around it "
                      "and zeros: a reader late on the buffer, or the producer's own output; not told apart)",
                      st.label.c_str(), st.source[0].c_str(), st.source[1].c_str(), st.checked, st.right, st.silent,
                      st.breaks, st.breaksWithOthers, st.breaksCheckerMissed, st.wrong, st.torn);
        return line;
    }

    void writeStatus() {
        const std::string temporary = statusPath + ".new";
        FILE* f = std::fopen(temporary.c_str(), "w");
        if (!f) return;
        std::fprintf(f, "elapsed %.1f\nclients %s\n", now(CLOCK_MONOTONIC) - started, clientsNow.c_str());
        for (const Stream& st : streams)
            std::fprintf(f, "stream %s connected %d %d checked %lld wrong %lld silent %lld breaks %lld torn %lld\n",
                         st.label.c_str(), jack_port_connected(st.in[0]), jack_port_connected(st.in[1]), st.checked,
                         st.wrong, st.silent, st.breaks, st.torn);
        std::fclose(f);
        std::rename(temporary.c_str(), statusPath.c_str());
    }

    void report() {
        std::printf("vxcheck: %lld periods of %d frames at %.0f Hz taken; the server ran %lld cycles without this "
                    "checker; %lld periods could not be taken (ring full)\n",
                    cycles, n, rate, skipped, lost.load());
        for (Stream& st : streams) {
            endSilence(st);
            std::string levels;
            for (int c = 0; c < 2; ++c) {
                levels += c ? "; channel 2" : "level, channel 1";
                for (int t = 0; t < tones; ++t) {
                    char one[48];
                    std::snprintf(one, sizeof one, " %.4f", st.level[c][t]);
                    levels += one;
                }
            }
            std::printf("vxcheck: %s; %s\n", figures(st).c_str(), levels.c_str());
            for (const Event& e : st.wrongs)
                std::printf("vxcheck: %s wrong at %.3f s (%.6f): %s\n", st.label.c_str(), e.at, e.epoch, e.why.c_str());
            for (const Event& e : st.tornList)
                std::printf("vxcheck: %s torn at %.3f s (%.6f): %s\n", st.label.c_str(), e.at, e.epoch,
                            e.why.c_str());
            for (const Event& e : st.silences)
                std::printf("vxcheck: %s silent at %.3f s (%.6f) for %d periods\n", st.label.c_str(), e.at, e.epoch,
                            e.periods);
            for (const Event& e : st.breakList)
                std::printf("vxcheck: %s %s at %.3f s (%.6f)\n", st.label.c_str(), e.why.c_str(), e.at, e.epoch);
            for (const Event& e : st.missedList)
                std::printf("vxcheck: %s phase jump after cycles the server ran without the checker at %.3f s "
                            "(%.6f)\n", st.label.c_str(), e.at, e.epoch);
        }
        if (!client) return;   // a file's check
        std::string seen;
        for (const std::string& name : clientsSeen) seen += " " + name;
        std::printf("vxcheck: clients with ports seen on the server:%s\n", seen.c_str());
        timing.print("vxcheck");
    }
};

int runVerify(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 2;
    Checker k;
    k.tones = parseTones(argv[2], k.hz);
    k.rate = std::atof(argv[3]);
    k.n = std::atoi(argv[4]);
    if (k.tones == 0 || k.rate <= 0 || k.n <= 0) return 2;
    // missed=K,...: after period K the server's clock runs one period more
    // than the stream (a cycle it ran without this checker).
    std::set<long long> missed;
    if (argc == 6) {
        const std::string list = argv[5];
        if (list.rfind("missed=", 0) != 0) return 2;
        for (size_t at = 7; at < list.size();) {
            const size_t comma = std::min(list.find(',', at), list.size());
            missed.insert(std::atoll(list.substr(at, comma - at).c_str()));
            at = comma + 1;
        }
    }
    Stream st;
    st.label = "recording";
    st.source[0] = st.source[1] = "standard input";
    k.streams.push_back(st);
    k.fit.make(k.n, k.hz, k.tones, k.rate);
    std::vector<float> frames(2 * size_t(k.n)), period(2 * size_t(k.n));
    jack_nframes_t frameTime = 0;
    for (long long p = 0; std::fread(frames.data(), sizeof(float), frames.size(), stdin) == frames.size(); ++p) {
        for (int i = 0; i < k.n; ++i) {
            period[size_t(i)] = frames[2 * size_t(i)];
            period[size_t(k.n + i)] = frames[2 * size_t(i) + 1];
        }
        k.takePeriod(period.data(), Record{jack_nframes_t(k.n), frameTime, double(frameTime) / k.rate});
        frameTime += jack_nframes_t(k.n) * (missed.count(p) ? 2u : 1u);
    }
    k.report();
    return 0;
}

int runCheck(int argc, char** argv) {
    if (argc < 6) return 2;
    Checker k;
    k.statusPath = argv[3];
    k.tones = parseTones(argv[4], k.hz);
    if (k.tones == 0) return 2;
    for (int a = 5; a < argc; ++a) {
        const std::string spec = argv[a];
        const size_t eq = spec.find('='), comma = spec.find(',', eq);
        if (eq == std::string::npos || comma == std::string::npos) return 2;
        Stream st;
        st.label = spec.substr(0, eq);
        st.source[0] = spec.substr(eq + 1, comma - eq - 1);
        st.source[1] = spec.substr(comma + 1);
        k.streams.push_back(st);
    }
    k.client = open(argv[2]);
    if (!k.client) return 1;
    k.rate = jack_get_sample_rate(k.client);
    k.n = int(jack_get_buffer_size(k.client));
    k.fit.make(k.n, k.hz, k.tones, k.rate);
    k.ring.assign(size_t(kRingPeriods) * size_t(k.channels()) * size_t(k.n), 0.0f);
    k.records.assign(kRingPeriods, Record{});
    for (size_t s = 0; s < k.streams.size(); ++s)
        for (int c = 0; c < 2; ++c) {
            const std::string port = "in_" + std::to_string(2 * s + size_t(c) + 1);
            k.streams[s].in[c] = jack_port_register(k.client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (!k.streams[s].in[c]) return 1;
        }
    jack_set_process_callback(k.client, &Checker::process, &k);
    if (jack_activate(k.client) != 0) return 1;
    double lastList = -1e9;
    std::string connections;
    while (!gStop) {
        usleep(100000);
        k.take();
        k.connect();
        // The status at once when a stream's connections change, else every 10 s.
        std::string nowConnected;
        for (const Stream& st : k.streams)
            nowConnected += std::to_string(jack_port_connected(st.in[0])) + std::to_string(jack_port_connected(st.in[1]));
        const double t = now(CLOCK_MONOTONIC);
        if (t - lastList >= 10.0 || nowConnected != connections) {
            lastList = t;
            connections = nowConnected;
            k.listClients();
            k.writeStatus();
        }
    }
    jack_deactivate(k.client);
    k.take();
    k.listClients();
    k.writeStatus();
    k.report();
    jack_client_close(k.client);
    return 0;
}

// ---------------------------------------------------------------------------
// witness
// ---------------------------------------------------------------------------

constexpr long kTickNs = 1000000;       // the witness wakes every 1 ms
constexpr long kKeptNs = 500000;        // a wake later than this is kept
constexpr long kLateNs = 2000000;       // a wake later than this is a long stall
constexpr size_t kKeptStalls = 2000000; // per processor (48 MB, locked)

struct Stall {
    double since;   // the wake before: the processor was last seen running
    double woke;    // the late wake
    double late;    // seconds after its deadline
};

struct Witness {
    int cpu = 0;
    int priority = 0;
    bool failed = false;
    long long wakes = 0, lateWakes = 0, notKept = 0;
    double lateSum = 0;   // seconds late of the wakes over kKeptNs
    double longest = 0, began = 0, ended = 0, work = 0;   // seconds
    std::vector<Stall> stalls;   // reserved before the thread starts

    static double seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; }

    static void* run(void* arg) {
        auto* self = static_cast<Witness*>(arg);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(self->cpu, &set);
        sched_param param{};
        param.sched_priority = self->priority;
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0 ||
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
            self->failed = true;
            return nullptr;
        }
        timespec due{}, woke{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        self->began = seconds(due);
        const double work0 = now(CLOCK_THREAD_CPUTIME_ID);
        timespec last = due;
        while (!gStop.load(std::memory_order_relaxed)) {
            due.tv_nsec += kTickNs;
            if (due.tv_nsec >= 1000000000) {
                due.tv_nsec -= 1000000000;
                ++due.tv_sec;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
            clock_gettime(CLOCK_MONOTONIC, &woke);
            ++self->wakes;
            const long long lateNs =
                (long long)(woke.tv_sec - due.tv_sec) * 1000000000LL + (woke.tv_nsec - due.tv_nsec);
            if (lateNs > kKeptNs) {
                const double late = double(lateNs) * 1e-9;
                self->longest = std::max(self->longest, late);
                self->lateSum += late;
                if (lateNs > kLateNs) ++self->lateWakes;
                if (self->stalls.size() < self->stalls.capacity())
                    self->stalls.push_back({seconds(last), seconds(woke), late});
                else
                    ++self->notKept;
            }
            if (lateNs >= kTickNs) due = woke;   // the missed ticks are not made up
            last = woke;
        }
        self->ended = seconds(last);
        self->work = now(CLOCK_THREAD_CPUTIME_ID) - work0;
        return nullptr;
    }
};

int runWitness(int argc, char** argv) {
    if (argc != 3) return 2;
    const int priority = std::atoi(argv[2]);
    if (priority < sched_get_priority_min(SCHED_FIFO) || priority > sched_get_priority_max(SCHED_FIFO)) return 2;
    // No page fault may delay a wake.
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) std::fprintf(stderr, "vxwitness: memory not locked\n");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    std::vector<Witness> witnesses;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) {
            witnesses.emplace_back();
            witnesses.back().cpu = c;
            witnesses.back().priority = priority;
            witnesses.back().stalls.reserve(kKeptStalls);
        }
    std::vector<pthread_t> threads(witnesses.size());
    for (size_t i = 0; i < witnesses.size(); ++i)
        if (pthread_create(&threads[i], nullptr, &Witness::run, &witnesses[i]) != 0) return 1;
    std::string cpus;
    for (const Witness& w : witnesses) cpus += " " + std::to_string(w.cpu);
    std::printf("vxwitness: one thread on each of the processors%s, SCHED_FIFO %d, waking every %.1f ms; a wake "
                "over %.1f ms late is a long stall; every wake over %.1f ms late is listed\n",
                cpus.c_str(), priority, kTickNs * 1e-6, kLateNs * 1e-6, kKeptNs * 1e-6);
    while (!gStop) usleep(100000);
    for (pthread_t t : threads) pthread_join(t, nullptr);
    int status = 0;
    for (const Witness& w : witnesses) {
        if (w.failed) {
            std::printf("vxwitness: processor %d: could not pin a SCHED_FIFO thread there\n", w.cpu);
            status = 1;
            continue;
        }
        const double span = w.ended - w.began;
        std::printf("vxwitness: processor %d: %lld wakes in %.1f s; late over %.1f ms: %lld (%.0f ms late in all); "
                    "late over %.1f ms: %lld, longest %.2f ms; the witness's own processor time %.2f s (%.3f%% of "
                    "the processor)\n",
                    w.cpu, w.wakes, span, kKeptNs * 1e-6, (long long)w.stalls.size() + w.notKept, w.lateSum * 1000,
                    kLateNs * 1e-6, w.lateWakes, w.longest * 1000, w.work, span > 0 ? 100 * w.work / span : 0.0);
        std::printf("vxwitness: processor %d stalls (monotonic s last seen running/woke late/ms late; every wake over "
                    "%.1f ms late):",
                    w.cpu, kKeptNs * 1e-6);
        for (const Stall& st : w.stalls) std::printf(" %.6f/%.6f/%.3f", st.since, st.woke, st.late * 1000);
        if (w.notKept > 0) std::printf(" and %lld more not kept", w.notKept);
        std::printf("\n");
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string role = argc > 1 ? argv[1] : "";
    const int status = role == "tone"      ? runTone(argc, argv)
                       : role == "card"    ? runCard(argc, argv)
                       : role == "check"   ? runCheck(argc, argv)
                       : role == "verify"  ? runVerify(argc, argv)
                       : role == "witness" ? runWitness(argc, argv)
                                           : 2;
    if (status == 2)
        std::fprintf(stderr, "usage: vx_soak_jack tone NAME F1,F2,... LEVEL\n"
                             "       vx_soak_jack card NAME\n"
                             "       vx_soak_jack check NAME STATUS F1,F2,... LABEL=PORT,PORT [LABEL=PORT,PORT ...]\n"
                             "       vx_soak_jack verify F1,F2,... RATE PERIOD [missed=K,...] < stereo 32-bit floats\n"
                             "       vx_soak_jack witness PRIORITY\n");
    return status;
}
