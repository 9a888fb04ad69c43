// FFmpeg reader of AudioDecoder (format code 11): every format without a
// reader of its own, and the fallback when an own reader refuses a file.
//
// libavformat demuxes the file, libavcodec decodes the first audio stream
// (send/receive), libswresample turns any sample format into interleaved
// signed 16-bit samples at the stream's own rate; more than two channels fold
// to stereo. Decoded audio that does not fit the caller's room stays pending
// for the next reads. A seek lands the input at or before the target and
// decodes ahead to the exact frame.
//
// Positions are on the delay-free timeline: frame 0 is the first output of a
// decode from the start, whatever the decoder's delay, its pre-skip or the
// container's first time stamp. A decoded output's time stamp says where it
// lies relative to that first output. Stamps in a coarse time base (the
// millisecond of Matroska and ASF) are made exact by fitting the stamps of
// several consecutive outputs, whose lengths are exact, and by snapping to
// the edges of outputs, whose lengths share a common step.
//
// Only the "file" protocol is allowed, and only on regular files: a path from
// a playlist can never make FFmpeg fetch a network address, run a protocol
// such as "concat:", or read a device or a FIFO that never ends.
// A decoder closed right after its first read (a song load's check that the
// file gives sound) leaves its open input, decoder and first outputs for a
// moment (at most two, for two seconds): the next open of the same unchanged
// file on the same thread (the player's, on the main thread) takes them
// over, in the state a fresh open leaves, and does not open and decode the
// start a second time. Other threads (the tag database looking up the
// song's length meanwhile) open it afresh.
//
// Positions are frames; pending amounts are bytes.
#include "AudioDecoder.h"
#include "FFmpegFileInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>

#include "StereoFold.h"

namespace {

constexpr double seekLeadSeconds = 0.5;         // a seek lands this much early so decoders with overlap or pre-roll warm up
constexpr double maxSeekSilenceSeconds = 10.0;  // bound on the silence a seek may put before its target
constexpr int maxDecodeErrorsInRow = 1000;      // decoder errors before the song counts as ended
constexpr size_t originOutputs = 24;            // outputs decoded at open to place the first one on the stamps
constexpr size_t seekFitOutputs = 32;           // at most this many outputs to place a seek's landing

double toSeconds(int64_t value, AVRational base) { return static_cast<double>(value) * av_q2d(base); }

// Device, inode, size and status change time of `path` (all 0 when it
// cannot be read): an open is taken over only by a file that is still the
// same (any write changes the change time, whatever the file's dates).
void identify(const std::string& path, uint64_t (&identity)[4]) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fill(std::begin(identity), std::end(identity), 0);
        return;
    }
    identity[0] = static_cast<uint64_t>(st.st_dev);
    identity[1] = static_cast<uint64_t>(st.st_ino);
    identity[2] = static_cast<uint64_t>(st.st_size);
    identity[3] = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_ctim.tv_nsec);
}

// The open state a closed decoder left (see ffKeep).
struct KeptOpen {
    std::chrono::steady_clock::time_point when;
    std::thread::id thread;  // that kept it: only an open on it takes it over
    std::string path;
    bool originAtFileStart = false;
    uint64_t identity[4] = {};
    AVFormatContext* format = nullptr;
    AVCodecContext* codecContext = nullptr;
    const AVCodec* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool draining = false;
    double timeBase = 0;
    int64_t lastPts = 0;
    double origin = 0;
    double originSpread = 0;
    int64_t grid = 0;
    int64_t gridPhase = 0;
    int streamChannels = 0;
    int swrInFormat = -1;
    int swrInRate = 0;
    int swrInChannels = 0;
    uint64_t swrInMask = 0;
    std::vector<uint8_t> pending;
    int channels = 0;
    int length = 0;
    float sampleRate = 0;
};

constexpr size_t keptMost = 2;
constexpr auto keptFor = std::chrono::seconds(2);

// Never destroyed: nothing of FFmpeg's runs at the process's end.
std::mutex& keptLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}
std::deque<KeptOpen>& keptOpens() {
    static std::deque<KeptOpen>* const kept = new std::deque<KeptOpen>();
    return *kept;
}

