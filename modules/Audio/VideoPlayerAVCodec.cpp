// FFmpeg video player: opening, the packet ring and picture queue, drawing,
// jumps. See VideoPlayerAVCodec.h for the threads and locks.
#include "VideoPlayerAVCodec.h"

#include "AudioDecoder.h"
#include "FFmpegFileInput.h"
#include "WaveForm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Sound opening results of the FFmpeg reader that fail the whole init; any
// other failure of the sound leaves a silent player.
struct tSoundFailure {
    int readerResult;
    int initResult;
};
const tSoundFailure kSoundFailures[] = {
    {AudioDecoder::FFMPEG_ERR_OPEN, VideoPlayerAVCodec::VIDEO_ERR_SOUND_OPEN},
    {AudioDecoder::FFMPEG_ERR_INFO, VideoPlayerAVCodec::VIDEO_ERR_SOUND_INFO},
};

constexpr double kSilentRate = 44100.0;  // rate of a player without sound

}  // namespace

VideoPlayerAVCodec::VideoPlayerAVCodec(void* context) : VideoPlayer(context) {
    InitializeCriticalSection(&videoLock);
}

VideoPlayerAVCodec::~VideoPlayerAVCodec() {
    // Out of the loading thread's reach first, then everything FFmpeg holds
    // (the base destructors would only close the sound).
    withdrawFromLoading();
    close();
    pthread_mutex_destroy(&videoLock);
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

int VideoPlayerAVCodec::init(const std::string& path) {
    lockProcess();
    lockLoading();
    lockVideo();
    close();
    int result = openVideo(path);
    if (result == VIDEO_OK) result = openSound(path);
    if (result == VIDEO_OK) result = preparePictures();
    if (result == VIDEO_OK) {
        videoOpen = true;
    } else {
        closeVideo();
        // The sound may have opened already: the player is closed again.
        if (soundOn.load()) FModPlayer::close();
        soundOn = false;
    }
    unlockVideo();
    unlockLoading();
    unlockProcess();
    return result;
}

int VideoPlayerAVCodec::openVideo(const std::string& path) {
    // Only regular files, and only through the file protocol: a path such as
    // "http://..." or "concat:..." never reaches the network or another file.
    if (path.empty() || ffmpegfile::open(&input, path) < 0) return VIDEO_ERR_OPEN;
    if (avformat_find_stream_info(input, nullptr) < 0) return VIDEO_ERR_INFO;
    streamIndex = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        // A cover picture of a song is no video.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            streamIndex = static_cast<int>(i);
            break;
        }
    }
    if (streamIndex < 0) return VIDEO_ERR_NO_VIDEO;
    AVStream* stream = input->streams[streamIndex];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return VIDEO_ERR_NO_DECODER;
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0) return VIDEO_ERR_DECODER_OPEN;
    codec->pkt_timebase = stream->time_base;
    codec->thread_count = 1;
    if (avcodec_open2(codec, decoder, nullptr) < 0) return VIDEO_ERR_DECODER_OPEN;

    const AVRational sar = av_guess_sample_aspect_ratio(input, stream, nullptr);
    const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 0.0;
    pixelAspect = aspect > 0.01 ? aspect : 1.0;
    timeBase = av_q2d(stream->time_base);
    if (!(timeBase > 0)) return VIDEO_ERR_INFO;
    const AVRational rate = av_guess_frame_rate(input, stream, nullptr);
    frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    frameUnits = 1.0 / (frameRate * timeBase);
    // Picture times count from the file's start time, where the sound's frame
    // 0 lies too (the FFmpeg reader counts from the same instant).
    const double start = input->start_time != AV_NOPTS_VALUE ? static_cast<double>(input->start_time) : 0.0;
    startOffset = start / AV_TIME_BASE / timeBase;
    return VIDEO_OK;
}

