// One sound device as the mixer sees it: its buffers, its routing of decks,
// inputs and buses to device channels, its recorder, its lock, the watchdog,
// and the mixing pass `calculateBuffers` that builds every output of one
// audio buffer. The platform device class derives from this one: it opens
// the hardware, copies the hardware input into the input rings, calls
// `calculateBuffers` once per buffer and writes the results out (through the
// interleaved writers below or its own).
//
// Buffers: every buffer holds one channel of 32-bit floats at 16-bit scale
// (full scale 32767); a stereo signal is a pair (left, right); a frame is one
// sample of each channel of a pair. Positions in rings are frames.
//
// Threads and locks:
//  - Construction, initBuffers, routing, prepareCrossDevice, checkConnection
//    (the watchdog) and the destructor run on the main thread. Routing is
//    written under the device lock (or before the device runs); buffers are
//    sized under the device lock (another device's pass may be handing its
//    cue bus to this one while it connects). Fields that other threads read
//    without the lock (bufferSize, samplerate, the counters) are atomics.
//  - calculateBuffers, fillInputBuffer, fillCueOutBuffer and the writers run
//    on the device's audio thread. The pass only tries the device lock: when
//    the main thread holds it (Vellmix::enterAudioDevicesCS around a change)
//    the pass writes silence for that buffer and counts it.
//  - fillInputBuffer writes another device's input ring without its lock:
//    one producer, one consumer; the write position is published (release)
//    after the samples are stored, and the consumer reads it (acquire) before
//    it reads the samples.
//  - The cue ring works the same way: the mixing device's pass (the one
//    producer) copies each cue block into the cue device's ring as it is,
//    without that device's lock, and the cue device's pass (the one
//    consumer) takes one buffer from it when one is there and plays silence
//    when none is. The two passes run in no fixed order (two clients of one
//    JACK server, two sound cards), so a block is never copied straight into
//    the cue device's buffers: it would be played a buffer early or late,
//    twice or never. Two clients of one JACK server run on one clock: each
//    block carries the server's cycle it was made in, and the consumer
//    plays each buffer the block made a fixed two cycles before its own,
//    with every frame as it came (the cycles say which block that is, so a
//    period lost or run twice on either side never moves the lag; see
//    takeOnOneClock). On two clocks (two
//    cards) the consumer converts the source rate to its own by linear
//    interpolation and holds the ring's fill near its target by a small
//    continuous ratio (the drift between the cards' clocks), never by
//    throwing away or repeating frames. The ring is replaced only by the
//    main thread while it holds both devices' locks (prepareCrossDevice, or
//    the mixing device's checkConnection), so neither pass runs then.
//  - A device's callback may run until `disconnect` returns: a class that
//    overrides what the pass calls (calculateBuffers) disconnects in its own
//    destructor, before its part of the object is gone.
//  - An input hand-over between two rates converts by linear interpolation
//    that carries its read position from one block to the next (the
//    fraction of a frame and the block's last frame), so no fraction of a
//    frame is lost per buffer and the receiving ring neither drains nor
//    fills over time.
//  - Nothing in the pass allocates: deck limiters are made by setRouting
//    helpers (prepareRouting), the hand-over scratch and the cue ring by
//    initBuffers and prepareCrossDevice; a cue ring found too small asks the
//    main thread (the mixing device's checkConnection) to grow it.
#pragma once

#include "CallbackTiming.h"
#include "DeviceRecorder.h"
#include "SignalMath.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class Vellmix;
class VellmixPlayer;
class agc_limiter;

class VellmixAudioDevice {
public:
    static constexpr int kNbDecks = 4;
    static constexpr int kNbInputs = 4;
    static constexpr int kNbBuses = 3;               // master, rear, fourth
    enum { BUS_MASTER = 0, BUS_REAR = 1, BUS_FOURTH = 2 };
    static constexpr int kHandOverRatio = 8;         // the largest rate ratio an input hand-over resamples to
    static constexpr double kWatchdogSilenceMs = 5000.0;
    static constexpr int kWatchdogMinSamples = 44100;

    explicit VellmixAudioDevice(Vellmix* app);
    virtual ~VellmixAudioDevice();
    VellmixAudioDevice(const VellmixAudioDevice&) = delete;
    VellmixAudioDevice& operator=(const VellmixAudioDevice&) = delete;

