// Controller set-up in the options window on the real application object
// with a fake MIDI controller: the controller and deck-offset menus of the
// device list, the learn window's fields, menus (filtered by the shipped
// vocabulary lists), byte-pattern candidates from recorded messages, tab
// moves, click capture, saving a mapping (checked with xmllint), adding and
// deleting controls, and keys: the search field, F5 on a file list, key learn
// and the hand-over to the keyboard controller.
#include "ControllerTestDoubles.h"
#include "SkinValuesTestUtil.h"

#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "KeyCodes.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinRect.h"
#include "modTools.h"

#include <algorithm>

using namespace skinvalues;

namespace {

constexpr int kHidLearn = 188;

const char* kMixerMapping = R"(<DEVICE>
	<NAME>Mixer X</NAME>
	<TYPE>midi</TYPE>
<tabs>
	<tab>
	<name>First</name>
		<input><type>button</type><value>play</value><bytes_down>90 10 7f</bytes_down></input>
		<input><type>slider</type><value>volume_player</value><bytes>b0 01 VV</bytes></input>
	</tab>
	<tab>
	<name>Second</name>
	</tab>
</tabs>
</DEVICE>
)";

const char* kKeysMapping = R"(<DEVICE>
	<NAME>Keys</NAME>
	<TYPE>keyboard</TYPE>
<tabs>
	<tab><name>kb_default</name>
		<input><type>button</type><value>keyboard</value><valuespecifier>play 1</valuespecifier><bytes>a</bytes></input>
		<input><type>button</type><value>keyboard</value><valuespecifier>pause 1</valuespecifier><bytes>ENTER</bytes></input>
	</tab>
	<tab><name>kb_ctrl</name></tab>
	<tab><name>kb_shift</name></tab>
</tabs>
</DEVICE>
)";

// Records the keyboard commands that keys fire, and the input box asked for.
class LearnInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button) override {
        if (value == 230) {
            keyboard.push_back(std::string(up ? "up " : "down ") + (specifier ? *specifier : ""));
            return;
        }
        VellmixSkinInterface::handleMouseClickSimple(value, specifier, player, up, button);
    }
    void showInputBox(int value, const std::string* specifier, int player, const std::string& message,
                      const std::string& defaultText) override {
        inputBox = std::to_string(value) + "|" + (specifier ? *specifier : "") + "|" + std::to_string(player) + "|" +
                   message + "|" + defaultText;
    }
    std::vector<std::string> keyboard;
    std::string inputBox;
};

class ControllerLearnTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        midi.sources = midi.destinations = {"Mixer X"};
        setMidiSystem(&midi);
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<LearnInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        options = addWindow(skin.get(), "_options",
                            object(0, "devices", "listbox", "mididevices") + object(0, "objects", "listbox", "hidobjects") +
                                object(0, "field", "button", "hidlearn") + object(0, "learnbox", "textbox", "hidlearn"));
        deckWindow = addWindow(skin.get(), "deck", object(0, "fader", "slider", "crossfader") +
                                                       object(0, "label", "text", "crossfader") +
                                                       object(0, "search", "textbox", "searchfield") +
                                                       object(0, "files", "listbox", "files"));
        popup = addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
        app->skinReady = true;
        ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Mixer X.xml", kMixerMapping));
    }
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    HIDDevice* connectMixer() {
        app->controllerAssignments = {{"Mixer X", "0", 0, "Mixer X.xml"}};
        app->connectHIDs();
        EXPECT_EQ(app->controllers.size(), 1u);
        return app->controllers.empty() ? nullptr : app->controllers[0];
    }
    // Presses the learn button with a command, as a menu row would.
    void learn(const std::string& command, int player = 0) {
        SkinObject* o = options->getObject("field");
        o->specifier = command;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, options, player, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, options, player, true);
    }
    std::string field(const std::string& name) { return ui->getValueStr(kHidLearn, &name, 0); }

    struct Row {
        std::string text, value, specifier, player;
        bool bold;
        uint32_t color;
    };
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
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const Row& r : menu()) out.push_back(r.text);
        return out;
    }
    std::string bold() {
        for (const Row& r : menu())
            if (r.bold) return r.text;
        return "";
    }
    // Picks the menu row with that text.
    void pick(const std::string& text) {
        const std::vector<Row> rows = menu();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].text == text) {
                ui->handleItemClick(popup->getObject("list"), {int(i)}, SKINBUTTON_LEFT, 0);
                return;
            }
        ADD_FAILURE() << "no row " << text;
    }
    // Clicks the device list's row of that device.
    void deviceRowClick(const std::string& name, int action) {
        SkinObject* list = options->getObject("devices");
        SkinListBox* box = ui->getListBox(list);
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < box->getNbItems(); ++i)
            if (*box->getRow(unsigned(i))->getColumn(0) == name) {
                ui->handleItemClick(list, {i}, action, 0);
                return;
            }
        ADD_FAILURE() << "no device row " << name;
    }
    static bool holds(HIDTab* tab, HIDObject* o) {
        return std::find(tab->inputs.begin(), tab->inputs.end(), o) != tab->inputs.end();
    }
    void key(SkinObject* o, int code, const std::string& text, bool up) { ui->handleKeyPress(o, code, text, up, 0); }

    FakeMidiSystem midi;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<LearnInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* options = nullptr;
    SkinWindow* deckWindow = nullptr;
    SkinWindow* popup = nullptr;
};