int VideoPlayerAVCodec::openSound(const std::string& path) {
    // The first audio stream, the one the FFmpeg reader plays.
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < input->nb_streams && !audio; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = input->streams[i];
    const bool hasAudio = audio != nullptr;
    // The streaming player opens the file a second time through the FFmpeg
    // reader and decodes its sound into the ring; its init closes this
    // player first, which must leave the video input open.
    keepVideoOnClose = true;
    int opened = -1;
    if (hasAudio) {
        // The sound counts from the file's start like the pictures, so a
        // late audio stream begins with silence and stays in step.
        decoder->originAtFileStart = true;
        opened = FModPlayer::init(path, 0, 0, 0) < 0 ? openResult : 0;
        for (const tSoundFailure& f : kSoundFailures) {
            if (opened == f.readerResult) {
                keepVideoOnClose = false;
                soundOn = true;  // so that init closes it again
                return f.initResult;
            }
        }
    }
    soundOn = opened == 0;
    if (!soundOn) {
        // No usable sound: a silent player as long as the video.
        FModPlayer::init(std::string(), 0, 0, 0);
        double seconds = 0;
        if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
            seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
        const double frames = std::floor(seconds * kSilentRate);
        length = frames >= 1.0 ? (frames >= INT_MAX ? INT_MAX : static_cast<unsigned int>(frames)) : 1u;
        waveform->initStripes(kSilentRate, static_cast<double>(length.load()));
    }
    keepVideoOnClose = false;
    return VIDEO_OK;
}

