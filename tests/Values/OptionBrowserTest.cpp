// The browser, tag, waveform and skin keys of value 21 "option" on the real
// application object: the double-click cycle, the switches, the list layouts
// reaching the browser's open lists, the skin zoom texts, the skin menu over
// user and program skins folders, the skin switch through the pending skin
// (and the choices it refuses), and the settings folder shown through a
// stand-in xdg-open that records its arguments.
#include "DesktopDoubles.h"
#include "SkinValuesTestUtil.h"

#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "TagCache.h"
#include "XdgFileManager.h"
#include "modTools.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

using namespace skinvalues;

namespace {

// All reads and presses in these tests go through this one value; the specifier string passed
// along with it picks the setting.
constexpr int kOption = SKINVALUE_OPTION;

// A skin file with one window of that name.
std::string skinFile(const std::string& window) {
    // The window name is the only part that varies, so a test can tell which of several skin files
    // was loaded by asking the loaded skin for that window.
    return "<skin><general><players>1</players></general><window><name>" + window +
           "</name><startposition_1><x>0</x><y>0</y><width>100</width><height>80</height></startposition_1>"
           "</window></skin>";
}

// Fixture with a temporary program folder and support folder, one button that can act for any key,
// and a popup list to read menus from. The pointers stored in the application are plain ones; the
// unique_ptr members here own the objects.
class OptionBrowserTest : public vellmixtest::HomeFixture {
protected:
    // The application, interface and skin are built in that order because each constructor takes
    // the one before it. The program folder override is set before the application exists, so
    // nothing it looks up while starting can come from a real installation.
    void SetUp() override {
        HomeFixture::SetUp();
        programFolder = dir.path() + "/program";
        // The parent folder comes first in the list, so the skins folder has somewhere to go.
        for (const std::string& f : {programFolder, programFolder + "/skins"}) makeDirectory(f);
        setProgramFolderOverride(programFolder);
        app = std::make_unique<Vellmix>();
        makeDirectory(app->supportFolder + "/skins");
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        main = addWindow(skin.get(), "_options", object(0, "button", "button", "option"));
        // Keys that open a menu fill this list, and menu() reads it back; without this window the
        // menus would have no place in the test skin.
        addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
        // Dialogs, the trash and the file manager are replaced, so a press can neither block on a
        // real alert nor open a real window.
        installDesktopServices({&desktop.alerts, &desktop.trash, &desktop.fileManager});
    }
    void TearDown() override {
        installDesktopServices(tDesktopServices());
        // No front end runs here to swap the pending skin in, so the test has to free it. The
        // comparison with the skin in use prevents a second delete, since the unique_ptr frees
        // that one.
        if (ui->pendingSkin && ui->pendingSkin != skin.get()) delete ui->pendingSkin;
        ui->pendingSkin = nullptr;
        // The application goes first because it still points at the skin and the interface; the
        // skin goes before the interface it was built on.
        app.reset();
        skin.reset();
        ui.reset();
        setProgramFolderOverride("");
        HomeFixture::TearDown();
    }

    void press(const std::string& key, int player = 0) { click(key, player, false); }
    void release(const std::string& key, int player = 0) { click(key, player, true); }
    // Rewrites the specifier of the single button and sends a left click through the normal skin
    // command path. The flag tells a release from a press, which matters because some keys act on
    // one and some on the other.
    void click(const std::string& key, int player, bool up) {
        SkinObject* o = main->getObject("button");
        o->specifier = key;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, up);
    }
    std::string text(const std::string& key) { return ui->getValueStr(kOption, &key, 0); }
    bool flag(const std::string& key) { return ui->getValueBool(kOption, &key, 0, nullptr); }