// Frees each of `opens` (outside the lock: closing an input closes its file).
void freeKept(std::vector<KeptOpen>& opens) {
    for (KeptOpen& k : opens) {
        avcodec_free_context(&k.codecContext);
        avformat_close_input(&k.format);
        swr_free(&k.swr);
        av_packet_free(&k.packet);
        av_frame_free(&k.frame);
    }
    opens.clear();
}

// Moves the kept opens that are too old, and this thread's of `path`, out of
// the list into `out`; under keptLock.
void dropKept(std::vector<KeptOpen>& out, const std::string& path) {
    auto& kept = keptOpens();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = kept.begin(); it != kept.end();) {
        if (now - it->when > keptFor || (it->thread == std::this_thread::get_id() && it->path == path)) {
            out.push_back(std::move(*it));
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
}

// The demuxer that a song file's first bytes name beyond doubt, or null.
// Without one FFmpeg reads the file's start and asks every demuxer it has
// how well it knows it, a good part of a song's open. These bytes are what
// FFmpeg's own probe gives its highest score, and no other demuxer: an Ogg
// page (version 0), and an MP4 or QuickTime file type box of an audio or
// video brand (other brands, such as still pictures', are probed).
const AVInputFormat* demuxerOfHeader(const std::string& path) {
    int64_t size = 0;
    FILE* file = AudioDecoder::openSongFile(path, &size);
    if (!file) return nullptr;
    unsigned char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got < sizeof head) return nullptr;
    if (std::memcmp(head, "OggS", 4) == 0 && head[4] == 0 && head[5] <= 7) {
        static const AVInputFormat* const ogg = av_find_input_format("ogg");
        return ogg;
    }
    const uint32_t boxSize = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    if (std::memcmp(head + 4, "ftyp", 4) == 0 && boxSize >= 16) {
        static const char* const brands[] = {"M4A ", "M4B ", "M4P ", "M4V ", "mp41", "mp42", "isom", "iso2",
                                             "iso4", "iso5", "iso6", "dash", "qt  ", "3gp4", "3gp5", "3gp6",
                                             "3g2a", "avc1", "f4a ", "f4v "};
        for (const char* brand : brands) {
            if (std::memcmp(head + 8, brand, 4) == 0) {
                static const AVInputFormat* const mov = av_find_input_format("mov");
                return mov;
            }
        }
    }
    return nullptr;
}

// True when an AAC stream's decoder configuration (an MP4 sample
// description's) is plain AAC-LC that rules out SBR and PS: object type 2,
// a rate of the table, 1-7 channels as configuration, 1024-sample frames, no
// core coder or extension, then the sync extension that says no SBR. The
// decoder then gives the rate and channels it tells (the stream's), and no
// frame need be decoded to learn them.
bool plainLowComplexityAac(const AVCodecParameters* parameters) {
    if (parameters->codec_id != AV_CODEC_ID_AAC || parameters->extradata_size < 5) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 5; ++i) bits = bits << 8 | parameters->extradata[i];
    int left = 40;
    auto take = [&](int count) {
        left -= count;
        return static_cast<unsigned>(bits >> left) & ((1u << count) - 1);
    };
    const unsigned objectType = take(5);
    const unsigned rateIndex = take(4);
    const unsigned channelConfiguration = take(4);
    const unsigned frameCoreExtension = take(3);
    const unsigned syncExtension = take(11);
    const unsigned extensionType = take(5);
    const unsigned sbr = take(1);
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    static const int channelCounts[] = {0, 1, 2, 3, 4, 5, 6, 8};
    return objectType == 2 && rateIndex < std::size(rates) && rates[rateIndex] == parameters->sample_rate &&
           channelConfiguration >= 1 && channelConfiguration <= 7 &&
           channelCounts[channelConfiguration] == parameters->ch_layout.nb_channels && frameCoreExtension == 0 &&
           syncExtension == 0x2b7 && extensionType == 5 && sbr == 0;
}

