// FFmpeg's functions, opening its libraries on the first call (see
// FFmpegLibraries.h).
#include "FFmpegLibraries.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformIndependent.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ffmpeglibraries {
namespace {

// The libraries come in two groups, each opened once, in dependency order:
// those every song needs (demuxing, decoding, resampling), and those only
// the pictures of video files need (scaling, filters), which pull in many
// more libraries of their own and are opened at their first call.
struct Group {
    std::once_flag once;
    std::vector<void*> handles; // written once under `once`
    std::string error;
};
Group gSongs, gVideo;

std::string soname(const char* name, int major) { return "lib" + std::string(name) + ".so." + std::to_string(major); }

// The libraries of a group in dependency order, of the major versions of
// the headers the program was built with: their structures' layouts are
// what the program expects.
std::vector<std::string> libraryNames(const Group& group) {
    const std::pair<const char*, int> songs[] = {{"avutil", LIBAVUTIL_VERSION_MAJOR},
                                                 {"swresample", LIBSWRESAMPLE_VERSION_MAJOR},
                                                 {"avcodec", LIBAVCODEC_VERSION_MAJOR},
                                                 {"avformat", LIBAVFORMAT_VERSION_MAJOR}};
    const std::pair<const char*, int> video[] = {{"swscale", LIBSWSCALE_VERSION_MAJOR},
                                                 {"avfilter", LIBAVFILTER_VERSION_MAJOR}};
    std::vector<std::string> names;
    if (&group == &gSongs)
        for (const auto& [name, major] : songs) names.push_back(soname(name, major));
    else
        for (const auto& [name, major] : video) names.push_back(soname(name, major));
    return names;
}

void open(Group& group) {
    std::vector<void*> handles;
    for (const std::string& name : libraryNames(group)) {
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            group.error = why ? why : name + " cannot be opened";
            std::fprintf(stderr, "vellmix: FFmpeg cannot be used: %s\n", group.error.c_str());
            return;
        }
        handles.push_back(handle);
    }
    group.handles = std::move(handles);
}

bool load(Group& group) {
    std::call_once(group.once, [&group] { open(group); });
    return !group.handles.empty();
}

// FFmpeg's own function of that name, or null: looked up in the songs'
// libraries first, then in the video libraries.
void* symbol(const char* name) {
    if (!load(gSongs)) return nullptr;
    for (void* handle : gSongs.handles)
        if (void* found = dlsym(handle, name)) return found;
    if (!load(gVideo)) return nullptr;
    for (void* handle : gVideo.handles)
        if (void* found = dlsym(handle, name)) return found;
    return nullptr;
}

} // namespace

bool load() { return load(gSongs); }

std::string error() {
    load();
    return gSongs.error;
}

namespace {

// Heap memory of the thread that starts the background load (the main
// window's, which loads songs), made ready by the background thread: the
// first FFmpeg song is opened on that thread, and its demuxer and decoder
// take memory that thread's heap never held before (an AAC decoder's state
// alone is 535 KB, zeroed: about 180 new pages for the first M4A song). Each
// new page costs a page fault, which took 25-40 us on the virtual machines
// the program was measured on: 3-6 ms of the first M4A song's load, more than
// the rest of FFmpeg's opening. The block is taken from the starting thread's
// heap there and then, and written page by page and given back by the
// background thread; the heap keeps freed memory (keepFreedHeapPad), so the
// next allocations of the starting thread reuse these pages without faults.
constexpr size_t kHeapReserveBytes = 3u << 20;  // below the heap's mapping threshold

void writeEachPage(void* block, size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    volatile char* bytesOf = static_cast<char*>(block);
    for (size_t at = 0; at < bytes; at += static_cast<size_t>(page > 0 ? page : 4096)) bytesOf[at] = 0;
}

// The background load: a joinable thread that opens the libraries one at a
// time, runs the warm-up and ends. Its stop waits for the library being
// opened (or the warm-up), so that no opening meets the process's exit. Never destroyed (a static object's
// destructor would run after the libraries' own at exit).
class BackgroundLoad {
public:
    void start(void (*warmUp)()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_ || stopping_) return;
        started_ = true;
        stopAtExit();
        keepFreedHeapPad();
        void* reserve = std::malloc(kHeapReserveBytes);
        thread_ = std::thread([this, warmUp, reserve] { run(warmUp, reserve); });
    }

    bool done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }

    void stop() {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            ending = std::move(thread_);
        }
        wake_.notify_all();
        if (ending.joinable()) ending.join();
    }

