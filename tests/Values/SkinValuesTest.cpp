// The skin values of the deck transport and cue points, the mixer and the
// choice menus, driven through the real skin command layer (getters,
// setters and the click frame over windows read from text) on the real
// application object and its decks. The deck operations that are wired in
// later (play/pause, cue, positions, cue recall, pitch modes) are played by
// DeckDoubleInterface; its play/pause toggles the real player's play state.
#include "SkinValuesTestUtil.h"

#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "VolumeRamp.h"
#include "VellmixChoiceMenu.h"
#include "ID3v2Tag.h"

#include <cmath>
#include <fstream>

using namespace skinvalues;
using vellmixtest::gNow;

namespace {

// Checks skin values through their public path: a test presses a button of a window built from
// text, or sets a value directly, then reads the result back as flag, text or number and compares
// it with the deck or application state. Commands that end in a deck operation are checked in the
// double's `calls` log, where order matters. Time comes from the shared `gNow` clock, so glides
// and held seeks advance only as a test moves it. Decks are counted from 0 to 3, while cue point
// numbers in specifiers start at 1.
constexpr int kPlay = 46, kPause = 47, kCue = 48, kCuePoint = 51, kCuePointActive = 53, kCuePointSet = 52;
constexpr int kVolumeMaster = 56, kVolumeCueMaster = 57, kVolumeMasterTo = 58, kVolumePlayer = 59, kVolumeCue = 60,
              kVolumeCueAll = 61, kCrossfader = 62, kCrossfaderTo = 63, kCrossfaderSpeed = 64, kSelection = 65,
              kVideoSelection = 66, kCurve = 68, kPanLR = 69, kPanFR = 70;

// Records the one-shot ramp times that "startupbrake" sets.
std::vector<std::string>* gRamps = nullptr;
// Stands in for the setters of values 74 and 75, so a ramp request becomes a log entry. Value 74
// with specifier "temporary", player 1 and 3000.0 ms gives "74 temporary p1 3000"; fractions of a
// millisecond are cut off. It writes through `gRamps`, which is set only between SetUp and
// TearDown.
bool recordRamp(VellmixSkinInterface&, const tValueCall& c, double ms) {
    gRamps->push_back(std::to_string(c.value) + " " + c.spec() + " p" + std::to_string(c.player) + " " +
                      std::to_string(int(ms)));
    return true;
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the next statement reads it. An existing file is overwritten.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Caption and value go in unescaped, so they must hold no markup characters. `%player%` is left
// for the menu code to fill in: a menu opened from window instance 2 shows "2" in its Player
// column.
std::string menuItem(const std::string& caption, const std::string& value) {
    return "<item><name>" + caption + "</name><value>" + value + "</value><player>%player%</player></item>";
}

// Builds one application with its double, skin, main window and popup window for each test. `main`
// and `popup` are plain pointers that this class does not delete, and they are of use only while
// `skin` lives.
class SkinValuesTest : public vellmixtest::HomeFixture {
protected:
    // The tool check comes first, so a missing sox ends the set-up before anything is built. After
    // that each object needs the one before it: the double takes the application, the skin takes
    // the double, and only then can the application be given its pointers back to both.
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        gRamps = &ramps;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DeckDoubleInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        // Buttons take their player from the window instance unless they name one.
        std::string text;
        // The first column is the object name that tests pass to `click`, the second the skin
        // value behind it. They differ in places: "speed" drives `crossfaderspeed`, "popup" drives
        // `popupmenu` and "volumecue" drives `volume_cue`.
        const char* buttons[][3] = {
            {"play", "play", ""},          {"pause", "pause", ""},          {"cue", "cue", ""},
            {"cuerec", "cuerec", ""},      {"cuedel", "cuedel", ""},        {"seekfwd", "seekfwd", ""},
            {"seekbck", "seekbck", ""},    {"loadsong", "loadsong", ""},    {"forceloadsong", "forceloadsong", ""},
            {"cuepoint", "cuepoint", ""},  {"cuepointset", "cuepointset", ""}, {"cuepointdelete", "cuepointdelete", ""},
            {"cuepointaligned", "cuepointaligned", ""}, {"cuepointactive", "cuepointactive", ""},
            {"volumecue", "volume_cue", ""}, {"selection", "crossfaderselection", ""},
            {"videoselection", "videocrossfaderselection", ""}, {"crossfader", "crossfader", ""},
            {"crossfaderto", "crossfaderto", ""}, {"speed", "crossfaderspeed", ""},
            {"mainmenu", "mainmenu", ""}, {"playermenu", "playermenu", ""}, {"popup", "popupmenu", ""},
        };
        // Raised before each use, so the first object sits at 20 and no two share an x. Presses
        // hand over the object itself, so the tests do not depend on this layout.
        int x = 0;
        for (auto& b : buttons) text += object(x += 20, b[0], "button", b[1]);
        text += object(x += 20, "xftype", "special", "crossfadertype");
        main = addWindow(skin.get(), "main", text);
        // Menus are shown in this window, and their rows land in its list box. Tests that pick a
        // row fetch it by the name "list".
        popup = addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
        // Replaced once the double exists and before any click, so no "startupbrake" press reaches
        // the real ramp setters.
        ui->values.at(74).setDbl = recordRamp;
        ui->values.at(75).setDbl = recordRamp;
    }
    // The application holds plain pointers to the skin and the double, so it must go first, and
    // the skin was built on the double, so it goes before it. Leaving this to the members' own
    // destruction would reverse the declaration order and remove skin and double while the
    // application still pointed at them. `gRamps` is cleared because the vector it points to dies
    // with the fixture.
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        gRamps = nullptr;
        HomeFixture::TearDown();
    }

