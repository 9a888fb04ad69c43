// The controller device with its MIDI and HID layers replaced by doubles:
// MIDI packet cutting, the device listing and its HID cache, HID report
// diffing and output reports, dispatch over tab groups, the learn ring, the
// keyboard device, MIDI connection by name and channel substitution.
#include "ControllerTestDoubles.h"
#include "HIDDevice.h"
#include "HIDPlatformGlue.h"
#include "HIDTabGroup.h"
#include "HidSystem.h"
#include "SkinInterface.h"
#include "SkinScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// The device tests build a HIDDevice, hang recording objects into its tab groups and push data
// through it: MIDI packets and HID reports go in, and the objects or the learn ring show what was
// dispatched. For output they call the send methods and read what the fake MIDI client or fake HID
// box wrote down. Clock, MIDI system and HID backend are process-wide settings, which the fixture
// installs before a test and takes away afterwards. Tests that skip connect have to fill in the
// state it would have set, such as report size and previous report.
double g_clock = 0.0;
// The time source is installed as a plain function pointer, so the time it returns has to live at
// namespace scope. The unit is milliseconds: the cache test adds 9999 to stay just inside ten
// seconds.
double testClock() { return g_clock; }

// Keeps the two kinds of calls that tests check; other calls fall through to SkinInterface's own
// versions.
class LoggingSkinInterface : public SkinInterface {
public:
    void log(const std::string& text) override { lines.push_back(text); }
    // The value id, the text and the player are dropped, so a test can tell that a script ran and
    // with which number, but not which value it set.
    void setValueDbl(int value, const std::string*, int player, double number) override {
        setValues.push_back(number);
    }
    std::vector<std::string> lines;
    std::vector<double> setValues;  // numbers of setValueDbl, in call order
};

// A report descriptor without report ids: 4 input bytes, 3 output bytes.
const std::vector<uint8_t> smallDescriptor = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,  // usage page, usage, collection (application)
    0x15, 0x00, 0x26, 0xFF, 0x00,        // logical 0..255
    0x75, 0x08, 0x95, 0x04, 0x81, 0x02,  // 4 x 8 bits input
    0x75, 0x08, 0x95, 0x03, 0x91, 0x02,  // 3 x 8 bits output
    0xC0};

// The last argument becomes the physical key. The listing test gives it the same value for two
// interfaces of one box and a different one for a second box of the same model.
tHidDeviceInfo hidInfo(const std::string& path, int vendor, int product, const std::string& serial,
                       const std::string& productName, const std::string& physical) {
    tHidDeviceInfo info;
    info.path = path;
    info.vendorId = vendor;
    info.productId = product;
    info.serial = serial;
    info.product = productName;
    info.physicalKey = physical;
    return info;
}

// A bare braced list cannot be a macro argument, because the preprocessor splits it at its commas;
// the call's parentheses protect them. The elements are int since messages can hold negative
// numbers, such as the -23 in the keyboard test.
std::vector<int> bytesOf(std::initializer_list<int> list) { return std::vector<int>(list); }

// The doubles are fixture members, so they outlive a HIDDevice that is local to a test body: such
// a device is destroyed before TearDown runs, while the doubles are still installed.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = 1000.0;
        setExactTimeSource(&testClock);
        setMidiSystem(&midi);
        setHidBackend(&hid);
        // The HID list is cached by time and the clock restarts at 1000 for each test, so a list
        // left by an earlier test could still count as fresh. Dropping it makes the next lookup
        // ask this fixture's backend.
        resetHIDDeviceList();
        HIDDevice::setControlsLock(nullptr);
    }
    // midi and hid die with the fixture, so the global pointers to them must be cleared here or
    // they would dangle into the next test.
    void TearDown() override {
        resetHIDDeviceList();
        setHidBackend(nullptr);
        setMidiSystem(nullptr);
        setExactTimeSource(nullptr);
    }

    // A device with one group of one tab holding `object` as input and output.
    static void addObject(HIDDevice& device, HIDObject* object, bool fast = false) {
        // Every call appends a new group with a single tab. A test that wants several objects in
        // the same tab pushes the others onto tabGroups[0]->tabs[0]->inputs itself. The tests
        // never delete these allocations; the pointers are left with the device.
        auto* group = new HIDTabGroup(nullptr);
        auto* tab = new HIDTab(nullptr);
        tab->inputs.push_back(object);
        group->tabs.push_back(tab);
        // The flag belongs to the group, so it covers every object in it: once one of them handles
        // a message, dispatch of that message ends.
        group->fastInputs = fast;
        device.tabGroups.push_back(group);
    }

    FakeMidiSystem midi;
    FakeHidBackend hid;
    LoggingSkinInterface skin;
};

// ---------------------------------------------------------------------------
// MIDI packets
// ---------------------------------------------------------------------------

