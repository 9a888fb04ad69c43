// The pitch, tempo and loop values of the skin, driven through the real skin
// command layer (getters, setters, the click frame over a window read from
// text, the jog wheel) onto the real application object and its decks; a
// sox-made tone is on deck 0. The test clock drives the deck's pitch modes
// (updatePitch, as the deck's frame work calls it).
#include "SpeedLoopValuesTestUtil.h"

#include "PlatformIndependent.h"

#include <cmath>

using namespace skinvalues;
using vellmixtest::gNow;

namespace {

enum {
    kPitch = 71, kPitchTo = 72, kPitchRange = 73, kBrakeSpeed = 74, kStartupSpeed = 75, kPitchReset = 77,
    kReverse = 82, kDump = 83,
    kLoop = 107, kLoopMove = 108, kLengthMultiply = 111, kLengthMoveBeats = 113, kLoopSetIn = 114,
    kLoopSetOut = 115, kReloop = 116, kLoopTrack = 117, kSynchronizedLoop = 118, kLoopSetStart = 119,
    kLoopStore = 120, kLoopRetrieve = 121, kLoopRetrieveActive = 122,
};

constexpr double kRate = 8000.0;  // the tone's rate: frames per second of the deck's song

class SpeedLoopValuesTest : public RealDeckValuesFixture {
protected:
    void SetUp() override {
        SetUpWith({"pitchrange", "pitch_up", "pitch_down", "pitchbend_up", "pitchbend_down", "pitchreset",
                   "pitch_reverse", "dump", "pause", "play", "loop", "loop_move", "loop_movebeats",
                   "looplength_multiply", "looplength_movebeats", "loop_setin", "loop_setout", "reloop", "looptrack",
                   "synchronizedloop", "loop_setstart", "loop_store", "loop_retrieve", "loop_retrieveactive",
                   "cuerec", "cuedel"});
        const std::string song = dir.file("tone.wav");
        makeTone(song, 440, 0.25, 70, kRate);
        putSongOnDeck(deck, song, &buffer);
        deck->bpm = 120;  // one beat 500 ms
        deck->bpmConfidence = 200;
    }

    bool flag(int value, const std::string& specifier = "") { return ui->getValueBool(value, &specifier, 0, nullptr); }
    std::string text(int value, const std::string& specifier = "") { return ui->getValueStr(value, &specifier, 0); }
    double number(int value, const std::string& specifier = "") { return ui->getValueDbl(value, &specifier, 0); }
    void set(int value, double v, const std::string& specifier = "") { ui->setValueDbl(value, &specifier, 0, v); }
    // One frame of the deck's pitch work, `ms` later on the test clock.
    void frame(double ms) {
        gNow += ms;
        deck->updatePitch(ms);
    }
    void playing(bool on) { deck->setParam(PLAYERPARAM_PLAYING, on ? 1.0 : 0.0); }
    bool plays() { return deck->getParam(PLAYERPARAM_PLAYING) > 0.5; }
    // Loop start and end in ms.
    double loopStartMs() { return deck->getParam(PLAYERPARAM_LOOP_START) / (kRate / 1000); }
    double loopEndMs() { return deck->getParam(PLAYERPARAM_LOOP_END) / (kRate / 1000); }

};

}  // namespace

