// Value 21 "option" through the skin command layer on the real application
// object: how each operation finds a key, the sound-device keys against null
// devices and a private JACK server (menus, information texts, buffer rows,
// the apply light on the test clock), the deck, mixing and controller keys
// (cycles, suffix rules, jog knob mapping, assignments on a fake MIDI
// controller), and device choices surviving a restart in the settings file.
#include "ControllerTestDoubles.h"
#include "JackServer.h"
#include "SkinValuesTestUtil.h"

#include "AudioLayer.h"
#include "EffectGroup.h"
#include "HIDDevice.h"
#include "LinuxAudioDevice.h"
#include "NullAudio.h"
#include "Sampler.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "VellmixTypes.h"
#include "modTools.h"

#include <algorithm>
#include <regex>
#include <set>

using namespace skinvalues;

namespace {

// The specifier string passed along with this value decides which setting is meant, so the helpers
// below need only a key and a player.
constexpr int kOption = SKINVALUE_OPTION;

// Fixture with null audio devices and a fake MIDI system that knows one controller, "Mixer X".
// Building and dropping the application are separate steps, so a test can quit and start again
// within the same home folder.
class OptionValuesTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        // The null device list is shared by the whole process, so it is emptied before and after
        // each test; devices added by one test must not show up in another.
        NullAudio::reset();
        midi.sources = midi.destinations = {"Mixer X"};
        // Installed before the application is built, so that it finds the fake controller from the
        // start.
        setMidiSystem(&midi);
        makeApp();
    }
    void TearDown() override {
        // The application closes its audio first, while the null devices it may have open still
        // exist; only then is their list cleared.
        dropApp();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
        HomeFixture::TearDown();
    }
    // Builds the application, then the interface on it, then the skin on the interface, and links
    // them back with plain pointers. Called again after dropApp() it acts as a program restart.
    void makeApp() {
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        main = addWindow(skin.get(), "_options", object(0, "button", "button", "option"));
        addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
    }
    // Quits: the destructor writes the settings file.
    void dropApp() {
        // Audio is shut down while the application is still whole. The null check allows a second
        // call, as when a test has dropped the application and TearDown follows.
        if (app) app->destroyAudio(false);
        app.reset();
        skin.reset();
        ui.reset();
    }

    void press(const std::string& key, int player = 0) { click(key, player, false); }
    void release(const std::string& key, int player = 0) { click(key, player, true); }
    // One button serves for all keys: its specifier is replaced before each click, and the flag
    // makes the click a press or a release.
    void click(const std::string& key, int player, bool up) {
        SkinObject* o = main->getObject("button");
        o->specifier = key;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, up);
    }
    std::string text(const std::string& key, int player = 0) { return ui->getValueStr(kOption, &key, player); }
    bool flag(const std::string& key, int player = 0) { return ui->getValueBool(kOption, &key, player, nullptr); }
    double number(const std::string& key) { return ui->getValueDbl(kOption, &key, 0); }

    struct Row {
        std::string text, value, specifier, player;
        bool bold;
        uint32_t color;
    };
    // Takes a copy of the popup rows as they are now; a later press that refills the list does not
    // change a copy taken before. Without a list the result is empty.
    std::vector<Row> menu() {
        std::vector<Row> rows;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) {
            SkinListItem* r = list->getRow(unsigned(i));
            rows.push_back({*r->getColumnByName("Text"), *r->getColumnByName("Value"),
                            *r->getColumnByName("ValueSpecifier"), *r->getColumnByName("Player"), list->boldItem == i,
                            r->color});
        }
        return rows;
    }
    std::vector<std::string> texts(const std::vector<Row>& rows) {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(r.text);
        return out;
    }
    // Reads the menu afresh on each call, unlike texts(), which works on rows already copied.
    std::vector<std::string> boldTexts() {
        std::vector<std::string> out;
        for (const Row& r : menu())
            if (r.bold) out.push_back(r.text);
        return out;
    }

    // Declared before the application so that it is destroyed after it; the MIDI layer was given
    // its address.
    FakeMidiSystem midi;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
};

// ---- the frame ----

