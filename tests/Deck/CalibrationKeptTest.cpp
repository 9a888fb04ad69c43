// A timecode calibration is kept: what it finds for a deck (input gain and
// pitch variance) reaches the settings text the settings file is written
// from, and a settings text read back gives the deck the same values again.
#include "DeckTransportTestUtil.h"
#include "FinalScratch.h"
#include "Player.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace transporttest;
using vellmixtest::gNow;

namespace {

// The element's text in a settings text, "" when absent.
std::string element(const std::string& text, const std::string& key) {
    const size_t at = text.find("<" + key + ">");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find("</" + key + ">", from) - from);
}

// CAL pressed on deck 1 at 1 s, then a carrier at a quarter of the full
// level through its decoder: the gain that brings it to the decoder's
// working level is well above 1.
void startCalibrationOnACarrier(VellmixPlayer* deck) {
    gNow = 1000.0;
    deck->lastUpdateTime = deck->autoCueCheckTime = deck->codeRateTime = gNow;
    deck->vinylControlType = 4;
    deck->vcCallibrate();
    ASSERT_TRUE(deck->vcCalibrating);
    for (int i = 0; i < 4000; ++i) {
        const float v = float(8000.0 * std::sin(i * 0.07));
        deck->vinylControl->calculate(v, v);
    }
}

class CalibrationKeptTest : public DeckFixture {};

TEST_F(CalibrationKeptTest, TheFoundGainAndVarianceReachTheSettingsAndComeBack) {
    ASSERT_NO_FATAL_FAILURE(startCalibrationOnACarrier(deck));
    for (int i = 0; i < 40 && deck->vcCalibrating; ++i) {
        gNow += 250.0;
        deck->update();
    }
    ASSERT_FALSE(deck->vcCalibrating);
    const double gain = deck->vcGain, variance = deck->vcPitchVariance;
    EXPECT_GT(std::fabs(gain - 1.0), 0.01) << "the calibration changed nothing to keep";

    // The settings text carries the deck's values (deck 0's keys end in 0).
    const std::string text = app->getSettingsText();
    EXPECT_NEAR(std::atof(element(text, "VC_GAIN0").c_str()), gain, gain * 1e-5) << element(text, "VC_GAIN0");
    EXPECT_NEAR(std::atof(element(text, "VC_PITCHVARIANCE0").c_str()), variance, variance * 1e-5);

    // A start with that text gives them back to the deck.
    deck->setVCGain(1.0);
    deck->setVCPitchVariance(0.0003);
    app->readSettingsText(text);
    app->applyTimecodeSettings();
    EXPECT_NEAR(deck->vcGain, gain, gain * 1e-5);
    EXPECT_NEAR(deck->vcPitchVariance, variance, variance * 1e-5);
    deck->vinylControlOn = false;
}

// The gain found does not hang on how often frames come: a busy machine that
// draws two frames a second finds the gain of one that draws thirty, the one
// that brings the decoder's level of the carrier to 16000.
class CalibrationFrameRateTest : public DeckFixture, public ::testing::WithParamInterface<double> {};

TEST_P(CalibrationFrameRateTest, TheGainBringsTheCarrierToTheWorkingLevel) {
    constexpr int kLevel = 13;  // the decoder's level parameter
    ASSERT_NO_FATAL_FAILURE(startCalibrationOnACarrier(deck));
    const double level = deck->vinylControl->getParameter(kLevel, 0);
    ASSERT_GT(level, 50.0);
    for (int i = 0; i < 1000 && deck->vcCalibrating; ++i) {
        gNow += GetParam();
        deck->update();
    }
    ASSERT_FALSE(deck->vcCalibrating);
    EXPECT_NEAR(deck->vcGain, 16000.0 / level, 16000.0 / level * 0.02);
    deck->vinylControlOn = false;
}

INSTANTIATE_TEST_SUITE_P(FramesApart, CalibrationFrameRateTest, ::testing::Values(1000.0 / 30.0, 250.0, 500.0));

}  // namespace
