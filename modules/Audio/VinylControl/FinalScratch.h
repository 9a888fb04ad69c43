// The timecode vinyl decoder: turns the stereo signal of a timecode record or
// CD into a pitch (speed and direction) and, for the types that carry one,
// the needle's absolute time.
//
// The signal is a carrier whose half-waves (null passes) come in the two
// channels a quarter period apart; every half-wave peak carries one bit in
// its height. The decoder finds the peaks of both channels (a raw detector on
// the low-passed signal, a second one after a further high-pass), measures
// the carrier's period for the pitch and the channels' phase order for the
// direction, reads peak heights as symbols and bits, and looks code words up
// (type 4 computes its time; the other types use the shared code tables of
// TimecodeTables.h).
//
// Threads: calculate and the player's readers run on the audio thread (inside
// the sound device's lock); setParameter, setSampleRate and setRecord come
// from the main thread. Parameters are relaxed atomics, read once per call of
// calculate (a block of sample pairs takes no lock and reads them once);
// everything calculate works on is allocated in the constructor, so calculate
// allocates nothing.
// Units: samples (a 64-bit sample counter: a set of days at 192 kHz stays
// far inside it, where an int ran out after 6.2 hours at 96 kHz), ms, table
// times in 1/48 ms.
#pragma once

#include "TimecodeDecoder.h"
#include "TimecodeTables.h"
#include "VinylControl.h"
#include "SignalMath.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class filter;

class FinalScratch : public VinylControl, public TimecodeDecoder {
public:
    using tSampleTime = int64_t;   // a sample counter value
    explicit FinalScratch(double rate);
    ~FinalScratch() override;
    FinalScratch(const FinalScratch&) = delete;
    FinalScratch& operator=(const FinalScratch&) = delete;

    static constexpr int kRing = 250;          // ring capacity
    static constexpr int kRingLength = 130;    // entries of the ring in use
    static constexpr int kRow = kRingLength - 2;
    static constexpr int kHistory = 152;
    static constexpr int kCapture = 2048;
    static constexpr double kSideB = 57600000.0;   // table times of a record's second side start here

    // One input sample pair (16-bit scale).
    void calculate(float left, float right);
    // n input sample pairs, the same as n calls of calculate (left[i], right[i]).
    void calculate(const float* left, const float* right, int n);
    // The same, calling afterEach (context) after every pair: for the timecode
    // following, which reads the decoder after each one.
    void calculate(const float* left, const float* right, int n, void (*afterEach)(void*), void* context);

    // VinylControl and TimecodeDecoder
    int getMaxLengthMs() override;
    double getVinylTime() override { return time / 48.0; }
    void setParameter(int id, double value) override;
    double getParameter(int id, int index) override;
    void setSampleRate(double rate) override;

    // A plain load first: the player asks every frame, and the exchange (a
    // locked instruction) is only needed when the flag is set.
    bool isNewPitch() override { return newPitch && newPitch.exchange(false); }
    bool isNewTime() override { return newTime && newTime.exchange(false); }
    bool isNewCertainPitch() override { return newCertainPitch && newCertainPitch.exchange(false); }
    double getPitch() override { return pitch; }
    double getCertainPitch() override { return certainPitch; }
    double getTime() override;
    double getNullPassTimeSamples() override;
    int getVCMode() override { return mode; }

    bool isNewPitch_NonDestructive() const { return newPitch; }
    int getDirection() const { return direction; }
    int getNrOfPeaks() const { return peakCount; }
    double getNullPassTime() const;
    // Value and time of the peak `offset` entries from a channel's write
    // index (detector 0 raw, 1 filtered), wrapped into the ring length.
    float peaksGetValue(int detector, int channel, int offset) const;
    tSampleTime peaksGetTime(int detector, int channel, int offset) const;

    // Writes the decoded bits to "ts_code" in the support folder's
    // "vinylcontrol" folder (main thread). False when the file cannot be made.
    bool setRecord(bool on);
    // The file setRecord writes.
    static std::string recordPath();

    // For tests and the deck's diagnostics.
    int getType() const { return type; }
    int getPolarityCounter() const { return polarityCounter; }
    bool isInverted() const { return inverted; }
    int getSideCounter() const { return sideCounter; }
    int getCodeA() const { return codeA; }
    int getCodeB() const { return codeB; }
    int historyEntry(int i) const { return i >= 0 && i < kHistory ? hist[i] : 0; }   // newest last

    // Starts the sample counter at `samples`, as if that many had passed
    // before (tests of a long set, without playing it through).
    void startCounterAt(tSampleTime samples) { sampleCounter = lastPeakSample = samples; }

    // Table time of a Vellmix (type 4) frame number.
    static double vellmixFrameTime(int frame) { return frame * 16 * 0.38461538461538464 * 48; }

private:
    struct Detector {
        float value[2][kRing];
        tSampleTime time[2][kRing];
        int write[2];
        int committed[2];      // peaks committed so far (capped), for start-up
        float before[2];       // value of the last committed peak (write - 1)
        int threshold;
        float thresholdValue;  // threshold as the float it is compared as
        float minimum, maximum;
        int count;
        float level;
        bool newPeak;
        void clear();
    };

