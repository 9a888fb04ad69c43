// Video player figures on a 1080p H.264 file with B-frames made by ffmpeg:
// - CPU per picture to decode and convert to BGRA through the player (one
//   decoder thread), beside `ffmpeg -threads 1 -i f -pix_fmt bgra -f null -`
//   on the same file (goal: at most 1.25 times ffmpeg's figure);
// - the worst and mean drawing call while the deck plays the file, drawn
//   into a 1280 x 720 offscreen GL context once per interface frame.
#include "BenchFiles.h"
#include "GLContext.h"
#include "Picture.h"
#include "VideoPlayerAVCodec.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kPictures = 125;  // 5 s at 25 pictures per second
constexpr int kRingFrames = 1 << 19;

struct VideoFile {
    playerbench::BenchDir dir;
    std::string path = dir.file("1080p.mp4");
    bool ok = false;
    VideoFile() {
        ok = playerbench::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=s=1920x1080:r=25:d=5", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=5",
                                   "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "50",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", path}) == 0;
    }
};

VideoFile& videoFile() {
    static VideoFile f;
    return f;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Deck {
    std::vector<int16_t> ring = std::vector<int16_t>(static_cast<size_t>(kRingFrames) * 2);
    std::unique_ptr<VideoPlayerAVCodec> player = std::make_unique<VideoPlayerAVCodec>();
    Deck() { player->init(ring.data(), kRingFrames, 13, std::string(), 0, 0); }
    // Opens the 1080p file; false (the benchmark skipped) when it cannot.
    bool open(benchmark::State& state) {
        if (videoFile().ok && player->init(videoFile().path) == 0) return true;
        state.SkipWithError("the 1080p file cannot be made or opened");
        return false;
    }
};

void BM_DecodeConvert1080p(benchmark::State& state) {
    if (!videoFile().ok) {
        state.SkipWithError("ffmpeg could not make the 1080p file");
        return;
    }
    Player::sml_separateLoadingThread = false;
    // The player and ffmpeg take turns, so both meet the same load on a
    // shared machine; the best round of each is compared.
    double playerBest = 1e9, ffmpegBest = 1e9;
    for (auto _ : state) {
        Deck deck;
        if (!deck.open(state)) return;
        const double rate = deck.player->getParameter(PLAYERPARAM_SAMPLERATE);
        int pictures = 0;
        const double began = threadCpuSeconds();
        for (int n = 0; n < kPictures; ++n) {
            deck.player->setParameter(PLAYERPARAM_POSITION, (n + 0.5) / 25.0 * rate);
            if (deck.player->preparePicture()) ++pictures;
        }
        playerBest = std::min(playerBest, (threadCpuSeconds() - began) * 1000.0 / std::max(pictures, 1));
        double ffmpegCpu = 0;
        playerbench::runTool({"ffmpeg", "-threads", "1", "-i", videoFile().path, "-pix_fmt", "bgra", "-f", "null", "-"},
                             &ffmpegCpu);
        ffmpegBest = std::min(ffmpegBest, ffmpegCpu * 1000.0 / kPictures);
    }
    state.counters["player_cpu_ms_per_picture"] = playerBest;
    state.counters["ffmpeg_cpu_ms_per_picture"] = ffmpegBest;
    state.counters["ratio"] = playerBest / ffmpegBest;
}
BENCHMARK(BM_DecodeConvert1080p)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WorstDrawWhilePlaying1080p(benchmark::State& state) {
    if (!videoFile().ok) {
        state.SkipWithError("ffmpeg could not make the 1080p file");
        return;
    }
    GLContext gl;
    if (!gl.create(1280, 720) || !gl.makeCurrent()) {
        state.SkipWithError("no offscreen GL context");
        return;
    }
    CPicture frame;
    frame.create(1280, 720);
    frame.textureContext = gl.handle();
    Player::sml_separateLoadingThread = false;
    double worst = 0, worstFirst = 0, worstCpu = 0, total = 0;
    int calls = 0, seeks = 0;
    for (auto _ : state) {
        Deck deck;
        if (!deck.open(state)) return;
        deck.player->setPlaying(1);
        float l, r;
        // 4.5 s of play, one interface frame per 1470 output frames.
        for (int uiFrame = 0; uiFrame < 135; ++uiFrame) {
            for (int i = 0; i < 1470; ++i) deck.player->process(&l, &r);
            const auto t0 = std::chrono::steady_clock::now();
            const double cpu0 = threadCpuSeconds();
            deck.player->draw(&frame, 0, 0, 1280, 720, 1.0f, nullptr, 0.0f);
            glFinish();  // the drawing itself done, not only queued
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (uiFrame > 0) worstCpu = std::max(worstCpu, (threadCpuSeconds() - cpu0) * 1000.0);
            if (uiFrame == 0)
                worstFirst = std::max(worstFirst, ms);  // the first picture, texture made
            else
                worst = std::max(worst, ms);
            total += ms;
            ++calls;
        }
        seeks += deck.player->getVideoSeekCount();
    }
    state.counters["worst_draw_ms"] = worst;
    state.counters["worst_draw_cpu_ms"] = worstCpu;  // this thread's CPU: without waits for other work
    state.counters["first_draw_ms"] = worstFirst;
    state.counters["video_seeks"] = seeks;  // none expected while playing straight on
    state.counters["mean_draw_ms"] = total / std::max(calls, 1);
}
BENCHMARK(BM_WorstDrawWhilePlaying1080p)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
