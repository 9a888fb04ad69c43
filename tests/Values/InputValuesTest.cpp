// The deck input and timecode values (174 to 183) and the timecode keys of
// value 21 on the real application object: input texts from the deck's
// state and a scripted decoder, the specifier rules of the input presses,
// the settings keys' texts and cycles, the type menu over the installed
// tables and the worker's downloads, and the table download against
// `python3 -m http.server` and a server that never answers.
#include "SkinValuesTestUtil.h"

#include "DesktopDoubles.h"
#include "DesktopServices.h"
#include "FinalScratch.h"
#include "HttpTestServer.h"
#include "ID3v2Tag.h"
#include "PageFetch.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "VellmixBackgroundWorker.h"
#include "modTools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace skinvalues;

namespace {

constexpr int kOption = SKINVALUE_OPTION;
constexpr int kLineInput = 174, kRecordInput = 175, kVinyl = 178, kVinylMode = 179, kQuality = 180,
              kCalibrate = 181, kSuperRelative = 182, kMultiplier = 183;

// A decoder whose level (parameter 13) and, when set, type (parameter 20)
// are the test's; everything else is the real decoder's.
class ScriptedDecoder : public FinalScratch {
public:
    ScriptedDecoder() : FinalScratch(48000) {}
    double level = 0;
    int type = -1;
    // A negative type means not scripted and falls through to the real decoder, so type 0 can
    // still be set. Parameters other than 13 and 20, such as the relative mode in 14, keep their
    // real storage, so a test can set them with setParameter.
    double getParameter(int id, int index) override {
        if (id == 13) return level;
        if (id == 20 && type >= 0) return type;
        return FinalScratch::getParameter(id, index);
    }
};

using Clock = std::chrono::steady_clock;

class InputValuesTest : public vellmixtest::HomeFixture {
protected:
    // The alert double is installed before the application exists, so a message box during
    // construction would be recorded too. The folder is read afterwards, because the application
    // supplies it, and copied, so the text stays usable once the application is dropped.
    void SetUp() override {
        HomeFixture::SetUp();
        services.alerts = &alerts;
        installDesktopServices(services);
        makeApp();
        folder = app->vinylControlFolder;
    }
    // The application ends while the alert double is still installed. Afterwards the services and
    // the time-outs are put back, since both are set outside the fixture and a limit of 500 ms
    // would otherwise reach the next test.
    void TearDown() override {
        dropApp();
        installDesktopServices(tDesktopServices());
        setHttpTimeouts(0, 0);
        HomeFixture::TearDown();
    }

    // Kept apart from SetUp so that a test can quit and start again in the same home folder. It
    // sets options anew, because the old window belonged to the old skin. The popup window is
    // needed for menu(), which reads the popup list.
    void makeApp() {
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        options = addWindow(skin.get(), "_options", object(0, "button", "button", "option"));
        addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
    }
    // Quits: the application writes the settings file; the interface ends
    // a running list fetch.
    void dropApp() {
        // The application goes first, since it holds plain pointers to the other two. A second
        // call finds empty pointers and does nothing, so TearDown may follow a test that has
        // already quit. After a call, options must not be used again before makeApp.
        app.reset();
        skin.reset();
        ui.reset();
    }

    void click(int value, const std::string& spec, int player) {
        ui->handleMouseClickSimple(value, &spec, player, false, SKINBUTTON_LEFT);
        ui->handleMouseClickSimple(value, &spec, player, true, SKINBUTTON_LEFT);
    }
    std::string str(int value, int player, const std::string& spec = "") {
        return ui->getValueStr(value, &spec, player);
    }
    bool flag(int value, int player, const std::string& spec = "") {
        return ui->getValueBool(value, &spec, player, nullptr);
    }
    // Presses a settings key on the options window's button.
    void press(const std::string& key, int player = 0) {
        // One button serves for the different settings keys: its specifier is overwritten before
        // each click. The player is passed separately, so the same button can act for another
        // deck.
        SkinObject* o = options->getObject("button");
        o->specifier = key;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, options, player, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, options, player, true);
    }
    std::string key(const std::string& k, int player = 0) { return ui->getValueStr(kOption, &k, player); }

