// Jog wheels, relative pitch sliders, the disc, jog touch and mode, the
// motorized platter's outputs and the touchpad through the real skin command
// layer onto the real decks, on the test clock.
#include "JogValuesTestUtil.h"

#include <cmath>

using namespace jogvalues;
using vellmixtest::gNow;

namespace {

enum {
    kPitch = 71, kPitchBend = 76, kDisc = 84, kJogTouch = 85, kDiscMode = 86, kMotorized = 87, kTouchpadX = 89,
};

constexpr double kCdjTurn = 256 * 8.6666 * 5.4;  // jog units of one platter turn

class JogValuesTest : public JogValuesFixture {
protected:
    void SetUp() override {
        JogValuesFixture::SetUp();
        loadTone(0);
        gNow = 10000;
    }
    // A fresh jog window for the next message.
    void nextWindow() { gNow += 1000; }
    void frame() { deck()->updatePitch(20); }
};

TEST_F(JogValuesTest, BendJogActsOnlyOnceTheWindowAddsUpToTen) {
    playing(0, true);
    jog(kPitchBend, "", 4);
    gNow += 100;
    jog(kPitchBend, "", 4);
    EXPECT_TRUE(ui->modes.empty()) << "8 units within 400 ms do nothing";
    gNow += 400;  // the next window starts from 0: 8 + 4 would act, 4 alone does not
    jog(kPitchBend, "", 4);
    EXPECT_TRUE(ui->modes.empty());
    gNow += 50;
    jog(kPitchBend, "", 7);
    ASSERT_EQ(1u, ui->modes.size());
    EXPECT_EQ(PITCHMODE_BEND, ui->modes[0].mode);
    EXPECT_EQ(150, ui->modes[0].b);
    gNow += 50;
    jog(kPitchBend, "", 1);  // once the window has acted, every message acts
    EXPECT_EQ(2u, ui->modes.size());
}

TEST_F(JogValuesTest, AbsolutePlatterReadingsWrapAcrossZero) {
    struct Case {
        double from, to, turns;
    } cases[] = {{0.95, 0.05, 0.1}, {0.05, 0.95, -0.1}, {0.2, 0.3, 0.1}, {0.6, 0.5, -0.1}};
    for (const Case& k : cases) {
        nextWindow();
        deck()->jogLastReading = k.from;
        ui->modes.clear();
        jog(kPitchBend, "cdj", k.to);  // a stopped deck in cue mode 1 scratches
        ASSERT_EQ(1u, ui->modes.size()) << k.from << " to " << k.to;
        EXPECT_NEAR(k.turns * kCdjTurn, ui->modes[0].a, 1e-6) << k.from << " to " << k.to;
        EXPECT_EQ(k.to, deck()->jogLastReading);
        ui->deckSetPitchModeWith(0, PITCHMODE_NORMAL, 0, 0, 0);
        playing(0, false);
    }
}

TEST_F(JogValuesTest, StoppedDeckScratchesOrIsNudgedByCueMode) {
    struct Case {
        int cueMode, mode;
        double b, c;
    } cases[] = {{0, PITCHMODE_JOG_HOLD, 1, 1}, {1, PITCHMODE_JOG_HOLD, 1, 1}, {2, PITCHMODE_BEND, 150, 0},
                 {3, PITCHMODE_BEND, 150, 0}};
    for (const Case& k : cases) {
        nextWindow();
        app->CUEMODE = k.cueMode;
        ui->modes.clear();
        jog(kPitchBend, "", 12);
        ASSERT_EQ(1u, ui->modes.size()) << "cue mode " << k.cueMode;
        EXPECT_EQ(k.mode, ui->modes[0].mode) << "cue mode " << k.cueMode;
        EXPECT_EQ(12, ui->modes[0].a);
        EXPECT_EQ(k.b, ui->modes[0].b);
        EXPECT_EQ(k.c, ui->modes[0].c);
        ui->deckSetPitchModeWith(0, PITCHMODE_NORMAL, 0, 0, 0);
        playing(0, false);
    }
}

TEST_F(JogValuesTest, PitchJogRaisesTheFactorWithinTheRange) {
    deck()->pitchRange = 8;
    jog(kPitch, "pitch", 0.01);
    EXPECT_NEAR(1.01, deck()->getPitch(true), 1e-9);
    jog(kPitch, "pitch", 0.005, 0.0);  // a factor of 0 counts as 1
    EXPECT_NEAR(1.015, deck()->getPitch(true), 1e-9);
    for (int i = 0; i < 20; ++i) jog(kPitch, "pitch", 0.01);
    EXPECT_NEAR(1.08, deck()->getPitch(true), 1e-9);
    for (int i = 0; i < 40; ++i) jog(kPitch, "pitch", -0.01);
    EXPECT_NEAR(0.92, deck()->getPitch(true), 1e-9);
    // A relative slider moves by its share of the whole span (16 %).
    ui->handleSliderRelative(kPitch, nullptr, 0, 0.5);
    EXPECT_NEAR(1.0, deck()->getPitch(true), 1e-9);
}

TEST_F(JogValuesTest, TouchJogKeepsTheScratchWhileTouched) {
    // "touch" scratches without the 300 ms end: the deck holds it while the
    // jog is touched (and drops it at once when it is not); a plain jog's
    // scratch ends by itself whatever the touch.
    struct Case {
        const char* specifier;
        bool touched;
        int modeNow, modeAfterPause;
    } cases[] = {{"touch", true, PITCHMODE_JOG_HOLD, PITCHMODE_JOG_HOLD},
                 {"touch", false, PITCHMODE_NORMAL, PITCHMODE_NORMAL},
                 {"", true, PITCHMODE_JOG_HOLD, PITCHMODE_NORMAL}};
    for (const Case& k : cases) {
        nextWindow();
        playing(0, true);
        deck()->jogTouched = k.touched;
        ui->modes.clear();
        jog(kPitch, k.specifier, 15);
        ASSERT_EQ(1u, ui->modes.size());
        EXPECT_EQ(PITCHMODE_JOG_HOLD, ui->modes[0].mode);
        EXPECT_EQ(k.specifier[0] ? 0 : 1, ui->modes[0].b) << "hold";
        EXPECT_EQ(k.modeNow, deck()->pitchMode) << '"' << k.specifier << "\" touched " << k.touched;
        gNow += 1000;
        frame();
        EXPECT_EQ(k.modeAfterPause, deck()->pitchMode) << '"' << k.specifier << "\" touched " << k.touched;
        ui->deckSetPitchModeWith(0, PITCHMODE_NORMAL, 0, 0, 0);
    }
    // Released, the held scratch ends.
    nextWindow();
    deck()->jogTouched = true;
    jog(kPitch, "touch", 15);
    deck()->jogTouched = false;
    frame();
    EXPECT_EQ(PITCHMODE_NORMAL, deck()->pitchMode);
}

TEST_F(JogValuesTest, PlatterSpecifiersStartPlatterFollowing) {
    struct Case {
        const char* specifier;
        double reading, threshold;
    } cases[] = {{"ns7", 0.1, 0.05}, {"denon", 3, 0.15}};
    for (const Case& k : cases) {
        ui->deckSetPitchModeWith(0, PITCHMODE_NORMAL, 0, 0, 0);
        ui->modes.clear();
        jog(kPitch, k.specifier, k.reading);
        EXPECT_EQ(PITCHMODE_PLATTER, deck()->pitchMode) << k.specifier;
        EXPECT_EQ(k.threshold, deck()->platterThreshold) << k.specifier;
        jog(kPitch, k.specifier, k.reading * 2);  // already following: no new mode
        EXPECT_EQ(1u, ui->modes.size()) << k.specifier;
    }
    // "cdj" on the pitch scratches only while touched.
    ui->deckSetPitchModeWith(0, PITCHMODE_NORMAL, 0, 0, 0);
    playing(0, true);
    ui->modes.clear();
    deck()->jogLastReading = 0.4;
    jog(kPitch, "cdj", 0.5);
    EXPECT_TRUE(ui->modes.empty());
    EXPECT_EQ(0.4, deck()->jogLastReading) << "an ignored reading is not kept";
    deck()->jogTouched = true;
    jog(kPitch, "cdj", 0.5);
    ASSERT_EQ(1u, ui->modes.size());
    EXPECT_NEAR(0.1 * kCdjTurn, ui->modes[0].a, 1e-6);
}

TEST_F(JogValuesTest, MotorizedPlatterPitchOutputs) {
    deck()->pitchRange = 100;
    struct Case {
        const char* specifier;
        double pitch, expected;
    } cases[] = {
        {"pitchabs001", 1.0, 0.0},
        {"pitchabs001", 1.0001, 1.0 / 16384},
        {"pitchabs001", 1.8191, 8191.0 / 16384},
        {"pitchabs001", 1.8192, 0.49993896484375},
        {"pitchabs001", 1.9, 0.49993896484375},
        {"pitchabs001", 0.9999, 1.0 - 1.0 / 16384},
        {"pitchabs001", 0.1808, 1.0 - 0.49993896484375},
        {"pitchabs001", 0.05, 1.0 - 0.49993896484375},
        {"pitchdenonplus", 1.0, 0.0},
        {"pitchdenonplus", 1.05, 5.0 / 127},
        {"pitchdenonplus", 2.0, 100.0 / 127},
        {"pitchdenonplus", 0.95, 0.0},
        {"pitchdenonmin", 1.0, 0.0},
        {"pitchdenonmin", 0.95, 5.0 / 127},
        {"pitchdenonmin", 0.2, 70.0 / 127},
        {"pitchdenonmin", 1.05, 0.0},
    };
    for (const Case& k : cases) {
        deck()->setPitch(k.pitch, true);
        EXPECT_NEAR(k.expected, relative(kMotorized, k.specifier), 1e-6) << k.specifier << " at " << k.pitch;
    }
    deck()->setPitch(1.0123, true);
    EXPECT_NEAR(123, number(kMotorized, "pitchabs001"), 1e-6);
    EXPECT_EQ(0, number(kMotorized, "other"));
    relative(kMotorized, "pitchabs001");
    EXPECT_NEAR(1.012, deck()->reportedPitch, 1e-12);  // quantised to 0.001
    EXPECT_EQ(gNow, deck()->reportedPitchTime);

    EXPECT_FALSE(flag(kMotorized, "motoronoff"));
    playing(0, true);
    gNow += 5;
    EXPECT_TRUE(flag(kMotorized, "motoronoff"));
    EXPECT_TRUE(deck()->motorOn);
    EXPECT_EQ(gNow, deck()->motorOnChangeTime);
    EXPECT_TRUE(flag(kMotorized, "direction"));

    // Platter position: a reading that goes back counts a whole turn.
    jog(kMotorized, "", 0.5, 1);
    jog(kMotorized, "", 0.1, 1);
    EXPECT_EQ(0.1 * 4096, deck()->platterPositionCurrent);
    EXPECT_EQ(4096, deck()->platterRevolutionOffset);
}

TEST_F(JogValuesTest, DiscDragsBendAndScratchThroughTheMousePath) {
    playing(0, true);
    // Bend action: 20 pixels upward, one pixel per move, raise the bend by 2 %.
    click("disc", "", false, VellmixSkinInterface::ACTION_BEND, 50, 50);
    ASSERT_EQ(PITCHMODE_BEND, deck()->pitchMode);
    for (int y = 50; y > 30; --y) drag("disc", 50, float(y - 1), 50, float(y), VellmixSkinInterface::ACTION_BEND);
    EXPECT_NEAR(2.0, deck()->pitchModeA, 1e-9);
    frame();
    EXPECT_NEAR(1.02, deck()->getPitch(false), 1e-9);
    click("disc", "", true, VellmixSkinInterface::ACTION_BEND, 50, 30);
    EXPECT_EQ(PITCHMODE_NORMAL, deck()->pitchMode);

    // Default action: a press holds the scratch, each pixel moves its target 1 ms.
    click("disc", "", false, SKINACTION_DEFAULT, 50, 50);
    EXPECT_TRUE(deck()->jogTouched);
    ASSERT_EQ(PITCHMODE_JOG_HOLD, deck()->pitchMode);
    drag("disc", 50, 40, 50, 50, SKINACTION_DEFAULT);
    drag("disc", 50, 30, 50, 40, SKINACTION_DEFAULT);
    drag("disc", 50, 35, 50, 30, SKINACTION_DEFAULT);
    EXPECT_NEAR(15.0, deck()->pitchModeOffset, 1e-9);
    click("disc", "", true, SKINACTION_DEFAULT, 50, 35);
    EXPECT_FALSE(deck()->jogTouched);
    // Released and no longer moved, the deck leaves the scratch by itself.
    playing(0, false);
    gNow += 1000;
    frame();
    EXPECT_EQ(PITCHMODE_NORMAL, deck()->pitchMode);
}

TEST_F(JogValuesTest, JogTouchButton) {
    click("jogwheeltouch", "", false);
    EXPECT_TRUE(flag(kJogTouch));
    EXPECT_EQ(PITCHMODE_JOG_HOLD, deck()->pitchMode);
    click("jogwheeltouch", "", true);
    EXPECT_FALSE(flag(kJogTouch));
}

TEST_F(JogValuesTest, DiscModeStepsAndBlinks) {
    const char* steps[] = {"scratch", "browse", "bend", "scratch"};
    for (const char* expected : steps) {
        push("discmode");
        EXPECT_EQ(expected, text(kDiscMode));
    }
    deck()->setDiscMode(DISCMODE_SEARCH);
    push("discmode");
    EXPECT_EQ("bend", text(kDiscMode)) << "search is not part of the cycle";
    click("discmode", "SEARCH", false);
    EXPECT_EQ("search", text(kDiscMode));
    EXPECT_EQ("search", main->getObject("discmode")->specifier);

    struct Case {
        int mode;
        double now;
        bool lit;
    } cases[] = {{0, 500, false}, {1, 500, true},  {2, 7350, false}, {2, 7351, true}, {2, 7699, true},
                 {2, 7700, false}, {3, 8400, false}, {3, 8401, true}, {3, 8999, true}, {3, 9000, false}};
    for (const Case& k : cases) {
        deck()->setDiscMode(k.mode);
        gNow = k.now;
        EXPECT_EQ(k.lit, flag(kDiscMode)) << "mode " << k.mode << " at " << k.now;
    }
}

TEST_F(JogValuesTest, TouchpadBindsAValueAndSetsItByClicks) {
    deck()->pitchRange = 8;
    push("touchpadx", "pitch|");
    EXPECT_EQ(kPitch, deck()->touchpadXValue);
    EXPECT_EQ("", deck()->touchpadXSpecifier);
    EXPECT_TRUE(flag(kTouchpadX, " pitch | "));
    EXPECT_FALSE(flag(kTouchpadX, "volume|"));
    push("touchpadx", "pitch|a|b");  // not two fields: nothing
    EXPECT_EQ(kPitch, deck()->touchpadXValue);

    // A click at the left edge of the handle's travel (the margin is 2
    // units without a handle picture) sets the lowest pitch.
    click("touchpad", "", false, SKINACTION_DEFAULT, 102, 50);
    EXPECT_NEAR(0.92, deck()->getPitch(true), 1e-6);
    EXPECT_NEAR(0.0, number(kTouchpadX), 1e-6);
    // A drag follows the pointer: the middle is pitch 0.
    drag("touchpad", 150, 50, 100, 50, SKINACTION_DEFAULT);
    EXPECT_NEAR(1.0, deck()->getPitch(true), 1e-6);
    ui->setValueDbl(kTouchpadX, nullptr, 0, 7.0);  // set clamps to 0..1
    EXPECT_NEAR(1.08, deck()->getPitch(true), 1e-6);
    // The reset action resets the bound value.
    click("touchpad", "", false, SKINACTION_RESET, 150, 50);
    EXPECT_NEAR(1.0, deck()->getPitch(true), 1e-6);
}

}  // namespace