    // A 4-second 440 Hz tone on a deck, stopped.
    void loadTone(int deck) {
        // The deck number is part of the file name, so tones on several decks do not overwrite
        // each other.
        const std::string song = dir.file("tone" + std::to_string(deck) + ".wav");
        makeTone(song, 440, 0.25, 4);
        // The samples go into a buffer of the fixture rather than a local one, so they outlast
        // this call. `deck` must be 0 to 3, the size of both arrays.
        putSongOnDeck(app->decks[deck], song, &buffers[deck]);
    }
    // Reads the play state from the deck itself and not through the skin layer, so it can serve as
    // an independent check on `flag(kPlay, ...)`.
    bool deckPlays(int deck) { return app->decks[deck]->getParam(0, 0) > 0.5; }

    // The button `name` of the main window with a specifier, as window instance `player`.
    SkinObject* button(const std::string& name, const std::string& specifier = "") {
        SkinObject* o = main->getObject(name);
        EXPECT_NE(o, nullptr) << name;
        // The specifier is written into the shared window object and stays there until the next
        // lookup of that button. A release therefore has to pass the same specifier as its press,
        // or the command sees a different one.
        o->specifier = specifier;
        return o;
    }
    // Differs from `release` only in the last argument, which is false for button down and true
    // for button up. Tests of held commands call the two separately to look at the state in
    // between.
    void press(const std::string& name, const std::string& specifier, int player) {
        ui->handleMouseClick(button(name, specifier), 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, false);
    }
    void release(const std::string& name, const std::string& specifier, int player) {
        ui->handleMouseClick(button(name, specifier), 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, true);
    }
    // Sends both halves because commands differ in which one they act on: a seek jump acts on the
    // press, `loadsong` on the release, and a held cue uses both.
    void click(const std::string& name, const std::string& specifier, int player) {
        press(name, specifier, player);
        release(name, specifier, player);
    }
    bool flag(int value, const std::string& specifier, int player) {
        return ui->getValueBool(value, &specifier, player, nullptr);
    }
    std::string text(int value, const std::string& specifier, int player) {
        return ui->getValueStr(value, &specifier, player);
    }
    double number(int value, const std::string& specifier, int player) {
        return ui->getValueDbl(value, &specifier, player);
    }
    void set(int value, const std::string& specifier, int player, double v) {
        ui->setValueDbl(value, &specifier, player, v);
    }
    // The clock moves before the update, so that update already sees the elapsed time. No real
    // time passes.
    void tick(double ms) {
        gNow += ms;
        app->update();
    }
    // Reads one column from top to bottom. With no list it returns an empty vector, and a row
    // lacking the column yields "?", so a comparison fails with readable output instead of
    // dereferencing null.
    std::vector<std::string> popupColumn(const char* column) {
        std::vector<std::string> out;
        SkinListBox* list = ui->popupList();
        if (!list) return out;
        for (int i = 0; i < list->getNbItems(); ++i) {
            const std::string* t = list->getRow(unsigned(i))->getColumnByName(column);
            out.push_back(t ? *t : std::string("?"));
        }
        return out;
    }

    std::vector<std::string> ramps;
    // One sample buffer per deck, filled by `loadTone`.
    std::vector<int16_t> buffers[4];
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DeckDoubleInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
    SkinWindow* popup = nullptr;
};

// ---- transport ----

TEST_F(SkinValuesTest, PlayOnlyStartsAndPauseToggles) {
    loadTone(1);
    EXPECT_FALSE(flag(kPlay, "", 1));
    click("play", "", 1);
    EXPECT_TRUE(deckPlays(1));
    EXPECT_TRUE(flag(kPlay, "", 1));
    EXPECT_FALSE(flag(kPause, "", 1)) << "PLAY and PAUSE never light together";
    click("play", "", 1); // a playing deck: nothing
    EXPECT_TRUE(deckPlays(1));
    // Two clicks on PLAY but one logged call: the second was held back before the toggle, which
    // would have paused the deck.
    EXPECT_EQ(ui->callsOf("playpause"), std::vector<std::string>{"playpause 1"});
    click("pause", "", 1);
    EXPECT_FALSE(deckPlays(1));
    EXPECT_TRUE(flag(kPause, "", 1)) << "a paused deck with a song";
    EXPECT_FALSE(flag(kPlay, "", 1));
    click("pause", "", 1);
    EXPECT_TRUE(deckPlays(1));
    EXPECT_FALSE(deckPlays(0)) << "the other deck stays";

    // "startupbrake": a one-shot 3000 ms brake on a playing deck, start ramp on a stopped one.
    click("pause", "startupbrake", 1);
    EXPECT_FALSE(deckPlays(1));
    // The click before has stopped the deck, so this one starts it. That is why the log holds
    // value 74 for the brake first and value 75 for the start second.
    click("pause", "startupbrake", 1);
    EXPECT_EQ(ramps, (std::vector<std::string>{"74 temporary p1 3000", "75 temporary p1 3000"}));
    ramps.clear();
    click("pause", "startupbrak", 1);
    EXPECT_TRUE(ramps.empty()) << "the keyword is exact";
}

