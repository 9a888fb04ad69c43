// Input-to-audio latency of a click on "play": the program window on a
// private Xvfb, xdotool clicks on a skin's play button, and the program's
// sound device a null device at 44.1 kHz with 512-frame buffers. Each figure
// runs from the moment the frame loop takes the button-down event out of
// SDL's queue to the first non-silent frame the device plays (the time its
// buffer was handed over plus the frame's offset in it; sound is a sample
// above -80 dBFS), both on the same monotonic clock. Between clicks the deck is stopped and the device is
// silent again. 50 clicks; median and worst printed with the load average.
// Goal: worst under one device buffer plus 5 ms (about 16.6 ms). The second
// row leaves the deck stopped for 1.5 s before each click, so that the
// device rests (it calls back only every quarter second while nothing can
// sound) and the click has to wake it.
#include "BenchRuns.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndBridge.h"
#include "MainView.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "XvfbServer.h"
#include "desktop/FrameLoopPump.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClicks = 50;
constexpr int kRate = 44100, kBuffer = 512;
constexpr float kSilence = 1e-4f; // -80 dBFS: what a stopped deck's filters still ring with is below it

using benchloop::pump;

void BM_PlayClickToSound(benchmark::State& state) {
    const bool afterRest = state.range(0) != 0;
    const double stoppedMs = afterRest ? 1500 : 150;
    for (auto _ : state) {
        vxtest::TempDir dir;
        const std::string data = dir.path() + "/data", song = dir.path() + "/tone.wav";
        for (const std::string& f : {dir.path() + "/home", data, data + "/Qelm Oru", data + "/Qelm Oru/skins"})
            makeDirectory(f);
        setenv("HOME", (dir.path() + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        if (!vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", song, "synth", "600", "sine", "440",
                            "vol", "0.5"})) {
            state.SkipWithError("sox failed");
            return;
        }
        vxtest::writeFile(data + "/Qelm Oru/skins/dozezu.xml",
                          "<skin><general><players>1</players></general><window><name>main</name><startposition_1>"
                          "<x>0</x><y>0</y><width>300</width><height>200</height></startposition_1><object>"
                          "<name>play</name><type>button</type><value>play</value><left-action>default</left-action>"
                          "<position><x>20</x><y>20</y><width>60</width><height>30</height></position></object>"
                          "</window></skin>");
        vxtest::XvfbServer server("1280x800x24");
        if (!server.running() || (server.useDisplay(), SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)) {
            state.SkipWithError("no display");
            return;
        }
        NullAudioDevice device;
        device.name = "Latency Output";
        device.rate = kRate;
        device.periodFrames = kBuffer;
        const AudioDeviceId id = NullAudio::add(device);
        setDefaultAudioDevice(false, id);
        frontend::setCommandLineArguments({"vellmix"});
        auto view = std::make_unique<MainView>();
        if (!view->awake()) {
            state.SkipWithError("no window");
            return;
        }
        pump(*view, 1000);
        VellmixPlayer* deck = frontend::vlx ? frontend::vlx->decks[0] : nullptr;
        if (!deck) {
            state.SkipWithError("no core");
            return;
        }
        {
            Vellmix::ControlsLock hold(frontend::vlx);
            deck->loadSong(song, false, false);
        }
        for (int i = 0; i < 300 && !deck->songLoaded; ++i) pump(*view, 20);
        vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(640 - 150 + 50), "35"}); // over play
        pump(*view, 300);

        std::vector<double> latencies;
        int misses = 0, stillSounding = 0, noPress = 0, notHeard = 0;
        while (int(latencies.size()) < kClicks && misses < 20) {
            // Stopped and silent: the device has played only zeros since the watch began.
            if (deck->isPlaying()) {
                Vellmix::ControlsLock hold(frontend::vlx);
                deck->playPause();
            }
            pump(*view, stoppedMs);
            NullAudio::watchForSound(id, kSilence);
            pump(*view, 100);
            if (NullAudio::soundStarted(id, nullptr)) {
                ++misses, ++stillSounding;
                continue;
            }
            Clock::time_point pressed{};
            vxtest::ProgramProcess click;
            click.start({"/usr/bin/xdotool", "click", "1"});
            pump(*view, 400, &pressed);
            click.wait(5);
            Clock::time_point heard{};
            if (pressed == Clock::time_point{} || !NullAudio::soundStarted(id, &heard)) {
                ++misses, ++(pressed == Clock::time_point{} ? noPress : notHeard);
                continue;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(heard - pressed).count());
        }
        std::sort(latencies.begin(), latencies.end());
        std::printf("missed: %d still sounding, %d press not seen, %d not heard\n", stillSounding, noPress, notHeard);
        const double bufferMs = 1000.0 * kBuffer / kRate;
        if (latencies.empty()) {
            state.SkipWithError("no click was heard");
        } else {
            std::printf("Play click to first sound%s, %zu clicks (%d missed), %d frames at %d Hz (%.1f ms): median "
                        "%.2f ms, worst %.2f ms, best %.2f ms (goal: worst under %.1f ms; %s)\n",
                        afterRest ? " after the device rested" : "", latencies.size(), misses, kBuffer, kRate,
                        bufferMs, benchruns::median(latencies),
                        latencies.back(), latencies.front(), bufferMs + 5.0, benchruns::loadAverage().c_str());
        }
        view.reset();
        setDefaultAudioDevice(false, 0);
        NullAudio::reset();
    }
}

} // namespace

BENCHMARK(BM_PlayClickToSound)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
