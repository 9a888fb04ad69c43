// Mapped control output: button LEDs (steady, blinking, switch mode, a failed
// send tried again), value outputs (7 and 14 bits, VM, VA, X), LED ladders,
// 60-LED jog rings and decks outside 0-3, captured from a MIDI test double
// on the test clock through the device's frame update. The skin interface
// is a double that answers from tables the test fills.
#include "ControllerTestDoubles.h"
#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"
#include "SkinVocabulary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace {

double g_clock = 0.0;
double testClock() { return g_clock; }

constexpr int kPlay = 500;         // value codes of the double
constexpr int kPosition = 501;
constexpr int kVolume = 502;
constexpr int kTimeElapsed = 97;

// Answers value reads from tables keyed by (value, deck).
class StateSkin : public SkinInterface {
public:
    static int key(int value, int deck) { return value * 16 + deck; }
    bool getValueBool(int value, const std::string*, int deck, SkinWindow*) override {
        ++reads;
        return bools[key(value, deck)];
    }
    double getValueDbl(int value, const std::string*, int deck) override {
        ++reads;
        return numbers[key(value, deck)];
    }
    double getValueDblRelative(int value, const std::string*, int deck) override {
        ++reads;
        return fractions[key(value, deck)];
    }
    std::string getValueStr(int value, const std::string*, int deck) override { return texts[key(value, deck)]; }
    int getValue(const std::string& name) override { return name == "timeelapsed" ? kTimeElapsed : 0; }
    void handleSpecialHIDOutput(HIDDevice*, HIDObject*, int deck, int extra) override {
        specials.push_back({deck, extra});
    }
    std::map<int, bool> bools;
    std::map<int, double> numbers;
    std::map<int, double> fractions;
    std::map<int, std::string> texts;
    std::vector<std::pair<int, int>> specials;
    int reads = 0;
};

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

class MappedOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = 1000.0;
        setExactTimeSource(&testClock);
        setMidiSystem(&midi);
        midi.destinations = {"Controller"};
        device.kind = HIDTYPE_MIDI;
        group = new HIDTabGroup(&skin);
        tab = new HIDTab(&skin);
        group->tabs.push_back(tab);
        device.tabGroups.push_back(group);
        device.connect(HIDTYPE_MIDI, "Controller", "0");
        ASSERT_TRUE(device.outputReached);
        ASSERT_EQ(midi.clients.size(), 1u);
    }
    void TearDown() override {
        device.disconnect();
        setMidiSystem(nullptr);
        setExactTimeSource(nullptr);
    }

    HIDObject* addOutput(int type, int value, const std::string& down, const std::string& up,
                         const std::string& bytes = std::string()) {
        auto* object = new HIDObject(&skin, &device);
        object->type = type;
        object->value = value;
        object->hexToIntVector(down, &object->downPatterns[0], true);
        object->hexToIntVector(up, &object->upPatterns[0], false);
        object->hexToIntVector(bytes, &object->valuePatterns[0], true);
        tab->outputs.push_back(object);
        return object;
    }
    // A character mapping of the device: entries {key text, byte}.
    HIDCharacter* addMapping(const std::string& shortcut, const std::vector<std::pair<std::string, int>>& entries) {
        std::string text = "<name>m" + shortcut + "</name><shortcut>" + shortcut + "</shortcut>";
        for (const auto& [key, byte] : entries)
            text += "<map><char>" + key + "</char><val>" + std::to_string(byte) + "</val></map>";
        device.characterMappings.push_back(new HIDCharacter(text));
        return device.characterMappings.back();
    }
    // One frame; the messages it sent.
    Messages frame() {
        auto& sent = midi.clients[0]->sent;
        const size_t before = sent.size();
        device.update();
        return Messages(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
    }
    static Messages onChannel(const Messages& messages, int channel) {
        Messages out;
        for (const Bytes& message : messages)
            if (!message.empty() && (message[0] & 0x0F) == channel)
                out.push_back(message);
        return out;
    }

    FakeMidiSystem midi;
    StateSkin skin;
    HIDDevice device{&skin};
    HIDTabGroup* group = nullptr;
    HIDTab* tab = nullptr;
};

// ---------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------