    struct Row {
        std::string text, value, specifier, player;
        bool bold;
        uint32_t color;
    };
    // Copies the rows of the popup list as they stand now, so call it after the press that opens
    // the menu. With no popup list it returns an empty vector instead of failing.
    std::vector<Row> menu() {
        std::vector<Row> rows;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) {
            SkinListItem* r = list->getRow(unsigned(i));
            // Bold belongs to the list, not to the row: the list holds one index, so at most one
            // row can come out bold.
            rows.push_back({*r->getColumnByName("Text"), *r->getColumnByName("Value"),
                            *r->getColumnByName("ValueSpecifier"), *r->getColumnByName("Player"), list->boldItem == i,
                            r->color});
        }
        return rows;
    }
    // Folds the bold mark into the text, so one comparison checks the order, the names and the
    // marked row together.
    std::vector<std::string> menuTexts() {
        std::vector<std::string> out;
        for (const Row& r : menu()) out.push_back(r.text + (r.bold ? " (bold)" : ""));
        return out;
    }
    std::string userSkins() const { return app->supportFolder + "/skins/"; }
    std::string programSkins() const { return programFolder + "/skins/"; }

    std::string programFolder;
    vxtest::DesktopDoubles desktop;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
};

TEST_F(OptionBrowserTest, DoubleClickActionCyclesLoadAddPreviewNone) {
    app->PLFILEDOUBLECLICKACTION = 0;
    const std::vector<std::string> expected = {"Add to current playlist", "Preview song", "No action",
                                               "Load Song to free deck"};
    // Starting from 0, the first press gives the second action and the fourth comes back to the
    // first, so the labels are listed from "Add to current playlist" on.
    for (const std::string& label : expected) {
        press("pldoubleclickaction");
        EXPECT_EQ(text("pldoubleclickaction"), label);
    }
    EXPECT_EQ(app->PLFILEDOUBLECLICKACTION, 0);
    // A number outside the cycle has no label and reads "0.0", like an unknown key. The next press
    // then goes to 0 and does not count on to 8.
    app->PLFILEDOUBLECLICKACTION = 7;
    EXPECT_EQ(text("pldoubleclickaction"), "0.0");
    press("pldoubleclickaction");
    EXPECT_EQ(app->PLFILEDOUBLECLICKACTION, 0);
    press("PLDoubleClickAction");
    EXPECT_EQ(app->PLFILEDOUBLECLICKACTION, 0) << "a press needs the exact key";
}