TEST_F(ControllerLearnTest, ControllerMenuListsUserMappingsBeforeNativeOnes) {
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Club.xml", kMixerMapping));
    HIDDevice* device = connectMixer();
    deviceRowClick("Mixer X", 1);
    EXPECT_EQ(app->learnDevice, device);
    const std::vector<Row> rows = menu();
    ASSERT_GE(rows.size(), 9u);
    const std::vector<std::string> head = {"- Modify Mapping -", "Edit Mixer X.xml...", "- Mappings -", "None",
                                           "- User Mappings -", "Club.xml", "Mixer X.xml", "- Native Mappings -"};
    const std::vector<std::string> shown = texts();
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 8), head);
    EXPECT_EQ(rows[1].specifier, "MidiConfigEdit:Mixer X.xml");
    EXPECT_EQ(rows[3].specifier, "MidiConfig:Mixer X:-:0:=None");
    EXPECT_EQ(rows[6].specifier, "MidiConfig:Mixer X:-:0:=Mixer X.xml");
    EXPECT_EQ(rows[6].value, "Option");
    EXPECT_EQ(rows[0].color, 0xC0C0C0u);
    EXPECT_EQ(rows[0].value, "");
    EXPECT_EQ(bold(), "Mixer X.xml") << "the current mapping, among the user mappings";
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Generic MIDI.xml"), shown.end());

    // Picking a native mapping assigns it through the option value.
    pick("Generic MIDI.xml");
    EXPECT_EQ(app->controllerAssignments[0].mappingFile, "Generic MIDI.xml");
    deviceRowClick("Mixer X", 1);
    EXPECT_EQ(bold(), "Generic MIDI.xml");

    // The offset menu: a header, +0 to +3, the assignment's offset bold.
    app->controllerAssignments[0].deckOffset = 2;
    deviceRowClick("Mixer X", 2);
    EXPECT_EQ(texts(), (std::vector<std::string>{"- Player offset -", "+0", "+1", "+2", "+3"}));
    EXPECT_EQ(bold(), "+2");
    EXPECT_EQ(menu()[4].specifier, "MidiConfigPlayerOffset:Mixer X:-:0:=3");
    // A device without an assignment gets no menu.
    deviceRowClick("Keyboard", 2);
    EXPECT_TRUE(menu().empty());
}

