// Character mappings and controller displays: lookups and the "ASCII"
// mapping, segment templates, segment displays (first text, whole-text
// entries, scrolling on the test clock, clearing on a tab change) captured
// from a MIDI test double, and the cdj, cdj2 and cdj900 reports captured
// from the fake HID backend and compared byte for byte with fixtures written
// by fixtures/display_reports/make_reports.py.
#include "ControllerTestDoubles.h"
#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "HIDPlatformGlue.h"
#include "HIDTabGroup.h"
#include "HidSystem.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"
#include "SkinVocabulary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

double g_clock = 0.0;
double testClock() { return g_clock; }

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

std::string mappingBlock(const std::string& name, const std::string& shortcut,
                         const std::vector<std::pair<std::string, int>>& entries) {
    std::string text = "<name>" + name + "</name><shortcut>" + shortcut + "</shortcut>";
    for (const auto& [character, value] : entries)
        text += "<map><char>" + character + "</char><val>" + std::to_string(value) + "</val></map>";
    return text;
}

// A segment block: pos, len, player and template.
std::string segmentBlock(int pos, int len, int player, const std::string& bytes) {
    return "<segment><pos>" + std::to_string(pos) + "</pos><len>" + std::to_string(len) + "</len><player>" +
           std::to_string(player) + "</player><bytes>" + bytes + "</bytes></segment>";
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = 1000.0;
        setExactTimeSource(&testClock);
        setMidiSystem(&midi);
        midi.destinations = {"Controller"};
        device.kind = HIDTYPE_MIDI;
        device.characterMappings.push_back(new HIDCharacter("<name>ASCII</name><shortcut>A</shortcut>"));
        device.connect(HIDTYPE_MIDI, "Controller", "0");
        ASSERT_TRUE(device.outputReached);
    }
    void TearDown() override {
        device.disconnect();
        setMidiSystem(nullptr);
        setExactTimeSource(nullptr);
    }
    HIDDisplay* addDisplay(const std::string& text) {
        device.displays.push_back(new HIDDisplay(&device, text));
        return device.displays.back();
    }
    // What was sent since the last call.
    Messages sent() {
        auto& all = midi.clients[0]->sent;
        Messages out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return out;
    }

    FakeMidiSystem midi;
    SkinInterface skin;
    HIDDevice device{&skin};
    size_t seen = 0;
};

TEST_F(DisplayTest, CharacterMappingsAsciiRuleAndWholeTextEntries) {
    const HIDCharacter* ascii = device.characterMappings[0];
    ASSERT_EQ(ascii->characters.size(), 256u);
    EXPECT_EQ(ascii->getValue("A"), 65);
    EXPECT_EQ(ascii->getValue("a"), 97);  // another entry: lookups are case-sensitive
    EXPECT_EQ(ascii->getValue(std::string(1, '\0')), 0);
    EXPECT_EQ(ascii->getValue("AB"), -1);
    EXPECT_EQ(ascii->getValue(""), -1);
    // Only the exact name "ASCII" without entries gets the 256 entries.
    EXPECT_TRUE(HIDCharacter("<name>ascii</name>").characters.empty());
    const HIDCharacter own(mappingBlock("ASCII", "o", {{"A", 7}}));
    EXPECT_EQ(own.characters.size(), 1u);
    EXPECT_EQ(own.getValue("A"), 7);
    const HIDCharacter empty("<name>Nothing</name>");
    EXPECT_EQ(empty.getValue("A"), -1);

    // A whole-text entry "10" on a 2-character segment: the whole part is
    // looked up first for each X code.
    device.characterMappings.push_back(
        new HIDCharacter(mappingBlock("Digits", "n", {{"10", 0x31}, {"1", 0x41}, {"0", 0x42}})));
    HIDDisplay* display = addDisplay("<name>Loop</name>" + segmentBlock(0, 2, -1, "b1 20 XN XN"));
    ASSERT_EQ(display->usedMappings.size(), 1u);
    EXPECT_EQ(display->usedMappings[0]->name, "Digits");
    display->showText("10", 1, 1);
    EXPECT_EQ(sent(), (Messages{{0xb1, 0x20, 0x31, 0x31}}));
    // Without a whole-text entry each X code takes the part's byte at its index.
    display->showText("01", 1, 1);
    EXPECT_EQ(sent(), (Messages{{0xb1, 0x20, '0', '1'}}));
}

