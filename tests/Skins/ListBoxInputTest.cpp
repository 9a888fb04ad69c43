// List box input by synthetic events: Shift, Command and plain clicks on
// rows, drag start, header presses and column resizing, scrollbar arrows,
// track and thumb, Command + wheel, keys with type-ahead, Return, Delete
// and select-all; the repeat steps called with exact milliseconds (held
// keys, drag-over, arrows) and the real "ListBoxRepeat" thread; input
// reaching the list through the skin interface and the window.
//
// Rows are 12 pixels high (a 12-pixel font); without a header row i lies at
// 12 i to 12 i + 12. A press that starts the repeat thread is made while the
// test holds the list lock, so the thread's steps cannot run before the test
// has looked; the test then ends the thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DesktopDoubles.h"
#include "DesktopServices.h"
#include "ListBoxTestUtil.h"
#include "Skin.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"

namespace {

using listboxtest::box;
using listboxtest::fontMeasuring;
using Held = std::lock_guard<std::recursive_mutex>;

constexpr int kShift = 1, kCommand = 2;

// Records what the list hands to the application.
class RecordingInterface : public SkinInterface {
public:
    struct Click {
        std::vector<int> rows;
        int button, x;
    };
    std::vector<Click> itemClicks;
    std::vector<std::pair<int, int>> columnClicks; // column, button
    int dragStarts = 0;
    std::vector<int> deleteOffers;
    std::vector<int> keep; // row indices the application keeps
    SkinListBox* list = nullptr;

    void handleItemClick(SkinObject*, const std::vector<int>& rows, int button, int x) override {
        itemClicks.push_back({rows, button, x});
    }
    void handleColumnClick(SkinObject*, int column, int button) override { columnClicks.push_back({column, button}); }
    void handleItemDragStart(SkinObject*, const std::vector<int>&) override { ++dragStarts; }
    void handleItemDelete(SkinObject*, int row, bool* keepIt) override {
        deleteOffers.push_back(row);
        for (int k : keep)
            if (k == row) *keepIt = true;
    }
    SkinListBox* getListBox(SkinObject*) override { return list; }
};

struct Fixture {
    RecordingInterface ui;
    SkinRect rect;
    std::unique_ptr<SkinFont> font;
    std::unique_ptr<SkinListBox> list;