TEST_F(OptionValuesTest, EachOperationFindsItsKeyByItsOwnRule) {
    // The test clock stands still, so the start time recorded by a re-initialisation can be
    // compared exactly.
    vellmixtest::gNow = 100000;
    NullAudioDevice device;
    device.pace = 0;
    device.stopAfterFrames = 1;
    // Both of the first two slots point at the same null device, so re-initialising opens no real
    // sound hardware.
    app->OUTPUTDEVICE[0] = int(NullAudio::add(device));
    app->OUTPUTDEVICE[1] = app->OUTPUTDEVICE[0];
    // Cleared so that the value checked next can only have been written by the press.
    app->audioStartTime = 0;
    press("APPLYAUDIOSETTINGS");
    EXPECT_EQ(app->audioStartTime, 100000) << "any letter case re-initialises";
    EXPECT_FALSE(app->devices.empty());

    app->BUFFERSIZE = 512;
    press("BufferSize");
    EXPECT_TRUE(menu().empty()) << "the buffer menu opens only for the exact key";
    EXPECT_EQ(text("BufferSize"), "0.0");
    EXPECT_EQ(text("buffersize"), "512");

    app->WARNWHENLOADINGTRACK = false;
    // This key acts on release, and its spelling matters differently for each operation: clicks
    // and the flag take the lower-case form, while the text answers only to the form with
    // capitals. The second release, with capitals, turns the setting off again.
    press("warn when loading new track");
    EXPECT_FALSE(app->WARNWHENLOADINGTRACK) << "nothing on press";
    release("warn when loading new track");
    EXPECT_TRUE(app->WARNWHENLOADINGTRACK);
    EXPECT_TRUE(flag("warn when loading new track"));
    EXPECT_EQ(text("warn when loading new track"), "0.0");
    EXPECT_EQ(text("Warn When Loading New Track"), "Yes");
    release("Warn When Loading New Track");
    EXPECT_EQ(text("Warn When Loading New Track"), "No");

    app->CUEMODE = 0;
    press("CUEMODE");
    EXPECT_TRUE(menu().empty());
    // The choice after the colon is compared exactly: "cdj" changes nothing, while "CDJ" selects
    // entry 1 of the menu.
    press("cuemode:cdj");
    EXPECT_EQ(app->CUEMODE, 0);
    press("cuemode:CDJ");
    EXPECT_EQ(app->CUEMODE, 1);
    press("cuemode");
    EXPECT_EQ(texts(menu()), (std::vector<std::string>{"Vellmix", "CDJ", "Qelm A", "Qelm B"}));
    EXPECT_EQ(boldTexts(), std::vector<std::string>{"CDJ"});
    // A row's specifier is the key, a colon and the row's own text, the same form as the direct
    // press of "cuemode:CDJ" above.
    EXPECT_EQ(menu()[3].specifier, "cuemode:Qelm B");
    EXPECT_EQ(menu()[3].value, "Option");

    // Unknown keys: the engine's answers; setting one changes nothing.
    const std::string unknown = "nosuchkey";
    EXPECT_EQ(text(unknown), "0.0");
    EXPECT_FALSE(flag(unknown));
    EXPECT_EQ(ui->getValueDblMax(kOption, &unknown, 0), 1.0);
    // The value is dropped without an error, so a later read still gives 0.
    ui->setValueDbl(kOption, &unknown, 0, 5);
    EXPECT_EQ(number(unknown), 0.0);
    // The input box stays the engine's.
    const std::string box = "inputbox";
    ui->setValueStr(kOption, &box, 0, "typed");
    EXPECT_EQ(text(box), "typed");
}

// The information texts only show: pressing them leaves the slot's device.
TEST_F(OptionValuesTest, InformationKeysSelectNoDevice) {
    // Neither id is in the device list. The keys begin with "OutputDevice" and "InputDevice", so a
    // loose prefix match would take them for a choice and overwrite these numbers.
    app->OUTPUTDEVICE[1] = 1234;
    app->INPUTDEVICE[0] = 99;
    press("OutputDeviceInfo", 1);
    press("InputDeviceInfo", 0);
    EXPECT_EQ(app->OUTPUTDEVICE[1], 1234);
    EXPECT_EQ(app->INPUTDEVICE[0], 99);
    EXPECT_EQ(text("OutputDeviceInfo", 1), "") << "a device not in the list has no information";
}