TEST_F(ControllerLearnTest, LearnFieldsMenusAndPatterns) {
    HIDDevice* device = connectMixer();
    ASSERT_NE(device, nullptr);
    app->learnDevice = device;
    HIDTab* first = device->getTab("First");
    HIDTab* second = device->getTab("Second");
    HIDObject* slider = first->inputs[1];
    EXPECT_EQ(field("type"), "") << "no learn object";

    // A row of the object list picks the control.
    SkinObject* objects = options->getObject("objects");
    SkinListBox* box = ui->getListBox(objects);
    ASSERT_NE(box, nullptr);
    app->updateHIDDeviceObjectsLB();
    for (int i = 0; i < box->getNbItems(); ++i)
        if (box->getRow(unsigned(i))->data == slider) ui->handleItemClick(objects, {i}, SKINBUTTON_LEFT, 0);
    ASSERT_EQ(app->learnObject, slider);

    struct Field {
        const char* name;
        const char* text;
    } fields[] = {{"type", "slider"}, {"value", "volume_player"}, {"valuespecifier", ""}, {"player", "1"},
                  {"bytes", "b0 01 VV"},  {"bytes_down", ""},          {"tab", "First"},      {"other", ""}};
    for (const Field& f : fields) EXPECT_EQ(field(f.name), f.text) << f.name;

    // Type menu: the controller types of the shipped list, the current bold.
    learn("type");
    std::vector<std::string> types = texts();
    EXPECT_NE(std::find(types.begin(), types.end(), "knob"), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), "listbox"), types.end());
    EXPECT_EQ(bold(), "slider");
    EXPECT_EQ(menu()[0].value, "HidLearn");
    // Value menu: values used with sliders.
    learn("value");
    std::vector<std::string> values = texts();
    EXPECT_NE(std::find(values.begin(), values.end(), "crossfader"), values.end());
    EXPECT_EQ(std::find(values.begin(), values.end(), "play"), values.end());
    EXPECT_EQ(bold(), "volume_player");
    pick("crossfader");
    EXPECT_EQ(slider->value, ui->getValue("crossfader"));
    // Specifier menu of a tab selection: the listed tab names, then the controller's tabs.
    learn("value:tabselect");
    learn("valuespecifier");
    std::vector<std::string> specs = texts();
    EXPECT_NE(std::find(specs.begin(), specs.end(), "jog_bend"), specs.end());
    EXPECT_NE(std::find(specs.begin(), specs.end(), "Second"), specs.end());
    EXPECT_EQ(std::find(specs.begin(), specs.end(), "cdj900"), specs.end());
    pick("Second");
    EXPECT_EQ(field("valuespecifier"), "Second");

    // Players.
    learn("player:-1");
    EXPECT_EQ(slider->playerKind, HIDPLAYER_ACTIVE);
    EXPECT_EQ(field("player"), "Active");
    learn("player");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Active", "1", "2", "3", "4"}));
    EXPECT_EQ(bold(), "Active");
    learn("player:2");
    EXPECT_EQ(slider->playerKind, HIDPLAYER_NUMBER);
    EXPECT_EQ(field("player"), "3");

    // Tabs: a grey header per group, the holder bold; a move; an unknown name only refills.
    learn("tab");
    EXPECT_EQ(texts(), (std::vector<std::string>{"---", "", "---", "First", "Second"})) << "the default group first";
    EXPECT_EQ(menu()[0].color, 0x808080u);
    EXPECT_EQ(bold(), "First");
    pick("Second");
    EXPECT_TRUE(holds(second, slider));
    EXPECT_FALSE(holds(first, slider));
    learn("tab:nowhere");
    EXPECT_TRUE(holds(second, slider));

    // Byte candidates from the recorded messages, newest first.
    device->learnMode = true;
    for (std::vector<int> m : {std::vector<int>{0x90, 0x40, 0x40}, {0x90, 0x40, 0x00}, {0xb0, 0x07, 0x7f}, {0xf8}})
        device->handleMessage(m, 0.0);
    EXPECT_EQ(field("lastmessage"), "f8");
    learn("lastmessage");
    EXPECT_EQ(texts(), (std::vector<std::string>{"b0 07 VV - Slider/Knob", "90 40 00 - Button Up", "Clear",
                                                 " -- Recent --", "f8", "b0 07 7f", "90 40 00", "90 40 40"}));
    EXPECT_EQ(menu()[0].specifier, "bytes:b0 07 VV");
    pick("b0 07 VV - Slider/Knob");
    EXPECT_EQ(field("bytes"), "b0 07 VV");
    learn("bytes_down");
    EXPECT_EQ(texts()[0], "Clear") << "90 40 40 is neither up nor down";
    device->handleMessage(std::vector<int>{0x90, 0x40, 0x41}, 0.0);
    learn("bytes_down");
    EXPECT_EQ(texts()[0], "90 40 41 - Button Down");
    pick("90 40 41 - Button Down");
    EXPECT_EQ(field("bytes_down"), "90 40 41");
    learn("bytes_down:");
    EXPECT_EQ(field("bytes_down"), "");
    learn("BYTES_UP:80 40 00", 1);
    EXPECT_EQ(slider->intVectorToHex(slider->upPatterns[1], false), "80 40 00") << "the click's player's alternative";

    // One recorded message each: the candidate row it gives, if any.
    struct Candidate {
        std::vector<int> message;
        const char* row;
    } candidates[] = {{{0x90, 0x40, 0x40}, "Clear"},  // third code 64: neither up nor down
                      {{0x90, 0x40, 0x00}, "90 40 00 - Button Up"},
                      {{0x80, 0x40, 0x7f}, "80 40 7f - Button Up"},
                      {{0x90, 0x40, 0x41}, "90 40 41 - Button Down"},
                      {{0xb0, 0x07, 0x7f}, "b0 07 VV - Slider/Knob"},
                      {{0xc0, 0x07}, "Clear"}};
    for (const Candidate& c : candidates) {
        device->learnMessages.clear();
        device->learnIndex = -1;
        device->handleMessage(c.message, 0.0);
        learn("lastmessage");
        EXPECT_EQ(texts()[0], c.row) << device->intVectorToHex(c.message, false);
    }
}