// True when a file's headers have told all that avformat_find_stream_info
// would find; the file then gets the start and duration that lookup would
// give it (from its one stream's). The lookup opens a decoder of its own on
// the stream, and for some codecs decodes a frame, to learn what the
// decoder gives: skipped, a song's open costs one decoder less. Only where
// the headers tell the decoder's rate and channels beyond doubt: a file of
// one stream that knows its start and length, Vorbis or Opus in Ogg, plain
// AAC-LC in MP4.
bool headersTellAll(AVFormatContext* format) {
    if (format->nb_streams != 1 || format->start_time != AV_NOPTS_VALUE) return false;
    const AVStream* stream = format->streams[0];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->sample_rate <= 0 ||
        parameters->ch_layout.nb_channels <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0 ||
        stream->start_time == AV_NOPTS_VALUE || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return false;
    const char* demuxer = format->iformat->name;
    const bool known =
        std::strcmp(demuxer, "ogg") == 0
            ? parameters->codec_id == AV_CODEC_ID_VORBIS || parameters->codec_id == AV_CODEC_ID_OPUS
            : std::strcmp(demuxer, "mov,mp4,m4a,3gp,3g2,mj2") == 0 && plainLowComplexityAac(parameters);
    if (!known) return false;
    // As the lookup's timings do for a file of one stream.
    const AVRational microseconds = {1, AV_TIME_BASE};
    const int64_t duration = av_rescale_q(stream->duration, stream->time_base, microseconds);
    if (format->duration == AV_NOPTS_VALUE) {
        if (duration <= 0) return false;
        format->duration = duration;
    }
    format->start_time = av_rescale_q(stream->start_time, stream->time_base, microseconds);
    return true;
}

}  // namespace

void AudioDecoder::ffKeep() {
    KeptOpen k;
    k.when = std::chrono::steady_clock::now();
    k.thread = std::this_thread::get_id();
    k.path = ffPath;
    k.originAtFileStart = originAtFileStart;
    std::copy(std::begin(ffIdentity), std::end(ffIdentity), std::begin(k.identity));
    k.format = std::exchange(ffFormat, nullptr);
    k.codecContext = std::exchange(ffCodecContext, nullptr);
    k.codec = ffCodec;
    k.swr = std::exchange(ffSwr, nullptr);
    k.packet = std::exchange(ffPacket, nullptr);
    k.frame = std::exchange(ffFrame, nullptr);
    k.streamIndex = ffStreamIndex;
    k.draining = ffDraining;
    k.timeBase = ffTimeBase;
    k.lastPts = ffLastPts;
    k.origin = ffOrigin;
    k.originSpread = ffOriginSpread;
    k.grid = ffGrid;
    k.gridPhase = ffGridPhase;
    k.streamChannels = ffStreamChannels;
    k.swrInFormat = ffSwrInFormat;
    k.swrInRate = ffSwrInRate;
    k.swrInChannels = ffSwrInChannels;
    k.swrInMask = ffSwrInMask;
    k.pending = std::move(ffPending);
    k.channels = channels;
    k.length = length;
    k.sampleRate = sampleRate;
    std::vector<KeptOpen> dropped;
    {
        std::lock_guard<std::mutex> hold(keptLock());
        dropKept(dropped, k.path);
        auto& kept = keptOpens();
        kept.push_back(std::move(k));
        while (kept.size() > keptMost) {
            dropped.push_back(std::move(kept.front()));
            kept.pop_front();
        }
    }
    freeKept(dropped);
}

void AudioDecoder::dropStaleKeptOpens() {
    std::vector<KeptOpen> dropped;
    {
        std::lock_guard<std::mutex> hold(keptLock());
        if (keptOpens().empty()) return;
        dropKept(dropped, std::string());
    }
    freeKept(dropped);
}