TEST_F(OptionValuesTest, SlotDevicesChannelsAndBufferSettings) {
    EXPECT_EQ(text("OutputDevice", 1), "Default Output Device");
    EXPECT_EQ(text("InputDevice", 0), "Default Input Device");
    // The flag tells whether a device was chosen for the input slot. The default device has a name
    // to show but does not count; the id 77 does, even though no such device is listed.
    EXPECT_FALSE(flag("INPUTDEVICE", 0));
    press("InputDevice:77", 0);
    EXPECT_TRUE(flag("inputdevice", 0));

    // "None" on slot 2 clears the pair; the channel text is then empty.
    app->OUTPUTDEVICE[2] = 5;
    app->OUTPUTCHANNELS[2][0] = 4;
    app->OUTPUTCHANNELS[2][1] = 5;
    press("OutputDevice:", 2);
    EXPECT_EQ(app->OUTPUTDEVICE[2], 0);
    EXPECT_EQ(app->OUTPUTCHANNELS[2][0], -1);
    EXPECT_EQ(text("OutputChannels", 2), "");
    struct Case {
        const char* spec;
        int left, right;
        const char* shown;
    } cases[] = {{"OutputChannels:3/4", 2, 3, "3/4"}, {"OutputChannels:3", 2, 3, "3/4"},
                 {"OutputChannels:", 2, 3, "3/4"},    {"OutputChannels:0/5", -1, 4, "0/5"},
                 {"OutputChannels:1/1", 0, 0, "1/1"}};
    // Channels are stored from 0 and shown from 1, so "3/4" is kept as 2 and 3. A 0 stands for no
    // channel and is stored as -1, and equal numbers put both sides on one channel. The rows build
    // on each other on slot 3: the empty choice passes because it keeps the pair set before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        press(c.spec, 3);
        EXPECT_EQ(app->OUTPUTCHANNELS[3][0], c.left);
        EXPECT_EQ(app->OUTPUTCHANNELS[3][1], c.right);
        EXPECT_EQ(text("OutputChannels", 3), c.shown);
    }
    press("InputDevice", 1);
    ASSERT_FALSE(menu().empty());
    EXPECT_EQ(menu()[0].text, "None") << "every input slot offers None";
    EXPECT_EQ(menu()[0].specifier, "InputDevice:");
    // Only the last 20 characters are compared, the length of "Default Input Device", because the
    // text in front of the name depends on the audio system in use.
    EXPECT_EQ(menu()[1].text.substr(menu()[1].text.size() - 20), "Default Input Device");
    press("InputChannels:5/6", 1);
    EXPECT_EQ(text("InputChannels", 1), "5/6");
    // A device id above 2^31 keeps its 32 bits.
    press("OutputDevice:4000000000", 0);
    EXPECT_EQ(uint32_t(app->OUTPUTDEVICE[0]), 4000000000u);

    // A negative size reads as "Auto", and the menu marks that row.
    app->BUFFERSIZE = -5;
    EXPECT_EQ(text("buffersize"), "Auto");
    press("buffersize");
    EXPECT_EQ(boldTexts(), std::vector<std::string>{"Auto"});
    const std::string key = "buffersize";
    // The fraction is cut, giving 300. No menu row has that size, so none is bold.
    ui->setValueDbl(kOption, &key, 0, 300.9);
    EXPECT_EQ(app->BUFFERSIZE, 300);
    press("buffersize");
    EXPECT_TRUE(boldTexts().empty());
    EXPECT_EQ(ui->getValueDblMax(kOption, &key, 0), 8192);
    press("buffersize:1024");
    EXPECT_EQ(text("buffersize"), "1024");
    // Reset goes back to automatic, not to the 1024 chosen last.
    ui->resetValue(kOption, &key, 0);
    EXPECT_EQ(text("buffersize"), "Auto");
}