// The edited controller records its messages while the skin still asks to
// draw the object list (within the last second), and stops after.
TEST_F(ControllerLearnTest, RecordingFollowsTheShownObjectList) {
    HIDDevice* device = connectMixer();
    app->learnDevice = device;
    SkinObject* objects = options->getObject("objects");
    app->learnListBox = ui->getListBox(objects);
    ASSERT_NE(app->learnListBox, nullptr);
    vellmixtest::gNow = 5000;
    app->update();
    EXPECT_FALSE(device->learnMode) << "never drawn";
    ui->updateDirty(objects, 0);
    app->update();
    EXPECT_TRUE(device->learnMode);
    vellmixtest::gNow = 6100;
    app->update();
    EXPECT_FALSE(device->learnMode);
}

TEST_F(ControllerLearnTest, ClickCaptureMovesAndLearnsTheSlider) {
    HIDDevice* device = connectMixer();
    app->learnDevice = device;
    HIDObject* button = device->getTab("First")->inputs[0];
    app->learnObject = button;
    learn("learn");
    const std::string flagName = "learn";
    ASSERT_TRUE(ui->getValueBool(kHidLearn, &flagName, 0, nullptr));
    // A text is not captured.
    ui->handleMouseClick(deckWindow->getObject("label"), 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, deckWindow, 1,
                         false);
    EXPECT_TRUE(app->clickLearn);
    SkinObject* fader = deckWindow->getObject("fader");
    ui->setValueDbl(fader->value, &fader->specifier, 0, 0.0);
    ui->handleMouseClick(fader, fader->rect->width * 0.9f, fader->rect->height * 0.1f, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0,
                         deckWindow, 1, false);
    ui->handleMouseClick(fader, fader->rect->width * 0.9f, fader->rect->height * 0.1f, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0,
                         deckWindow, 1, true);
    EXPECT_FALSE(app->clickLearn);
    EXPECT_EQ(button->value, ui->getValue("crossfader"));
    EXPECT_EQ(field("type"), "slider");
    EXPECT_EQ(button->player, 1) << "mode 0 takes the click's player";
    EXPECT_NE(ui->getValueDbl(fader->value, &fader->specifier, 0), 0.0) << "the fader still moved";
    // Without a learn object "learn" only clears.
    app->learnObject = nullptr;
    learn("learn");
    EXPECT_FALSE(app->clickLearn);
}

TEST_F(ControllerLearnTest, SaveWritesAValidMappingAndMovesAssignments) {
    HIDDevice* device = connectMixer();
    app->learnDevice = device;
    learn("save");
    EXPECT_EQ(ui->inputBox, "188|save:%value%|0|Enter name of mapping to save|Mixer X");

    learn("save:Club");
    const std::string saved = support() + "/devices/Club.xml";
    ASSERT_TRUE(isRegularFile(saved));
    EXPECT_TRUE(vxtest::runOk({"xmllint", "--noout", saved})) << "xmllint refuses the saved mapping";
    EXPECT_EQ(app->controllerAssignments[0].mappingFile, "Club.xml");
    EXPECT_NE(vxtest::readFile(saved).find("b0 01 VV"), std::string::npos);

    // Names that would leave the folder or hide the file write nothing.
    for (const char* name : {"../x", "a/b", "a\\b", ".hidden", ""}) {
        learn(std::string("save:") + name);
        EXPECT_EQ(app->controllerAssignments[0].mappingFile, "Club.xml") << name;
    }
    EXPECT_FALSE(isRegularFile(support() + "/x.xml"));
    EXPECT_FALSE(isRegularFile(support() + "/devices/.hidden.xml"));
}

