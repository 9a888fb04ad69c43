// The preferences: the bridge over the front end's core and the window's
// filling and binding logic on a recording view (options by title, device
// and channel pop-ups over null devices, buffer items, controllers on a fake
// MIDI system, skin names, timecode defaults per deck); then, on a private
// Xvfb, Ctrl+Comma showing the skin's options window and a skin switch to
// the second default skin swapped in on the next frame.
#include <gtest/gtest.h>

#include <SDL_syswm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AudioLayer.h"
#include "ControllerTestDoubles.h"
#include "FrontEndTestUtil.h"
#include "HIDDevice.h"
#include "MainView.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "PreferencesBridge.h"
#include "RecordingPreferencesView.h"
#include "SeparateWindows.h"
#include "Skin.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "XvfbServer.h"
#include "modTools.h"

using frontend::PrefPopup;

namespace {

// The tests on this fixture need no display: they call the bridge functions and the window's
// handlers directly, then compare the core's fields with what the window wrote into the recording
// view. Each test calls initVLX itself, so it can prepare devices, files and skins before the core
// starts.
class PreferencesTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        NullAudio::reset();
        // Both lists get the same two names, so each fake device is a source and a destination at
        // once and should still give a single controller row.
        midi.sources = midi.destinations = {"Mixer X", "Pad Y"};
        setMidiSystem(&midi);
        makeDirectory(app + "/devices");
        // SkinNamesAndTheSkinOfTheNextStart counts this skin as one of its two names.
        vxtest::writeFile(app + "/skins/Beta.xml", fetest::skinText({{"main", 0, 0, 200, 100, 10, 20, 30}}));
    }
    void TearDown() override {
        FrontEndFixture::TearDown(); // the core goes first
        // The fake is a member of the fixture, so the global pointer to it is cleared before the
        // member is destroyed.
        setMidiSystem(nullptr);
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }
    FakeMidiSystem midi;
    fetest::RecordingPreferencesView view;
    // It keeps a reference to the view, so it is declared after it: members are built in order and
    // destroyed in reverse.
    frontend::PreferencesWindow window{view};
};

TEST_F(PreferencesTest, OptionsByTitleRoundTripAsFlagClickAndNumber) {
    frontend::initVLX();
    Vellmix* core = frontend::vlx;
    core->WRITETAGS = true;
    // The option is changed by value although the core may only offer a click that flips it, so
    // the current state has to be compared first. The second call below also uses other letter
    // case; a click there would turn the flag back on.
    frontend::setOptionValue("writetags", false, 0);
    EXPECT_FALSE(core->WRITETAGS);
    frontend::setOptionValue("WriteTags", false, 0); // already off: no click
    EXPECT_FALSE(frontend::getOptionValue("writetags", 0));
    core->PLFILEDOUBLECLICKACTION = 0;
    frontend::clickOptionButton("pldoubleclickaction", 0);
    EXPECT_EQ(core->PLFILEDOUBLECLICKACTION, 1) << "a press and a release step once";
    frontend::setOptionValueDbl("skinresize", 1.5, 0);
    EXPECT_EQ(frontend::getOptionValueDbl("skinresize", 0), 1.5);

    // The window's controls bound by title; the deck pop-up picks the slot.
    view.controls = {{false, "writetags"}, {true, "skinresize"}, {false, "InputDevice"}, {true, ""}};
    // The pop-up is filled by hand because this test never opens the window; the item's index is
    // the deck slot, so "Deck 3" is slot 2.
    for (int d = 0; d < 4; ++d) view.addItem(PrefPopup::VinylDeck, 0, "Deck " + std::to_string(d + 1));
    // The InputDevice check box shows whether the slot holds a non-zero device, so 5 in slot 2
    // must switch it on for that deck.
    core->INPUTDEVICE[2] = 5;
    view.selectItem(PrefPopup::VinylDeck, 0, 2);
    window.vinylControlDeckChanged();
    EXPECT_EQ(window.vinylControlDeck, 2);
    EXPECT_FALSE(view.controls[0].state);
    // The number set to 1.5 above comes back as text with six decimals.
    EXPECT_EQ(view.controls[1].text, "1.500000");
    EXPECT_TRUE(view.controls[2].state) << "slot 2 has an input device";
    EXPECT_EQ(view.controls[3].text, "") << "a field without a placeholder is not bound";
    view.selectItem(PrefPopup::VinylDeck, 0, 0);
    window.vinylControlDeckChanged();
    EXPECT_FALSE(view.controls[2].state) << "the controls follow the deck";

    // WRITETAGS is false at this point, so a true afterwards can only come from the handler.
    window.checkBoxChanged("writetags", true);
    EXPECT_TRUE(core->WRITETAGS);
    window.textEdited("buffersize", "512");
    EXPECT_EQ(core->BUFFERSIZE, 512);
    // The action stands at 1 from clickOptionButton above, so the expected 3 depends on that
    // earlier step.
    window.buttonPressed("pldoubleclickaction");
    EXPECT_EQ(core->PLFILEDOUBLECLICKACTION, 3);
}