// Each switch: a press flips it, its flag answers in any letter case, its
// text (where it has one) is Yes/No.
TEST_F(OptionBrowserTest, SwitchesFlipOnPressWithYesNoTexts) {
    struct Case {
        const char* key;
        // A pointer to member lets one loop cover all the switches, each row naming the field its
        // key must change.
        bool Vellmix::*member;
        bool hasText;
    } cases[] = {{"readlengthwhilebrowsing", &Vellmix::READLENGTHWHILEBROWSING, true},
                 {"accuratemp3time", &Vellmix::ACCURATEMP3TIME, true},
                 {"writetags", &Vellmix::WRITETAGS, true},
                 {"overwritereadonlyfiles", &Vellmix::OVERWRITEREADONLYFILES, true},
                 {"multicoloredwaveform", &Vellmix::WAVEFORMCOLORED, true},
                 {"multicoloredwaveformoverview", &Vellmix::WAVEFORMOVERVIEWCOLORED, true},
                 {"folderopenclosemode", &Vellmix::FOLDEROPENCLOSEMODE, false},
                 {"msnstatusupdates", &Vellmix::MSNSTATUSUPDATES, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The starting state is read, not assumed, so the checks hold whichever default a switch
        // has.
        const bool before = app.get()->*c.member;
        press(c.key);
        EXPECT_NE(app.get()->*c.member, before);
        std::string upper = c.key;
        for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(flag(upper), !before);
        // Switches without a text of their own read "0.0", although their flag answers; for the
        // others the text must show the new state.
        EXPECT_EQ(text(c.key), c.hasText ? (before ? "No" : "Yes") : "0.0");
        release(c.key);
        EXPECT_NE(app.get()->*c.member, before) << "the release does nothing";
        // The second press brings the switch back to where it started, so one row leaves nothing
        // behind for the next.
        press(c.key);
        EXPECT_EQ(app.get()->*c.member, before);
    }
    ASSERT_NE(app->tagCache, nullptr);
    // Set to true directly, so that the press turns it off. The tag cache keeps its own copy of
    // the setting, and the press has to update that too, not just the field.
    app->READLENGTHWHILEBROWSING = true;
    press("readlengthwhilebrowsing");
    EXPECT_FALSE(app->tagCache->computeLengths) << "the tag database stops reading lengths at once";
}

// The layout keys act on release and reach every open song list of the four
// browsers: column mode with a new layout, side pictures without.
TEST_F(OptionBrowserTest, LayoutKeysChangeTheOpenListsOnRelease) {
    // One list of each kind, placed at the first and the last browser index, shows that the change
    // is not limited to one browser or one kind of list.
    SkinListBox files(ui.get(), nullptr, nullptr), playlist(ui.get(), nullptr, nullptr);
    app->fileListBox[0] = &files;
    app->playlistListBox[3] = &playlist;
    app->COLUMNMODE = true;
    app->SIDEPICTUREMODE = false;
    // The flags start in the opposite state, so any change seen later must come from the release.
    for (SkinListBox* box : {&files, &playlist}) {
        box->showHeader = true;
        box->relayout = false;
        box->dirty = false;
    }
    press("column mode");
    EXPECT_TRUE(app->COLUMNMODE) << "nothing on press";
    release("Column Mode");
    EXPECT_FALSE(app->COLUMNMODE);
    EXPECT_EQ(text("Column Mode"), "0.0") << "the text needs the lower-case key";
    EXPECT_EQ(text("column mode"), "No");
    EXPECT_FALSE(flag("COLUMN MODE"));
    for (SkinListBox* box : {&files, &playlist}) {
        EXPECT_FALSE(box->showHeader);
        EXPECT_TRUE(box->relayout);
        // Cleared again so the next key's effect can be told apart: side pictures only need a
        // redraw, and a leftover relayout flag would hide that.
        box->relayout = false;
        box->dirty = false;
    }
    release("SidePictureMode");
    EXPECT_TRUE(app->SIDEPICTUREMODE);
    EXPECT_EQ(text("sidepicturemode"), "Yes");
    for (SkinListBox* box : {&files, &playlist}) {
        EXPECT_TRUE(box->showPictures);
        EXPECT_TRUE(box->dirty);
        EXPECT_FALSE(box->relayout);
    }
    // The lists are local to this test while the application lives until TearDown, so its pointers
    // must be cleared before the lists go out of scope.
    app->fileListBox[0] = nullptr;
    app->playlistListBox[3] = nullptr;
}

TEST_F(OptionBrowserTest, SkinZoomTextsBoundsAndReset) {
    const std::string key = "skinresize";
    struct Case {
        double zoom;
        const char* shown;
    } cases[] = {{1.5, "150%"}, {-1, "Automatic scaling"}, {-2, "Scale to fit screen"},
                 {1, "100% - Original Size"}, {0.75, "75%"}, {2.999, "299%"}};
    // Negative values are named modes, not sizes, and 1 gets a label of its own. The percentage is
    // cut, not rounded: 2.999 shows 299%, not 300%.
    for (const Case& c : cases) {
        ui->setValueDbl(kOption, &key, 0, c.zoom);
        EXPECT_EQ(app->SKINRESIZE, c.zoom);
        EXPECT_EQ(text(key), c.shown);
    }
    // The lower bound has to reach -2, or the two automatic modes could not be set through the
    // value; the upper bound of 10 stands for 1000%.
    EXPECT_EQ(ui->getValueDblMin(kOption, &key, 0), -2.0);
    EXPECT_EQ(ui->getValueDblMax(kOption, &key, 0), 10.0);
    ui->resetValue(kOption, &key, 0);
    EXPECT_EQ(text(key), "0%");
}

TEST_F(OptionBrowserTest, SkinMenuListsUserSkinsThenDefaultSkins) {
    // Club has both an .xml and a .zip file but must give one row, and notes.txt must give none.
    for (const char* f : {"Club.xml", "Club.zip", "Night.zip", "notes.txt"}) vxtest::writeFile(userSkins() + f, "x");
    for (const char* f : {"Classic.xml", "Classic.zip"}) vxtest::writeFile(programSkins() + f, "x");
    app->SKIN = "Classic";
    press("Skin", 1);
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{" -- User skins --", "Club", "Night", " -- Default Skins --",
                                                     "Classic (bold)"}));
    const std::vector<Row> rows = menu();
    ASSERT_EQ(rows.size(), 5u);
    // Headings carry no value and are grey, which sets them apart from the rows that choose a
    // skin.
    EXPECT_EQ(rows[0].value, "");
    EXPECT_EQ(rows[0].color, 0xC0C0C0u);
    EXPECT_EQ(rows[3].color, 0xC0C0C0u);
    // A row holds what its click will send: value, specifier and the player who opened the menu,
    // here 1.
    EXPECT_EQ(rows[2].value, "Option");
    EXPECT_EQ(rows[2].specifier, "Skin:Night");
    EXPECT_EQ(rows[2].player, "1");
    EXPECT_EQ(text("Skin"), "Classic");
}