    // The parameters one block of calculate reads once.
    struct BlockSettings {
        float gain;
        bool filtering;
        int type;
        bool pause;          // pause after a good time, for this type
        int pitchMethod;
        bool stereoHighPass; // both channels' high-pass in one step
    };
    [[gnu::always_inline]] inline bool pair(float left, float right, const BlockSettings& s);
    template <int c>
    [[gnu::always_inline]] inline bool channel(float v, float filtered, const BlockSettings& s);
    void captureSample(float left, float right);
    template <bool raw>
    [[gnu::always_inline]] inline void feed(Detector& d, int c, float x);
    int idx(const Detector& d, int c, int back) const {
        // back is at most a ring length and a bit: two adds, no division.
        int i = d.write[c] - back;
        if (i < 0) i += kRingLength;
        if (i < 0) i += kRingLength;
        return i;
    }
    float val(const Detector& d, int c, int back) const { return d.value[c][idx(d, c, back)]; }
    tSampleTime tim(const Detector& d, int c, int back) const { return d.time[c][idx(d, c, back)]; }
    bool isMax(const Detector& d, int c, int back) const { return val(d, c, back) > val(d, c, back + 1); }

    void directionAndCount();
    void pitchMethod2(int c);
    void pitchMethod01(bool extend);
    void levelsAndSymbols(int c);
    void searchAndAccept();
    [[gnu::always_inline]] inline void polarityCheck(int t);
    double nullPassSamples44() const;

    // Searches: 0 when nothing was found, else kRingLength - k (reference k back).
    int searchTimeCodeFS();
    int searchTimeCodeVDJ();
    int searchTimeCodeSSL();
    int searchTimeCodeVLX();
    int searchTimeCodeMV();
    int searchTimeCodeTS();
    bool acceptVellmixFrame(const int* e, const int* d, tSampleTime tRef, int back);
    // Type 2 and 6 lookups with the side counter.
    double sideChecked(double t, double tPrev);
    // Reads a code bit from the history pair (i, i + 1); -1 when they differ.
    int pairBit(int i) const { return hist[i] == hist[i + 1] ? hist[i] : -1; }
    bool readPairs(int first, int stride, int count, int& word) const;
    // Stores a found code and its reference peak; returns kRingLength - back.
    int foundCode(int a, int b, int c, int d, int channel, int back);
    int rowOfTime(int c, tSampleTime t, bool after) const;

    // rate
    Relaxed<double> sampleRate;
    Relaxed<double> rateRatio;
    Relaxed<double> msPerSample;
    std::unique_ptr<filter> lowPass, highPass;
    std::unique_ptr<Detector> rawPeaks, peaks;

    tSampleTime sampleCounter = 0;
    int blockType = -1;        // the type of the last block
    tSampleTime lastPeakSample = 0;
    int sym[2][kRow] = {};     // symbols -2, -1, 1, 2; newest last
    int hist[kHistory] = {};   // bit history, newest last
    double candidate[2][2] = {};   // pitch candidates [channel][minima, maxima]
    Relaxed<double> pitch{0.0};
    Relaxed<double> certainPitch{0.0};
    Relaxed<int> direction{1};
    Relaxed<int> peakCount{0};
    int lastSign[2] = {1, 1};
    Relaxed<int> codeA{0}, codeB{0};
    int codeC = 0, codeD = 0;
    int prevA = 0, prevB = 0;
    Relaxed<double> time{0.0};
    double lastTime = 0.0;
    Relaxed<tSampleTime> codeSample{0};
    int refChannel = 0, refBack = 0;   // reference peak of the last found code
    int polarityCounter = 0;
    bool inverted = false;
    int sideCounter = 0;
    float maxHigh = -80000, maxLow = 80000, minHigh = -80000, minLow = 80000;
    float upperMid = 0, lowerMid = 0;
    Relaxed<bool> newPitch{false}, newTime{false}, newCertainPitch{false};
    Relaxed<int> goodTimes{0}, decodes{0};
    int sinceGood = 320;
    Relaxed<int> averageLevel{0};

    // parameters
    Relaxed<int> type{0};
    Relaxed<int> tableType{0};   // 7 keeps its own table while decoding as 2
    Relaxed<int> mode{0};
    Relaxed<double> spanMs{7.0};
    Relaxed<double> speedMultiplier{1.0};
    Relaxed<double> timeOffset{2000.0};
    Relaxed<float> inputGain{1.0f};
    Relaxed<int> minThreshold{350};
    Relaxed<int> maxThreshold{4000};
    Relaxed<bool> filtering{true};
    Relaxed<bool> pauseAfterGood{false};
    Relaxed<int> pitchMethod{2};
    Relaxed<bool> clearRequest{false};

    // calibration capture
    int16_t capture[kCapture] = {};
    Relaxed<int> captureCount{0};
    Relaxed<bool> capturing{false};

    // bit record
    FILE* record = nullptr;
    char recordBuffer[BUFSIZ];
    Relaxed<bool> recording{false};
    int recordColumn = 0;
};
