// The frame tick and the mixer controls of the application object, and the
// deck's volume controls: crossfader curves, glides, the disabled
// crossfader, auto-stop, the shared cue level, the frame-rate hysteresis,
// the deck ramps for every pan, the cue toggle, replay gain, the equaliser
// type and the sampler following real decks.
#include "VellmixTestUtil.h"

#include "EffectGroup.h"
#include "Player.h"
#include "Sampler.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"
#include "VellmixVideoRenderer.h"
#include "VolumeRamp.h"

#include <cmath>

using vellmixtest::gNow;
using vellmixtest::AppFixture;

namespace {

// A player that only keeps its play state and counts stop requests.
class FakePlayer : public Player {
public:
    // Id 0 is the play switch. Below 0.5 counts a stop even if the player is already stopped, so
    // the counter records requests, not changes of state, and a count of 0 proves that no stop was
    // sent. Exactly 0.5 clears the play state without counting.
    void setParameter(int id, double value, double value2 = 0.0) override {
        if (id == 0) {
            if (value < 0.5) ++stops;
            playing = value > 0.5;
        }
        if (id == PLAYERPARAM_KEYLOCK_BOUND) bound = value;
    }
    // Ids 0, 2 and 4 answer from the public fields, which the tests set directly. Other ids read
    // 0, and the index is ignored.
    double getParameter(int id, int index = 0) override {
        switch (id) {
            case 0: return playing ? 1.0 : 0.0;
            case 2: return frames;
            case 4: return rate;
            default: return 0.0;
        }
    }
    bool playing = false;
    int stops = 0;
    // Starts at -1, a value that no expected cap uses, so a test can tell a cap that was never
    // sent from one that was.
    double bound = -1;  // the keylock drift cap last set
    double frames = 0;  // length in source frames
    double rate = 0;    // source rate
};

// A device that only reports a load.
class LoadDevice : public VellmixAudioDevice {
public:
    // The constructor marks the device connected without opening anything. Tests later write load
    // and connected directly to change what the application object reads.
    LoadDevice(Vellmix* app, double l) : VellmixAudioDevice(app) {
        load = l;
        connected = true;
    }
};

// The skin command layer's amplifier value of a deck chain.
class AmpSkinInterface : public SkinInterface {
public:
    // The answer differs for each deck, so a wrong deck index shows up in the result: deck 2 gives
    // 2.0 + 2 = 4.0. Another value number, another specifier or a null specifier gives 0.
    double getValueDbl(int value, const std::string* specifier, int player) override {
        return value == 123 && specifier && *specifier == "amp_set" ? 2.0 + player : 0.0;
    }
};

// Shared helpers for the tests below: givePlayer puts a fake behind a deck, tick runs one frame on
// the test clock, and ramp reads back the volume a deck last gave one of its ramps.
class MixerTest : public AppFixture {
protected:
    // The deck's old player is deleted first, then memoryPlayer and player are both pointed at the
    // fake. The returned pointer is only borrowed: a second call for the same deck deletes the
    // object behind it.
    FakePlayer* givePlayer(int deck, bool playing) {
        FakePlayer* p = new FakePlayer();
        p->playing = playing;
        delete app->decks[deck]->memoryPlayer;
        app->decks[deck]->memoryPlayer = p;  // the deck owns it
        app->decks[deck]->player = p;
        return p;
    }
    // One tick dt ms after the previous one.
    void tick(double dt) {
        // The clock moves before the update, so the frame sees the whole dt as its elapsed time
        // and no test has to wait in real time.
        gNow += dt;
        app->update();
    }
    double ramp(int deck, int r) { return app->decks[deck]->getRamp(r)->getVolume(); }
};

}  // namespace