TEST_F(SkinValuesTest, CueFlagFollowsTheMainCueAndTheHeldCueReachesTheDeck) {
    app->decks[2]->cuePoint = 1000.0;
    struct {
        double position;
        bool on;
    } cases[] = {{1000.0, true}, {1009.9, true}, {990.1, true}, {1010.0, false}, {989.9, false}, {0.0, false}};
    // The flag is on while the position is less than 10 ms from the main cue on either side.
    // 1009.9 is 9.9 ms away and lights it; 1010.0 is exactly 10 ms away and does not.
    // `cuepointactive` without a number must give the same answer.
    for (auto& c : cases) {
        ui->position[2] = c.position;
        EXPECT_EQ(flag(kCue, "", 2), c.on) << c.position;
        EXPECT_EQ(flag(kCuePointActive, "", 2), c.on) << "cuepointactive without a number, " << c.position;
    }
    press("cue", "", 2);
    EXPECT_EQ(ui->calls, std::vector<std::string>{"cuesong 2"}) << "held: no release yet";
    release("cue", "", 2);
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"cuesong 2", "cuesongup 2"}));
    press("cue", "startupbrake", 2);
    EXPECT_EQ(ramps, std::vector<std::string>{"75 temporary p2 3000"});
    EXPECT_EQ(ui->calls.back(), "cuesong 2") << "the ramp comes before the cue";
}

TEST_F(SkinValuesTest, CuePointSetGrowsTheListAndMovesTheMainCue) {
    VellmixPlayer* deck = app->decks[0];
    ui->position[0] = 83400.0;
    click("cuepointset", "5", 0);
    ASSERT_EQ(deck->cuePoints.size(), 5u);
    // Storing number 5 in an empty list creates five entries, with the first four as invalid
    // fillers. Number n lives at index n - 1, so only index 4 is valid, and both flags must agree
    // with that.
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(deck->cuePoints[size_t(n - 1)].valid, n == 5) << n;
        EXPECT_EQ(flag(kCuePoint, std::to_string(n), 0), n == 5) << n;
        EXPECT_EQ(flag(kCuePointSet, std::to_string(n), 0), n == 5) << n;
    }
    EXPECT_EQ(deck->cuePoints[4].position, 83400.0);
    EXPECT_EQ(deck->cuePoint, 83400.0);
    // Positions are in milliseconds: 83400 is 83.4 s, or 1 minute and 23.4 seconds. The text form
    // keeps one decimal.
    EXPECT_EQ(text(kCuePoint, "5", 0), "01:23.4");
    EXPECT_EQ(number(kCuePoint, "5", 0), 83400.0);
    EXPECT_EQ(text(kCuePoint, "", 0), "01:23.4") << "the main cue";
    EXPECT_TRUE(flag(kCuePointActive, "5", 0));
    EXPECT_FALSE(flag(kCuePointActive, "4", 0));
    EXPECT_TRUE(ui->calls.empty()) << "storing neither seeks nor plays";
}

TEST_F(SkinValuesTest, StoreAndDeleteModesExcludeEachOtherAndEndAfterUse) {
    loadTone(0);
    VellmixPlayer* deck = app->decks[0];
    click("cuerec", "", 0);
    // 49 is the flag of store mode and 50 that of delete mode. The test mixes these flags with the
    // deck's own `storeMode` and `deleteMode` fields, so both views are covered.
    EXPECT_TRUE(flag(49, "", 0));
    click("cuedel", "", 0);
    EXPECT_TRUE(deck->deleteMode);
    EXPECT_FALSE(deck->storeMode) << "delete switches store off";
    click("cuerec", "", 0);
    EXPECT_TRUE(deck->storeMode);
    EXPECT_FALSE(flag(50, "", 0)) << "store switches delete off";

    // Store mode: cue point 2 is stored, the mode ends.
    ui->position[0] = 1500.0;
    click("cuepoint", "2", 0);
    ASSERT_EQ(deck->cuePoints.size(), 2u);
    EXPECT_TRUE(deck->cuePoints[1].valid);
    EXPECT_FALSE(deck->storeMode);
    EXPECT_TRUE(ui->calls.empty());
    // The next press recalls it and starts the stopped deck.
    click("cuepoint", "2", 0);
    // The order counts: the deck is moved to the cue point first and started second. The whole log
    // is compared, so an extra call would fail too.
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"retrieve 0 2", "playpause 0"}));
    EXPECT_TRUE(deckPlays(0));
    ui->calls.clear();
    click("cuepointaligned", "2", 0);
    EXPECT_EQ(ui->calls, std::vector<std::string>{"retrieve 0 2 aligned"}) << "a playing deck is not paused";

    // Delete mode: entry 2 goes (the list keeps its length), the mode ends.
    ui->calls.clear();
    click("cuedel", "", 0);
    click("cuepoint", "2", 0);
    // Deleting clears the entry in place instead of erasing it. Erasing would shift the later
    // entries and so renumber the cue points behind it.
    ASSERT_EQ(deck->cuePoints.size(), 2u);
    EXPECT_FALSE(deck->cuePoints[1].valid);
    EXPECT_EQ(deck->cuePoints[1].position, 0.0);
    EXPECT_FALSE(deck->deleteMode);
    // Deleting beyond the list changes nothing but ends the mode.
    click("cuedel", "", 0);
    click("cuepoint", "9", 0);
    EXPECT_EQ(deck->cuePoints.size(), 2u);
    EXPECT_FALSE(deck->deleteMode);
    click("cuepointdelete", "1", 0);
    EXPECT_FALSE(deck->cuePoints[0].valid);
    EXPECT_TRUE(ui->calls.empty());
}