bool AudioDecoder::ffTakeKept(const std::string& filePath, const uint64_t (&identity)[4]) {
    std::vector<KeptOpen> taken;
    std::vector<KeptOpen> dropped;
    {
        std::lock_guard<std::mutex> hold(keptLock());
        auto& kept = keptOpens();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->thread == std::this_thread::get_id() && it->path == filePath &&
                it->originAtFileStart == originAtFileStart &&
                std::equal(std::begin(identity), std::end(identity), std::begin(it->identity)) &&
                std::chrono::steady_clock::now() - it->when <= keptFor) {
                taken.push_back(std::move(*it));
                kept.erase(it);
                break;
            }
        }
        dropKept(dropped, filePath);  // the same path with other settings, or changed since
    }
    freeKept(dropped);
    if (taken.empty() || identity[1] == 0) {
        freeKept(taken);
        return false;
    }
    KeptOpen& k = taken.front();
    ffPath = k.path;
    std::copy(std::begin(k.identity), std::end(k.identity), std::begin(ffIdentity));
    ffFormat = k.format;
    ffCodecContext = k.codecContext;
    ffCodec = k.codec;
    ffSwr = k.swr;
    ffPacket = k.packet;
    ffFrame = k.frame;
    ffStreamIndex = k.streamIndex;
    ffTimestampFlag = false;
    ffDraining = k.draining;
    ffTimeBase = k.timeBase;
    ffLastPts = k.lastPts;
    ffOrigin = k.origin;
    ffOriginSpread = k.originSpread;
    ffGrid = k.grid;
    ffGridPhase = k.gridPhase;
    ffStreamChannels = k.streamChannels;
    ffSwrInFormat = k.swrInFormat;
    ffSwrInRate = k.swrInRate;
    ffSwrInChannels = k.swrInChannels;
    ffSwrInMask = k.swrInMask;
    ffPending = std::move(k.pending);
    ffPendingPos = 0;
    channels = k.channels;
    length = k.length;
    sampleRate = k.sampleRate;
    ffKeepable = true;
    format = FORMAT_FFMPEG;
    opensTakenOver.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Opens the demuxer on the file and finds its first audio stream; 0 or the
// open failure code.
int AudioDecoder::ffOpenInput(const std::string& filePath) {
    if (ffmpegfile::open(&ffFormat, filePath, demuxerOfHeader(filePath)) < 0) return FFMPEG_ERR_OPEN;
    if (!headersTellAll(ffFormat) && avformat_find_stream_info(ffFormat, nullptr) < 0) return FFMPEG_ERR_INFO;
    ffStreamIndex = -1;
    for (unsigned i = 0; i < ffFormat->nb_streams; ++i) {
        if (ffFormat->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ffStreamIndex = static_cast<int>(i);
            break;
        }
    }
    return ffStreamIndex < 0 ? FFMPEG_ERR_NO_AUDIO : 0;
}

// A new decoder for the chosen stream; 0 or the open failure code.
int AudioDecoder::ffOpenCodec() {
    if (ffCodecContext) avcodec_free_context(&ffCodecContext);
    AVStream* stream = ffFormat->streams[ffStreamIndex];
    ffCodec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!ffCodec) return FFMPEG_ERR_CODEC;
    ffCodecContext = avcodec_alloc_context3(ffCodec);
    if (!ffCodecContext || avcodec_parameters_to_context(ffCodecContext, stream->codecpar) < 0) {
        return FFMPEG_ERR_CODEC_OPEN;
    }
    ffCodecContext->pkt_timebase = stream->time_base;
    return avcodec_open2(ffCodecContext, ffCodec, nullptr) < 0 ? FFMPEG_ERR_CODEC_OPEN : 0;
}