// With type 0 a side stays full up to the middle and then falls in a line: side 1 at 0.75 gives 2
// x (1 - 0.75) = 0.5. Type 1 falls over the whole way, type 2 side 1 gives 1 - 0.5 x 0.5 = 0.75 in
// the middle, and type 3 gives the square root of 0.5 there. Side 0 ignores the position.
TEST_F(MixerTest, CrossfaderCurves) {
    struct Case {
        int type, side;
        double x, curve, gain;
    } cases[] = {
        {0, 1, 0.25, 0.0, 1.0},  {0, 1, 0.75, 0.0, 0.5},    {0, 2, 0.5, 0.0, 1.0},   {0, 2, 0.25, 0.0, 0.5},
        {1, 1, 0.5, 0.0, 0.5},   {1, 2, 0.5, 0.1, 1.0},     {1, 2, 0.3, 0.1, 0.6},   {2, 1, 0.5, 0.0, 0.75},
        {2, 2, 1.0, 0.0, 1.0},   {3, 2, 0.5, 0.0, std::sqrt(0.5)}, {3, 1, 0.5, 0.1, 1.0}, {3, 1, 1.0, 0.0, 0.0},
        {4, 1, 0.5, 0.0, 0.0},   {5, 2, 0.5, 0.0, 0.0},     {5, 0, 0.5, 0.0, 1.0},   {0, 0, 1.0, 0.5, 1.0},
    };
    for (const Case& c : cases) {
        app->CROSSFADERCURVE = c.curve;
        // The type goes in as an argument, while the curve is read from the setting, which is why
        // the setting is written before each call.
        EXPECT_NEAR(app->getCrossfaderVolume(c.side, c.x, c.type), c.gain, 1e-12)
            << "type " << c.type << " side " << c.side << " x " << c.x << " curve " << c.curve;
    }
    // The last case leaves a curve of 0.5, so it is cleared first. Type 1 then gives 1 - 0.25 =
    // 0.75 on side 1, where type 0 would give 1.0, so the result shows which type was used.
    app->CROSSFADERCURVE = 0.0;
    app->CROSSFADERTYPE = 1;
    EXPECT_DOUBLE_EQ(app->getCrossfaderVolume(1, 0.25, -1), 0.75) << "a negative type takes the setting";
}

// The speed is the time in seconds for a full sweep, so a frame moves the position by dt / 1000 /
// speed. At speed 1 a frame of 33.3 ms moves it 1/30; speed 0 counts as 0.1 and moves it 1/3. A
// step longer than the way left, such as 1/30 towards 0.02, ends exactly on the target.
TEST_F(MixerTest, CrossfaderGlides) {
    struct Case {
        const char* what;
        double speed;
        double from, to;
        double dt;       // ms per frame
        int frames;
        double position; // after the frames
    } cases[] = {
        {"speed 1, one frame at 30 fps", 1.0, 0.0, 1.0, 1000.0 / 30, 1, 1.0 / 30},
        {"speed 1, a whole second arrives", 1.0, 0.0, 1.0, 1000.0 / 30, 30, 1.0},
        {"speed 1, downwards", 1.0, 1.0, 0.0, 1000.0 / 30, 3, 0.9},
        {"speed 0 sweeps in 0.1 s", 0.0, 0.0, 1.0, 1000.0 / 30, 1, 1.0 / 3},
        {"speed 0.05 counts as 0.1", 0.05, 0.0, 1.0, 1000.0 / 30, 3, 1.0},
        {"a 2 s late frame counts as 33 ms", 1.0, 0.0, 1.0, 2000.0, 1, 0.033},
        {"a 500 ms frame still counts whole", 1.0, 0.0, 1.0, 500.0, 1, 0.5},
        {"the last step snaps to the target", 1.0, 0.0, 0.02, 1000.0 / 30, 1, 0.02},
    };
    for (const Case& c : cases) {
        app->CROSSFADERSPEED = c.speed;
        // The flag false sets the position and true the target. Both start at the same value, so
        // the settling tick has nothing to glide and only gives the next frame a known start time.
        app->setCrossfader(c.from, false);
        app->setCrossfader(c.from, true);
        tick(10.0);  // a settled tick
        app->setCrossfader(c.to, true);
        for (int i = 0; i < c.frames; ++i) tick(c.dt);
        // The position is compared with a tolerance because it is a sum of up to 30 rounded steps.
        // The target is stored as given and compared exactly below.
        EXPECT_NEAR(app->getCrossfader(false), c.position, 1e-9) << c.what;
        EXPECT_NEAR(app->getCrossfaderVideo(false), c.position, 1e-9) << c.what << ": the linked video crossfader";
        EXPECT_EQ(app->getCrossfader(true), c.to) << c.what;
    }
}