TEST_F(SkinValuesTest, CuePointNumbersTextsAndBounds) {
    loadTone(3);
    VellmixPlayer* deck = app->decks[3];
    deck->cuePoints.resize(2);
    // 3723400 ms is 3600000 + 120000 + 3400, that is 1 hour, 2 minutes and 3.4 seconds, which
    // brings the hour field into the text. The second entry exists but is invalid, so it reads as
    // zero time, while a number past the list reads "n.a.".
    deck->cuePoints[0] = {3723400.0, 0, 0, "", 0, true};
    deck->cuePoints[1] = {0.0, 0, 0, "", 0, false};
    struct {
        const char* specifier;
        std::string text;
    } texts[] = {{"1", "01:02:03.4"}, {"2", "00:00.0"}, {"3", "n.a."}, {"3x", "n.a."}, {"+1x", "01:02:03.4"}};
    for (auto& t : texts) EXPECT_EQ(text(kCuePoint, t.specifier, 3), t.text) << t.specifier;
    EXPECT_EQ(number(kCuePoint, "3", 3), 0.0);

    struct {
        const char* specifier;
        // "mm", "ss" and "ff" have fixed limits; other specifiers get the length of the song, 4000
        // ms for the 4-second tone. "MM" falls in that group because the keywords are
        // case-sensitive.
        double max;
    } bounds[] = {{"mm", 60}, {"ss", 60}, {"ff", 100}, {"", 4000}, {"MM", 4000}, {"2", 4000}};
    // `assign` returns a reference to the temporary string, which allows its address to be taken.
    // The temporary lives until the whole expression ends, so the pointer is valid during the
    // call.
    for (auto& b : bounds) EXPECT_NEAR(ui->getValueDblMax(kCuePoint, &std::string(b.specifier).assign(b.specifier), 3), b.max, 0.5) << b.specifier;

    // "-1x", "0", "x" and no number do nothing; "+1x" recalls cue point 1.
    for (const char* none : {"-1x", "0", "x", ""}) click("cuepoint", none, 3);
    EXPECT_TRUE(ui->calls.empty());
    click("cuepoint", "+1x", 3);
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"retrieve 3 1", "playpause 3"}));
    // A deck beyond the four has no cue points.
    EXPECT_EQ(text(kCuePoint, "1", 5), "0.0") << "the skin engine's default";
}

// ---- seeking ----

TEST_F(SkinValuesTest, SeekJumpsHeldStepsAndAudibleSearch) {
    // The empty specifiers below are expected to jump just as the explicit mode 2 in "2|15" does,
    // so the configured mode is pinned before they are used.
    ASSERT_EQ(app->HIDSEEKMODE, 2);
    ui->position[1] = 60000.0;
    click("seekfwd", "", 1);
    EXPECT_EQ(ui->position[1], 90000.0);
    click("seekbck", "", 1);
    EXPECT_EQ(ui->position[1], 80000.0);
    // The part after the bar is the distance in seconds: 80000 - 15000 = 65000. Without it the
    // jumps above went 30 s forward and 10 s back.
    click("seekbck", "2|15", 1);
    EXPECT_EQ(ui->position[1], 65000.0);
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"setposition 1 90000 snap", "setposition 1 80000 snap",
                                                   "setposition 1 65000 snap"}))
        << "jumps on the press only, beat-snapped";

    // Held modes 0 and 1: the deck's seek state from the press to the release.
    VellmixPlayer* deck = app->decks[1];
    ui->calls.clear();
    // A known clock value makes the next check exact: the first step of a held seek is due at the
    // moment of the press.
    gNow = 5000.0;
    press("seekfwd", "0", 1);
    EXPECT_EQ(deck->seekSpeed, 1.0);
    EXPECT_EQ(deck->seekNextTime, 5000.0);
    EXPECT_EQ(deck->seekMode, 0);
    release("seekfwd", "0", 1);
    EXPECT_EQ(deck->seekSpeed, 0.0);
    EXPECT_EQ(deck->seekNextTime, 0.0);
    press("seekbck", "1|2.5", 1);
    // The sign carries the direction and the size comes from the specifier, so 2.5 on the backward
    // button becomes -2.5. Without a size the step is 1.
    EXPECT_EQ(deck->seekSpeed, -2.5);
    EXPECT_EQ(deck->seekMode, 1);
    release("seekbck", "1|2.5", 1);
    press("seekbck", "x", 1); // not a number: mode 0, one step
    EXPECT_EQ(deck->seekSpeed, -1.0);
    EXPECT_EQ(deck->seekMode, 0);
    release("seekbck", "x", 1);
    EXPECT_TRUE(ui->calls.empty());

    // Mode 3: the search pitch mode while held, back to normal on release.
    press("seekbck", "3", 1);
    // After the player come the mode, 9, and the signed speed: 70 by default and negative for the
    // backward button. "3|40" on the forward button below gives 40, and a release sets mode 0 with
    // speed 0.
    EXPECT_EQ(ui->calls, std::vector<std::string>{"pitchmode 1 9 -70 0 0"});
    release("seekbck", "3", 1);
    press("seekfwd", "3|40", 1);
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"pitchmode 1 9 -70 0 0", "pitchmode 1 0 0 0 0",
                                                   "pitchmode 1 9 40 0 0"}));
    release("seekfwd", "3|40", 1);
    ui->calls.clear();
    click("seekfwd", "4", 1);
    EXPECT_TRUE(ui->calls.empty()) << "other modes do nothing";
}

