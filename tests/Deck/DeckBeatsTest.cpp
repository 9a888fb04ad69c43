// The deck BPM on a player double and a detector double: the empty deck,
// tap tempo, beat marks, stepping and doubling, the detector's confidence
// against the stored one, the tag's TBPM, the nearest beat and the user
// beats in the waveform's grid, and readers on other threads.
#include "DeckTransportTestUtil.h"

#include "ID3v2Tag.h"
#include "Vellmix.h"
#include "WaveForm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace transporttest;

namespace {

class BeatsTest : public DeckFixture {
protected:
    void SetUp() override {
        DeckFixture::SetUp();
        deck->tag = &tag;
    }
    double tagBPM() { return tag.getFrameCopy("TBPM").empty() ? 0.0 : tag.getBPM(); }
    void tap(double at) {
        vellmixtest::gNow = at;
        deck->bpmTap();
    }
    CID3v2Tag tag;
};

}  // namespace

TEST_F(BeatsTest, AnEmptyDeckIs10BPM) {
    deck->player = nullptr;
    EXPECT_EQ(10, deck->getBPM(false, true, false, 0));
    EXPECT_EQ(10, deck->getBPM(true, true, false, 0));
    EXPECT_EQ(10, deck->getBPM(true, true, true, 1.5));
    EXPECT_EQ(0, deck->getClosestBeat(1000, nullptr));
    EXPECT_EQ(0, deck->getBeatLoop());
}

TEST_F(BeatsTest, TapTempo) {
    struct Case {
        const char* name;
        std::vector<double> taps;
        double bpm;
    };
    const std::vector<Case> cases = {
        {"steady", {0, 500, 1000, 1500}, 120},
        {"a missed tap counts as two beats", {0, 500, 1500, 2000}, 120},
        {"a double tap counts once", {0, 500, 1000, 1100, 1500, 2000}, 120},
        {"slower", {0, 600, 1200, 1800, 2400}, 100},
    };
    double start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start += 10000;  // a new series each time
        userBPM(50);
        deck->bpmConfidence = 0;
        for (size_t i = 0; i < c.taps.size(); ++i) {
            tap(start + c.taps[i]);
            if (i < 3) {
                EXPECT_EQ(50, deck->bpm);  // four taps needed
            }
        }
        EXPECT_NEAR(c.bpm, deck->bpm, 1e-9);
        EXPECT_EQ(200, deck->bpmConfidence);
        EXPECT_NEAR(c.bpm, tagBPM(), 0.005);
    }
    // A tap 7 s after the sixth starts a new series.
    start += 10000;
    for (double t : {0, 500, 1000, 1500, 2000, 2500}) tap(start + t);
    EXPECT_NEAR(120, deck->bpm, 1e-9);
    tap(start + 9500);
    EXPECT_EQ(1u, deck->taps.size());
    for (double t : {10100, 10700, 11300}) tap(start + t);
    EXPECT_NEAR(100, deck->bpm, 1e-9);

    // While playing the taps are song positions.
    start += 20000;
    fake.playing = 1;
    for (double t : {0.0, 400.0, 800.0, 1200.0}) {
        fake.position = fake.frames(30000 + t);
        tap(start + 3 * t);  // the clock would give 50 BPM
    }
    EXPECT_NEAR(150, deck->bpm, 1e-9);
}

TEST_F(BeatsTest, BeatMarksGiveWholeBars) {
    userBPM(120);
    struct Case {
        std::vector<double> marks;
        double position, bpm;
    };
    const std::vector<Case> cases = {
        {{1000, 9000}, 5000, 120},            // k = 4 bars
        {{1000, 8900}, 5000, 121.519},        // 7900 ms: still 4 bars
        {{1000, 8900}, 500, 121.519},         // before the first mark: the second
        {{1000, 8900}, 20000, 121.519},       // after the last: the second
        {{1000, 9000, 13000}, 10000, 120},    // 2 bars of 2000 ms
        {{1000, 9000, 13100}, 10000, 117.073},
        {{1000}, 5000, 120},                  // one mark leaves the BPM
        {{1000, 1100}, 500, 2400},            // less than a bar counts as one
        {{1000, 1000}, 500, 120},             // two marks on one place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marks.back());
        deck->beatMarks = c.marks;
        playAt(c.position, false);
        EXPECT_NEAR(c.bpm, deck->getBPM(false, true, false, 0), 0.001);
    }
}