    // ---- virtual operations the platform class overrides ----
    virtual bool isConnected() { return connected; }
    // Base: empties the cue ring; the platform class opens the device.
    virtual bool connect();
    // Stops the device: when it returns, its callback has ended.
    virtual void disconnect() { connected = false; }
    // The watchdog, once per frame on the main thread: -1 not connected or
    // never called back, -2 reconnected on request, -3 reconnected after a
    // silence, 0 healthy. Also grows a cue ring the pass found too small and
    // makes limiters that routing without prepareRouting left out.
    virtual int checkConnection();
    virtual int getCurrentBufferSize() { return bufferSize; }
    virtual void setPreferedBufferSize(int n) { preferredBufferSize = n; }
    virtual void setPreferedSamplerate(int n) { preferredSamplerate = n; }
    virtual bool isDevice(const std::string& text) { return true; }
    virtual std::string getDeviceName() { return deviceName; }
    virtual std::string getDeviceType() { return std::string(); }
    // Interleaved hardware writers: the pair into channels left and right of
    // `count` frames of channelCount channels in the sampleBits/sampleFloat
    // format (16, 24, 32-bit integer, 32-bit float). Integer formats
    // saturate. Nothing for a channel outside 0..channelCount-1.
    virtual void fillOutputFromBuffer(void* interleaved, int count, float** pair, int left, int right);
    // The same, adding to what the buffer holds (16, 32-bit integer and float).
    virtual void fillOutputFromBufferAccumulate(void* interleaved, int count, float** pair, int left, int right);

    // ---- set-up (main thread) ----
    // Sizes every buffer for passes of `frames` frames (buffers only grow).
    void initBuffers(int frames);
    // After routing changes (under the lock or before the device runs):
    // makes the limiters of the decks this device plays in external-mixer mode.
    void prepareRouting();
    // After both devices of a hand-over know their rate and buffer size:
    // sizes this device's hand-over scratch and its cue device's ring.
    void prepareCrossDevice();
    // Grows the cue ring to hold `frames` frames (main thread; takes this
    // device's lock; the caller holds the lock of the device that feeds it).
    void growCueRing(int frames);
    int getNbRequiredChannels();

    void enterCS() { lock.lock(); }
    void leaveCS() { lock.unlock(); }
    bool tryEnterCS() { return lock.try_lock(); }

    // ---- audio thread ----
    // The mixing pass over bufferSize frames. False when the device lock was
    // held elsewhere: then every output buffer holds silence.
    virtual bool calculateBuffers();
    // Another device hands one block of input `input` to this device.
    void fillInputBuffer(float** pair, int count, int input);
    // The mixing device hands its cue bus to this cue-only device (its pass,
    // under its own lock; not this device's), with the server's cycle its
    // pass played when it has one.
    void fillCueOutBuffer(float** pair, int count, double sourceRate, bool cycleKnown = false, uint32_t cycle = 0);
    // The platform, before a pass (the pass's thread): the sound server's
    // frame time of the cycle the pass plays (two clients of one JACK server
    // share them). A pass not told one (another kind of device, a stream's
    // stand-in clock) has none.
    void cycleFrame(uint32_t frameTime) {
        nextCycle = frameTime;
        nextCycleKnown = true;
    }
    // The platform tells the watchdog that a callback of `frames` frames ran.
    void noteCallback(int frames);
    // Clears every bus, cue and deck buffer of the current pass.
    void writeSilence();
    // Hands a block of silence to the cue device (a pass that could not mix).
    void handSilentCue();
    // The platform skipped `periods` of this device's passes (its stream was
    // still busy with an earlier one): a cue device passes over their frames,
    // a mixing device hands its cue device that many blocks of silence. The
    // pass's thread, outside the pass.
    void periodsLost(int periods);
    static constexpr int kSilentFrames = 8192;  // the largest buffer of a sound server
    // Nothing routed to this device can sound: no deck or sampler slot
    // plays, no input is taken (timecode, live feed, hand-over, recorder),
    // no other device's block waits in its rings and no mixing device handed
    // it a cue block since its last pass. The pass only.
    bool nothingCanSound();

    // ---- rest ----
    // The pass found nothing that can sound and every output below half a
    // 16-bit step for kRestAfterSeconds (effect tails rung out, meters at
    // zero): it then only writes silence until something can sound again.
    // Written by the pass, read anywhere.
    static constexpr double kRestAfterSeconds = 0.5;
    Relaxed<bool> atRest{false};

    // Pairs of the current pass (valid after initBuffers).
    float** deckPair(int deck) { return deckBuffers[deck]; }
    float** busPair(int bus) { return busBuffers[bus]; }
    float** cuePair() { return cueBuffers; }
    float** inputPair(int input) { return inputRings[input]; }

