// Mapped control input: matching messages against an object's alternatives,
// the value conversions (7-bit, 14-bit pairs, relative and jog values), the
// deck choice through channel tokens and the player map, hold conditions on
// the test clock, deck swaps, and decks outside 0-3 being ignored. The skin
// interface is a recording double.
#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Feeds raw byte messages to a HIDDevice and compares the calls that reach a recording
// SkinInterface with the expected ones. A test builds the chain group, tab, object through the
// fixture, puts patterns on the object and sends messages; what the device makes of them ends up
// in the list of calls. Hold conditions also need the clock moved by hand and device.update()
// called, since no message arrives when a hold time runs out. The clock and the exact time source
// are global, so the fixture sets them before each test and takes the source away afterwards.
double g_clock = 0.0;
double testClock() { return g_clock; }

// Records every call a mapped control makes; relative values are kept per
// (value, player) so that read-modify-write controls see their own writes.
class RecordingSkin : public SkinInterface {
public:
    // One recorded call. x holds the value or delta and stays 0 for press and release, which carry
    // no number.
    struct tCall {
        std::string kind;  // "press", "release", "set", "slide", "jog"
        int value;
        int player;
        double x;
    };
    void handleMouseClickSimple(int value, const std::string*, int player, bool up, int) override {
        calls.push_back({up ? "release" : "press", value, player, 0});
    }
    void setValueDblRelative(int value, const std::string*, int player, double x) override {
        calls.push_back({"set", value, player, x});
        // The key packs value and player into one int, so value 100 for player 1 is 1601. Keys
        // stay distinct as long as player is within 0-15.
        stored[value * 16 + player] = x;
    }
    double getValueDblRelative(int value, const std::string*, int player) override {
        // Looks the key up with find rather than operator[], so reading a value that was never set
        // gives 0.0 and leaves no entry behind.
        auto it = stored.find(value * 16 + player);
        return it == stored.end() ? 0.0 : it->second;
    }
    void handleSliderRelative(int value, const std::string*, int player, double delta) override {
        calls.push_back({"slide", value, player, delta});
    }
    void handleJogWheel(int value, const std::string*, int player, double delta, double, double) override {
        calls.push_back({"jog", value, player, delta});
    }
    std::vector<tCall> calls;
    std::map<int, double> stored;
};

// GoogleTest builds a new fixture object for each test, so recorded calls, tab groups and the
// player map do not carry over from one test to the next.
class MappedInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = 1000.0;
        setExactTimeSource(&testClock);
        // Starts from the identity map, so channel n means deck n until a test changes an entry.
        for (int i = 0; i < HIDDevice::playerMapSize; ++i)
            device.setPlayerMapEntry(i, i);
    }
    // The time source outlives the fixture; without this, later tests in the same process would
    // still run on g_clock.
    void TearDown() override { setExactTimeSource(nullptr); }

    // An object in one tab of its own group, current for all four slots.
    HIDObject* addObject(int type, int value, bool fastInputs = false) {
        // Each object gets its own group with a single tab, so several objects can be live at once
        // and none is hidden by another's tab choice.
        auto* group = new HIDTabGroup(&skin);
        group->fastInputs = fastInputs;
        auto* tab = new HIDTab(&skin);
        group->tabs.push_back(tab);
        device.tabGroups.push_back(group);
        auto* object = new HIDObject(&skin, &device);
        object->type = type;
        object->value = value;
        tab->addInput(object);
        return object;
    }
    // Parsing is a member of the object, so the pattern must be made with the object that will use
    // it.
    static std::vector<int> pattern(HIDObject* object, const std::string& text) {
        std::vector<int> out;
        object->hexToIntVector(text, &out, false);
        return out;
    }
    void send(std::vector<int> message) { device.handleMessage(message, -1.0); }
    // Shortens the calls to texts such as "press:0", in call order. Value and x are left out, so
    // tests that care about them read skin.calls directly.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& call : skin.calls)
            out.push_back(call.kind + ":" + std::to_string(call.player));
        return out;
    }

    // Must be declared before device, which receives its address: members are built in this order
    // and destroyed in reverse, so the skin outlives the device.
    RecordingSkin skin;
    HIDDevice device{&skin};
};

