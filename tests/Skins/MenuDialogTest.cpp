// Popup menus and dialogs of the base skin interface: custom menu files in
// both forms as a table, the popup's placement on a double of the desktop's
// screens and pointer, choosing rows, the tab-order menu, the dialog
// requests, the answer's "%value%" and the skin's own input window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "DesktopDoubles.h"
#include "Skin.h"
#include "SkinFrontEnd.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "modTools.h"

namespace {

constexpr int kFlag = 200; // the application's value "flag": on per specifier

// One recorded call of handleMouseClickSimple. The specifier is copied, with null stored as an
// empty string, so a record does not depend on the caller's string.
struct Click {
    int value;
    std::string specifier;
    int player;
    bool up;
    int button;
};

// Adds one value, "flag", whose state and text the tests control, and records simple clicks.
// Everything else goes to the base class, so menus and scripts behave as they do in the real
// interface.
class MenuInterface : public SkinInterface {
public:
    std::map<std::string, bool> on; // "flag" specifier -> on
    std::vector<Click> clicks;
    int getValue(const std::string& name) override {
        return strIsEqualCI(name, "flag") ? kFlag : SkinInterface::getValue(name);
    }
    bool getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) override {
        // A specifier that was never set reads as off, because the map creates a false entry for
        // it. A null specifier is looked up as the empty one.
        if (value == kFlag) return on[specifier ? *specifier : ""];
        return SkinInterface::getValueBool(value, specifier, player, window);
    }
    std::string getValueStr(int value, const std::string* specifier, int player) override {
        // Includes the specifier and the player, so a caption taken from here shows what the
        // caller passed: specifier "x" and player 2 give "flag x of 2".
        if (value == kFlag) return "flag " + (specifier ? *specifier : "") + " of " + intToStr(player);
        // A fixed product name gives the dialog titles a known text to compare with.
        if (value == SKINVALUE_PRODUCTNAME) return "TestProduct";
        return SkinInterface::getValueStr(value, specifier, player);
    }
    void handleMouseClickSimple(int value, const std::string* specifier, int player, bool up, int button) override {
        // Recorded before the base class acts, so clicks that arise while it runs come later in
        // the list. The base call is needed: it runs the scripts whose variables the tests read
        // back.
        clicks.push_back({value, specifier ? *specifier : "", player, up, button});
        SkinInterface::handleMouseClickSimple(value, specifier, player, up, button);
    }
};

// One call of the show hook. The window is kept by name, so the record stays readable after the
// window is deleted.
struct Shown {
    std::string window;
    int player, x, y, width, height;
    bool shielding;
    std::string title;
};

// A skin in a private folder with the built-in popup window, the desktop
// doubles (one screen, 1280 x 1024, visible from 25 to 1000) and recording
// window hooks.
struct MenuFixture {
    vxtest::TempDir dir;
    vxtest::DesktopDoubles desktop;
    MenuInterface ui;
    // Declared after ui, whose address it takes, and therefore destroyed before it.
    Skin skin{&ui};
    // Points to a window in the skin's list, which the skin looks after. The constructor fills it
    // in.
    SkinWindow* popup = nullptr;
    std::vector<Shown> shown;
    std::vector<std::string> hidden;

    // The skin is put together by hand instead of being loaded, so its folder and name are set
    // here. The interface has to know its skin and the desktop its screen before the tests open
    // anything.
    MenuFixture() {
        ui.programFolder = dir.path();
        ui.skin = &skin;
        skin.skinFolder = dir.path() + "/";
        skin.skinName = "Menus";
        // Both rectangles are given as corners. The visible area runs from 25 to 1000 and is thus
        // 975 high, a number that the placement tests return to.
        desktop.screens.screens.push_back({{0, 0, 1280, 1024}, {0, 25, 1280, 1000}});
        // The fixture never writes Menus.xml. The path is there for the built-in windows, of which
        // the popup is the one used here.
        skin.createDefaultWindows(dir.path() + "/skins/Menus.xml");
        popup = skin.getWindow("_popupwindow");
        // The hooks are set for the whole process and capture this fixture, so the destructor has
        // to take them back.
        setSkinWindowHooks({[this](SkinWindow* w, int p, int x, int y, int wd, int h, bool s, const char* t) {
                                shown.push_back({w->name, p, x, y, wd, h, s, t ? t : ""});
                            },
                            [this](SkinWindow* w, int) { hidden.push_back(w->name); }});
    }
    ~MenuFixture() {
        // This runs before the members are destroyed. The two lists go before the skin does, so a
        // hook called while the skin is torn down would write to dead lists. The skin also goes
        // before ui, hence the null pointer below.
        setSkinWindowHooks({});
        ui.skin = nullptr;
    }
    // Takes the text by value because SkinWindow wants a pointer to a string it may change. The
    // text is what goes inside a window element, without the element itself. The new window then
    // belongs to the skin's list.
    SkinWindow* add(std::string text, const std::string& name) {
        SkinWindow* w = new SkinWindow(&skin, &text, name);
        skin.windows.push_back(w);
        return w;
    }
    // The list is the first object of the popup window.
    SkinObject* popupObject() { return popup->ownTab()->getObj(0); }
    // Copies the rows now in the popup list, each as Text, Value, ValueSpecifier and Player.
    // Without a list the result is empty.
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        SkinListBox* list = ui.popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) out.push_back(list->getRow(unsigned(i))->columns);
        return out;
    }
};