TEST_F(MixerTest, UnlinkedVideoCrossfaderGlidesOnItsOwn) {
    app->crossfadersLinked = false;
    app->CROSSFADERSPEED = 1.0;
    const double audio = app->getCrossfader(false);
    app->setCrossfaderVideo(0.0, false);
    app->setCrossfaderVideo(0.0, true);
    tick(10.0);
    app->setCrossfaderVideo(1.0, true);
    // 100 ms at speed 1 moves the video position by 0.1. The audio position was read before the
    // unlinked moves, so any leak from one crossfader to the other would show.
    tick(100.0);
    EXPECT_NEAR(app->getCrossfaderVideo(false), 0.1, 1e-12);
    EXPECT_EQ(app->getCrossfader(false), audio) << "the audio crossfader stays";
}

// While a keylocked deck plays, two audible decks near normal speed get
// short time-stretch splices; otherwise the default cap.
TEST_F(MixerTest, TimeStretchBoundFollowsTheAudibleDecks) {
    app->setCrossfader(0.5, false);  // type 0: both sides full
    struct Case {
        const char* what;
        bool play1;
        double pitch0;
        bool keylock;
        double bound0;  // -1: not set
    } cases[] = {
        {"two audible near normal speed", true, 1.05, true, 450},
        {"two audible, deck 0 at +12 %", true, 1.12, true, 22000},
        {"one audible deck", false, 1.0, true, 22000},
        {"no keylocked deck", true, 1.0, false, -1},
    };
    for (const Case& c : cases) {
        // Fresh players for each case put the cap back to -1. Without them the last case, which
        // expects no cap to be sent, would read the 22000 left by the case before.
        FakePlayer* p0 = givePlayer(0, true);
        givePlayer(1, c.play1);
        app->decks[0]->pitch = c.pitch0;
        app->decks[0]->pitchTo = c.pitch0;  // no glide back in the deck's frame work
        app->decks[1]->setTempoControl(c.keylock);
        tick(1000.0 / 30);
        EXPECT_EQ(p0->bound, c.bound0) << c.what;
    }
}

TEST_F(MixerTest, DisabledCrossfaderStaysInTheMiddle) {
    givePlayer(1, true);
    app->DISABLECROSSFADER = true;
    for (bool target : {false, true}) {
        app->setCrossfader(0.2, target);
        EXPECT_EQ(app->getCrossfader(false), 0.5);
        EXPECT_EQ(app->getCrossfader(true), 0.5);
        EXPECT_EQ(app->getCrossfaderVideo(target), 0.2) << "the linked video crossfader still moves";
    }
    // At 0.2 a type 0 crossfader would give side 2 a gain of only 0.4, so 1.0 shows that the deck
    // got the volume for the middle and not for the requested position.
    EXPECT_DOUBLE_EQ(ramp(1, VellmixPlayer::RAMP_MAIN), 1.0) << "side 2 re-applied at the middle (type 0)";
    app->autoMix = true;  // auto-mix moves it anyway
    app->setCrossfader(0.2, false);
    EXPECT_EQ(app->getCrossfader(false), 0.2);
    app->crossfadersLinked = false;
    app->setCrossfader(0.7, false);
    EXPECT_EQ(app->getCrossfaderVideo(false), 0.2) << "unlinked, the video crossfader stays";
}