    explicit Fixture(int count, bool header = false, float height = 150, std::vector<std::string> names = {})
        : rect(box(200, height, 30, 20)) {
        list = std::make_unique<SkinListBox>(&ui, &rect, nullptr);
        ui.list = list.get();
        font.reset(fontMeasuring(ui, 12));
        if (font) list->setFont(font.get());
        list->showHeader = header;
        list->setColumns({"Name", "Size"});
        for (int i = 0; i < count; ++i)
            list->addRow({i < int(names.size()) ? names[size_t(i)] : "row " + std::to_string(i), ""}, nullptr);
        redraw();
    }
    ~Fixture() { skinListboxThread_Stop(); }
    // A drawing without a window: sets the visible rows.
    void redraw() { list->draw(nullptr, nullptr); }
    // Window coordinates of a point in the list.
    float wx(float x) const { return rect.x1 + x; }
    float wy(float y) const { return rect.y1 + y; }
    float rowY(int i) const { return wy(float((list->showHeader ? 17 : 0) + 12 * i + 6)); }
    void click(int row, int modifiers = 0, int button = 1) {
        list->handleMouseClick(wx(20), rowY(row), button, modifiers, false);
        list->handleMouseClick(wx(20), rowY(row), button, modifiers, true);
    }
    std::vector<int> selected() const {
        std::vector<int> out;
        for (SkinListItem* row : list->selection) out.push_back(row->index);
        return out;
    }
    bool key(int code, const char* text = "", bool up = false) { return list->handleKeyPress(code, text, up); }
};

TEST(ListBoxInput, ShiftAndCommandClicks) {
    Fixture f(10);
    f.click(2);
    EXPECT_EQ(f.selected(), (std::vector<int>{2}));
    f.click(6, kShift);
    EXPECT_EQ(f.selected(), (std::vector<int>{2, 3, 4, 5, 6}));
    f.click(0, kShift); // walks down from 5; 5 to 2 are already there
    EXPECT_EQ(f.selected(), (std::vector<int>{2, 3, 4, 5, 6, 1, 0}));
    f.click(4, kCommand); // a selected row with Command leaves the selection
    EXPECT_EQ(f.selected(), (std::vector<int>{2, 3, 5, 6, 1, 0}));
    EXPECT_FALSE(f.list->getRow(4)->selected);
    f.click(8, kCommand);
    EXPECT_EQ(f.selected(), (std::vector<int>{2, 3, 5, 6, 1, 0, 8}));
    // Every press reports the selection, the button and the x in the list.
    ASSERT_EQ(f.ui.itemClicks.size(), 5u);
    EXPECT_EQ(f.ui.itemClicks[1].rows, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(f.ui.itemClicks[1].button, 1);
    EXPECT_EQ(f.ui.itemClicks[1].x, 20);
}

TEST(ListBoxInput, PlainClickOnASelectionAndDragStart) {
    Fixture f(10);
    f.click(1);
    f.click(3, kShift);
    ASSERT_EQ(f.selected(), (std::vector<int>{1, 2, 3}));
    // Press on a selected row: the selection stays until the release.
    f.list->handleMouseClick(f.wx(20), f.rowY(2), 1, 0, false);
    EXPECT_EQ(f.selected(), (std::vector<int>{1, 2, 3}));
    f.list->handleMouseClick(f.wx(20), f.rowY(2), 1, 0, true);
    EXPECT_EQ(f.selected(), (std::vector<int>{2}));
    // The first move after a press starts a drag (no distance needed), once;
    // the release then keeps the selection.
    f.click(3, kShift);
    f.list->handleMouseClick(f.wx(20), f.rowY(3), 1, 0, false);
    f.list->handleMouseMove(f.wx(20), f.rowY(3), 1, 0);
    f.list->handleMouseMove(f.wx(21), f.rowY(3), 1, 0);
    EXPECT_EQ(f.ui.dragStarts, 1);
    f.list->handleMouseClick(f.wx(20), f.rowY(3), 1, 0, true);
    EXPECT_EQ(f.selected(), (std::vector<int>{2, 3}));
    // Hover moves after the release start nothing.
    f.list->handleMouseMove(f.wx(20), f.rowY(5), 0, 0);
    EXPECT_EQ(f.ui.dragStarts, 1);
    EXPECT_EQ(f.list->hoverRow, 5);
}

// Header mode: 2 columns of 0.5 over 185 pixels; the border at 92.5.
TEST(ListBoxInput, HeaderPressesAndColumnResize) {
    vxtest::DesktopDoubles desktop;
    Fixture f(5, true);
    f.list->handleMouseClick(f.wx(30), f.wy(5), 1, 0, false);
    f.list->handleMouseClick(f.wx(150), f.wy(5), 2, 0, false);
    f.list->handleMouseClick(f.wx(92), f.wy(5), 1, 0, false); // on the border: no column click
    EXPECT_EQ(f.ui.columnClicks, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
    EXPECT_EQ(f.list->pressedPart, -5);
    EXPECT_EQ(f.list->pressedColumn, 1);
    // Moving left 20 pixels gives the first column 20 / 185 less.
    f.list->handleMouseMove(f.wx(72), f.wy(5), 1, 0);
    EXPECT_NEAR(f.list->columnWidths[0], 0.5 - 20 / 185.0, 1e-5);
    EXPECT_NEAR(f.list->columnWidths[1], 0.5 + 20 / 185.0, 1e-5);
    EXPECT_EQ(getMouseCursor(), CURSOR_RESIZE_LEFTRIGHT);
    // Far to the left: a step that would leave 10 pixels or less is refused.
    for (float x = 60; x >= -200; x -= 12) f.list->handleMouseMove(f.wx(x), f.wy(5), 1, 0);
    EXPECT_GT(f.list->columnWidths[0] * 185, 10);
    EXPECT_LT(f.list->columnWidths[0] * 185, 10 + 12 + 0.01);
    f.list->handleMouseMove(f.wx(400), f.wy(5), 1, 0); // one huge step right: refused whole
    EXPECT_GT(f.list->columnWidths[1] * 185, 10);
    EXPECT_LT(f.list->columnWidths[0] * 185, 23);
    f.list->handleMouseClick(f.wx(400), f.wy(5), 1, 0, true);
    // Hovering a border without a button shows the resize cursor too.
    setMouseCursor(CURSOR_ARROW);
    const float border = f.list->columnWidths[0] * 185;
    f.list->handleMouseMove(f.wx(border + 2), f.wy(5), 0, 0);
    EXPECT_EQ(getMouseCursor(), CURSOR_RESIZE_LEFTRIGHT);
}

// 40 rows in 150: total 480, track 120.
TEST(ListBoxInput, ArrowsTrackAndThumb) {
    Fixture f(40);
    {
        Held held(f.list->lock); // the repeat thread waits
        f.list->handleMouseClick(f.wx(195), f.wy(140), 1, 0, false);
        EXPECT_EQ(f.list->pressedPart, -3);
        EXPECT_EQ(f.list->getOffsetY(), -10);
        f.list->handleMouseClick(f.wx(195), f.wy(140), 1, 0, true);
        f.list->handleMouseClick(f.wx(195), f.wy(5), 1, 0, false);
        EXPECT_EQ(f.list->pressedPart, -2);
        EXPECT_EQ(f.list->getOffsetY(), 0);
        f.list->handleMouseClick(f.wx(195), f.wy(5), 1, 0, true);
        EXPECT_TRUE(skinListboxThread_Running());
    }
    skinListboxThread_Stop();
    // A press on the track below the thumb jumps; the thumb then drags.
    f.redraw();
    f.list->handleMouseClick(f.wx(195), f.wy(100), 1, 0, false);
    EXPECT_EQ(f.list->pressedPart, -4);
    int top = 0, bottom = 0;
    float length = 0;
    ASSERT_TRUE(f.list->getThumb(&top, &bottom, &length));
    EXPECT_NEAR(f.list->getOffsetY(), -(480 * (100 - length / 2 - 15) / 120), 0.01);
    const double before = f.list->getOffsetY();
    f.list->handleMouseMove(f.wx(195), f.wy(104), 1, 0);
    EXPECT_NEAR(f.list->getOffsetY(), before - 4 * 480 / 120.0, 0.01);
    f.list->handleMouseClick(f.wx(195), f.wy(104), 1, 0, true);
    // A press on the thumb itself does not jump.
    f.redraw();
    ASSERT_TRUE(f.list->getThumb(&top, &bottom, &length));
    const double still = f.list->getOffsetY();
    f.list->handleMouseClick(f.wx(195), f.wy(float(top + 2)), 1, 0, false);
    EXPECT_EQ(f.list->getOffsetY(), still);
}

TEST(ListBoxInput, CommandWheelZoomsOnlyFromOneStep) {
    Fixture f(40);
    const float size = f.font->size;
    f.key(0x37); // Command down
    f.list->scrollWheel(0, 0.5);
    EXPECT_EQ(f.font->size, size);
    f.list->scrollWheel(0, 1.5);
    EXPECT_EQ(f.font->size, size + 1);
    f.list->scrollWheel(0, -1);
    EXPECT_EQ(f.font->size, size);
    f.key(0x37, "", true);
    f.list->scrollWheel(0, -2); // plain wheel: 18 pixels a unit
    EXPECT_EQ(f.list->getOffsetY(), -36);
}

TEST(ListBoxInput, TypeAheadAlternatesBetweenTheFirstTwoMatches) {
    Fixture f(5, false, 150, {"Bravo", "Acorn", "Amber", "Alpha", "apple"});
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(f.key(0x00, "a"));
        EXPECT_TRUE(f.key(0x00, "a", true));
        seen.push_back(f.selected().at(0));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1}));
    // Command with the A key (code 0x00) selects every row in row order
    // after the ones selected; so do 0x41 and 0x61, on the release as well.
    f.key(0x37);
    EXPECT_TRUE(f.key(0x00, "a"));
    EXPECT_EQ(f.selected(), (std::vector<int>{1, 0, 2, 3, 4}));
    f.list->selectItem(f.list->getRow(2), false);
    f.key(0x41, ".");
    EXPECT_EQ(f.selected(), (std::vector<int>{2, 0, 1, 3, 4}));
    f.list->selectItem(f.list->getRow(0), false);
    EXPECT_TRUE(f.key(0x61, "", true));
    EXPECT_EQ(f.selected(), (std::vector<int>{0, 1, 2, 3, 4}));
    f.key(0x37, "", true);
    f.list->selectItem(f.list->getRow(0), false);
    EXPECT_TRUE(f.key(0x41, ".")); // without Command: nothing, consumed
    EXPECT_EQ(f.selected(), (std::vector<int>{0}));
    EXPECT_FALSE(f.key(0x61, ""));
    EXPECT_FALSE(f.key(0x37)) << "Command reports false";
    f.key(0x37, "", true);
}