// A device with six inputs: its pairs 1/2, 3/4, 5/6; choosing 3/4 stores
// channels 2 and 3; choosing another device keeps the channels.
TEST_F(PreferencesTest, DeviceAndChannelPopUpsFollowTheDevices) {
    NullAudioDevice six;
    six.name = "Six In";
    six.inputChannels = 6;
    six.pace = 0;
    six.stopAfterFrames = 1;
    // The device's id is what the configuration stores; its place in the list is looked up below,
    // because other devices may come before it.
    const AudioDeviceId sixId = NullAudio::add(six);
    frontend::initVLX();
    // Deck 0 starts on the six-channel device and deck 1 on id 0, which the pop-up must show as
    // item 0, the default device.
    frontend::setInputDeviceConfig(0, sixId, 0, 1);
    frontend::setInputDeviceConfig(1, 0, 0, 1);
    window.preferenceWindowOpened();

    std::vector<std::string> names;
    std::string name;
    unsigned long id = 0, found = 0;
    int sixIndex = -1;
    // The listing has no count: getDeviceName is called with rising indexes until it returns
    // false. If the device is not found, sixIndex stays -1 and the assertion below stops the test;
    // 0 is refused too, as that is the default entry.
    for (int n = 0; frontend::getDeviceName(n, name, true, &id); ++n) {
        names.push_back(name);
        if (id == sixId) sixIndex = n;
    }
    ASSERT_GE(sixIndex, 1);
    EXPECT_EQ(names[0], "Default Input Device");
    for (int deck = 0; deck < 4; ++deck) EXPECT_EQ(view.titles(PrefPopup::InputDevice, deck), names);
    EXPECT_EQ(view.selectedItem(PrefPopup::InputDevice, 0), sixIndex);
    EXPECT_EQ(view.selectedItem(PrefPopup::InputDevice, 1), 0);
    // Titles count channels from 1 and the configuration counts from 0: item n is titled 2n+1/2n+2
    // and stands for channels 2n and 2n+1.
    EXPECT_EQ(view.titles(PrefPopup::InputChannels, 0), (std::vector<std::string>{"1/2", "3/4", "5/6"}));
    EXPECT_EQ(view.selectedTitle(PrefPopup::InputChannels, 0), "1/2");

    // Selecting an item in the recording view changes nothing in the core; the handler has to be
    // called after it, and reads the choice from the view.
    view.selectItem(PrefPopup::InputChannels, 0, 1);
    window.inputChannelSelected(PrefPopup::InputChannels, 0);
    int left = -1, right = -1;
    frontend::getInputDeviceConfig(0, &found, &left, &right);
    EXPECT_EQ(found, sixId);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 3);

    // Deck 1 had channels 0 and 1 on the default device, so these must survive the change while
    // its channel list is refilled with three pairs.
    view.selectItem(PrefPopup::InputDevice, 1, sixIndex);
    window.inputDeviceSelected(PrefPopup::InputDevice, 1);
    frontend::getInputDeviceConfig(1, &found, &left, &right);
    EXPECT_EQ(found, sixId);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 1);
    EXPECT_EQ(view.titles(PrefPopup::InputChannels, 1).size(), 3u);
    frontend::getInputDeviceConfig(0, &found, &left, &right);
    EXPECT_EQ(left, 2) << "decks that were not the sender keep their settings";

    // Output mode.
    view.selectItem(PrefPopup::OutputMode, 0, 1);
    // Item 1 turns the internal mixer off; opening the window again must lead back to the same
    // item.
    window.outputModeChanged();
    EXPECT_FALSE(frontend::getOutputModeInternalMixer());
    window.preferenceWindowOpened();
    EXPECT_EQ(view.selectedItem(PrefPopup::OutputMode, 0), 1);
}

