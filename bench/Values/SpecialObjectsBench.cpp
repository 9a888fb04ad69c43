// The skin's special objects through the application's skin interface in a
// real offscreen OpenGL context (Mesa llvmpipe without a GPU), at the sizes
// of the default skin: scrolling waveform 148 (428 x 50), whole track 149
// (428 x 24), two decks 151 (192 x 28), spectrum 156 (128 x 40) and the disc
// 84 (96 x 96, the dot trail).
//
// BM_Draw: time per drawing of one object (glFinish inside the timing).
// BM_RedrawRate: thirty frames a second for 60 s of a fixed program clock,
// each frame running the redraw test and drawing what it marked; the
// counters are redraws per second of each special object, with the decks
// idle (loaded, stopped) and with two decks playing.
#include "EffectGroup.h"
#include "GLContext.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinVocabulary.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "WaveForm.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include "TablePlayer.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kW = 1024, kH = 600;
using benchdeck::kRate;
using benchdeck::kSeconds;
using benchdeck::TablePlayer;

double gClock = 1000;  // ms, the program clock while the rates are measured
double benchClock() { return gClock; }


struct Setup {
    GLContext gl;
    CPicture frame;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    TablePlayer players[2];
    std::map<int, std::unique_ptr<SkinObject>> objects;  // by value code

    Setup() {
        char folder[] = "/tmp/vx-special-bench-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        setenv("HOME", folder, 1);
        setenv("XDG_DATA_HOME", folder, 1);
        GLContext::installPictureHooks();
        if (!gl.create(kW, kH) || !gl.makeCurrent()) std::abort();
        frame.create(kW, kH);
        frame.textureContext = gl.handle();
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        app->skinInterface = ui.get();
        for (int d = 0; d < 2; ++d) {
            TablePlayer& p = players[d];
            benchdeck::loadRamp(p);
            p.params[PLAYERPARAM_SPEED] = 1;
            p.params[PLAYERPARAM_POSITION] = kRate * 60;
            app->decks[d]->player = &p;
            app->decks[d]->cuePoint = 61000;
        }
        add(148, 6, 88, 428, 50);
        add(149, 6, 142, 428, 24);
        add(151, 104, 264, 192, 28);
        add(156, 168, 140, 128, 40);
        add(84, 8, 176, 96, 96);
        add(67, 500, 10, 60, 30);
        add(88, 500, 60, 100, 100);
        add(106, 390, 8, 42, 42);
        add(154, 392, 300, 40, 36);
        add(155, 600, 300, 224, 92);
        add(168, 600, 400, 150, 92);
    }
    ~Setup() {
        for (VellmixPlayer* deck : app->decks) deck->player = nullptr;
        objects.clear();
        app.reset();
        ui.reset();
    }
    void add(int value, float x, float y, float w, float h) {
        auto o = std::make_unique<SkinObject>();
        o->type = SKINTYPE_SPECIAL;
        o->value = value;
        o->rect->x1 = x;
        o->rect->y1 = y;
        o->rect->width = w;
        o->rect->height = h;
        o->rect->x2 = x + w;
        o->rect->y2 = y + h;
        o->colors[0] = 0xE8C440;
        o->colors[1] = 0x38B0F4;
        o->colors[2] = 0xECE6E2;
        objects[value] = std::move(o);
    }
    void play(bool on) {
        for (TablePlayer& p : players) p.params[PLAYERPARAM_PLAYING] = on ? 1 : 0;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_Draw(benchmark::State& state) {
    Setup& s = setup();
    SkinObject* o = s.objects[int(state.range(0))].get();
    s.ui->partialRedraw = false;
    s.play(true);
    double position = kRate * 60;
    for (auto _ : state) {
        position += kRate / 30;  // one frame of playback
        if (position > kRate * 200) position = kRate * 60;
        s.players[0].params[PLAYERPARAM_POSITION] = position;
        s.players[1].params[PLAYERPARAM_POSITION] = position;
        s.ui->drawObject(&s.frame, o, 0, nullptr);
        glFinish();
    }
    s.play(false);
}
BENCHMARK(BM_Draw)->Arg(148)->Arg(149)->Arg(151)->Arg(156)->Arg(84)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RedrawRate(benchmark::State& state) {
    Setup& s = setup();
    const bool playing = state.range(0) != 0;
    setExactTimeSource(benchClock);
    s.ui->partialRedraw = true;
    std::map<int, int> redraws;
    constexpr int kFrames = 30 * 60;
    for (auto _ : state) {
        redraws.clear();
        s.play(playing);
        for (int f = 0; f < kFrames; ++f) {
            gClock += 1000.0 / 30;
            if (playing)
                for (TablePlayer& p : s.players) p.params[PLAYERPARAM_POSITION] += kRate / 30;
            for (auto& [value, o] : s.objects) {
                o->states[0]->dirty = false;
                s.ui->updateDirty(o.get(), 0);
                if (!o->states[0]->dirty) continue;
                ++redraws[value];
                s.ui->drawObject(&s.frame, o.get(), 0, nullptr);
            }
            glFinish();
        }
    }
    for (auto& [value, o] : s.objects)
        state.counters["v" + std::to_string(value) + "_per_s"] = double(redraws[value]) / 60.0;
    s.play(false);
    setExactTimeSource(nullptr);
}
BENCHMARK(BM_RedrawRate)->ArgName("playing")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
