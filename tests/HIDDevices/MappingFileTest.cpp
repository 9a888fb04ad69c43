// Controller mapping files: the byte-pattern reader and writers, reading and
// writing whole mapping files (golden files), the shipped mappings and
// vocabulary lists, and tab selection with temporary tabs and time-outs on
// the test clock.
#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "ObjectLists.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinScript.h"
#include "SkinVocabulary.h"
#include "TestSupport.h"
#include "VellmixValueWords.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

namespace {

double g_clock = 0.0;
double testClock() { return g_clock; }

// Knows the base vocabulary and the shipped lists; records clicks and log
// lines.
class MappingSkin : public SkinInterface {
public:
    struct tClick {
        int value;
        std::string specifier;
        int player;
        bool up;
    };
    MappingSkin() { readLists(vxtest::sourceDir() + "/app/settings"); }
    // Knows the application's value names too, as the program's interface
    // does, so that only truly unknown names read as code 0.
    int getValue(const std::string& name) override {
        for (const tSkinWord& word : vellmixValueWords())
            if (strcasecmp(word.name, name.c_str()) == 0)
                return word.code;
        return SkinInterface::getValue(name);
    }
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int) override {
        clicks.push_back({value, specifier ? *specifier : std::string(), player, up});
    }
    void log(const std::string& text) override { lines.push_back(text); }
    std::vector<tClick> clicks;
    std::vector<std::string> lines;
};

// Records the texts a tab change sends to a display.
class RecordingDisplay : public HIDDisplay {
public:
    explicit RecordingDisplay(HIDDevice* device) : HIDDisplay(device, "<name>d</name>") {}
    void showText(const std::string& text, int slot, int deck) override { shown.push_back({text, slot, deck}); }
    struct tShown {
        std::string text;
        int slot, deck;
    };
    std::vector<tShown> shown;
};

std::string fixture(const std::string& name) { return vxtest::sourceDir() + "/tests/HIDDevices/fixtures/" + name; }

class MappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = 1000.0;
        setExactTimeSource(&testClock);
    }
    void TearDown() override { setExactTimeSource(nullptr); }

    // Loads a mapping written into the temporary folder.
    void loadText(HIDDevice& device, const std::string& text, const std::string& fileName = "m.xml") {
        ASSERT_TRUE(vxtest::writeFile(dir.file(fileName), text));
        device.loadDevice(dir.file(fileName));
    }

    MappingSkin skin;
    vxtest::TempDir dir;
};

// ---------------------------------------------------------------------------
// Byte patterns
// ---------------------------------------------------------------------------

TEST_F(MappingTest, BytePatternTable) {
    struct tCase {
        const char* text;
        bool keyboard;
        std::vector<int> expected;
        const char* written;  // the writer's text of the result
        bool marks14Bit;
    };
    const tCase cases[] = {
        {"90 3c VV", false, {144, 60, -1}, "90 3c VV", false},
        {"9P 3c VV", false, {-249, 60, -1}, "9P 3c VV", false},
        {"b0 07 VH", false, {176, 7, -4}, "b0 07 VH", false},
        {"b0 27 VL", false, {176, 39, -5}, "b0 27 VL", true},
        {"B0 27 VM", false, {176, 39, -6}, "b0 27 VM", true},
        {"90  3c", false, {144, 60}, "90 3c", false},  // two blanks: an empty piece is skipped
        {"9 0 3c", false, {60}, "3c", false},          // one-character pieces are skipped
        {"ZZ", false, {0}, "00", false},
        {"G1", false, {1}, "01", false},
        {"XP", false, {-240}, "0P", false},  // the status-nibble rule comes before the X rule
        {"Xq", false, {0}, "00", false},     // no mapping's shortcut starts with q
        {"XA", false, {10}, "0a", false},
        {"Xs 05", false, {-8, 5}, "Xs 05", false},  // the mapping with shortcut "s..."
        {"NZ VA VS VT VN FF fP", false, {-11, -7, -2, -3, -10, 255, -255}, "NZ VA VS VT VN ff fP", false},
        {"901 3c", false, {60}, "3c", false},
        {"", false, {}, "", false},
        {"a", true, {1, 97}, "a", false},
        {"F1", true, {1, 'F', '1'}, "F1", false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.text);
        HIDDevice device(&skin);
        device.kind = c.keyboard ? HIDTYPE_KEYBOARD : HIDTYPE_MIDI;
        device.characterMappings.push_back(new HIDCharacter("<name>seg</name><shortcut>seven</shortcut>"));
        HIDObject object(&skin, &device);
        std::vector<int> pattern = {99};
        object.hexToIntVector(c.text, &pattern, true);
        EXPECT_EQ(pattern, c.expected);
        EXPECT_EQ(object.is14Bit, c.marks14Bit);
        EXPECT_EQ(object.intVectorToHex(pattern, true), c.written);
        EXPECT_EQ(object.intVectorToHex(pattern, false), c.written);
    }
}

