// Background song analyser: decodes a whole song file on its own thread
// ("analyser_thread"), as fast as the decoder goes, and produces the tempo and
// its confidence, the ReplayGain title gain, the largest sample value, the
// length and the overview waveform with its three coarse frequency bands.
//
// Threads: init, setParameter, close and destruction run on the owner's thread
// (the background worker); the analysis runs on the analyser's thread, one
// block per step under the analyser's lock. getParameter may be polled from the
// owner's thread while the analysis runs: tempo, confidence, peak, length and
// progress are atomics published after each step; the title gain takes the
// lock (and is given only once the whole file went through); the stripes are
// read from the waveform, whose readers take no lock.
// Units: length, frames done and stripe positions are frames of the file;
// peak is at 16-bit scale (full scale 32767); gain in dB.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>

class AudioDecoder;
class GainAnalysis;
class WaveForm;
class fft;

class FModAnalyser {
public:
    FModAnalyser();
    virtual ~FModAnalyser();
    FModAnalyser(const FModAnalyser&) = delete;
    FModAnalyser& operator=(const FModAnalyser&) = delete;

    // Opens the file and starts the analysis thread. 0 on success, -1 for an
    // empty path or when the thread cannot start, else the decoder's error.
    int init(const std::string& path);

    // id 12 with a value above 10: number of overview stripes.
    void setParameter(int id, double value, double value2 = 0.0);
    // See the table in the .cpp: 1 tempo, 2 confidence, 3 title gain, 4 peak,
    // 5 length, 6 frames done, 7 sample rate, 9 overview stripe, 11 overview
    // maximum, 12 stripe count.
    double getParameter(int id, int index = 0);

    // One analysis step: 0 after a block, -1 when no file is open or the end
    // of the file is reached.
    int process();

    // Stops the thread (waiting for its current step) and closes the file.
    void close();

    // The waveform of the open file (null when none); the caller reads its
    // coarse bands once the analysis is done.
    WaveForm* getWaveForm() { return waveForm; }

    // True while the analysis thread runs.
    bool isRunning() const { return threadRunning.load(std::memory_order_acquire); }

private:
    static void* analyserThread(void* arg);
    void stopThread();
    void publishResults();

    static constexpr int kBlockBytes = 576000;              // one decoder read per step
    static constexpr int kBlockSamples = kBlockBytes / 2;    // 16-bit samples

    AudioDecoder* decoder = nullptr;
    int channels = 2;
    float sampleRate = 44100.0f;
    std::string path;
    pthread_mutex_t lock;                      // recursive; held for a whole step
    fft* spectrum = nullptr;                   // 44100 Hz at construction, 3 windows
    std::atomic<int> length{0};                // frames
    std::atomic<int> framesDone{0};            // frames analysed
    GainAnalysis* gainAnalysis = nullptr;      // per file, at the file's rate
    double cachedTitleGain = 0.0;
    bool titleGainCached = false;
    std::atomic<float> peak{0.0f};             // largest |sample|, 16-bit scale
    bool fileOpen = false;
    int nbStripes = 300;                       // overview stripes
    WaveForm* waveForm = nullptr;              // per file, without a player
    std::atomic<bool> threadRunning{false};    // set by the start, cleared by the thread at its end
    pthread_t* threadHandle = nullptr;         // a started thread not yet joined
    std::atomic<bool> stopFlag{false};

    int16_t* block = nullptr;                  // scratch for one step, allocated once
    std::atomic<bool> endReached{false};       // the thread met the end of the file
    std::atomic<double> tempo{0.0};            // published after each step
    std::atomic<int> confidence{0};
};