    // ---- identity and state ----
    Vellmix* app;                       // the application object; its decks are read by the pass
    Relaxed<bool> connected{false};     // the device runs
    std::string deviceName;
    std::string errorText;              // last set-up error
    int preferredBufferSize = 0;        // 0 keeps the device's own
    int preferredSamplerate = 0;
    Relaxed<double> samplerate{44100.0};
    int sampleBits = 0;                 // bits per interleaved hardware sample: 16, 24 or 32
    bool sampleFloat = false;           // the interleaved hardware format is float
    int channelCount = 0;               // channels per interleaved hardware frame
    Relaxed<double> load{0.0};          // smoothed share of the buffer period spent in one callback

    // ---- buffers (sized by initBuffers) ----
    Relaxed<int> bufferSize{0};         // frames of the current pass (written under the lock, read anywhere)
    int allocatedSize = 0;              // frames the buffers were allocated for
    int inputRingSize = 0;              // frames of each input ring: 4 x allocatedSize
    std::atomic<int> inputWrite[kNbInputs] = {};
    std::atomic<int> inputRead[kNbInputs] = {};
    int liveLatency = 0;                // frames a live input holds before a deck plays it
    bool liveWaiting = false;           // a live input is refilling after an underrun
    // The cue ring (see the top of this file). Positions count frames since
    // the ring was made: the producer alone writes cueWritten, the consumer
    // alone cueTaken; their difference is the fill.
    int cueRingSize = 0;                // frames; 0: no ring
    std::atomic<long long> cueWritten{0};
    std::atomic<long long> cueTaken{0};
    // Each block's first position and the server's cycle it was made in
    // (when its pass had one), by block number modulo kCueTags; written by
    // the producer before it counts the block in cueBlocks (release) and
    // moves cueWritten. The ring holds far fewer blocks than there are
    // slots, so a slot the consumer reads is never being rewritten.
    struct CueTag {
        std::atomic<long long> start{0};
        std::atomic<uint32_t> cycle{0};
        std::atomic<bool> known{false};
    };
    static constexpr int kCueTags = 64;
    CueTag cueTags[kCueTags];
    std::atomic<long long> cueBlocks{0};
    int cueRingFill() const {
        return static_cast<int>(cueWritten.load(std::memory_order_acquire) - cueTaken.load(std::memory_order_acquire));
    }
    Relaxed<int> cueRingBlock{0};       // frames the last cue block brought (the producer's block)
    Relaxed<double> cueSourceRate{0.0}; // the rate of the frames in the ring
    Relaxed<bool> cueRestart{false};    // the consumer drops what waits and refills (a new connection)
    Relaxed<bool> cueOverflowed{false}; // the producer found the ring full: the consumer plays from the newest frames
    // Cue blocks a mixing device handed over (fillCueOutBuffer), kept or
    // dropped. A device that plays another's cue can sound while that one
    // hands blocks: its own decks and rings may all be idle.
    std::atomic<unsigned> cueBlocksIn{0};
    unsigned cueBlocksSeen = 0;         // cueBlocksIn at the start of the last pass (pass only)
    bool cueFed = false;                // a cue block came since the pass before (pass only)
    // The consumer's state (pass only): waiting for the ring to fill before
    // it plays; the read position's fraction of a frame past cueTaken; the
    // frames beyond its base target that underruns added; the spare fill
    // summed over the current window, the window's passes and frames, the
    // windows since the start, the first full window's average (the
    // baseline), the windows in a row the average stayed far from it; the
    // steering (-1 slower, +1 faster, 0 none).
    bool cueRingWaiting = true;
    bool cueOneClock = false;           // the last pass found both devices on one server's cycles
    uint32_t cuePlayedCycle = 0;        // one clock: the last pass's cycle
    long long cuePlayedStart = -1;      // and the ring position of the block it played (-1: silence)
    double cuePosition = 0.0;
    int cueExtra = 0;
    int cueSinceBlock = 0;              // frames played since a block last came
    int cueLostSeen = 0;                // passesLost at the last pass
    double cueSpareSum = 0.0;
    int cueWindowPasses = 0;
    int cueWindowFrames = 0;
    int cueWindows = 0;
    double cueBaseline = 0.0;
    int cueOutside = 0;
    int cueSteer = 0;
    // What the consumer did, for tests and the log (written by its pass).
    Relaxed<double> cueRatio{1.0};      // the drift correction on the rate ratio
    Relaxed<int> cueUnderruns{0};       // passes that found less than a buffer: silence, then a refill
    Relaxed<int> cueLagSteps{0};        // one clock: passes that played another block than the one two cycles back, or none
    Relaxed<int> cueLatencyFrames{0};   // frames of this device's rate that waited in the ring after the last pass
    // The seconds over which the ring's fill is averaged, and the largest
    // correction of the ratio.
    static constexpr double kCueWindowSeconds = 2.0;
    static constexpr double kCueMaxCorrection = 0.005;
    static constexpr int kCueRingBlocks = 16;  // the ring holds this many of the larger of the two blocks
    static constexpr int kCueSpareBlocks = 3;  // blocks beyond a buffer the ring holds when it starts to play
    // One clock: the cycles the headphones play behind the master.
    static constexpr int kCueLagCycles = 2;