TEST_F(PreferencesTest, BufferItemsForDefaultTo2048) {
    frontend::initVLX();
    // Item 0 is the default, stored as 0 frames. From item 1 on, the size doubles from 64, so item
    // n is 64 times 2 to the power n-1: item 4 gives 64 * 8 = 512.
    struct Case {
        int frames, item;
    } cases[] = {{0, 0}, {64, 1}, {128, 2}, {256, 3}, {512, 4}, {1024, 5}, {2048, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // Clearing the selection keeps an item left from the round before from passing the check.
        view.selectItem(PrefPopup::BufferSize, 0, -1);
        frontend::setBufferSize(c.frames);
        window.preferenceWindowOpened();
        EXPECT_EQ(view.selectedItem(PrefPopup::BufferSize, 0), c.item);
        // The core's size is spoiled on purpose, so the right value can only return through
        // bufferSizeChanged reading the selected item.
        frontend::setBufferSize(777);
        window.bufferSizeChanged();
        EXPECT_EQ(frontend::getBufferSize(), c.frames);
    }
    // 300 matches no item, so the selection stays where the last round left it, at item 6 for
    // 2048.
    frontend::setBufferSize(300);
    window.preferenceWindowOpened();
    EXPECT_EQ(view.selectedItem(PrefPopup::BufferSize, 0), 6) << "an odd size leaves the selection";
}

TEST_F(PreferencesTest, ControllerRowsAndMappingChoice) {
    const std::string mapping = "<DEVICE><NAME>Mixer X</NAME><TYPE>midi</TYPE></DEVICE>";
    // The files are written before the core starts. Their names, after a leading "None", are the
    // choices expected in the configuration pop-up.
    for (const char* f : {"Alpha.xml", "Mixer X.xml", "Zulu.xml"}) vxtest::writeFile(app + "/devices/" + f, mapping);
    frontend::initVLX();
    frontend::vlx->setHIDConfig("Pad Y", "", "pady.xml"); // assigned, its mapping nowhere
    frontend::vlx->connectHIDs();
    window.fillControllers();
    EXPECT_EQ(view.controllerReloads, 1);
    ASSERT_EQ(window.numberOfRows(), 3);
    // The keyboard comes first, then the MIDI devices. Mixer X stays at "None" although a mapping
    // file of the same name exists, so a matching name alone does not assign it. Pad Y keeps
    // showing its assigned name even though that file is not in the folder.
    struct Row {
        const char *controller, *configuration, *status;
    } rows[] = {{"Keyboard", "None", "Not Connected"},
                {"Mixer X", "None", "Not Connected"},
                {"Pad Y", "pady.xml", "Not Connected"}};
    for (int r = 0; r < 3; ++r) {
        std::string text;
        ASSERT_TRUE(window.objectValue("Controller", r, &text));
        EXPECT_EQ(text, rows[r].controller);
        ASSERT_TRUE(window.objectValue("Configuration", r, &text));
        EXPECT_EQ(text, rows[r].configuration) << rows[r].controller;
        ASSERT_TRUE(window.objectValue("Status", r, &text));
        EXPECT_EQ(text, rows[r].status) << rows[r].controller;
    }
    std::string text;
    // With three rows the valid indexes are 0 to 2; a row past the end and an unknown column both
    // make objectValue return false.
    EXPECT_FALSE(window.objectValue("Controller", 3, &text));
    EXPECT_FALSE(window.objectValue("Other", 0, &text));
    EXPECT_EQ(view.titles(PrefPopup::ControllerConfiguration),
              (std::vector<std::string>{"None", "Alpha.xml", "Mixer X.xml", "Zulu.xml"}));

    // Choosing a mapping for Mixer X connects it.
    view.controllerRow = 1;
    // Item 2 of None, Alpha.xml, Mixer X.xml, Zulu.xml is the mapping for the row chosen above.
    view.selectItem(PrefPopup::ControllerConfiguration, 0, 2);
    window.midiControllerConfigurationChanged();
    ASSERT_TRUE(window.objectValue("Status", 1, &text));
    EXPECT_EQ(text, "Connected");
    ASSERT_TRUE(window.objectValue("Configuration", 1, &text));
    EXPECT_EQ(text, "Mixer X.xml");
    // The pop-up is moved to "None" without telling the window. midiControllerChanged must then
    // set it from the row's assignment, not store the pop-up's choice.
    view.selectItem(PrefPopup::ControllerConfiguration, 0, 0);
    window.midiControllerChanged();
    EXPECT_EQ(view.selectedTitle(PrefPopup::ControllerConfiguration), "Mixer X.xml");
    window.tableViewSelected();
    EXPECT_EQ(view.logLines, std::vector<std::string>{"the user just clicked on row 1"});
}

// Only ".xml" in that letter case names a skin; names are lower case.
TEST_F(PreferencesTest, SkinNamesAndTheSkinOfTheNextStart) {
    const std::string skin = fetest::skinText({{"main", 0, 0, 200, 100, 10, 20, 30}});
    for (const char* f : {"Club.xml", "Club.XML", "Readme.txt"}) vxtest::writeFile(app + "/skins/" + f, skin);
    frontend::initVLX();
    // The stored name is in capitals, yet "club" must be selected below, so the match ignores
    // letter case.
    frontend::vlx->SKIN = "CLUB";
    window.preferenceWindowOpened();
    std::vector<std::string> names = view.titles(PrefPopup::Skin); // in the folder's order
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"beta", "club"}));
    EXPECT_EQ(view.selectedTitle(PrefPopup::Skin), "club");
    // The folder's order is not fixed, so the index of "beta" is looked up; with two names it is 0
    // or 1.
    const int beta = view.titles(PrefPopup::Skin)[0] == "beta" ? 0 : 1;
    view.selectItem(PrefPopup::Skin, 0, beta);
    window.skinSelected();
    EXPECT_EQ(frontend::vlx->SKIN, "beta");
    std::string name;
    bool current = false;
    // The current flag must follow the skin just chosen. Two skins give indexes 0 and 1, so index
    // 2 below ends the listing.
    EXPECT_TRUE(frontend::getSkinName(beta, name, &current));
    EXPECT_TRUE(current);
    EXPECT_FALSE(frontend::getSkinName(2, name, &current));
}