    struct Row {
        std::string text, specifier;
        bool bold;
        uint32_t color;
    };
    std::vector<Row> menu() {
        std::vector<Row> rows;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) {
            SkinListItem* r = list->getRow(unsigned(i));
            rows.push_back({*r->getColumnByName("Text"), *r->getColumnByName("ValueSpecifier"), list->boldItem == i,
                            r->color});
        }
        return rows;
    }
    std::vector<std::string> menuTexts() {
        std::vector<std::string> out;
        for (const Row& r : menu()) out.push_back(r.text);
        return out;
    }
    ScriptedDecoder* scriptedDecoder(int deck) {
        // The deck holds its decoder by plain pointer, so the old one is deleted here and the new
        // one belongs to the deck. Deleting null is harmless, so the deck need not have had a
        // decoder. The returned pointer is for scripting, not for deleting.
        auto* d = new ScriptedDecoder;
        delete app->decks[deck]->vinylControl;
        app->decks[deck]->vinylControl = d;
        return d;
    }
    // Ticks of the main thread (the queued calls) until the condition holds
    // or the deadline passes; the number of ticks made.
    template <class Done>
    int tickUntil(Done done, double seconds) {
        // The condition is tested before the first tick, so one that already holds returns 0.
        // Running out of time is not reported, and the caller has to check the outcome itself.
        // With 10 ms between ticks, one second makes at most about 100.
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        int ticks = 0;
        while (!done() && Clock::now() < end) {
            ui->runQueuedCalls();
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ticks;
    }
    std::vector<std::string> downloadSources() {
        std::vector<std::string> out;
        // Null starts the walk and each task leads to the next. Finished downloads are expected to
        // stay listed: the check with nothing missing still counts 2 after both tables have
        // landed.
        for (tBackgroundTask* t = app->worker->getNextTask(TASK_GENERICDOWNLOAD, nullptr); t;
             t = app->worker->getNextTask(TASK_GENERICDOWNLOAD, t))
            out.push_back(t->source);
        return out;
    }

    vxtest::FakeAlerts alerts;
    tDesktopServices services;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* options = nullptr;
    std::string folder;
};

// ---- deck values ----

TEST_F(InputValuesTest, InputTextShowsLiveInputElseTimecodeTypeAndMode) {
    EXPECT_EQ(str(kLineInput, 0), "");
    EXPECT_EQ(str(kVinyl, 0), "");
    click(kVinyl, "", 0);
    ASSERT_TRUE(app->decks[0]->vinylControlOn);
    ScriptedDecoder* decoder = scriptedDecoder(0);
    struct Case {
        int type;
        double mode;
        const char* text;
    } cases[] = {{2, 1, "SSL REL"}, {4, 1, "VLX REL"}, {4, 0, "VLX ABS"}, {6, 0, "TS ABS"}, {7, 1, "REL"},
                 {-2, 0, "ABS"}};
    for (const Case& c : cases) {
        // A negative number would fall through to the real decoder, so 99 is sent for it, a type
        // without a short name. Types 7 and 99 show the mode alone, "REL" and "ABS", while type 4
        // with mode 0 gives "VLX ABS".
        decoder->type = c.type < 0 ? 99 : c.type;
        decoder->setParameter(14, c.mode);
        EXPECT_EQ(str(kVinyl, 0), c.text) << c.type;
        EXPECT_EQ(str(kLineInput, 0), c.text) << c.type;
    }
    click(kLineInput, "", 0);
    EXPECT_EQ(str(kVinyl, 0), "LINE IN");
    EXPECT_EQ(str(kLineInput, 0), "LINE IN");
}