// Speed 0 sweeps the full way in 0.1 s, so each tick of 33.3 ms moves a third. From the middle the
// first tick reaches about 0.83 and the second arrives at 1.0, which is why the pending flag must
// survive the first tick. The further ticks show that the stop is sent only once.
TEST_F(MixerTest, AGlideWithAutoStopStopsTheFadedOutSide) {
    FakePlayer* side1Playing = givePlayer(0, true);   // deck 0: side 1
    FakePlayer* side2Playing = givePlayer(1, true);   // deck 1: side 2
    FakePlayer* side0Playing = givePlayer(2, true);   // deck 2: side 0
    FakePlayer* side1Paused = givePlayer(3, false);
    // Deck 3 joins the side that fades out but is paused, so it tells a rule of stopping playing
    // decks from one of stopping the whole side.
    app->decks[3]->setCrossfaderSide(CROSSFADER_SIDE1);
    app->CROSSFADERSPEED = 0.0;
    tick(10.0);
    app->setCrossfader(1.0, true);
    app->autoStopPending = true;
    tick(1000.0 / 30);
    EXPECT_TRUE(side1Playing->playing) << "nothing stops before the glide arrives";
    EXPECT_TRUE(app->autoStopPending);
    for (int i = 0; i < 5; ++i) tick(1000.0 / 30);
    EXPECT_EQ(app->getCrossfader(false), 1.0);
    EXPECT_FALSE(app->autoStopPending);
    EXPECT_EQ(side1Playing->stops, 1);
    EXPECT_FALSE(side1Playing->playing);
    EXPECT_TRUE(side2Playing->playing);
    EXPECT_TRUE(side0Playing->playing);
    EXPECT_EQ(side1Paused->stops, 0) << "a paused deck is not stopped again";

    // Back to 0: the side-2 deck stops, once.
    app->setCrossfader(0.0, true);
    app->autoStopPending = true;
    // The full way back takes three ticks of a third each; five leave room for rounding and for a
    // second stop request to show up.
    for (int i = 0; i < 5; ++i) tick(1000.0 / 30);
    EXPECT_EQ(side2Playing->stops, 1);
    EXPECT_TRUE(side0Playing->playing);
}

TEST_F(MixerTest, SharedCueLevel) {
    app->decks[0]->setVolumeCue(0.8);
    // The shared level is raised to 0.05 and then reaches the decks in two ways: a deck with its
    // cue on takes it at once, and a deck with its cue off only remembers it in lastVolumeCue for
    // the next toggle.
    app->setVolumeCue(0.0);
    EXPECT_EQ(app->decks[0]->getVolumeCue(), 0.05) << "the level never goes below 0.05";
    EXPECT_EQ(app->getVolumeCue(), 0.05);
    EXPECT_EQ(app->decks[1]->getVolumeCue(), 0.0) << "a deck with its cue off stays off";
    EXPECT_EQ(app->decks[1]->lastVolumeCue, 0.05);
    app->decks[1]->setVolumeCue(-1);
    EXPECT_EQ(app->decks[1]->getVolumeCue(), 0.05) << "switched on later, it starts at the shared level";
    EXPECT_DOUBLE_EQ(ramp(1, VellmixPlayer::RAMP_CUE), 0.05);
}

// The rate drops from 30 to 25 at a load of 0.7 but not at 0.6, and climbs back at 0.2 but not at
// 0.3. In between it keeps its value, as 0.45 shows from both sides, so a load near one limit does
// not make the rate flip on each frame.
TEST_F(MixerTest, FrameRateFollowsTheLoadWithAGap) {
    SkinInterface skin;
    app->skinInterface = &skin;
    LoadDevice* device = new LoadDevice(app, 0);
    app->devices.push_back(device);
    struct Case {
        double load;
        float before, after;
    } cases[] = {{0.7, 30, 25}, {0.7, 25, 25}, {0.2, 25, 30}, {0.45, 25, 25}, {0.45, 30, 30}, {0.6, 30, 30}, {0.3, 25, 25}};
    for (const Case& c : cases) {
        device->load = c.load;
        // The rate before the tick is part of the input, because the same load of 0.45 must give
        // 25 or 30 depending on it.
        skin.targetFrameRate = c.before;
        tick(1000.0 / 30);
        EXPECT_EQ(skin.targetFrameRate, c.after) << "load " << c.load << " at " << c.before;
    }
    device->connected = false;
    // The load is still 0.3 from the last case, so 0 can only come from the cleared connected
    // flag.
    EXPECT_EQ(app->getCPUUsage(), 0.0) << "an unconnected device adds no load";
    // The skin interface lives on this test's stack, so the application object must drop its
    // pointer before the function returns.
    app->skinInterface = nullptr;
}