TEST_F(PreferencesTest, TimecodeDefaultsOfTheChosenDeck) {
    frontend::initVLX();
    for (int d = 0; d < 4; ++d) view.addItem(PrefPopup::VinylDeck, 0, "Deck " + std::to_string(d + 1));
    // The tags differ from the item order on purpose: type 6 sits at item 2, so the window must
    // find it by its tag and not use the type as an index.
    for (int type : {4, 1, 6}) {
        view.addItem(PrefPopup::VinylType, 0, "type " + std::to_string(type));
        view.popup(PrefPopup::VinylType).items.back().tag = type;
    }
    // Item 0 stands for VC_RELATIVEMODE false and item 1 for true.
    for (const char* mode : {"Absolute", "Relative"}) view.addItem(PrefPopup::VinylMode, 0, mode);
    frontend::vlx->DEFAULTVINYL[3] = 6;
    frontend::vlx->VC_RELATIVEMODE[3] = true;
    view.selectItem(PrefPopup::VinylDeck, 0, 3);
    // This fills the type and mode pop-ups from deck 3; the two handlers called later must write
    // back to that same deck.
    window.vinylControlDeckChanged();
    EXPECT_EQ(view.selectedTitle(PrefPopup::VinylType), "type 6");
    EXPECT_EQ(view.selectedTitle(PrefPopup::VinylMode), "Relative");
    view.selectItem(PrefPopup::VinylType, 0, 1);
    window.defaultVinylTypeChanged();
    view.selectItem(PrefPopup::VinylMode, 0, 0);
    window.vinylDefaultModeChanged();
    EXPECT_EQ(frontend::vlx->DEFAULTVINYL[3], 1);
    EXPECT_FALSE(frontend::vlx->VC_RELATIVEMODE[3]);
    EXPECT_EQ(frontend::vlx->DEFAULTVINYL[0], 0) << "only the chosen deck";
}

// ---- on a private Xvfb ----