TEST_F(InputValuesTest, InputPressesPickDeckAndInputFromTheSpecifier) {
    // A plain digit counts from 1 and picks deck and input alike: "3" gives index 2 for both.
    // After "from" the digit is the index itself and the pressed deck stays: "from2" on deck 0
    // gives deck 0 and input 2. An empty text falls back to the pressed deck's own number.
    struct Case {
        int value;
        const char* spec;
        int player, deck, input;
    } cases[] = {
        {kLineInput, "from2", 0, 0, 2}, {kLineInput, "3", 0, 2, 2}, {kLineInput, "", 1, 1, 1},
        {kLineInput, "from", 3, 3, 3},  // too short for a digit: the deck's own number
    };
    for (const Case& c : cases) {
        VellmixPlayer* d = app->decks[c.deck];
        click(c.value, c.spec, c.player);
        EXPECT_TRUE(d->liveInput) << c.spec;
        EXPECT_EQ(d->vinylControlInput, c.input) << c.spec;
        EXPECT_TRUE(flag(kLineInput, c.deck)) << c.spec;
        EXPECT_EQ(d->tag->path, app->appFolder + "/input" + std::to_string(c.input + 1) + ".ogg");
    }
    // The same input again switches the live input off.
    click(kLineInput, "3", 0);
    EXPECT_FALSE(app->decks[2]->liveInput);
    EXPECT_FALSE(flag(kLineInput, 2));
    click(kLineInput, "9", 0);  // no such deck: nothing happens, nothing breaks

    // Recording: a small rate keeps the 900 s buffer small.
    app->samplerate = 800.0;
    // At 800 frames a second the 900 s buffer holds 720,000 frames. When recording, the digit
    // picks the input but not the deck: "2" pressed on deck 0 records input index 1 on deck 0, and
    // the file name counts from 1 again, record2.ogg.
    click(kRecordInput, "2", 0);
    EXPECT_TRUE(app->decks[0]->liveInputRecording);
    EXPECT_EQ(app->decks[0]->vinylControlInput, 1);
    EXPECT_EQ(app->decks[0]->tag->path, app->appFolder + "/record2.ogg");
    EXPECT_TRUE(flag(kRecordInput, 0));
    click(kRecordInput, "from1", 3);
    // Recording does not take its input from the "from" form: deck 3 uses its own input 3, not 1.
    EXPECT_EQ(app->decks[3]->vinylControlInput, 3);
    EXPECT_TRUE(app->decks[3]->liveInputRecording);
    // "0" names no input: the deck keeps what it holds.
    CID3v2Tag* held = app->decks[3]->tag;
    click(kRecordInput, "0", 3);
    // The pointers are compared, so replacing the tag by an equal one would fail the test as well.
    EXPECT_EQ(app->decks[3]->tag, held);
    EXPECT_EQ(app->decks[3]->vinylControlInput, 3);
}

TEST_F(InputValuesTest, TimecodeSwitchModeQualityAndCalibration) {
    // The four names of 178 toggle alike.
    VellmixPlayer* d = app->decks[1];
    for (const char* name : {"vinylcontrol", "finalscratch", "mspinky", "vinyl_modeinfo"}) {
        const int code = ui->getValue(name);
        ASSERT_EQ(code, kVinyl) << name;
        // The four presses act on the same deck, so its state alternates and is compared with the
        // one before the press, not with a fixed value. After an even number of presses it is back
        // where it began.
        const bool before = d->vinylControlOn;
        click(code, "", 1);
        EXPECT_NE(d->vinylControlOn, before) << name;
        EXPECT_EQ(flag(kVinyl, 1), d->vinylControlOn) << name;
        EXPECT_EQ(d->vinylControlInput, 1) << name;
    }

    // The mode switch does nothing without a decoder.
    VellmixPlayer* fresh = app->decks[2];
    click(kVinylMode, "", 2);
    EXPECT_EQ(fresh->vinylControl, nullptr);
    EXPECT_FALSE(flag(kVinylMode, 2));
    // With one it swaps relative and absolute.
    d->vinylControl->setParameter(14, 1);
    EXPECT_TRUE(flag(kVinylMode, 1));
    click(kVinylMode, "", 1);
    EXPECT_EQ(d->getVCParam(14), 0.0);
    EXPECT_FALSE(flag(kVinylMode, 1));
    click(kVinylMode, "", 1);
    EXPECT_EQ(d->getVCParam(14), 1.0);

    // Quality: nothing to read while timecode control is off.
    d->codesPerSecond = 130.5f;
    d->expectedCodeRate = 150.0f;
    d->setVinylControl(false, 1);
    EXPECT_EQ(str(kQuality, 1), "-Enable VC-");
    d->setVinylControl(true, 1);
    // 130.5 of 150 expected codes is 0.87, shown as 87%. The rates were set before switching off
    // and survive the switch back on. 400 of 150 would be 267% and is capped at 100%.
    EXPECT_EQ(str(kQuality, 1), "87%");
    EXPECT_EQ(ui->getValueDblMax(kQuality, nullptr, 1), 150.0);
    d->codesPerSecond = 400.0f;
    EXPECT_EQ(str(kQuality, 1), "100%");

    // Calibration through the skin.
    EXPECT_EQ(str(kCalibrate, 0), "Callibrate...");
    click(kCalibrate, "", 0);
    EXPECT_TRUE(app->decks[0]->vcCalibrating);
    EXPECT_TRUE(app->decks[0]->vinylControlOn);
    EXPECT_TRUE(flag(kCalibrate, 0));
    EXPECT_EQ(str(kCalibrate, 0), "Callibrating...");

    // Super-relative mode per deck.
    EXPECT_EQ(str(kSuperRelative, 3), "Super Relative Mode Disabled");
    click(kSuperRelative, "", 3);
    EXPECT_TRUE(app->VC_SUPERRELATIVE[3]);
    EXPECT_FALSE(app->VC_SUPERRELATIVE[0]);
    EXPECT_TRUE(flag(kSuperRelative, 3));
    EXPECT_EQ(str(kSuperRelative, 3), "Super Relative Mode Enabled");
}