// Deck volumes: master 0.5, fader 0.8, second volume 0.3, crossfader at 0.
TEST_F(MixerTest, DeckRampsForEveryPan) {
    // Main is master x fader x crossfader gain, 0.5 x 0.8 = 0.4 on deck 0. At panFR 0 the rear
    // ramp plays the second volume, 0.5 x 0.3 = 0.15, which the crossfader does not touch, as deck
    // 1 shows. Otherwise the rear follows main: 0.4 x 2 x 0.25 = 0.2 at 0.25 and full from 0.5 on.
    // Above 0.5 the main ramp falls: 0.4 x 2 x (1 - 0.75) = 0.2.
    struct Case {
        int deck;       // 0 side 1 (gain 1 at 0), 1 side 2 (gain 0), 2 side 0
        double panFR;
        double main, rear;
    } cases[] = {
        {0, 0.0, 0.4, 0.15}, {0, 0.5, 0.4, 0.4}, {0, 1.0, 0.0, 0.4},  {0, 0.25, 0.4, 0.2},
        {1, 0.0, 0.0, 0.15}, {1, 0.5, 0.0, 0.0}, {2, 0.75, 0.2, 0.4},
    };
    app->setVolumeMaster(0.5);
    app->setCrossfader(0.0, true);
    app->setCrossfader(0.0, false);
    for (const Case& c : cases) {
        VellmixPlayer* d = app->decks[c.deck];
        d->setVolume(0.3, 1);
        d->setVolume(0.8, 0);
        d->setPanFR(c.panFR);
        EXPECT_NEAR(ramp(c.deck, VellmixPlayer::RAMP_MAIN), c.main, 1e-12) << "deck " << c.deck << " panFR " << c.panFR;
        EXPECT_NEAR(ramp(c.deck, VellmixPlayer::RAMP_REAR), c.rear, 1e-12) << "deck " << c.deck << " panFR " << c.panFR;
        EXPECT_EQ(ramp(c.deck, VellmixPlayer::RAMP_FOURTH), 0.0) << "the fourth ramp never gets a volume";
    }
    EXPECT_NEAR(app->decks[0]->getFinalVolume(), 0.4, 1e-12);
    EXPECT_EQ(app->decks[1]->getFinalVolume(), 0.0);
    // Deck 2 still has panFR 0.75 and a main ramp of 0.2, so 0.4 shows that the final volume
    // leaves the front/rear pan out.
    EXPECT_DOUBLE_EQ(app->decks[2]->getFinalVolume(), 0.4) << "side 0 keeps gain 1 at any position";

    // The crossfader re-applies every deck's volume.
    app->setCrossfader(1.0, false);
    // No fader is touched after the crossfader moves. The decks keep their last pans, 0.25 and
    // 0.5, where the main ramp loses nothing, so the gains alone explain 0 and 0.4.
    EXPECT_EQ(ramp(0, VellmixPlayer::RAMP_MAIN), 0.0);
    EXPECT_NEAR(ramp(1, VellmixPlayer::RAMP_MAIN), 0.4, 1e-12);
}

TEST_F(MixerTest, CueToggleAndCueMaster) {
    VellmixPlayer* d = app->decks[2];
    // The value -1 is a toggle, not a level. With no earlier cue volume to restore, the first
    // toggle goes to 1.0.
    const double toggled[] = {1.0, 0.0, 1.0};
    for (double expected : toggled) {
        d->setVolumeCue(-1);
        EXPECT_EQ(d->getVolumeCue(), expected);
        EXPECT_DOUBLE_EQ(ramp(2, VellmixPlayer::RAMP_CUE), expected);
    }
    d->setVolumeCue(0.6);
    d->setVolumeCue(0.0);
    EXPECT_EQ(d->lastVolumeCue, 0.6);
    d->setVolumeCue(-1);
    EXPECT_EQ(d->getVolumeCue(), 0.6) << "the toggle restores the last cue volume";

    // The cue ramp hears the larger of cue master x main and the cue volume.
    d->setVolumeCue(0.1);
    d->setVolume(0.8, 0);
    app->setVolumeCueMaster(0.5);
    // Main is 0.8 here, so the cue master's share is 0.5 x 0.8 = 0.4, which beats the cue volume
    // of 0.1. With 0.9 below, the cue volume wins.
    EXPECT_DOUBLE_EQ(ramp(2, VellmixPlayer::RAMP_CUE), 0.4);
    d->setVolumeCue(0.9);
    EXPECT_DOUBLE_EQ(ramp(2, VellmixPlayer::RAMP_CUE), 0.9);

    // Pre-effects cue: the deck chain's amplifier scales the cue volume.
    AmpSkinInterface skinInterface;
    Skin skin(&skinInterface);
    app->skinInterface = &skinInterface;
    app->skin = &skin;
    app->CUEPREFX = true;
    d->setVolumeCue(0.3);
    // The fake amplifier gives 4.0 for deck 2, so the ramp gets 1.2, above the 0.4 share of the
    // cue master. The product is not cut off at 1.
    EXPECT_DOUBLE_EQ(ramp(2, VellmixPlayer::RAMP_CUE), 0.3 * 4.0);
    // Skin and interface are locals of this test, so both pointers are cleared before they go out
    // of scope.
    app->skin = nullptr;
    app->skinInterface = nullptr;
}

