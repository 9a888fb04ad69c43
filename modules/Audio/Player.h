// Player: the playback engine of one track held whole in memory.
//
// init() opens a song and returns the bytes its 16-bit sample buffer needs;
// the caller allocates that buffer and hands it over with updateBuffer(); the
// shared track-loading thread (TrackLoading.h) then decodes the song into it
// from frame 0, ahead of playback, and runs the spectrum/BPM, ReplayGain and
// waveform passes over the decoded sound. process() renders one output frame
// at any speed, forward or backward, with loops, jumps, fades, stutter and
// keylock. FModPlayer (a ring holding a window of the song) derives from it
// and supplies the mapping of song positions into its ring; the playback code
// here serves both. updateFromFinalScratch() lets a timecode record steer the
// player (TimecodeFollowing.h).
//
// Units: every position inside the player is a source frame (a frame of the
// file at its own sample rate) held as a double; counts of frames are
// unsigned 32-bit. The rate (speed x file rate / output rate) is the number of
// source frames one output frame advances. Output samples are floats at
// 16-bit scale (full scale 32767).
//
// Threads and locks:
// - The main thread and the controller threads set parameters and transport
//   without a lock; every such field is a relaxed atomic, so a frame computed
//   during such a call sees either the old or the new value.
// - The audio thread calls process() / processBlock() /
//   processFromPlayPointer(); they only try the process lock (once per call)
//   and play silence while another thread holds it. The
//   resamplers belong to the audio thread: other threads publish a new loaded
//   count (release) and ask for a refresh that the next frame applies.
// - The loading step getSomeDataNow() only tries the loading lock; decoder
//   reads and analysis feeds run under it.
// - init(), updateBuffer() and close() take the process lock, then the
//   loading lock (always in this order).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "PlatformIndependent.h"
#include "PlayerSampleSource.h"
#include "PlayerTimecodeTarget.h"
#include "PlayerValue.h"
#include "Resample.h"
#include "TimecodeFollowing.h"

class AudioDecoder;
class VolumeRamp;
class WaveForm;
class fft;
class GainAnalysis;
class TimecodeDecoder;

// A second read head (the headphone bus): a position in source frames and a
// speed; a speed of exactly -1000.0 stands for the player's current rate.
struct tPlayPointer {
    double position = 0.0;
    double speed = -1000.0;
};

// Player parameter ids (setParameter / getParameter).
enum PLAYERPARAM {
    PLAYERPARAM_PLAYING = 0,
    PLAYERPARAM_POSITION = 1,
    PLAYERPARAM_LENGTH = 2,
    PLAYERPARAM_OUTPUT_SAMPLERATE = 3,
    PLAYERPARAM_SAMPLERATE = 4,
    PLAYERPARAM_SPEED = 5,
    PLAYERPARAM_SPECTRUM = 6,
    PLAYERPARAM_LOADED = 7,
    PLAYERPARAM_REPEAT = 8,
    PLAYERPARAM_STRIPE_POS = 9,
    PLAYERPARAM_STRIPE = 10,
    PLAYERPARAM_WAVEFORM = 11,
    PLAYERPARAM_STRIPE_MAX = 12,
    PLAYERPARAM_LOOP_START = 13,
    PLAYERPARAM_ROLL_LENGTH = 14,
    PLAYERPARAM_LOOP_END = 15,
    PLAYERPARAM_LOOP_ON = 16,
    PLAYERPARAM_MONO_SOURCE = 17,
    PLAYERPARAM_DETAILED_STRIPE = 18,
    PLAYERPARAM_SMOOTHED_STRIPE = 19,
    PLAYERPARAM_DETAILED_PER_SECOND = 20,
    PLAYERPARAM_DETAILED_MAX = 21,
    PLAYERPARAM_TIMECODE_DIFF = 23,
    PLAYERPARAM_MUTE_DIRECTION = 24,
    PLAYERPARAM_REPLAYGAIN = 25,
    PLAYERPARAM_MAX_PEAK = 26,
    PLAYERPARAM_FULLY_LOADED = 27,
    PLAYERPARAM_LOAD_NOW = 28,
    PLAYERPARAM_TIMECODE_STATS = 29,
    PLAYERPARAM_TIMECODE_TOLERANCE = 30,
    PLAYERPARAM_LOAD_TARGET = 31,
    PLAYERPARAM_FORCE_MONO = 32,
    PLAYERPARAM_SEPARATE_LOADING = 34,
    PLAYERPARAM_SPEED_VOLUME = 36,
    PLAYERPARAM_NEXT_BEAT = 37,
    PLAYERPARAM_FIRST_BEAT = 38,
    PLAYERPARAM_TIMECODE_SMOOTHING = 39,
    PLAYERPARAM_INTERP_LOW = 40,
    PLAYERPARAM_INTERP_MID = 41,
    PLAYERPARAM_INTERP_HIGH = 42,
    PLAYERPARAM_SPEED_LOADING = 43,
    PLAYERPARAM_KEYLOCK = 44,
    PLAYERPARAM_STORED_NUMBER = 45,
    PLAYERPARAM_BANDS_OVERVIEW = 46,
    PLAYERPARAM_BANDS_DETAILED = 47,
    PLAYERPARAM_OVERDUB_DIRECTION = 48,
    PLAYERPARAM_SKIP_START = 49,
    PLAYERPARAM_SKIP_END = 50,
    PLAYERPARAM_NB_STRIPES = 51,
    PLAYERPARAM_USER_BEAT = 52,
    PLAYERPARAM_KEYLOCK_BOUND = 53,
    PLAYERPARAM_REPLAYGAIN_DONE = 54,
};