// ---- loading ----

TEST_F(SkinValuesTest, LoadSongActsOnReleaseAndForceSkipsTheQuestion) {
    loadTone(0);
    const std::string next = dir.file("next.wav");
    makeTone(next, 660, 0.25, 1);
    app->WARNWHENLOADINGTRACK = true;
    click("play", "", 0);
    ASSERT_TRUE(deckPlays(0));
    // Kept so that the test can show that merely asking leaves the deck's player object in place.
    Player* before = app->decks[0]->player;

    press("loadsong", next, 0);
    EXPECT_TRUE(ui->dialogs.empty()) << "a press does nothing";
    release("loadsong", next, 0);
    ASSERT_EQ(ui->dialogs.size(), 1u) << "a playing deck asks first";
    EXPECT_EQ(ui->dialogs[0].player, 0);
    // The dialog carries the command to run on a Yes. It has to be the forced load, since a plain
    // `loadsong` on a deck that is still playing would ask again.
    EXPECT_NE(ui->dialogs[0].action.find("forceloadsong"), std::string::npos) << ui->dialogs[0].action;
    // `loadTone` puts samples on the deck without a tag, so a tag appears only once a load command
    // has gone through.
    EXPECT_EQ(app->decks[0]->tag, nullptr) << "nothing loaded";
    EXPECT_EQ(app->decks[0]->player, before);

    click("loadsong", "", 0);
    EXPECT_EQ(ui->dialogs.size(), 1u) << "no path: nothing";
    click("forceloadsong", next, 0);
    EXPECT_EQ(ui->dialogs.size(), 1u) << "no question";
    ASSERT_NE(app->decks[0]->tag, nullptr);
    EXPECT_EQ(app->decks[0]->tag->path, next);
}

// The loading question's Yes loads the song on the deck that asked, and on
// no other, for every deck.
TEST_F(SkinValuesTest, TheLoadingQuestionsYesLoadsTheDeckThatAsked) {
    const std::string next = dir.file("next.wav");
    makeTone(next, 660, 0.25, 1);
    app->WARNWHENLOADINGTRACK = true;
    std::string own[4];
    for (int d = 0; d < 4; ++d) {
        own[d] = dir.file("deck" + std::to_string(d) + ".wav");
        makeTone(own[d], 440, 0.25, 4);
    }
    // A deck without a tag counts as "(none)", which matches no path, so the first round loads a
    // song on all four decks.
    auto holds = [&](int d) { return app->decks[d]->tag ? app->decks[d]->tag->path : std::string("(none)"); };
    for (int asking = 0; asking < 4; ++asking) {
        SCOPED_TRACE("deck " + std::to_string(asking + 1));
        for (int d = 0; d < 4; ++d) {
            // Restores the deck that received `next` in the round before. The forced form is
            // needed because that deck may be playing, and a plain load would then add a question
            // of its own.
            if (holds(d) != own[d]) click("forceloadsong", own[d], d);
            if (!deckPlays(d)) click("play", "", d);
            ASSERT_TRUE(deckPlays(d));
        }
        click("loadsong", next, asking);
        ASSERT_FALSE(ui->dialogs.empty());
        EXPECT_EQ(ui->dialogs.back().player, asking);
        EXPECT_EQ(holds(asking), own[asking]) << "loaded before the answer";
        // The question as the skin engine keeps it (the double records it
        // only), then its Yes.
        const auto asked = ui->dialogs.back();
        // The qualified name skips the double's override and calls the base version, so there is a
        // real pending question for `handleInputBox` to answer.
        ui->VellmixSkinInterface::showDialogBox(asked.value, &asked.action, asked.player, asked.message);
        ui->handleInputBox("Yes");
        for (int d = 0; d < 4; ++d) EXPECT_EQ(holds(d), d == asking ? next : own[d]) << "deck " << d + 1;
    }
}

// ---- mixer ----