// A user skin in use: its row is bold, a default skin of the same name not.
TEST_F(OptionBrowserTest, SkinMenuMarksOnlyTheUserSkinOfTheNameInUse) {
    // Two names that differ only in case are two skins, and the upper-case one sorts first. This
    // needs a file system that tells letter case apart.
    vxtest::writeFile(userSkins() + "club.xml", "x");
    vxtest::writeFile(userSkins() + "Club.xml", "x");
    for (const char* f : {"Classic.xml", "Club.xml"}) vxtest::writeFile(programSkins() + f, "x");
    app->SKIN = "Club";
    press("Skin");
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{" -- User skins --", "Club (bold)", "club",
                                                     " -- Default Skins --", "Classic", "Club"}));
}

TEST_F(OptionBrowserTest, EmptyUserFolderGivesOnlyTheDefaultSkins) {
    vxtest::writeFile(programSkins() + "Classic.xml", "x");
    app->SKIN = "Classic";
    press("Skin");
    // With no user skins to separate from, both headings disappear and the program skins stand
    // alone.
    EXPECT_EQ(menuTexts(), std::vector<std::string>{"Classic (bold)"});
}

// The switch loads the skin as the pending skin and leaves the skin in use
// serving until the front end swaps it in; a second switch replaces it.
TEST_F(OptionBrowserTest, SkinSwitchPreparesThePendingSkin) {
    vxtest::writeFile(programSkins() + "Classic.xml", skinFile("classicwindow"));
    vxtest::writeFile(userSkins() + "Club.xml", skinFile("clubwindow"));
    vxtest::writeFile(programSkins() + "Club.xml", skinFile("programclub"));
    // No file has this name, so "Classic" afterwards can only have come from the switch.
    app->SKIN = "dozezu";
    press("Skin:Classic");
    ASSERT_NE(ui->pendingSkin, nullptr);
    EXPECT_NE(ui->pendingSkin->getWindow("classicwindow"), nullptr);
    EXPECT_EQ(ui->skin, skin.get()) << "requests still serve the skin in use";
    EXPECT_EQ(app->skin, skin.get());
    EXPECT_EQ(app->SKIN, "Classic");
    EXPECT_EQ(text("Skin"), "Classic");

    press("Skin:Club"); // the user's skin comes first; the older pending skin goes
    ASSERT_NE(ui->pendingSkin, nullptr);
    // Both folders hold a Club.xml, with different windows inside; finding "clubwindow" proves
    // that the user's file was read.
    EXPECT_NE(ui->pendingSkin->getWindow("clubwindow"), nullptr);
    EXPECT_EQ(app->SKIN, "Club");
    EXPECT_TRUE(desktop.alerts.asked.empty());
}