class Player : public PlayerSampleSource {
public:
    // Fixed figures of playback.
    static constexpr int kFadeFrames = 50;             // play/stop fades, output frames
    static constexpr int kCrossfadeFrames = 128;       // jump and splice crossfade, output frames
    static constexpr double kLowestPosition = -88200;  // below this play stops
    static constexpr int kScratchBytes = 9216;         // largest single decoder delivery
    static constexpr double kAheadFrames = 240000;     // decoded frames ahead that count as safe
    static constexpr int kInlinePeriod = 256;          // output frames between inline loading rounds
    static constexpr int kStatisticsPeriod = 8192;     // output frames between statistics decay

    Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // ---- virtual operations (keylock: PlayerKeylock.cpp; processing:
    // PlayerProcess.cpp; loading: TrackLoading.cpp) ----
    virtual double findBestSwitchPosition(bool plan);
    virtual double findBestSwitchTarget();
    virtual void setPosition(double frame);
    virtual double getBufferPosition(double songFrame);
    virtual int getBufferPositionNoAction(int songFrame);
    virtual int readData(int16_t* destination, int bytes);
    virtual void updateResampler();
    virtual void processEnd(float* left, float* right);
    virtual void processStutter(float* left, float* right);
    ~Player() override;
    // Opens path (empty: no song); filterLength designs the resamplers (0 keeps
    // them); option goes to the decoder; exactLength > 0 asks for an exact
    // length. Returns the bytes the song needs, or -|open result|.
    virtual double init(const std::string& path, int filterLength, int option, int exactLength);
    virtual void close();
    virtual void process(float* left, float* right);
    // frames output frames into left[0 ..) and right[0 ..): the same samples
    // as as many process() calls, with the process lock tried once.
    virtual void processBlock(float* left, float* right, int frames);
    virtual int getSomeDataNow(int urgency);
    virtual void processFromPlayPointer(tPlayPointer* pointer, float* output, int channels);
    // frames frames of the read head into left and right: the same as as
    // many processFromPlayPointer calls for two channels, with the process
    // lock tried once.
    virtual void processFromPlayPointerBlock(tPlayPointer* pointer, float* left, float* right, int frames);
    virtual void setSpeed(double speed, int steps);
    virtual void setNextPosition(double frame);
    virtual void changePosition(double frame);
    virtual void setPlaying(int state);
    virtual void setParameter(int id, double value, double value2 = 0.0);
    double getParameter(int id, int index = 0) override;
    virtual void callback(void* pointer, int16_t* samples, unsigned int frames, int flag);
    virtual void mixWithCurrent(const int16_t* samples, unsigned int frames);
    virtual bool isStreaming() { return false; }
    virtual bool isPlaying() { return playState.get() > 0; }
    int getSample(unsigned int frame, int channel) override;
    virtual double getWaveFormPos() { return analysisPosition.load(std::memory_order_relaxed); }