TEST_F(BeatsTest, StepDoubleAndHalve) {
    struct Case {
        double from, step;
        bool doubleOrHalf;
        double to;
    };
    const Case cases[] = {{140, 0, true, 70}, {100, 0, true, 200}, {100.5, 0, true, 50.25},
                          {120, 1.5, false, 121.5}, {120, -0.25, false, 119.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        deck->bpm = c.from;
        deck->bpmConfidence = 30;
        deck->bpmIncrease(c.step, c.doubleOrHalf);
        EXPECT_EQ(c.to, deck->bpm);
        EXPECT_EQ(200, deck->bpmConfidence);
        EXPECT_NEAR(c.to, tagBPM(), 0.005);
        EXPECT_EQ(c.to, deck->getBPM(false, true, false, 0));
    }
    // setBPM leaves the confidence alone and writes the tag only when asked.
    deck->bpmConfidence = 35;
    deck->setBPM(99, false);
    EXPECT_EQ(99, deck->bpm);
    EXPECT_EQ(35, deck->bpmConfidence);
    EXPECT_NEAR(119.75, tagBPM(), 0.005);
    deck->setBPM(98, true);
    EXPECT_NEAR(98, tagBPM(), 0.005);
}

TEST_F(BeatsTest, DetectorConfidenceAgainstTheStoredOne) {
    struct Case {
        const char* name;
        double confidence;  // the detector's, BPM 128
        int storedConfidence;
        bool useDetector, force;
        double result, bpmAfter;
        int confidenceAfter;
        bool tagWritten;
    };
    const Case cases[] = {
        {"30 against 0: adopted, tag not written", 30, 0, true, false, 128, 128, 30, false},
        {"30 against 35: the stored BPM", 30, 35, true, false, 100, 100, 35, false},
        {"30 against 30: adopted", 30, 30, true, false, 128, 128, 30, false},
        {"30 forced against 35: the detector's, not adopted", 30, 35, true, true, 128, 100, 35, false},
        {"60 against 35: adopted and written", 60, 35, true, false, 128, 128, 60, true},
        {"60 against 80: the detector's, not adopted", 60, 80, true, false, 128, 100, 80, false},
        {"60 without the detector against 80: stored", 60, 80, false, false, 100, 100, 80, false},
        {"60 without the detector against 35: adopted", 60, 35, false, false, 128, 128, 60, true},
        {"60 against the user's BPM: the user's", 60, 200, true, false, 100, 100, 200, false},
    };
    gDetectedBPM = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tag.setFrame("TBPM", nullptr);
        deck->bpm = 100;
        deck->bpmConfidence = c.storedConfidence;
        gDetectedConfidence = c.confidence;
        EXPECT_EQ(c.result, deck->getBPM(false, c.useDetector, c.force, 0));
        EXPECT_EQ(c.bpmAfter, deck->bpm);
        EXPECT_EQ(c.confidenceAfter, deck->bpmConfidence);
        EXPECT_EQ(c.tagWritten ? 128.0 : 0.0, tagBPM());
    }
    // A detector without a result is not adopted.
    gDetectedBPM = 0;
    gDetectedConfidence = 0;
    deck->bpm = 100;
    deck->bpmConfidence = 0;
    EXPECT_EQ(100, deck->getBPM(false, true, false, 0));
}

TEST_F(BeatsTest, PitchScaling) {
    userBPM(120);
    fake.speed = 1.08;
    EXPECT_NEAR(129.6, deck->getBPM(true, true, false, 0), 1e-9);
    EXPECT_NEAR(108, deck->getBPM(true, true, false, 0.9), 1e-9);
    EXPECT_EQ(120, deck->getBPM(false, true, false, 0));
    fake.speed = 0.01;
    EXPECT_EQ(10, deck->getBPM(true, true, false, 0));
}

TEST_F(BeatsTest, UserBeatsNearestBeatAndBeatCycle) {
    userBPM(120);
    fake.waveform->initStripes(fake.rate, fake.rate * 60);
    deck->beatMarks = {0, 2000, 6000};
    deck->updateUserBeats();
    EXPECT_EQ(2, fake.waveform->getUserBeatCount());  // marks at 0 are left out
    deck->updateUserBeats();
    EXPECT_EQ(2, fake.waveform->getUserBeatCount());  // rebuilt, not added

    int number = 0;
    EXPECT_NEAR(2000, deck->getClosestBeat(2100, &number), 0.05);
    EXPECT_EQ(1, number);
    // Beyond the marks the grid goes on at their spacing.
    const double beyond = deck->getClosestBeat(6520, &number);
    EXPECT_NEAR(6500, beyond, 0.05);
    playAt(2100, false);
    EXPECT_NEAR(2000, deck->getClosestBeat(-1, nullptr), 0.05);

    // The beat cycle: on beat 1 plus a fifth of a beat; before it, beat 8.
    EXPECT_NEAR(1.2, deck->getBeatLoop(), 1e-3);
    playAt(1900, false);
    EXPECT_NEAR(8.8, deck->getBeatLoop(), 1e-3);

    deck->beatMarks.clear();
    deck->updateUserBeats();
    EXPECT_EQ(0, fake.waveform->getUserBeatCount());
}

TEST_F(BeatsTest, TheBPMPairIsNeverSeenHalfWritten) {
    // The MIDI thread doubles and halves while drawing asks; every answer is
    // one of the two values, and a user BPM never shows the detector's.
    userBPM(140);
    gDetectedBPM = 99;
    gDetectedConfidence = 90;
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::thread drawing([&] {
        while (!stop.load()) {
            const double b = deck->getBPM(false, true, false, 0);
            if (b != 140 && b != 70) odd.fetch_add(1);
        }
    });
    for (int i = 0; i < 5000; ++i) {
        Vellmix::ControlsLock hold(app);
        deck->bpmIncrease(0, true);
    }
    stop = true;
    drawing.join();
    EXPECT_EQ(0, odd.load());
}
