// Auto-mix on real decks: short tones made by sox play from an m3u list read
// by the real tag database, the program clock is the test clock, and each
// frame the frame tick runs and then the mixing pass of a device without
// hardware renders the frame's worth of sound (so the decks' positions move
// with the clock). The song choice (getNextSong, shuffle) is checked as
// tables on the same lists.
#include "DeckSongUtil.h"
#include "MixingTestUtil.h"
#include "VellmixTestUtil.h"

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "TagCacheDirectory.h"
#include "TestSupport.h"
#include "TrackLoading.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <thread>

using vellmixtest::gNow;
using namespace mixtest;

namespace {

constexpr double kRate = 16000.0;
constexpr double kFrameMs = 20.0;
constexpr int kBuffer = 160;  // 10 ms passes

double noDetector(Player*, int) { return 0.0; }

// What one frame left behind (after the tick, before its sound).
struct Step {
    double t = 0;                 // program clock, ms
    int state[2] = {0, 0};
    bool playing[2] = {false, false};
    double x = 0, target = 0;     // crossfader position and glide target
    double position[2] = {0, 0};  // ms
    double end[2] = {0, 0};       // where auto-mix takes the song to end: its audible end, ms
    std::string song[2];
};

class AutoMixTest : public vellmixtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(trackLoading_Start());
        loaderRunning = true;
        savedDetector = VellmixPlayer::detectorParameter;
        VellmixPlayer::detectorParameter = noDetector;
        app->STREAMINGMODE = 0;
        app->REPLAYGAIN = false;
        app->samplerate = kRate;
        for (auto& r : app->deckSamplerate) r = kRate;
        device = std::make_unique<TestDevice>(app, kRate, kBuffer);
        device->mixesInternally = true;
        device->deckOnDevice[0] = device->deckOnDevice[1] = true;
        device->busChannels[0][0] = 0;
        device->busChannels[0][1] = 1;
        list = dir.file("automix.m3u");
    }
    void TearDown() override {
        device.reset();
        if (loaderRunning) trackLoading_Stop();
        VellmixPlayer::detectorParameter = savedDetector;
        AppFixture::TearDown();
    }

    // A stereo tone of `seconds` at `hz`, 16-bit at the mixing rate.
    std::string tone(const std::string& name, double seconds, double hz, double volume = 0.3) {
        const std::string path = dir.file(name + ".wav");
        EXPECT_TRUE(vxtest::runOk({"sox", "-n", "-r", std::to_string(int(kRate)), "-c", "2", "-b", "16", path,
                                   "synth", std::to_string(seconds), "sine", std::to_string(hz), "vol",
                                   std::to_string(volume)}));
        return path;
    }
    // The songs as the auto-play list.
    void useList(const std::vector<std::string>& songs) {
        std::string text = "#EXTM3U\n";
        for (const std::string& s : songs) text += s + "\n";
        ASSERT_TRUE(writeFileAtomic(list, text.data(), text.size()));
        app->autoPlayFolder = list;
        TagCacheDirectory* folder = app->getAutoPlayFolder();
        ASSERT_NE(folder, nullptr);
        ASSERT_EQ(folder->getNbTags(), songs.size());
    }
    // Waits (by the clock, 30 s at most) until the decks' songs are decoded.
    void waitDecoded() {
        for (int d = 0; d < 2; ++d) {
            VellmixPlayer* deck = app->decks[d];
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (deck->player && deck->kind == 1 && deck->player->getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5 &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // One frame: the clock moves, the frame tick runs, then the frame's sound is mixed.
    Step frame() {
        gNow += kFrameMs;
        app->update();
        waitDecoded();
        Step s;
        s.t = gNow;
        s.x = app->getCrossfader(false);
        s.target = app->getCrossfader(true);
        for (int d = 0; d < 2; ++d) {
            VellmixPlayer* deck = app->decks[d];
            s.state[d] = deck->autoMixState;
            s.playing[d] = deck->isPlaying();
            s.position[d] = deck->getPosition();
            s.end[d] = deck->autoEndDone ? deck->songEnd : deck->getLength();
            s.song[d] = deck->tag ? getFileName(deck->tag->path) : "";
        }
        for (int pass = 0; pass < int(kFrameMs * kRate / 1000.0) / kBuffer; ++pass) {
            EXPECT_TRUE(device->calculateBuffers());
            if (keepMaster) master.add(device->busPair(0), kBuffer);
        }
        return s;
    }
    std::vector<Step> run(double ms) {
        std::vector<Step> steps;
        for (double t = 0; t < ms; t += kFrameMs) steps.push_back(frame());
        return steps;
    }
    // The first step from `from` on for which the condition holds (-1: none).
    template <class Condition>
    static int first(const std::vector<Step>& steps, Condition condition, int from = 0) {
        for (int i = from; i < int(steps.size()); ++i)
            if (condition(steps[size_t(i)])) return i;
        return -1;
    }
    void start() {
        app->autoMix = true;
        app->CROSSFADERTYPE = 1;  // linear: each deck's gain is its share of the crossfader
    }

    std::unique_ptr<TestDevice> device;
    std::string list;
    bool keepMaster = false;
    Track master;
    bool loaderRunning = false;
    double (*savedDetector)(Player*, int) = nullptr;
};

// ---- the song choice ----

TEST_F(AutoMixTest, NextSongTable) {
    const std::vector<std::string> songs = {tone("a", 0.1, 200), tone("b", 0.1, 300), tone("c", 0.1, 400),
                                            tone("d", 0.1, 500)};
    useList(songs);
    const std::string none;
    struct Case {
        const char* what;
        std::string current;
        int position;
        int index;    // -2: no index argument
        int offset;
        bool noWrap;
        std::string expected;
        int positionAfter;
        int indexAfter;  // -2: not checked
    } cases[] = {
        {"empty path: the first", none, 2, -2, 1, false, songs[0], 0, -2},
        {"empty path: the entry named by the index", none, -1, 2, 1, false, songs[2], 2, 2},
        {"next after the song at the position", songs[1], 1, -2, 1, false, songs[2], 2, -2},
        {"case is ignored", "" + songs[1].substr(0, songs[1].size() - 4) + ".WAV", 1, -2, 1, false, songs[2], 2, -2},
        {"the last wraps", songs[3], 3, -2, 1, false, songs[0], 0, -2},
        {"the last without wrap", songs[3], 3, -2, 1, true, none, 3, -2},
        {"offset 2", songs[0], 0, -2, 2, false, songs[2], 2, -2},
        {"offset -1 before the first", songs[0], 0, -2, -1, false, songs[3], 3, -2},
        {"stale position: searched", songs[2], 0, -2, 1, false, songs[3], 3, -2},
        {"stale position past it: searched from the start", songs[1], 3, -2, 1, false, songs[2], 2, -2},
        {"no position yet", songs[1], -1, -2, 1, false, songs[2], 2, -2},
        {"not in the list: the remembered entry", dir.file("elsewhere.wav"), 2, -2, 1, false, songs[2], 2, -2},
        {"not in the list, no position", dir.file("elsewhere.wav"), -1, -2, 1, false, songs[0], 0, -2},
        {"the index names the current song", songs[1], 3, 1, 1, false, songs[2], 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->autoPlayPosition = c.position;
        int index = c.index;
        CID3v2Tag* tag = nullptr;
        tAdditionalTagInfo* info = nullptr;
        const std::string got =
            app->getNextSong(c.current, true, &tag, &info, c.offset, c.noWrap, c.index == -2 ? nullptr : &index);
        // The case-insensitive row compares with what the list holds.
        EXPECT_TRUE(strIsEqualCI(got, c.expected)) << got;
        EXPECT_EQ(app->autoPlayPosition, c.positionAfter);
        if (c.indexAfter != -2) EXPECT_EQ(index, c.indexAfter);
        if (!got.empty()) {
            ASSERT_NE(tag, nullptr);
            EXPECT_EQ(tag->path, got);
            EXPECT_NE(info, nullptr);
        }
    }
    // Without the update flag the position stays.
    app->autoPlayPosition = 1;
    EXPECT_EQ(app->getNextSong(songs[1], false, nullptr, nullptr, 1, false, nullptr), songs[2]);
    EXPECT_EQ(app->autoPlayPosition, 1);

    // An empty list and no list at all give nothing.
    const std::string empty = dir.file("empty.m3u");
    ASSERT_TRUE(writeFileAtomic(empty, "#EXTM3U\n", 8));
    app->autoPlayFolder = empty;
    EXPECT_EQ(app->getNextSong(none, true, nullptr, nullptr, 1, false, nullptr), "");
    app->autoPlayFolder.clear();
    for (auto& p : app->CURRENTPLAYLIST) p.clear();
    for (auto& f : app->CURRENTFOLDER) f.clear();
    EXPECT_EQ(app->getAutoPlayFolder(), nullptr);
    EXPECT_EQ(app->getNextSong(none, true, nullptr, nullptr, 1, false, nullptr), "");
}

TEST_F(AutoMixTest, TheListThatFeedsAutoMix) {
    const std::string other = dir.file("other.m3u"), karaoke = dir.file("karaoke.m3u"), folder = dir.path() + "/";
    for (const std::string& p : {other, karaoke}) ASSERT_TRUE(writeFileAtomic(p, "#EXTM3U\n", 8));
    struct Case {
        const char* what;
        std::string autoPlay, playlist0, playlist1, folder0;
        bool karaoke;
        std::string expected;  // "" none
    } cases[] = {
        {"the auto-play folder first", list, other, karaoke, folder, true, list},
        {"karaoke mode: browser 1's playlist", "", other, karaoke, folder, true, karaoke},
        {"browser 0's playlist", "", other, karaoke, folder, false, other},
        {"browser 0's folder", "", "", karaoke, folder, false, folder},
        {"nothing set", "", "", karaoke, "", false, ""},
    };
    ASSERT_TRUE(writeFileAtomic(list, "#EXTM3U\n", 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->autoPlayFolder = c.autoPlay;
        app->CURRENTPLAYLIST[0] = c.playlist0;
        app->CURRENTPLAYLIST[1] = c.playlist1;
        app->CURRENTFOLDER[0] = c.folder0;
        app->karaokeMode = c.karaoke;
        TagCacheDirectory* got = app->getAutoPlayFolder();
        if (c.expected.empty()) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->path, c.expected);
            EXPECT_GE(got->getProgress(), 1.0);  // loaded in the foreground
        }
    }
    // Song closing steps the position back only when auto-mix plays the wait list.
    app->autoPlayFolder = app->playlistsFolder + "/waitlist.m3u";
    EXPECT_TRUE(app->songLibrary->autoPlayFromWaitList());
    app->autoPlayFolder = other;
    EXPECT_FALSE(app->songLibrary->autoPlayFromWaitList());
}

TEST_F(AutoMixTest, ShuffleWalksItsOrderAndDrawsANewOneAtTheEnd) {
    std::vector<std::string> songs;
    for (int i = 0; i < 5; ++i) songs.push_back(tone("s" + std::to_string(i), 0.1, 200 + 50 * i));
    useList(songs);
    app->autoPlayShuffle = true;
    auto pass = [&](std::string& current) {
        std::vector<std::string> order;
        for (int i = 0; i < 5; ++i) {
            current = app->getNextSong(current, true, nullptr, nullptr, 1, false, nullptr);
            EXPECT_EQ(app->autoPlayPosition, i);
            EXPECT_EQ(current, songs[size_t(app->autoMixShuffleOrder[size_t(i)])]);
            order.push_back(current);
        }
        return order;
    };
    auto twoPasses = [&](unsigned seed) {
        app->autoMixRandom.seed(seed);
        app->autoMixShuffleOrder.clear();
        app->autoPlayPosition = -1;
        std::string current;
        // The first song of a list: position 0 of a fresh order.
        current = app->getNextSong("", true, nullptr, nullptr, 1, false, nullptr);
        EXPECT_EQ(app->autoPlayPosition, 0);
        app->autoPlayPosition = -1;
        std::vector<std::string> a = pass(current);
        std::vector<std::string> b = pass(current);  // past the end: a new order from position 0
        return std::make_pair(a, b);
    };
    const auto first = twoPasses(7);
    for (const auto& order : {first.first, first.second})
        EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 5u) << "each pass plays every song once";
    EXPECT_NE(first.first, first.second) << "a new order after the last entry";
    EXPECT_EQ(twoPasses(7), first) << "the same seed gives the same order";

    // Without repeat the shuffle ends with the list.
    app->autoPlayPosition = 4;
    EXPECT_EQ(app->getNextSong(songs[0], true, nullptr, nullptr, 1, true, nullptr), "");
    EXPECT_EQ(app->autoPlayPosition, 4);
}

// ---- the two-deck machine ----

TEST_F(AutoMixTest, OverlapStartsTheCrossfadeItsLengthBeforeTheEnd) {
    useList({tone("a", 11, 440), tone("b", 11, 660), tone("c", 11, 880)});
    app->CROSSFADERSPEED = 5.0;
    start();
    const std::vector<Step> steps = run(12000);
    const int begin = first(steps, [](const Step& s) { return s.state[1] == 3; });
    ASSERT_GT(begin, 0);
    const Step& at = steps[size_t(begin)];
    const Step& before = steps[size_t(begin - 1)];
    // Deck 0 leads from the first frame; the crossfade begins with less than 5 s left.
    EXPECT_EQ(steps[0].state[0], 1);
    EXPECT_EQ(steps[0].state[1], 2);
    EXPECT_EQ(steps[0].song[1], "b.wav");
    EXPECT_NEAR(at.end[0], 11000.0, 50.0) << "the audible end of a steady tone";
    EXPECT_LT(at.end[0] - at.position[0], 5000.0);
    EXPECT_GE(before.end[0] - before.position[0], 5000.0);
    EXPECT_TRUE(at.playing[1]) << "start position 0: the incoming deck starts with the crossfade";
    EXPECT_FALSE(before.playing[1]);
    EXPECT_EQ(at.target, 1.0);
    // The glide takes the 5 s; at its end deck 0 stops and gets the third song.
    const int over = first(steps, [](const Step& s) { return s.state[1] == 1; }, begin);
    ASSERT_GT(over, 0);
    EXPECT_NEAR(steps[size_t(over)].t - at.t, 5000.0, 2 * kFrameMs);
    EXPECT_EQ(steps[size_t(over)].state[0], 2);
    EXPECT_EQ(steps[size_t(over)].song[0], "c.wav");
    EXPECT_FALSE(steps[size_t(over) + 3].playing[0]);
}

TEST_F(AutoMixTest, PauseModeJumpsAtTheEndAndStartsTheNextSongAfterThePause) {
    useList({tone("a", 3, 440), tone("b", 3, 660)});
    app->CROSSFADERSPEED = -2.0;
    start();
    const std::vector<Step> steps = run(6500);
    const int jump = first(steps, [](const Step& s) { return s.target == 1.0; });
    ASSERT_GT(jump, 0);
    const Step& j = steps[size_t(jump)];
    EXPECT_LT(j.end[0] - j.position[0], 100.0);
    EXPECT_GE(steps[size_t(jump - 1)].end[0] - steps[size_t(jump - 1)].position[0], 100.0);
    const int across = first(steps, [](const Step& s) { return s.x == 1.0; }, jump);
    ASSERT_GT(across, 0);
    EXPECT_LE(steps[size_t(across)].t - steps[size_t(jump)].t, 100.0 + kFrameMs) << "the crossfader jumps";
    // The song's end on the clock: the frame's time plus what was left of it.
    const double end = j.t + (j.end[0] - j.position[0]);
    const int next = first(steps, [](const Step& s) { return s.playing[1]; });
    ASSERT_GT(next, 0);
    EXPECT_GE(steps[size_t(next)].t - end, 2000.0);
    EXPECT_LE(steps[size_t(next)].t - end, 2000.0 + kFrameMs);
    EXPECT_EQ(steps[size_t(next)].state[1], 3);
    EXPECT_FALSE(steps[size_t(next - 1)].playing[0]) << "a had played out";
}

TEST_F(AutoMixTest, NoGlideTimeStartsTheNextSongWhenThePlayingOneEnds) {
    // Without the auto-cue scan the song's end is its length, which the
    // position reaches but never passes: an ended song goes back to its cue
    // point in the deck's tick.
    useList({tone("a", 1, 440), tone("b", 1, 660)});
    app->autoCueOption = false;
    app->CROSSFADERSPEED = 0.0;
    start();
    const std::vector<Step> steps = run(2000);
    const int next = first(steps, [](const Step& s) { return s.playing[1]; });
    ASSERT_GT(next, 0) << "auto-mix stalled at the end of the song";
    const Step& s = steps[size_t(next)];
    EXPECT_EQ(s.end[0], 1000.0);
    EXPECT_LT(s.end[0] - s.position[0], 100.0);
    EXPECT_TRUE(s.playing[0]) << "b comes in during the last 100 ms of a";
}

TEST_F(AutoMixTest, StartPositionStartsTheIncomingDeckPartWayAcross) {
    useList({tone("a", 4, 440), tone("b", 4, 660), tone("c", 4, 880)});
    app->CROSSFADERSPEED = 2.0;
    app->AUTOMIXSTARTPOSITION = 0.3;
    start();
    const std::vector<Step> steps = run(9000);
    const double step = kFrameMs / 2000.0;  // crossfader travel per frame
    // 0 -> 1: deck 1 starts once the crossfader reached 0.3.
    const int in1 = first(steps, [](const Step& s) { return s.playing[1]; });
    ASSERT_GT(in1, 0);
    EXPECT_GE(steps[size_t(in1)].x, 0.3);
    EXPECT_LT(steps[size_t(in1)].x, 0.3 + step + 1e-9);
    EXPECT_EQ(steps[size_t(in1 - 1)].state[1], 3) << "the crossfade was under way before";
    // 1 -> 0: deck 0, now with the third song, starts at 0.7.
    const int in0 = first(steps, [](const Step& s) { return s.song[0] == "c.wav" && s.playing[0]; }, in1);
    ASSERT_GT(in0, 0);
    EXPECT_LE(steps[size_t(in0)].x, 0.7);
    EXPECT_GT(steps[size_t(in0)].x, 0.7 - step - 1e-9);
}

TEST_F(AutoMixTest, LeaderWhenBothStatesAreEqual) {
    useList({tone("a", 2, 440), tone("b", 2, 660)});
    app->CROSSFADERTYPE = 1;
    struct Case {
        const char* what;
        int state;         // both decks
        bool deck1Plays;
        double x;          // crossfader
        double volume1;
        int leader;
    } cases[] = {
        {"idle, deck 1 stopped", 0, false, 1.0, 1.0, 0},
        {"idle, deck 1 heard as much", 0, true, 0.5, 1.0, 1},
        {"idle, deck 1 heard less", 0, true, 0.4, 1.0, 0},
        {"idle, deck 1 quieter", 0, true, 0.5, 0.9, 0},
        {"both playing, deck 1 heard more", 1, true, 0.8, 1.0, 1},
        {"both playing, deck 1 stopped", 1, false, 0.8, 1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int d = 0; d < 2; ++d) {
            VellmixPlayer* deck = app->decks[d];
            if (!deck->tag) {
                int entry = d;
                deck->loadSong(app->getNextSong("", false, nullptr, nullptr, 1, false, &entry), true, false);
                waitDecoded();
                ASSERT_TRUE(deck->player);
            }
            deck->setParam(PLAYERPARAM_PLAYING, 0.0);
            deck->setVolume(1.0, 0);
            deck->autoMixState = c.state;
        }
        // The players stop after their fade-out.
        for (int i = 0; i < 4; ++i) device->calculateBuffers();
        ASSERT_FALSE(app->decks[0]->isPlaying());
        ASSERT_FALSE(app->decks[1]->isPlaying());
        app->decks[1]->setVolume(c.volume1, 0);
        if (c.deck1Plays) app->decks[1]->setParam(PLAYERPARAM_PLAYING, 1.0);
        app->setCrossfader(c.x, false);
        app->setCrossfader(c.x, true);
        app->autoMix = true;
        gNow += kFrameMs;
        app->update();
        app->autoMix = false;
        VellmixPlayer* leader = app->decks[c.leader];
        VellmixPlayer* other = app->decks[1 - c.leader];
        EXPECT_EQ(leader->autoMixState, 1);
        EXPECT_EQ(other->autoMixState, 2);
        EXPECT_TRUE(leader->isPlaying()) << "the leader is started";
        EXPECT_EQ(app->getCrossfader(true), c.leader == 0 ? 0.0 : 1.0);
    }
}

TEST_F(AutoMixTest, ListEndWaitsInStateFourUntilASongIsAdded) {
    const std::string c = tone("c", 2, 880);
    useList({tone("a", 2, 440), tone("b", 2, 660)});
    app->AUTOMIXREPEAT = false;
    app->CROSSFADERSPEED = 0.5;
    start();
    std::vector<Step> steps = run(5000);
    // b took over, nothing followed it; b played out.
    const Step& end = steps.back();
    EXPECT_EQ(end.state[1], 1);
    EXPECT_EQ(end.state[0], 4);
    EXPECT_EQ(end.song[0], "a.wav");
    EXPECT_FALSE(end.playing[1]);
    EXPECT_EQ(end.x, 1.0);
    // A song added to the list starts at once, the crossfader moved over.
    app->addFileToFolder(c, list);
    const Step added = frame();
    EXPECT_EQ(added.song[0], "c.wav");
    EXPECT_TRUE(added.playing[0]);
    EXPECT_EQ(added.x, 0.0);
    EXPECT_EQ(added.state[0], 3);
    const Step after = frame();
    EXPECT_EQ(after.state[0], 1);
    EXPECT_EQ(after.state[1], 4) << "still no song after the added one";
}

TEST_F(AutoMixTest, RepeatStartsTheListAgain) {
    useList({tone("a", 2, 440), tone("b", 2, 660)});
    app->AUTOMIXREPEAT = true;
    app->CROSSFADERSPEED = 0.5;
    start();
    const std::vector<Step> steps = run(5000);
    // a, b, then a again on deck 0, coming in before b ends.
    const int bLeads = first(steps, [](const Step& s) { return s.state[1] == 1; });
    ASSERT_GT(bLeads, 0);
    EXPECT_EQ(steps[size_t(bLeads)].song[0], "a.wav");
    EXPECT_EQ(steps[size_t(bLeads)].state[0], 2);
    const int again = first(steps, [](const Step& s) { return s.state[0] == 3 && s.playing[0]; }, bLeads);
    ASSERT_GT(again, 0);
    EXPECT_LT(steps[size_t(again)].position[0], 100.0) << "a from its start";
    EXPECT_LT(steps[size_t(again)].end[1] - steps[size_t(again)].position[1], 500.0);
}

struct TempoCase {
    double incoming;  // BPM of the incoming song; the playing one has 128
    bool matched;
};
class AutoMixTempoTest : public AutoMixTest, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(AutoMixTempoTest, TempoIsMatchedOnlyWithinThreeTenthsOfABeat) {
    const TempoCase c = GetParam();
    useList({tone("a", 3, 440), tone("b", 3, 660)});
    app->AUTOMIXMODE = 2;
    app->CROSSFADERSPEED = 0.5;
    start();
    const Step loaded = frame();
    ASSERT_EQ(loaded.song[1], "b.wav");
    app->decks[0]->setBPM(128.0, false);
    app->decks[1]->setBPM(c.incoming, false);
    const std::vector<Step> steps = run(3000);
    ASSERT_GT(first(steps, [](const Step& s) { return s.playing[1]; }), 0);
    if (c.matched) {
        EXPECT_NEAR(app->decks[1]->getBPM(true, true, false, 0), 128.0, 0.01);
    } else {
        EXPECT_DOUBLE_EQ(app->decks[1]->getPitch(false), 1.0);
        EXPECT_DOUBLE_EQ(app->decks[1]->getBPM(true, true, false, 0), c.incoming);
    }
}

INSTANTIATE_TEST_SUITE_P(Bpm, AutoMixTempoTest,
                         ::testing::Values(TempoCase{127.8, true}, TempoCase{128.0, true}, TempoCase{127.6, false},
                                           TempoCase{128.4, false}));

TEST_F(AutoMixTest, OneDeckModePlaysTheListBackToBack) {
    useList({tone("a", 1, 440), tone("b", 1, 660), tone("c", 1, 880)});
    app->AUTOMIXMODE = 1;
    start();
    const std::vector<Step> steps = run(3500);
    std::vector<std::string> order;
    double silentMs = 0;
    for (const Step& s : steps) {
        if (order.empty() || order.back() != s.song[0]) order.push_back(s.song[0]);
        if (!s.playing[0]) silentMs += kFrameMs;
        EXPECT_EQ(s.song[1], "") << "deck 1 takes no part";
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "a.wav"}));
    EXPECT_LE(silentMs, 3 * kFrameMs) << "each song follows the last at once";
    EXPECT_EQ(steps.back().target, 0.0);
}

