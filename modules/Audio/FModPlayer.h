// FModPlayer: the Player for songs that are not kept whole in memory. It plays
// from a ring buffer that the caller supplies, decodes ahead of the play
// position into the ring on the track-loading thread, and seeks the decoder
// when the play position leaves the part of the song the ring holds.
//
// Positions: song frames (source frames of the file) as doubles, like every
// Player position; ring frames are indexes into the caller's ring. The window
// [window start, window end) is the part of the song the ring holds; song
// frame f lives at ring frame (f + ring offset) mod capacity, where the offset
// (write index - window end, mod capacity) only changes at a seek.
//
// Playback is Player's own (process, stutter, crossfades, keylock): it reads
// the song through readMapped, which maps song positions into the ring with
// getBufferPosition.
//
// Threads: the audio thread plays (process) under a try of the process lock
// and reads the window bounds as atomics; the loading thread appends under the
// loading lock (getSomeDataNow), and before it overwrites the frames that
// leave the window at its start it waits for the audio thread's pass (one
// frame or block under the process lock) that may still read them; a seek
// takes both locks, so it never runs during a frame. The main thread calls
// init and close.
#pragma once

#include "Player.h"

#include <atomic>
#include <cstdint>
#include <string>

class FModPlayer : public Player {
public:
    static constexpr double kAheadShare = 0.6;        // of the capacity decoded ahead at most
    static constexpr double kNearAfterWindow = 80000; // frames after the window that decoding will reach
    static constexpr double kSeekLead = 1500;         // a forward seek starts this far before the target
    static constexpr double kBackwardLead = 40000;    // the same for backward play
    static constexpr double kSeekToStart = 96000;     // targets below this seek to frame 0
    static constexpr unsigned kMaxReadFrames = 2304;  // one decoder delivery at most

    FModPlayer();
    ~FModPlayer() override;

    // ---- Player operations ----
    double getBufferPosition(double songFrame) override;
    int getBufferPositionNoAction(int songFrame) override;
    void updateResampler() override;
    void close() override;
    int getSomeDataNow(int urgency) override;
    double getParameter(int id, int index = 0) override;
    bool isStreaming() override { return true; }
    int getSample(unsigned int frame, int channel) override;

    // ---- streaming operations ----
    // Repositions the decoder and the window at frame; leaves a seek request
    // when it cannot run now.
    virtual void seekData(int frame, bool force);
    // Adopts the caller's ring (capacity in frames; the buffer holds
    // capacity x 2 samples) and opens path. 0, or -|open result|.
    virtual int init(int16_t* ring, int capacity, int filterLength, const std::string& path, int option,
                     int exactLength);

    // How urgently the ring needs data, 0 to 1 (also stored).
    double calculateNeedMoreData();
    // Appends frames (interleaved in the buffer channels) at the write index.
    void callback(void* pointer, int16_t* samples, unsigned int frames, int flag) override;

    // Read by tests and the deck.
    long long getWindowStart() const { return windowStart.load(std::memory_order_acquire); }
    long long getWindowEnd() const { return windowEnd.load(std::memory_order_acquire); }
    unsigned int getWriteIndex() const { return loaded.load(std::memory_order_acquire); }
    long long getSeekRequest() const { return seekRequest.load(); }
    double getNeedValue() const { return needValue.get(); }
    bool isEndReached() const { return endReached.load(); }

    // The path form reopens with the ring already adopted.
    double init(const std::string& path, int filterLength, int option, int exactLength) override;

protected:
    // One stereo frame of the song at a song position through a resampler;
    // silence outside the window. Reads that reach over the ring's end or the
    // window's edges go through a small unwrapped copy holding only frames
    // of the window, so crossing the end does not click and no frame the
    // loading thread is writing is read.
    void readMapped(int readerIndex, double songPos, float* left, float* right) override;
    void readHeld(int readerIndex, double songPos, double bufferPos, float* left, float* right) override;

private:
    // Ring frame of song frame f (f inside the window).
    unsigned int ringFrame(long long f) const;
    void appendFrames(const int16_t* samples, unsigned int frames);
    // Moves the window's start so that frames more can be written, and
    // waits until no pass of the audio thread can still read what left.
    void releaseOldest(unsigned int frames);
    void waitForPass();
    // frames interleaved frames of channels values from song frame firstFrame on.
    void feedWaveform(long long firstFrame, const int16_t* samples, int channels, unsigned int frames);
    void endOfStream();

    std::atomic<long long> windowStart{0};   // first song frame still held
    std::atomic<long long> windowEnd{0};     // song frame after the last one written
    std::atomic<long long> ringOffset{0};    // (write index - window end) mod capacity
    PlayerValue<double> needValue{0.0};
    std::atomic<long long> seekRequest{-1};  // song frame, -1 = none
    std::atomic<bool> seeking{false};
    std::atomic<bool> endReached{false};
    std::atomic<unsigned int> replayGainPosition{0};
    // Changed only by init under both locks; read by the audio and loading
    // threads, which take one snapshot per use.
    std::atomic<int16_t*> ring{nullptr};      // the caller's ring
    std::atomic<unsigned int> ringCapacity{0};  // frames

    // Unwrapped copy of the ring around a read near its end (audio thread).
    static constexpr int kWrapMargin = 112;  // more than the longest filter reaches
    int16_t wrapScratch[2 * (2 * kWrapMargin + 2)] = {};
    Resample* wrapReaders[3] = {nullptr, nullptr, nullptr};
};