TEST_F(MappingTest, DeviceWriterUsesTheFirstMappingForXTokens) {
    HIDDevice device(&skin);
    device.kind = HIDTYPE_MIDI;
    EXPECT_EQ(device.intVectorToHex({-8, 0x90, -9, 300}, false), "-08 90 -09 12c");
    device.characterMappings.push_back(new HIDCharacter("<shortcut>ab</shortcut>"));
    device.characterMappings.push_back(new HIDCharacter("<shortcut>c</shortcut>"));
    EXPECT_EQ(device.intVectorToHex({-8, 0x90}, false), "Xa 90");
    // A release pattern of a keyboard object leaves the flag out.
    device.kind = HIDTYPE_KEYBOARD;
    EXPECT_EQ(device.intVectorToHex({0, 'e', 'n', 't', 'e', 'r'}, false), "enter");
}

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------

TEST_F(MappingTest, GoldenLoadAndSave) {
    Skin realSkin(&skin);
    skin.skin = &realSkin;
    const std::string source = dir.file("golden.xml");
    ASSERT_TRUE(vxtest::writeFile(source, vxtest::readFile(fixture("golden_mapping.xml"))));

    HIDDevice device(&skin);
    ASSERT_TRUE(device.loadDevice(source));
    EXPECT_EQ(device.name, "Golden Test Controller");
    EXPECT_EQ(device.kind, HIDTYPE_MIDI);
    EXPECT_EQ(device.valueRange, 128.0);
    EXPECT_EQ(device.descriptor.manufacturer, "Test Works");
    EXPECT_EQ(device.descriptor.model, "GTC-1");
    EXPECT_EQ(device.descriptor.outputName, "GTC-1 Out");
    EXPECT_EQ(device.connectName, "GTC-1 In");
    EXPECT_EQ(device.midiOutDelay, 5);
    // Scripts: the start-up script in any letter case, the other one to the skin.
    ASSERT_NE(device.startupScript, nullptr);
    EXPECT_EQ(device.startupScript->lines.size(), 1u);
    ASSERT_EQ(realSkin.scripts.size(), 1u);
    EXPECT_EQ(realSkin.scripts[0]->name, "blink.djscript");
    ASSERT_EQ(device.characterMappings.size(), 1u);
    EXPECT_EQ(device.characterMappings[0]->values, (std::vector<int>{119, 124}));
    ASSERT_EQ(device.displays.size(), 1u);
    EXPECT_TRUE(device.displays[0]->refreshOnTabChange);
    ASSERT_NE(device.connectMessage, nullptr);
    EXPECT_EQ(device.connectMessage->downPatterns[0], (std::vector<int>{0xf0, 0x7d, 1, 0xf7}));

    // Groups: the fastinputs group first, then the default group, then the rest.
    ASSERT_EQ(device.tabGroups.size(), 3u);
    EXPECT_TRUE(device.tabGroups[0]->fastInputs);
    HIDTab* top = device.tabGroups[1]->tabs.at(0);
    EXPECT_EQ(top->name, "");
    ASSERT_EQ(top->inputs.size(), 2u);  // the input_output half, then the input
    ASSERT_EQ(top->outputs.size(), 1u);
    EXPECT_TRUE(top->inputs[0]->pairHalf);
    EXPECT_EQ(top->inputs[0]->value, SKINVALUE_TABSELECTTEMPORARY);
    EXPECT_EQ(top->inputs[1]->type, SKINTYPE_SLIDER2);
    EXPECT_EQ(top->inputs[1]->value, 0);  // an unknown name
    HIDTabGroup* decks = device.tabGroups[2];
    EXPECT_TRUE(decks->noSeparateDecks);
    ASSERT_EQ(decks->tabs.size(), 2u);
    HIDTab* normal = decks->tabs[0];
    ASSERT_EQ(normal->inputs.size(), 3u);
    ASSERT_EQ(normal->outputs.size(), 2u);

    const HIDObject* held = normal->inputs[0];
    EXPECT_EQ(held->conditionType, HIDCONDITION_HOLD_GREATER);
    EXPECT_EQ(held->conditionValue, 500.0);
    EXPECT_EQ(held->action, HIDACTION_CONDITION);
    EXPECT_EQ(held->switchOutput, 1);
    EXPECT_EQ(held->type, SKINTYPE_BUTTON);  // not the condition's type
    EXPECT_EQ(held->value, SKINVALUE_SHOWWINDOW);
    EXPECT_EQ(held->playerKind, HIDPLAYER_VARIABLE);
    EXPECT_EQ(held->playerVariable, "deckvar");
    EXPECT_EQ(normal->outputs[0]->conditionType, HIDCONDITION_NONE);  // the half read after the cut
    EXPECT_EQ(normal->outputs[0]->value, SKINVALUE_SHOWWINDOW);

    const HIDObject* fader = normal->inputs[1];
    EXPECT_TRUE(fader->invert);
    EXPECT_EQ(fader->scale, 2.5);
    EXPECT_EQ(fader->player, 10);
    EXPECT_FALSE(fader->playerGiven);  // "10" drives controller deck 10 but counts as not given
    EXPECT_EQ(fader->getPlayer(true), 11);
    EXPECT_EQ(fader->maxPlayer, 5);
    EXPECT_EQ(fader->playerOffset, 1);
    EXPECT_EQ(fader->mode, 3);
    EXPECT_TRUE(fader->is14Bit);
    EXPECT_EQ(fader->lowPatterns[0], (std::vector<int>{-251, 0x27, -5}));
    EXPECT_EQ(fader->valuePatterns[1], (std::vector<int>{0xb1, 7, -4}));
    EXPECT_EQ(fader->downPatterns[3], (std::vector<int>{0x93, 0x30, -7}));

    const HIDObject* knob = normal->inputs[2];
    EXPECT_EQ(knob->playerKind, HIDPLAYER_ACTIVE);
    EXPECT_TRUE(knob->targetByteHigh);
    EXPECT_EQ(knob->partner, fader);

    const HIDObject* text = normal->outputs[1];
    EXPECT_EQ(text->display, device.displays[0]);  // found in any letter case
    EXPECT_EQ(text->flashLength, 500.0);
    EXPECT_EQ(text->flashRatio, 0.5);
    EXPECT_TRUE(text->playerGiven);  // "7" counts as given
    EXPECT_EQ(text->player, 7);
    EXPECT_EQ(text->characterMapping, device.characterMappings[0]);
    EXPECT_EQ(text->downPatterns[0], (std::vector<int>{-251, 0x20, -8}));

    const HIDObject* onload = decks->tabs[1]->inputs.at(0);
    EXPECT_EQ(onload->conditionType, HIDCONDITION_HOLD_SMALLER);
    EXPECT_EQ(onload->conditionValue, 250.5);
    EXPECT_EQ(onload->action, HIDACTION_KEYUP);
    EXPECT_EQ(onload->scale, 2000.0);

    // Saved onto its own file: the descriptor, script and character blocks
    // are copied from it before it is replaced.
    ASSERT_TRUE(device.saveDevice(source));
    const std::string saved = vxtest::readFile(source);
    EXPECT_EQ(saved, vxtest::readFile(fixture("golden_mapping_saved.xml")));
    EXPECT_EQ(device.sourcePath, source);

    // What was saved reads back to the same file, once more saved onto itself.
    HIDDevice again(&skin);
    ASSERT_TRUE(again.loadDevice(source));
    EXPECT_EQ(again.tabGroups.size(), 4u);  // the saved default group reads back as a group of its own
    ASSERT_NE(again.connectMessage, nullptr);
    EXPECT_EQ(again.connectMessage->upPatterns[0], (std::vector<int>{0xf0, 0x7d, 0, 0xf7}));
    ASSERT_TRUE(again.saveDevice(source));
    EXPECT_EQ(vxtest::readFile(source), saved);
    skin.skin = nullptr;
}