TEST_F(DisplayTest, SegmentTemplatesReadCodesAndMappings) {
    device.characterMappings.push_back(new HIDCharacter(mappingBlock("Seven", "s", {{"A", 0x77}})));
    device.characterMappings.push_back(new HIDCharacter(mappingBlock("Dots", "d", {{".", 0x80}})));
    HIDDisplay display(&device, "");
    std::vector<int> out = {99};
    struct tCase {
        const char* text;
        std::vector<int> expected;
    } cases[] = {
        {"", {}},
        {"VV VS VT VH VL", {-1, -2, -3, -4, -5}},
        {"9P 3P ZP B0 7F", {-(240 + 9), -(240 + 3), -240, 0xB0, 0x7F}},
        {"b0 7f", {0xB0, 0x7F}},              // lower-case hex digits are read too
        {"123 4  F0 G1", {0xF0, 0x01}},       // tokens of another length are skipped; a non-digit counts 0
        {"XS XS Xs XD XA XZ", {-8, -8, -8, -9, 10, 0}},  // first, second, then no third placeholder
        {"VM NZ", {0, 0}},                    // object-only codes mean nothing here
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.text);
        display.hexToIntVector(c.text, &out);
        EXPECT_EQ(out, c.expected);
    }
    ASSERT_EQ(display.usedMappings.size(), 3u);  // Seven, Dots, then ASCII (shortcut "A") appended
    EXPECT_EQ(display.usedMappings[0]->name, "Seven");
    EXPECT_EQ(display.usedMappings[1]->name, "Dots");
}