TEST_F(InputValuesTest, SpeedMultiplierFlagIsExact) {
    VellmixPlayer* d = app->decks[0];
    d->setVinylControl(true, 0);
    ui->setValueDbl(kMultiplier, nullptr, 0, 1.5);
    // The number in the specifier must equal the value exactly. 1.5 and 0.75 have exact binary
    // forms, so text and value can match without a tolerance, while 1.5000001 must not match.
    EXPECT_TRUE(flag(kMultiplier, 0, "1.5"));
    EXPECT_EQ(d->getVCParam(16), 1.5) << "passed on to the decoder";
    ui->setValueDbl(kMultiplier, nullptr, 0, 1.5000001);
    EXPECT_FALSE(flag(kMultiplier, 0, "1.5"));
    click(kMultiplier, "0.75", 0);
    EXPECT_EQ(d->vcSpeedMultiplier, 0.75);
    EXPECT_TRUE(flag(ui->getValue("vinyl_speedmultiplier"), 0, "0.75"));
    EXPECT_EQ(ui->getValueDblMax(kMultiplier, nullptr, 0), 2.0);
}

// ---- the options window's timecode keys ----

TEST_F(InputValuesTest, TypeKeysSetTheDeckTypeAndRestartTimecodeControl) {
    press("DefaultVinylType:Qelm", 1);
    EXPECT_EQ(app->DEFAULTVINYL[1], 3);
    EXPECT_EQ(app->decks[1]->vinylControlType, 3);
    EXPECT_EQ(key("DefaultVinylType", 1), "MsPinky");
    press("DefaultVinylType:Nonsense", 1);
    EXPECT_EQ(app->DEFAULTVINYL[1], 3) << "an unknown label keeps the type";
    app->DEFAULTVINYL[1] = 5;
    EXPECT_EQ(key("DefaultVinylType", 1), "5");
    press("DefaultVinylType:Serato Scratch Live CD", 1);
    EXPECT_EQ(key("DefaultVinylType", 1), "Serato Scratch Live CD");

    // A running timecode control takes the new type at once and stays on.
    VellmixPlayer* d = app->decks[0];
    d->setVinylControl(true, 0);
    press("DefaultVinylType:Vellmix", 0);
    // Parameter 20 of the decoder is read here rather than the setting, because it shows that the
    // running control took the type: 4 for Vellmix, then 6 for Traktor Scratch.
    EXPECT_EQ(d->getVCParam(20), 4.0);
    EXPECT_TRUE(d->vinylControlOn);
    press("DefaultVinylType:Traktor Scratch", 0);
    EXPECT_EQ(d->getVCParam(20), 6.0);

    // The "Callibrate" key clicks the calibration of the same deck.
    press("Callibrate", 2);
    EXPECT_TRUE(app->decks[2]->vcCalibrating);
}

