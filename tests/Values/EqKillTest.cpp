// The deck equaliser's kills, measured: a tone at each band's centre runs
// through deck 0's own effect chain (as the mixing pass runs it, in blocks
// of 480 frames), the kill button's value is pressed between two blocks,
// and the tone's level is read every 10 ms with a Goertzel filter. Each
// kill must cut at least what the equaliser's design gives (worked out
// apart from the code, EqKillDesign.h) and reach its cut within 100 ms (the level is read over 40 ms); a
// second press restores the tone. The table of cuts is printed.
#include "SpeedLoopValuesTestUtil.h"

#include "EffectGroup.h"
#include "EqKillDesign.h"

#include <cmath>
#include <cstdio>

using namespace skinvalues;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 480; // 10 ms

class EqKillTest : public RealDeckValuesFixture {
protected:
    void SetUp() override { SetUpWith({"effect"}); }

    // Runs `blocks` blocks of the tone through the deck's chain and appends
    // the tone's level (dB of its amplitude at 16-bit scale) after each
    // block, read over the last whole periods of the tone that span at
    // least 40 ms.
    void run(double hz, int blocks, std::vector<double>* levels) {
        float left[kBlock], right[kBlock];
        const size_t window = size_t(std::lround(std::ceil(0.04 * hz) * kRate / hz));
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kBlock; ++i, ++frame)
                left[i] = right[i] = float(8000.0 * std::sin(2.0 * M_PI * hz * double(frame) / kRate));
            deck->effects->processBlock(left, right, kBlock);
            out.insert(out.end(), left, left + kBlock);
            if (out.size() < window) continue;
            const double k = 2.0 * std::cos(2.0 * M_PI * hz / kRate);
            double s1 = 0, s2 = 0;
            for (size_t i = out.size() - window; i < out.size(); ++i) {
                const double s0 = out[i] + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
            const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / double(window);
            levels->push_back(20.0 * std::log10(std::max(amplitude, 1e-9)));
        }
    }

    std::vector<float> out; // every output sample of the left channel
    long long frame = 0;
};

}  // namespace

TEST_F(EqKillTest, EveryKillCutsWhatItsDesignGivesAtOnce) {
    std::printf("%-6s %-5s %8s %10s %10s %9s\n", "type", "band", "tone Hz", "design dB", "measured", "after ms");
    for (int type = 0; type <= 2; ++type) {
        app->setEQType(type);
        for (eqkill::Band band : {eqkill::kLow, eqkill::kMid, eqkill::kHigh}) {
            SCOPED_TRACE(std::string("type ") + std::to_string(type) + " " + eqkill::bandName(band));
            const double hz = eqkill::bandCentre(band);
            const std::string kill = std::string("eq_") + eqkill::bandName(band) + "_kill";
            std::vector<double> dry, killed, back;
            run(hz, 50, &dry); // half a second to settle
            const double dryDb = dry.back();
            press("effect", kill);
            ASSERT_TRUE(ui->getValueBool(123, &kill, 0, nullptr));
            run(hz, 100, &killed);
            press("effect", kill);
            ASSERT_FALSE(ui->getValueBool(123, &kill, 0, nullptr));
            run(hz, 50, &back);
            const double cut = killed.back() - dryDb;
            // The first block from which the level stays within 1 dB of its end.
            int settled = int(killed.size());
            while (settled > 0 && std::fabs(killed[size_t(settled - 1)] - killed.back()) < 1.0) --settled;
            const double design = eqkill::designCutDb(type, band, hz, kRate);
            std::printf("%-6d %-5s %8.0f %10.1f %10.1f %9d\n", type, eqkill::bandName(band), hz, design, cut,
                        settled * 10);
            // A notch's infinite cut is met by any cut of 60 dB.
            EXPECT_LE(cut, std::max(design, -60.0) + 1.0);
            EXPECT_LE(settled * 10, 100) << "the cut came late";
            EXPECT_NEAR(back.back(), dryDb, 0.5) << "the second press did not restore the tone";
        }
    }
    app->setEQType(1);
}