TEST_F(MappedOutputTest, PlayLedIsSteadyWhilePlayingAndBlinksWhilePaused) {
    HIDObject* play = addOutput(SKINTYPE_BUTTON, kPlay, "9P 30 7f", "8P 30 00");
    play->flashLength = 500;
    play->flashRatio = 0.5;
    skin.bools[StateSkin::key(kPlay, 0)] = true;
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0x90, 0x30, 0x7f}}));  // the first frame always sends

    // Playing: steady, nothing more is sent.
    std::vector<std::pair<double, Bytes>> seen;
    auto run = [&](double until) {
        for (; g_clock < until; g_clock += 10)
            for (const Bytes& message : onChannel(frame(), 0))
                seen.push_back({g_clock, message});
    };
    run(2000);
    EXPECT_TRUE(seen.empty());
    // Paused: 250 ms on, 250 ms off, from the period's start.
    skin.bools[StateSkin::key(kPlay, 0)] = false;
    run(3260);
    const std::vector<std::pair<double, Bytes>> expected = {
        {2250, {0x80, 0x30, 0x00}}, {2500, {0x90, 0x30, 0x7f}}, {2750, {0x80, 0x30, 0x00}}, {3000, {0x90, 0x30, 0x7f}},
        {3250, {0x80, 0x30, 0x00}}};
    EXPECT_EQ(seen, expected);
    // flash_offset shifts the period.
    play->flashOffset = 100;
    seen.clear();
    run(3520);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<double, Bytes>{3400, {0x90, 0x30, 0x7f}}));
}

TEST_F(MappedOutputTest, SwitchModeSendsOneMessageForOnAndOffAndFailedSendsAreRetried) {
    HIDObject* loop = addOutput(SKINTYPE_BUTTON, kPlay, "9P 31 7f", "");
    loop->switchOutput = 1;
    EXPECT_TRUE(onChannel(frame(), 0).empty());  // off at the start: a toggle LED is left alone
    skin.bools[StateSkin::key(kPlay, 0)] = true;
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0x90, 0x31, 0x7f}}));
    EXPECT_TRUE(onChannel(frame(), 0).empty());
    skin.bools[StateSkin::key(kPlay, 0)] = false;
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0x90, 0x31, 0x7f}}));
    EXPECT_TRUE(onChannel(frame(), 0).empty());

    // Normal mode: a send the port refuses is made again on the next frame.
    tab->outputs.clear();
    delete loop;
    addOutput(SKINTYPE_BUTTON, kPlay, "9P 32 7f", "8P 32 00");
    skin.bools[StateSkin::key(kPlay, 1)] = true;
    midi.clients[0]->destination = -1;  // sends fail
    EXPECT_TRUE(frame().empty());
    midi.clients[0]->destination = 0;
    EXPECT_EQ(onChannel(frame(), 1), (Messages{{0x91, 0x32, 0x7f}}));
    EXPECT_TRUE(frame().empty());
}