// ---- menu files ----

TEST(MenuFiles, BothFormsAsATable) {
    MenuFixture f;
    // Only the specifier "on" is active. Others in the table, such as "off" and "x", read as
    // inactive.
    f.ui.on["on"] = true;
    f.skin.colors.clear();
    struct Case {
        const char* what;
        std::string text;
        // Replaces each "%value%" in the menu text.
        std::string valueText;
        std::vector<std::vector<std::string>> rows; // Text, Value, ValueSpecifier, Player
        // Index of the row to show in bold, -1 for none.
        int bold = -1;
    };
    // A value text made of markup. It closes the name element, adds a command and opens further
    // items. If it were inserted before the menu is split into items, it would create a row called
    // "Evil". The last case expects a single row with the whole text as its caption.
    const std::string evil = "</name><value>ExecuteScript</value><valuespecifier>script:setvar pwned 1"
                             "</valuespecifier></item><item><name>Evil</name></item><item><name>";
    // In the plain form, lines are taken in pairs, a caption and then a script line, and a last
    // line without a partner is dropped. Lines are split at the newline, so a carriage return
    // before it stays in the text, and a file with no newlines is split at its carriage returns.
    // In the bold case, rows 0 and 2 are both active and the later one wins, giving 2.
    const std::vector<Case> cases = {
        {"three plain lines", "Caption\nsetvar a 1\nleft over", "", {{"Caption", "ExecuteScript", "script:setvar a 1", "2"}}},
        {"CR only", "One\rsetvar a 1\rTwo\rsetvar a 2", "",
         {{"One", "ExecuteScript", "script:setvar a 1", "2"}, {"Two", "ExecuteScript", "script:setvar a 2", "2"}}},
        {"lines kept unchanged", " A \r\n s \r\n", "", {{" A \r", "ExecuteScript", "script: s \r", "2"}}},
        {"condition off leaves the item out",
         "<popupmenu><item><name>A</name><value>flag</value><condition><value>flag</value>"
         "<valuespecifier>off</valuespecifier></condition></item></popupmenu>", "", {}},
        {"inverted off condition shows it",
         "<PopupMenu><Item><Name>A</Name><Value>Flag</Value><Condition><Value>flag</Value>"
         "<ValueSpecifier>off</ValueSpecifier><Invert>yes</Invert></Condition></Item></PopupMenu>", "",
         {{"A", "Flag", "", "2"}}},
        {"a condition before the item's value", "<popupmenu><item><condition><value>flag</value><valuespecifier>on"
         "</valuespecifier></condition><value>flag</value><valuespecifier>x</valuespecifier></item></popupmenu>", "",
         {{"flag x of 2", "flag", "x", "2"}}},
        {"caption from the value text", "<popupmenu><item><value>flag</value><valuespecifier>Abc</valuespecifier>"
         "<player>1</player></item></popupmenu>", "", {{"flag Abc of 1", "flag", "Abc", "1"}}},
        {"%player% and a missing player", "<popupmenu><item><name>P</name><player>%player%</player></item>"
         "<item><name>Q</name></item><item><name>R</name><player>3</player></item></popupmenu>", "",
         {{"P", "", "", "2"}, {"Q", "", "", "2"}, {"R", "", "", "3"}}},
        {"bold on active, a later one wins", "<popupmenu><item><name>A</name><value>flag</value><valuespecifier>on"
         "</valuespecifier><boldonactive>yes</boldonactive></item><item><name>B</name><value>flag</value>"
         "<valuespecifier>off</valuespecifier><boldonactive>yes</boldonactive></item><item><name>C</name>"
         "<value>flag</value><valuespecifier>on</valuespecifier><boldonactive>YES</boldonactive></item></popupmenu>",
         "", {{"A", "flag", "on", "2"}, {"B", "flag", "off", "2"}, {"C", "flag", "on", "2"}}, 2},
        {"%value% shorter than itself", "<popupmenu><item><name>Play %value%!</name><value>flag</value>"
         "<valuespecifier>k=%value%</valuespecifier></item></popupmenu>", "X", {{"Play X!", "flag", "k=X", "2"}}},
        {"%value% longer than itself", "Open %value%\nload %value%", "a much longer title",
         {{"Open a much longer title", "ExecuteScript", "script:load a much longer title", "2"}}},
        {"a value text carrying an item element adds nothing",
         "<popupmenu><item><name>Song: %value%</name><value>flag</value></item></popupmenu>", evil,
         {{"Song: " + evil, "flag", "", "2"}}},
    };
    for (const Case& c : cases) {
        // A start value that no case expects, so the check also fails if the parser never writes
        // the result.
        int bold = -5;
        // Player 2 is passed in, so "2" appears in the rows that name no player and in those that
        // say "%player%".
        const std::vector<tMenuRow> rows = parseMenuText(&f.ui, c.text, 2, c.valueText, nullptr, &bold);
        // The row count has to match before the rows are compared by index.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].text, c.rows[i][0]) << c.what;
            EXPECT_EQ(rows[i].value, c.rows[i][1]) << c.what;
            EXPECT_EQ(rows[i].specifier, c.rows[i][2]) << c.what;
            EXPECT_EQ(rows[i].player, c.rows[i][3]) << c.what;
        }
        EXPECT_EQ(bold, c.bold) << c.what;
    }
    EXPECT_TRUE(f.ui.clicks.empty()); // parsing runs nothing
    // The script command inside the markup text has not run either.
    EXPECT_EQ(f.skin.getVariable("pwned"), "");
}