using Kinds = std::vector<std::string>;

TEST_F(MappedInputTest, OneAlternativeActsOncePerSlotUnlessFastInputs) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fastinputs" : "plain");
        skin.calls.clear();
        // The jog of the first round has to go, or it would answer the same message in the second
        // round and add its four calls to the single one expected there.
        for (HIDTabGroup* group : device.tabGroups)
            delete group;
        device.tabGroups.clear();
        HIDObject* jog = addObject(5, 100, fast);
        jog->valuePatterns[0] = pattern(jog, "b0 10 VS");
        jog->downPatterns[0] = pattern(jog, "90 10 NZ");
        // 0x41 is 65, one above the middle value 64, and is expected as a step of +1.0.
        send({0xb0, 0x10, 0x41});
        EXPECT_EQ(skin.calls.size(), fast ? 1u : 4u);  // four jog steps, or one
        for (const auto& call : skin.calls) {
            EXPECT_EQ(call.kind, "jog");
            // The four calls come from four slots, yet they all name deck 0: with a single
            // alternative the slot does not shift the deck.
            EXPECT_EQ(call.player, 0);
            EXPECT_DOUBLE_EQ(call.x, 1.0);
        }
        skin.calls.clear();
        send({0x90, 0x10, 0x7f});  // press (and release: no up pattern) for slot 0 only
        EXPECT_EQ(kinds(), (Kinds{"press:0", "release:0"}));
    }
}

TEST_F(MappedInputTest, ChannelTokensFollowThePlayerMapAndMaxPlayer) {
    HIDObject* fader = addObject(3, 100);
    fader->valuePatterns[0] = pattern(fader, "9P 3c VV");
    // Entries 1 and 2 are exchanged so that channel and deck differ; under the identity map a
    // control that ignored the map would pass as well.
    device.setPlayerMapEntry(2, 1);
    device.setPlayerMapEntry(1, 2);
    send({0x92, 0x3c, 0x40});
    // ASSERT rather than EXPECT, because the next lines read calls[0] and must not run on an empty
    // list.
    ASSERT_EQ(skin.calls.size(), 1u);
    EXPECT_EQ(skin.calls[0].player, 1);  // deck playerMap[2], acting for that slot only
    EXPECT_DOUBLE_EQ(skin.calls[0].x, 0.5);
    skin.calls.clear();
    send({0x9f, 0x3c, 0x40});  // channel 15 > maxplayer 3
    EXPECT_TRUE(skin.calls.empty());
    // A map entry that is no deck, and an index outside the map, are ignored.
    device.setPlayerMapEntry(3, 9);
    send({0x93, 0x3c, 0x40});
    // Raising the limit lets channel 15 through, so that the message is dropped for its map index,
    // 15 + 4 = 19, and not for its channel as above.
    fader->maxPlayer = 15;
    fader->playerOffset = 4;
    send({0x9f, 0x3c, 0x40});  // index 19
    EXPECT_TRUE(skin.calls.empty());
}