TEST_F(ControllerTest, MidiReadProcCutsPacketsIntoMessages) {
    // The status byte decides the length: 0x90 and 0x80 take three bytes, 0xC0 and 0xF3 two, 0xF8
    // and 0xFE one. A sysex block runs to 0xF7, so the 0x90 inside it starts no new message. Data
    // bytes without a status byte come out as a message of their own, as {0x3e, 0x7f} does, with
    // no status put in front.
    struct tCase {
        const char* name;
        std::vector<uint8_t> packet;
        std::vector<std::vector<int>> messages;
    } cases[] = {
        {"note on and off", {0x90, 0x3c, 0x7f, 0x80, 0x3c, 0x00}, {{0x90, 0x3c, 0x7f}, {0x80, 0x3c, 0x00}}},
        {"program change then note", {0xC0, 0x05, 0x90, 0x3c, 0x7f}, {{0xC0, 0x05}, {0x90, 0x3c, 0x7f}}},
        {"sysex block", {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0E, 0x90, 0x01, 0xF7},
         {{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0E, 0x90, 0x01, 0xF7}}},
        {"running status is not expanded", {0x90, 0x3c, 0x7f, 0x3e, 0x7f}, {{0x90, 0x3c, 0x7f}, {0x3e, 0x7f}}},
        {"clock and active sensing", {0xF8, 0xFE, 0xB0, 0x07, 0x40}, {{0xF8}, {0xFE}, {0xB0, 0x07, 0x40}}},
        {"song select and pitch bend", {0xF3, 0x02, 0xE1, 0x00, 0x40}, {{0xF3, 0x02}, {0xE1, 0x00, 0x40}}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        HIDDevice device(nullptr);
        // connect refuses a type that differs from kind, so kind has to be set first. The keyboard
        // type needs no endpoint or hardware, which makes it the shortest way to the connected
        // device that MidiReadProc requires.
        device.kind = HIDTYPE_KEYBOARD;
        device.connect(HIDTYPE_KEYBOARD, "Keyboard", "0");
        // The device has no tab groups here, so the learn ring serves as the recorder of what was
        // cut from the packet.
        device.learnMode = true;
        MidiReadProc(c.packet.data(), c.packet.size(), &device);
        EXPECT_EQ(device.getLearnMessagesInOrder(), c.messages);
    }
}

TEST_F(ControllerTest, MidiReadProcIgnoresAnUnconnectedDevice) {
    HIDDevice device(nullptr);
    // With learn mode on, an empty ring shows that the packet itself was ignored, not merely that
    // nothing was being recorded.
    device.learnMode = true;
    const uint8_t packet[] = {0x90, 0x3c, 0x7f};
    MidiReadProc(packet, sizeof packet, &device);
    EXPECT_TRUE(device.learnMessages.empty());
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------

TEST_F(ControllerTest, ListingPutsKeyboardMidiAndHidInOrder) {
    midi.sources = {"Twin Deck:Twin Deck MIDI 1", "Pad:Pad MIDI 1", "Twin Deck:Twin Deck MIDI 1"};
    // Two interfaces of one device list once; two devices of one model both list.
    hid.addDevice(hidInfo("/dev/hidraw0", 1133, 49707, "AB12", "Jog Box", "/sys/usb1/1-1"), smallDescriptor);
    hid.addDevice(hidInfo("/dev/hidraw1", 1133, 49707, "AB12", "Jog Box", "/sys/usb1/1-1"), smallDescriptor);
    hid.addDevice(hidInfo("/dev/hidraw2", 1133, 49707, "CD34", "Jog Box", "/sys/usb1/1-2"), smallDescriptor);

    struct tRow {
        std::string name;
        enHIDType kind;
        std::string id;
    };
    // A MIDI row's id counts the earlier sources of the same name, so the third source gets 1
    // while Pad starts again at 0. A HID row's id joins vendor, product and serial, with the
    // numbers in decimal. The three hidraw entries give two rows, because the first two share
    // serial and physical key.
    const tRow expected[] = {
        {"Keyboard", HIDTYPE_KEYBOARD, "0"},
        {"Twin Deck:Twin Deck MIDI 1", HIDTYPE_MIDI, "0"},
        {"Pad:Pad MIDI 1", HIDTYPE_MIDI, "0"},
        {"Twin Deck:Twin Deck MIDI 1", HIDTYPE_MIDI, "1"},
        {"HID - Jog Box", HIDTYPE_HID, "1133 - 49707 - AB12"},
        {"HID - Jog Box", HIDTYPE_HID, "1133 - 49707 - CD34"},
    };
    int index = 0;
    for (const tRow& row : expected) {
        enHIDType kind = HIDTYPE_NONE;
        std::string id;
        EXPECT_EQ(HIDDevice::getMidiDevice(index, &kind, &id), row.name) << index;
        EXPECT_EQ(kind, row.kind) << index;
        EXPECT_EQ(id, row.id) << index;
        ++index;
    }
    // index is 6 here, one past the last row. The empty name is how a caller walking the list
    // finds its end, and both out pointers may be null.
    EXPECT_EQ(HIDDevice::getMidiDevice(index, nullptr, nullptr), "");

    EXPECT_TRUE(HIDDevice::isAvailable("Keyboard", "0"));
    EXPECT_TRUE(HIDDevice::isAvailable("Twin Deck:Twin Deck MIDI 1", "1"));
    // Two sources carry this name, with ids 0 and 1, so id 2 names nothing.
    EXPECT_FALSE(HIDDevice::isAvailable("Twin Deck:Twin Deck MIDI 1", "2"));
    EXPECT_TRUE(HIDDevice::isAvailable("HID - Jog Box", "1133 - 49707 - CD34"));
    EXPECT_FALSE(HIDDevice::isAvailable("HID - Jog Box", "1133 - 49707 - XX"));

    // The keyboard and the HID devices do not appear in this text, and the outputs part is empty
    // because midi.destinations was never filled.
    EXPECT_EQ(HIDDevice::logMidiDevices(),
              "*** Midi Inputs:\nTwin Deck:Twin Deck MIDI 1\nPad:Pad MIDI 1\nTwin Deck:Twin Deck MIDI 1\n"
              "*** Midi Outputs:\n");
}

TEST_F(ControllerTest, HidListIsCachedForTenSeconds) {
    auto* box = hid.addDevice(hidInfo("/dev/hidraw0", 1, 2, "", "", "a"), smallDescriptor);
    std::string id;
    // This index counts HID devices alone and the name comes without the "HID - " prefix that the
    // full listing adds. With no product name, one is made from vendor and product, each padded to
    // four digits.
    EXPECT_EQ(getHIDDeviceName(0, nullptr, &id), "USB HID 0001:0002");  // nameless devices keep listing going
    // The separator before the serial stays even when the serial is empty, so the id ends in " -
    // ".
    EXPECT_EQ(id, "1 - 2 - ");
    // Remembered so that the lookups below can be shown to come from the cache and not from
    // another pass over the backend.
    const int enumerations = hid.enumerations;

    box->present = false;  // unplugged
    // One millisecond short of ten seconds: the unplugged box is still listed and still counts as
    // available.
    g_clock += 9999.0;
    EXPECT_EQ(getHIDDeviceName(0, nullptr, &id), "USB HID 0001:0002");
    EXPECT_TRUE(HIDDevice::isAvailable("HID - USB HID 0001:0002", "1 - 2 - "));
    EXPECT_EQ(hid.enumerations, enumerations);
    g_clock += 2.0;  // now more than 10 s after the refresh
    // 9999 + 2 = 10001 ms have passed, so this call enumerates again and no longer finds the box.
    EXPECT_EQ(getHIDDeviceName(0, nullptr, &id), "");
    EXPECT_FALSE(HIDDevice::isAvailable("HID - USB HID 0001:0002", "1 - 2 - "));
}

// ---------------------------------------------------------------------------
// HID report diffing
// ---------------------------------------------------------------------------

TEST_F(ControllerTest, HidPatternMatchingOnByteFixtures) {
    // A pattern is made of groups of five numbers: byte index, bit index, width, a number that is
    // copied through, and a value. On a match the message repeats the first four and puts what the
    // report holds in place of the fifth: {2, 0, 16, 3, 0} on bytes 0x11, 0x01 gives {2, 0, 16, 3,
    // 0x11, 0x01}. For width 1 the pattern's value must also equal the new bit, which tells press
    // from release. The first group decides whether anything changed; a second one adds its
    // reading.
    struct tCase {
        const char* name;
        std::vector<uint8_t> previous, report;
        std::vector<int> pattern;
        bool match;
        std::vector<int> message;
    } cases[] = {
        {"8-bit field changed", {0, 0, 0, 0}, {0x40, 0, 0, 0}, {0, 0, 8, 1, 0}, true, {0, 0, 8, 1, 0x40}},
        {"8-bit field unchanged", {0x40, 0, 0, 0}, {0x40, 1, 0, 0}, {0, 0, 8, 1, 0}, false, {}},
        {"16-bit field, low byte changed", {0, 0, 0x10, 0x01}, {0, 0, 0x11, 0x01}, {2, 0, 16, 3, 0}, true,
         {2, 0, 16, 3, 0x11, 0x01}},
        {"16-bit field, only the high byte changed", {0, 0, 0x00, 0x01}, {0, 0, 0x00, 0x02}, {2, 0, 16, 3, 0}, true,
         {2, 0, 16, 3, 0x00, 0x02}},
        {"16-bit field at the last byte", {0, 0, 0, 0}, {0, 0, 0, 0x7f}, {3, 0, 16, 3, 0}, true, {3, 0, 16, 3, 0x7f}},
        {"1-bit press", {0, 0, 0, 0}, {0, 0x08, 0, 0}, {1, 3, 1, 2, 1}, true, {1, 3, 1, 2, 1}},
        {"1-bit release matches a value-0 pattern", {0, 0x08, 0, 0}, {0, 0x00, 0, 0}, {1, 3, 1, 2, 0}, true,
         {1, 3, 1, 2, 0}},
        {"1-bit release does not match a press pattern", {0, 0x08, 0, 0}, {0, 0x00, 0, 0}, {1, 3, 1, 2, 1}, false,
         {}},
        {"another bit of the byte changed", {0, 0x00, 0, 0}, {0, 0x01, 0, 0}, {1, 3, 1, 2, 1}, false, {}},
        {"second tuple appended", {0, 0, 0, 0}, {0x20, 0x08, 0, 0}, {0, 0, 8, 1, 0, 1, 3, 1, 2, 0}, true,
         {0, 0, 8, 1, 0x20, 1, 3, 1, 2, 1}},
        {"second tuple past the end", {0, 0, 0, 0}, {0x20, 0, 0, 0}, {0, 0, 8, 1, 0, 9, 0, 8, 2, 0}, false, {}},
        {"second tuple of unknown width appends nothing", {0, 0, 0, 0}, {0x20, 5, 0, 0},
         {0, 0, 8, 1, 0, 1, 0, 4, 2, 0}, true, {0, 0, 8, 1, 0x20, 1, 0, 4, 2}},
        {"byte index past the report", {0, 0, 0, 0}, {1, 1, 1, 1}, {4, 0, 8, 1, 0}, false, {}},
        {"negative byte index", {0, 0, 0, 0}, {1, 1, 1, 1}, {-1, 0, 8, 1, 0}, false, {}},
        {"width 4 is not read", {0, 0, 0, 0}, {0x0f, 0, 0, 0}, {0, 0, 4, 1, 0}, false, {}},
        {"short pattern", {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 8, 1}, false, {}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> message;
        // The new report goes in before the previous one, the reverse of the order in tCase.
        // Swapping them would turn each press into a release.
        const bool match = HIDDevice::checkPackageForHidMatch(c.report.data(), c.previous.data(),
                                                              static_cast<int>(c.report.size()), c.pattern, message);
        EXPECT_EQ(match, c.match);
        // What message holds after a failed match is left open, so callers should not read it
        // then.
        if (c.match) {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST_F(ControllerTest, HidReportsReachObjectsThroughThePlayerMap) {
    HIDDevice device(nullptr);
    auto* object = new RecordingObject(&device);
    object->valuePatterns[0] = {0, 0, 8, 1, 0};
    object->downPatterns[1] = {1, 0, 1, 2, 1};
    addObject(device, object);
    // Without connect nothing has set the report size or the baseline that reports are compared
    // with. A baseline of zeros makes each nonzero byte of the first report a change.
    device.inputReportSize = 4;
    device.previousReport.assign(4, 0);

    // Byte 0 goes from 0 to 0x40, which fits the value pattern, and bit 0 of byte 1 goes from 0 to
    // 1, which fits the press pattern.
    const uint8_t report[] = {0x40, 0x01, 0, 0};
    device.handleHidMessage(report, 4, -1.0);
    // The value pattern answers for slot 0 only (alternative 0); the press
    // pattern of alternative 1 for slot 1.
    ASSERT_EQ(object->offers.size(), 2u);
    EXPECT_EQ(object->offers[0].slot, 0);
    EXPECT_EQ(object->offers[0].message, bytesOf({0, 0, 8, 1, 0x40}));
    EXPECT_EQ(object->offers[1].slot, 1);
    EXPECT_EQ(object->offers[1].message, bytesOf({1, 0, 1, 2, 1}));
    // The report just handled becomes the baseline for the next one; without that, a held control
    // would be offered again with every report.
    EXPECT_EQ(std::vector<uint8_t>(device.previousReport), std::vector<uint8_t>(report, report + 4));

    // The same report again changes nothing; a player-map entry outside 0-3
    // keeps that slot out of dispatch.
    object->offers.clear();
    device.handleHidMessage(report, 4, -1.0);
    EXPECT_TRUE(object->offers.empty());
    device.setPlayerMapEntry(0, 7);
    // Byte 0 changes from 0x40 to 0x41 and would reach slot 0, but that slot is now mapped to 7.
    // Bit 0 of byte 1 drops to 0, a release, which slot 1's press pattern does not match. So no
    // offer is left.
    const uint8_t second[] = {0x41, 0x00, 0, 0};
    device.handleHidMessage(second, 4, -1.0);
    EXPECT_TRUE(object->offers.empty());
    // Index 16 is refused with false, and reading index -1 gives -1.
    EXPECT_FALSE(device.setPlayerMapEntry(16, 0));
    EXPECT_EQ(device.getPlayerMapEntry(-1), -1);
}

TEST_F(ControllerTest, LongHidPatternsFallBackToTheFirstAlternative) {
    HIDDevice device(nullptr);
    auto* object = new RecordingObject(&device);
    object->valuePatterns[0] = {0, 0, 8, 1, 0, 1, 0, 8, 2, 0};  // two tuples: every slot uses alternative 0
    addObject(device, object);
    device.inputReportSize = 2;
    device.previousReport.assign(2, 0);
    const uint8_t report[] = {0x10, 0x20};
    device.handleHidMessage(report, 2, -1.0);
    // Alternatives 1 to 3 hold no pattern. A pattern of five numbers in alternative 0 reached slot
    // 0 alone in the test above; this one has ten, so all four slots are offered the same message.
    ASSERT_EQ(object->offers.size(), 4u);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(object->offers[slot].slot, slot);
        EXPECT_EQ(object->offers[slot].message, bytesOf({0, 0, 8, 1, 0x10, 1, 0, 8, 2, 0x20}));
    }
}

// ---------------------------------------------------------------------------
// HID connection, recorded stream and output reports
// ---------------------------------------------------------------------------

TEST_F(ControllerTest, HidDevicePlaysRecordedStreamAndSendsOneReportPerFrame) {
    auto* box = hid.addDevice(hidInfo("/dev/hidraw4", 1240, 63, "S1", "Mixer Box", "/sys/usb1/1-3"),
                              smallDescriptor);
    // The parsed reports go straight into the box's input queue, where they wait until the device
    // reads them in update.
    ASSERT_TRUE(FakeHidBackend::parseReportStream(
        vxtest::readFile(vxtest::sourceDir() + "/tests/HIDDevices/fixtures/two_knobs_and_buttons.stream"),
        &box->inputReports));
    ASSERT_EQ(box->inputReports.size(), 7u);

    HIDDevice device(&skin);
    device.kind = HIDTYPE_HID;
    auto* knob = new RecordingObject(&device);
    knob->valuePatterns[0] = {0, 0, 8, 1, 0};
    // Press and release are separate patterns on the same bit, differing only in the last number,
    // so one push of the button gives two offers.
    auto* play = new RecordingObject(&device);
    play->downPatterns[0] = {1, 0, 1, 2, 1};
    play->upPatterns[0] = {1, 0, 1, 2, 0};
    auto* fader = new RecordingObject(&device);
    fader->valuePatterns[0] = {2, 0, 16, 3, 0};
    addObject(device, knob);
    // Put into the knob's tab so that all three objects see each report in the same dispatch.
    device.tabGroups[0]->tabs[0]->inputs.push_back(play);
    device.tabGroups[0]->tabs[0]->inputs.push_back(fader);

    device.connect(HIDTYPE_HID, "HID - Mixer Box", "1240 - 63 - S1");
    ASSERT_TRUE(device.isConnected());
    EXPECT_TRUE(device.inputReached);
    EXPECT_TRUE(device.outputReached);
    // Both sizes follow from smallDescriptor: four input fields and three output fields of 8 bits
    // each, with no id byte since its reports are not numbered.
    EXPECT_EQ(device.inputReportSize, 4);
    EXPECT_EQ(device.outputReportSize, 3);

    device.update();  // reads every waiting report in this frame
    EXPECT_TRUE(box->inputReports.empty());
    // Seven reports lead to one knob offer, two button offers and one fader offer, because a field
    // that did not change between two reports is not offered.
    ASSERT_EQ(knob->offers.size(), 1u);
    EXPECT_EQ(knob->offers[0].message, bytesOf({0, 0, 8, 1, 0x40}));
    ASSERT_EQ(play->offers.size(), 2u);
    EXPECT_EQ(play->offers[0].message, bytesOf({1, 0, 1, 2, 1}));
    EXPECT_EQ(play->offers[1].message, bytesOf({1, 0, 1, 2, 0}));
    ASSERT_EQ(fader->offers.size(), 1u);
    EXPECT_EQ(fader->offers[0].message, bytesOf({2, 0, 16, 3, 0x00, 0x01}));

    // Output: changes collect in the report; one report per frame.
    EXPECT_TRUE(device.midiSendMessage({0, 0, 8, 0, 0x7f}, 0));
    // Sets bit 2 of byte 1, which makes that byte 0x04 and leaves its other bits alone.
    EXPECT_TRUE(device.midiSendMessage({1, 2, 1, 0, 1}, 0));
    EXPECT_TRUE(device.midiSendMessage({2, 0, 16, 0, 0x22, 0x33}, 0));  // the byte past the report's end is skipped
    EXPECT_TRUE(device.outputDirty);
    device.update();
    // The first update wrote the report and left it clean, so this second one must write nothing.
    device.update();
    ASSERT_EQ(box->written.size(), 1u);
    // Three changes went out as a single report. The leading 0x00 is the report id, which goes in
    // front even when a device does not number its reports; the three output bytes follow.
    EXPECT_EQ(box->written[0], (std::vector<uint8_t>{0x00, 0x7f, 0x04, 0x22}));

    // A width of 12 changes nothing and leaves the report clean.
    EXPECT_TRUE(device.midiSendMessage({0, 0, 12, 0, 0x01, 0x02}, 0));
    // The call still returns true, so its result tells that the device takes output, not that a
    // byte changed.
    EXPECT_FALSE(device.outputDirty);
    EXPECT_EQ(device.outputReport, (std::vector<uint8_t>{0x7f, 0x04, 0x22}));
    device.midiSendMessage({1, 2, 1, 0, 0}, 0);  // clear the bit again
    device.midiSendMessage({5, 0, 8, 0, 1}, 0);  // past the report: nothing
    device.update();
    ASSERT_EQ(box->written.size(), 2u);
    // The report keeps its contents between frames and is sent whole: only bit 2 of byte 1 was
    // cleared, and 0x7f and 0x22 go out again unchanged.
    EXPECT_EQ(box->written[1], (std::vector<uint8_t>{0x00, 0x7f, 0x00, 0x22}));

    // Raw display data: the first byte is dropped, report id 0 goes in front.
    const uint8_t raw[] = {0xEE, 1, 2, 3};
    EXPECT_TRUE(device.sendRawData(raw, 4));
    EXPECT_EQ(box->written.back(), (std::vector<uint8_t>{0x00, 1, 2, 3}));

    device.disconnect();
    EXPECT_FALSE(box->opened);
    // Raw data needs the open handle, so after disconnect the call fails.
    EXPECT_FALSE(device.sendRawData(raw, 4));
}

TEST_F(ControllerTest, HidOpenTakesTheFirstDeviceOfVendorAndProduct) {
    auto* first = hid.addDevice(hidInfo("/dev/hidraw0", 10, 20, "A", "Twin", "x"), smallDescriptor);
    auto* second = hid.addDevice(hidInfo("/dev/hidraw1", 10, 20, "B", "Twin", "y"), smallDescriptor);
    HIDDevice device(&skin);
    device.kind = HIDTYPE_HID;
    device.connect(HIDTYPE_HID, "HID - Twin", "10 - 20 - B");  // the serial takes no part
    EXPECT_TRUE(device.isConnected());
    EXPECT_TRUE(first->opened);
    EXPECT_FALSE(second->opened);
    device.disconnect();

    // An id that does not split into numbers for vendor and product gives -1; one that does, but
    // fits no listed device, gives -4.
    struct tCase {
        const char* id;
        int result;
    } cases[] = {{"1020", -1}, {"ten - 20 - A", -1}, {"10 - 21 - A", -4}};
    for (const tCase& c : cases) {
        tHidHandle* handle = nullptr;
        int in = 0, out = 0;
        EXPECT_EQ(mac_connectHIDDevice(c.id, &device, &handle, &in, &out, nullptr), c.result) << c.id;
        EXPECT_EQ(handle, nullptr);
    }
    // The same failure seen through connect: no error code comes back, so a caller has to ask
    // isConnected.
    device.connect(HIDTYPE_HID, "HID - Twin", "10 - 21 - A");
    EXPECT_FALSE(device.isConnected());
}

// ---------------------------------------------------------------------------
// Dispatch, learn ring, keyboard
// ---------------------------------------------------------------------------

TEST_F(ControllerTest, LearnRingKeepsTheLastTen) {
    HIDDevice device(nullptr);
    device.learnMode = true;
    // Thirteen messages into ten places, with the message's number in its second byte so that it
    // can be recognised.
    for (int i = 0; i < 13; ++i)
        device.handleMessage(bytesOf({0xB0, i, 0}), -1.0);
    ASSERT_EQ(device.learnMessages.size(), 10u);
    EXPECT_EQ(device.learnIndex, 2);  // the 11th message went to 0, the 13th to 2
    // learnIndex is the place written last, so the oldest message sits right behind it. Place 3
    // still holds message 3 and place 2 holds message 12; in order that is 3 to 12, hence i + 3.
    const auto ordered = device.getLearnMessagesInOrder();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ordered[i][1], i + 3);
    device.learnMode = false;
    // With learn mode off the message must not enter the ring, which the unmoved index shows.
    device.handleMessage(bytesOf({0xB0, 99, 0}), -1.0);
    EXPECT_EQ(device.learnIndex, 2);
}

TEST_F(ControllerTest, DispatchOffersEverySlotAndStopsAtAFastInput) {
    HIDDevice device(nullptr);
    // The fast object claims the first message, so neither its neighbour in the same tab nor the
    // group behind it may see that message.
    auto* fast = new RecordingObject(&device);
    fast->handles = true;
    auto* after = new RecordingObject(&device);
    addObject(device, fast, true);
    device.tabGroups[0]->tabs[0]->inputs.push_back(after);
    auto* plain = new RecordingObject(&device);
    plain->pendAfter = true;
    addObject(device, plain);
    device.learnMode = true;

    device.handleMessage(bytesOf({0x90, 1, 2}), -1.0);
    ASSERT_EQ(fast->offers.size(), 1u);  // stopped at once
    EXPECT_TRUE(after->offers.empty());
    EXPECT_TRUE(plain->offers.empty());
    EXPECT_TRUE(device.learnMessages.empty());  // a fast input skips the learn ring

    // Nobody claims the second message, so it goes to every object once per slot. That makes 1 + 4
    // = 5 offers in total for the fast object and 4 for each of the others.
    fast->handles = false;
    device.handleMessage(bytesOf({0x90, 1, 3}), -1.0);
    EXPECT_EQ(fast->offers.size(), 5u);
    EXPECT_EQ(after->offers.size(), 4u);
    ASSERT_EQ(plain->offers.size(), 4u);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(plain->offers[slot].slot, slot);
    // The ring takes a message once, not once per slot.
    EXPECT_EQ(device.learnMessages.size(), 1u);
    EXPECT_EQ(device.triggerObjects.size(), 4u);  // once per slot that set a trigger

    device.update();  // the trigger is served and the object leaves the list
    // The object stands in the list four times but clears its pending flag on the first call, so
    // only a lower bound on the number of calls is checked.
    EXPECT_GE(plain->triggerCalls, 1);
    EXPECT_TRUE(device.triggerObjects.empty());
}

TEST_F(ControllerTest, KeyboardConnectsWithoutHardwareAndSendsNothing) {
    HIDDevice device(&skin);
    device.kind = HIDTYPE_KEYBOARD;
    auto* key = new RecordingObject(&device);
    addObject(device, key);
    device.connect(HIDTYPE_KEYBOARD, "Keyboard", "0");
    EXPECT_TRUE(device.isConnected());
    EXPECT_TRUE(device.inputReached);
    EXPECT_FALSE(device.outputReached);
    // Sending fails because no output was reached, although the device counts as connected.
    EXPECT_FALSE(device.midiSendMessage({0x90, 1, 127}, 0));
    device.handleMessage(std::string("a\xe9"), true);
    ASSERT_EQ(key->offers.size(), 4u);
    // The characters follow a leading 1 as signed bytes: 0xe9 is 233, and 233 - 256 = -23. Key
    // patterns for characters above 127 therefore need negative numbers.
    EXPECT_EQ(key->offers[0].message, bytesOf({1, 'a', -23}));
    device.update();
    EXPECT_TRUE(key->outputSlots.empty());  // no output reached: no outputs run
}

// The refusal happens before anything is opened, leaves the device unconnected and logs one line
// with the name that was asked for.
TEST_F(ControllerTest, ConnectRefusesAnotherKind) {
    HIDDevice device(&skin);
    device.kind = HIDTYPE_MIDI;
    device.connect(HIDTYPE_KEYBOARD, "Keyboard", "0");
    EXPECT_FALSE(device.isConnected());
    ASSERT_EQ(skin.lines.size(), 1u);
    EXPECT_EQ(skin.lines[0], "xml type differs from device type (Keyboard)");
}

// ---------------------------------------------------------------------------
// MIDI connection by name and output
// ---------------------------------------------------------------------------

TEST_F(ControllerTest, MidiConnectTakesEverySourceOfTheNameAndTheFirstDestination) {
    const std::string longName(70, 'x');  // compared on 63 bytes
    // Sources 0 and 2 match the first name in full. Source 3 is 74 bytes long and matches longName
    // because the two agree in their first 63 bytes.
    midi.sources = {"Deck:Deck MIDI 1", "Other", "Deck:Deck MIDI 1", longName + "tail"};
    midi.destinations = {"Other", "Deck:Deck MIDI 1", "Deck:Deck MIDI 1"};
    HIDDevice device(&skin);
    device.kind = HIDTYPE_MIDI;
    auto* connectMessage = new RecordingObject(&device);
    // On connect the down pattern of this object is sent to the device; the up pattern must not go
    // out with it, which the single sent message below confirms.
    connectMessage->downPatterns[0] = {0xB0, 0x7f, 0x7f};
    connectMessage->upPatterns[0] = {0xB0, 0x7f, 0x00};
    device.connectMessage = connectMessage;
    device.startupScript = new SkinScript(&skin, "startup.djscript");
    // The script sets the number 7, which the skin records; that is how the test sees that it ran.
    device.startupScript->initFromString("setabs pitch 7");
    device.connect(HIDTYPE_MIDI, "Deck:Deck MIDI 1", "1");  // the id takes no part
    ASSERT_TRUE(device.isConnected());
    EXPECT_EQ(skin.setValues, std::vector<double>{7.0});  // the start-up script ran once
    ASSERT_EQ(midi.clients.size(), 1u);
    FakeMidiClient* client = midi.clients[0];
    EXPECT_EQ(client->clientName, "Vellmix");
    EXPECT_EQ(client->connectedSources, (std::vector<int>{0, 2}));
    EXPECT_EQ(client->destination, 1);
    ASSERT_EQ(client->sent.size(), 1u);
    EXPECT_EQ(client->sent[0], (std::vector<uint8_t>{0xB0, 0x7f, 0x7f}));

    // Channel substitution in 3-byte messages only.
    struct tCase {
        // A status of -(240 + n) stands for n as the high half of the status byte, with the player
        // as channel: n = 9 and player 2 give 0x92, n = 11 and player 15 give 0xBF. A plain 0x90
        // is left alone whatever the player. In the 4-byte message -249 is merely cut to its low
        // eight bits, -249 + 256 = 7, and 0x140 likewise becomes 0x40.
        std::vector<int> message;
        int player;
        std::vector<uint8_t> sent;
    } cases[] = {
        {{-(240 + 9), 0x3c, 0x7f}, 2, {0x92, 0x3c, 0x7f}},
        {{-(240 + 11), 0x07, 0x140}, 15, {0xBF, 0x07, 0x40}},
        {{0x90, 0x3c, 0x7f}, 3, {0x90, 0x3c, 0x7f}},
        {{0xF0, 0x7e, -(240 + 9), 0xF7}, 2, {0xF0, 0x7e, 0x07, 0xF7}},
    };
    for (const tCase& c : cases) {
        client->sent.clear();
        EXPECT_TRUE(device.midiSendMessage(c.message, c.player));
        ASSERT_EQ(client->sent.size(), 1u);
        EXPECT_EQ(client->sent[0], c.sent);
    }

    device.learnMode = true;
    // Takes the way a real packet takes, through the handler and context that connect registered,
    // and the two messages in it are cut apart there.
    client->deliver({0x90, 0x3c, 0x7f, 0x80, 0x3c, 0x00});
    EXPECT_EQ(device.learnMessages.size(), 2u);

    client->sent.clear();
    // The client is deleted in here, so the pointer taken above must not be used afterwards; the
    // check further down fetches the new client from midi.clients.
    device.disconnect();
    EXPECT_TRUE(midi.clients.empty());  // closed and deleted before disconnect returned
    EXPECT_FALSE(device.isConnected());

    HIDDevice longOne(&skin);
    longOne.kind = HIDTYPE_MIDI;
    longOne.connect(HIDTYPE_MIDI, longName, "0");
    // No destination bears this name, so reaching a source is enough to be connected.
    ASSERT_TRUE(longOne.isConnected());
    EXPECT_EQ(midi.clients[0]->connectedSources, (std::vector<int>{3}));
}

TEST(MidiNames, DisplayNamesAndOwnPorts) {
    // Only the last pair of numbers after a space is an address: "Mixer 2:0 24:1" keeps its own
    // 2:0. In the long case 62 letters and a two-byte character make 64 bytes, so cutting at 63
    // would split the character and the name ends at 62. A port is the program's own when its
    // client name stands alone or is followed by a dash and digits; a longer word or a dash with a
    // letter does not count.
    const struct {
        std::string backend, display;
        bool own;
    } cases[] = {
        {"Twin Deck:Twin Deck MIDI 1 20:0", "Twin Deck:Twin Deck MIDI 1", false},  // ALSA address dropped
        {"system:midi_capture_1", "system:midi_capture_1", false},                 // JACK names stay
        {"Mixer 2:0 24:1", "Mixer 2:0", false},
        {"Pad 7", "Pad 7", false},
        {std::string(62, 'a') + "\xc3\xa9tail", std::string(62, 'a'), false},  // no broken character at 63 bytes
        {"Vellmix:Output port 130:1", "Vellmix:Output port", true},
        {"Vellmix-01:Output port", "Vellmix-01:Output port", true},
        {"Vellmixer:out", "Vellmixer:out", false},
        {"Vellmix-x:out", "Vellmix-x:out", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        EXPECT_EQ(midiDisplayName(c.backend), c.display);
        // The ownership check is given the shortened name, as it comes out of midiDisplayName.
        EXPECT_EQ(isOwnMidiPort(midiDisplayName(c.backend)), c.own);
    }
}

TEST_F(ControllerTest, MidiConnectWithoutAnyEndpointStaysUnconnected) {
    midi.sources = {"Other"};
    HIDDevice device(&skin);
    device.kind = HIDTYPE_MIDI;
    device.startupScript = new SkinScript(&skin, "startup.djscript");
    device.startupScript->initFromString("setabs pitch 7");
    device.connect(HIDTYPE_MIDI, "Missing", "0");
    EXPECT_FALSE(device.isConnected());
    // The start-up script waits for a successful connection, so a failed one must leave no
    // recorded value.
    EXPECT_TRUE(skin.setValues.empty());
    // A client that reached no endpoint must not stay registered with the MIDI system.
    EXPECT_TRUE(midi.clients.empty());
    EXPECT_FALSE(device.midiSendMessage({0x90, 1, 2}, 0));
}

} // namespace