private:
    // exit() runs its handlers newest first, and the dynamic loader's end
    // (which marks every library as not started) last. A handler registered
    // again after each library runs before the destructors that library and
    // its dependencies registered (libsrt's drops the data it keeps for the
    // loading thread). Stopping twice does nothing more.
    static void stopAtExit() {
        std::atexit([] { stopBackgroundLoad(); });
    }

    void run(void (*warmUp)(), void* reserve) {
        // Given back however the load ends; written first once the warm-up
        // is done (a stopped load only gives it back).
        struct Reserve {
            void* block;
            void giveBack(bool write) {
                if (block && write) writeEachPage(block, kHeapReserveBytes);
                std::free(std::exchange(block, nullptr));
            }
            ~Reserve() { giveBack(false); }
        } heap{reserve};
        pthread_setname_np(pthread_self(), "ffmpeg-load");
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) return;
        // The songs' libraries, then the video libraries, at the thread's
        // usual priority: an opening holds the dynamic loader's lock from
        // the first mapping to the last constructor, and every other
        // thread's dlopen and thread start waits for it (the window's GL
        // driver at the start, a broadcast's connect thread). At nice 10 on
        // busy cores this thread got the processor so rarely that it sat
        // inside dlopen for seconds, and the window stood still behind it.
        if (!openGroup(gSongs, lock) || !openGroup(gVideo, lock)) return;
        lock.unlock();
        // FFmpeg's one-time work for a first song of a kind, here rather
        // than in the first song's load: processor work alone, at nice 10
        // (the window and the sound come first).
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        if (warmUp) warmUp();
        heap.giveBack(true);
        lock.lock();
        done_ = !stopping_;
    }

    // Opens a group's libraries one at a time (a stop comes between two of
    // them), then the group itself; false when stopped or failed. Called and
    // returns with the lock held. These handles only keep each library open
    // until the group opens it again and finds it in memory.
    bool openGroup(Group& group, std::unique_lock<std::mutex>& lock) {
        for (const std::string& name : libraryNames(group)) {
            lock.unlock();
            void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            stopAtExit();
            lock.lock();
            if (!handle || stopping_) return false; // a failure is told by the first call that needs the library
        }
        lock.unlock();
        const bool opened = load(group);
        lock.lock();
        return opened && !stopping_;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false, stopping_ = false, done_ = false;  // under mutex_
    std::thread thread_;                                      // under mutex_
};

BackgroundLoad& background() {
    static BackgroundLoad* const load = new BackgroundLoad();
    return *load;
}

} // namespace

void loadInBackground(void (*warmUp)()) { background().start(warmUp); }

bool backgroundLoadDone() { return background().done(); }

void stopBackgroundLoad() { background().stop(); }

} // namespace ffmpeglibraries

// Each function as FFmpeg's headers declare it: calls FFmpeg's own, looked up
// once, or fails as FFmpeg would.
#define VX_FFMPEG(result, name, parameters, arguments, failure)                                  \
    result name parameters {                                                                     \
        using Function = result(*) parameters;                                                   \
        static const Function own = reinterpret_cast<Function>(ffmpeglibraries::symbol(#name)); \
        if (!own) return failure;                                                                \
        return own arguments;                                                                    \
    }
#define VX_FFMPEG_VOID(name, parameters, arguments)                                              \
    void name parameters {                                                                       \
        using Function = void(*) parameters;                                                     \
        static const Function own = reinterpret_cast<Function>(ffmpeglibraries::symbol(#name)); \
        if (own) own arguments;                                                                  \
    }

namespace {
constexpr int kMissing = AVERROR(ENOSYS);
constexpr AVRational kNoRational = {0, 1};
} // namespace

extern "C" {

// libavutil
VX_FFMPEG(int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src), kMissing)
VX_FFMPEG_VOID(av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
VX_FFMPEG_VOID(av_channel_layout_uninit, (AVChannelLayout * layout), (layout))
VX_FFMPEG_VOID(av_dict_free, (AVDictionary * *m), (m))
VX_FFMPEG(int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),
          (pm, key, value, flags), kMissing)
VX_FFMPEG(AVFrame*, av_frame_alloc, (void), (), nullptr)
VX_FFMPEG_VOID(av_frame_free, (AVFrame * *frame), (frame))
VX_FFMPEG(int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align), kMissing)
VX_FFMPEG(int, av_frame_make_writable, (AVFrame * frame), (frame), kMissing)
VX_FFMPEG_VOID(av_frame_move_ref, (AVFrame * dst, AVFrame* src), (dst, src))
VX_FFMPEG_VOID(av_frame_unref, (AVFrame * frame), (frame))
VX_FFMPEG(int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq), 0)

// libavcodec
VX_FFMPEG(AVPacket*, av_packet_alloc, (void), (), nullptr)
VX_FFMPEG_VOID(av_packet_free, (AVPacket * *packet), (packet))
VX_FFMPEG_VOID(av_packet_move_ref, (AVPacket * dst, AVPacket* src), (dst, src))
VX_FFMPEG_VOID(av_packet_unref, (AVPacket * packet), (packet))
VX_FFMPEG(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
VX_FFMPEG(const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
VX_FFMPEG(const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id), nullptr)
VX_FFMPEG_VOID(avcodec_flush_buffers, (AVCodecContext * context), (context))
VX_FFMPEG_VOID(avcodec_free_context, (AVCodecContext * *context), (context))
VX_FFMPEG(int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
          (context, codec, options), kMissing)
VX_FFMPEG(int, avcodec_parameters_to_context, (AVCodecContext * context, const AVCodecParameters* parameters),
          (context, parameters), kMissing)
VX_FFMPEG(int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame), kMissing)
VX_FFMPEG(int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet), kMissing)
VX_FFMPEG(int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame), kMissing)
VX_FFMPEG(int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet), (context, packet), kMissing)