TEST_F(MappedOutputTest, TabChangesReArmEveryLedOnceAndDelayPacesMessages) {
    tab->name = "normal";
    auto* shift = new HIDTab(&skin);
    shift->name = "shift";
    group->tabs.push_back(shift);
    addOutput(SKINTYPE_BUTTON, kPlay, "9P 30 7f", "8P 30 00");
    // A second group, always current, with the LED of the shift tab.
    auto* always = new HIDTabGroup(&skin);
    HIDTab* top = new HIDTab(&skin);
    always->tabs.push_back(top);
    device.tabGroups.push_back(always);
    std::swap(tab, top);
    HIDObject* shiftLed = addOutput(SKINTYPE_BUTTON, SKINVALUE_TABSELECT, "9P 40 7f", "8P 40 00");
    shiftLed->specifier = "shift";
    std::swap(tab, top);
    EXPECT_EQ(frame().size(), 8u);  // every LED once
    EXPECT_TRUE(frame().empty());

    device.selectTab("shift", 2);  // its tab has no outputs
    EXPECT_EQ(frame(), (Messages{{0x92, 0x40, 0x7f}}));
    device.selectTab("normal", 2);
    const Messages back = frame();
    EXPECT_EQ(back, (Messages{{0x80, 0x30, 0x00}, {0x81, 0x30, 0x00}, {0x82, 0x30, 0x00}, {0x83, 0x30, 0x00},
                              {0x82, 0x40, 0x00}}));  // the new tab's LEDs once, and the shift LED off
    EXPECT_TRUE(frame().empty());

    // midiOutDelay sleeps after every LED message of a button.
    device.midiOutDelay = 20;
    std::fill(std::begin(shiftLed->lastOutput), std::end(shiftLed->lastOutput), -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(frame().size(), 4u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

// ---------------------------------------------------------------------------
// Values, ladders and rings
// ---------------------------------------------------------------------------

TEST_F(MappedOutputTest, ValueOutputsInSevenAndFourteenBitsAndTheirCodes) {
    HIDCharacter* steps = addMapping("S", {{"0", 1}, {"25", 2}, {"50", 3}, {"75", 4}, {"100", 5}});
    struct tCase {
        const char* name;
        const char* bytes;
        const char* low;
        double fraction;
        double number;
        Messages expected;
    } cases[] = {
        {"7-bit half", "bP 07 VV", "", 0.5, 0, {{0xb0, 0x07, 64}}},
        {"7-bit full", "bP 07 VV", "", 1.0, 0, {{0xb0, 0x07, 127}}},
        {"7-bit zero", "bP 07 VV", "", 0.0, 0, {{0xb0, 0x07, 0}}},
        {"14-bit half", "bP 01 VH", "bP 21 VL", 0.5, 0, {{0xb0, 0x01, 64}, {0xb0, 0x21, 0}}},
        {"14-bit quarter+", "bP 01 VH", "bP 21 VL", 0.2539, 0, {{0xb0, 0x01, 32}, {0xb0, 0x21, 63}}},
        {"14-bit full stays in data bytes", "bP 01 VH", "bP 21 VL", 1.0, 0, {{0xb0, 0x01, 127}, {0xb0, 0x21, 127}}},
        // VM: -2 as 16-bit two's complement 0xFFFE, low byte then (VH) high byte.
        {"VM negative", "f0 7d VM VH f7", "", 0.3, -2, {{0xf0, 0x7d, 0xfe, 0xff, 0xf7}}},
        {"VM positive", "f0 7d VM VH f7", "", 0.4, 300, {{0xf0, 0x7d, 0x2c, 0x01, 0xf7}}},
        // VA: 7-bit two's complement without a low pattern, 14-bit with one.
        {"VA negative 7-bit", "bP 10 VA", "", 0.3, -3, {{0xb0, 0x10, 125}}},
        {"VA positive 7-bit", "bP 10 VA", "", 0.4, 42, {{0xb0, 0x10, 42}}},
        {"VA negative 14-bit", "bP 10 VA", "bP 30 VA", 0.3, -3, {{0xb0, 0x10, 127}, {0xb0, 0x30, 125}}},
        {"VA positive 14-bit", "bP 10 VA", "bP 30 VA", 0.4, 300, {{0xb0, 0x10, 2}, {0xb0, 0x30, 44}}},
        // X: the entry below 100·v.
        {"X between keys", "bP 20 XS", "", 0.6, 0, {{0xb0, 0x20, 3}}},
        {"X on a key", "bP 20 XS", "", 0.75, 0, {{0xb0, 0x20, 4}}},
        {"X at zero", "bP 20 XS", "", 0.0, 0, {{0xb0, 0x20, 1}}},
        {"X at the top", "bP 20 XS", "", 1.0, 0, {{0xb0, 0x20, 5}}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (HIDObject* object : tab->outputs)
            delete object;
        tab->outputs.clear();
        HIDObject* fader = addOutput(SKINTYPE_SLIDER, kVolume, "", "", c.bytes);
        fader->hexToIntVector(c.low, &fader->lowPatterns[0], true);
        if (std::string(c.bytes).find('X') != std::string::npos)
            EXPECT_EQ(fader->characterMapping, steps);
        skin.fractions[StateSkin::key(kVolume, 0)] = c.fraction;
        skin.numbers[StateSkin::key(kVolume, 0)] = c.number;
        EXPECT_EQ(onChannel(frame(), 0), c.expected);
        EXPECT_TRUE(onChannel(frame(), 0).empty());  // unchanged: nothing
    }
    // A 14-bit change that keeps hi + lo is still a change.
    HIDObject* pitch = tab->outputs[0];
    pitch->valuePatterns[0] = {PATTERN_STATUS_NIBBLE - 0xb, 0x01, PATTERN_HIGH};
    pitch->lowPatterns[0] = {PATTERN_STATUS_NIBBLE - 0xb, 0x21, PATTERN_LOW};
    pitch->characterMapping = nullptr;
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.5;  // 64, 0
    frame();
    skin.fractions[StateSkin::key(kVolume, 0)] = 63.0 / 128 + 1.0 / 128 / 127;  // 63, 1
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0xb0, 0x01, 63}, {0xb0, 0x21, 1}}));
    // Inverted.
    pitch->invert = true;
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.25;
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0xb0, 0x01, 96}, {0xb0, 0x21, 0}}));
}