TEST_F(SkinValuesTest, MixerResetsBoundsAndDeckChannels) {
    struct {
        int value;
        int player;
        double preset, reset;
    } resets[] = {{kVolumePlayer, 1, 0.3, 0.99}, {kVolumeMaster, 0, 0.3, 1.0}, {kVolumeCueMaster, 0, 0.3, 0.0},
                  {kCrossfader, 0, 0.1, 0.5},    {kCrossfaderTo, 0, 0.1, 0.5}, {kPanLR, 2, 0.1, 0.5},
                  {kPanFR, 3, 0.1, 0.5}};
    // Each preset differs from its reset value, so a reset that did nothing would show. The deck
    // volume goes back to 0.99, not to full level.
    for (auto& r : resets) {
        set(r.value, "", r.player, r.preset);
        EXPECT_DOUBLE_EQ(number(r.value, "", r.player), r.preset) << r.value;
        ui->resetValue(r.value, nullptr, r.player);
        EXPECT_DOUBLE_EQ(number(r.value, "", r.player), r.reset) << r.value;
    }
    EXPECT_DOUBLE_EQ(app->decks[1]->getVolume(0), 0.99);
    EXPECT_DOUBLE_EQ(app->getVolumeMaster(), 1.0);
    EXPECT_DOUBLE_EQ(app->decks[3]->getPanFR(), 0.5);
    // 58 has no setter: its reset changes nothing.
    set(kVolumeMaster, "", 0, 0.4);
    // The value that must survive is the master volume of 0.4 set just before, which a reset of 56
    // would have moved to 1.0.
    ui->resetValue(kVolumeMasterTo, nullptr, 0);
    EXPECT_DOUBLE_EQ(app->getVolumeMaster(), 0.4);

    // "rear" reaches channel 1 only.
    app->decks[2]->setVolume(0.8, 0);
    set(kVolumePlayer, "rear", 2, 0.3);
    EXPECT_DOUBLE_EQ(app->decks[2]->getVolume(1), 0.3);
    EXPECT_DOUBLE_EQ(app->decks[2]->getVolume(0), 0.8);
    EXPECT_DOUBLE_EQ(number(kVolumePlayer, "rear", 2), 0.3);
    // An unrecognised specifier falls back to channel 0, hence 0.8 and not the rear channel's 0.3.
    EXPECT_DOUBLE_EQ(number(kVolumePlayer, "Rear", 2), 0.8) << "the keyword is exact";

    // Bounds: the glide speed runs -5 to 30, the sides to 2, the rest 0 to 1.
    const std::string none;
    EXPECT_EQ(ui->getValueDblMin(kCrossfaderSpeed, &none, 0), -5.0);
    EXPECT_EQ(ui->getValueDblMax(kCrossfaderSpeed, &none, 0), 30.0);
    EXPECT_EQ(ui->getValueDblMax(kSelection, &none, 0), 2.0);
    EXPECT_EQ(ui->getValueDblMax(kVolumePlayer, &none, 0), 1.0);

    // The shared cue level; the deck's cue switch toggles back to 0.7.
    set(kVolumeCueAll, "", 0, 0.6);
    EXPECT_DOUBLE_EQ(number(kVolumeCueAll, "", 0), 0.6);
    set(kVolumeCue, "", 1, 0.7);
    EXPECT_TRUE(flag(kVolumeCue, "", 1));
    click("volumecue", "", 1);
    EXPECT_EQ(app->decks[1]->getVolumeCue(), 0.0);
    EXPECT_FALSE(flag(kVolumeCue, "", 1));
    click("volumecue", "", 1);
    EXPECT_DOUBLE_EQ(app->decks[1]->getVolumeCue(), 0.7);

    // A curve change re-applies the position to every deck's gain.
    app->decks[0]->setCrossfaderSide(CROSSFADER_SIDE1);
    set(kCrossfader, "", 0, 0.75);
    // No update runs between the two readings, so the new gain must come from the curve setter
    // itself. Only the direction is compared: at 0.75 the fader is far from side 1, and the new
    // curve leaves that deck louder.
    const double before = app->decks[0]->getRamp(VellmixPlayer::RAMP_MAIN)->getVolume();
    set(kCurve, "", 0, 1.0);
    EXPECT_DOUBLE_EQ(number(kCurve, "", 0), 1.0);
    EXPECT_GT(app->decks[0]->getRamp(VellmixPlayer::RAMP_MAIN)->getVolume(), before);
}

TEST_F(SkinValuesTest, CrossfaderJumpsTheTargetGlidesAtItsSpeed) {
    // The speed is the time in seconds for a full travel. At 1.0 a tick of 100 ms moves the fader
    // by 0.1; the 10 ms tick before the target was set does not count.
    app->CROSSFADERSPEED = 1.0;
    set(kCrossfader, "", 0, 0.0);
    tick(10);
    set(kCrossfaderTo, "", 0, 1.0);
    tick(100);
    EXPECT_NEAR(number(kCrossfader, "", 0), 0.1, 1e-9) << "a one-second glide";
    EXPECT_EQ(number(kCrossfaderTo, "", 0), 1.0);
    set(kCrossfader, "", 0, 0.2); // stops the glide where it is set
    tick(100);
    EXPECT_EQ(number(kCrossfader, "", 0), 0.2);
    EXPECT_EQ(number(kCrossfaderTo, "", 0), 0.2);

    // A speed of -3 counts as 0.1 s: a full travel takes 100 ms.
    set(kCrossfaderSpeed, "", 0, -3.0);
    set(kCrossfader, "", 0, 0.0);
    tick(10);
    set(kCrossfaderTo, "", 0, 1.0);
    tick(50);
    EXPECT_NEAR(number(kCrossfader, "", 0), 0.5, 1e-9);
    tick(50);
    EXPECT_NEAR(number(kCrossfader, "", 0), 1.0, 1e-9);

    // Buttons set the number of their specifier; speed presets light at their speed.
    click("crossfaderto", "0.25", 0);
    // `getCrossfader(true)` gives the target and `false` the current position. Setting the target
    // leaves the position to glide after it, while the direct jump below moves both to 0.75.
    EXPECT_EQ(app->getCrossfader(true), 0.25);
    click("crossfader", "0.75", 0);
    EXPECT_EQ(app->getCrossfader(false), 0.75);
    EXPECT_EQ(app->getCrossfader(true), 0.75);
    click("speed", "2.5", 0);
    EXPECT_EQ(app->CROSSFADERSPEED.get(), 2.5);
    EXPECT_TRUE(flag(kCrossfaderSpeed, "2.5", 0));
    // The preset is compared as a decimal number, so "2" does not light at 2.5.
    EXPECT_FALSE(flag(kCrossfaderSpeed, "2", 0));
}