// The light of "applyaudiosettings" on the program clock, and the mixer
// mode's crossfader move.
TEST_F(OptionValuesTest, ApplyLightLastsThreeSecondsAndExternalMixerCentresOnce) {
    NullAudioDevice device;
    device.pace = 0;
    device.stopAfterFrames = 1;
    // The first two output slots share one null device, so the presses below open that instead of
    // real hardware.
    app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = int(NullAudio::add(device));
    vellmixtest::gNow = 50000;
    press("DeviceChanged");
    ASSERT_FALSE(app->devices.empty()) << "no device: a device change re-initialises";
    EXPECT_EQ(app->audioStartTime, 50000);
    // A different time makes a second re-initialisation visible: it would move the start time to
    // 50100.
    vellmixtest::gNow = 50100;
    press("DeviceChanged");
    EXPECT_EQ(app->audioStartTime, 50000) << "a connected device stays";
    // Pressing apply at 50000 starts the light. At 52999 it has been on for 2999 ms and still
    // shows; at 53000 the 3000 ms are over.
    vellmixtest::gNow = 50000;
    press("applyaudiosettings");
    vellmixtest::gNow = 52999;
    EXPECT_TRUE(flag("applyaudiosettings"));
    vellmixtest::gNow = 53000;
    EXPECT_FALSE(flag("ApplyAudioSettings"));

    // Away from the middle, so that the move to 0.5 can be seen when the external mixer is
    // switched on.
    app->setCrossfader(0.2, true);
    const bool before = app->USEEXTERNALMIXER;
    ASSERT_FALSE(before);
    press("ExternalMixer");
    EXPECT_EQ(text("ExternalMixer"), "External Mixer");
    EXPECT_DOUBLE_EQ(app->getCrossfader(true), 0.5);
    // Moved off centre again, because only then does it show that switching back leaves the
    // crossfader alone.
    app->setCrossfader(0.2, true);
    press("ExternalMixer");
    EXPECT_EQ(text("ExternalMixer"), "Internal Mixer");
    EXPECT_FALSE(flag("externalmixer"));
    EXPECT_DOUBLE_EQ(app->getCrossfader(true), 0.2) << "switching it off leaves the crossfader";
}

// A 4-channel null device: its channel menu, information text and buffer row.
TEST_F(OptionValuesTest, ChannelMenusFollowTheDeviceOrFallBackToSixteenAndThirtyTwo) {
    press("OutputChannels", 0);
    std::vector<Row> rows = menu();
    // Two headings, 8 pairs and 16 single channels. The input menu has neither headings nor single
    // channels, so 32 channels give 16 rows, the last one being 31/32.
    ASSERT_EQ(rows.size(), 2u + 8u + 16u) << "no device in the list: 16 channels";
    press("InputChannels", 0);
    rows = menu();
    ASSERT_EQ(rows.size(), 16u) << "inputs: 32 channels, pairs only";
    EXPECT_EQ(rows[15].text, "31/32");
    EXPECT_TRUE(rows[0].bold);

    NullAudioDevice device;
    device.name = "Four Out";
    device.outputChannels = 4;
    device.rate = 44100;
    device.periodFrames = 512;
    const AudioDeviceId id = NullAudio::add(device);
    app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = int(id);
    // Stored from 0, so 2 and 3 are the pair shown as "3/4", the row that must be bold.
    app->OUTPUTCHANNELS[0][0] = 2;
    app->OUTPUTCHANNELS[0][1] = 3;
    // The channel count comes from the opened device, so the menu can follow it only after this
    // call.
    app->initAudio();
    ASSERT_FALSE(app->devices.empty());
    ASSERT_TRUE(app->devices[0]->isConnected()) << app->devices[0]->errorText;
    press("OutputChannels", 0);
    // Four channels give two pairs and four single channels; just the first two single rows carry
    // a side name.
    EXPECT_EQ(texts(menu()), (std::vector<std::string>{"-- Stereo", "1/2", "3/4", "-- Mono", "1/1 - Left",
                                                       "2/2 - Right", "3/3", "4/4"}));
    EXPECT_EQ(boldTexts(), std::vector<std::string>{"3/4"});
    rows = menu();
    // A heading is grey and has an empty specifier, so it holds no choice.
    EXPECT_EQ(rows[0].color, 0x808080u);
    EXPECT_EQ(rows[0].specifier, "");
    EXPECT_EQ(rows[4].specifier, "OutputChannels:1/1");
    EXPECT_EQ(text("OutputDeviceInfo", 0), "4 chans, 44100Hz, 32 bits");

    press("buffersize");
    rows = menu();
    // The selectable sizes and "Auto" fill the rows before index 9. The last two report the size
    // the device really runs with: 512 frames at 44100 Hz are 11.6 ms, shown as 11. That row has
    // no specifier, so it is only information.
    ASSERT_GE(rows.size(), 11u);
    EXPECT_EQ(rows[9].text, " -- Current --");
    EXPECT_EQ(rows[10].text, "512 (11 ms)");
    EXPECT_EQ(rows[10].color, 0x404040u);
    EXPECT_EQ(rows[10].specifier, "");
}

