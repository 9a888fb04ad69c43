// Track loading: the loading step and its urgency, the shared thread feeding
// a playing player, the analysis results against the analysis classes run
// directly, inline loading inside the audio callback, and closing while the
// loader works.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "GainAnalysis.h"
#include "PlayerTestUtil.h"
#include "TrackLoading.h"
#include "WaveForm.h"
#include "bpm_detection.h"
#include "fft.h"

using namespace playertest;
using namespace std::chrono_literals;

namespace {

// Serves the beat re-timing of a directly fed WaveForm from a sample array,
// as the player serves its own.
class ArraySource : public PlayerSampleSource {
public:
    ArraySource(const std::vector<int16_t>& pcm, double rate) : pcm(pcm), rate(rate) {}
    int getSample(unsigned frame, int channel) override {
        size_t i = static_cast<size_t>(frame) * 2 + (channel == 1 ? 1 : 0);
        return i < pcm.size() ? pcm[i] : 0;
    }
    double getParameter(int id, int) override { return id == 4 ? rate : 0.0; }

private:
    const std::vector<int16_t>& pcm;
    double rate;
};

} // namespace

// The step's budgets by urgency: a critical player (4) makes later steps skip
// every analysis pass, 3 skips the waveform pass.
TEST(TrackLoading, UrgencyBudgets) {
    Player::sml_separateLoadingThread = false;
    vxtest::TempDir dir;
    writeWav(dir.file("s.wav"), 44100, 2, sine(44100, 440, 44100, 8000, 2));
    struct Case { int urgency; unsigned analysis; unsigned waveform; } cases[] = {
        {4, 0, 0}, {3, 16, 0}, {2, 32, 64}, {1, 64, 128}, {0, 64, 128},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> buffer;
        PlayerProbe p;
        p.setParameter(PLAYERPARAM_SPECTRUM, 1.0);
        loadFully(p, dir.file("s.wav"), buffer);
        // A new stripe count restarts both analysis passes from frame 0.
        p.setParameter(PLAYERPARAM_NB_STRIPES, 400);
        ASSERT_EQ(p.getWaveFormPos(), 0.0);
        int r = p.getSomeDataNow(c.urgency);
        EXPECT_EQ(p.getWaveFormPos(), c.analysis) << "urgency " << c.urgency;
        EXPECT_EQ(p.waveformPosition.load(), c.waveform) << "urgency " << c.urgency;
        EXPECT_EQ(r, c.urgency < 4 ? 1 : 0);
    }
}

// The step reports how urgently the player needs data.
TEST(TrackLoading, StepResultByDistanceAndState) {
    Player::sml_separateLoadingThread = false;
    vxtest::TempDir dir;
    writeWav(dir.file("long.wav"), 44100, 2, sine(441000, 440, 44100, 8000, 2));
    std::vector<int16_t> buffer(4 * 441000 / 2);
    PlayerProbe p;
    double bytes = p.init(dir.file("long.wav"), 13, 0, 0);
    ASSERT_EQ(bytes, 4.0 * 441000);
    p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
    EXPECT_EQ(p.getSomeDataNow(0), 3) << "stopped, little decoded ahead";
    p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    EXPECT_EQ(p.getSomeDataNow(0), 4) << "playing, little decoded ahead";
    while (p.getParameter(PLAYERPARAM_LOADED) < 250000) p.getSomeDataNow(0);
    EXPECT_EQ(p.getSomeDataNow(0), 2) << "more than 240000 frames ahead";
    // Far enough ahead, a critical neighbour (urgency 3) stops this decoding.
    double before = p.getParameter(PLAYERPARAM_LOADED);
    p.getSomeDataNow(3);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LOADED), before);
}

// With the separate thread off, nothing loads until the player renders
// frames; then loading steps run every 256 output frames.
TEST(TrackLoading, InlineLoadingInsideTheCallback) {
    Player::sml_separateLoadingThread = false;
    vxtest::TempDir dir;
    writeWav(dir.file("s.wav"), 44100, 2, sine(441000, 440, 44100, 8000, 2));
    std::vector<int16_t> buffer(4 * 441000 / 2);
    Player p;
    double bytes = p.init(dir.file("s.wav"), 13, 0, 0);
    ASSERT_EQ(bytes, 4.0 * 441000);
    p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LOADED), 0.0);
    float l, r;
    for (int i = 0; i < 255; ++i) p.process(&l, &r);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LOADED), 0.0);
    p.process(&l, &r);
    EXPECT_GT(p.getParameter(PLAYERPARAM_LOADED), 0.0);
    // Rendering on loads the whole song in the end.
    for (int i = 0; i < 3000000 && p.getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5; ++i) p.process(&l, &r);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_FULLY_LOADED), 1.0);
}

