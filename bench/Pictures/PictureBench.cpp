// Picture speed figures, printed in milliseconds:
//  - load a 1000 x 1000 JPEG cover and reduce it to 100 x 100 (goal: under 10 ms);
//  - refuse each small hostile file that declares 16384 x 16384 (BMP, JPEG
//    from a file and from memory, GIF, PNG; goal: under 50 ms);
//  - upload a 1920 x 1080 picture and draw it scaled into an offscreen
//    framebuffer on Mesa, per frame (also drawing only, without the upload).
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdio>
#include <string>

#include "GLContext.h"
#include "HostilePictures.h"
#include "Picture.h"

namespace {

void gradientFill(CPicture& p) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint8_t* q = p.pixels + (size_t(y) * p.width + x) * 4;
            q[0] = uint8_t(x * 255 / p.width);
            q[1] = uint8_t(y * 255 / p.height);
            q[2] = uint8_t((x ^ y) & 0xFF);
            q[3] = 255;
        }
}

const std::string& coverPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/vx-picture-bench-XXXXXX";
        const std::string dir = mkdtemp(folder) ? folder : "/tmp";
        CPicture cover;
        cover.create(1000, 1000);
        gradientFill(cover);
        const std::string file = dir + "/cover.jpg";
        cover.saveToJPG(file, 90);
        return file;
    }();
    return path;
}

void BM_LoadAndResizeCover(benchmark::State& state) {
    const std::string& path = coverPath();
    for (auto _ : state) {
        CPicture cover;
        if (!cover.load(path)) {
            state.SkipWithError("cover did not load");
            return;
        }
        CPicture* small = cover.resizeBest(100, 100, 2);
        benchmark::DoNotOptimize(small->pixels);
        delete small;
    }
}
BENCHMARK(BM_LoadAndResizeCover)->Unit(benchmark::kMillisecond);

// Loads a hostile file (state.range(0): 0 BMP, 1 JPEG, 2 GIF, 3 PNG, 4 JPEG
// from memory); every load must fail.
void BM_RefuseHostilePicture(benchmark::State& state) {
    static const char* const kEndings[] = {".bmp", ".jpg", ".gif", ".png", ".jpg"};
    const int kind = int(state.range(0));
    const std::vector<uint8_t> bytes = kind == 0 ? hostile::bmp() : kind == 2 ? hostile::gif()
                                     : kind == 3 ? hostile::png() : hostile::jpeg();
    const std::string path = "/tmp/vx-picture-bench-hostile" + std::string(kEndings[kind]);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        if (f != nullptr) std::fclose(f);
        state.SkipWithError("cannot write the file");
        return;
    }
    std::fclose(f);
    for (auto _ : state) {
        CPicture p;
        const bool loaded = kind == 4 ? p.loadMemory("image/jpeg", bytes.data(), long(bytes.size())) : p.load(path);
        if (loaded) {
            state.SkipWithError("a hostile picture loaded");
            break;
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_RefuseHostilePicture)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void drawScaled(benchmark::State& state, bool upload) {
    GLContext gl;
    if (!gl.create(1280, 720)) {
        state.SkipWithError(gl.error().c_str());
        return;
    }
    CPicture frame, video;
    frame.create(1280, 720);
    frame.textureContext = gl.handle();
    video.create(1920, 1080);
    gradientFill(video);
    for (auto _ : state) {
        if (upload) video.uploadPending = true;
        CPicture::bitbltGL(&frame, 0.0f, 0.0f, 1280.0f, 720.0f, &video, 0.0f, 0.0f, 1920.0f, 1080.0f, 40);
        glFinish();
    }
}

void BM_UploadAndDrawScaled1080p(benchmark::State& state) { drawScaled(state, true); }
void BM_DrawScaled1080p(benchmark::State& state) { drawScaled(state, false); }
BENCHMARK(BM_UploadAndDrawScaled1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawScaled1080p)->Unit(benchmark::kMillisecond);

} // namespace