TEST_F(MappedOutputTest, LedLaddersLightBarsAndCentreBarsAndSendEveryEntry) {
    addMapping("L", {{"0", 0x10}, {"20", 0x11}, {"40", 0x12}, {"60", 0x13}, {"80", 0x14}});
    HIDObject* meter = addOutput(SKINTYPE_SLIDER, kVolume, "9P XL 7f", "8P XL 00");
    ASSERT_NE(meter->characterMapping, nullptr);
    const Messages halfBar = {{0x90, 0x10, 0x7f}, {0x90, 0x11, 0x7f}, {0x90, 0x12, 0x7f}, {0x80, 0x13, 0x00},
                              {0x80, 0x14, 0x00}};
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.5;
    EXPECT_EQ(onChannel(frame(), 0), halfBar);
    EXPECT_TRUE(onChannel(frame(), 0).empty());
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.502;  // the same 0-127 step
    EXPECT_TRUE(onChannel(frame(), 0).empty());
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.61;  // a new step: every entry again
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0x90, 0x10, 0x7f}, {0x90, 0x11, 0x7f}, {0x90, 0x12, 0x7f},
                                               {0x90, 0x13, 0x7f}, {0x80, 0x14, 0x00}}));
    // Centre bar (scale 1): above the middle, the keys up to 100·(v - 0.5).
    meter->scale = 1.0;
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.75;
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0x90, 0x10, 0x7f}, {0x90, 0x11, 0x7f}, {0x80, 0x12, 0x00},
                                               {0x80, 0x13, 0x00}, {0x80, 0x14, 0x00}}));
    // At or below it, the first entry and the keys from 100·(v + 0.5) on.
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.25;
    EXPECT_EQ(onChannel(frame(), 0), (Messages{{0x90, 0x10, 0x7f}, {0x80, 0x11, 0x00}, {0x80, 0x12, 0x00},
                                               {0x80, 0x13, 0x00}, {0x90, 0x14, 0x7f}}));
    // Any other scale lights nothing.
    meter->scale = 3.0;
    skin.fractions[StateSkin::key(kVolume, 0)] = 0.9;
    const Messages dark = onChannel(frame(), 0);
    ASSERT_EQ(dark.size(), 5u);
    for (const Bytes& message : dark)
        EXPECT_EQ(message[0], 0x80);
}

TEST_F(MappedOutputTest, JogRingShowsPlatterAndTrackPositionAndSendsOnlyChanges) {
    HIDObject* ring = addOutput(SKINTYPE_JOGWHEEL, kPosition, "bP 20 7f", "bP 20 00");
    skin.numbers[StateSkin::key(kPosition, 0)] = 900;  // half a 1.8 s turn
    skin.fractions[StateSkin::key(kTimeElapsed, 0)] = 0.25;
    const Messages first = onChannel(frame(), 0);
    ASSERT_EQ(first.size(), 60u);  // every LED once at the start
    std::vector<int> lit;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i][0], 0xb0);
        EXPECT_EQ(first[i][1], 0x20 + static_cast<int>(i));  // the ring: controllers from the pattern's upward
        if (first[i][2] == 0x7f)
            lit.push_back(static_cast<int>(i));
        else
            EXPECT_EQ(first[i][2], 0x00);
    }
    EXPECT_EQ(lit, (std::vector<int>{0, 6, 12, 15, 16, 17, 30, 31, 32, 33}));
    // Within the same ring position: nothing.
    skin.numbers[StateSkin::key(kPosition, 0)] = 905;
    EXPECT_TRUE(onChannel(frame(), 0).empty());
    // One position on: only the LEDs that changed.
    skin.numbers[StateSkin::key(kPosition, 0)] = 936;  // marker 32 to 34
    EXPECT_EQ(onChannel(frame(), 0),
              (Messages{{0xb0, 0x20 + 30, 0x00}, {0xb0, 0x20 + 31, 0x00}, {0xb0, 0x20 + 34, 0x7f}}));
    // A second turn shows the same ring positions.
    skin.numbers[StateSkin::key(kPosition, 0)] = 1800 + 900;
    EXPECT_EQ(onChannel(frame(), 0),
              (Messages{{0xb0, 0x20 + 30, 0x7f}, {0xb0, 0x20 + 31, 0x7f}, {0xb0, 0x20 + 34, 0x00}}));

    // Slot 1 driving deck 3: platter and track position both come from deck 3.
    device.setPlayerMapEntry(1, 3);
    skin.numbers[StateSkin::key(kPosition, 3)] = 100;
    skin.fractions[StateSkin::key(kTimeElapsed, 3)] = 0.41;
    skin.fractions[StateSkin::key(kTimeElapsed, 1)] = 0.8;
    EXPECT_FALSE(onChannel(frame(), 1).empty());
    std::vector<int> ringOfDeck3;
    for (int i = 0; i < 60; ++i)
        if (ring->ledStates[1][i] == 1)
            ringOfDeck3.push_back(i);
    EXPECT_EQ(ringOfDeck3, (std::vector<int>{0, 4, 5, 6, 12, 18, 24, 25, 26}));
}

