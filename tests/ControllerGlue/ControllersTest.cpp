// Controllers in the application: connecting the assignments (where mapping
// files are found, availability, deck offsets, the pitch-slider tab, the
// keyboard controller), the settings window's device and object rows, the
// skin layer's controller calls, and the shipped generic MIDI mapping driven
// end to end through a MIDI client test double (the read thread's handler,
// under the controls lock) into the skin command layer.
#include "ControllerTestDoubles.h"
#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "VellmixSkinInterface.h"
#include "VellmixTestUtil.h"

#include <gtest/gtest.h>

namespace {

using vellmixtest::HomeFixture;

// The application's skin command layer, recording what controllers ask of it.
class RecordingInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    struct tCall {
        std::string kind;
        int value;
        int player;
        double x;
    };
    void handleMouseClickSimple(int value, const std::string*, int player, bool up, int) override {
        calls.push_back({up ? "release" : "press", value, player, 0});
    }
    void setValueDblRelative(int value, const std::string*, int player, double x) override {
        calls.push_back({"set", value, player, x});
    }
    void handleJogWheel(int value, const std::string*, int player, double delta, double, double) override {
        calls.push_back({"jog", value, player, delta});
    }
    void handleSliderRelative(int value, const std::string*, int player, double delta) override {
        calls.push_back({"slide", value, player, delta});
    }
    // The seams under test, reachable from the test.
    using VellmixSkinInterface::controllerSelectTabTemporary;
    using VellmixSkinInterface::learnControlPlayerMode;
    using VellmixSkinInterface::learnControlStore;
    std::vector<tCall> calls;
};

const char* kPitchMapping = R"(<DEVICE>
	<NAME>Pitch Box</NAME>
	<TYPE>midi</TYPE>
<tabs>
	<tab>
	<name>pitch_absolute</name>
		<input><type>slider</type><value>pitch</value><bytes>b0 01 VV</bytes></input>
	</tab>
	<tab>
	<name>pitch_relative</name>
		<input><type>sliderrelative</type><value>pitch</value><bytes>b0 01 VV</bytes></input>
	</tab>
</tabs>
</DEVICE>
)";

class ControllersTest : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        midi.sources = {"Generic MIDI", "Pitch Box"};
        midi.destinations = {"Generic MIDI", "Pitch Box"};
        setMidiSystem(&midi);
        app = new Vellmix();
        skin = new RecordingInterface(app);
        app->skinInterface = skin;
    }
    void TearDown() override {
        delete app;
        delete skin;
        HomeFixture::TearDown();
    }
    int code(const char* name) { return skin->getValue(name); }
    HIDDevice* controllerNamed(const std::string& name) {
        for (HIDDevice* device : app->controllers)
            if (device->connectName == name)
                return device;
        return nullptr;
    }
    static std::string currentTab(HIDDevice* device, int slot) {
        for (HIDTabGroup* group : device->tabGroups)
            if (HIDTab* tab = group->getCurrentTab(slot); tab && !tab->name.empty())
                return tab->name;
        return std::string();
    }
    FakeMidiClient* clientOf(HIDDevice* device) {
        for (FakeMidiClient* client : midi.clients)
            if (static_cast<MidiClient*>(client) == device->midiClient)
                return client;
        return nullptr;
    }

    FakeMidiSystem midi;
    Vellmix* app = nullptr;
    RecordingInterface* skin = nullptr;
};