TEST_F(OptionBrowserTest, SkinSwitchRefusesArchivesBrokenFilesAndPathsOutsideTheFolders) {
    vxtest::writeFile(userSkins() + "Night.zip", "PK");
    // This file would load, yet it must not be used: the user's archive of the same name is found
    // first and ends the search.
    vxtest::writeFile(programSkins() + "Night.xml", skinFile("night")); // the archive comes first
    vxtest::writeFile(userSkins() + "Broken.xml", "not a skin");
    vxtest::writeFile(dir.path() + "/Outside.xml", skinFile("outside"));
    app->SKIN = "Classic";

    press("Skin:Night");
    EXPECT_EQ(ui->pendingSkin, nullptr);
    EXPECT_EQ(app->SKIN, "Classic");
    ASSERT_EQ(desktop.alerts.asked.size(), 1u) << "the user is told why";
    EXPECT_NE(desktop.alerts.asked[0].text.find(".zip"), std::string::npos) << desktop.alerts.asked[0].text;
    EXPECT_EQ(desktop.alerts.asked[0].buttons, std::vector<std::string>{"Ok"});

    press("Skin:Broken");
    EXPECT_EQ(ui->pendingSkin, nullptr);
    EXPECT_EQ(app->SKIN, "Classic");
    EXPECT_EQ(desktop.alerts.asked.size(), 2u);

    // A path upwards, a subfolder, the bare parent folder, a name without a file and an empty
    // name. Each must leave the pending skin and the skin name as they were.
    for (const char* spec : {"Skin:../../../Outside", "Skin:a/b", "Skin:..", "Skin:Missing", "Skin:"}) {
        SCOPED_TRACE(spec);
        press(spec);
        EXPECT_EQ(ui->pendingSkin, nullptr);
        EXPECT_EQ(app->SKIN, "Classic");
    }
    EXPECT_EQ(desktop.alerts.asked.size(), 2u) << "a name without a skin changes nothing silently";
}

// The support folder reaches xdg-open as one argument, a quote and a space
// intact, with no shell in between.
TEST_F(OptionBrowserTest, OpenSettingsFolderStartsXdgOpenWithTheSupportFolder) {
    const std::string bin = dir.path() + "/bin", calls = dir.path() + "/calls";
    makeDirectory(bin);
    makeDirectory(calls);
    // The script writes the argument count and then one argument per line, into a file named after
    // its process id. It writes to a .tmp name and renames at the end, so a reader never takes a
    // half-written record for a finished one.
    ASSERT_TRUE(vxtest::writeFile(bin + "/xdg-open",
                                  "#!/bin/sh\n"
                                  "out=\"$VX_XDG_CALLS/$$\"\n"
                                  "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                                  "mv \"$out.tmp\" \"$out\"\n"));
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    setenv("VX_XDG_CALLS", calls.c_str(), 1);
    // The quote, the command substitution and the space would all be changed by a shell, so an
    // unchanged record shows that none was involved.
    app->supportFolder = dir.path() + "/da\"ta $(touch x)/Qelm Oru";
    XdgFileManager fileManager;
    installDesktopServices({&desktop.alerts, &desktop.trash, &fileManager});
    press("opensettingsfolder");
    std::vector<std::string> records;
    // The script runs in a process of its own, so its record may come later than the press
    // returns. The loop looks every 10 ms, stops at the first finished record and gives up after
    // 20 seconds.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline;) {
        records = vxtest::folderEntries(calls);
        if (!records.empty() && records.front().find(".tmp") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Restored before the assertion, because a failed ASSERT leaves the test at once and later
    // tests would keep the changed path.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(vxtest::readFile(calls + "/" + records.front()), "1\n" + app->supportFolder + "\n");
}

} // namespace