int VideoPlayerAVCodec::preparePictures() {
    const int w = codec->width, h = codec->height;
    if (w <= 0 || h <= 0 || w > CPicture::kMaxPictureSide || h > CPicture::kMaxPictureSide ||
        codec->pix_fmt == AV_PIX_FMT_NONE)
        return VIDEO_ERR_SCALER;
    scaler = sws_getContext(w, h, codec->pix_fmt, w, h, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return VIDEO_ERR_SCALER;
    readPacket = av_packet_alloc();
    decoded = av_frame_alloc();
    bool ok = readPacket && decoded;
    for (AVPacket*& p : packets) {
        p = av_packet_alloc();
        ok = ok && p;
    }
    for (AVFrame*& f : queue) {
        f = av_frame_alloc();
        ok = ok && f;
    }
    if (!ok || !picture.create(w, h)) return VIDEO_ERR_SCALER;
    picture.uploadPending = true;
    packetRead = packetWrite = 0;
    queueWrite = queueFilled = 0;
    currentTime = -1;
    convertedTime = -1;
    lastSeekTarget = -1e300;
    inputEnded = decoderDrained = filterDrained = false;
    deinterlace = false;
    stampCorrection = 0;
    timelineKnown = true;  // from the start, pictures without stamps follow on from time 0
    // The first picture is decoded now. Streams stamped only with decoding
    // times (AVI with B-frames) hand it out a picture or two late: it is
    // then moved back to the stream's start, and every later picture too.
    const AVStream* stream = input->streams[streamIndex];
    currentTime = -frameUnits;  // a first picture without a stamp is at 0
    if (decodePicture() && stream->start_time != AV_NOPTS_VALUE) {
        const double correction = (static_cast<double>(stream->start_time) - startOffset) - currentTime;
        if (correction != 0 && std::fabs(correction) <= kMaxStampCorrection * frameUnits) {
            stampCorrection = correction;
            const int first = (queueWrite + kQueueFrames - 1) % kQueueFrames;
            queueTime[first] += correction;
            currentTime += correction;
        }
    }
    return VIDEO_OK;
}

void VideoPlayerAVCodec::closeVideo() {
    lockVideo();
    videoOpen = false;
    freeDeinterlacer();
    for (AVPacket*& p : packets) av_packet_free(&p);
    for (AVFrame*& f : queue) av_frame_free(&f);
    av_packet_free(&readPacket);
    av_frame_free(&decoded);
    sws_freeContext(scaler);
    scaler = nullptr;
    if (codec) avcodec_free_context(&codec);
    if (input) avformat_close_input(&input);
    streamIndex = -1;
    packetRead = packetWrite = 0;
    queueWrite = queueFilled = 0;
    currentTime = -1;
    convertedTime = -1;
    picture.close();
    unlockVideo();
}

void VideoPlayerAVCodec::close() {
    lockProcess();
    lockLoading();
    lockVideo();
    if (!keepVideoOnClose) closeVideo();
    FModPlayer::close();
    unlockVideo();
    unlockLoading();
    unlockProcess();
}

float VideoPlayerAVCodec::getVideoWidth() { return static_cast<float>(picture.width); }
float VideoPlayerAVCodec::getVideoHeight() { return static_cast<float>(picture.height); }

int VideoPlayerAVCodec::getSomeDataNow(int urgency) {
    // A silent video has nothing to load.
    if (videoOpen.load() && !soundOn.load()) return 0;
    return FModPlayer::getSomeDataNow(urgency);
}

// ---------------------------------------------------------------------------
// Packets and pictures (video lock held)
// ---------------------------------------------------------------------------

double VideoPlayerAVCodec::targetTime(double songFrame) const {
    const double rate = fileSampleRate.get();
    return songFrame / (rate * timeBase);
}

void VideoPlayerAVCodec::fillPacketRing(bool flush) {
    if (flush) {
        while (packetRead != packetWrite) {
            av_packet_unref(packets[packetRead]);
            packetRead = (packetRead + 1) % kPacketSlots;
        }
    }
    while ((packetWrite + 1) % kPacketSlots != packetRead && !inputEnded) {
        if (av_read_frame(input, readPacket) < 0) {
            inputEnded = true;
            break;
        }
        if (readPacket->stream_index == streamIndex) {
            av_packet_move_ref(packets[packetWrite], readPacket);
            packetWrite = (packetWrite + 1) % kPacketSlots;
        } else {
            av_packet_unref(readPacket);
        }
    }
}

bool VideoPlayerAVCodec::enqueue(AVFrame* frame) {
    double stamp;
    if (frame->pts != AV_NOPTS_VALUE) {
        stamp = static_cast<double>(frame->pts) - startOffset + stampCorrection;
        timelineKnown = true;
    } else if (timelineKnown) {
        // No stamp of its own: one picture after the last.
        stamp = currentTime + (frame->pkt_duration > 0 ? static_cast<double>(frame->pkt_duration) : frameUnits);
    } else {
        // Right after a seek a picture without a stamp has no known time
        // (AVI gives none to the first): it is not shown.
        av_frame_unref(frame);
        return false;
    }
    AVFrame* slot = queue[queueWrite];
    av_frame_unref(slot);
    av_frame_move_ref(slot, frame);
    queueTime[queueWrite] = stamp;
    queueWrite = (queueWrite + 1) % kQueueFrames;
    queueFilled = std::min(queueFilled + 1, kQueueFrames);
    currentTime = stamp;
    return true;
}

void VideoPlayerAVCodec::freeDeinterlacer() {
    avfilter_graph_free(&filterGraph);
    filterSource = filterSink = nullptr;
    filterDrained = false;
}

bool VideoPlayerAVCodec::buildDeinterlacer(const AVFrame* frame) {
    freeDeinterlacer();
    filterGraph = avfilter_graph_alloc();
    if (!filterGraph) return false;
    filterGraph->nb_threads = 1;
    const AVRational tb = input->streams[streamIndex]->time_base;
    const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                  frame->height, frame->format, tb.num, tb.den, sar.num, sar.den);
    AVFilterContext* yadif = nullptr;
    // yadif with its defaults: one picture per frame, field order from the
    // frames, every frame deinterlaced.
    bool ok = avfilter_graph_create_filter(&filterSource, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                           filterGraph) >= 0 &&
              avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif", nullptr, nullptr,
                                           filterGraph) >= 0 &&
              avfilter_graph_create_filter(&filterSink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           filterGraph) >= 0 &&
              avfilter_link(filterSource, 0, yadif, 0) >= 0 && avfilter_link(yadif, 0, filterSink, 0) >= 0 &&
              avfilter_graph_config(filterGraph, nullptr) >= 0;
    if (!ok) freeDeinterlacer();
    return ok;
}