// Under a private JACK server: the default device and "system" are listed,
// the current row bold, "None" only on slots 2 and 3; choosing "system" and
// applying opens it.
TEST_F(OptionValuesTest, DeviceMenusUnderJackAndChoosingTheServer) {
    ASSERT_TRUE(vxtest::requireTool("jackd"));
    setExactTimeSource(nullptr); // the devices run on the real clock
    // The server has its own name, so it stays apart from one the user may be running. Its fixed
    // rate of 44100 is what the information text is checked for later.
    vxtest::JackServer server(vxtest::jackServerName("options"), 44100, 512);
    ASSERT_TRUE(server.running());
    server.use();
    // The device list must be read again once the private server is in use, or the menu would show
    // what was found before.
    rescanAudioDevices();
    press("OutputDevice", 0);
    std::vector<Row> rows = menu();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "JACK - Default Output Device");
    EXPECT_EQ(rows[0].specifier, "OutputDevice:0");
    EXPECT_EQ(rows[0].player, "0");
    EXPECT_TRUE(rows[0].bold);
    // Looked up by text, because its position depends on what else is listed.
    const auto system = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.text == "JACK - system"; });
    ASSERT_NE(system, rows.end());
    // Copied as a string because the rows are replaced further down, which makes the iterator
    // invalid.
    const std::string chooseSystem = system->specifier;
    EXPECT_EQ(chooseSystem, "OutputDevice:" + std::to_string(audioDeviceIdFor("JACK Audio Connection Kit", "system")));
    for (const Row& r : rows) EXPECT_NE(r.text, "None");

    press("OutputDevice", 2);
    rows = menu();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].text, "None");
    EXPECT_EQ(rows[0].specifier, "OutputDevice:");
    EXPECT_EQ(rows[0].player, "2");

    // Choose "system" for slots 0 and 1 (a menu row clicks value 21 with its specifier).
    press(chooseSystem, 0);
    press(chooseSystem, 1);
    EXPECT_EQ(text("OutputDevice", 0), "system");
    press("OutputDevice", 0);
    EXPECT_EQ(boldTexts(), std::vector<std::string>{"JACK - system"});
    // Choosing a device does not open it. The information comes from the open device, so it stays
    // empty until the settings are applied.
    EXPECT_EQ(text("OutputDeviceInfo", 0), "");
    press("applyaudiosettings");
    ASSERT_FALSE(app->devices.empty());
    EXPECT_TRUE(app->devices[0]->isConnected()) << app->devices[0]->errorText;
    // The rate is fixed by the server, but the channel count and the sample size depend on the
    // machine, so these may be any numbers.
    EXPECT_TRUE(std::regex_match(text("OutputDeviceInfo", 0), std::regex("[0-9]+ chans, 44100Hz, [0-9]+ bits")))
        << text("OutputDeviceInfo", 0);
    app->destroyAudio(true);
    EXPECT_EQ(text("OutputDeviceInfo", 0), "");
}

