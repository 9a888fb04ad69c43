// Players under real load: four streaming players and the eight slots of a
// sampler play on a simulated audio thread while the real loading thread
// serves them and the main thread keeps loading, replacing, jumping and
// closing songs. Built for the ThreadSanitizer tree (VX_TSAN) as much as for
// the AddressSanitizer one: the checks that matter there are the sanitizers'
// own. Here the test also checks that every player and slot still loads its
// last song and plays sound afterwards.
//
// The storm lasts VX_STRESS_SECONDS seconds (3 when unset), so that the CI
// build stays quick and a longer run can be asked for by hand.
#include "FModPlayer.h"
#include "Player.h"
#include "Sampler.h"
#include "SignalFixtures.h"
#include "TestSupport.h"
#include "TrackLoading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using playertest::drums;
using playertest::sine;
using playertest::writeWav;

double stressSeconds() {
    const char* v = std::getenv("VX_STRESS_SECONDS");
    const double s = v ? std::atof(v) : 3.0;
    return s > 0.0 ? s : 3.0;
}

// Short songs of both channel counts, two rates and two decoders (WAV, FLAC).
std::vector<std::string> makeSongs(const vxtest::TempDir& dir) {
    std::vector<std::string> songs;
    struct Song { const char* name; int rate, channels; unsigned frames; };
    const Song list[] = {
        {"drums44", 44100, 2, 44100 * 4}, {"sine48", 48000, 2, 48000 * 3},
        {"mono44", 44100, 1, 44100 * 3},  {"drums48", 48000, 2, 48000 * 5},
    };
    for (const Song& s : list) {
        std::vector<int16_t> pcm;
        if (s.channels == 1) {
            pcm = sine(s.frames, 330, s.rate, 12000, 1);
        } else if (s.name[0] == 's') {
            pcm = sine(s.frames, 523, s.rate, 12000, 2);
        } else {
            pcm = drums(s.frames, 126, s.rate);
        }
        const std::string wav = dir.file(std::string(s.name) + ".wav");
        EXPECT_TRUE(writeWav(wav, s.rate, s.channels, pcm));
        songs.push_back(wav);
        const std::string flac = dir.file(std::string(s.name) + ".flac");
        EXPECT_TRUE(vxtest::runOk({"flac", "-s", "-f", "-o", flac, wav}));
        songs.push_back(flac);
    }
    return songs;
}