TEST_F(ControllerLearnTest, AddAndDeleteControls) {
    HIDDevice* device = connectMixer();
    app->learnDevice = device;
    // A new control goes to the first tab of the first group (the mapping's default tab).
    HIDTab* target = device->tabGroups[0]->tabs[0];
    learn("addnew");
    ASSERT_EQ(target->inputs.size(), 1u);
    EXPECT_EQ(app->learnObject, target->inputs[0]);
    learn("value:crossfader");
    EXPECT_EQ(target->inputs[0]->value, ui->getValue("crossfader"));
    // Deleting removes it from every tab that lists it and forgets it.
    HIDTab* second = device->getTab("Second");
    second->inputs.push_back(app->learnObject);
    learn("delete");
    EXPECT_EQ(app->learnObject, nullptr);
    EXPECT_TRUE(target->inputs.empty());
    EXPECT_TRUE(second->inputs.empty());
    learn("delete");  // nothing to delete
    EXPECT_EQ(device->getTab("First")->inputs.size(), 2u);
}

TEST_F(ControllerLearnTest, KeysReachSearchFilesLearnAndTheKeyboardController) {
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Keys.xml", kKeysMapping));
    app->controllerAssignments = {{"Keyboard", "0", 0, "Keys.xml"}};
    app->connectHIDs();
    ASSERT_NE(app->keyboardController, nullptr);
    HIDDevice* keys = app->keyboardController;

    // Other objects and no object: the key name, else the lower-case text.
    key(nullptr, 0x00, "A", false);  // the Mac code of "a" has no name
    key(nullptr, 0x00, "A", true);
    key(nullptr, 0x24, "\r", false);  // ENTER by its name
    EXPECT_EQ(ui->keyboard, (std::vector<std::string>{"down play 1", "up play 1", "down pause 1"}));
    ui->keyboard.clear();

    // The search field: Return searches and is consumed, typing goes into it.
    SkinObject* search = deckWindow->getObject("search");
    app->SEARCHWHILETYPING = false;
    search->specifier = "abc";
    EXPECT_TRUE(ui->handleKeyPress(search, 0x24, "\r", false, 0));
    EXPECT_TRUE(ui->handleKeyPress(search, 0x24, "\r", true, 0));
    EXPECT_TRUE(ui->keyboard.empty()) << "a consumed key does not reach the controller";

    // Key learn on a keyboard controller: the modifier held picks the tab;
    // a tab the mapping lacks (kb_alt) leaves the control where it is.
    app->learnDevice = keys;
    HIDObject* control = keys->getTab("kb_default")->inputs[0];
    app->learnObject = control;
    SkinObject* box = options->getObject("learnbox");
    box->specifier = "bytes";
    struct Learned {
        int modifier;  // key code of the modifier held, 0 none
        int code;
        const char* text;
        const char* tab;
        std::vector<int> down;
    } learned[] = {{0x38, 0x0B, "B", "kb_shift", {1, 'b'}},
                   {0x37, 0x7A, "", "kb_ctrl", {1, 'F', '1'}},
                   {0x3A, 0x00, "a", "kb_ctrl", {1, 'a'}},
                   {0, 0x00, "a", "kb_default", {1, 'a'}}};
    for (const Learned& l : learned) {
        SCOPED_TRACE(l.tab);
        if (l.modifier) key(nullptr, l.modifier, "", false);
        key(box, l.code, l.text, false);
        key(box, l.code, l.text, true);
        if (l.modifier) key(nullptr, l.modifier, "", true);
        EXPECT_TRUE(holds(keys->getTab(l.tab), control));
        EXPECT_EQ(control->downPatterns[0], l.down);
        std::vector<int> upPattern = l.down;
        upPattern[0] = 0;
        EXPECT_EQ(control->upPatterns[0], upPattern);
        EXPECT_TRUE(control->valuePatterns[0].empty());
    }
    EXPECT_EQ(field("tab"), "kb_default");
    // The pattern fields take the key itself.
    box->specifier = "bytes_down";
    key(box, 0x31, " ", false);
    EXPECT_EQ(field("bytes_down"), "SPACE");
    EXPECT_TRUE(ui->keyboard.empty()) << "keys typed into a learn field stay there";
}

}  // namespace