TEST_F(SpeedLoopValuesTest, PitchTextsSliderSpanAndTarget) {
    struct Case {
        double percent;
        const char *plain, *signedText, *coarse, *fine;
    };
    const Case cases[] = {
        {1.25, "1.25%", "+01.25", "1", "25"},     {-0.5, "-0.50%", "-00.50", "-0", "50"},
        {-3.5, "-3.50%", "-03.50", "-3", "50"},   {12.0, "12.00%", "+12.00", "12", "00"},
        {0.0, "0.00%", "+00.00", "0", "00"},      {-1.25, "-1.25%", "-01.25", "-1", "25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        set(kPitch, c.percent);
        EXPECT_EQ(c.plain, text(kPitch));
        EXPECT_EQ(c.plain, text(kPitch, "other"));
        EXPECT_EQ(c.signedText, text(kPitch, "+00.00"));
        EXPECT_EQ(c.coarse, text(kPitch, "coarse_only"));
        EXPECT_EQ(c.fine, text(kPitch, "fine_only"));
    }

    deck->pitchRange = 8;
    for (int v : {kPitch, kPitchTo}) {
        EXPECT_EQ(-8.0, ui->getValueDblMin(v, nullptr, 0));
        EXPECT_EQ(8.0, ui->getValueDblMax(v, nullptr, 0));
    }
    set(kPitch, 4.0);
    EXPECT_NEAR(1.04, deck->getPitch(false), 1e-12);
    EXPECT_NEAR(1.04, deck->getPitchTo(), 1e-12);
    EXPECT_NEAR(4.0, number(kPitch), 1e-9);
    EXPECT_NEAR(4.0, number(kPitchTo), 1e-9);
    EXPECT_FALSE(flag(kPitchReset));
    // The target alone: the pitch glides.
    set(kPitchTo, -2.0);
    EXPECT_NEAR(0.98, deck->getPitchTo(), 1e-12);
    EXPECT_NEAR(1.04, deck->getPitch(false), 1e-12);
    click("pitchreset");
    EXPECT_EQ(1.0, deck->getPitch(false));
    EXPECT_TRUE(flag(kPitchReset));
}

TEST_F(SpeedLoopValuesTest, RangeSwitching) {
    struct Case {
        double from;
        const char* specifier;
        std::vector<double> steps;
    };
    const Case cases[] = {
        {8, "", {16, 25, 50, 100, 4, 8}},
        {8, "up", {16}},
        {8, "reverse", {4, 100, 50}},
        {10, "6,10,20", {20, 6, 10}},
        {8, "6,10,20", {20}},
        {8, "6, 10 ,20", {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.specifier) + " from " + std::to_string(c.from));
        deck->pitchRange = c.from;
        for (double step : c.steps) {
            click("pitchrange", c.specifier);
            EXPECT_EQ(step, deck->pitchRange);
        }
    }
    set(kPitchRange, 8.0);
    EXPECT_EQ(8.0, number(kPitchRange));
    EXPECT_EQ("8%", text(kPitchRange));
    EXPECT_EQ(100.0, ui->getValueDblMax(kPitchRange, nullptr, 0));
    EXPECT_TRUE(flag(kPitchRange, "8"));
    EXPECT_FALSE(flag(kPitchRange, "16"));
    set(kPitchRange, 12.5);
    EXPECT_EQ("12%", text(kPitchRange));
}

TEST_F(SpeedLoopValuesTest, NudgesAndBends) {
    playing(true);
    click("pitch_up");
    EXPECT_NEAR(0.1, number(kPitch), 1e-9);
    click("pitch_up", "0.02");
    EXPECT_NEAR(0.12, number(kPitch), 1e-9);
    click("pitch_down");
    EXPECT_NEAR(0.02, number(kPitch), 1e-9);
    click("pitchreset");

    // A fixed bend holds while pressed.
    press("pitchbend_up", "2fixed");
    frame(20);
    EXPECT_NEAR(2.0, number(kPitch), 1e-9);
    frame(5000);
    EXPECT_NEAR(2.0, number(kPitch), 1e-9);
    // A nudge while bending changes the pitch the bend returns to.
    click("pitch_up", "0.5");
    release("pitchbend_up", "2fixed");
    EXPECT_EQ(PITCHMODE_NORMAL, deck->pitchMode);
    EXPECT_NEAR(0.5, number(kPitch), 1e-9);
    click("pitchreset");

    // A growing bend: the amount after 300 ms, at most five times that.
    press("pitchbend_up");
    frame(300);
    EXPECT_NEAR(1.5, number(kPitch), 1e-9);
    frame(300);
    EXPECT_NEAR(3.0, number(kPitch), 1e-9);
    frame(10000);
    EXPECT_NEAR(7.5, number(kPitch), 1e-9);
    release("pitchbend_up");
    EXPECT_NEAR(0.0, number(kPitch), 1e-9);
    press("pitchbend_down", "x");  // no number: 1.5
    frame(300);
    EXPECT_NEAR(-1.5, number(kPitch), 1e-9);
    release("pitchbend_down", "x");
    EXPECT_NEAR(0.0, number(kPitch), 1e-9);
}

TEST_F(SpeedLoopValuesTest, ReverseAndDump) {
    playing(true);
    deck->setPosition(60000, false);
    click("dump");
    EXPECT_EQ(PITCHMODE_REVERSE, deck->pitchMode);
    EXPECT_TRUE(flag(kDump));
    EXPECT_TRUE(flag(kReverse));
    deck->setPosition(56000, false);  // four seconds played backwards
    click("dump");
    EXPECT_EQ(PITCHMODE_NORMAL, deck->pitchMode);
    EXPECT_NEAR(64000, deck->getPosition(), 1);
    EXPECT_FALSE(flag(kDump));
    EXPECT_EQ(-1.0, deck->dumpStartPosition);

    // "temporary" lasts while held.
    press("dump", "temporary");
    EXPECT_TRUE(flag(kDump));
    deck->setPosition(62000, false);
    release("dump", "temporary");
    EXPECT_EQ(PITCHMODE_NORMAL, deck->pitchMode);
    EXPECT_NEAR(66000, deck->getPosition(), 1);

    // Reverse alone only leaves the mode; it is no dump.
    click("pitch_reverse");
    EXPECT_TRUE(flag(kReverse));
    EXPECT_FALSE(flag(kDump));
    deck->setPosition(60000, false);
    click("dump");  // ends the reverse, no jump
    EXPECT_EQ(PITCHMODE_NORMAL, deck->pitchMode);
    EXPECT_NEAR(60000, deck->getPosition(), 1);
    click("pitch_reverse");
    click("pitch_reverse");
    EXPECT_FALSE(flag(kReverse));
}

TEST_F(SpeedLoopValuesTest, BrakeAndStartupTimes) {
    // A lasting setting, and the texts in seconds.
    set(kBrakeSpeed, 1500);
    set(kStartupSpeed, 2500, "TEMPorary");
    EXPECT_EQ(1500, number(kBrakeSpeed));
    EXPECT_EQ("1.5", text(kBrakeSpeed));
    EXPECT_EQ("2.5", text(kStartupSpeed));
    EXPECT_EQ(1500, deck->brakeTimeDefault);
    EXPECT_EQ(0, deck->startTimeDefault);
    EXPECT_EQ(10000.0, ui->getValueDblMax(kBrakeSpeed, nullptr, 0));
    set(kBrakeSpeed, 0);
    set(kStartupSpeed, 0);

    // A one-shot brake of 2 s: the next pause brakes, the one after stops at once.
    set(kBrakeSpeed, 2000, "temporary");
    click("play");
    ASSERT_TRUE(plays());
    click("pause");
    EXPECT_EQ(PITCHMODE_BRAKE, deck->pitchMode);
    EXPECT_TRUE(flag(kBrakeSpeed));
    EXPECT_TRUE(flag(kStartupSpeed));
    frame(1000);
    EXPECT_TRUE(plays());
    EXPECT_NEAR(0.5, deck->getPitch(false), 1e-9);
    frame(1100);
    EXPECT_FALSE(plays());
    EXPECT_FALSE(flag(kBrakeSpeed));
    click("play");
    click("pause");
    EXPECT_FALSE(plays()) << "the second pause stops at once";

    // "pause" with "startupbrake" brakes over 3000 ms once.
    click("play");
    click("pause", "startupbrake");
    EXPECT_EQ(PITCHMODE_BRAKE, deck->pitchMode);
    frame(2900);
    EXPECT_TRUE(plays());
    frame(200);
    EXPECT_FALSE(plays());
    click("play");
    click("pause");
    EXPECT_FALSE(plays());
}

TEST_F(SpeedLoopValuesTest, BeatLoopFlagsAndToggle) {
    // The flag's tolerance: +-0.03 up to one beat, +-0.1 above.
    struct Case {
        double running;
        const char* specifier;
        bool lit;
    };
    const Case cases[] = {
        {0.47, "0.5", false}, {0.475, "0.5", true}, {0.525, "0.5", true}, {0.535, "0.5", false},
        {15.91, "16", true},  {16.09, "16", true},  {15.89, "16", false}, {3.0, "4", false},
        {3.0, "", true},      {3.0, "x", true},     {1.02, "1", true},    {1.04, "1", false},
    };
    deck->setPosition(10000, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.specifier) + " at " + std::to_string(c.running));
        deck->loopSetLength(c.running);
        deck->loopStart();
        EXPECT_EQ(c.lit, flag(kLoop, c.specifier));
        deck->loopStop();
        EXPECT_FALSE(flag(kLoop, c.specifier));
    }

    // "loop" 4 starts a four-beat loop; "loop" 2 makes it two and it runs on;
    // a second press of 2 ends it.
    click("loop", "4");
    ASSERT_TRUE(deck->loopIsStarted());
    EXPECT_NEAR(4.0, deck->loopGetLength(), 1e-9);
    EXPECT_NEAR(10000, loopStartMs(), 1e-6);
    EXPECT_NEAR(12000, loopEndMs(), 1e-6);
    EXPECT_TRUE(flag(kLoop, "4"));
    EXPECT_EQ("4.0", text(kLengthMoveBeats, "anything"));
    click("loop", "2");
    EXPECT_TRUE(deck->loopIsStarted());
    EXPECT_NEAR(2.0, deck->loopGetLength(), 1e-9);
    EXPECT_TRUE(flag(kLoop, "2"));
    EXPECT_FALSE(flag(kLoop, "4"));
    click("loop", "2");
    EXPECT_FALSE(deck->loopIsStarted());
    // Without a number: the remembered length.
    click("loop");
    EXPECT_TRUE(deck->loopIsStarted());
    EXPECT_NEAR(2.0, deck->loopGetLength(), 1e-9);
    click("loop");
    EXPECT_FALSE(deck->loopIsStarted());

    // The application switches.
    EXPECT_FALSE(flag(kSynchronizedLoop));
    EXPECT_EQ("No", text(kSynchronizedLoop));
    click("synchronizedloop");
    EXPECT_TRUE(app->shortLoops);
    EXPECT_EQ("Yes", text(kSynchronizedLoop));
    EXPECT_FALSE(flag(kLoopSetStart));
    click("loop_setstart");
    EXPECT_TRUE(app->LOOPSETSTART);
    EXPECT_TRUE(flag(kLoopSetStart));
    // Track repeat follows player parameter 8.
    EXPECT_FALSE(flag(kLoopTrack));
    click("looptrack");
    EXPECT_EQ(1.0, deck->getParam(PLAYERPARAM_REPEAT));
    EXPECT_TRUE(flag(kLoopTrack));
    click("looptrack");
    EXPECT_FALSE(flag(kLoopTrack));
}