// The audio thread never waits on a player lock held elsewhere: a held
// process lock costs silent frames, a held loading lock makes inline loading
// give up until a later period.
TEST(TrackLoading, AudioThreadNeverWaits) {
    Player::sml_separateLoadingThread = false;
    vxtest::TempDir dir;
    writeWav(dir.file("s.wav"), 44100, 2, sine(441000, 440, 44100, 8000, 2));
    std::vector<int16_t> buffer(4 * 441000 / 2);
    PlayerProbe p;
    double bytes = p.init(dir.file("s.wav"), 13, 0, 0);
    p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
    p.setParameter(PLAYERPARAM_PLAYING, 1.0);
    for (int i = 0; i < 20; ++i) p.getParameter(PLAYERPARAM_LOAD_NOW);
    for (int which = 0; which < 2; ++which) {
        std::atomic<bool> held{false}, release{false};
        std::thread holder([&] {
            which == 0 ? p.lockLoading() : p.lockProcess();
            held = true;
            // Let go after 3 s at the latest, so a process() that waits on the
            // lock shows up as a slow pass below rather than a hang.
            auto start = std::chrono::steady_clock::now();
            while (!release.load() && std::chrono::steady_clock::now() - start < 3s)
                std::this_thread::sleep_for(1ms);
            which == 0 ? p.unlockLoading() : p.unlockProcess();
        });
        while (!held.load()) std::this_thread::sleep_for(1ms);
        double loaded = p.getParameter(PLAYERPARAM_LOADED);
        auto t0 = std::chrono::steady_clock::now();
        float l = 1, r = 1, peak = 0;
        for (int i = 0; i < 2048; ++i) {
            p.process(&l, &r);
            peak = std::max(peak, std::fabs(l));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << (which ? "process lock" : "loading lock");
        EXPECT_EQ(p.getParameter(PLAYERPARAM_LOADED), loaded) << "nothing loads while the lock is held";
        if (which == 1) EXPECT_EQ(peak, 0.0f) << "silence while the process lock is held";
        else EXPECT_GT(peak, 1000.0f) << "playback goes on while loading is locked out";
        release = true;
        holder.join();
    }
    float l, r;
    for (int i = 0; i < 512; ++i) p.process(&l, &r);
    EXPECT_GT(p.getParameter(PLAYERPARAM_LOADED), 0.0);
}

// close() while the thread loads: it returns with no read in flight, and
// nothing touches the player afterwards (AddressSanitizer / ThreadSanitizer).
TEST(TrackLoading, CloseWhileLoading) {
    vxtest::TempDir dir;
    writeWav(dir.file("d.wav"), 44100, 2, drums(44100 * 60, 120, 44100));
    Player::sml_separateLoadingThread = true;
    for (int round = 0; round < 5; ++round) {
        std::vector<int16_t> buffer(44100 * 60 * 2);
        auto p = std::make_unique<Player>();
        p->setParameter(PLAYERPARAM_SPECTRUM, 1.0);
        double bytes = p->init(dir.file("d.wav"), 13, 0, 0);
        ASSERT_EQ(bytes, 4.0 * 44100 * 60);
        p->updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
        while (p->getParameter(PLAYERPARAM_LOADED) < 20000 * (round + 1)) std::this_thread::sleep_for(1ms);
        p->close();
        double loaded = p->getParameter(PLAYERPARAM_LOADED);
        double analysed = p->getWaveFormPos();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(p->getParameter(PLAYERPARAM_LOADED), loaded);
        EXPECT_EQ(p->getWaveFormPos(), analysed);
        if (round % 2) p.reset();  // the player goes first, then its buffer
    }
    Player::sml_separateLoadingThread = false;
    trackLoading_Stop();
}

// A 5-minute song loads on the thread while a simulated audio callback plays
// it: the decoded part stays ahead of the play position, and the finished
// waveform, tempo and ReplayGain equal those of the analysis classes fed the
// same audio directly.
TEST(TrackLoading, FiveMinutesWhilePlaying) {
    const int rate = 44100;
    const unsigned frames = rate * 300;
    std::vector<int16_t> pcm = drums(frames, 124, rate);
    vxtest::TempDir dir;
    ASSERT_TRUE(writeWav(dir.file("five.wav"), rate, 2, pcm));

    Player::sml_separateLoadingThread = true;
    std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2);
    PlayerProbe p;
    p.setParameter(PLAYERPARAM_SPECTRUM, 1.0);
    p.setParameter(PLAYERPARAM_BANDS_OVERVIEW, 1.0);
    double bytes = p.init(dir.file("five.wav"), 13, 0, 0);
    ASSERT_EQ(bytes, 4.0 * frames);
    p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
    // The deck starts play once the first part is decoded.
    auto adopted = std::chrono::steady_clock::now();
    while (p.getParameter(PLAYERPARAM_LOADED) < 1) std::this_thread::sleep_for(100us);
    EXPECT_LT(std::chrono::steady_clock::now() - adopted, 1s);
    p.setParameter(PLAYERPARAM_PLAYING, 1.0);

    // The callback: 512-frame buffers, about four times faster than real time
    // (faster still, a machine busy with other tests could starve the loader).
    std::atomic<bool> stop{false};
    std::atomic<int> behind{0}, buffers{0}, lastBehind{-1};
    double firstLoaded = -1, lastLoaded = 0;
    std::thread audio([&] {
        float l, r;
        while (!stop.load() && p.getParameter(PLAYERPARAM_PLAYING) > 0.5) {
            for (int i = 0; i < 512; ++i) p.process(&l, &r);
            double loaded = p.getParameter(PLAYERPARAM_LOADED);
            if (loaded < frames && loaded <= p.getParameter(PLAYERPARAM_POSITION)) {
                ++behind;
                lastBehind = buffers.load();
            }
            if (firstLoaded < 0) firstLoaded = loaded;
            lastLoaded = loaded;
            ++buffers;
            std::this_thread::sleep_for(std::chrono::microseconds(2900));
        }
    });
    auto deadline = std::chrono::steady_clock::now() + 240s;
    while ((p.getParameter(PLAYERPARAM_REPLAYGAIN_DONE) < 0.5 || p.waveformPosition.load() < frames) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    stop = true;
    audio.join();
    ASSERT_EQ(p.getParameter(PLAYERPARAM_REPLAYGAIN_DONE), 1.0) << "analysis did not finish";
    EXPECT_EQ(behind.load(), 0) << "the play position caught up with decoding; last at buffer " << lastBehind.load();
    EXPECT_GT(buffers.load(), 100);
    EXPECT_GT(lastLoaded, firstLoaded);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_LOADED), frames);
    EXPECT_EQ(p.getWaveFormPos(), frames);

    // The same audio through the analysis classes directly.
    ArraySource source(pcm, rate);
    WaveForm wf(rate, frames, &source);
    fft spectrum(rate);
    spectrum.getBPMDetection()->setWaveForm(&wf);
    spectrum.setParameter(3, rate);
    spectrum.setParameter(1, 2);
    spectrum.resetBPM();
    GainAnalysis gain(rate);
    for (unsigned i = 0; i < frames; ++i) {
        float l = pcm[2 * i], r = pcm[2 * i + 1];
        if (spectrum.addSample(l, 1, i) > 0) {
            float v[16];
            if (spectrum.getFFT_Data(v, nullptr, 0.0, 16) >= 0)
                wf.processSpectrum(i, v[0] + v[1] + v[2] + v[3], v[4] + v[5] + v[6] + v[7] + v[8] + v[9],
                                   v[10] + v[11] + v[12] + v[13] + v[14] + v[15]);
        }
        gain.AnalyzeSamples(&l, &r, 1, 2);
        wf.process(i, l, r, false);
    }

    EXPECT_EQ(p.getParameter(PLAYERPARAM_REPLAYGAIN), gain.GetTitleGain());
    EXPECT_EQ(p.getBPMParameter(0, 0), spectrum.getBPMDetection()->getParameter(0, 0));
    EXPECT_EQ(p.getBPMParameter(1, 0), spectrum.getBPMDetection()->getParameter(1, 0));
    EXPECT_NEAR(p.getBPMParameter(0, 0), 124.0, 1.0);
    EXPECT_EQ(p.getParameter(PLAYERPARAM_MAX_PEAK), wf.getMaxPeak());
    EXPECT_EQ(p.getParameter(PLAYERPARAM_STRIPE_MAX), wf.getStripeMax());
    for (unsigned i = 0; i < wf.getNbStripes(); ++i) {
        ASSERT_EQ(p.waveform->getStripe(i), wf.getStripe(i)) << "stripe " << i;
        float a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
        p.waveform->getCoarseFrequencyStripe(i, &a[0], &a[1], &a[2]);
        wf.getCoarseFrequencyStripe(i, &b[0], &b[1], &b[2]);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "band stripe " << i;
    }
    ASSERT_EQ(p.waveform->getNbDetailedStripes(), wf.getNbDetailedStripes());
    for (unsigned i = 0; i < wf.getNbDetailedStripes(); ++i)
        ASSERT_EQ(p.waveform->getDetailedStripe(i), wf.getDetailedStripe(i)) << "detailed " << i;
    int beats = 0;
    for (unsigned i = 0; i < wf.getNbBeatSlots(); ++i) {
        const auto* a = p.waveform->getBeatSlot(i);
        const auto* b = wf.getBeatSlot(i);
        ASSERT_EQ(a->kind.load(), b->kind.load()) << "slot " << i;
        ASSERT_EQ(a->position.load(), b->position.load()) << "slot " << i;
        beats += b->kind != 0;
    }
    EXPECT_GT(beats, 100);
    Player::sml_separateLoadingThread = false;
}