// libavformat
VX_FFMPEG(const AVInputFormat*, av_find_input_format, (const char* name), (name), nullptr)
VX_FFMPEG(AVRational, av_guess_frame_rate, (AVFormatContext * context, AVStream* stream, AVFrame* frame),
          (context, stream, frame), kNoRational)
VX_FFMPEG(AVRational, av_guess_sample_aspect_ratio, (AVFormatContext * context, AVStream* stream, AVFrame* frame),
          (context, stream, frame), kNoRational)
VX_FFMPEG(int, av_read_frame, (AVFormatContext * context, AVPacket* packet), (context, packet), kMissing)
VX_FFMPEG(int, av_seek_frame, (AVFormatContext * context, int stream, int64_t timestamp, int flags),
          (context, stream, timestamp, flags), kMissing)
VX_FFMPEG_VOID(avformat_close_input, (AVFormatContext * *context), (context))
VX_FFMPEG(int, avformat_find_stream_info, (AVFormatContext * context, AVDictionary** options), (context, options),
          kMissing)
VX_FFMPEG(int, avformat_open_input,
          (AVFormatContext * *context, const char* url, const AVInputFormat* format, AVDictionary** options),
          (context, url, format, options), kMissing)
VX_FFMPEG(int, avformat_seek_file,
          (AVFormatContext * context, int stream, int64_t minimum, int64_t timestamp, int64_t maximum, int flags),
          (context, stream, minimum, timestamp, maximum, flags), kMissing)

// libswresample
VX_FFMPEG(int, swr_alloc_set_opts2,
          (struct SwrContext * *context, AVChannelLayout* outLayout, enum AVSampleFormat outFormat, int outRate,
           AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset,
           void* logContext),
          (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext), kMissing)
VX_FFMPEG(int, swr_convert, (struct SwrContext * context, uint8_t** out, int outCount, const uint8_t** in, int inCount),
          (context, out, outCount, in, inCount), kMissing)
VX_FFMPEG_VOID(swr_free, (struct SwrContext * *context), (context))
VX_FFMPEG(int, swr_get_out_samples, (struct SwrContext * context, int inSamples), (context, inSamples), kMissing)
VX_FFMPEG(int, swr_init, (struct SwrContext * context), (context), kMissing)

// libswscale
VX_FFMPEG_VOID(sws_freeContext, (struct SwsContext * context), (context))
VX_FFMPEG(struct SwsContext*, sws_getCachedContext,
          (struct SwsContext * context, int sourceWidth, int sourceHeight, enum AVPixelFormat sourceFormat,
           int width, int height, enum AVPixelFormat format, int flags, SwsFilter* sourceFilter,
           SwsFilter* filter, const double* parameters),
          (context, sourceWidth, sourceHeight, sourceFormat, width, height, format, flags, sourceFilter, filter,
           parameters),
          nullptr)
VX_FFMPEG(struct SwsContext*, sws_getContext,
          (int sourceWidth, int sourceHeight, enum AVPixelFormat sourceFormat, int width, int height,
           enum AVPixelFormat format, int flags, SwsFilter* sourceFilter, SwsFilter* filter,
           const double* parameters),
          (sourceWidth, sourceHeight, sourceFormat, width, height, format, flags, sourceFilter, filter, parameters),
          nullptr)
VX_FFMPEG(int, sws_scale,
          (struct SwsContext * context, const uint8_t* const source[], const int sourceStride[], int sliceY,
           int sliceHeight, uint8_t* const destination[], const int destinationStride[]),
          (context, source, sourceStride, sliceY, sliceHeight, destination, destinationStride), kMissing)

// libavfilter
VX_FFMPEG(int, av_buffersink_get_frame, (AVFilterContext * context, AVFrame* frame), (context, frame), kMissing)
VX_FFMPEG(AVRational, av_buffersink_get_time_base, (const AVFilterContext* context), (context), kNoRational)
VX_FFMPEG(int, av_buffersrc_add_frame, (AVFilterContext * context, AVFrame* frame), (context, frame), kMissing)
VX_FFMPEG(const AVFilter*, avfilter_get_by_name, (const char* name), (name), nullptr)
VX_FFMPEG(AVFilterGraph*, avfilter_graph_alloc, (void), (), nullptr)
VX_FFMPEG(int, avfilter_graph_config, (AVFilterGraph * graph, void* logContext), (graph, logContext), kMissing)
VX_FFMPEG(int, avfilter_graph_create_filter,
          (AVFilterContext * *filter, const AVFilter* kind, const char* name, const char* arguments, void* opaque,
           AVFilterGraph* graph),
          (filter, kind, name, arguments, opaque, graph), kMissing)
VX_FFMPEG_VOID(avfilter_graph_free, (AVFilterGraph * *graph), (graph))
VX_FFMPEG(int, avfilter_link, (AVFilterContext * source, unsigned sourcePad, AVFilterContext* destination,
                               unsigned destinationPad),
          (source, sourcePad, destination, destinationPad), kMissing)

} // extern "C"