TEST_F(InputValuesTest, NumberKeysTextsBoundsAndResets) {
    VellmixPlayer* d = app->decks[2];
    const std::string gain = "vc_gain", variance = "vc_pitchvariance", multiplier = "vc_speedmultiplier";
    ui->setValueDbl(kOption, &gain, 2, 10.0);
    EXPECT_EQ(d->vcGain, 10.0);
    EXPECT_EQ(app->VC_GAIN[2], 10.0f);
    // Gain is a factor shown in decibels: 20 * log10(10) = 20.0 dB, and the reset to 1 gives 0.0
    // dB. The bounds 0.1 and 100 thus stand for -20 and +40 dB.
    EXPECT_EQ(key(gain, 2), "20.0 dB");
    ui->resetValue(kOption, &gain, 2);
    EXPECT_EQ(key(gain, 2), "0.0 dB");
    EXPECT_EQ(ui->getValueDblMin(kOption, &gain, 2), 0.1);
    EXPECT_EQ(ui->getValueDblMax(kOption, &gain, 2), 100.0);

    ui->setValueDbl(kOption, &variance, 2, 0.1);
    // Variance is a fraction shown as a percentage with three decimals: 0.1 becomes 10.000%, and
    // the reset value 0.0003 becomes 0.030%.
    EXPECT_EQ(key(variance, 2), "10.000%");
    ui->resetValue(kOption, &variance, 2);
    EXPECT_EQ(key(variance, 2), "0.030%");
    EXPECT_EQ(app->VC_PITCHVARIANCE[2], 0.0003f);

    ui->setValueDbl(kOption, &multiplier, 2, 1.0);
    EXPECT_EQ(key(multiplier, 2), "1.000");
    ui->resetValue(kOption, &multiplier, 2);
    EXPECT_EQ(d->vcSpeedMultiplier, 0.0) << "the reset goes below the lower bound 0.1";
    EXPECT_EQ(ui->getValueDblMin(kOption, &multiplier, 2), 0.1);

    // Signal strength verdicts; each bound belongs to the verdict above it.
    const std::string strength = "vc_signalstrength";
    EXPECT_EQ(key(strength, 1), "0 - Too Low!") << "no decoder";
    ScriptedDecoder* decoder = scriptedDecoder(1);
    // The levels sit on both sides of the bounds 5000, 15500 and 40000. 15499.7 checks that the
    // shown number is cut and not rounded: rounding would print 15500 beside the verdict for lower
    // levels.
    const std::pair<double, const char*> levels[] = {
        {4999, "4999 - Too Low!"}, {5000, "5000 - Low"},  {15499, "15499 - Perfect"}, {15499.7, "15499 - Perfect"},
        {15500, "15500 - Good"},   {39999, "39999 - High"}, {40000, "40000 - Too High!"}};
    for (const auto& [level, text] : levels) {
        decoder->level = level;
        EXPECT_EQ(key(strength, 1), text);
    }
    EXPECT_EQ(ui->getValueDbl(kOption, &strength, 1), 40000.0);
    EXPECT_EQ(ui->getValueDblMax(kOption, &strength, 1), 65536.0);
}

TEST_F(InputValuesTest, ModeAndLoopKeys) {
    // Super-relative: all four take the opposite of deck 0's former mode.
    const bool start[4] = {true, false, true, false};
    // The mixed start values tell two rules apart: toggling each deck by itself would give false,
    // true, false, true, but taking the opposite of deck 0 gives false four times.
    std::copy(start, start + 4, app->VC_SUPERRELATIVE);
    EXPECT_TRUE(flag(kOption, 2, "VC_SUPERRELATIVEMODE")) << "deck 0's, any letter case";
    press("vc_superrelativemode", 2);
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(app->VC_SUPERRELATIVE[k]) << k;
    EXPECT_EQ(key("vc_superrelativemode", 3), "No");
    press("vc_superrelativemode", 0);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(app->VC_SUPERRELATIVE[k]) << k;

    // Relative mode per deck: the setting and the deck's preference.
    EXPECT_EQ(key("vc_relativemode", 1), "Absolute mode");
    press("vc_relativemode", 1);
    EXPECT_TRUE(app->VC_RELATIVEMODE[1]);
    EXPECT_TRUE(app->decks[1]->vcRelativePreferred);
    EXPECT_FALSE(app->VC_RELATIVEMODE[0]);
    EXPECT_TRUE(flag(kOption, 1, "VC_RelativeMode"));
    EXPECT_EQ(key("vc_relativemode", 1), "Relative mode");

    // Loop behaviour: stay, exit, switch, stay; an odd number becomes switch.
    app->VC_LOOPBEHAVIOR = 0;
    const std::pair<int, const char*> cycle[] = {
        {2, "Exit Vinyl Control"}, {1, "Switch to relative mode"}, {0, "Stay in current mode"}};
    // Each press starts from the number the last one left, so the order of the pairs matters: 0
    // goes to 2, 2 to 1, and 1 back to 0.
    for (const auto& [next, text] : cycle) {
        press("vc_loopbehavior");
        EXPECT_EQ(app->VC_LOOPBEHAVIOR, next);
        EXPECT_EQ(key("vc_loopbehavior"), text);
    }
    app->VC_LOOPBEHAVIOR = 7;
    press("vc_loopbehavior");
    EXPECT_EQ(app->VC_LOOPBEHAVIOR, 1);
}