// ---- a whole mix through the mixing pass ----

// Level of one tone frequency in a window of a signal (Goertzel), as a
// fraction of a full-scale sine of amplitude `amplitude`.
double toneLevel(const std::vector<float>& x, size_t from, size_t n, double hz, double amplitude) {
    const double w = 2 * M_PI * hz / kRate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i) {
        const double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / n / amplitude;
}

TEST_F(AutoMixTest, ThreeSongMixHasEachCrossfadeWhereTheSettingsPutIt) {
    // Three 6 s songs, 2 s overlaps, linear crossfader: a plays 0-6 s, b
    // 4-10 s, c 8-14 s; each crossfade rises and falls linearly over its 2 s.
    const double amplitude = 0.3 * 32768;
    useList({tone("a", 6, 440), tone("b", 6, 660), tone("c", 6, 880)});
    app->CROSSFADERSPEED = 2.0;
    app->AUTOMIXREPEAT = false;  // c plays out
    start();
    keepMaster = true;
    run(15000);
    const size_t window = size_t(kRate / 10);  // 100 ms
    const double hz[3] = {440, 660, 880};
    // When each song is heard at half its level, rising and falling (s).
    double rise[3] = {-1, -1, -1}, fall[3] = {-1, -1, -1};
    for (size_t at = 0; at + window <= master.l.size(); at += window / 4) {
        const double t = (at + window / 2.0) / kRate;
        for (int s = 0; s < 3; ++s) {
            const double level = toneLevel(master.l, at, window, hz[s], amplitude);
            if (rise[s] < 0 && level > 0.5) rise[s] = t;
            if (rise[s] >= 0 && fall[s] < 0 && level < 0.5) fall[s] = t;
        }
    }
    std::printf("half level: a %.2f-%.2f s, b %.2f-%.2f s, c %.2f-%.2f s\n", rise[0], fall[0], rise[1], fall[1],
                rise[2], fall[2]);
    // Windows are 100 ms long and step by 25 ms: about 0.1 s of slack.
    EXPECT_NEAR(rise[0], 0.0, 0.1);
    EXPECT_NEAR(fall[0], 5.0, 0.12);
    EXPECT_NEAR(rise[1], 5.0, 0.12);
    EXPECT_NEAR(fall[1], 9.0, 0.12);
    EXPECT_NEAR(rise[2], 9.0, 0.12);
    EXPECT_NEAR(fall[2], 14.0, 0.12);
    // Full level between the crossfades.
    EXPECT_NEAR(toneLevel(master.l, size_t(2.0 * kRate), window, 440, amplitude), 1.0, 0.05);
    EXPECT_NEAR(toneLevel(master.l, size_t(7.0 * kRate), window, 660, amplitude), 1.0, 0.05);
    EXPECT_NEAR(toneLevel(master.l, size_t(11.0 * kRate), window, 880, amplitude), 1.0, 0.05);
}

}  // namespace