TEST_F(MappingTest, ADisplayBeforeTheScriptsIsNotFound) {
    HIDDevice device(&skin);
    loadText(device, "<device><type>midi</type>"
                     "<character-display><name>early</name></character-display>"
                     "<script><name>a</name><content></content></script>"
                     "<character-mapping><name>m</name></character-mapping>"
                     "<character-display><name>late</name></character-display>"
                     "<output><display>early</display><type>text</type></output></device>");
    ASSERT_EQ(device.displays.size(), 1u);
    EXPECT_EQ(device.displays[0]->name, "late");
    EXPECT_EQ(device.tabGroups[0]->tabs[0]->outputs.at(0)->display, nullptr);
    // Saved, the display comes after the scripts and mappings and is found.
    ASSERT_TRUE(device.saveDevice(dir.file("saved.xml")));
    HIDDevice again(&skin);
    again.loadDevice(dir.file("saved.xml"));
    EXPECT_EQ(again.displays.size(), 1u);
}

TEST_F(MappingTest, TopLevelObjectsReadBackAsASecondGroup) {
    HIDDevice device(&skin);
    loadText(device, "<device><name>Top</name><type>Keyboard</type>"
                     "<input><type>button</type><value>tabselect</value><valuespecifier>x</valuespecifier>"
                     "<bytes>q</bytes></input></device>");
    ASSERT_EQ(device.tabGroups.size(), 1u);
    EXPECT_EQ(device.tabGroups[0]->tabs[0]->inputs.at(0)->downPatterns[0], (std::vector<int>{1, 'q'}));
    EXPECT_EQ(device.tabGroups[0]->tabs[0]->inputs.at(0)->upPatterns[0], (std::vector<int>{0, 'q'}));
    ASSERT_TRUE(device.saveDevice(dir.file("top.xml")));
    HIDDevice again(&skin);
    again.loadDevice(dir.file("top.xml"));
    ASSERT_EQ(again.tabGroups.size(), 2u);
    EXPECT_TRUE(again.tabGroups[0]->tabs[0]->inputs.empty());  // the empty default group
    ASSERT_EQ(again.tabGroups[1]->tabs.size(), 1u);
    const HIDObject* key = again.tabGroups[1]->tabs[0]->inputs.at(0);
    EXPECT_EQ(again.tabGroups[1]->tabs[0]->name, "");
    EXPECT_EQ(key->value, SKINVALUE_TABSELECT);
    EXPECT_EQ(key->downPatterns[0], (std::vector<int>{1, 'q'}));
    EXPECT_EQ(key->upPatterns[0], (std::vector<int>{0, 'q'}));
    // The empty default group writes nothing: saving again adds no group.
    ASSERT_TRUE(again.saveDevice(dir.file("top2.xml")));
    EXPECT_EQ(vxtest::readFile(dir.file("top2.xml")), vxtest::readFile(dir.file("top.xml")));
}