TEST_F(DisplayTest, SegmentsSendTheFirstTextOnlyChangedPartsAndClearOnATabChange) {
    HIDDisplay* display = addDisplay("<name>Time</name><refreshontabchange>yes</refreshontabchange>" +
                                     segmentBlock(0, 2, -1, "90 10 XA XA") + segmentBlock(2, 1, -1, "9P 12 XA") +
                                     segmentBlock(3, 1, 1, "9P 13 XA"));
    EXPECT_EQ(display->width, 4);
    EXPECT_EQ(display->playerCount, 2);
    // The first text always sends, even an empty one.
    display->showText("", 0, 0);
    EXPECT_EQ(sent(), (Messages{{0x90, 0x10, ' ', ' '}, {0x90, 0x12, ' '}}));
    display->showText("12:3", 0, 0);
    EXPECT_EQ(sent(), (Messages{{0x90, 0x10, '1', '2'}, {0x90, 0x12, ':'}}));  // the last segment serves slot 1
    display->showText("12:3", 0, 0);
    display->showText("12-3", 0, 0);
    EXPECT_EQ(sent(), (Messages{{0x90, 0x12, '-'}}));  // only the part that changed
    display->showText("12-3", 1, 1);
    EXPECT_EQ(sent(), (Messages{{0x90, 0x10, '1', '2'}, {0x91, 0x12, '-'}, {0x91, 0x13, '3'}}));

    // A text output on this display: a tab change clears its segments.
    auto* group = new HIDTabGroup(&skin);
    auto* tab = new HIDTab(&skin);
    group->tabs.push_back(tab);
    device.tabGroups.push_back(group);
    auto* title = new HIDObject(&skin, &device);
    title->type = SKINTYPE_TEXT;
    title->display = display;
    tab->outputs.push_back(title);
    group->setCurrentTab(1, 0);
    EXPECT_EQ(sent(), (Messages{{0x90, 0x10, ' ', ' '}, {0x91, 0x12, ' '}, {0x91, 0x13, ' '}}));
    display->refreshOnTabChange = false;
    group->setCurrentTab(0, 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DisplayTest, LongTextsScrollAndRestAtBothEnds) {
    struct tStep {
        double time;
        std::string shown;
    };
    struct tCase {
        const char* name;
        std::string text;
        double until;
        std::vector<tStep> expected;
    } cases[] = {
        // 3 characters too long: a step per 600 ms, 3 steps of rest at the end,
        // back, and a rest at the start until the position passes 2·3 + 8.
        {"overhang 3", "ABCDEFG", 9300,
         {{0, "ABCD"}, {600, "BCDE"}, {1200, "CDEF"}, {1800, "DEFG"}, {3600, "CDEF"}, {4200, "BCDE"},
          {4800, "ABCD"}, {9000, "BCDE"}}},
        // 10 characters too long: a step per 250 ms.
        {"overhang 10", "ABCDEFGHIJKLMN", 3400,
         {{0, "ABCD"}, {250, "BCDE"}, {500, "CDEF"}, {750, "DEFG"}, {1000, "EFGH"}, {1250, "FGHI"},
          {1500, "GHIJ"}, {1750, "HIJK"}, {2000, "IJKL"}, {2250, "JKLM"}, {2500, "KLMN"}, {3250, "JKLM"}}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        HIDDisplay* display =
            addDisplay("<name>Title</name><allowscrolling>yes</allowscrolling>" + segmentBlock(0, 4, -1, "f0 XA XA XA XA f7"));
        sent();
        std::vector<tStep> steps;
        const double start = g_clock;
        for (; g_clock - start < c.until; g_clock += 10) {
            display->showText(c.text, 2, 2);
            for (const Bytes& message : sent())
                steps.push_back({g_clock - start, std::string(message.begin() + 1, message.end() - 1)});
        }
        ASSERT_EQ(steps.size(), c.expected.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].shown, c.expected[i].shown) << i;
            EXPECT_NEAR(steps[i].time, c.expected[i].time, 70) << i;
        }
    }
    // A text that fits does not scroll; without allowscrolling nothing scrolls.
    HIDDisplay* fixed = addDisplay("<name>Fixed</name>" + segmentBlock(0, 4, -1, "f0 XA XA XA XA f7"));
    fixed->showText("ABCDEFG", 0, 0);
    g_clock += 5000;
    fixed->showText("ABCDEFG", 0, 0);
    EXPECT_EQ(sent(), (Messages{{0xf0, 'A', 'B', 'C', 'D', 0xf7}}));
}

// ---------------------------------------------------------------------------
// Media-player line displays over HID
// ---------------------------------------------------------------------------

// One usage page with a 4-byte input and a 64-byte output report.
const std::vector<uint8_t> screenDescriptor = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x04, 0x81, 0x02,  // 4 x 8 bits input
    0x75, 0x08, 0x95, 0x40, 0x91, 0x02,  // 64 x 8 bits output
    0xC0};

// The texts of fixtures/display_reports/make_reports.py.
std::string letters(char first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char>(first + i % 26);
    return text;
}

// A fixture: one report per line, the report id byte 0 in front.
Messages readReports(const std::string& name) {
    Messages reports;
    std::istringstream lines(
        vxtest::readFile(vxtest::sourceDir() + "/tests/HIDDevices/fixtures/display_reports/" + name));
    std::string line;
    while (std::getline(lines, line)) {
        Bytes report = {0x00};
        std::istringstream bytes(line);
        unsigned value = 0;
        while (bytes >> std::hex >> value)
            report.push_back(static_cast<uint8_t>(value));
        reports.push_back(report);
    }
    return reports;
}

class MediaPlayerDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        setHidBackend(&hid);
        resetHIDDeviceList();
        tHidDeviceInfo info;
        info.path = "/dev/hidraw7";
        info.vendorId = 0x1234;
        info.productId = 0x42;
        info.serial = "P1";
        info.product = "Player";
        info.physicalKey = "/sys/usb1/1-4";
        player = hid.addDevice(info, screenDescriptor);
        device.kind = HIDTYPE_HID;
        device.connect(HIDTYPE_HID, "HID - Player", "4660 - 66 - P1");
        ASSERT_TRUE(device.isConnected());
        ASSERT_EQ(device.outputReportSize, 64);
    }
    void TearDown() override {
        device.disconnect();
        resetHIDDeviceList();
        setHidBackend(nullptr);
    }
    HIDDisplay* addDisplay(const std::string& text) {
        device.displays.push_back(new HIDDisplay(&device, text));
        return device.displays.back();
    }
    Messages written() {
        Messages out(player->written.begin() + static_cast<std::ptrdiff_t>(seen), player->written.end());
        seen = player->written.size();
        return out;
    }

    FakeHidBackend hid;
    FakeHidBackend::tFakeDevice* player = nullptr;
    HIDDevice device{nullptr};
    size_t seen = 0;
};

TEST_F(MediaPlayerDisplayTest, CdjLinesShareOneScreen) {
    HIDDisplay* first = addDisplay("<name>Line 1</name><type>CDJ</type>");
    HIDDisplay* fourth = addDisplay("<name>Line 4</name><type>cdj</type>");
    EXPECT_EQ(first->type, HIDDISPLAY_CDJ);
    first->showText(letters('A', 200), 0, 2);  // cut to 127 bytes
    const Messages line1 = readReports("cdj_line1.hex");
    ASSERT_EQ(line1.size(), 5u);
    EXPECT_EQ(written(), line1);
    first->showText(letters('A', 200), 0, 2);
    EXPECT_TRUE(written().empty());  // the same text is not sent again
    fourth->showText("N\xc3\xa4" "chster Titel \xe2\x99\xab", 1, 0);  // the whole screen with both lines
    EXPECT_EQ(written(), readReports("cdj_line4.hex"));
}

TEST_F(MediaPlayerDisplayTest, Cdj900AndCdj2Reports) {
    HIDDisplay* cdj900 = addDisplay("<name>Display 2</name><type>cdj900</type>");
    cdj900->showText(letters('a', 80), 0, 1);  // cut to 63 bytes
    EXPECT_EQ(written(), readReports("cdj900_line2.hex"));

    HIDDisplay* cdj2 = addDisplay("<name>Deck 1</name><type>Cdj2</type>");
    const std::string text = "012345678901234567890123456789012345678901234567890123456789xyz";
    ASSERT_EQ(text.size(), 63u);
    cdj2->showText(text, 0, 0);  // cut to 62
    EXPECT_EQ(written(), readReports("cdj2_display1.hex"));
    cdj2->showText(text, 0, 0);
    EXPECT_TRUE(written().empty());  // a long text is not resent every frame
    cdj2->showText(text, 5, 0);      // no such slot
    EXPECT_TRUE(written().empty());
}

// A cdj900 screen pauses 30 ms after its reports so the player keeps up; a
// display whose device is not connected sends nothing and does not pause.
TEST_F(MediaPlayerDisplayTest, Cdj900PausesOnlyAfterReportsSent) {
    HIDDisplay* cdj900 = addDisplay("<name>Display 2</name><type>cdj900</type>");
    auto millisecondsFor = [&](const std::vector<std::string>& texts) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& text : texts) cdj900->showText(text, 0, 1);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    EXPECT_GE(millisecondsFor({"first"}), 30.0);
    EXPECT_FALSE(written().empty());
    device.disconnect();
    // Five screens would pause 150 ms.
    EXPECT_LT(millisecondsFor({"a", "b", "c", "d", "e"}), 150.0);
}

} // namespace
