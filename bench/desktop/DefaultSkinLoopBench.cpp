// The frame loop with the shipped default skin in the real main window, on a
// private Xvfb (1280 x 800, Mesa llvmpipe), the sound going to the null
// device:
//  - idle at 30 ticks a second: the main thread's CPU time over wall time
//    (its share of one core; goal at most 25 %), three runs of 5 s, and the
//    skin objects drawn per idle tick (goal 0 after the first frames, except
//    the specials that redraw on their own rules and blinkers);
//  - two decks playing (waveforms, spectrum): wall time of a tick, p50 and
//    p95 over 300 ticks (goal p95 under 25 ms), with what a tick draws: the
//    objects drawn often, the area they change, the texture uploads, the
//    target binds and the presents.
// Figures are printed with the load average (the machine may be shared).
#include "BenchRuns.h"

#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrontEndBridge.h"
#include "MainView.h"
#include "PlatformIndependent.h"
#include "Picture.h"
#include "SkinDrawTarget.h"
#include "SkinObject.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "XvfbServer.h"

namespace {

// The application's interface, counting the objects it draws (dirty ones).
class CountingInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    void drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window) override {
        if (object->states[windowPlayer]->dirty) {
            ++drawn;
            if (counting) ++byKind[window->name + ":" + object->name + (object->type == SKINTYPE_SPECIAL ? "*" : "")];
        }
        VellmixSkinInterface::drawObject(target, object, windowPlayer, window);
    }
    long drawn = 0;
    bool counting = false;
    std::map<std::string, long> byKind;
};
CountingInterface* gUi = nullptr;

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_DefaultSkinFrameLoop(benchmark::State& state) {
    for (auto _ : state) {
        vxtest::TempDir dir;
        const std::string data = dir.path() + "/data";
        for (const std::string& f : {dir.path() + "/home", data}) makeDirectory(f);
        setenv("HOME", (dir.path() + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setProgramFolderOverride(VX_APP_DIR);
        const std::string songs[2] = {dir.path() + "/a.wav", dir.path() + "/b.wav"};
        for (int d = 0; d < 2; ++d)
            if (!vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", songs[d], "synth", "120", "sine",
                                d ? "660" : "440", "vol", "0.5"})) {
                state.SkipWithError("sox failed");
                return;
            }
        vxtest::XvfbServer server("1280x800x24");
        if (!server.running() || (server.useDisplay(), SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)) {
            state.SkipWithError("no display");
            return;
        }
        frontend::setCommandLineArguments({"vellmix"});
        frontend::makeSkinInterface = [](Vellmix* v) { return gUi = new CountingInterface(v); };
        auto view = std::make_unique<MainView>();
        if (!view->awake()) {
            state.SkipWithError("no window");
            return;
        }
        // The first frames: the core, the skin, the full redraws.
        const double settle = benchruns::wallSeconds() + 6;
        view->run([&] { return benchruns::wallSeconds() < settle; });
        if (!frontend::vlx || !gUi) {
            state.SkipWithError("no core");
            return;
        }

        // Idle: the real loop, waiting for its deadlines.
        std::vector<double> shares;
        long drawn = 0, ticks = 0;
        gUi->counting = true;
        for (int run = 0; run < benchruns::kRuns; ++run) {
            const long drawn0 = gUi->drawn, ticks0 = view->ticks;
            const double cpu0 = benchruns::threadCpuSeconds(), wall0 = benchruns::wallSeconds();
            view->run([&] { return benchruns::wallSeconds() < wall0 + 5; });
            shares.push_back(100.0 * (benchruns::threadCpuSeconds() - cpu0) / (benchruns::wallSeconds() - wall0));
            drawn += gUi->drawn - drawn0;
            ticks += view->ticks - ticks0;
        }
        gUi->counting = false;
        // What was drawn more often than once a run (a one-off full redraw,
        // after the platform lost the window's pixels, draws each object once).
        std::string kinds;
        for (const auto& [what, n] : gUi->byKind)
            if (n > 2 * benchruns::kRuns) kinds += " " + what + " " + std::to_string(n);
        std::printf("Default skin idle at %.1f ticks/s: main thread %.1f %% of one core (median; worst %.1f; runs "
                    "%s; goal at most 25 %%), objects drawn per idle tick %.2f (%s; drawn often, * a special object:%s)\n",
                    double(ticks) / (5.0 * benchruns::kRuns), benchruns::median(shares), benchruns::worst(shares),
                    benchruns::listRuns(shares, "%.1f").c_str(), ticks ? double(drawn) / double(ticks) : 0.0,
                    benchruns::loadAverage().c_str(), kinds.c_str());

        // Two decks playing: the cost of each tick.
        for (int d = 0; d < 2; ++d) {
            Vellmix::ControlsLock hold(frontend::vlx);
            frontend::vlx->decks[d]->loadSong(songs[d], false, false);
        }
        const double loadEnd = benchruns::wallSeconds() + 30;
        view->run([&] {
            return benchruns::wallSeconds() < loadEnd &&
                   !(frontend::vlx->decks[0]->songLoaded && frontend::vlx->decks[1]->songLoaded);
        });
        for (int d = 0; d < 2; ++d) {
            Vellmix::ControlsLock hold(frontend::vlx);
            if (!frontend::vlx->decks[d]->isPlaying()) frontend::vlx->decks[d]->playPause();
        }
        const double warm = benchruns::wallSeconds() + 2;
        view->run([&] { return benchruns::wallSeconds() < warm; });
        std::vector<double> ms;
        double last = benchruns::wallSeconds();
        const long drawn0 = gUi->drawn;
        gUi->byKind.clear();
        gUi->counting = true;
        double changedArea = 0; // skin units squared, over the ticks
        const long uploads0 = CPicture::texturesUploaded, binds0 = SkinDrawTarget::binds;
        const long presented0 = view->presenter.presented;
        while (ms.size() < 300) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) view->handleEvent(event);
            const double t0 = benchruns::wallSeconds();
            view->singleStep();
            glFinish();
            ms.push_back(1000.0 * (benchruns::wallSeconds() - t0));
            for (const frontend::tDrawnCopy& copy : frontend::drawnCopies) {
                const SkinDamage& d = copy.window->damage[copy.player];
                if (d.all()) changedArea += double(copy.window->width) * copy.window->height;
                for (const SkinDamage::tRect& r : d.rects()) changedArea += double(r.x2 - r.x1) * (r.y2 - r.y1);
            }
            const double next = last + view->intervalMs() / 1000.0;
            last = std::max(next, benchruns::wallSeconds());
            while (benchruns::wallSeconds() < next) SDL_Delay(1);
        }
        gUi->counting = false;
        // The objects drawn in at least a tenth of the ticks.
        std::string playingKinds;
        for (const auto& [what, n] : gUi->byKind)
            if (n * 10 >= long(ms.size())) playingKinds += " " + what + " " + std::to_string(n);
        std::printf("Default skin, two decks playing: %.2f ms per tick p50, %.2f ms p95, %.2f ms worst (goal p95 "
                    "under 25 ms); objects drawn per tick %.1f, changed area per tick %.0f square units, per tick %.1f "
                    "texture uploads, %.1f target binds, %.2f presents (in a tenth of the ticks or more, * a special "
                    "object:%s); decks playing %d %d (%s)\n",
                    percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0),
                    double(gUi->drawn - drawn0) / double(ms.size()), changedArea / double(ms.size()),
                    double(CPicture::texturesUploaded - uploads0) / double(ms.size()),
                    double(SkinDrawTarget::binds - binds0) / double(ms.size()),
                    double(view->presenter.presented - presented0) / double(ms.size()),
                    playingKinds.c_str(),
                    int(frontend::vlx->decks[0]->isPlaying()), int(frontend::vlx->decks[1]->isPlaying()),
                    benchruns::loadAverage().c_str());
        view.reset();
        frontend::makeSkinInterface = nullptr;
        setProgramFolderOverride("");
    }
}

} // namespace

BENCHMARK(BM_DefaultSkinFrameLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