TEST(MenuFiles, ColoursFromTheSkin) {
    MenuFixture f;
    f.ui.on["on"] = true;
    const std::string text =
        "<popupmenu><item><name>plain</name></item>"
        "<item><name>red</name><color>#FF0000</color></item>"
        "<item><name>on</name><value>flag</value><valuespecifier>on</valuespecifier><color>#FF0000</color>"
        "<color2>#00FF00</color2></item>"
        "<item><name>off</name><value>flag</value><valuespecifier>off</valuespecifier><color>#FF0000</color>"
        "<color2>#00FF00</color2></item></popupmenu>";
    // The bold row is not wanted here, so null is passed in its place.
    const std::vector<tMenuRow> rows = parseMenuText(&f.ui, text, 0, "", nullptr, nullptr);
    ASSERT_EQ(rows.size(), 4u);
    // The expected colours come from the skin itself, so the test does not depend on how a colour
    // is stored. They must differ, or the comparison of active and inactive rows would prove
    // nothing.
    const uint32_t red = f.skin.getColor("#ff0000"), green = f.skin.getColor("#00ff00");
    ASSERT_NE(red, green);
    EXPECT_FALSE(rows[0].colorSet);
    EXPECT_EQ(rows[1].color, red);
    // color2 applies while the item's value is active. Row 2 is on and turns green; row 3 has the
    // same two colours but is off and stays red.
    EXPECT_EQ(rows[2].color, green);
    EXPECT_EQ(rows[3].color, red);
    // The list takes them, and the bold row.
    SkinListBox* list = f.ui.popupList();
    ASSERT_NE(list, nullptr);
    // Bold row 2 is given by hand, since the parse above did not ask for one.
    f.ui.fillPopupList(list, rows, 2);
    EXPECT_EQ(list->getRow(2)->color, green);
    EXPECT_EQ(list->getRow(0)->color, 0u);
    EXPECT_EQ(list->boldItem, 2);
}

