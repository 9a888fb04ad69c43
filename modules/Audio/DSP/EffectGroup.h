// The effect chain of one deck or of the master output: a fixed set of
// signal blocks addressed by effect number, each switched on or off, with
// numeric parameters routed as (effect, parameter, value), run one stereo
// frame at a time in a fixed order. Samples are floats at 16-bit scale.
//
// Effect numbers: 0 level meter, 1 spectrum feed, 2 tempo detector of the
// spectrum analyser, 4 limiter, 6 equaliser, 8 echo, 9 flanger, 10 clip
// guard, 12 gapper, 13 reverb, 14 DC blocker, 15 low-/high-pass knob,
// 17 bit crusher, 18 equaliser with kills. Other numbers are ignored.
//
// Threads: process and processBlock run on the audio thread and neither
// lock nor allocate. The spectrum feed (effect 1) only queues the mono
// samples there: its analyser and tempo detector run on the spectrum feed's
// worker thread (AnalyserFeed.h), which takes them in the same order.
// Parameter, state and impulse-response calls come from other threads.
// Blocks made on first use (spectrum analyser with its feed, echo, reverb,
// crusher) are published with a compare-and-swap (release) before their on
// flag is set (release); process loads flag and pointer with acquire. Only
// getImpulseResponse takes a lock, its own, against other callers of it.
#pragma once

#include "SignalMath.h"

#include <atomic>
#include <mutex>
#include <string>

class fft;
class AnalyserFeed;
class filter;
class agc_limiter;
class Statistical;
class ThreeBandEQ;
class AdvancedEcho;
class Flanger;
class Gapper;
class Reverb;
class BitCrusher;

class EffectGroup {
public:
    static constexpr int kImpulseLength = 1024;   // samples fed to measure a response
    static constexpr int kResponseBins = 512;     // values written by getImpulseResponse

    explicit EffectGroup(double samplerate);
    virtual ~EffectGroup();
    EffectGroup(const EffectGroup&) = delete;
    EffectGroup& operator=(const EffectGroup&) = delete;

    // On exactly when state is 1.
    void setEffectState(int effect, int state);
    int getEffectState(int effect) const;
    void setParameter(int effect, int param, double value, int unused = 0);
    double getParameter(int effect, int param, int index = 0);

    void process(float* left, float* right);
    // frames frames in place: the same samples as process for each frame in
    // turn (each block runs over all of them before the next one starts;
    // the on flags are read once per call).
    void processBlock(float* left, float* right, int frames);
    void setSamplerate(double rate);
    double getSamplerate() const { return rate; }

    // The echo's ring (the loop recorder, 1.7 MB) is made resident when the
    // echo is made, or, after deferBuffers, only once prepareBuffers is
    // called: a chain that runs only while its deck holds a song defers them
    // at its start and prepares them before the deck takes a song (not on
    // the audio thread), so decks never used cost no memory. Until then the
    // ring reads as silence, as a fresh one does.
    void deferBuffers() { buffersWanted = false; }
    void prepareBuffers();
    // Whether the echo is made and its ring resident.
    bool echoRingResident() const;

    fft* getFFTObject();
    // Hands every sample the audio thread queued for the spectrum analyser
    // to it now, instead of at the feed's next visit (not the audio thread).
    void drainAnalyserFeed();
    // Power spectrum (512 values) of the equaliser (which = 6), the knob
    // (15) or both (negative) measured with a 1024-sample impulse.
    void getImpulseResponse(float* out, int which);

    int getNbPresets(int) const { return 0; }
    int getCurrentPreset(int) const { return 0; }
    void setPreset(int, int) {}
    std::string getEffectName(int) const { return std::string(); }
    std::string getParamName(int, int) const { return std::string(); }
    std::string getParamLabel(int, int) const { return std::string(); }
    std::string getParamDisplay(int, int) const { return std::string(); }
    std::string getPresetName(int, int) const { return std::string(); }

    // The blocks, for the deck and for tests (null while not made).
    ThreeBandEQ* getEqualiser() const { return eq; }
    agc_limiter* getLimiter() const { return limiter; }
    filter* getKnobFilter(bool highPass) const { return highPass ? knobHP : knobLP; }
    bool isMade(int effect) const;

private:
    static constexpr int kSlots = 19;

    fft* obtainSpectrum();
    AdvancedEcho* obtainEcho();
    Reverb* obtainReverb();
    BitCrusher* obtainCrusher();
    void setKnob(double v);
    void applyKillGain(int band);
    bool flag(int effect) const { return on[effect].load(std::memory_order_acquire); }

    Relaxed<double> rate;
    std::atomic<bool> on[kSlots];

    Statistical* meter;
    std::atomic<fft*> spectrum{nullptr};
    std::atomic<AnalyserFeed*> feed{nullptr};   // the spectrum's samples from the audio thread
    agc_limiter* limiter;
    ThreeBandEQ* eq;
    std::atomic<AdvancedEcho*> echo{nullptr};
    std::atomic<bool> buffersWanted{true};   // made blocks make their buffers resident
    Flanger* flanger;
    Gapper* gapper;
    std::atomic<Reverb*> reverb{nullptr};
    std::atomic<BitCrusher*> crusher{nullptr};
    filter* knobLP;
    filter* knobHP;
    Relaxed<double> knob;

    Relaxed<double> killGain[3];   // effect 18: low, mid, high (-1..1)
    Relaxed<bool> kill[3];

    float dcState[2] = {0.0f, 0.0f};

    std::mutex impulseLock;        // guards impulseAnalyser and the filters' channel 2
    fft* impulseAnalyser = nullptr;
};