TEST_F(MappedInputTest, SevenBitAndFourteenBitValues) {
    HIDObject* fader = addObject(3, 100);
    fader->valuePatterns[0] = pattern(fader, "b0 07 VV");
    HIDObject* pair = addObject(3, 101);
    pair->valuePatterns[0] = pattern(pair, "b0 01 VH");
    pair->lowPatterns[0] = pattern(pair, "b0 21 VL");
    // The rows depend on their order: a high byte is kept until the low byte that follows
    // completes the pair. The scale has an exact centre: 64 gives 0.5, not 64/127 = 0.504, while
    // 63 gives 63/127 = 0.496.
    const struct {
        std::vector<int> message;
        int value;
        double x;  // < 0: no call
    } cases[] = {
        {{0xb0, 0x07, 64}, 100, 0.5},
        {{0xb0, 0x07, 63}, 100, 63.0 / 127},
        {{0xb0, 0x07, 127}, 100, 1.0},
        {{0xb0, 0x07, 0}, 100, 0.0},
        {{0xb0, 0x01, 127}, 101, -1},  // the high byte alone changes nothing
        {{0xb0, 0x21, 127}, 101, 1.0},  // 127/127 gives exactly 1.0
        {{0xb0, 0x01, 64}, 101, -1},
        {{0xb0, 0x21, 0}, 101, 0.5},
    };
    for (const auto& c : cases) {
        skin.calls.clear();
        send(c.message);
        // Labels a failure with controller and data byte in one number: controller 7 with 64 reads
        // 7064.
        SCOPED_TRACE(c.message[1] * 1000 + c.message[2]);
        if (c.x < 0) {
            EXPECT_TRUE(skin.calls.empty());
            continue;
        }
        // One object acts once per slot, always on deck 0.
        ASSERT_EQ(skin.calls.size(), 4u);
        EXPECT_EQ(skin.calls[0].value, c.value);
        EXPECT_EQ(skin.calls[0].x, c.x);  // exact
    }
}

TEST_F(MappedInputTest, RelativeSliderAndAbsoluteJog) {
    HIDObject* slider = addObject(4, 100);
    slider->valuePatterns[0] = pattern(slider, "b0 08 VV");
    slider->valuePatterns[1] = pattern(slider, "b1 08 VV");  // two alternatives: slot n only
    // With no earlier message to measure from, 65 and 66 count as small upward steps, while 70 and
    // 64 give a movement of 0. The row with 64 must stay last, because the check after the loop
    // starts from it.
    const struct {
        int first;
        bool steps;
    } firsts[] = {{70, false}, {65, true}, {66, true}, {64, false}};
    for (const auto& c : firsts) {
        SCOPED_TRACE(c.first);
        // -1 marks a slot without an earlier message. Without the reset, the second row would be
        // measured from the 70 of the first.
        for (double& v : slider->lastValue)
            v = -1;
        skin.calls.clear();
        send({0xb0, 0x08, c.first});
        ASSERT_EQ(skin.calls.size(), 1u);
        EXPECT_EQ(skin.calls[0].kind, "slide");
        if (c.steps)
            EXPECT_GT(skin.calls[0].x, 0.005);
        else
            EXPECT_DOUBLE_EQ(skin.calls[0].x, 0.0);
    }
    skin.calls.clear();
    send({0xb0, 0x08, 0});
    ASSERT_EQ(skin.calls.size(), 1u);
    // The loop ended on 64, which is 0.5, so a move to 0 gives 0 - 0.5 = -0.5.
    EXPECT_NEAR(skin.calls[0].x, -0.5, 1e-9);  // measured from the last message

    HIDObject* jog = addObject(17, 102);
    jog->valuePatterns[0] = pattern(jog, "b0 09 VV");
    jog->valuePatterns[1] = pattern(jog, "b1 09 VV");
    // The position is circular and the shorter way round counts. From 114 to 13 the plain
    // difference is -101/127 = -0.795; adding one turn gives 0.205, a step forward. From 40 to 50
    // nothing wraps.
    const struct {
        int from, to;
        double step;
    } moves[] = {{114, 13, 0.2}, {13, 114, -0.2}, {40, 50, 10.0 / 127}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.from * 1000 + m.to);
        send({0xb0, 0x09, m.from});
        // The first message only sets the starting position; its own step, measured from the
        // previous row, is dropped here.
        skin.calls.clear();
        send({0xb0, 0x09, m.to});
        ASSERT_EQ(skin.calls.size(), 1u);
        EXPECT_EQ(skin.calls[0].kind, "jog");
        EXPECT_NEAR(skin.calls[0].x, m.step, 0.01);
    }
}