TEST_F(OptionValuesTest, DeviceChoicesSurviveARestart) {
    // Each setting gets its own slot and a value that is not the default, so a setting that was
    // lost or written to the wrong slot would show.
    press("OutputDevice:123456", 0);
    press("OutputDevice:", 3);
    press("OutputChannels:5/6", 1);
    press("InputDevice:654321", 2);
    press("InputChannels:3/4", 2);
    press("buffersize:256");
    press("ExternalMixer");
    // Quitting writes the settings and the new application reads them from the same home folder.
    dropApp();
    makeApp();
    // The ids belong to no present device, so a choice must be kept even while its device is
    // missing.
    EXPECT_EQ(app->OUTPUTDEVICE[0], 123456);
    EXPECT_EQ(app->OUTPUTDEVICE[3], 0);
    EXPECT_EQ(text("OutputChannels", 1), "5/6");
    EXPECT_EQ(text("OutputChannels", 3), "");
    EXPECT_EQ(app->INPUTDEVICE[2], 654321);
    EXPECT_EQ(text("InputChannels", 2), "3/4");
    EXPECT_EQ(text("buffersize"), "256");
    EXPECT_TRUE(flag("ExternalMixer"));
}

// The shipped "_options" window: every text names a key with a text of its
// own (a misspelt key would read "0.0"), and its buttons work on the keys.
TEST_F(OptionValuesTest, ShippedOptionsWindowNamesKnownKeys) {
    std::string windowText = vxtest::readFile(std::string(VX_APP_DIR) + "/support/optionswindow.xml");
    ASSERT_FALSE(windowText.empty());
    // Built from the shipped text under another name, so it does not clash with the "_options"
    // window of the fixture.
    SkinWindow* window = new SkinWindow(skin.get(), &windowText, "_shipped_options");
    skin->windows.push_back(window);
    int texts = 0, buttons = 0;
    std::set<std::string> keys;
    std::vector<SkinObject*> objects;
    // Objects hang below tabs inside tab groups, so all tabs are gathered, not just the one that
    // would be visible.
    for (SkinTabGroup* group : window->tabGroups)
        for (SkinTab* tab : group->tabs) objects.insert(objects.end(), tab->objects.begin(), tab->objects.end());
    for (SkinObject* o : objects) {
        if (o->value != kOption) continue;
        keys.insert(o->specifier);
        if (o->type == SKINTYPE_TEXT) {
            ++texts;
            // An object without a player of its own has a negative number there; it is read as
            // slot 0 to keep the index valid.
            EXPECT_NE(ui->getValueStr(kOption, &o->specifier, std::max(o->player, 0)), "0.0") << o->specifier;
        }
        if (o->type == SKINTYPE_BUTTON) ++buttons;
    }
    // Without a lower limit, a window that parsed to nothing would pass, since the loop above
    // would check no object at all.
    EXPECT_GT(texts, 30);
    EXPECT_GT(buttons, 30);
    for (const char* key : {"OutputDevice", "InputChannels", "ExternalMixer", "buffersize", "applyaudiosettings",
                            "cuemode", "eqtype", "Warn When Loading New Track", "jogbendsensitivity",
                            "midipitchsliderrelative", "MidiReconnect"})
        EXPECT_TRUE(keys.count(key)) << key;
    // Its eq button cycles the type.
    SkinObject* eq = window->getObject("eqtypebutton");
    ASSERT_NE(eq, nullptr);
    // A known start: one press and one release together must make a single step, from 0 to 2.
    // Sending both matches a real click.
    app->setEQType(0);
    ui->handleMouseClick(eq, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, window, 0, false);
    ui->handleMouseClick(eq, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, window, 0, true);
    EXPECT_EQ(app->EQTYPE, 2);
}

// ---- deck, mixing and controller keys ----