TEST(ListBoxInput, ReturnDeleteHomeEnd) {
    Fixture f(6);
    EXPECT_TRUE(f.key(0x24)); // nothing selected: no click
    EXPECT_TRUE(f.ui.itemClicks.empty());
    f.click(2);
    f.ui.itemClicks.clear();
    EXPECT_TRUE(f.key(0x24));
    ASSERT_EQ(f.ui.itemClicks.size(), 1u);
    EXPECT_EQ(f.ui.itemClicks[0].button, 4);
    EXPECT_EQ(f.ui.itemClicks[0].x, 1);
    EXPECT_TRUE(f.key(0x24, "", true));
    EXPECT_EQ(f.ui.itemClicks.size(), 1u) << "a release does nothing";
    // Delete rows 2 and 4; the application keeps row 2.
    f.click(4, kCommand);
    f.ui.keep = {2};
    EXPECT_TRUE(f.key(0x75));
    EXPECT_EQ(f.ui.deleteOffers, (std::vector<int>{2, 4}));
    EXPECT_EQ(f.list->getNbItems(), 5);
    EXPECT_EQ(f.selected(), (std::vector<int>{2}));
    // Backspace on the last row: the new last row is selected.
    f.ui.keep.clear();
    f.key(0x77); // End
    EXPECT_EQ(f.selected(), (std::vector<int>{4}));
    EXPECT_TRUE(f.key(0x33));
    EXPECT_EQ(f.list->getNbItems(), 4);
    EXPECT_EQ(f.selected(), (std::vector<int>{3}));
    f.key(0x73); // Home
    EXPECT_EQ(f.selected(), (std::vector<int>{0}));
    // An empty list: nothing happens.
    f.list->clear();
    for (int code : {0x24, 0x33, 0x73, 0x77}) EXPECT_TRUE(f.key(code));
    EXPECT_EQ(f.list->getNbItems(), 0);
}