TEST_F(SpeedLoopValuesTest, LoopInOutAndReloop) {
    deck->setPosition(5000, false);
    click("loop_setin");
    EXPECT_EQ(5000, deck->loopIn);
    EXPECT_TRUE(flag(kLoopSetIn));
    EXPECT_TRUE(flag(kReloop));
    click("loop_setin");
    EXPECT_EQ(-1, deck->loopIn);
    EXPECT_FALSE(flag(kLoopSetIn));
    click("loop_setin", "always");
    deck->setPosition(5200, false);
    click("loop_setin", "always");
    EXPECT_EQ(5200, deck->loopIn);

    // "beats": a snapped loop from the loop-in point (1.6 beats gives 2).
    deck->setPosition(5200 + 800, false);
    EXPECT_FALSE(flag(kLoopSetOut));
    click("loop_setout", "beats");
    ASSERT_TRUE(deck->loopIsStarted());
    EXPECT_NEAR(5200, loopStartMs(), 1e-6);
    EXPECT_NEAR(6200, loopEndMs(), 1e-6);
    EXPECT_TRUE(flag(kLoopSetOut));
    EXPECT_TRUE(flag(kLoopSetOut, "beats"));
    // "beats" again does not end it; "beatsdisable" does.
    click("loop_setout", "beatsdisable");
    EXPECT_FALSE(deck->loopIsStarted());
    EXPECT_FALSE(flag(kLoopSetOut));
    // Plain: the unsnapped length; "exit" and "disable" end the loop.
    for (const char* ending : {"exit", "disable"}) {
        SCOPED_TRACE(ending);
        deck->setPosition(7000, false);
        click("loop_setin");
        deck->setPosition(7777, false);
        click("loop_setout");
        ASSERT_TRUE(deck->loopIsStarted());
        EXPECT_NEAR(777, loopEndMs() - loopStartMs(), 1e-6);
        click("loop_setout", ending);
        EXPECT_FALSE(deck->loopIsStarted());
    }
    // Without a loop-in point: plain needs one, "beatsdisablenewout" uses the
    // last loop's start.
    ASSERT_EQ(-1, deck->loopIn);
    deck->setPosition(8600, false);
    click("loop_setout");
    EXPECT_FALSE(deck->loopIsStarted());
    click("loop_setout", "beatsdisablenewout");
    ASSERT_TRUE(deck->loopIsStarted());
    EXPECT_NEAR(7000, loopStartMs(), 1e-6);
    EXPECT_NEAR(8500, loopEndMs(), 1e-6);  // 3.2 beats snap to 3
    // It blinks with a period of 400 ms.
    for (double t : {0.0, 100.0, 200.0, 200.5, 201.0, 399.0, 400.0, 601.0}) {
        gNow = 10000 + t;
        const double phase = std::fmod(std::trunc(gNow), 400.0);
        EXPECT_EQ(phase > 200, flag(kLoopSetOut, "beatsdisablenewout")) << t;
        EXPECT_TRUE(flag(kLoopSetOut));
    }

    // "reloop" "noexit" jumps back to the loop start and the loop runs on;
    // plain reloop ends it, and enters the last loop again.
    deck->setPosition(9000, false);
    click("reloop", "noexit");
    EXPECT_NEAR(7000, deck->getPosition(), 1);
    EXPECT_TRUE(deck->loopIsStarted());
    EXPECT_TRUE(plays()) << "a stopped deck starts";
    click("reloop");
    EXPECT_FALSE(deck->loopIsStarted());
    click("reloop");
    EXPECT_TRUE(deck->loopIsStarted());
}

