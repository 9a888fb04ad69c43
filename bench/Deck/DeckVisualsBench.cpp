// One skin frame of deck drawings in a real offscreen OpenGL context (Mesa
// llvmpipe without a GPU): two scrolling waveforms (800 x 80), two overviews
// (800 x 40), the master spectrum (320 x 100) and an equaliser response
// (320 x 100). "Blit": the waveform caches only scroll; "Render": every frame
// re-renders both caches (a zoom change each frame). The frame is finished
// (glFinish) inside the timing; the time per iteration is the time per frame.
// Goals: under 1 ms per frame when the caches blit, under 8 ms when they
// re-render, on llvmpipe.
#include "EffectGroup.h"
#include "GLContext.h"
#include "Picture.h"
#include "Player.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixVisuals.h"
#include "WaveForm.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include "TablePlayer.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kW = 1024, kH = 600;
using benchdeck::kRate;
using benchdeck::kSeconds;
using benchdeck::TablePlayer;


struct Setup {
    GLContext gl;
    CPicture frame;
    SkinInterface ui;
    Vellmix* app = nullptr;
    TablePlayer players[2];
    SkinObject scroll[2], spectrum, response;
    EffectGroup fx{kRate};
    double peak = 0;

    Setup() {
        char folder[] = "/tmp/vx-visuals-bench-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        setenv("HOME", folder, 1);
        setenv("XDG_DATA_HOME", folder, 1);
        GLContext::installPictureHooks();
        if (!gl.create(kW, kH) || !gl.makeCurrent()) std::abort();
        frame.create(kW, kH);
        frame.textureContext = gl.handle();
        app = new Vellmix();
        for (TablePlayer& p : players) benchdeck::loadRamp(p);
        fx.setEffectState(6, 1);
        place(spectrum, 10, 480, 320, 100);
        place(response, 350, 480, 320, 100);
        spectrum.colors[0] = 0x00FF00;
    }
    ~Setup() { delete app; }
    static void place(SkinObject& o, float x, float y, float w, float h) {
        o.rect->x1 = x;
        o.rect->y1 = y;
        o.rect->width = w;
        o.rect->height = h;
        o.rect->x2 = x + w;
        o.rect->y2 = y + h;
    }
    // parts: 1 scrolling waveforms, 2 overviews, 4 spectrum, 8 response, 16 one pixel.
    void drawFrame(double start, double pps, int parts = 15) {
        for (int d = 0; d < 2; ++d) {
            if (parts & 1)
            skinDrawWaveFormLocalResampled2(&frame, &scroll[d], 0, &ui, &players[d], 800, 80, 10, 10 + 100 * d, 0,
                                            false, 0xFFFFFF, 0, 0x00FFFF, players[d].waveform, start, pps, &peak);
            if (parts & 2)
            skinDrawWaveFormComplete(&frame, &ui, players[d].waveform, &players[d], nullptr, 10, 220 + 50 * d, 800,
                                     40, 0, false, 0xFF8000, 0);
        }
        if (parts & 4) skinDrawSpectrum(&frame, &ui, &spectrum, app);
        if (parts & 16) ui.fillRectangle(&frame, 0, 0, 1, 1, 0);
        if (parts & 8) skinDrawSpecialEqualizerResponse(&frame, &ui, &fx, 6, &response, 0, 10, 17000, 0xFFFFFF, 0);
        glFinish();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FrameCachesBlit(benchmark::State& state) {
    Setup& s = setup();
    double start = 1000;
    s.drawFrame(start, 40);
    for (auto _ : state) {
        start += 2;  // forward scrolling, as at 30 frames a second and a zoom of 60
        if (start > 1000 + 1500) start = 1000;
        s.drawFrame(start, 40);
    }
}
BENCHMARK(BM_FrameCachesBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCachesRender(benchmark::State& state) {
    Setup& s = setup();
    bool zoom = false;
    for (auto _ : state) {
        zoom = !zoom;
        s.drawFrame(1000, zoom ? 40 : 41);  // the zoom stamp changes every frame
    }
}
BENCHMARK(BM_FrameCachesRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pixel filled and finished: the round trip through llvmpipe's threads
// that every frame above pays, long on a loaded machine.
void BM_OnePixelFrame(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) s.drawFrame(1000, 40, 16);
}
BENCHMARK(BM_OnePixelFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each part of the blitting frame alone (1 scrolling, 2 overviews, 4 spectrum, 8 response).
void BM_FramePart(benchmark::State& state) {
    Setup& s = setup();
    const int part = int(state.range(0));
    double start = 1000;
    s.drawFrame(start, 40, part);
    for (auto _ : state) {
        start += 2;
        if (start > 1000 + 1500) start = 1000;
        s.drawFrame(start, 40, part);
    }
}
BENCHMARK(BM_FramePart)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