TEST_F(MappingTest, FastInputGroupsComeFirst) {
    HIDDevice device(&skin);
    loadText(device, "<tabs><tab><name>a</name></tab></tabs>"
                     "<tabs><fastinputs>yes</fastinputs><tab><name>b</name></tab></tabs>"
                     "<tabs><tab><name>c</name></tab></tabs>"
                     "<tabs><fastinputs>1</fastinputs><tab><name>d</name></tab></tabs>"
                     "<tabs></tabs>");
    std::vector<std::string> order;
    for (HIDTabGroup* group : device.tabGroups)
        order.push_back(group->tabs.empty() ? "(none)" : group->tabs[0]->name);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "", "a", "c", "(none)"}));
    // A group without tabs writes an empty tabs block and is skipped by
    // dispatch, output and selection.
    EXPECT_EQ(device.tabGroups[5]->getXML(), "<tabs>\n</tabs>\n");
    EXPECT_EQ(device.tabGroups[5]->getCurrentTab(0), nullptr);
    device.handleMessage(std::vector<int>{0x90, 1, 2}, -1.0);
    device.outputReached = true;
    device.connected = true;
    device.update();
    device.connected = false;
    EXPECT_TRUE(device.selectTab("c", 0));
    EXPECT_FALSE(device.isActiveTab("none", 0, true));
}

TEST_F(MappingTest, ObjectWriterForms) {
    HIDDevice device(&skin);
    device.kind = HIDTYPE_MIDI;
    HIDObject object(&skin, &device);
    object.type = SKINTYPE_SLIDER;
    object.value = SKINVALUE_ACTIVEDECK;
    object.valuePatterns[0] = {0xb0, 7, -1};
    // A scale of 0 is not written; once used it has become 1.0.
    EXPECT_EQ(object.getXML(), "\t\t\t<type>slider</type>\n\t\t\t<value>activedeck</value>\n"
                               "\t\t\t<bytes>b0 07 VV</bytes>\n");
    object.scale = 1.0;
    object.player = 7;
    object.playerGiven = true;
    object.maxPlayer = 2;
    object.valuePatterns[2] = {0xb2, 7, -1};
    object.lowPatterns[3] = {0xb3, 0x27, -5};
    EXPECT_EQ(object.getXML(), "\t\t\t<type>slider</type>\n\t\t\t<value>activedeck</value>\n"
                               "\t\t\t<typevariable>1.0000</typevariable>\n\t\t\t<player>7</player>\n"
                               "\t\t\t<maxplayer>2</maxplayer>\n\t\t\t<bytes>b0 07 VV</bytes>\n"
                               "\t\t\t<bytes3>b2 07 VV</bytes3>\n\t\t\t<bytes4_low>b3 27 VL</bytes4_low>\n");
    // Codes without a list entry are written as numbers.
    object.type = 99;
    object.value = 999;
    EXPECT_NE(object.getXML().find("<type>99</type>\n\t\t\t<value>999</value>"), std::string::npos);
}