int AudioDecoder::openFileFFMpeg(const std::string& filePath) {
    ffKeepable = false;
    uint64_t identity[4];
    identify(filePath, identity);
    if (ffTakeKept(filePath, identity)) return 0;
    std::copy(std::begin(identity), std::end(identity), std::begin(ffIdentity));
    ffStreamIndex = -1;
    ffTimestampFlag = true;
    ffDraining = false;
    ffPending.clear();
    ffPendingPos = 0;

    ffPath = filePath;
    const int opened = ffOpenInput(filePath);
    if (opened < 0) {
        closeFFMpeg();
        return opened;
    }
    const int codecResult = ffOpenCodec();
    if (codecResult < 0) {
        closeFFMpeg();
        return codecResult;
    }
    AVStream* stream = ffFormat->streams[ffStreamIndex];
    const int rate = ffCodecContext->sample_rate;
    ffStreamChannels = ffCodecContext->ch_layout.nb_channels;
    if (rate <= 0 || ffStreamChannels <= 0) {
        closeFFMpeg();
        return FFMPEG_ERR_FORMAT;
    }
    ffPacket = av_packet_alloc();
    ffFrame = av_frame_alloc();
    if (!ffPacket || !ffFrame) {
        closeFFMpeg();
        return FFMPEG_ERR_FORMAT;
    }
    sampleRate = static_cast<float>(rate);
    channels = std::min(ffStreamChannels, 2);
    ffTimeBase = av_q2d(stream->time_base);

    double seconds = 0;
    if (ffFormat->duration != AV_NOPTS_VALUE && ffFormat->duration > 0) {
        seconds = static_cast<double>(ffFormat->duration) / AV_TIME_BASE;
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        seconds = toSeconds(stream->duration, stream->time_base);
    }
    const double frames = std::floor(seconds * rate);
    length = frames >= INT_MAX ? INT_MAX : static_cast<int>(frames);

    // Place the first output on the stamps: decode the first outputs (they
    // stay pending for the first reads) and learn their common step.
    ffOrigin = 0;
    ffOriginSpread = 0;
    ffGrid = 0;
    ffGridPhase = 0;
    std::vector<FfOutput> run;
    size_t first = 0;
    double start = 0;
    double spread = 0;
    if (ffDecodeRun(run, originOutputs, 0.5, &first, &start, &spread)) {
        double before = 0;
        for (size_t i = 0; i < first; ++i) before += static_cast<double>(run[i].samples.size() / channels);
        ffOrigin = start - before;
        ffOriginSpread = spread;
    }
    if (!run.empty()) ffGridPhase = static_cast<int64_t>(run[0].samples.size() / channels);
    for (size_t i = 1; i < run.size(); ++i) {
        if (i + 1 == run.size() && ffDraining) break;  // the last output may be cut short
        ffGrid = std::gcd(ffGrid, static_cast<int64_t>(run[i].samples.size() / channels));
    }
    for (const FfOutput& output : run) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(output.samples.data());
        ffPending.insert(ffPending.end(), bytes, bytes + output.samples.size() * 2);
    }
    ffPendingPos = 0;
    if (originAtFileStart && ffFormat->start_time != AV_NOPTS_VALUE) {
        // Frame 0 is the container's start: silence until the first sound.
        const double fileStart = static_cast<double>(ffFormat->start_time) / AV_TIME_BASE * rate;
        const double lead = std::min(ffOrigin - fileStart, maxSeekSilenceSeconds * rate);
        if (lead >= 1) {
            const int64_t leadFrames = static_cast<int64_t>(lead);
            ffOrigin -= static_cast<double>(leadFrames);
            ffPending.insert(ffPending.begin(), static_cast<size_t>(leadFrames) * 2u * static_cast<size_t>(channels), 0);
        }
    }

    ffTimestampFlag = false;
    ffKeepable = true;
    format = FORMAT_FFMPEG;
    return 0;
}

bool AudioDecoder::ffDecodeRun(std::vector<FfOutput>& run, size_t most, double enough, size_t* first, double* start,
                               double* spread) {
    const double perTick = static_cast<double>(sampleRate) * ffTimeBase;  // frames per time-stamp unit
    // Every stamp, rounded to its unit, bounds where the run from `from` on
    // starts (less the exact frames before it); `half` is the rounding slack
    // in units. False when the bounds do not meet.
    auto fit = [&](size_t from, double half, double* lo, double* hi) {
        *lo = -HUGE_VAL;
        *hi = HUGE_VAL;
        double before = 0;
        for (size_t i = from; i < run.size(); ++i) {
            if (run[i].pts != AV_NOPTS_VALUE) {
                const double at = static_cast<double>(run[i].pts) * perTick - before;
                *lo = std::max(*lo, at - half * perTick);
                *hi = std::min(*hi, at + half * perTick);
            }
            before += static_cast<double>(run[i].samples.size() / channels);
        }
        return *lo <= *hi;
    };
    bool placed = false;
    while (run.size() < most) {
        int16_t* decoded = nullptr;
        const int frames = ffDecodeNext(&decoded);
        if (frames <= 0) break;
        run.push_back({ffLastPts, std::vector<int16_t>(decoded, decoded + static_cast<size_t>(frames) * channels)});
        placed = false;
        // An output right after a decoder flush may carry a stray stamp: the
        // fit starts at the first output whose stamps agree with the rest
        // (rounded to the nearest unit, or truncated either way).
        size_t firstStamped = run.size();
        for (size_t from = 0; from < run.size() && !placed; ++from) {
            if (run[from].pts == AV_NOPTS_VALUE) continue;
            firstStamped = std::min(firstStamped, from);
            double lo = 0;
            double hi = 0;
            if (fit(from, 0.5, &lo, &hi) || fit(from, 1.0, &lo, &hi)) {
                *first = from;
                *start = (lo + hi) / 2;
                *spread = (hi - lo) / 2;
                placed = true;
            }
        }
        if (!placed && firstStamped < run.size()) {
            *first = firstStamped;  // stamps that never agree: the first one alone
            *start = static_cast<double>(run[firstStamped].pts) * perTick;
            *spread = perTick / 2;
            placed = true;
        }
        if (placed && *spread <= enough) break;
    }
    return placed;
}