TEST_F(OptionValuesTest, CyclesAndChoicesOfDeckAndMixingSettings) {
    // The equaliser type cycles 0, 2, 1 and the decks' equalisers follow.
    app->setEQType(0);
    for (int expected : {2, 1, 0}) {
        press("eqtype");
        EXPECT_EQ(app->EQTYPE, expected);
        // The deck effects keep the type as a parameter of their own, so each deck is checked
        // along with the setting.
        for (VellmixPlayer* deck : app->decks)
            EXPECT_EQ(deck->effects->getParameter(vxfx::kEqualiser, vxfx::kEqualiserType), double(expected));
    }
    EXPECT_EQ(text("eqtype"), "Shelving");

    struct Case {
        const char* spec;
        int mode;
    } streaming[] = {{"streamingmode:yes", 1}, {"streamingmode:no", 0}, {"streamingmode:maybe", 0},
                     {"streamingmode:yes-or-smart", 2}, {"streamingmode:YES", 2}};
    // The rows run in order and show that an unknown choice keeps the mode: "maybe" stays at the 0
    // set by "no", and "YES" stays at 2 because the choice is compared with its letter case.
    for (const Case& c : streaming) {
        SCOPED_TRACE(c.spec);
        press(c.spec);
        EXPECT_EQ(app->STREAMINGMODE, c.mode);
    }
    EXPECT_EQ(text("streamingmode"), "Smart");
    press("streamingmode");
    EXPECT_TRUE(flag("StreamingMode")) << "smart → yes";

    // 2 is outside this setting's two modes: it has no text and a press does not move it. From 1 a
    // press goes to the other mode.
    app->DEFAULTMATCHMODE = 2;
    EXPECT_EQ(text("defaultmatchmode"), "0.0");
    press("defaultmatchmode");
    EXPECT_EQ(app->DEFAULTMATCHMODE, 2);
    app->DEFAULTMATCHMODE = 1;
    press("defaultmatchmode");
    EXPECT_EQ(text("defaultmatchmode"), "Sync Mode");
    // The seek mode treats a number out of range differently: it is shown as it is, and a press
    // brings it back into the cycle.
    app->HIDSEEKMODE = 7;
    EXPECT_EQ(text("defaultseekmode"), "7");
    press("defaultseekmode");
    EXPECT_EQ(text("defaultseekmode"), "Continuous Beats");

    // Switches: Yes/No texts, flags in any case, presses flip.
    app->AUTOMATCHBPM = true;
    // Started from true, so one press must give "No" and a false flag.
    press("automatchbpm");
    EXPECT_EQ(text("automatchbpm"), "No");
    EXPECT_FALSE(flag("AutoMatchBPM"));
    const bool dynamic = app->TEMPOCONTROL_DYNAMICQUALITY;
    press("tempocontrol_dynamicquality");
    EXPECT_NE(app->TEMPOCONTROL_DYNAMICQUALITY, dynamic);
    EXPECT_EQ(text("tempocontrol_dynamicquality"), "0.0") << "no text of its own";
    // Moved away from the middle first, so the centring that comes with disabling the crossfader
    // can be seen.
    app->setCrossfader(0.9, false);
    press("disablecrossfader");
    EXPECT_TRUE(app->DISABLECROSSFADER);
    EXPECT_DOUBLE_EQ(app->getCrossfader(false), 0.5);
}

TEST_F(OptionValuesTest, JogSensitivityKnobHasItsMiddleAtOne) {
    const std::string key = "jogscratchsensitivity";
    struct Case {
        double value, position;
    } cases[] = {{1.0, 0.5}, {10.0, 1.0}, {0.5, 0.25}, {5.5, 0.75}, {0.01, 0.005}};
    // The knob has two straight halves. Up to 1 the position is half the value, so 0.5 sits at
    // 0.25; above 1 it is 0.5 plus (value - 1) / 18, so 5.5 sits at 0.75. Both directions are
    // checked, as a mismatch would make the knob jump.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ui->setValueDbl(kOption, &key, 0, c.value);
        EXPECT_NEAR(ui->getValueDblRelative(kOption, &key, 0), c.position, 1e-9);
        ui->setValueDblRelative(kOption, &key, 0, c.position);
        EXPECT_NEAR(app->HIDJOGWHEELSCRATCHSENSITIVITY, c.value, 1e-9);
    }
    // The text shows the value left by the last row of the table.
    EXPECT_EQ(text(key), "0.01");
    ui->resetValue(kOption, &key, 0);
    EXPECT_EQ(app->HIDJOGWHEELSCRATCHSENSITIVITY, 1.0);
    const std::string bend = "jogbendsensitivity";
    // The limits describe the knob's range and do not restrict a value set directly: 20 is kept
    // although the maximum reads 10.
    ui->setValueDbl(kOption, &bend, 0, 20);
    EXPECT_EQ(app->HIDJOGWHEELBENDSENSITIVITY, 20) << "stored as given";
    EXPECT_EQ(ui->getValueDblMin(kOption, &bend, 0), 0.01);
    EXPECT_EQ(ui->getValueDblMax(kOption, &bend, 0), 10);
}