bool VideoPlayerAVCodec::deliver(AVFrame* frame) {
    frame->pts = frame->best_effort_timestamp;
    if (frame->interlaced_frame) deinterlace = true;
    if (!deinterlace) return enqueue(frame);
    // A new size or format midway gets a new filter.
    if (filterGraph) {
        const AVFilterLink* in = filterSource->outputs[0];
        if (in->w != frame->width || in->h != frame->height || in->format != frame->format) freeDeinterlacer();
    }
    if (!filterGraph && !buildDeinterlacer(frame)) return enqueue(frame);  // no filter: the picture as it is
    if (av_buffersrc_add_frame(filterSource, frame) < 0) {
        av_frame_unref(frame);
        return false;
    }
    return takeFiltered(frame);
}

bool VideoPlayerAVCodec::takeFiltered(AVFrame* frame) {
    if (!filterGraph || av_buffersink_get_frame(filterSink, frame) < 0) return false;
    // yadif counts in half the stream's time base (room for field rate).
    if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(filterSink),
                                  input->streams[streamIndex]->time_base);
    return enqueue(frame);
}

bool VideoPlayerAVCodec::decodePicture() {
    for (int step = 0; step < kMaxDecodeSteps; ++step) {
        // Pictures the deinterlacer still holds come first.
        if (filterGraph && takeFiltered(decoded)) return true;
        const int received = avcodec_receive_frame(codec, decoded);
        if (received == 0) {
            if (deliver(decoded)) return true;
            continue;
        }
        if (received == AVERROR_EOF) {
            // The decoder is empty; the deinterlacer gives its last picture.
            if (filterGraph && !filterDrained) {
                filterDrained = true;
                if (av_buffersrc_add_frame(filterSource, nullptr) < 0) return false;
                continue;
            }
            return false;
        }
        if (packetRead == packetWrite || (packetWrite + 1) % kPacketSlots != packetRead) fillPacketRing(false);
        if (packetRead == packetWrite) {
            // The end of the input: the decoder hands out what it holds.
            if (decoderDrained) return false;
            decoderDrained = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        // A damaged packet is dropped; decoding goes on with the next.
        avcodec_send_packet(codec, packets[packetRead]);
        av_packet_unref(packets[packetRead]);
        packetRead = (packetRead + 1) % kPacketSlots;
    }
    return false;
}

bool VideoPlayerAVCodec::queueHolds(double time) const {
    if (queueFilled == 0) return false;
    const int newest = (queueWrite + kQueueFrames - 1) % kQueueFrames;
    const int oldest = (queueWrite + kQueueFrames - queueFilled) % kQueueFrames;
    return time >= queueTime[oldest] && time <= queueTime[newest];
}

int VideoPlayerAVCodec::chooseSlot(double target) const {
    if (queueFilled == 0) return -1;
    const int newest = (queueWrite + kQueueFrames - 1) % kQueueFrames;
    if (!(currentTime > target) || !queueHolds(target)) return newest;
    // The newest picture not after the target.
    for (int k = 0; k < queueFilled; ++k) {
        const int slot = (newest + kQueueFrames - k) % kQueueFrames;
        if (queueTime[slot] <= target) return slot;
    }
    return newest;
}

bool VideoPlayerAVCodec::convert(int slot) {
    AVFrame* frame = queue[slot];
    if (!frame->data[0] || frame->width <= 0 || frame->height <= 0) return false;
    if (queueTime[slot] == convertedTime) return true;
    if (frame->width != picture.width || frame->height != picture.height) {
        if (frame->width > CPicture::kMaxPictureSide || frame->height > CPicture::kMaxPictureSide ||
            !picture.create(frame->width, frame->height))
            return false;
    }
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  picture.width, picture.height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                  nullptr);
    if (!scaler) return false;
    uint8_t* planes[4] = {picture.pixels, nullptr, nullptr, nullptr};
    int strides[4] = {picture.width * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    convertedTime = queueTime[slot];
    picture.uploadPending = true;
    return true;
}

void VideoPlayerAVCodec::resetDecoding() {
    avcodec_flush_buffers(codec);
    freeDeinterlacer();
    for (AVFrame* f : queue) av_frame_unref(f);
    queueWrite = queueFilled = 0;
    inputEnded = decoderDrained = false;
    timelineKnown = false;
    fillPacketRing(true);
}

void VideoPlayerAVCodec::seekVideo(double target) {
    ++videoSeeks;
    lastSeekTarget = target;
    // Backward to the key picture before the target; a demuxer that finds
    // times by searching (MPEG program streams) may land after it or
    // nowhere, so the seek then aims further back.
    const double second = 1.0 / timeBase;
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        const double back = std::max(0.0, target - attempt * second);
        const int64_t stamp = static_cast<int64_t>(std::llround(back + startOffset - stampCorrection));
        if (av_seek_frame(input, streamIndex, stamp, AVSEEK_FLAG_BACKWARD) < 0)
            avformat_seek_file(input, streamIndex, INT64_MIN, stamp, stamp, 0);
        resetDecoding();
        currentTime = target - 1;
        // Done once a picture at or before the target came out; a seek that
        // gave no picture at all (a search that failed near the end) also
        // tries further back.
        if ((decodePicture() && currentTime <= target) || back <= 0.0) break;
    }
    // Landed far before the target (a file without a usable index): aim
    // straight near the target on any frame.
    if (currentTime < target - kFarBehindSeconds * second) {
        const double near = std::max(0.0, target - kAnyFrameMarginSeconds * second) + startOffset - stampCorrection;
        av_seek_frame(input, streamIndex, static_cast<int64_t>(std::llround(near)), AVSEEK_FLAG_ANY);
        resetDecoding();
        currentTime = target - 1;
        decodePicture();
    }
}