TEST_F(SkinValuesTest, CrossfaderSidesAndExclusiveChoices) {
    app->decks[0]->setCrossfaderSide(CROSSFADER_SIDE1);
    app->decks[1]->setCrossfaderSide(CROSSFADER_SIDE1);
    app->decks[3]->setCrossfaderSide(CROSSFADER_SIDE2);
    // Taking a side exclusively gives it to deck 2 and switches off the decks that held it, here 0
    // and 1.
    click("selection", "left_exclusive", 2);
    EXPECT_EQ(app->decks[2]->getCrossfaderSide(), CROSSFADER_SIDE1);
    EXPECT_EQ(app->decks[0]->getCrossfaderSide(), CROSSFADER_OFF);
    EXPECT_EQ(app->decks[1]->getCrossfaderSide(), CROSSFADER_OFF);
    EXPECT_EQ(app->decks[3]->getCrossfaderSide(), CROSSFADER_SIDE2) << "the other side stays";

    struct {
        const char* specifier;
        int deck;
        bool on;
    } flags[] = {{"left", 2, true}, {"leftish", 2, true}, {"right", 2, false}, {"none", 0, true},
                 {"", 2, false},    {"right", 3, true},   {"Left", 2, false}};
    for (auto& f : flags) EXPECT_EQ(flag(kSelection, f.specifier, f.deck), f.on) << f.specifier << " " << f.deck;
    EXPECT_EQ(text(kSelection, "", 2), "Left");
    EXPECT_EQ(text(kSelection, "", 3), "Right");
    EXPECT_EQ(text(kSelection, "", 0), "None");

    click("selection", "Right", 2); // unknown specifier
    EXPECT_EQ(app->decks[2]->getCrossfaderSide(), CROSSFADER_SIDE1);
    click("selection", "none", 2);
    EXPECT_EQ(app->decks[2]->getCrossfaderSide(), CROSSFADER_OFF);
    set(kSelection, "", 1, 2.9);
    EXPECT_EQ(app->decks[1]->getCrossfaderSide(), CROSSFADER_SIDE2) << "truncated";
    EXPECT_EQ(number(kSelection, "", 1), 2.0);

    // The video side on its own (the crossfaders unlinked).
    app->crossfadersLinked = false;
    click("videoselection", "right_exclusive", 0);
    EXPECT_EQ(app->decks[0]->getVideoCrossfaderSide(), CROSSFADER_SIDE2);
    EXPECT_EQ(app->decks[0]->getCrossfaderSide(), CROSSFADER_OFF);
    EXPECT_EQ(app->decks[3]->getVideoCrossfaderSide(), CROSSFADER_OFF);
    EXPECT_TRUE(flag(kVideoSelection, "right", 0));
}

TEST_F(SkinValuesTest, CrossfaderTypeTakesOnlyATypeOfZeroOrMore) {
    SkinObject* type = main->getObject("xftype");
    ASSERT_NE(type, nullptr);
    app->decks[0]->setCrossfaderSide(CROSSFADER_SIDE1);
    set(kCrossfader, "", 0, 0.75);
    app->CROSSFADERTYPE = 1;
    // The `press` and `release` helpers fix the action to the default one, so this lambda sends
    // its own action and button state.
    auto clickType = [&](const std::string& specifier, int action, bool up) {
        type->specifier = specifier;
        ui->handleMouseClick(type, 1, 1, action, SKINBUTTON_LEFT, 0, main, 0, up);
    };
    for (const char* nothing : {"-1", ""}) clickType(nothing, SKINACTION_DEFAULT, false);
    EXPECT_EQ(app->CROSSFADERTYPE.get(), 1);
    clickType("3", SKINACTION_DEFAULT, true);
    EXPECT_EQ(app->CROSSFADERTYPE.get(), 1) << "a release with the default action does nothing";
    clickType("3", SKINACTION_DEFAULT, false);
    EXPECT_EQ(app->CROSSFADERTYPE.get(), 3);
    // Type 3 gives the square root of the remaining travel: at position 0.75 a deck on side 1 has
    // 1 - 0.75 = 0.25 left, and its gain is 0.5.
    EXPECT_NEAR(app->decks[0]->getRamp(VellmixPlayer::RAMP_MAIN)->getVolume(), std::sqrt(0.25), 1e-6)
        << "the deck follows the new curve at once";
    clickType("2", 2, true); // a release with another action
    EXPECT_EQ(app->CROSSFADERTYPE.get(), 2);
}

// ---- menus ----

