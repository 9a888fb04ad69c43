// VideoPlayerAVCodec: a deck's player for video files. Its sound is the
// streaming player's, read from a second opening of the file by the program's
// FFmpeg reader (AudioDecoder); the picture comes from the first opening:
// demuxed video packets go into a ring of 40, the decoder (send/receive)
// delivers pictures into a queue of 50 stamped with their own presentation
// time, and drawing picks the picture that belongs to the play position,
// converts it to BGRA (swscale, bicubic) and draws it fitted into a
// rectangle. Interlaced video is deinterlaced with libavfilter's yadif (one
// picture per frame) from the first picture that reports being interlaced.
//
// Units: play positions are song frames (audio frames at the file's rate);
// picture times are in the video stream's time base, counted from the
// file's start time, so that frame 0 of the sound and time 0 of the picture
// are the same instant.
//
// Threads and locks:
// - main thread: init, close, draw, jumps. Drawing and the packet and picture
//   work take only the video lock (recursive); init, close and the jumps take
//   the process lock, then the loading lock, then the video lock (never in
//   another order).
// - track-loading thread: getSomeDataNow (the streaming player's loading and
//   seeks under the loading lock); it never takes the video lock.
// - audio thread: the streaming player's process; it never takes the video
//   lock either.
#pragma once

#include "Picture.h"
#include "VideoPlayer.h"

#include <atomic>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVFilterGraph;
struct AVFilterContext;
struct SwsContext;

class VideoPlayerAVCodec : public VideoPlayer {
public:
    static constexpr int kPacketSlots = 40;             // packet ring (at most 39 filled)
    static constexpr int kQueueFrames = 50;             // decoded pictures kept
    static constexpr int kDrawBatch = 15;               // pictures a drawing call always may decode ...
    static constexpr double kDrawBudgetMs = 10.0;       // ... and then more while within this time
    static constexpr double kFarBehindSeconds = 15.0;   // a seek landing further back is redone any-frame
    static constexpr double kAnyFrameMarginSeconds = 2.0;  // the any-frame seek aims this far before the target
    static constexpr double kDrawSeekAheadSeconds = 3.0;   // drawing re-seeks for targets this far past the queue ...
    static constexpr double kDrawSeekBehindSeconds = 1.0;  // ... or this far before it, once per place
    static constexpr double kJumpAheadSeconds = 1.0;    // a jump this far past the newest picture decodes on
    static constexpr int kSeekAttempts = 4;             // a seek landing after its target aims 1 s further back
    static constexpr double kMaxStampCorrection = 3.0;  // pictures: the most a stream's first stamp is moved
    static constexpr int kMaxDecodeSteps = 4096;        // decoder calls one picture may take at most

    // Results of init.
    enum {
        VIDEO_OK = 0,
        VIDEO_ERR_OPEN = -1,          // the file cannot be opened
        VIDEO_ERR_INFO = -2,          // no stream information
        VIDEO_ERR_NO_VIDEO = -3,      // no video stream: the deck plays the file as audio
        VIDEO_ERR_NO_DECODER = -4,    // no video decoder
        VIDEO_ERR_DECODER_OPEN = -5,  // the video decoder cannot be opened
        VIDEO_ERR_SOUND_OPEN = -6,    // the second opening fails
        VIDEO_ERR_SOUND_INFO = -7,    // no stream information on the second opening
        VIDEO_ERR_SCALER = -8,        // no scaling context
    };

    explicit VideoPlayerAVCodec(void* drawingContext = nullptr);
    ~VideoPlayerAVCodec() override;

    using FModPlayer::init;
    int init(const std::string& path) override;
    void draw(CPicture* target, float x, float y, float w, float h, float opacity, CPicture* picture,
              float displayAspect) override;
    float getVideoWidth() override;
    float getVideoHeight() override;

    void close() override;
    int getSomeDataNow(int urgency) override;
    void setNextPosition(double frame) override;
    void changePosition(double frame) override;

    // Decodes up to the play position and converts the picture that belongs
    // there into BGRA (drawing's first half); false when there is none yet.
    bool preparePicture();
    const CPicture& getPicture() const { return picture; }  // main thread, after preparePicture or draw

    // ---- read by the deck and the tests ----
    bool isVideoOpen() const { return videoOpen.load(); }
    bool hasSound() const { return soundOn.load(); }
    int getVideoSeekCount() const { return videoSeeks.load(); }
    double getFrameRate() const { return frameRate; }   // pictures per second (guessed by FFmpeg)
    double getPixelAspect() const { return pixelAspect; }
    // Time (stream units from the start) of the picture last converted, -1 none.
    double getShownTime() const { return convertedTime; }
    double getTimeBase() const { return timeBase; }      // seconds per stream unit

private:
    void lockVideo() { pthread_mutex_lock(&videoLock); }
    void unlockVideo() { pthread_mutex_unlock(&videoLock); }

    int openVideo(const std::string& path);
    int openSound(const std::string& path);
    int preparePictures();
    void closeVideo();

    bool prepareLocked();
    double targetTime(double songFrame) const;    // stream units of a play position
    void fillPacketRing(bool flush);
    bool decodePicture();                          // one picture into the queue
    bool deliver(AVFrame* frame);                  // a decoded picture, through yadif when deinterlacing
    bool buildDeinterlacer(const AVFrame* frame);
    bool takeFiltered(AVFrame* frame);             // a deinterlaced picture into the queue
    void freeDeinterlacer();
    bool enqueue(AVFrame* frame);                  // false: dropped (no known time)
    bool queueHolds(double time) const;            // within the queue's time range
    int chooseSlot(double target) const;
    bool convert(int slot);
    void seekVideo(double target);
    void resetDecoding();

    CRITICAL_SECTION videoLock;
    std::atomic<bool> videoOpen{false};
    std::atomic<bool> soundOn{false};
    std::atomic<int> videoSeeks{0};
    bool keepVideoOnClose = false;   // set while init reopens the sound through the streaming player

    // ---- video input (first opening) ----
    AVFormatContext* input = nullptr;
    AVCodecContext* codec = nullptr;
    int streamIndex = -1;
    double timeBase = 0;             // seconds per stream unit
    double frameRate = 0;            // pictures per second
    double frameUnits = 1;           // stream units per picture (fallback spacing)
    double startOffset = 0;          // stream units: the file's start time
    double pixelAspect = 1.0;
    double stampCorrection = 0;      // stream units added to every picture's stamp
    bool timelineKnown = true;       // a picture without a stamp follows on from the last
    AVPacket* readPacket = nullptr;  // av_read_frame's target
    AVPacket* packets[kPacketSlots] = {};
    int packetRead = 0;
    int packetWrite = 0;
    bool inputEnded = false;         // av_read_frame reported the end
    bool decoderDrained = false;     // the decoder was told the end
    bool filterDrained = false;      // yadif was told the end
    AVFrame* decoded = nullptr;

    // ---- deinterlacing ----
    bool deinterlace = false;        // set by the first interlaced picture
    AVFilterGraph* filterGraph = nullptr;
    AVFilterContext* filterSource = nullptr;
    AVFilterContext* filterSink = nullptr;

    // ---- picture queue ----
    AVFrame* queue[kQueueFrames] = {};
    double queueTime[kQueueFrames] = {};
    int queueWrite = 0;
    int queueFilled = 0;
    double currentTime = -1;         // stream units: the newest decoded picture
    double convertedTime = -1;       // stream units: the picture in `picture`
    double lastSeekTarget = -1e300;  // drawing does not seek twice for the same place

    // ---- output ----
    SwsContext* scaler = nullptr;
    CPicture picture;
};