TEST_F(InputValuesTest, SettingsReachTheDecksAtStartAndSurviveARestart) {
    app->VC_PLUGINSERVER = "http://tables.example:8080";
    press("DefaultVinylType:Traktor Scratch", 3);
    press("vc_relativemode", 3);
    const std::string gain = "vc_gain";
    ui->setValueDbl(kOption, &gain, 3, 4.0);
    // Quitting writes the settings and the new application reads them from the same home folder.
    // The presses changed deck 3, so deck 0 is checked for keeping type 0. The gain 4.0 has an
    // exact float form, so it can be compared for equality after passing through the float
    // setting.
    dropApp();
    makeApp();
    EXPECT_EQ(app->VC_PLUGINSERVER, "http://tables.example:8080");
    EXPECT_EQ(app->decks[3]->vinylControlType, 6);
    EXPECT_TRUE(app->decks[3]->vcRelativePreferred);
    EXPECT_EQ(app->decks[3]->vcGain, 4.0);
    EXPECT_EQ(app->decks[0]->vinylControlType, 0);
}

// ---- the type menu ----

TEST_F(InputValuesTest, TypeMenuListsInstalledTablesAndTheDownloadRow) {
    // The file name decides which row appears; the single byte of content is no real table. Two
    // tables, the divider and the download row make the 4 rows expected below.
    ASSERT_TRUE(vxtest::writeFile(folder + "/ssl_binary.dat", "x"));
    ASSERT_TRUE(vxtest::writeFile(folder + "/vellmix_vc.dat", "x"));
    press("DefaultVinylType", 1);
    const std::vector<Row> rows = menu();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{"Serato Scratch Live", "Vellmix", "---", "Download plugins..."}));
    EXPECT_EQ(rows[0].specifier, "DefaultVinylType:Serato Scratch Live");
    EXPECT_EQ(rows[2].specifier, "");
    EXPECT_EQ(rows[2].color, 0x808080u);
    EXPECT_EQ(rows[3].specifier, "DownloadVinylPlugins");
    for (const Row& r : rows) EXPECT_FALSE(r.bold) << r.text;

    // The download row follows the worker's table downloads.
    VellmixBackgroundWorker worker;
    // Puts a task straight into the list of a second worker, so the test alone chooses whether it
    // counts as waiting, running or done.
    auto addTask = [&](const std::string& destination, bool running, bool done, double progress) {
        auto* t = new tBackgroundTask;
        t->kind = TASK_GENERICDOWNLOAD;
        t->textLock = &worker.lock;
        t->setDestination(destination);
        t->running = running;
        t->done = done;
        t->progress = progress;
        worker.tasks.push_back(t);
        return t;
    };
    VellmixBackgroundWorker* own = app->worker;
    app->worker = &worker;
    addTask(folder + "/old.zip", false, true, 1.0);                 // done: skipped
    addTask(app->supportFolder + "/elsewhere/x.zip", true, false, 0.5);  // not a table: skipped
    tBackgroundTask* waiting = addTask(folder + "/a.dat", false, false, 0.0);
    press("DefaultVinylType", 1);
    EXPECT_EQ(menuTexts().back(), "Download pending, please wait...");
    EXPECT_EQ(menu().back().specifier, "");
    addTask(folder + "/x.zip", true, false, 0.427);
    press("DefaultVinylType", 1);
    // The running download is shown ahead of the waiting one, although that was queued earlier.
    // The progress 0.427 is cut to 42%, not rounded to 43%.
    EXPECT_EQ(menuTexts().back(), "Downloading x.zip... 42%");
    waiting->done = true;
    // The last task is x.zip. With a.dat done and x.zip failed, neither counts as pending, so the
    // menu offers the download again.
    worker.tasks.back()->failed = true;
    press("DefaultVinylType", 1);
    EXPECT_EQ(menuTexts().back(), "Download plugins...");
    // The second worker is a local variable and dies with the test body, so the application must
    // get its own worker back before TearDown drops it.
    app->worker = own;
}