// Copies the program's default skins and support windows into the test's
// program folder.
void copyProgramData(const std::string& to) {
    // GoogleTest's ASSERT macros return from the function they stand in, which therefore has to
    // return void; a failure here ends this helper, not its caller.
    for (const std::string& sub : {"skins", "support"})
        ASSERT_TRUE(vxtest::runOk({"cp", "-R", std::string(VX_APP_SOURCE) + "/" + sub, to + "/"}));
}

// Created before the suite's first test and deleted after its last; null outside that time.
vxtest::XvfbServer* gServer = nullptr;

// One display for the suite: SDL stays connected to it between the tests.
class PreferencesWindowTest : public fetest::FrontEndFixture {
protected:
    // The screen is as wide as the first default skin, whose frame the skin switch test expects at
    // 1280 pixels.
    static void SetUpTestSuite() { gServer = new vxtest::XvfbServer("1280x800x24"); }
    static void TearDownTestSuite() {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override {
        FrontEndFixture::SetUp();
        ASSERT_TRUE(gServer->running());
        // SDL picks its display when the video part starts, so the private server has to be
        // selected before SDL_Init.
        gServer->useDisplay();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        setMidiSystem(&midi);
        // The skins must be in place before awake and the first steps, since the tests wait for
        // the core to load one.
        copyProgramData(app);
        view = std::make_unique<MainView>();
        ASSERT_TRUE(view->awake());
    }
    void TearDown() override {
        view.reset(); // deletes the core while the context still exists
        FrontEndFixture::TearDown();
        setMidiSystem(nullptr);
    }
    // Runs the program's main loop by hand: it handles waiting events, draws the separate windows,
    // steps the main view and only then asks the condition, so at least one step normally comes
    // before the first answer. It returns false when the time in milliseconds runs out.
    bool stepUntil(const std::function<bool()>& done, double ms = 10000) {
        const double end = timeGetExactTime() + ms;
        while (timeGetExactTime() < end) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) view->handleEvent(event);
            separatewindows::drawAll();
            view->singleStep();
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }
    std::string xid() const {
        // SDL refuses the query unless the structure carries the version the caller was built
        // with, so that is filled in first. The id is returned as decimal text for the command
        // line tools, or empty on failure.
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(view->window.sdlWindow(), &info)) return "";
        return std::to_string(static_cast<unsigned long>(info.info.x11.window));
    }
    // A window counts as shown when the skin's state says so and a separate view really exists for
    // it. Without a core, a skin or a window of that name the answer is false, so this can be
    // polled during start-up.
    bool shown(const char* window) {
        SkinWindow* w = frontend::vlx && frontend::vlx->skin ? frontend::vlx->skin->getWindow(window) : nullptr;
        return w && w->states[0].shown && separatewindows::viewOf(w, 0);
    }

    FakeMidiSystem midi;
    std::unique_ptr<MainView> view;
};

TEST_F(PreferencesWindowTest, CtrlCommaShowsTheSkinsOptionsWindow) {
    if (!vxtest::requireTool("xdotool")) FAIL() << "xdotool is missing";
    // The skin is waited for, as awake returning true does not by itself mean that one is loaded.
    ASSERT_TRUE(stepUntil([&] { return frontend::vlx && frontend::vlx->skin; }));
    ASSERT_NE(frontend::vlx->skin->getWindow("_options"), nullptr);
    EXPECT_FALSE(shown("_options"));
    const std::string window = xid();
    // xdotool sends the key to the focused window, and --sync waits until the focus has really
    // moved; otherwise the key could be lost.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "ctrl+comma"}));
    EXPECT_TRUE(stepUntil([&] { return shown("_options"); }));
    // A window of its own on the display.
    const auto found = vxtest::searchWindows({"--name", "^_options$"}, 10);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // The options window may have taken the focus, so the main window gets it back before the
    // second key press.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "key", "ctrl+comma"}));
    EXPECT_TRUE(stepUntil([&] { return !shown("_options"); })) << "the command toggles it";
}