TEST_F(MappingTest, FailuresLoseNothing) {
    // A missing file: kind 0 and the default group only.
    HIDDevice missing(&skin);
    EXPECT_FALSE(missing.loadDevice(dir.file("none.xml")));
    EXPECT_EQ(missing.kind, HIDTYPE_NONE);
    ASSERT_EQ(missing.tabGroups.size(), 1u);
    EXPECT_EQ(missing.tabGroups[0]->getXML(), "");

    // A save that cannot be written leaves the source path as it was.
    HIDDevice device(&skin);
    loadText(device, "<name>x</name><type>midi</type><input><type>button</type><bytes_down>90 01 7f</bytes_down></input>");
    EXPECT_FALSE(device.saveDevice(dir.file("no/such/folder/x.xml")));
    EXPECT_EQ(device.sourcePath, dir.file("m.xml"));
    // A save whose final rename fails (the target is a folder that holds a
    // file) leaves what was there whole.
    const std::string folder = dir.file("afolder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(vxtest::writeFile(folder + "/keep", "kept"));
    EXPECT_FALSE(device.saveDevice(folder));
    EXPECT_EQ(vxtest::readFile(folder + "/keep"), "kept");
    EXPECT_EQ(device.sourcePath, dir.file("m.xml"));
    // Saving over a file in a folder without write access leaves the file whole.
    if (geteuid() != 0) {
        const std::string locked = dir.file("locked");
        ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
        ASSERT_TRUE(vxtest::writeFile(locked + "/x.xml", "old"));
        chmod(locked.c_str(), 0555);
        EXPECT_FALSE(device.saveDevice(locked + "/x.xml"));
        EXPECT_EQ(vxtest::readFile(locked + "/x.xml"), "old");
        chmod(locked.c_str(), 0755);
    }

    // A damaged file is not read at all (no half a mapping), and says why.
    const struct {
        const char* name;
        std::string text;
        const char* why;
    } damaged[] = {
        {"cut.xml", "<DEVICE>\n<TYPE>midi</TYPE>\n<input><type>button</type><value>play</value><bytes_down>90 3",
         "is cut short: it ends inside <input> (opened on line 3)"},
        {"unclosed.xml",
         "<DEVICE><type>midi</type>\n<input><type>button</type><value>play</value>\n"
         "<input><type>button</type><value>cue</value></input>\n</DEVICE>",
         "is broken on line 4: <input> (opened on line 2) is not closed before </device>"},
        {"binary.xml", std::string("<type>midi</type>\0\x7f", 19), "holds bytes that are not text"},
    };
    for (const auto& d : damaged) {
        HIDDevice broken(&skin);
        ASSERT_TRUE(vxtest::writeFile(dir.file(d.name), d.text));
        EXPECT_FALSE(broken.loadDevice(dir.file(d.name))) << d.name;
        EXPECT_EQ(broken.kind, HIDTYPE_NONE) << d.name;
        ASSERT_EQ(broken.tabGroups.size(), 1u) << d.name;
        EXPECT_TRUE(broken.tabGroups[0]->tabs[0]->inputs.empty()) << d.name;
        EXPECT_NE(broken.loadError.find("the mapping file " + dir.file(d.name) + " " + d.why), std::string::npos)
            << broken.loadError;
    }

    // A file above the size limit reads as empty, with a log line.
    HIDDevice large(&skin);
    loadText(large, "<type>midi</type>" + std::string(HIDDevice::maxMappingFileBytes, ' '), "large.xml");
    EXPECT_EQ(large.kind, HIDTYPE_NONE);
    ASSERT_FALSE(skin.lines.empty());
    EXPECT_NE(skin.lines.back().find("too large"), std::string::npos);

    // At most maxMappingObjects objects are built.
    std::string many = "<type>midi</type><tabs><tab>";
    for (int i = 0; i < HIDDevice::maxMappingObjects / 2 + 10; ++i)
        many += "<input_output></input_output>";
    many += "</tab></tabs><input></input><output></output>";
    HIDDevice crowded(&skin);
    loadText(crowded, many, "many.xml");
    EXPECT_EQ(crowded.mappingObjects, HIDDevice::maxMappingObjects);
    EXPECT_EQ(crowded.tabGroups[1]->tabs[0]->inputs.size(), size_t(HIDDevice::maxMappingObjects / 2));
    EXPECT_NE(skin.lines.back().find("too many objects"), std::string::npos);

    // Character mappings, displays and scripts are bounded in number too.
    std::string blocks = "<type>midi</type>";
    for (int i = 0; i < 1100; ++i)
        blocks += "<script><name>s" + std::to_string(i) + "</name></script>";
    for (int i = 0; i < 300; ++i)
        blocks += "<character-mapping><shortcut>a</shortcut></character-mapping>";
    for (int i = 0; i < 300; ++i)
        blocks += "<character-display><name>d</name></character-display>";
    Skin realSkin(&skin);
    skin.skin = &realSkin;
    HIDDevice blocky(&skin);
    loadText(blocky, blocks, "blocks.xml");
    EXPECT_EQ(blocky.characterMappings.size(), HIDDevice::maxCharacterBlocks);
    EXPECT_EQ(blocky.displays.size(), HIDDevice::maxCharacterBlocks);
    EXPECT_EQ(realSkin.scripts.size(), HIDDevice::maxScriptBlocks);
    skin.skin = nullptr;
}

// ---------------------------------------------------------------------------
// Shipped data
// ---------------------------------------------------------------------------

TEST_F(MappingTest, ShippedVocabularyListsFollowTheVocabulary) {
    for (const objectlists::tListFile& file : objectlists::kListFiles) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(vxtest::readFile(vxtest::sourceDir() + "/app/settings/" + file.name), file.text());
    }
    // Every name of the vocabulary reads back to its code; the first name of a code is written.
    for (const tSkinWord& word : skinValueWords()) {
        EXPECT_EQ(skin.getValue(skin.objGetValueName(word.code)), word.code) << word.name;
    }
    for (const tSkinWord& word : skinTypeWords())
        EXPECT_EQ(skin.getType(skin.objGetTypeName(word.code)), word.code) << word.name;
    EXPECT_EQ(skin.objGetValueName(SKINVALUE_TABSELECTTEMPORARY), "tabselecttemporary");
}