// ---- the table download ----

// A listening socket on 127.0.0.1 that never accepts: connections complete
// in the kernel's queue and no answer ever comes.
class SilentServer {
public:
    // Port 0 from the zeroed address lets the system choose a free port, and getsockname reads
    // back which one. A failure in any step leaves port at 0, which the tests assert against, and
    // the destructor still closes an opened socket.
    SilentServer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    int port = 0;
};

TEST_F(InputValuesTest, DownloadQueuesMissingTablesWhichLandInTheTimecodeFolder) {
    vxtest::TempDir www;
    const std::string served = www.path() + "/vinylcontrol";
    makeDirectory(served);
    // Of these seven names, ssl_binary.dat is installed below and two are missing. The other four
    // must be refused: a path upwards, a path into a subfolder, a bare extension and a foreign
    // extension. So exactly two downloads should be queued.
    const std::string list =
        "<plugins>"
        "<plugin><file>ssl_binary.dat</file></plugin>"
        "<plugin><file>vellmix_vc.dat</file></plugin>"
        "<plugin><file>virtualdj_binary.zip</file></plugin>"
        "<plugin><file>../x.dat</file></plugin>"
        "<plugin><file>a/b.dat</file></plugin>"
        "<plugin><file>.dat</file></plugin>"
        "<plugin><file>run.sh</file></plugin>"
        "</plugins>";
    ASSERT_TRUE(vxtest::writeFile(served + "/plugins.xml", list));
    ASSERT_TRUE(vxtest::writeFile(served + "/vellmix_vc.dat", "vellmix table"));
    // This file lies where ../x.dat leads from the served folder, so a request for it could
    // succeed and leave a file to be noticed, instead of being hidden by a not-found answer.
    ASSERT_TRUE(vxtest::writeFile(www.path() + "/x.dat", "outside"));
    // The archive the way another program writes one, with an entry that
    // names a path above the folder.
    ASSERT_TRUE(vxtest::writeFile(www.path() + "/virtualdj_binary.dat", "vdj table"));
    ASSERT_TRUE(vxtest::runOk({"python3", "-c",
                               "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                               "z.write(sys.argv[2],'virtualdj_binary.dat'); z.writestr('../../evil.dat','x'); z.close()",
                               served + "/virtualdj_binary.zip", www.path() + "/virtualdj_binary.dat"}));
    ASSERT_TRUE(vxtest::writeFile(folder + "/ssl_binary.dat", "installed"));
    vxtest::HttpTestServer server(www.path(), vxtest::HttpTestServer::Kind::stdlib);
    ASSERT_TRUE(server.running());
    app->VC_PLUGINSERVER = server.url("");

    press("DownloadVinylPlugins");
    tickUntil([&] { return !ui->vinylPluginFetch; }, 30);
    // tickUntil does not report a time-out, so the end of the fetch is asserted before the queue
    // is read.
    ASSERT_EQ(ui->vinylPluginFetch, nullptr);
    EXPECT_EQ(downloadSources(), (std::vector<std::string>{server.url("/vinylcontrol/vellmix_vc.dat"),
                                                           server.url("/vinylcontrol/virtualdj_binary.zip")}));
    // The archive's removal is part of the condition, because its table may already exist while
    // the archive is still being unpacked.
    tickUntil([&] { return FileExist(folder + "/vellmix_vc.dat") && FileExist(folder + "/virtualdj_binary.dat") &&
                           !FileExist(folder + "/virtualdj_binary.zip"); },
              30);
    EXPECT_EQ(vxtest::readFile(folder + "/vellmix_vc.dat"), "vellmix table");
    EXPECT_EQ(vxtest::readFile(folder + "/virtualdj_binary.dat"), "vdj table");
    EXPECT_EQ(vxtest::readFile(folder + "/ssl_binary.dat"), "installed");
    std::vector<std::string> entries = vxtest::folderEntries(folder);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"evil.dat", "ssl_binary.dat", "vellmix_vc.dat",
                                                 "virtualdj_binary.dat"}))
        << "archive entries stay inside the folder";
    EXPECT_FALSE(FileExist(data + "/evil.dat"));
    EXPECT_FALSE(FileExist(app->supportFolder + "/x.dat"));
    EXPECT_FALSE(FileExist(folder + "/a/b.dat"));
    EXPECT_TRUE(alerts.asked.empty());

    // The new tables appear in the type menu.
    press("DefaultVinylType");
    // evil.dat lies in the folder too but gets no row, so the menu does not simply list what it
    // finds there.
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{"Serato Scratch Live", "VirtualDJ", "Vellmix", "---",
                                                     "Download plugins..."}));

    // Nothing missing: the message says so and nothing more is queued.
    press("DownloadVinylPlugins");
    tickUntil([&] { return !alerts.asked.empty(); }, 30);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title, "Vinyl Control plugins");
    EXPECT_EQ(alerts.asked[0].text, "You already have all available plugins installed");
    EXPECT_EQ(downloadSources().size(), 2u);
}