// Records what text outputs give a display.
class RecordingDisplay : public HIDDisplay {
public:
    RecordingDisplay(HIDDevice* device, const std::string& text) : HIDDisplay(device, text) {}
    void showText(const std::string& text, int slot, int deck) override {
        shown.push_back(text + "|" + std::to_string(slot) + "|" + std::to_string(deck));
    }
    std::vector<std::string> shown;
};

TEST_F(MappedOutputTest, TextOutputsGiveTheirDisplayEachDecksTextEveryFrame) {
    // Segments for slots up to 3: the output serves every slot.
    auto* perDeck = new RecordingDisplay(&device, "<segment><player>3</player><bytes>b0 10 XA</bytes></segment>");
    // No segments: slot 0 only, on the object's own deck.
    auto* screen = new RecordingDisplay(&device, "<name>Line 1</name><type>cdj</type>");
    device.displays = {perDeck, screen};
    HIDObject* title = addOutput(SKINTYPE_TEXT, kPlay, "", "");
    title->display = perDeck;
    HIDObject* artist = addOutput(SKINTYPE_TEXT, kVolume, "", "");
    artist->display = screen;
    artist->player = 2;
    device.setPlayerMapEntry(2, 0);
    for (int deck = 0; deck < 4; ++deck) {
        skin.texts[StateSkin::key(kPlay, deck)] = "title " + std::to_string(deck);
        skin.texts[StateSkin::key(kVolume, deck)] = "artist " + std::to_string(deck);
    }
    frame();
    frame();
    const std::vector<std::string> once = {"title 0|0|0", "title 1|1|1", "title 0|2|0", "title 3|3|3"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(perDeck->shown, twice);  // always given; the display decides what changed
    EXPECT_EQ(screen->shown, (std::vector<std::string>{"artist 0|2|0", "artist 0|2|0"}));
}

TEST_F(MappedOutputTest, DecksOutsideZeroToThreeAreNeverServed) {
    // A given player beyond the four decks, and a map entry that is no deck.
    HIDObject* far = addOutput(SKINTYPE_JOGWHEEL, kPosition, "b0 20 7f", "b0 20 00");
    far->player = 5;
    far->playerGiven = true;
    HIDObject* button = addOutput(SKINTYPE_BUTTON, kPlay, "9P 30 7f", "8P 30 00");
    device.setPlayerMapEntry(3, 9);
    skin.numbers[StateSkin::key(kPosition, 5)] = 900;
    const Messages sent = frame();
    EXPECT_EQ(sent.size(), 3u);  // the button for decks 0-2
    EXPECT_TRUE(onChannel(sent, 3).empty());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(far->ledStates[i], nullptr);
        EXPECT_EQ(far->lastOutput[i], -1);
    }
    EXPECT_EQ(button->lastOutput[3], -1);
    // An object for deck 2 by its own player number, channel-addressed: deck 2 only.
    HIDObject* given = addOutput(SKINTYPE_SPECIAL, kPlay, "9P 50 7f", "");
    given->player = 2;
    given->playerGiven = true;
    frame();
    EXPECT_EQ(skin.specials, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 2}}));  // slot 3's tab is none
}

} // namespace