// A held Down: one move at the press, the view slides from 100 ms, the next
// move just after 200 ms, then one every 100 ms; Shift ends the repeat.
TEST(ListBoxInput, HeldKeyRepeatTimings) {
    Fixture f(100, false, 200);
    Held held(f.list->lock);
    f.key(0x7D);
    EXPECT_EQ(f.selected(), (std::vector<int>{0})) << "nothing selected: the first visible row";
    f.key(0x7D, "", true);
    f.key(0x7D); // the press moves
    EXPECT_EQ(f.selected(), (std::vector<int>{1}));
    EXPECT_EQ(f.list->repeatTime, -100);
    std::vector<int> movesAt;
    double firstSlideAt = -1;
    int last = 1;
    for (int t = 20; t <= 520; t += 20) {
        ASSERT_TRUE(f.list->doUpdates(20));
        if (firstSlideAt < 0 && f.list->getOffsetY() < 0) firstSlideAt = t;
        if (f.selected().at(0) != last) {
            last = f.selected().at(0);
            movesAt.push_back(t);
        }
    }
    EXPECT_EQ(firstSlideAt, 120);
    EXPECT_EQ(movesAt, (std::vector<int>{220, 320, 420, 520}));
    f.key(0x38); // Shift
    EXPECT_FALSE(f.list->doUpdates(20));
    f.key(0x38, "", true);
    // Page Down near the end moves a single row (a page is 16 rows).
    f.list->selectItem(f.list->getRow(96), false);
    f.key(0x79);
    EXPECT_EQ(f.selected().back(), 97);
    f.key(0x79, "", true);
}