TEST(MenuFiles, FoundByNameReadWithALimitAndChosen) {
    MenuFixture f;
    ASSERT_TRUE(vxtest::writeFile(f.dir.path() + "/tools.lst", "Mark\nsetvar mark yes\nUnmark\nsetvar mark no\n"));
    // The bare name "tools" is looked up as tools.lst in the skin's folder. The 1 after it returns
    // in the player column of the rows. The last argument decides whether the popup is shown, and
    // false only fills the list.
    SkinListBox* list = f.ui.popupCustomMenu(nullptr, 0, "tools", 1, "", 0, 0, false, false);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, f.ui.getListBox(f.popupObject()));
    ASSERT_EQ(f.rows().size(), 2u);
    EXPECT_EQ(f.rows()[1], (std::vector<std::string>{"Unmark", "ExecuteScript", "script:setvar mark no", "1"}));
    EXPECT_TRUE(f.shown.empty()); // not shown without the flag
    // A path names the file itself.
    ASSERT_TRUE(vxtest::writeFile(f.dir.path() + "/other.txt", "Only\nsetvar only 1"));
    f.ui.popupCustomMenu(nullptr, 0, f.dir.path() + "/other.txt", 0, "", 0, 0, false, false);
    EXPECT_EQ(f.rows().size(), 1u);
    // No file, a folder, or a file over 1 MiB: an empty list, still shown.
    mkdir((f.dir.path() + "/folder.lst").c_str(), 0755);
    std::string big(size_t(kMaxMenuFileBytes) + 1, 'x');
    // Overwrites four bytes and so keeps the length one over the limit. If the file were read it
    // would give one row, "A", so an empty list proves that it was refused.
    big.replace(0, 4, "A\nB\n");
    ASSERT_TRUE(vxtest::writeFile(f.dir.path() + "/big.lst", big));
    for (const char* name : {"missing", "folder", "big"}) {
        // Both are reset for each name, because a popup that is already shown is not opened again
        // and would leave no record.
        f.shown.clear();
        f.popup->states[0].shown = false;
        f.ui.popupCustomMenu(nullptr, 0, name, 0, "", 0, 0, false, true);
        // Zero rows also shows that the rows of the previous menu were cleared.
        EXPECT_EQ(f.rows().size(), 0u) << name;
        EXPECT_EQ(f.shown.size(), 1u) << name;
    }
    big.resize(size_t(kMaxMenuFileBytes));
    ASSERT_TRUE(vxtest::writeFile(f.dir.path() + "/big.lst", big));
    f.ui.popupCustomMenu(nullptr, 0, "big", 0, "", 0, 0, false, false);
    // The text gives the pair "A" and "B", and the long run of x is a third line without a
    // partner.
    EXPECT_EQ(f.rows().size(), 1u); // exactly 1 MiB is read

    // Choosing the second row of the tools menu: the popup closes and the
    // script line runs on the press and on the release.
    f.ui.popupCustomMenu(nullptr, 0, "tools", 1, "", 0, 0, false, true);
    ASSERT_TRUE(f.popup->states[0].shown);
    // Leaves only the clicks that the choice itself causes.
    f.ui.clicks.clear();
    // Row 1 is first in the selection and is the one that runs. The 3 passed as player is not
    // used: the recorded clicks have player 1, taken from the row.
    f.ui.handleItemClick(f.popupObject(), {1, 0}, SKINBUTTON_LEFT, 3);
    EXPECT_FALSE(f.popup->states[0].shown);
    EXPECT_EQ(f.hidden, std::vector<std::string>{"_popupwindow"});
    ASSERT_EQ(f.ui.clicks.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f.ui.clicks[size_t(i)].value, SKINVALUE_EXECUTESCRIPT);
        EXPECT_EQ(f.ui.clicks[size_t(i)].specifier, "script:setvar mark no");
        EXPECT_EQ(f.ui.clicks[size_t(i)].player, 1);
        // The press comes first and the release second.
        EXPECT_EQ(f.ui.clicks[size_t(i)].up, i == 1);
    }
    // The row was not just recorded. The base class ran its script.
    EXPECT_EQ(f.skin.getVariable("mark"), "no");
    // Only the popup list, and only with a row.
    f.ui.clicks.clear();
    // Has the same value and type as the popup's list but is a different object, so the calls
    // below show that the interface compares the object itself.
    SkinObject other;
    other.value = SKINVALUE_POPUPMENU;
    other.type = SKINTYPE_LISTBOX;
    f.ui.handleItemClick(&other, {0}, 1, 0);
    f.ui.handleItemClick(f.popupObject(), {}, 1, 0);
    // The menu has two rows, so 9 is past the end and has to be ignored.
    f.ui.handleItemClick(f.popupObject(), {9}, 1, 0);
    EXPECT_TRUE(f.ui.clicks.empty());
    EXPECT_EQ(f.ui.getListBox(&other), nullptr); // never a second owner of the popup list
}