    // The figures of one splice plan: the drift limit L (frames), the
    // look-ahead a (output frames, crossfade included) and the coarse search
    // step sigma (output frames); planned is false when r = k.
    struct tKeylockFigures {
        double driftLimit = 0.0;
        double lookAhead = 0.0;
        double step = 0.0;
        bool planned = false;
    };
    static tKeylockFigures keylockFigures(double rate, double keylockRate, double driftLimit,
                                          double fileRate, double bound);

    // Timecode following, once per input frame of the timecode input, on the
    // audio thread right after the decoder processed that frame.
    void updateFromFinalScratch(TimecodeDecoder& fs) { timecode.updateFromFinalScratch(fs, timecodeTarget); }
    // The smoothing and steering step of the following (time in ms).
    void updateFromTimeCode(double timeMs, double pitch, int mode, bool newTime, int steps) {
        timecode.updateFromTimeCode(timecodeTarget, timeMs, pitch, mode, newTime, steps);
    }
    const TimecodeFollowing& getTimecodeFollowing() const { return timecode; }
    // The play position itself, in source frames (parameter 1 reads a
    // pending jump or the keylock read pointer instead when there is one).
    double getPlayPosition() const { return position; }

    // Adopts the caller's sample buffer (held until the next init or
    // updateBuffer, or the player's end: init lets go of it at once).
    void updateBuffer(int16_t* buffer, unsigned int bytes);
    void setBPMParameter(int id, double value, double value2 = 0.0);
    double getBPMParameter(int id, int index = 0);

    WaveForm* waveform = nullptr;  // this player's analysis record (owned)
    tPlayPointer playPointer;      // the headphone read head the mixer positions
    // Set by the deck while it measures a timecode record's speed against
    // this player (the 700 ms after a switch-on that asked for it).
    std::atomic<bool> timecodeMeasuring{false};

    // ---- shared by every player (TrackLoading.cpp serves them) ----
    static std::atomic<int> objectCount;                  // live players
    static std::atomic<bool> sml_separateLoadingThread;   // loading runs on its own thread
    // Called (any thread, never blocking) when a player starts to play or
    // stutter, so that a sound device resting over silence plays at once.
    static std::atomic<void (*)()> startedHook;
    static std::atomic<bool> speedLoading;                // the thread works without pauses

protected:
    friend void* trackLoading_Proc(void*);

    // The loading thread serves this player only once published, and no
    // more once withdrawn. Publishing happens at the first process lock
    // taken after the Player part is built (the first init or updateBuffer
    // of the finished object, also a derived player's own init); a derived
    // player should withdraw first thing in its destructor.
    void publishForLoading();
    void withdrawFromLoading();

    // Lock helpers (recursive POSIX mutexes).
    void lockProcess() {
        pthread_mutex_lock(&processLock);
        if (baseBuilt && !published.load(std::memory_order_relaxed)) publishForLoading();
    }
    void unlockProcess() { pthread_mutex_unlock(&processLock); }
    void lockLoading() { pthread_mutex_lock(&loadingLock); }
    void unlockLoading() { pthread_mutex_unlock(&loadingLock); }

