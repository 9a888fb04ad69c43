// Drawing cost of the shipped default skin (app/skins/dozezu.xml) through the
// application's own interface, offscreen on this machine's GL (llvmpipe
// without a GPU): milliseconds per idle frame and per full frame (every
// object dirty), p50 and p95, and the objects an idle frame redraws. The
// front end's copy to the screen and the swap are not included: the program
// window draws them. Decks play nothing here (no sound device in the bench).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GLContext.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"

namespace {

class CountingInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    void drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window) override {
        if (object->states[windowPlayer]->dirty) ++drawn;
        VellmixSkinInterface::drawObject(target, object, windowPlayer, window);
    }
    int drawn = 0;
};

// One frame: every shown window instance of the main view draws its dirty
// objects; reading the context's tiny framebuffer back waits until the GL
// has carried the frame's commands out.
void frame(Skin& skin, bool full, GLContext& gl) {
    for (SkinWindow* window : skin.windows)
        for (int p = 0; p < 4; ++p)
            if (window->states[p].shown && !window->states[p].separateWindow) {
                if (full) window->setDirty(p, true);
                window->draw(p);
            }
    gl.readPixels();
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_DefaultSkinFrames(benchmark::State& state) {
    vxtest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    GLContext::installPictureHooks();
    GLContext gl;
    if (!gl.create(16, 16) || !gl.makeCurrent()) {
        state.SkipWithError("no offscreen GL context");
        return;
    }
    auto app = std::make_unique<Vellmix>();
    auto ui = std::make_unique<CountingInterface>(app.get());
    ui->programFolder = VX_APP_DIR;
    auto skin = std::make_unique<Skin>(ui.get());
    app->skinInterface = ui.get();
    skin->loadSkin(std::string(VX_APP_DIR) + "/skins/dozezu.xml");
    app->skin = skin.get();
    for (int i = 0; i < 5; ++i) frame(*skin, false, gl);
    std::vector<double> idle, full;
    int idleObjects = 0, frames = 0;
    for (auto _ : state) {
        for (bool all : {false, true}) {
            ui->drawn = 0;
            const auto t0 = std::chrono::steady_clock::now();
            frame(*skin, all, gl);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            (all ? full : idle).push_back(ms);
            if (!all) idleObjects += ui->drawn, ++frames;
        }
        frame(*skin, false, gl); // settle after the full frame
    }
    std::printf("Default skin 1280x800, offscreen GL: idle frame %.2f ms p50, %.2f ms p95; full frame %.2f ms p50, "
                "%.2f ms p95 (goal p95 under 25 ms); objects redrawn per idle frame %.1f (specials and list boxes "
                "without a list)\n",
                percentile(idle, 0.5), percentile(idle, 0.95), percentile(full, 0.5), percentile(full, 0.95),
                frames ? double(idleObjects) / frames : 0.0);
    app.reset();
    skin.reset();
    ui.reset();
}
BENCHMARK(BM_DefaultSkinFrames)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