TEST_F(ControllersTest, AssignmentsConnectWithTheirMappingsAndDeckOffsets) {
    // "Pitch Box.xml" only in the support folder; the generic mapping also as
    // an absolute path given as it is.
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Pitch Box.xml", kPitchMapping));
    const std::string given = dir.file("my generic.xml");
    ASSERT_TRUE(vxtest::writeFile(given, vxtest::readFile(app->appFolder + "/devices/Generic MIDI.xml")));
    app->controllerAssignments = {
        {"Generic MIDI", "0", 1, given},
        {"Keyboard", "0", -1, "Keyboard.xml"},          // from the program's folder
        {"Pitch Box", "0", 0, "Pitch Box.xml"},          // from the support folder
        {"Missing Device", "0", 0, "Generic MIDI.xml"},  // not available
        {"Pitch Box", "1", 0, "nowhere.xml"},           // no mapping file anywhere
    };
    app->connectHIDs();
    ASSERT_EQ(app->controllers.size(), 3u);
    HIDDevice* generic = controllerNamed("Generic MIDI");
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->sourcePath, given);
    EXPECT_EQ(generic->getPlayerMapEntry(0), 1);  // offset 1: deck 0 drives deck 1 ...
    EXPECT_EQ(generic->getPlayerMapEntry(3), 0);  // ... and deck 3 drives deck 0
    HIDDevice* keyboard = controllerNamed("Keyboard");
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(app->keyboardController, keyboard);
    EXPECT_EQ(keyboard->sourcePath, app->appFolder + "/devices/Keyboard.xml");
    EXPECT_EQ(keyboard->getPlayerMapEntry(0), 3);  // a negative offset is reduced into 0-3
    EXPECT_EQ(keyboard->getPlayerMapEntry(1), 0);
    HIDDevice* pitch = controllerNamed("Pitch Box");
    ASSERT_NE(pitch, nullptr);
    EXPECT_EQ(pitch->sourcePath, support() + "/devices/Pitch Box.xml");
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(currentTab(pitch, slot), "pitch_relative");

    // The keyboard controller gets key events: "a" plays deck 0, mapped to deck 3.
    skin->calls.clear();
    app->handleControllerKey("a", true);
    app->handleControllerKey("a", false);
    ASSERT_EQ(skin->calls.size(), 2u);
    EXPECT_EQ(skin->calls[0].kind, "press");
    EXPECT_EQ(skin->calls[0].value, code("play"));
    EXPECT_EQ(skin->calls[0].player, 3);
    EXPECT_EQ(skin->calls[1].kind, "release");

    // A reconnect builds new devices; absolute pitch sliders select the other tab.
    app->HIDRELATIVEPITCHSLIDER = false;
    app->connectHIDs();
    pitch = controllerNamed("Pitch Box");
    ASSERT_NE(pitch, nullptr);
    EXPECT_EQ(currentTab(pitch, 2), "pitch_absolute");
    EXPECT_EQ(midi.clients.size(), 2u) << "the old devices' clients are gone";

    // Without a keyboard assignment key events reach no controller.
    app->controllerAssignments.erase(app->controllerAssignments.begin() + 1);
    app->connectHIDs();
    EXPECT_EQ(app->keyboardController, nullptr);
    skin->calls.clear();
    app->handleControllerKey("a", true);
    EXPECT_TRUE(skin->calls.empty());
}

TEST_F(ControllersTest, ADeviceThatDoesNotConnectIsDeleted) {
    // Listed, so available, but the MIDI system cannot make its client.
    class NoClients : public FakeMidiSystem {
    public:
        MidiClient* createClient(const std::string&, tMidiPacketHandler, void*, pthread_mutex_t*) override {
            return nullptr;
        }
    } refusing;
    refusing.sources = {"Generic MIDI"};
    setMidiSystem(&refusing);
    app->controllerAssignments = {{"Generic MIDI", "0", 0, "Generic MIDI.xml"}};
    app->connectHIDs();  // ASan: the unconnected device is deleted, not leaked
    EXPECT_TRUE(app->controllers.empty());
    setMidiSystem(&midi);
}

TEST_F(ControllersTest, DeviceRowsWithAndWithoutAssignments) {
    using Rows = std::vector<std::vector<std::string>>;
    auto texts = [&] {
        Rows rows;
        for (const auto& row : app->getControllerDeviceRows())
            rows.push_back(row.texts);
        return rows;
    };
    EXPECT_EQ(texts(), (Rows{{"Keyboard", "", "Not Connected", "0"},
                             {"Generic MIDI", "", "Not Connected", "0"},
                             {"Pitch Box", "", "Not Connected", "0"}}));
    app->controllerAssignments = {{"Generic MIDI", "0", 0, "Generic MIDI.xml"}};
    app->connectHIDs();
    EXPECT_EQ(texts(), (Rows{{"Keyboard", "", "Not Connected", "0"},
                             {"Generic MIDI", "Generic MIDI.xml", "Connected", "0"},
                             {"Pitch Box", "", "Not Connected", "0"}}));
}