TEST_F(MappingTest, ShippedMappingsLoadAndSaveUnchanged) {
    struct tShipped {
        const char* file;
        enHIDType kind;
        size_t groups;
        std::vector<std::string> tabNames;
    };
    const tShipped shipped[] = {
        {"Generic MIDI.xml", HIDTYPE_MIDI, 2, {"", "normal", "shift"}},
        {"Keyboard.xml", HIDTYPE_KEYBOARD, 1, {""}},
        {"Keyboard Commands.xml", HIDTYPE_KEYBOARD, 2, {"", "kb_default", "kb_ctrl", "kb_alt", "kb_shift"}},
        {"Fake HID Mixer Box.xml", HIDTYPE_HID, 1, {""}},
    };
    for (const tShipped& entry : shipped) {
        SCOPED_TRACE(entry.file);
        HIDDevice device(&skin);
        ASSERT_TRUE(device.loadDevice(vxtest::sourceDir() + "/app/devices/" + entry.file));
        EXPECT_EQ(device.loadError, "");
        EXPECT_EQ(device.kind, entry.kind);
        EXPECT_EQ(device.tabGroups.size(), entry.groups);
        std::vector<std::string> names;
        for (HIDTabGroup* group : device.tabGroups)
            for (HIDTab* tab : group->tabs)
                names.push_back(tab->name);
        EXPECT_EQ(names, entry.tabNames);
        // Saved and read back twice: the second save gives the first's text.
        ASSERT_TRUE(device.saveDevice(dir.file("1.xml")));
        HIDDevice again(&skin);
        again.loadDevice(dir.file("1.xml"));
        ASSERT_TRUE(again.saveDevice(dir.file("2.xml")));
        HIDDevice third(&skin);
        third.loadDevice(dir.file("2.xml"));
        ASSERT_TRUE(third.saveDevice(dir.file("3.xml")));
        EXPECT_EQ(vxtest::readFile(dir.file("3.xml")), vxtest::readFile(dir.file("2.xml")));
    }

    // The generic mapping: the shift button holds "shift", a 14-bit fader.
    HIDDevice generic(&skin);
    generic.loadDevice(vxtest::sourceDir() + "/app/devices/Generic MIDI.xml");
    const HIDTab* top = generic.tabGroups[0]->tabs[0];
    EXPECT_EQ(top->inputs.at(0)->value, SKINVALUE_TABSELECTTEMPORARY);
    EXPECT_EQ(top->inputs.at(0)->specifier, "shift");
    EXPECT_TRUE(top->inputs.at(2)->is14Bit);
    EXPECT_TRUE(generic.selectTabTemporary("shift", 1, false, 0));
    EXPECT_TRUE(generic.isActiveTab("shift", 1, false));
    EXPECT_TRUE(generic.selectTabTemporary("shift", 1, true, 0));
    EXPECT_TRUE(generic.isActiveTab("normal", 1, false));

    // The fake HID mapping fits the recorded stream of the fake device:
    // its play pattern sees the press in the third report.
    HIDDevice box(&skin);
    box.loadDevice(vxtest::sourceDir() + "/app/devices/Fake HID Mixer Box.xml");
    EXPECT_EQ(box.valueRange, 256.0);
    const HIDObject* play = box.tabGroups[0]->tabs[0]->inputs.at(1);
    const uint8_t before[] = {0x40, 0x00, 0, 0}, pressed[] = {0x40, 0x01, 0, 0};
    std::vector<int> message;
    EXPECT_TRUE(HIDDevice::checkPackageForHidMatch(pressed, before, 4, play->downPatterns[0], message));
    EXPECT_EQ(message, (std::vector<int>{1, 0, 1, 2, 1}));
    EXPECT_FALSE(HIDDevice::checkPackageForHidMatch(pressed, before, 4, play->upPatterns[0], message));
}

// ---------------------------------------------------------------------------
// Tabs
// ---------------------------------------------------------------------------

// A device with one group of the named tabs, each holding one output and
// one sliderrelative input.
class TabTest : public MappingTest {
protected:
    HIDTabGroup* addGroup(std::initializer_list<const char*> names, bool noSeparateDecks = false) {
        auto* group = new HIDTabGroup(&skin);
        group->noSeparateDecks = noSeparateDecks;
        for (const char* name : names) {
            auto* tab = new HIDTab(&skin);
            tab->name = name;
            group->tabs.push_back(tab);
        }
        device.tabGroups.push_back(group);
        return group;
    }
    HIDDevice device{&skin};
};

TEST_F(TabTest, ShiftHeldByPressAndRelease) {
    HIDTabGroup* group = addGroup({"normal", "shift"});
    EXPECT_TRUE(device.selectTabTemporary("shift", 0, false, 0));
    EXPECT_EQ(group->getCurTab(0), 1);
    EXPECT_EQ(group->getPrevTab(0), 0);
    EXPECT_EQ(group->getCurTab(1), 0);  // other slots keep theirs
    EXPECT_TRUE(device.isActiveTab("shift", 0, false));
    EXPECT_TRUE(device.isActiveTab("normal", 0, true));
    EXPECT_TRUE(device.selectTabTemporary("shift", 0, true, 0));
    EXPECT_EQ(group->getCurTab(0), 0);
    EXPECT_EQ(group->getPrevTab(0), -1);
    EXPECT_FALSE(device.isActiveTab("normal", 0, true));  // nothing remembered
    // back with a time-out is refused.
    EXPECT_FALSE(device.selectTabTemporary("shift", 0, true, 5));
}