// ---------------------------------------------------------------------------
// Drawing and jumps (main thread)
// ---------------------------------------------------------------------------

bool VideoPlayerAVCodec::preparePicture() {
    lockVideo();
    const bool ready = prepareLocked();
    unlockVideo();
    return ready;
}

bool VideoPlayerAVCodec::prepareLocked() {
    if (!videoOpen.load()) return false;
    const double wanted = targetTime(getParameter(PLAYERPARAM_POSITION));
    // A position that moved without a jump of this player (a loop, a pending
    // jump taken at play) and lies far from the queue: seek there once
    // rather than decode all the way or show a stale picture.
    if (queueFilled > 0) {
        const int oldest = (queueWrite + kQueueFrames - queueFilled) % kQueueFrames;
        const double behind = kDrawSeekBehindSeconds / timeBase;
        const double ahead = kDrawSeekAheadSeconds / timeBase;
        if ((wanted < queueTime[oldest] - behind || wanted > currentTime + ahead) &&
            std::fabs(wanted - lastSeekTarget) > behind)
            seekVideo(wanted);
    }
    if (currentTime < wanted) {
        const double began = timeGetExactTime();
        for (int n = 0; currentTime < wanted; ++n) {
            if (n >= kDrawBatch && timeGetExactTime() - began >= kDrawBudgetMs) break;
            if (!decodePicture()) break;
        }
    }
    const int slot = chooseSlot(wanted);
    return slot >= 0 && convert(slot);
}

void VideoPlayerAVCodec::draw(CPicture* target, float x, float y, float w, float h, float opacity, CPicture*,
                              float displayAspect) {
    lockVideo();
    if (!target || !(w > 0) || !(h > 0) || !prepareLocked()) {
        unlockVideo();
        return;
    }
    double aspect = pixelAspect;
    if (displayAspect > 0.1) aspect *= (static_cast<double>(w) / h) / displayAspect;
    drawFitted(target, x, y, w, h, &picture, aspect, opacity);
    unlockVideo();
}

void VideoPlayerAVCodec::setNextPosition(double frame) {
    // A pending jump is cancelled: the jump happens now.
    pendingJump = -1.0;
    changePosition(frame);
}

void VideoPlayerAVCodec::changePosition(double frame) {
    FModPlayer::changePosition(frame);
    if (!videoOpen.load()) return;
    lockVideo();
    if (fadeOutCounter.get() > 0) {
        // A running stop fade ends at once and leaves the player stopped.
        playState = 0;
        fadeOutCounter = 0;
    }
    // Inside the queue, or a little ahead of it where decoding soon gets:
    // no seek.
    const double wanted = targetTime(frame);
    const bool near = queueFilled > 0 && wanted > currentTime && wanted <= currentTime + kJumpAheadSeconds / timeBase;
    if (!queueHolds(wanted) && !near) seekVideo(wanted);
    unlockVideo();
}