// The factor is 10 to the power of (gain + preamp) / 20, held to at most 1.5 / peak. So 12 dB
// would be about 3.98 but stops at 1.5 / 0.9 = 1.67. With peak 2.0, 3 dB stays at 1.41 because the
// peak counts as 1; taken as given it would cut the factor to 0.75.
TEST_F(MixerTest, ReplayGainWithPeakAndClamp) {
    struct Case {
        float gain, peak;
        double preamp;
        double factor;
    } cases[] = {
        {-3, 0.0f, 0.0, std::pow(10.0, -3.0 / 20)},  // peak 0 counts as 1
        {-3, 0.0f, 2.0, std::pow(10.0, -1.0 / 20)},  // the preamp adds
        {12, 0.9f, 0.0, 1.5 / 0.9f},                  // limited to 1.5 / peak
        {6, 1.0f, 0.0, 1.5},
        {3, 2.0f, 0.0, std::pow(10.0, 3.0 / 20)},     // peak above 1 counts as 1
        {0, 0.0005f, 0.0, 1.0},                       // peak below 0.001 counts as 1
    };
    VellmixPlayer* d = app->decks[0];
    for (const Case& c : cases) {
        app->REPLAYGAIN_PREAMP = c.preamp;
        // Cleared for each case so that the check at the end shows this call set it, not an
        // earlier one.
        d->replayGainSet = false;
        d->setReplayGain(c.gain, c.peak);
        EXPECT_NEAR(d->getReplayGain(), c.factor, 1e-6) << c.gain << " dB, peak " << c.peak;
        EXPECT_NEAR(d->effects->getParameter(4, 0), c.factor, 1e-6) << "the limiter's gain";
        EXPECT_NEAR(app->getDeckLimiterGain(0), c.factor, 1e-6);
        EXPECT_TRUE(d->replayGainSet);
    }
}

TEST_F(MixerTest, EqualiserTypeReachesDecksAndSlots) {
    // Type 7 has no equaliser of its own: the setting keeps the 7, while the decks and the sampler
    // slot read back 0.
    struct Case {
        int type;
        double value;
    } cases[] = {{2, 2.0}, {1, 1.0}, {0, 0.0}, {7, 0.0}};
    Player::sml_separateLoadingThread = false;
    app->sampler->createSample(3, 100, 48000);  // an empty slot has no equaliser yet
    for (const Case& c : cases) {
        app->setEQType(c.type);
        EXPECT_EQ(app->EQTYPE, c.type);
        for (VellmixPlayer* d : app->decks) EXPECT_EQ(d->effects->getParameter(6, 8), c.value) << c.type;
        EXPECT_EQ(app->sampler->getEQParam(3, 8), c.value) << c.type;
    }
}

// The sampler follows real decks through the application object.
TEST_F(MixerTest, SamplerSlotsFollowTheDecks) {
    Player::sml_separateLoadingThread = false;
    app->sampler->createSample(0, 100, 48000);
    // Slot 0 follows deck 2 but starts on output 0, so the later change to output 2 can be seen.
    app->sampler->setOutputToPlayer(0, 2);
    app->sampler->setOutputChannel(0, 0);
    app->decks[2]->setVolume(0.7, 0);
    app->decks[2]->setVolumeCue(0.25);
    app->setVolumeMaster(0.5);
    tick(1000.0 / 30);
    // The main volume is master x fader, 0.5 x 0.7 = 0.35, while the cue volume passes through
    // without the master. The slot picks these up during the tick, so reading comes after it.
    EXPECT_DOUBLE_EQ(app->sampler->getMainVolume(0), 0.35);
    EXPECT_DOUBLE_EQ(app->sampler->getCueVolume(0), 0.25);
    app->USEEXTERNALMIXER = true;
    EXPECT_TRUE(app->isExternalMixer());
    tick(1000.0 / 30);
    EXPECT_EQ(app->sampler->getOutputChannel(0), 2) << "with an external mixer the slot plays on its deck's output";
}