    // One stereo frame of the song at song position songPos through
    // resampler reader (0: length n, 2: length 3n/2). The in-memory buffer
    // holds the song from frame 0 and is read straight, without a call per
    // sample; a player whose buffer is a ring reads through readMapped.
    void readSong(int reader, double songPos, float* left, float* right) {
        if (streamsFromRing) {
            readMapped(reader, songPos, left, right);
            return;
        }
        readFrame(resamplers[reader], songPos, left, right);
    }
    // One frame through a resampler: both channels, or the one of a mono buffer twice.
    void readFrame(Resample* r, double x, float* left, float* right) {
        if (monoBuffer) {
            *left = *right = r->getOverSample(x, 0);
            return;
        }
        r->getOverSampleStereo(x, left, right);
    }
    // The buffer frame of a song frame without side effects (-1 or below:
    // not held).
    int bufferFrameOf(int songFrame) {
        return streamsFromRing ? getBufferPositionNoAction(songFrame) : songFrame;
    }
    // readSong for a ring: the song position mapped by getBufferPosition
    // (which may ask for a seek), silence where it is not held.
    virtual void readMapped(int reader, double songPos, float* left, float* right);
    // One frame at song position songPos whose buffer position is bufferPos
    // (found by the caller), through resampler reader; a ring reads only the
    // frames it holds.
    virtual void readHeld(int reader, double songPos, double bufferPos, float* left, float* right);
    // close() with the wait for a running decoder read in steps of waitStepUs,
    // at most maxWaits of them (no bound when negative).
    void closeSong(int waitStepUs, int maxWaits);

    // A jump with a crossfade whose outgoing voice starts at fadeFrom.
    void changePositionFrom(double frame, double fadeFrom);
    // Applies a pending resampler refresh (audio thread, under the process lock).
    void refreshResamplerIfNeeded();
    void requestResamplerUpdate() { resamplerDirty.store(true, std::memory_order_release); }
    unsigned int bufferFrames() const;  // frames the adopted buffer holds for the current channels
    void inlineLoading();               // frame counting and inline loading (frame tail)
    int loadingStep(int urgency);       // getSomeDataNow body under the loading lock
    void endOfDecoding(bool deliveredData);
    // The waveform learns a corrected song length without waiting for its
    // lock: a busy waveform keeps the length pending, and every later
    // loading step tries again (the step may run inside the audio callback).
    void tellWaveformLength(unsigned int frames);
    void flushWaveformLength();
    void setKeylockRate(double value);
    void processFrame(float* left, float* right);  // process() with the lock held
    void pointerFrame(tPlayPointer* pointer, float* output, int channels);  // processFromPlayPointer() with it held
    void keylockRead(float* left, float* right);  // step P6 of process()
    struct tSampleTaps;           // single samples for the keylock searches
    tSampleTaps sampleTaps();
    double phraseSkipValue(int id, int index);

    // ---- locks ----
    CRITICAL_SECTION loadingLock;  // decoder reads, analysis feeds
    CRITICAL_SECTION processLock;  // playback
    // The audio thread's entries: one try of the process lock; for a ring,
    // ringPass is odd while the pass runs (FModPlayer::releaseOldest waits).
    bool tryPass();
    void endPass();
    std::atomic<unsigned> ringPass{0};
    bool baseBuilt = false;                // the Player constructor has finished
    // Set once by the streaming player's constructor: the buffer is a ring
    // that holds a window of the song (positions go through
    // getBufferPosition), and loops of any length are followed.
    bool streamsFromRing = false;
    std::atomic<bool> published{false};    // the loading thread may serve this player