TEST(ListBoxInput, DragOverAndArrowRepeat) {
    Fixture f(100);
    Held held(f.list->lock);
    f.list->setOffsetY(-500);
    f.list->handleMouseDragOver(f.wx(50), f.wy(10)); // the top band
    EXPECT_EQ(f.list->autoScrollSpeed, 1);
    EXPECT_EQ(f.list->repeatTime, -100);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.list->doUpdates(20));
    EXPECT_EQ(f.list->getOffsetY(), -500) << "nothing before 100 ms";
    ASSERT_TRUE(f.list->doUpdates(20));
    EXPECT_EQ(f.list->getOffsetY(), -499);
    EXPECT_NEAR(f.list->autoScrollSpeed, 1.05, 1e-9);
    ASSERT_TRUE(f.list->doUpdates(20));
    EXPECT_NEAR(f.list->getOffsetY(), -499 + 1.05, 1e-4);
    for (int i = 0; i < 600; ++i) f.list->doUpdates(20);
    EXPECT_GE(f.list->autoScrollSpeed, 25);
    EXPECT_LT(f.list->autoScrollSpeed, 25.05 + 1e-9);
    EXPECT_EQ(f.list->getOffsetY(), 0);
    // Leaving the band ends it.
    f.list->handleMouseDragOver(f.wx(50), f.wy(75));
    EXPECT_EQ(f.list->autoScrollSpeed, 0);
    EXPECT_FALSE(f.list->doUpdates(20));
    f.list->handleMouseDragOver(f.wx(50), f.wy(140)); // the bottom band scrolls down
    EXPECT_EQ(f.list->autoScrollSpeed, -1);
    f.list->handleMouseDragExit();
    EXPECT_EQ(f.list->autoScrollSpeed, 0);
    // Arrow buttons: 10 pixels per 20 ms while held.
    f.list->pressedPart = -3;
    f.list->doUpdates(20);
    f.list->doUpdates(40);
    EXPECT_EQ(f.list->getOffsetY(), -30);
    f.list->pressedPart = -2;
    EXPECT_TRUE(f.list->doUpdates(20));
    EXPECT_EQ(f.list->getOffsetY(), -20);
    f.list->pressedPart = -1;
}

