// Text box editing without drawing: the edits table (UTF-8 steps, words,
// selections, typing, clipboard), the held-key repeat on a test clock, the
// Tab walk, named keys, the input box's Return and Escape, and what reaches
// the box through the skin interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextBoxTestUtil.h"

using namespace textboxtest;

namespace {

// Mac virtual key codes.
constexpr int kRet = 0x24, kTab = 0x30, kSpace = 0x31, kBack = 0x33, kEsc = 0x35, kCmd = 0x37, kShift = 0x38,
              kHome = 0x73, kDel = 0x75, kEnd = 0x77, kF1 = 0x7A, kLeft = 0x7B, kRight = 0x7C;

// A press carries both a key code and the text it produces. Editing keys are recognised by code,
// while typed characters come from the text, so 0x07 with "x" types an x but cuts when Command is
// down.
struct Key {
    int code;
    std::string text;
};

// A whole key press and release; returns the press's answer.
bool tap(SkinTextBox* box, const Key& key) {
    // The flag is false for a press and true for a release. The press's answer is saved first
    // because the release gives an answer of its own, which is ignored here.
    const bool used = box->handleKeyPress(key.code, key.text, false);
    box->handleKeyPress(key.code, key.text, true);
    return used;
}

// Byte offsets: a at 0, the e-acute at 1 and 2, the blank at 3, b at 4, length 5. The caret may
// therefore stand at 0, 1, 3, 4 or 5, but not at 2.
const std::string kUtf8 = "a\xC3\xA9 b"; // a, e-acute (two bytes), blank, b

// Each row sets up a box, holds its modifiers, taps its keys and compares the text, caret,
// selection, answer and clipboard. Positions are byte offsets, not character counts.
TEST(SkinTextBoxEdit, TableOfEdits) {
    struct Case {
        const char* what;
        std::string text;
        // Equal selection ends mean that nothing is selected. The start is the fixed end and the
        // end follows the caret, so it may be the smaller one: Shift Left from 3 gives 3 and 1.
        int caret, selStart, selEnd;
        std::vector<int> held;  // modifier keys held down during the keys
        std::vector<Key> keys;
        std::string clipboard;
        std::string wantText;
        int wantCaret, wantSelStart, wantSelEnd;
        // True means the key was taken, not that anything changed: Backspace at 0 and Right at the
        // end both answer true.
        bool wantUsed;          // the last key's answer
        std::string wantClipboard;
    };
    const Key right{kRight, ""}, left{kLeft, ""};
    // Each clipboard command appears under two codes, and both must work. Pasting XY over 1 to 3
    // leaves 1 to 3 selected, which now covers the pasted text, while a paste without a selection
    // leaves none. In the last row caret 9 and selection 7 to 9 are pulled back to the length 2
    // before the x goes in, giving "abx" with the caret at 3.
    const std::vector<Case> cases = {
        {"Right once", kUtf8, 0, 0, 0, {}, {right}, "", kUtf8, 1, 0, 0, true, ""},
        {"Right twice over the two-byte character", kUtf8, 0, 0, 0, {}, {right, right}, "", kUtf8, 3, 0, 0, true, ""},
        {"Right three times", kUtf8, 0, 0, 0, {}, {right, right, right}, "", kUtf8, 4, 0, 0, true, ""},
        {"Right four times", kUtf8, 0, 0, 0, {}, {right, right, right, right}, "", kUtf8, 5, 0, 0, true, ""},
        {"Right at the end stays", kUtf8, 5, 0, 0, {}, {right}, "", kUtf8, 5, 0, 0, true, ""},
        {"Left once", kUtf8, 5, 0, 0, {}, {left}, "", kUtf8, 4, 0, 0, true, ""},
        {"Left twice", kUtf8, 5, 0, 0, {}, {left, left}, "", kUtf8, 3, 0, 0, true, ""},
        {"Left three times", kUtf8, 5, 0, 0, {}, {left, left, left}, "", kUtf8, 1, 0, 0, true, ""},
        {"Left four times", kUtf8, 5, 0, 0, {}, {left, left, left, left}, "", kUtf8, 0, 0, 0, true, ""},
        {"Backspace at 3 takes both bytes", kUtf8, 3, 0, 0, {}, {{kBack, ""}}, "", "a b", 1, 0, 0, true, ""},
        {"Backspace at 0 does nothing", kUtf8, 0, 0, 0, {}, {{kBack, ""}}, "", kUtf8, 0, 0, 0, true, ""},
        {"Delete at 1 takes both bytes", kUtf8, 1, 0, 0, {}, {{kDel, ""}}, "", "a b", 1, 0, 0, true, ""},
        {"Delete at the end does nothing", kUtf8, 5, 0, 0, {}, {{kDel, ""}}, "", kUtf8, 5, 0, 0, true, ""},
        {"Backspace removes a selection", "abcdef", 5, 1, 4, {}, {{kBack, ""}}, "", "aef", 1, 0, 0, true, ""},
        {"Command Right stops on the blank", "abc def", 0, 0, 0, {kCmd}, {right}, "", "abc def", 3, 0, 0, true, ""},
        {"Command Left stops at the word start", "abc def", 7, 0, 0, {kCmd}, {left}, "", "abc def", 4, 0, 0, true, ""},
        {"Shift Right twice selects", "abcdef", 2, 0, 0, {kShift}, {right, right}, "", "abcdef", 4, 2, 4, true, ""},
        {"a plain Right clears it", "abcdef", 4, 2, 4, {}, {right}, "", "abcdef", 5, 0, 0, true, ""},
        {"Shift Left selects backwards", kUtf8, 3, 0, 0, {kShift}, {left}, "", kUtf8, 1, 3, 1, true, ""},
        {"Home", "abcdef", 3, 1, 2, {}, {{kHome, ""}}, "", "abcdef", 0, 0, 0, true, ""},
        {"End", "abcdef", 3, 1, 2, {}, {{kEnd, ""}}, "", "abcdef", 6, 0, 0, true, ""},
        {"Shift Home", "abcdef", 3, 0, 0, {kShift}, {{kHome, ""}}, "", "abcdef", 0, 3, 0, true, ""},
        {"Shift End", "abcdef", 3, 0, 0, {kShift}, {{kEnd, ""}}, "", "abcdef", 6, 3, 6, true, ""},
        {"typing over a selection", "abcdef", 3, 1, 3, {}, {{0x07, "x"}}, "", "axdef", 2, 0, 0, true, ""},
        {"typing a two-byte character", "ab", 1, 0, 0, {}, {{0x0E, "\xC3\xA9"}}, "", "a\xC3\xA9" "b", 3, 0, 0, true, ""},
        {"the space bar types a blank", "ab", 2, 0, 0, {}, {{kSpace, " "}}, "", "ab ", 3, 0, 0, true, ""},
        {"F1 types nothing", "ab", 2, 0, 0, {}, {{kF1, "x"}}, "", "ab", 2, 0, 0, false, ""},
        {"a key without text types nothing", "ab", 2, 0, 0, {}, {{0x7E, ""}}, "", "ab", 2, 0, 0, false, ""},
        {"Return is not used", "ab", 1, 0, 0, {}, {{kRet, "\r"}}, "", "ab", 1, 0, 0, false, ""},
        {"Command A (0x00) selects all", "abcdef", 2, 0, 0, {kCmd}, {{0x00, "a"}}, "", "abcdef", 6, 0, 6, true, ""},
        {"Command 0x41 selects all", "abcdef", 2, 0, 0, {kCmd}, {{0x41, "a"}}, "", "abcdef", 6, 0, 6, true, ""},
        {"Command C (0x08) copies", "abcdef", 3, 1, 3, {kCmd}, {{0x08, "c"}}, "", "abcdef", 3, 1, 3, true, "bc"},
        {"Command 0x43 copies", "abcdef", 3, 3, 1, {kCmd}, {{0x43, "c"}}, "", "abcdef", 3, 3, 1, true, "bc"},
        {"Command X (0x07) cuts", "abcdef", 3, 1, 3, {kCmd}, {{0x07, "x"}}, "", "adef", 1, 0, 0, true, "bc"},
        {"Command 0x58 cuts", "abcdef", 3, 1, 3, {kCmd}, {{0x58, "x"}}, "", "adef", 1, 0, 0, true, "bc"},
        {"Command V (0x09) pastes over a selection", "abcdef", 3, 1, 3, {kCmd}, {{0x09, "v"}}, "XY", "aXYdef", 3, 1,
         3, true, "XY"},
        {"Command 0x56 pastes at the caret", "abcdef", 2, 0, 0, {kCmd}, {{0x56, "v"}}, "XY", "abXYcdef", 4, 0, 0,
         true, "XY"},
        {"paste with an empty clipboard", "abcdef", 2, 1, 3, {kCmd}, {{0x09, "v"}}, "", "abcdef", 2, 1, 3, true, ""},
        {"copy without a selection", "abcdef", 2, 0, 0, {kCmd}, {{0x08, "c"}}, "old", "abcdef", 2, 0, 0, true, "old"},
        {"cut without a selection", "abcdef", 2, 0, 0, {kCmd}, {{0x07, "x"}}, "old", "abcdef", 2, 0, 0, true, "old"},
        {"another key with Command", "abcdef", 2, 0, 0, {kCmd}, {{0x0B, "b"}}, "", "abcdef", 2, 0, 0, false, ""},
        {"positions past a shortened text", "ab", 9, 7, 9, {}, {{0x07, "x"}}, "", "abx", 3, 2, 2, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row keeps modifiers, clipboard and text from leaking into the
        // next one, since the modifiers below are pressed but not released.
        Fixture f;
        f.clipboard.held = c.clipboard;
        SkinTextBox* box = f.field("field", c.text, c.caret);
        box->selStart = c.selStart;
        box->selEnd = c.selEnd;
        for (int modifier : c.held) box->handleKeyPress(modifier, "", false);
        bool used = false;
        // Each tap overwrites the answer, so a row with several keys checks just the last one.
        for (const Key& key : c.keys) used = tap(box, key);
        // The text is read from the interface's slot, because the box edits the value there; caret
        // and selection belong to the box.
        EXPECT_EQ(f.ui.slot("field"), c.wantText);
        EXPECT_EQ(box->caret, c.wantCaret);
        EXPECT_EQ(box->selStart, c.wantSelStart);
        EXPECT_EQ(box->selEnd, c.wantSelEnd);
        EXPECT_EQ(used, c.wantUsed);
        EXPECT_EQ(f.clipboard.held, c.wantClipboard);
    }
}

// A cut must put the text on the clipboard before removing it. If that fails, text and selection
// stay as they were, so nothing is lost.
TEST(SkinTextBoxEdit, CutKeepsTheTextWhenTheClipboardRefusesIt) {
    Fixture f;
    f.clipboard.accept = false;
    SkinTextBox* box = f.field("field", "abcdef");
    box->selStart = 1;
    box->selEnd = 4;
    // Command stays down for the rest of the test, so the second cut further down needs no new
    // press.
    box->handleKeyPress(kCmd, "", false);
    // The key still counts as used although the cut failed, so the x is not typed over the
    // selection either.
    EXPECT_TRUE(tap(box, {0x07, "x"}));
    EXPECT_EQ(f.ui.slot("field"), "abcdef");
    // Comparing the text alone would miss a store of the same value; the count shows that nothing
    // was written at all.
    EXPECT_EQ(f.ui.stores, 0);
    EXPECT_EQ(box->selStart, 1);
    EXPECT_EQ(box->selEnd, 4);

    // With no clipboard installed at all, the same.
    installDesktopServices(tDesktopServices());
    // The selection 1 to 4 is still in place from the refused cut, so this attempt has something
    // to cut.
    EXPECT_TRUE(tap(box, {0x58, "x"}));
    EXPECT_EQ(f.ui.slot("field"), "abcdef");
}

TEST(SkinTextBoxEdit, NamedKeysLeaveTheBoxCleanAndOthersMarkIt) {
    Fixture f;
    SkinTextBox* box = f.field("field", "");
    // Cleared by hand so that a true value later on can come just from the key under test.
    box->dirty = false;
    EXPECT_FALSE(box->handleKeyPress(kF1, "x", false));
    EXPECT_FALSE(box->dirty);
    // The text is empty, so the caret cannot move, yet the key is taken and the box is marked.
    EXPECT_TRUE(box->handleKeyPress(kRight, "", false));
    EXPECT_TRUE(box->dirty);
    box->dirty = false;
    // The flag was cleared again just before, so this shows that the release marks the box by
    // itself.
    box->handleKeyPress(kRight, "", true);
    EXPECT_TRUE(box->dirty);
}

TEST(SkinTextBoxEdit, UtfStepsStayOnCharacters) {
    // The euro sign fills bytes 0 to 2, the a is byte 3 and the last character fills 4 to 7, so
    // the length is 8.
    const std::string t = "\xE2\x82\xAC" "a\xF0\x9F\x8E\xB5"; // euro sign, a, a four-byte character
    EXPECT_EQ(SkinTextBox::strMoveRight(t, 0, 1), 3);
    // The third argument counts characters, not bytes: three steps go 0, 3, 4, 8.
    EXPECT_EQ(SkinTextBox::strMoveRight(t, 0, 3), 8);
    // A start beyond the end is brought back to the length instead of running past the string.
    EXPECT_EQ(SkinTextBox::strMoveRight(t, 50, 1), 8);
    EXPECT_EQ(SkinTextBox::strMoveLeft(t, 8), 4);
    EXPECT_EQ(SkinTextBox::strMoveLeft(t, 0), 0);
    EXPECT_EQ(SkinTextBox::strDelete(t, 4), "\xE2\x82\xAC" "a");
    // Starts at -1, a value no valid position has, so the 0 checked below must have been written
    // by the call.
    int at = -1;
    EXPECT_EQ(SkinTextBox::strBackSpace(t, 3, &at), "a\xF0\x9F\x8E\xB5");
    EXPECT_EQ(at, 0);
}

// The walk passes over the button but includes the playlist, and it does not wrap round at either
// end. Shift reverses the direction.
TEST(SkinTextBoxFocus, TabWalksTheTextFieldsAndStopsAtTheEnds) {
    Fixture f;
    SkinObject* first = f.add(SKINTYPE_TEXTBOX, "a", 10, 10, 100, 20);
    f.add(SKINTYPE_BUTTON, "", 10, 40, 100, 20);
    SkinObject* second = f.add(SKINTYPE_TEXTBOX, "b", 10, 70, 100, 20);
    SkinObject* list = f.add(SKINTYPE_PLAYLIST, "", 10, 100, 100, 20);
    SkinObject* last = f.add(SKINTYPE_TEXTBOX, "c", 10, 130, 100, 20);
    f.focus(first);
    EXPECT_TRUE(tap(f.box(first), {kTab, "\t"}));
    EXPECT_EQ(f.window->focusObject[0], second);
    tap(f.box(second), {kTab, "\t"});
    EXPECT_EQ(f.window->focusObject[0], list); // a playlist takes the focus too
    // The focus is placed on the last field directly, since the keys here are sent to text boxes
    // and the playlist has none to tap.
    f.focus(last);
    tap(f.box(last), {kTab, "\t"});
    EXPECT_EQ(f.window->focusObject[0], last); // the last field: nothing

    SkinTextBox* box = f.box(last);
    // Shift is pressed without a release, so the Tab that follows walks backwards, from the last
    // field to the playlist.
    box->handleKeyPress(kShift, "", false);
    tap(box, {kTab, "\t"});
    EXPECT_EQ(f.window->focusObject[0], list);
    f.focus(first);
    SkinTextBox* firstBox = f.box(first);
    firstBox->handleKeyPress(kShift, "", false);
    tap(firstBox, {kTab, "\t"});
    EXPECT_EQ(f.window->focusObject[0], first); // the first field: nothing
    EXPECT_EQ(f.ui.slot("a"), "");              // Tab types nothing
}

TEST(SkinTextBoxInterface, KeysAndClicksReachTheBoxThroughTheWindow) {
    Fixture f;
    SkinObject* o = f.add(SKINTYPE_TEXTBOX, "field", 10, 10, 200, 20);
    o->leftAction = o->rightAction = o->doubleClickAction = 1;
    // A press on the window focuses the object; the box does not exist yet.
    f.window->mouseDown(50, 20, 1, 0, 0);
    f.window->mouseUp(50, 20, 1, 0, 0);
    // Asking for the box does not create it, so a null answer proves that the click alone made
    // none.
    EXPECT_EQ(SkinTextBox::of(o, 0), nullptr);
    // The first key makes it and types.
    f.window->keyPress(0x00, "q", false, 0);
    f.window->keyPress(0x00, "q", true, 0);
    // An assertion that ends the test, because the box is dereferenced further down.
    ASSERT_NE(SkinTextBox::of(o, 0), nullptr);
    EXPECT_EQ(f.ui.slot("field"), "q");
    // Escape takes the focus away and answers true.
    EXPECT_TRUE(f.ui.handleKeyPress(o, kEsc, "\x1b", false, 0));
    EXPECT_EQ(f.window->focusObject[0], nullptr);
    // A double click now reaches the existing box and selects everything.
    f.window->mouseDown(50, 20, 4, 0, 0);
    // The text is "q", one byte long, so an end of 1 means the whole text is selected.
    EXPECT_EQ(SkinTextBox::of(o, 0)->selEnd, 1);
}

// Command and Shift are the interface's, whichever box got their keys: a
// Command released while another box had the focus does not make a later
// "a" select all here, and a Shift pressed there extends a selection here.
TEST(SkinTextBoxInterface, ModifiersReleasedInAnotherBoxAreReleasedHere) {
    Fixture f;
    SkinObject* first = f.add(SKINTYPE_TEXTBOX, "first", 10, 10, 200, 20);
    SkinObject* second = f.add(SKINTYPE_TEXTBOX, "second", 10, 40, 200, 20);
    f.ui.slot("first") = "xy";
    SkinTextBox* box = f.box(first);
    box->caret = 2;
    // Set together with the caret so that the test begins with a box already past its first focus
    // and the caret stays at 2.
    box->notYetFocused = false;
    // Keys go through the window, which passes them to the object in focus. Calling the box
    // directly would bypass the change of focus this test is about.
    auto key = [&](int code, const char* text, bool up) { f.window->keyPress(code, text, up, 0); };
    f.focus(first);
    key(kCmd, "", false);
    f.focus(second);
    key(kCmd, "", true);
    f.focus(first);
    key(0x00, "a", false);
    key(0x00, "a", true);
    // If Command still counted as held, the key would select all and the text would remain "xy".
    EXPECT_EQ(f.ui.slot("first"), "xya");
    EXPECT_EQ(box->selStart, box->selEnd);
    f.focus(second);
    key(kShift, "", false);
    f.focus(first);
    key(kLeft, "", false);
    key(kLeft, "", true);
    // The caret stood at 3 after the typed a. Shift, pressed in the other box, makes Left anchor
    // the selection at 3 and move its end to 2.
    EXPECT_EQ(box->selStart, 3);
    EXPECT_EQ(box->selEnd, 2);
    key(kShift, "", true);
}

// The input box: Return runs the pending command once with the typed text and
// hides "_inputbox"; its release runs nothing again.
class InputBoxInterface : public ValueInterface {
public:
    // One recorded call. The specifier is kept as a string of its own, so it can be checked after
    // the caller's pointer is gone.
    struct Click {
        int value;
        std::string specifier;
        int player;
        bool up;
    };
    // Kept in order of arrival, because the test checks that the command runs before the window is
    // hidden.
    std::vector<Click> clicks;
    // Records the call instead of acting on it; a null specifier is stored as an empty string.
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int) override {
        clicks.push_back({value, specifier ? *specifier : "", player, up});
    }
};

TEST(SkinTextBoxInterface, ReturnInTheInputBoxRunsThePendingCommandOnce) {
    InputBoxInterface ui;
    Skin skin(&ui);
    SkinWindow* window = new SkinWindow(&skin);
    window->name = "_inputbox";
    skin.windows.push_back(window);
    // The empty XML gives a bare object, and the fields set below turn it into the text box bound
    // to the input text.
    SkinObject* o = window->ownTab()->addObjectFromXML("");
    o->type = SKINTYPE_TEXTBOX;
    o->value = SKINVALUE_OPTION;
    o->specifier = "inputbox";
    tSkinDialogRequest request;
    request.kind = 1;
    request.value = 77;
    // The placeholder is replaced by the typed text when the command runs, so "New" gives
    // "rename=New".
    request.specifier = "rename=%value%";
    request.player = 2;
    ui.requestDialog(request);
    // The same key code serves for all three letters, since the text decides what is typed.
    for (const char* c : {"N", "e", "w"}) ui.handleKeyPress(o, 0x2D, c, false, 0);
    EXPECT_EQ(ui.inputText(), "New");
    // Return answers false even though it runs the command, so the answer cannot tell whether
    // anything happened; the recorded clicks can.
    EXPECT_FALSE(ui.handleKeyPress(o, kRet, "\r", false, 0));
    EXPECT_FALSE(ui.handleKeyPress(o, kRet, "\r", true, 0));
    // Two commands, each as a press and a release, make four calls. A fifth would mean that
    // releasing Return ran something again.
    ASSERT_EQ(ui.clicks.size(), 4u);
    EXPECT_EQ(ui.clicks[0].value, 77);
    EXPECT_EQ(ui.clicks[0].specifier, "rename=New");
    EXPECT_EQ(ui.clicks[0].player, 2);
    EXPECT_FALSE(ui.clicks[0].up);
    EXPECT_TRUE(ui.clicks[1].up);
    EXPECT_EQ(ui.clicks[2].value, SKINVALUE_SHOWWINDOW);
    EXPECT_EQ(ui.clicks[2].specifier, "_inputbox");
    EXPECT_EQ(ui.clicks[2].player, 0);
    EXPECT_TRUE(ui.clicks[3].up);
}

// ---- held keys on a test clock ----

TEST(SkinTextBoxRepeat, HeldBackspaceDeletesAtThePressAfter250AndEvery150) {
    // Declared before the fixture and so destroyed after it: the test clock outlasts the box that
    // repeats on it.
    ClockScope clock(10000);
    Fixture f;
    SkinTextBox* box = f.field("field", "abcdefghij", 10);
    // The repeat goes on just while its box has the focus, so the focus must be set before time
    // moves.
    f.focus(box->object);
    box->handleKeyPress(kBack, "", false);
    EXPECT_EQ(f.ui.slot("field"), "abcdefghi");
    // (time after the press, length afterwards)
    const std::vector<std::pair<double, size_t>> steps = {
        {100, 9}, {250, 9}, {251, 8}, {400, 8}, {401, 7}, {550, 7}, {551, 6}, {701, 5}, {851, 4}};
    // A step runs once the clock has passed its due time, not on it: the length is still 9 at 250
    // and becomes 8 at 251. Later steps are 150 apart, at 400, 550, 700 and 850.
    for (const auto& [after, length] : steps) {
        gNow = 10000 + after;
        f.ui.runQueuedCalls(); // the frame tick
        EXPECT_EQ(f.ui.slot("field").size(), length) << after;
    }
    // The release ends the repeat, so the extra 1000 ms must not remove any more of the remaining
    // "abcd".
    box->handleKeyPress(kBack, "", true);
    gNow += 1000;
    f.ui.runQueuedCalls();
    EXPECT_EQ(f.ui.slot("field"), "abcd");
    EXPECT_EQ(SkinTextBox::repeatingBox(), nullptr);

    // One late frame catches up with every step that fell due.
    gNow = 50000;
    box->handleKeyPress(kBack, "", false); // "abc"
    // Steps were due at 250 and 400, and this single tick runs both, taking "abc" down to "a".
    gNow = 50000 + 401;
    f.ui.runQueuedCalls();
    EXPECT_EQ(f.ui.slot("field"), "a");
}

TEST(SkinTextBoxRepeat, ArrowsRepeatTypedKeysDoNot) {
    ClockScope clock(20000);
    Fixture f;
    SkinTextBox* box = f.field("field", "abcdefgh", 8);
    f.focus(box->object);
    box->handleKeyPress(kLeft, "", false);
    gNow += 401;
    f.ui.runQueuedCalls();
    EXPECT_EQ(box->caret, 5); // the press, 250 and 400 ms
    box->handleKeyPress(kLeft, "", true);
    box->handleKeyPress(kRight, "", false);
    // The press moved the caret from 5 to 6, and one repeat after 250 ms brings it to 7.
    gNow += 251;
    f.ui.runQueuedCalls();
    EXPECT_EQ(box->caret, 7);
    box->handleKeyPress(kRight, "", true);

    box->handleKeyPress(0x07, "x", false); // held, never released
    // Three seconds of ticks would be ample for many repeats, but a typed character must appear
    // once.
    for (int i = 0; i < 30; ++i) {
        gNow += 100;
        f.ui.runQueuedCalls();
    }
    EXPECT_EQ(f.ui.slot("field"), "abcdefgxh");
    EXPECT_EQ(SkinTextBox::repeatingBox(), nullptr);
}

TEST(SkinTextBoxRepeat, AHeldKeyStopsWhenTheFocusLeavesTheBox) {
    ClockScope clock(30000);
    Fixture f;
    SkinTextBox* box = f.field("field", "abcdefgh", 8);
    f.focus(box->object);
    box->handleKeyPress(kBack, "", false);
    f.focus(f.field("other", "", 0, 40)->object); // a click elsewhere; Backspace's release goes to the other box
    // Long enough to empty the field if the repeat went on: the seven remaining letters would need
    // 250 + 6 * 150 = 1150 ms.
    gNow += 5000;
    f.ui.runQueuedCalls();
    EXPECT_EQ(f.ui.slot("field"), "abcdefg");
    EXPECT_EQ(SkinTextBox::repeatingBox(), nullptr);
}

TEST(SkinTextBoxRepeat, DeletingTheRepeatingBoxEndsTheRepeat) {
    ClockScope clock(40000);
    Fixture f;
    SkinTextBox* box = f.field("field", "abc");
    SkinObject* o = box->object;
    f.focus(o);
    box->handleKeyPress(kLeft, "", false);
    EXPECT_EQ(SkinTextBox::repeatingBox(), box);
    // The repeating box is shared by all boxes through a static function, so deleting a box must
    // clear it, or the next tick would work on freed memory.
    delete box;
    // The object still holds the deleted box's pointer; clearing it keeps later use or cleanup
    // from touching that box again.
    o->states[0]->control = nullptr;
    EXPECT_EQ(SkinTextBox::repeatingBox(), nullptr);
    gNow += 1000;
    f.ui.runQueuedCalls();
}

TEST(SkinTextBoxCard, ACardNumberNeverReachesTheLog) {
    Fixture f;
    SkinTextBox* box = f.field("creditcardnumber", "");
    // The mode follows from the field's name: this one gives 2, while "card" at the end of the
    // test gives 0.
    EXPECT_EQ(box->mode, 2);
    for (const char* digit : {"4", "1", "1", "1"}) tap(box, {0x15, digit});
    // Selecting all and copying take the number through the command keys as well, so the log check
    // covers more than typing.
    box->handleKeyPress(kCmd, "", false);
    tap(box, {0x00, "a"});
    tap(box, {0x08, "c"});
    EXPECT_EQ(f.ui.slot("creditcardnumber"), "4111");
    // Expects no log entry of any kind, which is stricter than searching the entries for the
    // digits.
    EXPECT_TRUE(f.ui.logged.empty());
    EXPECT_EQ(f.field("card", "", 0, 40)->mode, 0);
}

} // namespace