TEST_F(OptionValuesTest, ControllerAssignmentsOffsetsAndPitchTabs) {
    // The smallest mapping that names the device and has the two pitch tabs switched between
    // further down.
    const std::string mapping = "<DEVICE><NAME>Mixer X</NAME><TYPE>midi</TYPE><tabs>"
                                "<tab><name>pitch_relative</name></tab><tab><name>pitch_absolute</name></tab>"
                                "</tabs></DEVICE>";
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Mixer X.xml", mapping));
    // The part before the first colon after the key is the device name, and the text after "=" is
    // the mapping file. The file must already be in the devices folder, since the press connects
    // the controller at once.
    press("MidiConfig:Mixer X:-:0:=Mixer X.xml");
    ASSERT_EQ(app->controllers.size(), 1u);
    HIDDevice* device = app->controllers[0];
    ASSERT_TRUE(device->isConnected());

    // Offsets: 2 gives 2, 3, 0, 1; one outside 0 to 3 is brought into range.
    struct Case {
        const char* offset;
        int map[4];
    } offsets[] = {{"2", {2, 3, 0, 1}}, {"-1", {3, 0, 1, 2}}, {"6", {2, 3, 0, 1}}, {"x", {0, 1, 2, 3}}};
    for (const Case& c : offsets) {
        SCOPED_TRACE(c.offset);
        press(std::string("MidiConfigPlayerOffset:Mixer X:-:0:=") + c.offset);
        // Entry i is i plus the offset, wrapped to 0 to 3: -1 starts at 3 and 6 starts at 2. Text
        // that is not a number counts as offset 0.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(device->getPlayerMapEntry(i), c.map[i]);
    }
    press("MidiConfigPlayerOffset:Other:-:0:=2");
    EXPECT_EQ(app->controllerAssignments.size(), 1u) << "no assignment: nothing";

    // The relative pitch switch selects the pitch tabs of every deck.
    app->HIDRELATIVEPITCHSLIDER = true;
    press("midipitchsliderrelative");
    EXPECT_EQ(text("midipitchsliderrelative"), "No");
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(device->isActiveTab("pitch_absolute", p, false)) << p;
    press("midipitchsliderrelative");
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(device->isActiveTab("pitch_relative", p, false)) << p;

    // "None" empties the mapping and reconnects (no mapping: not connected);
    // the name alone does nothing.
    press("MidiConfig:Mixer X");
    EXPECT_EQ(app->controllers.size(), 1u);
    // The assignment itself remains with an empty file name, but the controller leaves the list.
    // The device pointer taken above is not used from here on.
    press("MidiConfig:Mixer X:-:0:=None");
    ASSERT_EQ(app->controllerAssignments.size(), 1u);
    EXPECT_EQ(app->controllerAssignments[0].mappingFile, "");
    EXPECT_TRUE(app->controllers.empty());
    // "Mixer Y" is not on the fake MIDI system and still gets an assignment of its own. The third
    // field, 2, is kept as its device number.
    press("MidiConfig:Mixer Y:-:2:=Mixer X.xml");
    // Editing shows the skin's controller editor, and leaves it shown.
    SkinWindow* editor = addWindow(skin.get(), "_midieditor", "");
    // Pressed twice to show that the key opens the editor and does not toggle it.
    press("MidiConfigEdit:Mixer X");
    EXPECT_TRUE(editor->states[0].shown);
    press("MidiConfigEdit:Mixer X");
    EXPECT_TRUE(editor->states[0].shown);
    ASSERT_EQ(app->controllerAssignments.size(), 2u) << "a new device gets an assignment";
    EXPECT_EQ(app->controllerAssignments[1].deviceNumber, "2");
}

} // namespace
