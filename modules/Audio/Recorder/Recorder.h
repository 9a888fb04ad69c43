// Recorder: turns a stream of audio frames into one recording file (WAV,
// AIFF, MP3, Ogg Vorbis or FLAC; the encoders are in RecorderEncoders.cpp).
//
// Producers and threads:
// - the audio callback calls process(float, float) or processInterleaved;
//   it never waits, locks or allocates: a full ring drops the frames and
//   counts them (getDroppedFrames);
// - the song conversion calls process(short, short) or processFrames; it
//   waits (in short sleeps) until the drain has made room, so no frame is
//   lost;
// - the sampler's sample export calls processNow, which encodes at once on
//   its own thread, bypassing the rings (it takes the recorder's lock, which
//   only a drain of the same recorder could hold).
// One shared thread, "Recorder", drains the rings of every registered
// recorder every 100 ms under that recorder's lock, taken with try-lock.
// Each ring has one producer and one consumer; the ring positions are
// atomics (release on the side that publishes, acquire on the other).
//
// At most kMaxRecorders recorders are live at once: one more opens failed
// (format 0), since it would never be drained.
//
// Units: samples are on the 16-bit scale (full scale 32767), ring positions
// count values (not frames), rates are Hz, times are milliseconds.
#pragma once

#include "DeviceRecorder.h"
#include "SamplerHost.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class RecordFile;

class Recorder : public SampleRecorder, public DeviceRecorder {
public:
    static constexpr int kMaxRecorders = 10;
    static constexpr int kRingValues = 960000;   // values per ring (10 s of stereo at 48 kHz)

    enum enFormat {
        FORMAT_FAILED = 0,
        FORMAT_WAV = 1,
        FORMAT_MP3 = 2,
        FORMAT_OGG = 3,
        FORMAT_BROADCAST = 4,
        FORMAT_AIFF = 9,
        FORMAT_FLAC = 10,
    };

    // Opens by format number; `name` is the file name ("" gives the format's
    // default name "working00.<ext>").
    Recorder(int format, float quality, int sampleRate, const std::string& name, int channels);
    // Opens by the file name's extension (letter case ignored).
    Recorder(const std::string& fileName, int sampleRate, float quality, int channels);
    // Stops the recorder's work, encodes what the rings hold and completes
    // the file (when finish() has not done so already).
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Producers (see above).
    void process(float left, float right) override;
    void processBlock(const float* left, const float* right, int count) override;
    void processInterleaved(const float* frames, int count) override;
    void process(int16_t left, int16_t right);
    // The conversion's interleaved stereo frames at once: the same as
    // process(short, short) for each of them (it waits for room likewise).
    void processFrames(const int16_t* frames, int count);
    void processNow(int16_t left, int16_t right) override;

    // Completes the file now: the rings are drained, the encoder closed and
    // the file put in place. True when every frame reached the file. Later
    // frames are ignored. The caller's producers must have stopped.
    bool finish() override;

    // id 8: wait for sound (value > 0.5); other ids are ignored.
    void setParameter(int id, double value);
    // 2 rate, 3 format, 4 recorded ms, 5 file size in bytes, 6 channels,
    // 7 peak level, 8 waiting for sound; 0 for any other id.
    double getParameter(int id) const override;
    // Broadcast title updates (on a thread of their own); file recorders
    // ignore it.
    void updateTitle(const std::string& title);
    // A broadcast's MP3 frames dropped because the server did not take them
    // fast enough, and whether it is connected now.
    uint32_t getDroppedStreamFrames() const;
    bool isBroadcastConnected() const;
    // Where a broadcast stands: its first login still running (nothing is
    // sent or counted meanwhile), streaming, connection lost (a new login is
    // tried every 15 s on a thread of its own), or the first login failed
    // (the broadcast never started; getBroadcastFailure says why). Other
    // formats: BROADCAST_NONE.
    enum enBroadcastState { BROADCAST_NONE, BROADCAST_CONNECTING, BROADCAST_LIVE, BROADCAST_LOST, BROADCAST_FAILED };
    int getBroadcastState() const;
    std::string getBroadcastFailure() const;
    // Why writing stopped (an errno value: ENOSPC, EIO, EFBIG for a file at
    // its format's size limit ...); 0 while nothing failed.
    int getWriteErrno() const { return writeErrno.load(std::memory_order_acquire); }

    // Drains both rings into the encoder; returns at once when another
    // thread holds the recorder's lock.
    void processBuffer();

    bool isFailed() const { return failed; }
    // Why the recorder could not be opened, for the DJ: the system's reason
    // for its file ("No space left on device", "Permission denied" ...) or
    // what else stood in the way; "" when it opened.
    const std::string& getOpenFailure() const { return openFailure; }
    // True after a write to the file failed (full disk, removed drive ...):
    // writing stopped there; the file holds what was written before, with
    // header sizes that describe it.
    bool hasWriteError() const { return writeError.load(std::memory_order_acquire); }
    // Frames the audio producer lost because its ring was full.
    uint32_t getDroppedFrames() const { return droppedFrames.load(std::memory_order_relaxed); }
    const std::string& getFileName() const { return fileName; }
    // The file being written until the recording completes (beside the
    // target when the target existed before).
    std::string getWritingPath() const;