TEST_F(TabTest, TimeOutReturnsAtTheFirstFrameAfterExpiryAndRestartsOnASecondPress) {
    HIDTabGroup* group = addGroup({"normal", "mode"});
    device.selectTabTemporary("mode", 2, false, 2000);  // at 1000: expires at 3000
    ASSERT_EQ(device.tempTabTimeouts.size(), 1u);
    g_clock = 3000.0;
    device.update();
    EXPECT_EQ(group->getCurTab(2), 1);  // not yet: expiry must be earlier than now
    g_clock = 3000.5;
    device.update();
    EXPECT_EQ(group->getCurTab(2), 0);
    EXPECT_TRUE(device.tempTabTimeouts.empty());

    g_clock = 10000.0;
    device.selectTabTemporary("mode", 2, false, 2000);
    g_clock = 11500.0;
    device.selectTabTemporary("mode", 2, false, 2000);  // restarts: now expires at 13500
    EXPECT_EQ(device.tempTabTimeouts.size(), 1u);
    g_clock = 12500.0;
    device.update();
    EXPECT_EQ(group->getCurTab(2), 1);
    g_clock = 13501.0;
    device.update();
    EXPECT_EQ(group->getCurTab(2), 0);

    // Several due entries: one returns per frame.
    device.selectTabTemporary("mode", 0, false, 10);
    device.selectTabTemporary("mode", 1, false, 10);
    g_clock += 100;
    device.update();
    EXPECT_EQ(device.tempTabTimeouts.size(), 1u);
    EXPECT_EQ(group->getCurTab(0), 0);
    EXPECT_EQ(group->getCurTab(1), 1);
    device.update();
    EXPECT_EQ(group->getCurTab(1), 0);
    // An unknown name still gets its entry, which returns from nothing.
    EXPECT_FALSE(device.selectTabTemporary("nothing", 0, false, 10));
    EXPECT_EQ(device.tempTabTimeouts.size(), 1u);
}

TEST_F(TabTest, ToggleSelectsThenReturns) {
    HIDTabGroup* group = addGroup({"normal", "fx"});
    EXPECT_TRUE(device.selectTabTemporary("fx", 3, false, -1));
    EXPECT_EQ(group->getCurTab(3), 1);
    EXPECT_TRUE(device.selectTabTemporary("fx", 3, false, -1));
    EXPECT_EQ(group->getCurTab(3), 0);
    EXPECT_TRUE(device.selectTabTemporary("fx", 3, false, -1));
    EXPECT_EQ(group->getCurTab(3), 1);
    EXPECT_TRUE(device.tempTabTimeouts.empty());
}

TEST_F(TabTest, BOverAKeepsTheFirstOrigin) {
    HIDTabGroup* group = addGroup({"base", "A", "B"});
    device.selectTabTemporary("A", 0, false, 0);
    device.selectTabTemporary("B", 0, false, 0);
    EXPECT_EQ(group->getCurTab(0), 2);
    EXPECT_EQ(group->getPrevTab(0), 0);
    device.selectTabTemporary("B", 0, true, 0);
    EXPECT_EQ(group->getCurTab(0), 0);
    // A plain selection forgets the origin.
    device.selectTabTemporary("A", 0, false, 0);
    EXPECT_TRUE(device.selectTab("B", 0));
    EXPECT_EQ(group->getPrevTab(0), -1);
    device.selectTabTemporary("B", 0, true, 0);
    EXPECT_EQ(group->getCurTab(0), 2);
}

TEST_F(TabTest, NoSeparateDecksAndSharedNamesAndUnknownNames) {
    HIDTabGroup* all = addGroup({"x", "y"}, true);
    HIDTabGroup* other = addGroup({"y", "z", "x"});
    EXPECT_TRUE(device.selectTab("x", 2));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(all->getCurTab(k), 0);
    EXPECT_EQ(other->getCurTab(2), 2);  // the same name in another group switches too
    EXPECT_EQ(other->getCurTab(1), 0);
    EXPECT_TRUE(device.selectTab("y", 1));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(all->getCurTab(k), 1);
    EXPECT_EQ(other->getCurTab(1), 0);
    EXPECT_EQ(other->getCurTab(2), 2);
    EXPECT_TRUE(device.selectTabTemporary("x", 0, false, 0));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(all->getPrevTab(k), 1);

    EXPECT_FALSE(device.selectTab("jog_bend", 0));
    EXPECT_FALSE(device.selectTab("x", 4));  // no slot 4
    EXPECT_FALSE(device.selectTabTemporary("pitch_relative", 0, false, 0));
    EXPECT_FALSE(device.isActiveTab("jog_bend", 0, false));
    EXPECT_EQ(other->getCurTab(0), 2);
    EXPECT_EQ(all->getCurTab(3), 0);
}