TEST(MenuFiles, AButtonPressOpensTheMenuAtThePointer) {
    MenuFixture f;
    ASSERT_TRUE(vxtest::writeFile(f.dir.path() + "/mainmenu.lst", "Main\nsetvar m 1\n"));
    ASSERT_TRUE(vxtest::writeFile(f.dir.path() + "/deck.lst", "Deck\nsetvar d 1\n"));
    // The first button names its menu file and a player. The second opens the main menu and has no
    // player of its own, so the player of the click has to be used.
    SkinWindow* w = f.add("<startposition_1><width>300</width><height>100</height></startposition_1>"
                          "<object><name>menu</name><type>button</type><value>popupmenu</value><player>1</player>"
                          "<valuespecifier>deck</valuespecifier><left-action>default</left-action><position><x>0</x>"
                          "<y>0</y><width>20</width><height>20</height></position></object>"
                          "<object><name>main</name><type>button</type><value>mainmenu</value>"
                          "<left-action>default</left-action><position><x>30</x><y>0</y><width>20</width>"
                          "<height>20</height></position></object>",
                          "player");
    // The pointer is far from the click at 5, 5, so the recorded position shows which of the two
    // was used.
    f.desktop.pointer.x = 400;
    f.desktop.pointer.y = 300;
    f.ui.handleMouseClick(w->getObject("menu"), 5, 5, SKINACTION_DEFAULT, 1, 0, w, 0, false);
    ASSERT_EQ(f.rows().size(), 1u);
    EXPECT_EQ(f.rows()[0][0], "Deck");
    // The button's own player 1 wins over the player 0 of the click.
    EXPECT_EQ(f.rows()[0][3], "1");
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0].x, 400);      // the main window's popup opens at the pointer,
    EXPECT_EQ(f.shown[0].y, 300 - 25); // less the visible area's top
    // Marked as hidden by hand, or the second button would find the popup open and not show it
    // again.
    f.popup->states[0].shown = false;
    f.ui.handleMouseClick(w->getObject("main"), 35, 5, SKINACTION_DEFAULT, 1, 0, w, 2, false);
    ASSERT_EQ(f.rows().size(), 1u);
    EXPECT_EQ(f.rows()[0][0], "Main");
    // This button names no player, so the 2 of the click is passed on.
    EXPECT_EQ(f.rows()[0][3], "2");
}

// ---- placement ----

TEST(PopupPlacement, CutFittedScaledAndRequested) {
    MenuFixture f;
    // Two cases use no source window and open at the pointer. The others are given this one,
    // placed at 100, 50.
    SkinWindow* source = f.add("<startposition_1><width>300</width><height>100</height></startposition_1>", "fx");
    source->states[0].posX = 100;
    source->states[0].posY = 50;
    // Only 30 from the right edge of the screen, so a popup opened here has to be moved left to
    // fit.
    f.desktop.pointer.x = 1250;
    f.desktop.pointer.y = 500;
    struct Case {
        const char* what;
        SkinWindow* source;
        bool sourceSeparate, popupSeparate;
        double zoom;
        float x, y, w, h;
        int ex, ey, ew, eh; // expected place and size
        bool screen;        // request: screen coordinates
    };
    // Vertical results are measured from the top of the visible area. At the pointer, x is 1280 -
    // 200 = 1080 and y is 500 - 25 = 475, and a height of 2000 is cut to 975. With a source window
    // at zoom 2, x is (100 + 10) x 2 = 220 and y is (50 + 20) x 2 = 140, while the size is not
    // scaled. Near the bottom, 50 + 900 would not fit, so y becomes 975 - 200 = 775. A source
    // inside the main view falls back to the pointer: 1280 - 150 = 1130.
    const std::vector<Case> cases = {
        {"taller than the visible area: cut and put at its top", nullptr, false, true, 1, 0, 0, 200, 2000, 1080, 0,
         200, 975, true},
        {"at the right edge: fitted", nullptr, false, true, 1, 0, 0, 200, 100, 1080, 475, 200, 100, true},
        {"own desktop window: relative and zoomed", source, true, true, 2, 10, 20, 150, 100, 220, 140, 150, 100, true},
        {"near the bottom: moved up", source, true, true, 1, 0, 900, 150, 200, 100, 775, 150, 200, true},
        {"request for the main view", source, false, false, 1, 10, 20, 150, 100, 1130, 475, 150, 100, false},
        {"request in screen coordinates", source, true, false, 1, 10, 20, 150, 100, 110, 70, 150, 100, true},
    };
    for (const Case& c : cases) {
        source->states[0].separateWindow = c.sourceSeparate;
        source->displayZoom = c.zoom;
        f.popup->states[0].separateWindow = c.popupSeparate;
        f.popup->states[0].shown = false;
        f.shown.clear();
        // Drops a request that the previous case may have left, so that the one read below belongs
        // to this case.
        f.ui.takePopupRequest(nullptr);
        // Cleared so that the focus check at the end of the loop depends on this call.
        f.skin.focusWindow = nullptr;
        f.ui.showPopupMenu(c.source, 0, c.x, c.y, c.w, c.h, true);
        tSkinPopupRequest request;
        // A popup with its own desktop window is opened through the hook. Otherwise a request is
        // left for the front end to pick up. Each branch also checks that the other way was not
        // used.
        if (c.popupSeparate) {
            ASSERT_EQ(f.shown.size(), 1u) << c.what;
            EXPECT_EQ(f.shown[0].window, "_popupwindow");
            EXPECT_EQ(f.shown[0].x, c.ex) << c.what;
            EXPECT_EQ(f.shown[0].y, c.ey) << c.what;
            EXPECT_EQ(f.shown[0].width, c.ew) << c.what;
            EXPECT_EQ(f.shown[0].height, c.eh) << c.what;
            EXPECT_FALSE(f.shown[0].shielding);
            EXPECT_FALSE(f.ui.takePopupRequest(&request)) << c.what;
        } else {
            EXPECT_TRUE(f.shown.empty()) << c.what;
            ASSERT_TRUE(f.ui.takePopupRequest(&request)) << c.what;
            EXPECT_EQ(request.x, float(c.ex)) << c.what;
            EXPECT_EQ(request.y, float(c.ey)) << c.what;
            EXPECT_EQ(request.width, float(c.ew)) << c.what;
            EXPECT_EQ(request.height, float(c.eh)) << c.what;
            EXPECT_EQ(request.screenCoordinates, c.screen) << c.what;
        }
        // These results are the same for both ways: the popup counts as shown, has its final size
        // and holds the focus, with its list as the focus object.
        EXPECT_TRUE(f.popup->states[0].shown);
        EXPECT_EQ(f.popup->width, float(c.ew)) << c.what;
        EXPECT_EQ(f.popup->height, float(c.eh)) << c.what;
        EXPECT_EQ(f.skin.focusWindow, f.popup);
        EXPECT_EQ(f.popup->focusObject[0], f.popupObject());
    }
    // Shown already: not opened again.
    f.popup->states[0].separateWindow = true;
    // The popup is still shown from the last case, so this call must have no effect.
    f.shown.clear();
    f.ui.showPopupMenu(nullptr, 0, 0, 0, 100, 100, true);
    EXPECT_TRUE(f.shown.empty());
}