TEST_F(SpeedLoopValuesTest, StoredLoops) {
    // A two-second loop at 3 s.
    deck->setPosition(3000, false);
    click("loop", "4");
    ASSERT_TRUE(deck->loopIsStarted());
    EXPECT_FALSE(flag(kLoopRetrieve, "3"));
    EXPECT_EQ("0.0", text(kLoopRetrieve, "3"));

    // Store mode: "loop_retrieve" 3 stores and the mode goes off.
    click("cuerec");
    ASSERT_TRUE(deck->storeMode);
    click("loop_retrieve", "3");
    EXPECT_FALSE(deck->storeMode);
    ASSERT_EQ(3u, deck->loops.size());
    EXPECT_TRUE(flag(kLoopRetrieve, "3"));
    EXPECT_TRUE(flag(kLoopStore, "3x"));
    EXPECT_FALSE(flag(kLoopRetrieve, "2"));
    EXPECT_EQ("00:03.0", text(kLoopRetrieve, "3"));
    EXPECT_EQ("00:02.0", text(kLengthMultiply, "3"));
    EXPECT_EQ("00:03.0", text(kLoopMove));
    EXPECT_EQ("00:02.0", text(kLengthMultiply));
    EXPECT_TRUE(flag(kLoopRetrieveActive, "3"));

    // Recall: "loop_retrieve" 3 after another loop; "loop_retrieveactive" lit while it runs.
    click("loop", "4");
    deck->setPosition(20000, false);
    click("loop", "1");
    EXPECT_FALSE(flag(kLoopRetrieveActive, "3"));
    click("loop_retrieve", "3");
    EXPECT_NEAR(3000, loopStartMs(), 1e-6);
    EXPECT_NEAR(5000, loopEndMs(), 1e-6);
    EXPECT_NEAR(3000, deck->getPosition(), 1);
    EXPECT_TRUE(flag(kLoopRetrieveActive, "3"));

    // "loop_store" always stores; numbers 0, 101 and "x" do nothing.
    click("loop_store", "5");
    EXPECT_EQ(5u, deck->loops.size());
    EXPECT_TRUE(flag(kLoopStore, "5"));
    for (const char* bad : {"0", "101", "x", "-1"}) {
        click("loop_store", bad);
        click("cuedel");
        click("loop_retrieve", bad);
        EXPECT_TRUE(deck->deleteMode) << "the delete mode stays for a press that does nothing";
        click("cuedel");
        EXPECT_EQ(5u, deck->loops.size()) << bad;
        EXPECT_FALSE(flag(kLoopStore, bad));
    }
    click("loop_store", "100");
    EXPECT_EQ(100u, deck->loops.size());

    // Delete mode: loop 3 is no longer valid, its text is "0.0", the mode goes off.
    click("cuedel");
    click("loop_retrieve", "3");
    EXPECT_FALSE(deck->deleteMode);
    EXPECT_EQ(100u, deck->loops.size());
    EXPECT_FALSE(flag(kLoopRetrieve, "3"));
    EXPECT_FALSE(flag(kLoopRetrieveActive, "3"));
    EXPECT_EQ("0.0", text(kLoopRetrieve, "3"));
    EXPECT_EQ("0.0", text(kLengthMultiply, "3"));
    click("loop", "4");
    deck->setPosition(30000, false);
    click("loop", "4");
    click("loop_retrieve", "3");
    EXPECT_NEAR(30000, loopStartMs(), 1e-6) << "an invalid loop is not recalled";
}