TEST_F(MappedInputTest, HoldConditionsOnTheTestClock) {
    HIDObject* hold = addObject(2, 100);
    hold->downPatterns[0] = pattern(hold, "90 20 NZ");
    hold->upPatterns[0] = pattern(hold, "80 20 VA");
    hold->conditionType = HIDCONDITION_HOLD_GREATER;
    hold->conditionValue = 500;
    // With this action the click comes from device.update() once the hold time is reached, not
    // from the press message.
    hold->action = HIDACTION_CONDITION;
    // Held long enough: press and release once the 500 ms are reached.
    send({0x90, 0x20, 0x7f});
    EXPECT_TRUE(skin.calls.empty());
    // The limit is inclusive: nothing happens at 499 ms, and the one further millisecond triggers
    // the click.
    g_clock += 499;
    device.update();
    EXPECT_TRUE(skin.calls.empty());
    g_clock += 1;
    device.update();
    EXPECT_EQ(kinds(), (Kinds{"press:0", "release:0"}));
    // A further frame while the button is still held must not click again; the list checked below
    // would then hold a second press.
    device.update();
    send({0x80, 0x20, 0x00});
    EXPECT_EQ(kinds(), (Kinds{"press:0", "release:0", "release:0"}));  // the release section releases again
    // Released early: nothing, and no trigger left.
    skin.calls.clear();
    send({0x90, 0x20, 0x7f});
    g_clock += 200;
    send({0x80, 0x20, 0x00});
    // Drops whatever the release message itself recorded, since only a late click is of interest
    // from here on.
    skin.calls.clear();
    // Brings the time since the press to 1200 ms, far beyond the 500 ms at which a trigger left
    // behind would fire.
    g_clock += 1000;
    device.update();
    EXPECT_TRUE(skin.calls.empty());
    EXPECT_TRUE(device.triggerObjects.empty());

    // onkeyup with keyholdtime_smaller 300: only a short press acts, on release.
    hold->conditionType = HIDCONDITION_HOLD_SMALLER;
    hold->conditionValue = 300;
    hold->action = HIDACTION_KEYUP;
    send({0x90, 0x20, 0x7f});
    g_clock += 100;
    EXPECT_TRUE(skin.calls.empty());
    send({0x80, 0x20, 0x00});
    EXPECT_EQ(kinds(), (Kinds{"press:0", "release:0"}));
    skin.calls.clear();
    send({0x90, 0x20, 0x7f});
    g_clock += 400;
    send({0x80, 0x20, 0x00});
    EXPECT_TRUE(skin.calls.empty());
}

TEST_F(MappedInputTest, DeckSwapAndUndo) {
    HIDObject* swap = addObject(2, 19);
    swap->specifier = "P-2";
    swap->downPatterns[0] = pattern(swap, "90 50 NZ");
    send({0x90, 0x50, 0x7f});
    // The P of the specifier stands for slot 0 here, so "P-2" exchanges entries 0 and 2. The same
    // press again puts them back.
    EXPECT_EQ(device.getPlayerMapEntry(0), 2);
    EXPECT_EQ(device.getPlayerMapEntry(2), 0);
    send({0x90, 0x50, 0x7f});
    EXPECT_EQ(device.getPlayerMapEntry(0), 0);
    EXPECT_EQ(device.getPlayerMapEntry(2), 2);
    // Specifiers that are not two map indexes change nothing.
    for (const char* bad : {"0-20", "-1-2", "1", "1-2-3", "P-", "x-16"}) {
        SCOPED_TRACE(bad);
        // Calls the method directly, without a message. The check against i relies on the second
        // press above having restored the identity map.
        swap->setPlayerMap(bad, 0);
        for (int i = 0; i < HIDDevice::playerMapSize; ++i)
            EXPECT_EQ(device.getPlayerMapEntry(i), i);
    }
}