TEST_F(TabTest, ATabChangeReArmsOutputsAndRunsOnloadObjects) {
    HIDTabGroup* group = addGroup({"normal", "browse"});
    HIDTab* browse = group->tabs[1];
    auto* display = new RecordingDisplay(&device);
    display->refreshOnTabChange = true;
    device.displays.push_back(display);

    auto* led = new HIDObject(&skin, &device);
    std::fill(std::begin(led->lastOutput), std::end(led->lastOutput), 1);
    auto* switched = new HIDObject(&skin, &device);
    switched->switchOutput = 1;
    std::fill(std::begin(switched->lastOutput), std::end(switched->lastOutput), 1);
    auto* text = new HIDObject(&skin, &device);
    text->type = SKINTYPE_TEXT;
    text->display = display;
    browse->outputs = {led, switched, text};

    auto* relative = new HIDObject(&skin, &device);
    relative->type = SKINTYPE_SLIDERRELATIVE;
    std::fill(std::begin(relative->lastValue), std::end(relative->lastValue), 0.3);
    auto* onload = new HIDObject(&skin, &device);
    onload->type = SKINTYPE_ONLOAD;
    onload->value = SKINVALUE_SHOWWINDOW;
    onload->specifier = "browser";
    auto* fixedDeck = new HIDObject(&skin, &device);
    fixedDeck->type = SKINTYPE_ONLOAD;
    fixedDeck->value = SKINVALUE_CURRENTDECK;
    fixedDeck->player = 1;
    fixedDeck->playerGiven = true;
    auto* farDeck = new HIDObject(&skin, &device);  // deck 9: no such deck, never run
    farDeck->type = SKINTYPE_ONLOAD;
    farDeck->player = 9;
    farDeck->playerGiven = true;
    browse->inputs = {relative, onload, fixedDeck, farDeck};

    EXPECT_TRUE(device.selectTab("browse", 2));
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(led->lastOutput[d], -1);
        EXPECT_EQ(switched->lastOutput[d], 1);
        EXPECT_EQ(relative->lastValue[d], -1.0);
    }
    ASSERT_EQ(display->shown.size(), 1u);
    EXPECT_EQ(display->shown[0].text, "");
    EXPECT_EQ(display->shown[0].slot, 2);
    ASSERT_EQ(skin.clicks.size(), 4u);
    EXPECT_EQ(skin.clicks[0].value, SKINVALUE_SHOWWINDOW);
    EXPECT_EQ(skin.clicks[0].specifier, "browser");
    EXPECT_EQ(skin.clicks[0].player, 2);  // the slot
    EXPECT_FALSE(skin.clicks[0].up);
    EXPECT_TRUE(skin.clicks[1].up);
    EXPECT_EQ(skin.clicks[2].player, 1);  // the object's own deck
    EXPECT_EQ(skin.clicks[3].value, SKINVALUE_CURRENTDECK);

    // Selecting the tab that is already current refreshes it again.
    std::fill(std::begin(led->lastOutput), std::end(led->lastOutput), 0);
    EXPECT_TRUE(device.selectTab("browse", 2));
    EXPECT_EQ(led->lastOutput[0], -1);
    EXPECT_EQ(skin.clicks.size(), 8u);
}

TEST_F(TabTest, OnloadTabSelectionsRunAndCannotLoop) {
    HIDTabGroup* group = addGroup({"home", "a", "b", "flash"});
    // "a" holds "flash" temporarily for 300 ms when it becomes current.
    auto* flash = new HIDObject(&skin, &device);
    flash->type = SKINTYPE_ONLOAD;
    flash->value = SKINVALUE_TABSELECTTEMPORARY;
    flash->specifier = "flash";
    flash->scale = 300;
    group->tabs[1]->inputs.push_back(flash);
    EXPECT_TRUE(device.selectTabTemporary("a", 0, false, 0));
    EXPECT_EQ(group->getCurTab(0), 3);
    EXPECT_EQ(group->getPrevTab(0), 0);  // the first origin is kept
    ASSERT_EQ(device.tempTabTimeouts.size(), 1u);
    g_clock += 299;
    device.update();
    EXPECT_EQ(group->getCurTab(0), 3);
    g_clock += 2;
    device.update();
    EXPECT_EQ(group->getCurTab(0), 0);
    EXPECT_EQ(group->getPrevTab(0), -1);

    // "b" and "home" select each other through onload objects with scale 0
    // (select, then return at once): the chain stops after a few levels.
    for (auto [from, to] : {std::pair{2, "home"}, std::pair{0, "b"}}) {
        auto* object = new HIDObject(&skin, &device);
        object->type = SKINTYPE_ONLOAD;
        object->value = SKINVALUE_TABSELECTTEMPORARY;
        object->specifier = to;
        group->tabs[from]->inputs.push_back(object);
    }
    EXPECT_TRUE(device.selectTab("b", 1));
    EXPECT_GE(group->getCurTab(1), 0);
    EXPECT_LE(group->getCurTab(1), 2);
}

} // namespace