TEST_F(InputValuesTest, DownloadFailureComesOnALaterTickWhileTheWindowKeepsDrawing) {
    // No server set: the failure message, shown by a tick and not by the press.
    press("DownloadVinylPlugins");
    EXPECT_TRUE(alerts.asked.empty());
    tickUntil([&] { return !alerts.asked.empty(); }, 30);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title, "Failed to download vinyl control plugins");
    EXPECT_EQ(alerts.asked[0].text,
              "The vinyl control plugins could not be downloaded. Make sure you are connected to the internet.");

    // A server that accepts and never answers: the press returns at once,
    // the ticks go on, and the failure comes after the time-out.
    SilentServer silent;
    ASSERT_GT(silent.port, 0);
    setHttpTimeouts(500, 1500);
    app->VC_PLUGINSERVER = "http://127.0.0.1:" + std::to_string(silent.port);
    alerts.asked.clear();
    const auto start = Clock::now();
    press("DownloadVinylPlugins");
    // The limit of 1000 ms is below the 1500 ms time-out set above, so a press that waited for the
    // server would fail here.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "the press does not wait for the server";
    press("DownloadVinylPlugins");  // a second press while the fetch runs starts nothing more
    const int ticks = tickUntil([&] { return !alerts.asked.empty(); }, 30);
    const auto waited = Clock::now() - start;
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title, "Failed to download vinyl control plugins");
    // 1400 leaves a little slack below the 1500 ms time-out. During that wait about 150 ticks of
    // 10 ms fit, so asking for more than 20 leaves room for a slow machine but still fails if the
    // fetch blocks the main thread.
    EXPECT_GE(waited, std::chrono::milliseconds(1400)) << "the failure follows the time-out";
    EXPECT_GT(ticks, 20) << "the main thread kept ticking while the fetch waited";
    EXPECT_TRUE(downloadSources().empty());
}

TEST_F(InputValuesTest, QuittingDuringAFetchEndsIt) {
    SilentServer silent;
    ASSERT_GT(silent.port, 0);
    app->VC_PLUGINSERVER = "http://127.0.0.1:" + std::to_string(silent.port);
    press("DownloadVinylPlugins");
    // Without a fetch under way the quit below would prove nothing about ending one, so the test
    // stops here in that case.
    ASSERT_NE(ui->vinylPluginFetch, nullptr);
    const auto start = Clock::now();
    dropApp();  // the default time-out is 30 s: the quit must not wait for it
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The alert double belongs to the fixture and outlives the application, so it can still be
    // read. A fetch ended by quitting must not report a failed download.
    EXPECT_TRUE(alerts.asked.empty());
}

}  // namespace