TEST_F(ControllersTest, ObjectRowsShowTabsPatternsNamesAndDecks) {
    app->controllerAssignments = {{"Generic MIDI", "0", 0, "Generic MIDI.xml"}};
    app->connectHIDs();
    HIDDevice* generic = controllerNamed("Generic MIDI");
    ASSERT_NE(generic, nullptr);
    generic->tabGroups[0]->tabs[0]->inputs[0]->playerKind = HIDPLAYER_ACTIVE;
    const auto rows = app->getControllerObjectRows(generic);
    // The top-level objects come as the first group, with an unnamed tab.
    ASSERT_GE(rows.size(), 9u);
    EXPECT_EQ(rows[0].texts, std::vector<std::string>{"Tabs"});
    EXPECT_EQ(rows[0].level, 2);
    EXPECT_EQ(rows[1].texts, std::vector<std::string>{"Tab"});
    EXPECT_EQ(rows[1].level, 1);
    EXPECT_EQ(rows[2].texts, (std::vector<std::string>{"9P 40 NZ 8P 40 VA ", "button", "tabselecttemporary", "shift", "A"}));
    EXPECT_EQ(rows[2].object, generic->tabGroups[0]->tabs[0]->inputs[0]);
    EXPECT_EQ(rows[2].level, 0);
    EXPECT_EQ(rows[3].texts, (std::vector<std::string>{"bP 07 VV ", "slider", "volume_player", "", "0"}));
    size_t normal = 0;
    while (normal < rows.size() && rows[normal].texts[0] != "normal")
        ++normal;
    ASSERT_LT(normal + 2, rows.size());
    EXPECT_EQ(rows[normal - 1].texts, std::vector<std::string>{"Tabs"});
    EXPECT_EQ(rows[normal + 1].texts, (std::vector<std::string>{"9P 30 NZ ", "button", "play", "", "0"}));
    EXPECT_EQ(rows[normal + 2].texts, (std::vector<std::string>{"bP 31 NZ bP 31 00 ", "button", "cue", "", "0"}));
    // Output objects are not listed: one row per input.
    size_t inputs = 0, objectRows = 0;
    for (HIDTabGroup* group : generic->tabGroups)
        for (HIDTab* tab : group->tabs)
            inputs += tab->inputs.size();
    for (const auto& row : rows)
        objectRows += row.object ? 1 : 0;
    EXPECT_EQ(objectRows, inputs);
    EXPECT_TRUE(app->getControllerObjectRows(nullptr).empty());
}

TEST_F(ControllersTest, SkinLayerLearnsIntoObjectsAndSelectsTabs) {
    app->controllerAssignments = {{"Generic MIDI", "0", 0, "Generic MIDI.xml"}};
    app->connectHIDs();
    HIDDevice* generic = controllerNamed("Generic MIDI");
    ASSERT_NE(generic, nullptr);
    HIDObject* object = generic->tabGroups[0]->tabs[0]->inputs[0];
    object->playerKind = HIDPLAYER_ACTIVE;
    EXPECT_EQ(skin->learnControlPlayerMode(object), HIDPLAYER_ACTIVE);
    EXPECT_EQ(skin->learnControlPlayerMode(nullptr), 0);
    skin->learnControlStore(object, 77, 3, "x", false, 2);
    EXPECT_EQ(object->value, 77);
    EXPECT_EQ(object->type, 3);
    EXPECT_EQ(object->specifier, "x");
    EXPECT_EQ(object->player, 0);
    skin->learnControlStore(object, 77, 3, "x", true, 2);
    EXPECT_EQ(object->player, 2);
    skin->learnControlStore(nullptr, 1, 1, "", true, 1);  // nothing to learn into
    skin->controllerSelectTabTemporary(generic, "shift", 1, false, 0);
    EXPECT_EQ(currentTab(generic, 1), "shift");
    skin->controllerSelectTabTemporary(generic, "shift", 1, true, 0);
    EXPECT_EQ(currentTab(generic, 1), "normal");
}