// Length and rate of a deck for the ms/frame conversions.
TEST_F(MixerTest, DeckLengthAndSourceRate) {
    // The length is frames x 1000 / rate, so 441000 frames at 44100 give 10000 ms. An empty deck
    // or a song without frames reports 1 ms and not 0, and a live input reports one hour.
    struct Case {
        const char* what;
        bool player, live;
        double frames, rate;
        double lengthMs, samplerate;
    } cases[] = {
        {"empty deck", false, false, 0, 0, 1.0, 44100},
        {"44.1 kHz song", true, false, 441000, 44100, 10000.0, 44100},
        {"48 kHz song", true, false, 480000, 48000, 10000.0, 48000},
        {"source rate 0 counts as 44.1 kHz", true, false, 441000, 0, 10000.0, 44100},
        {"source rate below 5000", true, false, 441000, 4000, 10000.0, 44100},
        {"no frames", true, false, 0, 48000, 1.0, 48000},
        {"live input", true, true, 0, 48000, 3600000.0, 48000},
    };
    VellmixPlayer* d = app->decks[3];
    for (const Case& c : cases) {
        delete d->memoryPlayer;
        // Both pointers are cleared after the delete: the empty case needs a deck with no player,
        // and givePlayer deletes memoryPlayer again, which is harmless only on null.
        d->memoryPlayer = d->player = nullptr;
        if (c.player) {
            FakePlayer* p = givePlayer(3, false);
            p->frames = c.frames;
            p->rate = c.rate;
        }
        d->liveInput = c.live;
        EXPECT_DOUBLE_EQ(d->getLength(), c.lengthMs) << c.what;
        EXPECT_DOUBLE_EQ(d->getSamplerate(), c.samplerate) << c.what;
    }
    d->liveInput = false;
}

TEST_F(MixerTest, SpectrumSwitchesTheAnalyserOn) {
    VellmixPlayer* d = app->decks[0];
    // The state is read before the spectrum is asked for, because asking is what switches the
    // analyser on. The returned pointer is the deck's own buffer, not a copy for the caller to
    // free.
    EXPECT_EQ(d->effects->getEffectState(1), 0);
    EXPECT_EQ(d->getSpectrum(), d->spectrum);
    EXPECT_NE(d->effects->getEffectState(1), 0);
    EXPECT_GE(d->spectrumBandMax, 0.00001f);
}

// Arriving at a far end of the video crossfader marks which decks' pictures show.
TEST_F(MixerTest, VideoCrossfaderEndsMarkTheShowingRenderers) {
    app->decks[0]->videoRenderer.reset(new VellmixVideoRenderer(app->decks[0], nullptr));  // side 1
    app->decks[1]->videoRenderer.reset(new VellmixVideoRenderer(app->decks[1], nullptr));  // side 2
    // Starting from the middle makes the next call a real arrival at the end.
    app->setCrossfaderVideo(0.5, false);
    app->setCrossfaderVideo(0.0, false);
    EXPECT_TRUE(app->decks[0]->videoRendererShowing);
    EXPECT_FALSE(app->decks[1]->videoRendererShowing);
    app->setCrossfaderVideo(1.0, false);
    EXPECT_FALSE(app->decks[0]->videoRendererShowing);
    EXPECT_TRUE(app->decks[1]->videoRendererShowing);
    // The mark is cleared by hand while the crossfader already stands at 1.0. Setting 1.0 again is
    // no arrival, so the flag must stay as it was left.
    app->decks[1]->videoRendererShowing = false;
    app->setCrossfaderVideo(1.0, false);
    EXPECT_FALSE(app->decks[1]->videoRendererShowing) << "only an arrival marks";
    // The renderers were built with a pointer to their deck, so they are released here while the
    // decks still exist.
    app->decks[0]->videoRenderer.reset();
    app->decks[1]->videoRenderer.reset();
}