    // ---- buffer and decoding ----
    AudioDecoder* decoder = nullptr;
    std::atomic<bool> fileOpened{false};
    int openResult = 0;
    std::atomic<int16_t*> sampleBuffer{nullptr};  // caller's interleaved 16-bit samples
    std::atomic<unsigned int> bufferBytes{0};      // size of the caller's buffer
    std::atomic<unsigned int> capacity{0};         // frames the buffer holds
    std::atomic<unsigned int> length{1};           // frames of the song
    std::atomic<unsigned int> loaded{0};           // frames decoded from 0 (release/acquire)
    std::atomic<int> bufferChannels{2};
    PlayerValue<bool> monoBuffer{false};
    PlayerValue<bool> monoSource{false};
    PlayerValue<bool> forceMono{false};
    PlayerValue<double> fileSampleRate{44100.0};
    PlayerValue<double> outputSampleRate{44100.0};
    std::atomic<bool> songReady{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> reading{false};
    std::atomic<unsigned int> pendingWaveformLength{0};  // 0 = none
    int16_t scratch[kScratchBytes / 2];

    // ---- transport ----
    PlayerValue<int> playState{0};           // 0 stopped, 1 playing, 2/3 stutter fwd/back
    PlayerValue<double> position{0.0};
    PlayerValue<double> readPointer{0.0};
    PlayerValue<double> pendingJump{-1.0};   // -1 = none
    PlayerValue<double> speed{1.0};
    PlayerValue<double> rate{1.0};
    PlayerValue<double> rampStart{1.0};
    PlayerValue<double> rampTarget{1.0};
    PlayerValue<double> rampLength{0.0};     // output frames
    PlayerValue<double> rampCounter{0.0};
    PlayerValue<bool> repeat{false};
    PlayerValue<int> fadeOutCounter{0};
    PlayerValue<double> fadeStartPosition{0.0};
    PlayerValue<int> fadeInCounter{0};
    PlayerValue<int> crossfadeCounter{0};
    PlayerValue<double> crossfadeFrom{0.0};
    PlayerValue<double> loopStart{-1.0};
    PlayerValue<double> loopEnd{-1.0};
    PlayerValue<bool> loopOn{false};
    PlayerValue<double> rollLength{-1.0};
    PlayerValue<double> rollStart{-1.0};
    PlayerValue<double> rollEnd{-1.0};
    PlayerValue<double> rollPosition{-1.0};
    PlayerValue<int> muteDirection{0};       // 1 mutes backward play, 2 forward play
    // Where the current frame was read (audio thread only): a loop wrap fades
    // the outgoing voice from here, so it continues without skipping a frame.
    double frameReadPosition = 0.0;

    // ---- keylock ----
    PlayerValue<double> keylockRate{0.0};    // 0 = off, on from 0.01
    PlayerValue<double> driftLimit{500.0};   // frames
    PlayerValue<double> nextSwitchPosition{0.0};
    PlayerValue<bool> replan{false};
    PlayerValue<double> keylockBound{22000.0};

    // ---- analysis and output ----
    fft* spectrum = nullptr;
    PlayerValue<bool> spectrumFlag{false};
    std::atomic<unsigned int> analysisPosition{0};
    PlayerValue<bool> waveformFlag{true};
    std::atomic<unsigned int> waveformPosition{0};
    PlayerValue<bool> bandFlags[2] = {false, false};
    GainAnalysis* gainAnalysis = nullptr;
    PlayerValue<bool> replayGainFlag{false};
    std::atomic<bool> replayGainDone{false};  // release: the analysis results are complete
    std::atomic<bool> gainCached{false};
    PlayerValue<double> cachedGain{0.0};
    PlayerValue<bool> speedVolume{true};
    PlayerValue<double> volumeTarget{1.0};  // set by setSpeed, handed to the ramp by the audio thread
    VolumeRamp* volumeRamp = nullptr;
    Resample* resamplers[3] = {nullptr, nullptr, nullptr};  // lengths n, 3n/4, 3n/2
    Resample* activeResampler = nullptr;
    int filterLength = 0;
    std::atomic<bool> resamplerDirty{false};
    PlayerValue<double> storedNumber{0.1};
    PlayerValue<bool> overdubDirection{true};

    // ---- loading statistics ----
    PlayerValue<double> framesPlayed{0.0};
    PlayerValue<double> framesRead{0.0};
    PlayerValue<double> inlineStepCount{1.0};
    PlayerValue<double> loadTarget{60.0};
    static constexpr double kLoadFigure = 35.0;
    int statisticsCounter = 0;  // audio thread
    int inlineCounter = 0;      // audio thread
    PlayerValue<bool> dataRead{false};
    PlayerValue<bool> hadWork{false};

    // ---- timecode following (audio thread; settings from any thread) ----
    TimecodeFollowing timecode;
    PlayerTimecodeTarget timecodeTarget{*this};
};