TEST(ListBoxInput, TheRealRepeatThreadStartsAndStops) {
    Fixture f(100);
    using Clock = std::chrono::steady_clock;
    f.list->selectItem(f.list->getRow(0), false);
    // A held Down moves by itself; its release ends the thread on its own.
    f.key(0x7D);
    EXPECT_TRUE(skinListboxThread_Running());
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (f.list->getSelectedItem(0)->index < 3 && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(f.list->getSelectedItem(0)->index, 3);
    f.key(0x7D, "", true);
    while (skinListboxThread_Running() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(skinListboxThread_Running());
    EXPECT_FALSE(skinListboxThread_Stop()) << "none runs";
    // A held arrow keeps it going until it is stopped.
    f.list->handleMouseClick(f.wx(195), f.wy(140), 1, 0, false);
    EXPECT_TRUE(skinListboxThread_Running());
    const auto start = Clock::now();
    EXPECT_TRUE(skinListboxThread_Stop());
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    EXPECT_FALSE(skinListboxThread_Running());
    // Destroying a list also stops it.
    f.list->handleMouseClick(f.wx(195), f.wy(140), 1, 0, false);
    f.list.reset();
    EXPECT_FALSE(skinListboxThread_Running());
}

// The skin interface and the window hand input to the list.
// Command and Shift are the interface's: released while another object had
// the keys they are released for the list too ("a" then types ahead instead
// of selecting every row, the wheel scrolls instead of zooming), and pressed
// there they hold here (Shift extends the selection).
TEST(ListBoxInput, ModifiersFollowTheInterfaceWhereverTheirKeysWent) {
    Fixture f(20, false, 100, {"alpha", "beta", "gamma", "apple"});
    SkinObject other;
    f.click(1);
    f.key(0x37);                                    // Command down in the list
    f.ui.handleKeyPress(&other, 0x37, "", true, 0); // and up in another object
    f.key(0x00, "a");
    f.key(0x00, "a", true);
    EXPECT_EQ(f.list->getNbSelectedItems(), 1) << "Command + A selected every row";
    const float size = f.font->size;
    f.list->commandDown = true; // as a Command press in the list left it
    f.ui.commandKeyDown = false;
    SkinObject listObject;
    listObject.type = SKINTYPE_LISTBOX;
    f.ui.handleScrollWheel(&listObject, 0, 0, 0, -3);
    EXPECT_EQ(f.font->size, size) << "the wheel zoomed with Command up";
    EXPECT_LT(f.list->getOffsetY(), 0) << "the wheel did not scroll";
    f.ui.handleKeyPress(&other, 0x38, "", false, 0); // Shift down elsewhere
    f.key(0x7D);                                     // Down in the list
    f.key(0x7D, "", true);
    EXPECT_EQ(f.selected(), (std::vector<int>{0, 1}));
    f.ui.handleKeyPress(&other, 0x38, "", true, 0);
}

TEST(ListBoxInput, InputArrivesThroughTheInterfaceAndTheWindow) {
    RecordingInterface ui;
    Skin skin(&ui);
    SkinWindow* window = new SkinWindow(&skin);
    window->name = "files";
    skin.windows.push_back(window);
    SkinObject* object = window->ownTab()->addObjectFromXML(
        "<type>listbox</type><position><x>10</x><y>10</y><width>200</width><height>150</height></position>");
    ASSERT_EQ(object->type, SKINTYPE_LISTBOX);
    auto* list = new SkinListBox(&ui, object->rect, object);
    object->states[0]->control = list; // the object owns it
    ui.list = list;
    std::unique_ptr<SkinFont> font(fontMeasuring(ui, 12));
    list->setFont(font.get());
    for (int i = 0; i < 40; ++i) list->addRow({"row " + std::to_string(i)}, nullptr);
    list->draw(nullptr, object);
    ui.handleMouseClick(object, 30, 10 + 12 * 3 + 6, SKINACTION_DEFAULT, 1, 0, window, 0, false);
    ui.handleMouseClick(object, 30, 10 + 12 * 3 + 6, SKINACTION_DEFAULT, 1, 0, window, 0, true);
    ASSERT_EQ(list->getNbSelectedItems(), 1);
    EXPECT_EQ(list->getSelectedItem(0)->index, 3);
    ui.handleMouseMove(object, 30, 10 + 12 * 5 + 6, 0, 0, 0, 0, 0, window, 0);
    EXPECT_EQ(list->hoverRow, 5);
    ui.handleScrollWheel(object, 30, 30, 0, -1);
    EXPECT_EQ(list->getOffsetY(), -18);
    EXPECT_TRUE(ui.handleKeyPress(object, 0x73, "", false, 0)); // Home
    EXPECT_EQ(list->getSelectedItem(0)->index, 0);
    window->focusObject[0] = object;
    EXPECT_TRUE(ui.handleKeyPress(object, 53, "", false, 0)); // Escape leaves the list
    EXPECT_EQ(window->focusObject[0], nullptr);
    // A drag over the list's top band scrolls; leaving the window's objects ends it.
    list->setOffsetY(-100);
    ui.dragging = true;
    {
        Held held(list->lock);
        window->mouseMove(50, 15, 0, 0, 0);
        EXPECT_EQ(ui.dragOverList, object);
        EXPECT_EQ(list->autoScrollSpeed, 1);
        window->mouseUp(50, 15, 1, 0, 0);
        EXPECT_EQ(list->autoScrollSpeed, 0);
        EXPECT_EQ(ui.dragOverList, nullptr);
    }
    skinListboxThread_Stop();
}

} // namespace