// The deck's jog mode selects its tab on connected controllers only.
TEST_F(ControllersTest, JogModeTabsReachConnectedControllersOnly) {
    const std::string jogMapping = R"(<DEVICE>
	<NAME>Jog Box</NAME>
	<TYPE>midi</TYPE>
<tabs>
	<tab><name>jog_scratch</name></tab>
	<tab><name>jog_browse</name></tab>
</tabs>
</DEVICE>
)";
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Jog Box.xml", jogMapping));
    app->controllerAssignments = {{"Generic MIDI", "0", 0, "Jog Box.xml"}, {"Pitch Box", "0", 0, "Jog Box.xml"}};
    app->connectHIDs();
    ASSERT_EQ(app->controllers.size(), 2u);
    app->controllers[1]->disconnect();
    app->selectControllerTab("jog_browse", 2);
    EXPECT_EQ(currentTab(app->controllers[0], 2), "jog_browse");
    EXPECT_EQ(currentTab(app->controllers[0], 1), "jog_scratch");
    EXPECT_EQ(currentTab(app->controllers[1], 2), "jog_scratch");
    app->selectControllerTab("jog_browse", 4);  // no such deck: nothing
    app->selectControllerTab("jog_browse", -1);
}

// The shipped generic mapping, message by message, as the MIDI read thread
// hands them over (under the controls lock).
TEST_F(ControllersTest, GenericMappingDrivesTheSkinLayerEndToEnd) {
    app->controllerAssignments = {{"Generic MIDI", "0", 0, "Generic MIDI.xml"}};
    app->connectHIDs();
    HIDDevice* generic = controllerNamed("Generic MIDI");
    ASSERT_NE(generic, nullptr);
    FakeMidiClient* client = clientOf(generic);
    ASSERT_NE(client, nullptr);
    auto deliver = [&](std::vector<uint8_t> bytes) {
        skin->calls.clear();
        client->deliver(bytes);
        return skin->calls;
    };
    // Fader CC on channel 1: deck 1's volume.
    auto calls = deliver({0xb1, 0x07, 0x40});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "set");
    EXPECT_EQ(calls[0].value, code("volume_player"));
    EXPECT_EQ(calls[0].player, 1);
    EXPECT_DOUBLE_EQ(calls[0].x, 0.5);
    // 14-bit pitch fader: the high byte alone changes nothing, then exactly 1.0.
    EXPECT_TRUE(deliver({0xb0, 0x01, 0x7f}).empty());
    calls = deliver({0xb0, 0x21, 0x7f});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, code("pitch"));
    EXPECT_EQ(calls[0].x, 1.0);
    // Relative jog: +2 and -1 steps on the disc.
    calls = deliver({0xb2, 0x10, 0x42});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "jog");
    EXPECT_EQ(calls[0].value, code("disc"));
    EXPECT_EQ(calls[0].player, 2);
    EXPECT_DOUBLE_EQ(calls[0].x, 2.0);
    calls = deliver({0xb2, 0x10, 0x3f});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].x, -1.0);
    // Shift held on deck 0: the jog bends and play becomes pause; deck 2 is untouched.
    EXPECT_TRUE(deliver({0x90, 0x40, 0x7f}).empty());
    EXPECT_EQ(currentTab(generic, 0), "shift");
    EXPECT_EQ(currentTab(generic, 2), "normal");
    calls = deliver({0xb0, 0x10, 0x41});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, code("pitchbend"));
    calls = deliver({0x90, 0x30, 0x7f});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, code("pause"));
    deliver({0x80, 0x40, 0x00});
    EXPECT_EQ(currentTab(generic, 0), "normal");
    calls = deliver({0x90, 0x30, 0x7f});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, code("play"));
    EXPECT_EQ(calls[0].kind, "press");
    EXPECT_EQ(calls[1].kind, "release");
    // The frame tick runs the controllers (their outputs and triggers).
    app->update();
}

}  // namespace