    // The factory the application hands to its sampler: a recorder by
    // format number (the sampler asks format 1, quality 1.0, two channels).
    static SampleRecorder* createSampleRecorder(int format, float quality, int sampleRate,
                                                const std::string& path, int channels);

    // The shared record thread. Start returns 1 when it started a thread,
    // 0 when one runs already (or none could start); Stop returns 1 when it
    // stopped one.
    static int recordThread_Start();
    static int recordThread_Stop();
    static bool isRecordThreadRunning();
    static int countLiveRecorders();

    // Encoder state (RecorderEncoders.cpp).
    struct tWavState;
    struct tMP3State;
    struct tOggState;
    struct tFlacState;
    struct tBroadcastState;

private:
    void internalConstructor(int format, float quality, int sampleRate, const std::string& name, int channels);
    void drain(bool wait);
    void closeOutput();
    void processInternal(int16_t left, int16_t right);
    void processInternal(float left, float right);
    // count interleaved stereo frames: the same as processInternal for each.
    void processInternalBlock(const int16_t* frames, int count);
    void processInternalBlock(const float* frames, int count);
    void processInternalInterleaved(const float* values, int count);
    void raisePeak(double value);
    // Stops writing after a failed write or a full file; error is the errno
    // to report (0: the file's own, else EIO).
    void markWriteError(int error = 0);
    // Called after every drain: pushes the bytes out and refreshes header sizes.
    void afterDrain();
    static void* recordThread_Proc(void*);

    // Per-format operations (RecorderEncoders.cpp).
    bool openHeaderFile(const uint8_t* header, int headerBytes, int blockAlign);
    bool WavInit();
    void WavProcess(int16_t left, int16_t right);
    void WavProcessInterleaved(const int16_t* frames, int count);
    void updateHeaderSizes();
    void WavDestroy();
    bool AIFFInit();
    void AIFFProcess(int16_t left, int16_t right);
    void AIFFDestroy();
    bool MP3Init(int bitrateKbps, const std::string& name);
    bool MP3InitFromQuality();
    void MP3Process(int16_t left, int16_t right);
    int MP3ProcessBlock(const int16_t* frames, int count);
    void MP3Destroy();
    std::vector<std::string> MP3TakePackets();
    void MP3Free();
    bool OggInit();
    void OggProcess(float left, float right);
    void OggProcessShort(int16_t left, int16_t right);
    void OggDestroy();
    bool FlacInit();
    void FlacProcess(int16_t left, int16_t right);
    void FlacDestroy();
    bool ShoutCastInit();
    void ShoutCastProcess(int16_t left, int16_t right);
    void ShoutCastDestroy();
    void ShoutCastUpdateTitle(const std::string& title);
    bool broadcastConnectAndLogin(std::string* failure);
    void broadcastConnectThread();
    void broadcastSendFrames();
    int ShoutCastProcessBlock(const int16_t* frames, int count);
    static void* recordUpdateTitle_Proc(void* request);

    struct tFormatOps;
    static const tFormatOps* findFormat(int format);
    const tFormatOps* ops = nullptr;            // the open format's operations, null when failed

    int sampleRate = 0;
    int format = FORMAT_FAILED;
    int channels = 2;
    int bitsPerSample = 16;
    float quality = 1.0f;
    std::atomic<double> peakLevel{0.0};        // largest sample seen, decays by 0.99 per drain
    double peakWork = 0.0;                      // the peak while encoding, under the lock; published after
    std::atomic<bool> waitForSound{false};      // leading silent frames are dropped
    RecordFile* file = nullptr;                 // open between a successful open and the close
    std::recursive_mutex lock;                  // held while draining and closing
    float* floatRing = nullptr;                 // kRingValues, audio producer
    std::atomic<int32_t> floatWrite{0}, floatRead{0};
    int32_t floatReadSeen = 0;                  // the audio producer's copy of floatRead
    int16_t* shortRing = nullptr;               // kRingValues, conversion producer
    std::atomic<int32_t> shortWrite{0}, shortRead{0};
    int32_t shortReadSeen = 0;                  // the conversion producer's copy of shortRead
    tWavState* wav = nullptr;                   // WAV and AIFF header state
    tMP3State* mp3 = nullptr;
    tOggState* ogg = nullptr;
    tFlacState* flac = nullptr;
    tBroadcastState* broadcast = nullptr;
    std::atomic<uint32_t> framesRecorded{0};    // frames handed to the encoder (padding included)
    std::atomic<uint32_t> droppedFrames{0};     // frames the audio producer lost to a full ring
    std::atomic<bool> writeError{false};
    std::atomic<int> writeErrno{0};
    std::atomic<int64_t> fileBytes{0};          // size of the output file, for other threads
    bool failed = false;                        // could not be opened
    int openErrno = 0;                          // the file's errno when the open failed there (0: elsewhere)
    std::string openFailure;                    // why the open failed (see getOpenFailure)
    bool closed = false;                        // finish() or the destructor closed the output
    bool closedOk = false;                      // what that close returned
    int slot = -1;                              // index in the registry, -1 when not registered
    std::string fileName;
};