TEST(PopupPlacement, KeysGoToTheListAndEscapeHidesIt) {
    MenuFixture f;
    // Each row sets k to a different letter, so the variable tells which row was chosen.
    ASSERT_TRUE(vxtest::writeFile(f.dir.path() + "/m.lst", "A\nsetvar k a\nB\nsetvar k b\nC\nsetvar k c\n"));
    f.ui.popupCustomMenu(nullptr, 0, "m", 0, "", 0, 0, false, true);
    ASSERT_TRUE(f.popup->states[0].shown);
    SkinListBox* list = f.ui.popupList();
    // Keys reach the popup window's focus object: the list.
    f.popup->keyPress(0x7D, "", false, 0); // down
    // Each press is followed by its release, as a keyboard sends them. With nothing selected at
    // first, the first press selects "A" and the second "B".
    f.popup->keyPress(0x7D, "", true, 0);
    f.popup->keyPress(0x7D, "", false, 0);
    f.popup->keyPress(0x7D, "", true, 0);
    // An ASSERT, because the next line uses the selected item.
    ASSERT_EQ(list->getNbSelectedItems(), 1);
    EXPECT_EQ(*list->getSelectedItem(0)->getColumn(0), "B");
    f.popup->keyPress(0x24, "\r", false, 0); // Return chooses it
    EXPECT_EQ(f.skin.getVariable("k"), "b");
    EXPECT_FALSE(f.popup->states[0].shown);
    f.ui.popupCustomMenu(nullptr, 0, "m", 0, "", 0, 0, false, true);
    // Choosing with Return hid the popup as well. That record is cleared so that the one checked
    // below comes from Escape.
    f.hidden.clear();
    f.popup->keyPress(0x35, "", false, 0); // Escape
    EXPECT_FALSE(f.popup->states[0].shown);
    EXPECT_EQ(f.hidden, std::vector<std::string>{"_popupwindow"});
}

// ---- the tab-order menu ----