// The frame on the timeline nearest to `position` (known within `spread`
// frames) where an output can begin: the start, or an edge of the grid.
int64_t AudioDecoder::ffSnapToEdge(double position, double spread) const {
    if (spread <= 0.5 || ffGrid <= 1) return std::llround(position);
    const double edge =
        static_cast<double>(ffGridPhase) + std::round((position - static_cast<double>(ffGridPhase)) / ffGrid) * ffGrid;
    const double nearest = std::abs(position) < std::abs(position - edge) ? 0.0 : edge;
    if (std::abs(nearest - position) > spread + 1) return std::llround(position);  // not on the grid after all
    return static_cast<int64_t>(nearest);
}

int AudioDecoder::ffConvertFrame(int16_t** out) {
    const AVFrame* frame = ffFrame;
    const int inChannels = frame->ch_layout.nb_channels;
    if (frame->nb_samples <= 0 || inChannels <= 0 || frame->sample_rate <= 0) return 0;
    const uint64_t inMask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    if (!ffSwr || frame->format != ffSwrInFormat || frame->sample_rate != ffSwrInRate ||
        inChannels != ffSwrInChannels || inMask != ffSwrInMask) {
        swr_free(&ffSwr);
        AVChannelLayout inLayout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, inChannels);
        } else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) {
            return 0;
        }
        // Up to two channels the converter delivers the reported layout;
        // wider streams keep their layout here and are folded below.
        AVChannelLayout outLayout{};
        if (inChannels > 2) {
            av_channel_layout_copy(&outLayout, &inLayout);
        } else {
            av_channel_layout_default(&outLayout, channels);
        }
        const int made = swr_alloc_set_opts2(&ffSwr, &outLayout, AV_SAMPLE_FMT_S16, frame->sample_rate, &inLayout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                             nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (made < 0 || swr_init(ffSwr) < 0) {
            swr_free(&ffSwr);
            return 0;
        }
        ffSwrInFormat = frame->format;
        ffSwrInRate = frame->sample_rate;
        ffSwrInChannels = inChannels;
        ffSwrInMask = inMask;
    }
    const int convChannels = inChannels > 2 ? inChannels : channels;
    const int room = swr_get_out_samples(ffSwr, frame->nb_samples);
    if (room <= 0) return 0;
    ffConvert.resize(static_cast<size_t>(room) * convChannels);
    uint8_t* target = reinterpret_cast<uint8_t*>(ffConvert.data());
    const int frames = swr_convert(ffSwr, &target, room, const_cast<const uint8_t**>(frame->extended_data),
                                   frame->nb_samples);
    if (frames <= 0) return 0;
    if (inChannels > 2) {
        int16_t* data = ffConvert.data();
        for (int i = 0; i < frames; ++i) {
            const int16_t* in = data + static_cast<size_t>(i) * inChannels;
            const double third = in[2];
            const int16_t left = stereofold::fold(in[0], third);
            const int16_t right = stereofold::fold(in[1], third);
            int16_t* outFrame = data + static_cast<size_t>(i) * channels;
            outFrame[0] = left;
            if (channels == 2) outFrame[1] = right;
        }
    }
    *out = ffConvert.data();
    return frames;
}