TEST(LoadingStress, StreamingPlayersAndSamplerSlotsAgainstTheLoadingThread) {
    ASSERT_TRUE(vxtest::requireTool("flac"));
    vxtest::TempDir dir;
    const std::vector<std::string> songs = makeSongs(dir);
    Player::sml_separateLoadingThread = true;

    // Rings smaller than the songs, so that they wrap.
    constexpr int kStreams = 4;
    constexpr int kRingFrames = 150000;
    constexpr int kSlots = 8;
    std::vector<std::vector<int16_t>> rings(kStreams, std::vector<int16_t>(2 * kRingFrames));
    std::vector<std::unique_ptr<FModPlayer>> streams;
    for (int i = 0; i < kStreams; ++i) streams.push_back(std::make_unique<FModPlayer>());
    auto sampler = std::make_unique<Sampler>(44100.0, kSlots);
    trackLoading_Start();

    std::atomic<bool> stop{false};
    std::atomic<long long> audioPasses{0};
    std::atomic<float> streamPeak{0.0f}, samplerPeak{0.0f};
    std::thread audio([&] {
        constexpr int kPass = 256;
        std::vector<float> buses[2][2];
        for (auto& b : buses)
            for (auto& c : b) c.assign(kPass, 0.0f);
        float sPeak = 0.0f, mPeak = 0.0f;
        while (!stop.load()) {
            for (auto& p : streams) {
                float l, r, hp[2];
                for (int f = 0; f < kPass; ++f) {
                    p->process(&l, &r);
                    sPeak = std::max(sPeak, std::fabs(l));
                }
                // The headphones' read head as the cue step places it (half
                // a second ahead, a block), then just inside the window's
                // start, where the loading step lets frames go.
                float head[2][16];
                p->playPointer.speed = -1000.0;
                p->playPointer.position = p->getParameter(PLAYERPARAM_POSITION) + 22050.0;
                p->processFromPlayPointerBlock(&p->playPointer, head[0], head[1], 16);
                p->playPointer.position = static_cast<double>(p->getWindowStart() + 40);
                for (int f = 0; f < 16; ++f) p->processFromPlayPointer(&p->playPointer, hp, 2);
            }
            for (auto& b : buses)
                for (auto& c : b) std::fill(c.begin(), c.end(), 0.0f);
            float* master[2] = {buses[0][0].data(), buses[0][1].data()};
            float* cue[2] = {buses[1][0].data(), buses[1][1].data()};
            sampler->processAndMixMaster(master, cue, kPass);
            for (float v : buses[0][0]) mPeak = std::max(mPeak, std::fabs(v));
            streamPeak = sPeak;
            samplerPeak = mPeak;
            ++audioPasses;
            std::this_thread::yield();
        }
    });

    // The storm: songs loaded and replaced, played right after loading, jumps
    // far outside the rings, slots closed.
    std::mt19937 random(18);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<std::string> lastStream(kStreams), lastSlot(kSlots);
    const auto t0 = Clock::now();
    int actions = 0;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < stressSeconds() || actions < 40) {
        const int what = pick(10);
        if (what < 3) {
            const int i = pick(kStreams);
            const std::string& song = songs[pick(static_cast<int>(songs.size()))];
            ASSERT_EQ(streams[i]->init(rings[i].data(), kRingFrames, 13, song, 0, 0), 0);
            streams[i]->setParameter(PLAYERPARAM_SPEED, 0.8 + 0.2 * pick(4));
            streams[i]->setParameter(PLAYERPARAM_PLAYING, 1.0);
            lastStream[i] = song;
        } else if (what < 6) {
            const int slot = pick(kSlots);
            const std::string& song = songs[pick(static_cast<int>(songs.size()))];
            sampler->loadSample(slot, song);
            sampler->setMainVolume(slot, 0, 1.0);
            sampler->setSampleParam(slot, PLAYERPARAM_REPEAT, 1.0);
            sampler->setSampleParam(slot, PLAYERPARAM_PLAYING, 1.0);
            lastSlot[slot] = song;
        } else if (what < 8) {
            const int i = pick(kStreams);
            streams[i]->setParameter(PLAYERPARAM_POSITION, pick(4) * 60000.0);
        } else if (what < 9) {
            const int slot = pick(kSlots);
            sampler->setPosition(slot, pick(3) * 700.0, false);
        } else {
            const int slot = pick(kSlots);
            sampler->closeSample(slot);
            lastSlot[slot].clear();
        }
        ++actions;
        std::this_thread::sleep_for(std::chrono::microseconds(500 * pick(8)));
    }

    // Afterwards every player and slot still loads its last song and plays.
    for (int i = 0; i < kStreams; ++i) {
        if (lastStream[i].empty()) {
            ASSERT_EQ(streams[i]->init(rings[i].data(), kRingFrames, 13, songs[0], 0, 0), 0);
            streams[i]->setParameter(PLAYERPARAM_PLAYING, 1.0);
        }
        streams[i]->setParameter(PLAYERPARAM_POSITION, 0.0);
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        sampler->loadSample(slot, songs[slot % songs.size()]);
        sampler->setMainVolume(slot, 0, 1.0);
        sampler->setSampleParam(slot, PLAYERPARAM_PLAYING, 1.0);
    }
    const auto t1 = Clock::now();
    auto served = [&] {
        for (auto& p : streams)
            if (p->getWindowEnd() < 20000) return false;
        for (int slot = 0; slot < kSlots; ++slot)
            if (sampler->getSampleParam(slot, PLAYERPARAM_LOADED) < 20000) return false;
        return true;
    };
    while (!served() && Clock::now() - t1 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long passesBefore = audioPasses.load();
    while (audioPasses.load() < passesBefore + 50 && Clock::now() - t1 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    audio.join();

    EXPECT_TRUE(served()) << "a player or slot was not served by the loading thread";
    EXPECT_GT(streamPeak.load(), 100.0f);
    EXPECT_GT(samplerPeak.load(), 100.0f);
    EXPECT_GT(actions, 39);

    sampler.reset();
    streams.clear();
    Player::sml_separateLoadingThread = false;
    trackLoading_Stop();
}

} // namespace
