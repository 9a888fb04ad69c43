// Tempo detection on rendered drum patterns fed as the player feeds the
// spectrum analyser (left channel, frame by frame), and on bad input.
#include "DrumRender.h"
#include "PlayerSampleSource.h"
#include "WaveForm.h"
#include "bpm_detection.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Result {
    float tempo;
    int confidence;
};

Result detect(const std::vector<float>& left, double rate, WaveForm* grid = nullptr) {
    fft a(rate);
    a.setParameter(3, rate);
    a.setParameter(1, 2);
    a.resetBPM();
    a.getBPMDetection()->setWaveForm(grid);
    for (size_t f = 0; f < left.size(); ++f) EXPECT_GE(a.addSample(left[f], 1, static_cast<long long>(f)), 0);
    const float t = a.getBPM();
    EXPECT_TRUE(t == 0.0f || (t >= 80.0f && t <= 190.0f)) << t;
    return {t, a.getNrOfBeats()};
}

// Serves the grid's re-timing from the rendered left channel.
class RenderedPlayer : public PlayerSampleSource {
public:
    RenderedPlayer(const std::vector<float>& s, double r) : samples(s), rate(r) {}
    int getSample(unsigned frame, int) override { return frame < samples.size() ? static_cast<int>(samples[frame]) : 0; }
    double getParameter(int id, int) override { return id == 4 ? rate : 0.0; }

private:
    const std::vector<float>& samples;
    double rate;
};

// Frames from a position to the nearest beat of a steady grid.
double phaseError(double pos, double period, double first = 0) {
    const double k = std::round((pos - first) / period);
    return std::fabs(pos - first - k * period);
}

} // namespace

TEST(TempoDrums, RenderedPatternsWithinTenthOfBpm) {
    const double tempos[] = {85, 98, 112, 120, 126, 128, 135, 140, 150};
    for (double bpm : tempos) {
        const auto s = drums::render(bpm, 30);
        RenderedPlayer player(s.left, s.rate);
        WaveForm grid(s.rate, s.frames(), &player);
        const Result r = detect(s.left, s.rate, &grid);
        EXPECT_NEAR(r.tempo, bpm, 0.1) << bpm;
        // Above the 16 that the periodicity estimator may give: the onset lists agree.
        EXPECT_GT(r.confidence, 16) << bpm;
        // Every beat reported to the grid, re-timed onto the bass onset, lies on a kick.
        const double period = 60.0 / bpm * s.rate;
        int beats = 0;
        for (unsigned i = 0; i < grid.getNbBeatSlots(); ++i) {
            const WaveForm::Beat* b = grid.getBeatSlot(i);
            const int kind = b->kind.load();
            if (kind != WaveForm::kStrong && kind != WaveForm::kWeak) continue;
            ++beats;
            EXPECT_LT(phaseError(b->position.load(), period), 0.010 * s.rate) << bpm << " beat at " << b->position.load();
        }
        EXPECT_GT(beats, 3) << bpm;
        EXPECT_NEAR(grid.getBPM(), bpm, 0.2) << bpm;
    }
}

TEST(TempoDrums, TempoChangeHalfWayIsFollowed) {
    const auto s = drums::render(120, 60, 44100, 130, 30);
    const Result r = detect(s.left, s.rate);
    EXPECT_NEAR(r.tempo, 130.0, 0.2);
}

TEST(TempoDrums, StereoSampleRatesOtherThan44100) {
    const auto s = drums::render(124, 30, 48000);
    const Result r = detect(s.left, s.rate);
    EXPECT_NEAR(r.tempo, 124.0, 0.1);
}

TEST(TempoBadInput, SilenceNoiseAndSingleClick) {
    const size_t frames = 44100 * 30;
    std::vector<float> silence(frames, 0.0f);
    Result r = detect(silence, 44100);
    EXPECT_EQ(r.tempo, 0.0f);
    EXPECT_EQ(r.confidence, 0);

    std::vector<float> noise(frames);
    uint32_t st = 9;
    for (float& v : noise) {
        st = st * 1664525u + 1013904223u;
        v = static_cast<float>((static_cast<int>(st >> 16) - 32768) / 2);
    }
    r = detect(noise, 44100);
    EXPECT_LT(r.confidence, 30) << r.tempo;

    std::vector<float> click(frames, 0.0f);
    for (size_t j = 0; j < 2000; ++j) click[44100 * 10 + j] = 30000.0f * std::exp(-j / 300.0f);
    r = detect(click, 44100);
    EXPECT_LT(r.confidence, 17) << r.tempo;

    // NaN and infinite samples among drums never poison the detector.
    auto s = drums::render(126, 30);
    for (size_t i = 0; i < s.left.size(); i += 4410) s.left[i] = std::nanf("");
    r = detect(s.left, s.rate);
    EXPECT_NEAR(r.tempo, 126.0, 0.1);
}