int AudioDecoder::ffDecodeNext(int16_t** out) {
    int errors = 0;
    while (errors < maxDecodeErrorsInRow) {
        int result = avcodec_receive_frame(ffCodecContext, ffFrame);
        if (result == 0) {
            ffLastPts = ffFrame->pts != AV_NOPTS_VALUE ? ffFrame->pts : ffFrame->best_effort_timestamp;
            const int frames = ffConvertFrame(out);
            av_frame_unref(ffFrame);
            if (frames > 0) return frames;
            continue;
        }
        if (result == AVERROR_EOF) return 0;
        if (result != AVERROR(EAGAIN)) {
            ++errors;  // a damaged packet: go on with the next one
        }
        if (ffDraining) return 0;
        result = av_read_frame(ffFormat, ffPacket);
        if (result < 0) {
            // End of the input (or a read error): drain what the decoder holds.
            ffDraining = true;
            avcodec_send_packet(ffCodecContext, nullptr);
            continue;
        }
        if (ffPacket->stream_index == ffStreamIndex) {
            if (avcodec_send_packet(ffCodecContext, ffPacket) < 0) ++errors;
        }
        av_packet_unref(ffPacket);
    }
    return 0;
}

int AudioDecoder::readDataFFMpeg(int16_t* dst, unsigned int room) {
    if (channels <= 0) return -1;
    const size_t frameBytes = 2u * static_cast<size_t>(channels);
    const size_t limit = room / frameBytes * frameBytes;
    if (limit == 0) return 0;

    if (ffPendingPos < ffPending.size()) {
        const size_t count = std::min(limit, ffPending.size() - ffPendingPos);
        std::memcpy(dst, ffPending.data() + ffPendingPos, count);
        // While only the open's outputs are read they stay whole, so that a
        // close can keep them for the next open (ffKeep).
        ffPendingPos += count;
        if (ffPendingPos >= ffPending.size() && !ffKeepable) {
            ffPending.clear();
            ffPendingPos = 0;
        }
        return static_cast<int>(count);
    }
    ffKeepable = false;
    if (!ffFormat || !ffCodecContext) return -1;

    int16_t* decoded = nullptr;
    const int frames = ffDecodeNext(&decoded);
    if (frames <= 0) return -1;
    const size_t bytes = static_cast<size_t>(frames) * frameBytes;
    const size_t count = std::min(limit, bytes);
    std::memcpy(dst, decoded, count);
    if (count < bytes) {
        const uint8_t* rest = reinterpret_cast<const uint8_t*>(decoded) + count;
        ffPending.assign(rest, rest + (bytes - count));
        ffPendingPos = 0;
    }
    return static_cast<int>(count);
}