TEST_F(MappedInputTest, DecksOutsideZeroToThreeAreIgnored) {
    HIDObject* fader = addObject(3, 100);
    fader->valuePatterns[0] = pattern(fader, "b0 07 VV");
    fader->valuePatterns[1] = pattern(fader, "b1 07 VV");
    fader->valuePatterns[2] = pattern(fader, "b2 07 VV");
    fader->valuePatterns[3] = pattern(fader, "b3 07 VV");
    // Without a given player, the deck is player plus the index of the matching alternative: 2 + 1
    // = 3 is served, 3 + 1 = 4 is not. A given player is used as it stands, so 3 stays 3 although
    // alternative 1 matched.
    const struct {
        const char* name;
        int player;
        bool given;
        int kind;
        std::vector<int> message;
        int deck;  // -1: ignored
    } cases[] = {
        {"player 3 + alternative 1", 3, false, HIDPLAYER_NUMBER, {0xb1, 0x07, 0x40}, -1},
        {"player 2 + alternative 1", 2, false, HIDPLAYER_NUMBER, {0xb1, 0x07, 0x40}, 3},
        {"given player 5", 5, true, HIDPLAYER_NUMBER, {0xb1, 0x07, 0x40}, -1},
        {"given player 3", 3, true, HIDPLAYER_NUMBER, {0xb1, 0x07, 0x40}, 3},
        {"player 20 (outside the map)", 20, false, HIDPLAYER_NUMBER, {0xb0, 0x07, 0x40}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fader->player = c.player;
        fader->playerGiven = c.given;
        fader->playerKind = c.kind;
        skin.calls.clear();
        send(c.message);
        if (c.deck < 0) {
            EXPECT_TRUE(skin.calls.empty());
        } else {
            ASSERT_EQ(skin.calls.size(), 1u);
            EXPECT_EQ(skin.calls[0].player, c.deck);
        }
    }
    // The active deck outside 0-3 is ignored too.
    fader->player = 0;
    fader->playerGiven = true;
    fader->playerKind = HIDPLAYER_ACTIVE;
    // For this player kind the deck comes from the skin, so the object's own player 0, a valid
    // deck, does not rescue the message.
    skin.activeDeck = 6;
    skin.calls.clear();
    send({0xb1, 0x07, 0x40});
    EXPECT_TRUE(skin.calls.empty());
}

TEST_F(MappedInputTest, TabButtonsAndLayers) {
    auto* group = new HIDTabGroup(&skin);
    for (const char* name : {"normal", "shift"}) {
        auto* tab = new HIDTab(&skin);
        tab->name = name;
        group->tabs.push_back(tab);
    }
    device.tabGroups.push_back(group);
    // Sits in a group of its own, so its release is still matched while the first group shows the
    // other tab.
    HIDObject* shift = addObject(2, 23);
    shift->specifier = "shift";
    shift->downPatterns[0] = pattern(shift, "90 40 NZ");
    shift->upPatterns[0] = pattern(shift, "80 40 VA");
    send({0x90, 0x40, 0x7f});
    EXPECT_EQ(group->getCurTab(0), 1);
    send({0x80, 0x40, 0x00});
    // Value 23 holds the layer only while the button is down: the release brings back the tab that
    // was current before.
    EXPECT_EQ(group->getCurTab(0), 0);
    EXPECT_TRUE(skin.calls.empty());  // a held layer is no click
    // Value 2, by contrast, selects the tab for good and also passes a click to the skin. It has
    // no up pattern, so press and release both follow from the one message.
    HIDObject* select = addObject(2, 2);
    select->specifier = "shift";
    select->downPatterns[0] = pattern(select, "90 41 NZ");
    send({0x90, 0x41, 0x7f});
    EXPECT_EQ(group->getCurTab(0), 1);
    EXPECT_EQ(kinds(), (Kinds{"press:0", "release:0"}));
}

}  // namespace