TEST(TabOrderMenu, TheSecondShownTabIsBoldAndChoosingPutsItSecond) {
    MenuFixture f;
    // The button's specifier "2|1" means the second place in tab group 1. The window has three
    // tabs, and Eq is the one open at the start.
    SkinWindow* w = f.add("<startposition_1><width>300</width><height>100</height></startposition_1>"
                          "<tabs><tab><name>Eq</name><default>1</default></tab><tab><name>Loops</name></tab>"
                          "<tab><name>Fx</name></tab></tabs>"
                          "<object><name>order</name><type>button</type><value>taborderselect</value>"
                          "<valuespecifier>2|1</valuespecifier><left-action>default</left-action><position><x>0</x>"
                          "<y>0</y><width>20</width><height>20</height></position></object>",
                          "deck");
    SkinTabGroup* group = w->tabGroups[1];
    f.ui.handleMouseClick(w->getObject("order"), 5, 5, SKINACTION_DEFAULT, 1, 0, w, 1, false);
    const std::vector<std::vector<std::string>> rows = f.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Eq", "TabOrderSelect", "2|1|deck|1", "1"}));
    // A row extends the button's specifier with the window name and the tab, counted from 1.
    // "2|1|deck|3" therefore puts the third tab, Fx, in second place.
    EXPECT_EQ(rows[2], (std::vector<std::string>{"Fx", "TabOrderSelect", "2|1|deck|3", "1"}));
    EXPECT_EQ(f.ui.popupList()->boldItem, 1); // the tab shown second
    EXPECT_TRUE(f.popup->states[0].shown);
    // Chooses Fx. The click comes with player 0, but the row carries player 1 from the button
    // press, so it is player 1 whose tab changes.
    f.ui.handleItemClick(f.popupObject(), {2}, SKINBUTTON_LEFT, 0);
    // Place and tab both count from 0 here: place 1 is the second one and tab 2 is Fx. The chosen
    // tab is also opened for player 1.
    EXPECT_EQ(group->getTabOrder(1), 2);
    EXPECT_EQ(group->getCurTab(1), 2);
    EXPECT_EQ(group->getCurTab(0), 0); // another player's tab stays
    // Asks by place, not by tab number: the second place in the window "deck" now gives "Fx" and
    // no longer "Loops".
    const std::string second = "deck:2";
    EXPECT_EQ(f.ui.getValueStr(SKINVALUE_TABSELECT, &second, 1), "Fx");
    // The menu again: the third tab is now the bold one.
    f.ui.handleMouseClick(w->getObject("order"), 5, 5, SKINACTION_DEFAULT, 1, 0, w, 1, false);
    // The rows keep the order of the file and only the bold mark moves. If they followed the new
    // order, Fx would be row 1.
    EXPECT_EQ(f.ui.popupList()->boldItem, 2);
    // A group or window that does not exist changes nothing.
    for (const std::string s : {"2|5", "1|1|nowhere", ""}) {
        // Empties the list first, so any row found afterwards was put there by the call being
        // tested.
        f.ui.fillPopupList(f.ui.popupList(), {}, -1);
        f.ui.tabOrderMenu(s, 0, 0, w, 0);
        EXPECT_EQ(f.rows().size(), 0u) << s;
    }
}

// ---- dialogs ----

TEST(Dialogs, KindsTitlesAndTheAnswer) {
    MenuFixture f;
    const std::string set = "setting=%value%", other = "x";
    tSkinDialogRequest r;
    f.ui.showDialogBox(SKINVALUE_OPTION, &set, 1, "Really?");
    // Taking a request also removes it, so a second take finds nothing until another dialog is
    // asked for.
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    // The kinds seen in this test are 0 for a question, 1 for text input, 2 for saving a file, 3
    // for opening one and 4 for choosing a folder.
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.title, "TestProduct");
    EXPECT_EQ(r.message, "Really?");
    EXPECT_EQ(r.defaultValue, "");
    f.ui.showInputBox(kFlag, &other, 2, "Name?", "typed");
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.defaultValue, "typed");
    // The default text is also the current input text, before the user has typed anything.
    EXPECT_EQ(f.ui.inputText(), "typed");
    EXPECT_EQ(r.title, "TestProduct"); // only the question sets the title
    f.ui.showFileDialog(kFlag, &other, 0, "Save", "a.m3u", "/music", 0, "m3u");
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.defaultValue, "a.m3u");
    EXPECT_EQ(r.defaultFolder, "/music");
    EXPECT_EQ(r.fileTypes, "m3u");
    f.ui.showFileDialog(kFlag, &other, 0, "Open", "", "/music", 1, "mp3;wav");
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    EXPECT_EQ(r.kind, 3);
    f.ui.showFileDialog(kFlag, &other, 0, "Odd", "", "/x", 2, "");
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    EXPECT_EQ(r.kind, 3); // mode 2 keeps the previous kind
    EXPECT_EQ(r.message, "Odd");
    // The call returns an empty string at once. The folder chosen by the user can arrive only
    // later, as an answer to the request.
    EXPECT_EQ(f.ui.showFolderDialog(kFlag, &other, 3, "Where?", "/home/dj", "ignored"), "");
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.defaultFolder, "/home/dj");
    // The start folder doubles as the default value, and the file types left by the earlier file
    // dialogs are cleared.
    EXPECT_EQ(r.defaultValue, "/home/dj");
    EXPECT_EQ(r.fileTypes, "");
    EXPECT_EQ(r.player, 3);
    EXPECT_EQ(r.title, "TestProduct");
    EXPECT_FALSE(f.ui.takeDialogRequest(&r));

    // Two questions before a poll: the second is asked, and answered.
    const std::string first = "first=%value%", second = "second=%value%%value%";
    f.ui.showDialogBox(kFlag, &first, 0, "One");
    // There is room for one pending dialog, so this replaces the first question together with its
    // command.
    f.ui.showDialogBox(kFlag, &second, 2, "Two");
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    EXPECT_EQ(r.message, "Two");
    EXPECT_FALSE(f.ui.takeDialogRequest(&r));
    f.ui.clicks.clear();
    // The request was taken above, but its command is still pending and receives the answer. Both
    // "%value%" in the specifier are replaced, and the command is sent as a press followed by a
    // release.
    f.ui.handleInputBox("Yes");
    ASSERT_EQ(f.ui.clicks.size(), 2u);
    EXPECT_EQ(f.ui.clicks[0].value, kFlag);
    EXPECT_EQ(f.ui.clicks[0].specifier, "second=YesYes");
    EXPECT_EQ(f.ui.clicks[0].player, 2);
    EXPECT_FALSE(f.ui.clicks[0].up);
    EXPECT_TRUE(f.ui.clicks[1].up);
    EXPECT_EQ(f.ui.clicks[1].button, SKINBUTTON_LEFT);
    EXPECT_EQ(f.ui.pendingDialog().specifier, "second=YesYes"); // the pending specifier keeps the answer
}