void AudioDecoder::seekFFMpeg(unsigned int frame) {
    ffKeepable = false;
    if (!ffFormat || !ffCodecContext) return;
    const double rate = sampleRate;
    // From the start a fresh input and decoder decode exactly as at open:
    // demuxers refuse times before their first packet, some decoders keep
    // state across a flush (Opus's pre-skip), and the skip of the encoder
    // delay rides on the very first packet only. The Ogg demuxer mislabels
    // the packets it finds through the index it builds while reading (by a
    // packet or more); a fresh one seeks by bisection and labels them right.
    const bool fromStart = frame / rate <= seekLeadSeconds;
    if (fromStart || std::strcmp(ffFormat->iformat->name, "ogg") == 0) {
        avformat_close_input(&ffFormat);
        if (ffOpenInput(ffPath) != 0) {
            if (ffFormat) avformat_close_input(&ffFormat);
            ffPending.clear();
            ffPendingPos = 0;
            return;  // the file went away: reads report the end
        }
    }
    if (fromStart) {
        if (ffOpenCodec() != 0) {
            if (ffCodecContext) avcodec_free_context(&ffCodecContext);
            return;
        }
    } else {
        // Land early enough that the first output before the target is
        // already clean (Vorbis drops its first packet, AAC and Opus need the
        // previous frames); the time stamps then tell where the target is.
        // The target's stamp time is the first output's plus the target.
        const int64_t fileStart = ffFormat->start_time != AV_NOPTS_VALUE ? ffFormat->start_time : 0;
        const int64_t timestamp =
            static_cast<int64_t>(((ffOrigin + frame) / rate - seekLeadSeconds) * AV_TIME_BASE);
        if (avformat_seek_file(ffFormat, -1, INT64_MIN, timestamp, timestamp, 0) < 0) {
            avformat_seek_file(ffFormat, -1, INT64_MIN, std::max(timestamp, fileStart),
                               std::max(timestamp, fileStart), 0);
        }
        avcodec_flush_buffers(ffCodecContext);
    }
    ffDraining = false;
    ffPending.clear();
    ffPendingPos = 0;
    ffTimestampFlag = true;
    ffTargetFrame = frame;

    const size_t frameBytes = 2u * static_cast<size_t>(channels);
    // Leaves the output that holds the target (from the target on) or
    // starts after it (with silence before) as the pending bytes.
    auto land = [&](const int16_t* decoded, int64_t frames, int64_t running) {
        if (static_cast<int64_t>(ffTargetFrame) >= running + frames) return false;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(decoded);
        if (running < static_cast<int64_t>(ffTargetFrame)) {
            const size_t skip = static_cast<size_t>(ffTargetFrame - running) * frameBytes;
            ffPending.assign(bytes + skip, bytes + static_cast<size_t>(frames) * frameBytes);
        } else {
            const int64_t gap = std::min<int64_t>(running - ffTargetFrame,
                                                  static_cast<int64_t>(maxSeekSilenceSeconds * rate));
            ffPending.assign(static_cast<size_t>(gap) * frameBytes, 0);
            ffPending.insert(ffPending.end(), bytes, bytes + static_cast<size_t>(frames) * frameBytes);
        }
        ffPendingPos = 0;
        return true;
    };

    // Decode until the stamps place the landing on an output edge.
    std::vector<FfOutput> run;
    size_t first = 0;
    double start = 0;
    double spread = 0;
    const double enough = ffGrid > 1 ? std::max(0.5, ffGrid / 2.0 - 1 - ffOriginSpread) : 0.5;
    int64_t running = ffTargetFrame;  // no stamps at all: deliver from where the input landed
    if (ffDecodeRun(run, seekFitOutputs, enough, &first, &start, &spread)) {
        running = ffSnapToEdge(start - ffOrigin, spread + ffOriginSpread);
        for (size_t i = 0; i < first; ++i) running -= static_cast<int64_t>(run[i].samples.size() / channels);
    }
    ffTimestampFlag = false;
    for (const FfOutput& output : run) {
        const int64_t frames = static_cast<int64_t>(output.samples.size() / channels);
        if (land(output.samples.data(), frames, running)) return;
        running += frames;
    }
    for (;;) {
        int16_t* decoded = nullptr;
        const int frames = ffDecodeNext(&decoded);
        if (frames <= 0) return;  // the end: nothing pending, reads report the end
        if (land(decoded, frames, running)) return;
        running += frames;
    }
}

void AudioDecoder::closeFFMpeg() {
    // Kept when it was read and only from the open's outputs (a song load's
    // check); a decoder that was never read (a length looked up) is not.
    if (ffKeepable && ffPendingPos > 0 && ffFormat && ffCodecContext && ffIdentity[1] != 0) ffKeep();
    ffKeepable = false;
    if (ffCodecContext) avcodec_free_context(&ffCodecContext);
    ffCodec = nullptr;
    if (ffFormat) avformat_close_input(&ffFormat);
    swr_free(&ffSwr);
    av_packet_free(&ffPacket);
    av_frame_free(&ffFrame);
    ffSwrInFormat = -1;
    ffSwrInRate = 0;
    ffSwrInChannels = 0;
    ffSwrInMask = 0;
    ffStreamIndex = -1;
    ffPending.clear();
    ffPendingPos = 0;
    ffConvert.clear();
    format = FORMAT_NONE;
}