// "Skin:" with the second default skin: drawn in the next frame in place of
// the first (the window takes its size, a generator region shows its panel
// colour), the old skin's separate windows close, and the settings file
// written at the quit names it.
TEST_F(PreferencesWindowTest, SkinSwitchDrawsTheSecondDefaultSkinOnTheNextFrame) {
    if (!vxtest::requireTool("import") || !vxtest::requireTool("convert")) FAIL() << "ImageMagick is missing";
    ASSERT_TRUE(stepUntil([&] { return frontend::vlx && frontend::vlx->skin; }));
    // Waiting for the first skin's width makes the later change to 1024 a real change.
    ASSERT_TRUE(stepUntil([&] { return view->window.frame().width == 1280; }));
    // Kept for comparing pointers; nothing is read through it after the swap.
    Skin* first = frontend::vlx->skin;
    const std::string sampler = "_sampler";
    // Opens a separate window of the old skin, so that there is one to close at the switch.
    frontend::interface->handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &sampler, 0, false, 0);
    ASSERT_TRUE(stepUntil([&] { return shown("_sampler"); }));

    const std::string choice = "Skin:dozezu_small";
    frontend::interface->handleMouseClickSimple(SKINVALUE_OPTION, &choice, 0, false, 0);
    // After this second call the choice is held in pendingSkin while the core still uses the old
    // skin; the swap is left to the next step.
    frontend::interface->handleMouseClickSimple(SKINVALUE_OPTION, &choice, 0, true, 0);
    ASSERT_NE(frontend::interface->pendingSkin, nullptr);
    EXPECT_EQ(frontend::vlx->skin, first) << "nothing changes before the next frame";
    // A single step instead of stepUntil, because the swap must happen in the very next frame.
    view->singleStep();
    Skin* second = frontend::vlx->skin;
    ASSERT_NE(second, first);
    EXPECT_EQ(second->designWidth, 1024);
    // The new size passes through the X server, so unlike the swap it may take several steps to
    // arrive.
    ASSERT_TRUE(stepUntil([&] { return view->window.frame().width == 1024 && view->window.frame().height == 600; }));
    EXPECT_TRUE(separatewindows::views().empty()) << "the old skin's sampler window closed";

    // The small skin's layout: 3 x 3 pixels left of the first deck's disc
    // hold the window background, under the CPU meter the panel.
    auto placed = [](const char* window, const char* object) {
        // Each layout row has eight fields split by tabs; fields 3 to 6 are used as left, top,
        // width and height. An object that is not found gives an empty vector, which the size
        // checks below catch before it is indexed.
        for (const std::string& line : strsplit(vxtest::readFile(std::string(VX_APP_SOURCE) +
                                                                 "/skins/dozezu/layout.txt"), "\n")) {
            const std::vector<std::string> f = strsplit(line, "\t");
            if (f.size() == 8 && f[0] == window && f[1] == "0" && f[2] == object)
                return std::vector<int>{strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])};
        }
        return std::vector<int>{};
    };
    const std::vector<int> disc = placed("player", "disc"), cpu = placed("main", "cpu");
    ASSERT_EQ(disc.size(), 4u);
    ASSERT_EQ(cpu.size(), 4u);
    const std::string shot = dir.path() + "/shot.png";
    std::string colours;
    // In the order of the two probes: the window background beside the disc, then the panel under
    // the meter.
    const std::string expected = "srgb(24,28,34) srgb(36,42,52)";
    for (int i = 0; i < 50 && colours != expected; ++i) {
        // The condition is never true, so this simply runs the program for 100 ms, and its false
        // result is expected. The picture on the display can lag behind the frame, hence up to 50
        // tries.
        stepUntil([] { return false; }, 100);
        ASSERT_TRUE(vxtest::runOk({"import", "-window", xid(), shot}));
        // One probe is 3 pixels left of the disc and 5 below its top; the other is 2 pixels past
        // the meter's height. A meter at y 10 and 20 high would be probed at y 32.
        colours = vxtest::run({"convert", shot, "-format",
                               "%[pixel:p{" + std::to_string(disc[0] - 3) + "," + std::to_string(disc[1] + 5) +
                                   "}] %[pixel:p{" + std::to_string(cpu[0] + 5) + "," +
                                   std::to_string(cpu[1] + cpu[3] + 2) + "}]",
                               "info:"})
                      .out;
    }
    EXPECT_EQ(colours, expected);

    // Called here and not left to TearDown, so the settings file can be read while the test is
    // still running.
    frontend::destroyStuff(); // the quit writes the settings
    const std::string settings = vxtest::readFile(support() + "/" + Vellmix::kSettingsFileName);
    EXPECT_NE(settings.find("<SKIN>dozezu_small</SKIN>"), std::string::npos) << settings.substr(0, 400);
}

} // namespace