TEST(Dialogs, TheSkinsInputWindow) {
    MenuFixture f;
    // A window of this name makes the skin show its own input box. Its text box is bound to the
    // interface's input text, so typing into it changes what inputText() returns.
    SkinWindow* input = f.add("<startposition_1><width>300</width><height>80</height></startposition_1>"
                              "<object><name>field</name><type>textbox</type><value>option</value>"
                              "<valuespecifier>inputbox</valuespecifier><position><x>10</x><y>10</y>"
                              "<width>280</width><height>20</height></position></object>",
                              "_inputbox");
    const std::string first = "rename=%value%", second = "tag=%value%";
    f.ui.showInputBox(kFlag, &first, 1, "New name?", "old");
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0].window, "_inputbox");
    EXPECT_EQ(f.shown[0].x, 490);       // 0 + (1280 - 300) / 2
    EXPECT_EQ(f.shown[0].y, 25 + 447); // 25 + (975 - 80) / 2, cut
    EXPECT_EQ(f.shown[0].width, 300);
    EXPECT_EQ(f.shown[0].height, 80);
    // The input window shields the windows behind it, unlike the popup menu in the placement test.
    EXPECT_TRUE(f.shown[0].shielding);
    EXPECT_EQ(f.shown[0].title, "Input");
    EXPECT_TRUE(input->states[0].shown);
    // The text box is active from the start, so the user can type without clicking it first.
    EXPECT_EQ(input->states[0].pressedObject, input->getObject("field"));
    tSkinDialogRequest r;
    EXPECT_FALSE(f.ui.takeDialogRequest(&r)); // no native input box
    // A second request replaces the command without reopening.
    f.ui.showInputBox(kFlag, &second, 0, "Tag?", "");
    EXPECT_EQ(f.shown.size(), 1u);
    // The specifier still contains "%value%", because the answer is filled in when the user
    // confirms.
    EXPECT_EQ(f.ui.pendingDialog().specifier, second);
    // Typing goes to the input text; Return runs the command and hides it.
    SkinObject* field = input->getObject("field");
    f.ui.handleKeyPress(field, 0x0B, "b", false, 0);
    f.ui.handleKeyPress(field, 0x0B, "b", true, 0);
    f.ui.handleKeyPress(field, 0x22, "i", false, 0);
    f.ui.handleKeyPress(field, 0x22, "i", true, 0);
    // The "old" of the first request is gone, because the second one set an empty default text.
    EXPECT_EQ(f.ui.inputText(), "bi");
    f.ui.clicks.clear();
    // The press of Return confirms. The command runs with the typed text in place of "%value%",
    // giving "tag=bi", and the window closes.
    f.ui.handleKeyPress(field, 0x24, "\r", false, 0);
    f.ui.handleKeyPress(field, 0x24, "\r", true, 0);
    ASSERT_GE(f.ui.clicks.size(), 2u);
    EXPECT_EQ(f.ui.clicks[0].value, kFlag);
    EXPECT_EQ(f.ui.clicks[0].specifier, "tag=bi");
    EXPECT_FALSE(input->states[0].shown);
    EXPECT_EQ(f.hidden, std::vector<std::string>{"_inputbox"});
    // Without the window the front end's box is asked for.
    f.skin.windows.erase(std::find(f.skin.windows.begin(), f.skin.windows.end(), input));
    // The window was removed from the skin's list first, so the list does not keep a pointer to a
    // deleted window.
    delete input;
    f.ui.showInputBox(kFlag, &first, 0, "Again?", "x");
    ASSERT_TRUE(f.ui.takeDialogRequest(&r));
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.message, "Again?");
}

} // namespace
