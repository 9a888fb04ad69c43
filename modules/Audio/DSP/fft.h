// Spectrum analyser: takes one mono sample at a time (16-bit scale),
// runs overlapping windowed real FFTs (2 windows of 1024 samples by
// default, so one block every N / windows samples), reduces each power
// spectrum to 16 and to 32 bands normalised against slowly decaying band
// peaks, keeps the last 16 band snapshots with their times, and feeds every
// sample and every block to its tempo detector.
//
// Threads: addSample and addSamples run on the feeding thread (the track-loading thread,
// the audio callback or an analyser thread) and only tries the lock, so it
// never waits; setWindowParams, resetBPM and getMostRecentData wait for it.
// getFFT_Data, getBPM and getNrOfBeats read without the lock (snapshots
// are atomics). Times are milliseconds on the analyser's own sample clock
// (sample counter / (sample rate / 1000)).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class RealFFT;
class bpm_detection;

class fft {
public:
    static constexpr int kMaxWindows = 16;
    static constexpr int kSnapshots = 16;
    static constexpr int kMaxSize = 65536;
    static constexpr int kMinSize = 16;

    explicit fft(double samplerate);
    virtual ~fft();
    fft(const fft&) = delete;
    fft& operator=(const fft&) = delete;

    // Window set-up: count 1..16, n a power of two from 16 to 65536,
    // type 1 Hamming, 0 Nuttall, others keep the previous window values.
    // Returns false (and changes nothing) for an unusable count or size.
    bool setWindowParams(int count, int n, int type);

    // 0 size, 1 number of windows, 2 window type, 3 sample rate, 4 BPM on.
    void setParameter(int id, double value);
    double getParameter(int id);

    // One input sample. -1 when the lock was busy (the sample is lost),
    // 1 when at least one block completed with it, else 0.
    int addSample(double sample, int windowed = 1);
    // The same, with the sample counter set so that this sample is frame.
    int addSample(double sample, int windowed, long long frame);
    // Up to count samples under one try of the lock, as addSample would take
    // them one by one, stopping after the sample that completes a block so
    // that its snapshot can be read. With firstFrame >= 0 the samples are
    // frames firstFrame, firstFrame + 1, ... (the three-argument addSample).
    // *taken: samples used (0 when the lock was busy). Returns -1 when the
    // lock was busy, 1 when the last sample taken completed a block, else 0.
    int addSamples(const float* samples, int count, int windowed, long long firstFrame, int* taken);

    // Latest snapshot (delay below 20 ms; callers pass 0 or 6): n < 32 the
    // first n (at most 16) of its 16 bands; 32..47 the first n (at most 32)
    // of its 32 bands; 48 or more the 16 bands to out and the 32 to out2.
    // Returns the snapshot time in ms, or -1 when it was handed out before.
    double getFFT_Data(float* out, float* out2, double delay, int n);

    // The first 512 values of the last power spectrum (zeros beyond N / 2).
    void getMostRecentData(float* out);

    void resetBPM();
    float getBPM();          // the detector's tempo, 0 outside 0..300
    static float boundedTempo(float t) { return (t >= 0.0f && t <= 300.0f) ? t : 0.0f; }
    int getNrOfBeats();      // the detector's confidence, 0..299
    bpm_detection* getBPMDetection() { return detector.get(); }

    // Number of FFT bins in a band of the 16- or 32-band reduction; 0 else.
    static int getSpectrumCount(int band, int bandCount);
    // Band reduction of a power spectrum of this analyser's size (N / 2
    // values) into count (16 or 32) values from 0 to 1.
    void simplifySpectrum(const float* power, float* out, int count);

private:
    struct WindowBuffer {
        std::vector<double> data;
        int pos = 0;
    };
    void computeWindow(int type);
    // The samples of addSample / addSamples with the lock held.
    template <typename Sample>
    int feed(const Sample* samples, int count, int windowed, bool framed, long long firstFrame, int* taken);
    // The sample counter after count more samples (framed: lastFrame is the
    // last one's frame number).
    void advanceCounter(bool framed, long long lastFrame, int count);
    // Transforms every window that is full and publishes its snapshot.
    void completeBlocks(int windowed, bool bpm);

    std::vector<double> window;
    std::unique_ptr<RealFFT> transform;
    std::vector<WindowBuffer> buffers;
    int nWindows = 0;
    int N = 0;
    int windowType = -1;

    std::array<std::array<std::atomic<float>, 16>, kSnapshots> snap16{};
    std::array<std::array<std::atomic<float>, 32>, kSnapshots> snap32{};
    std::atomic<int> writeIndex{0};                 // next snapshot to write
    std::array<std::atomic<double>, kSnapshots> snapTime{};   // ms
    long long sampleCounter = 0;                    // wraps after 2147483645
    std::atomic<double> lastHandedOut{0.0};         // ms; 0 also stands for the empty rings

    std::unique_ptr<bpm_detection> detector;
    std::atomic<bool> bpmOn{true};
    std::atomic<double> sampleRate;

    std::mutex lock;
    std::array<double, 16> peaks16{};
    std::array<double, 32> peaks32{};
    std::vector<float> power;                       // N values, first N/2 hold the last block
};