TEST_F(SpeedLoopValuesTest, MovingAndResizingTheLoop) {
    deck->setPosition(3000, false);
    click("loop", "4");
    ASSERT_TRUE(deck->loopIsStarted());
    EXPECT_NEAR(3000, number(kLoopMove), 1e-6);
    EXPECT_EQ("3000.0", text(kLoopMove, "7")) << "no stored loop 7: the number";
    set(kLoopMove, 10000);
    EXPECT_NEAR(10000, loopStartMs(), 1e-6);
    EXPECT_NEAR(12000, loopEndMs(), 1e-6);

    // Jog: milliseconds times the multiplier (1 when it is 0).
    ui->handleJogWheel(kLoopMove, nullptr, 0, 250, 0, 0);
    EXPECT_NEAR(10250, loopStartMs(), 1e-6);
    ui->handleJogWheel(kLoopMove, nullptr, 0, -50, 2, 0);
    EXPECT_NEAR(10150, loopStartMs(), 1e-6);
    EXPECT_NEAR(12150, loopEndMs(), 1e-6);
    click("loop_movebeats", "-2");
    EXPECT_NEAR(9150, loopStartMs(), 1e-6);
    EXPECT_NEAR(11150, loopEndMs(), 1e-6);

    // The length: jog halves or doubles once per event.
    const std::string none;
    ui->handleJogWheel(kLengthMultiply, &none, 0, -0.01, 1, 0);
    EXPECT_NEAR(2.0, deck->loopGetLength(), 1e-9);
    ui->handleJogWheel(kLengthMultiply, &none, 0, 50, 1, 0);
    EXPECT_NEAR(4.0, deck->loopGetLength(), 1e-9);
    ui->handleJogWheel(kLengthMultiply, &none, 0, 0, 1, 0);
    EXPECT_NEAR(4.0, deck->loopGetLength(), 1e-9);
    click("looplength_multiply", "0.5");
    EXPECT_NEAR(2.0, deck->loopGetLength(), 1e-9);
    click("looplength_movebeats", "1");
    EXPECT_NEAR(3.0, deck->loopGetLength(), 1e-9);
    click("looplength_movebeats", "x");
    EXPECT_NEAR(3.0, deck->loopGetLength(), 1e-9);

    // The continuous move runs from the press; a release that never comes
    // leaves it running until the next release.
    press("loop_move", "2.5");
    EXPECT_EQ(2.5, deck->loopMoveSpeed);
    press("loop_move", "1");
    EXPECT_EQ(1.0, deck->loopMoveSpeed);
    release("loop_move", "1");
    EXPECT_EQ(0.0, deck->loopMoveSpeed);
}