    // ---- routing (channel numbers are 0-based device channels, -1 none) ----
    bool mixesInternally = false;       // builds master, rear, fourth and cue (normal mode)
    bool deckOnDevice[kNbDecks] = {};
    int deckOutputChannels[kNbDecks][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    int busChannels[kNbBuses][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    int cueChannels[2] = {-1, -1};
    int inputChannels[kNbInputs][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    VellmixPlayer* timecodeDecks[kNbInputs] = {};
    VellmixPlayer* liveFeedDecks[kNbInputs] = {};
    VellmixAudioDevice* inputTargets[kNbInputs] = {};
    VellmixAudioDevice* cueOutDevice = nullptr;
    DeviceRecorder* recorder = nullptr;
    int recordInput = -1;               // the input the recorder takes; -1 the master bus
    agc_limiter* limiters[kNbDecks] = {};

    // ---- watchdog ----
    Relaxed<double> lastCallbackTime{0.0};  // ms of the program clock
    std::atomic<int> windowSamples{0};      // frames called back since windowStart
    Relaxed<double> windowStart{0.0};       // ms
    int timeouts = 0;
    int reconnects = 0;
    Relaxed<bool> reconnectRequested{false};

    // ---- the server's cycle of the current pass (see cycleFrame) ----
    Relaxed<uint32_t> nextCycle{0};
    Relaxed<bool> nextCycleKnown{false};
    uint32_t passCycle = 0;             // pass only
    bool passCycleKnown = false;

    // ---- what the pass could not do (read by tests and the log) ----
    Relaxed<int> skippedPasses{0};          // passes that found the device lock held
    std::atomic<int> passesLost{0};         // buffers that played silence for a held lock (this class's or the platform's)
    Relaxed<int> droppedCueBlocks{0};       // cue blocks dropped: the ring full (its player held up) or too small
    Relaxed<int> droppedInputBlocks{0};     // input blocks dropped: ring full or scratch too small
    Relaxed<int> cueRingWanted{0};          // frames the cue ring should hold (0: big enough)
    CallbackTiming callbackTiming;          // each pass's wall and processor time against its period

protected:
    std::recursive_mutex lock;          // held for the whole mixing pass

private:
    void processInputs(int n);
    void processDecks(int n);
    void cueStep(int deck, int n);
    void mixInternally(int n);
    void recordMaster(int n);
    void mixExternally(int n);
    void beginPassCycle();
    void takeCueRing(int n);
    bool takeOnOneClock(int n, long long written, long long blocks, long long& taken);
    void readCueRing(int n, long long taken, double step);
    void steerCueRing(int spare, int chunk, int n);
    void handCueSilence(int blocks, bool tagged);
    void handOverInput(int i, int n);
    void writeInterleaved(void* interleaved, int count, float** pair, int left, int right, bool add);

public:
    // Linear interpolation from one rate to another over a stream that
    // arrives in blocks: the position of the next output frame is kept in
    // source frames relative to the next block's start (-1 is the previous
    // block's last frame, kept in `last`), so block after block yields
    // exactly targetRate / sourceRate frames per source frame on average.
    struct RateConverter {
        double phase = 0.0;
        float last[2] = {0.0f, 0.0f};
        void reset() { *this = RateConverter(); }
        // Converts `count` frames of `in` and writes at most `capacity`
        // frames to `out` (wrapping at `ringSize` from `at` when ringSize > 0);
        // returns the frames written.
        int convert(float* const* in, int count, double sourceRate, double targetRate, float* const* out, int at,
                    int ringSize, int capacity);
    };

private:

    std::vector<float> storage;         // every buffer, carved out by initBuffers
    std::vector<float> handOverStorage; // resampled pair of an input hand-over
    std::vector<float> cueRingStorage;
    float* deckBuffers[kNbDecks][2] = {};
    float* busBuffers[kNbBuses][2] = {};
    float* cueBuffers[2] = {};
    float* inputRings[kNbInputs][2] = {};
    float* handOver[2] = {};
    int handOverFrames = 0;             // frames per channel of the hand-over scratch
    RateConverter handOverRate[kNbInputs];  // each input hand-over's conversion (pass only)
    int quietFrames = 0;                // frames of silent passes in a row (pass only)
    bool outputsSilent(int n) const;
    float* cueRing[2] = {};
};