TEST_F(SkinValuesTest, MenuFilesComeFromTheSkinThenTheSupportFolder) {
    const std::string skinFolder = dir.path() + "/skin/";
    const std::string program = dir.path() + "/program";
    makeDirectory(skinFolder);
    makeDirectory(program);
    makeDirectory(program + "/support");
    // The skin folder ends in a slash and the program folder does not. The file paths written
    // below follow the same convention.
    skin->skinFolder = skinFolder;
    app->appFolder = program;
    // The same file name exists in both folders with different captions, so the text shown in the
    // popup tells which file was read.
    writeText(skinFolder + "mainmenu.lst", "<popupmenu>" + menuItem("From the skin", "play") + "</popupmenu>");
    writeText(program + "/support/mainmenu.lst", "<popupmenu>" + menuItem("From support", "play") + "</popupmenu>");
    writeText(program + "/support/playermenu.lst",
              "<popupmenu>" + menuItem("Play", "play") + menuItem("Cue", "cue") + "</popupmenu>");

    click("mainmenu", "", 0);
    EXPECT_EQ(popupColumn("Text"), std::vector<std::string>{"From the skin"});
    EXPECT_TRUE(popup->states[0].shown);
    // The skin engine's own menu button finds its menu file the same way.
    writeText(skinFolder + "other.lst", "<popupmenu>" + menuItem("Other", "cue") + "</popupmenu>");
    click("popup", "other", 0);
    EXPECT_EQ(popupColumn("Text"), std::vector<std::string>{"Other"});
    click("popup", "playermenu", 0);
    EXPECT_EQ(popupColumn("Text"), (std::vector<std::string>{"Play", "Cue"})) << "from the support folder";
    ::unlink((skinFolder + "mainmenu.lst").c_str());
    // With the skin's copy deleted, the same button now shows the support file, so the menu file
    // is looked up again on each opening.
    click("mainmenu", "", 0);
    EXPECT_EQ(popupColumn("Text"), std::vector<std::string>{"From support"});

    // The deck menu pressed in deck 2's window acts on player 2.
    popup->states[0].shown = false;
    press("playermenu", "", 2);
    EXPECT_EQ(popupColumn("Text"), (std::vector<std::string>{"Play", "Cue"}));
    // The `%player%` placeholder in both rows has become 2, the window instance in which the
    // button was pressed.
    EXPECT_EQ(popupColumn("Player"), (std::vector<std::string>{"2", "2"}));
    EXPECT_TRUE(popup->states[0].shown);
}

TEST_F(SkinValuesTest, PickingAPlayRowStartsTheDeckLikeTheButton) {
    loadTone(1);
    const std::string playerMenu = dir.path() + "/skin/";
    makeDirectory(playerMenu);
    skin->skinFolder = playerMenu;
    writeText(playerMenu + "playermenu.lst", "<popupmenu>" + menuItem("Cue", "cue") + menuItem("Play", "play") +
                                                 "</popupmenu>");
    press("playermenu", "", 1);
    ASSERT_EQ(popupColumn("Value"), (std::vector<std::string>{"cue", "play"}));
    // Rows count from 0, so index 1 is "play". The menu file puts "cue" first so that picking the
    // wrong row would show in the call log.
    ui->handleItemClick(popup->getObject("list"), {1}, SKINBUTTON_LEFT, 0);
    EXPECT_FALSE(popup->states[0].shown);
    EXPECT_TRUE(deckPlays(1));
    EXPECT_EQ(ui->calls, std::vector<std::string>{"playpause 1"});
    ui->handleItemClick(popup->getObject("list"), {1}, SKINBUTTON_LEFT, 0);
    EXPECT_TRUE(deckPlays(1)) << "a second pick of play does not pause";
}

TEST_F(SkinValuesTest, ChoiceMenusShowTheCurrentChoiceBoldAndSelected) {
    std::vector<tChoice> choices;
    for (int i = 0; i < 40; ++i) choices.push_back({"Choice " + std::to_string(i), "crossfaderspeed", std::to_string(i), 3});
    SkinObject* o = button("speed");
    const tValueClick click{o, 5, 6, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, 3, 3, false};
    // An earlier menu's rows are cleared first.
    ASSERT_TRUE(showChoiceMenu(*ui, click, {{"old", "play", "", 0}}, -1));
    // The second menu must hold exactly 40 rows; rows left over from the first would make 41. The
    // last argument is the index of the current choice, which becomes both the bold and the
    // selected row.
    ASSERT_TRUE(showChoiceMenu(*ui, click, choices, 30));
    SkinListBox* list = ui->popupList();
    ASSERT_EQ(list->getNbItems(), 40);
    EXPECT_EQ(popupColumn("Value")[30], "crossfaderspeed");
    EXPECT_EQ(popupColumn("ValueSpecifier")[30], "30");
    EXPECT_EQ(popupColumn("Player")[30], "3");
    EXPECT_EQ(list->boldItem, 30);
    EXPECT_EQ(list->getSelectedItem(0), list->getRow(30));
    // Exactly one row is selected: the first selected item is row 30 and there is no second.
    EXPECT_EQ(list->getSelectedItem(1), nullptr);
    EXPECT_TRUE(popup->states[0].shown);
    // Picking row 12 sets that speed.
    ui->handleItemClick(popup->getObject("list"), {12}, SKINBUTTON_LEFT, 0);
    // Row 12 carries the value `crossfaderspeed` with specifier "12", so picking it works like a
    // speed button with that preset and lands inside the -5 to 30 range.
    EXPECT_EQ(app->CROSSFADERSPEED.get(), 12.0);
}

}  // namespace
