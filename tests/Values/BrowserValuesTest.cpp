// The browser's values through the skin command layer on the real
// application object, its real tag database and its list fills, over a
// temporary music folder of sox-made songs tagged with mutagen: the lists
// fill and a busy list refills once when its folder completes, the search
// field, the sort, playlists, mode, drive, favourites and playlist menus,
// F5 on the file list, the auto-mix switch, and the volume events that mount
// a removable volume's tag database.
#include "VellmixTestUtil.h"

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr int kKeyReturn = 0x24, kKeyLeft = 0x7B, kKeyF5 = 0x60, kKeyBackspace = 0x33;

// The application with the ends of the file list fills of browser 0
// counted (a fill, finished or stopped, switches the busy indicator off).
class FillCountingApp : public Vellmix {
public:
    std::atomic<int> fileFills{0};
    void setSongListBusy(SkinListBox* box, bool on, double progress) override {
        if (box == fileListBox[0] && !on) ++fileFills;
        Vellmix::setSongListBusy(box, on, progress);
    }
};

std::string object(int x, const std::string& type, const std::string& value, const std::string& name,
                   const std::string& extra = "") {
    return "<object><name>" + name + "</name><type>" + type + "</type><value>" + value +
           "</value><player>0</player><left-action>default</left-action><right-action>default</right-action>" + extra +
           "<position><x>" + std::to_string(x) + "</x><y>0</y><width>100</width><height>100</height></position></object>";
}

class BrowserValuesTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        music = home + "/Music/";
        makeDirectory(music);
        for (const char* title : {"Delta", "Alpha", "Charlie", "Bravo"}) song(music + title + ".mp3", title);
        app = std::make_unique<FillCountingApp>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text = object(0, "listbox", "files", "files") + object(100, "listbox", "playlist", "playlist") +
                           object(200, "listbox", "foldersandcases", "folders") +
                           object(300, "textbox", "searchfield", "search");
        int x = 400;
        for (const char* value : {"sortmenu", "cases", "modemenu", "selectdrive", "favouritedirectories",
                                  "playlistmenu", "autoadvance", "moveable"})
            text += object(x += 100, "button", value, value);
        text += object(x += 100, "button", "playlist", "plbutton");
        text += "<tabs><tab><name>Files</name></tab><tab><name>Auto</name></tab><tab><name>Lists</name></tab></tabs>";
        window = addWindow("playlist", text);
        addWindow("_popupwindow", object(0, "listbox", "popupmenu", "list"));
        app->skinReady = true;
        for (const char* name : {"files", "playlist", "folders"}) {
            SkinObject* o = window->getObject(name);
            ASSERT_TRUE(o && ui->getListBox(o)) << name;
        }
        files = app->fileListBox[0];
        ASSERT_TRUE(frames([&] { return files->getNbItems() == 4; })) << "the music folder fills the file list";
    }
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    // An MP3 tone made by sox with a title set by mutagen.
    void song(const std::string& path, const std::string& title) {
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "22050", "-c", "1", path, "synth", "0.3", "sine", "440"}));
        ASSERT_TRUE(vxtest::runOk({vxtest::python(), "-c",
                                   "import sys, mutagen.id3 as m\nt = m.ID3()\n"
                                   "t.add(m.TIT2(encoding=3, text=[sys.argv[2]]))\nt.save(sys.argv[1])",
                                   path, title}));
    }
    SkinWindow* addWindow(const std::string& name, std::string text) {
        text = "<startposition_1><width>1800</width><height>100</height></startposition_1>" + text;
        SkinWindow* w = new SkinWindow(skin.get(), &text, name);
        skin->windows.push_back(w);
        return w;
    }
    // Frames as the skin draws them (each list's drawing step), every ms,
    // until the condition holds; false after 20 s.
    bool frames(const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            for (const char* name : {"files", "playlist"}) followBrowserListLoading(*ui, window->getObject(name));
            if (done() && !app->fileListFilling && !app->fileListPending[0]) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) frames([] { return true; });
    }
    void press(const std::string& name, const std::string& specifier, int button = SKINBUTTON_LEFT) {
        SkinObject* o = window->getObject(name);
        ASSERT_NE(o, nullptr) << name;
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, button, 0, window, 0, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, button, 0, window, 0, true);
    }
    // The popup rows as "caption|value|specifier|player".
    std::vector<std::string> menu() {
        std::vector<std::string> rows;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) {
            SkinListItem* row = list->getRow(unsigned(i));
            rows.push_back(*row->getColumn(0) + "|" + *row->getColumn(1) + "|" + *row->getColumn(2) + "|" +
                           *row->getColumn(3));
        }
        return rows;
    }
    int menuBold() { return ui->popupList()->boldItem; }
    void key(SkinObject* o, int code, const std::string& characters) {
        ui->handleKeyPress(o, code, characters, false, 0);
        ui->handleKeyPress(o, code, characters, true, 0);
    }
    std::vector<std::string> shownTitles() {
        std::vector<std::string> titles;
        TagCacheDirectory* folder = app->shownFileFolder[0];
        TagCacheDirectory::EntryLock entries(folder->entryLock());
        for (unsigned i = 0; i < folder->getNbTags(); ++i) titles.push_back(folder->getTag(i)->getFrameCopy("TIT2"));
        return titles;
    }

    std::string music;
    std::unique_ptr<FillCountingApp> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* window = nullptr;
    SkinListBox* files = nullptr;
};

TEST_F(BrowserValuesTest, ListsFillAndABusyListRefillsOnceWhenItsFolderCompletes) {
    EXPECT_GT(app->folderListBox[0]->getNbItems(), 0);
    app->activeListBox = files;
    const std::string active = "active";
    EXPECT_EQ(ui->getValueStr(SKINVALUE_PLAYLIST, &active, 0), "Files - Music");
    app->activeListBox = app->playlistListBox[0];
    EXPECT_EQ(ui->getValueStr(SKINVALUE_PLAYLIST, &active, 0), "Playlist - waitlist.m3u");

    // A folder that is not loaded yet: the list shows busy until it is, then
    // fills once, however many frames are drawn while the fill runs.
    const std::string other = home + "/Other/";
    makeDirectory(other);
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "8000", "-c", "1", other + "0.wav", "synth", "0.05", "sine", "440"}));
    const std::string wav = vxtest::readFile(other + "0.wav");
    constexpr int kSongs = 300;
    for (int i = 1; i < kSongs; ++i) ASSERT_TRUE(vxtest::writeFile(other + std::to_string(i) + ".wav", wav));
    app->fileFills = 0;
    app->changeFolder(0, other);
    ASSERT_TRUE(frames([&] { return files->getNbItems() == kSongs && !files->isWorking(); }));
    frames(30);
    EXPECT_EQ(app->fileFills.load(), 1);
    EXPECT_EQ(files->getNbItems(), kSongs);
}

// A list left busy with no folder shown has nothing that would end its busy
// bar: the drawing step takes the bar away once (one redraw), and afterwards
// the list is quiet. A file list whose fill is asked for keeps its bar.
TEST_F(BrowserValuesTest, ABusyListWithoutAFolderDropsItsBusyBarOnce) {
    SkinListBox* playlist = app->playlistListBox[0];
    app->shownFileFolder[0] = nullptr;
    app->shownPlaylistFolder[0] = nullptr;
    for (auto [name, box] : {std::pair<const char*, SkinListBox*>{"files", files}, {"playlist", playlist}}) {
        box->setWorking(true, 0.3);
        EXPECT_TRUE(followBrowserListLoading(*ui, window->getObject(name))) << name;
        EXPECT_FALSE(box->isWorking()) << name;
        EXPECT_FALSE(followBrowserListLoading(*ui, window->getObject(name))) << name;
    }
    app->fileListPending[0] = true;
    files->setWorking(true, 0.0);
    EXPECT_FALSE(followBrowserListLoading(*ui, window->getObject("files")));
    EXPECT_TRUE(files->isWorking());
    app->fileListPending[0] = false;
}

TEST_F(BrowserValuesTest, SearchOnReturnOrOnEachChangingKeyWithSearchWhileTyping) {
    SkinObject* search = window->getObject("search");
    app->SEARCHWHILETYPING = false;
    for (const char* c : {"a", "l", "p"}) key(search, 0, c);
    EXPECT_EQ(ui->getValueStr(25, &search->specifier, 0), "alp");
    EXPECT_EQ(app->CURRENTFOLDER[0], music) << "typing alone does not search";
    key(search, kKeyReturn, "\r");
    EXPECT_EQ(app->CURRENTFOLDER[0], "search:alp");
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 1; })) << "the search finds Alpha";

    app->SEARCHWHILETYPING = true;
    key(search, 0, "h");
    EXPECT_EQ(app->CURRENTFOLDER[0], "search:alph");
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 1; }));
    // Return after the letter that searched the text, while its list fills
    // and once it is shown, runs no search again (it would clear the list
    // and start over); a text the list does not show is searched.
    const int fills = app->fileFills;
    key(search, kKeyReturn, "\r");
    frames(2);
    EXPECT_EQ(app->fileFills, fills) << "Return searched the shown search again";
    key(search, kKeyBackspace, "");
    EXPECT_EQ(app->CURRENTFOLDER[0], "search:alp");
    key(search, kKeyReturn, "\r");
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 1; }));
    EXPECT_EQ(app->fileFills, fills + 1) << "Return during the fill of its text searched it again";
    app->CURRENTFOLDER[0] = "/sentinel/";
    key(search, kKeyReturn, "\r");
    EXPECT_EQ(app->CURRENTFOLDER[0], "search:alp") << "Return searches a text the list does not show";
    frames(1); // the fill thread reads the folder path: let it finish first
    app->CURRENTFOLDER[0] = "/sentinel/";
    key(search, kKeyLeft, "");
    EXPECT_EQ(app->CURRENTFOLDER[0], "/sentinel/") << "a key that changes nothing does not search";
}

TEST_F(BrowserValuesTest, SortMenuAndSortingWithReversalOnTheSameKey) {
    press("sortmenu", "br::TIT2");
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 4; }));
    EXPECT_EQ(app->LBSORTORDER[0], "TIT2");
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie", "Delta"}));
    press("sortmenu", "br::TIT2");
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 4; }));
    EXPECT_EQ(shownTitles(), (std::vector<std::string>{"Delta", "Charlie", "Bravo", "Alpha"}));
    EXPECT_EQ(*files->getRow(0)->getColumnByName("Title"), "Delta") << "the list shows the reversed order";

    // An empty specifier: the file list's sort menu, its key bold; a playlist's has no bold row.
    press("sortmenu", "");
    const std::vector<std::string> rows = menu();
    ASSERT_EQ(rows.size(), app->playlistColumns.size());
    int titleRow = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const tPlaylistColumn& column = app->playlistColumns[i];
        EXPECT_EQ(rows[i], column.name + "|SortMenu|br::" + column.id + "|0");
        if (column.id == "TIT2") titleRow = int(i);
    }
    EXPECT_EQ(menuBold(), titleRow);
    press("sortmenu", "pl");
    EXPECT_EQ(menu().size(), app->playlistColumns.size());
    EXPECT_EQ(menuBold(), -1);
}

TEST_F(BrowserValuesTest, F5ReloadsTheLoadedFolder) {
    song(music + "Echo.mp3", "Echo");
    frames(5);
    EXPECT_EQ(files->getNbItems(), 4) << "a loaded folder is not read again by itself";
    // Used by the list, not consumed as the search field consumes keys.
    EXPECT_FALSE(ui->handleKeyPress(window->getObject("files"), kKeyF5, "", false, 0));
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 5; }));
}

TEST_F(BrowserValuesTest, FavouritesAndAtMostFourHistoryRows) {
    app->favoriteFolders = {"/fav/One/", "/fav/Two"};
    app->CURRENTFOLDER[0] = "/fav/Two";
    app->folderHistory = {"/h/a/", "/h/b/", "search:abc", "/h/c/", "moviora:x", "/h/d/", "MediaNet:y", "/h/e/",
                          "/h/f/list.m3u"};
    press("favouritedirectories", "");
    EXPECT_EQ(menu(), (std::vector<std::string>{" - Favourites -|||0", "One|ChangeFolder|/fav/One/|0",
                                                "Two|ChangeFolder|/fav/Two|0",
                                                "Add favourite...|Keyboard|pl_addfavouritefolder|0", " - History -|||0",
                                                "list.m3u|ChangeFolder|/h/f/list.m3u|0", "e|ChangeFolder|/h/e/|0",
                                                "d|ChangeFolder|/h/d/|0", "c|ChangeFolder|/h/c/|0"}));
    EXPECT_EQ(ui->popupList()->getRow(0)->color, 0x808080u);
    press("favouritedirectories", "playlist");
    EXPECT_EQ(menu()[1], "One|LoadPlaylist|/fav/One/|0");
}

TEST_F(BrowserValuesTest, PlaylistsMenuListsTheNamedFolderOrThePlaylistsFolder) {
    const std::string lists = app->playlistsFolder + "/";
    makeDirectory(lists + "gigs");
    ASSERT_TRUE(vxtest::writeFile(lists + "gigs/friday.m3u", ""));
    app->CURRENTPLAYLIST[0] = lists + "gigs/FRIDAY.m3u";
    press("cases", "gigs");
    EXPECT_EQ(menu(), (std::vector<std::string>{"friday.m3u|LoadPlaylist|" + lists + "gigs/friday.m3u|0",
                                                "Create playlist...|CreateCase|gigs/|0"}));
    EXPECT_EQ(menuBold(), 0);

    // Neither a sub-folder nor a path: the playlists folder itself, and the
    // last row still names the specifier.
    press("cases", "nosuch");
    std::vector<std::string> rows = menu();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.back(), "Create playlist...|CreateCase|nosuch/|0");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "logs|cases|" + lists + "logs|0"), rows.end()) << rows[0];
    EXPECT_NE(std::find(rows.begin(), rows.end(), "waitlist.m3u|LoadPlaylist|" + lists + "waitlist.m3u|0"), rows.end());
    // A sub-folder row is a "cases" press with the folder's path: it lists that folder.
    press("cases", lists + "gigs");
    EXPECT_EQ(menu().front(), "friday.m3u|LoadPlaylist|" + lists + "gigs/friday.m3u|0");
    press("cases", "");
    EXPECT_EQ(menu().back(), "Create playlist...|CreateCase||0");
}

TEST_F(BrowserValuesTest, ModeDriveAndPlaylistMenus) {
    window->tabGroups[1]->setCurTab(0, 1);
    press("modemenu", "");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Files|TabSelect|playlist:Files|0", "Auto|TabSelect|playlist:Auto|0",
                                                "Lists|TabSelect|playlist:Lists|0"}));
    EXPECT_EQ(menuBold(), 1);
    // A window with one tab group: an empty menu.
    SkinWindow* single = addWindow("single", object(0, "button", "modemenu", "mode"));
    SkinObject* mode = single->getObject("mode");
    ui->handleMouseClick(mode, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, single, 0, false);
    EXPECT_TRUE(menu().empty());

    const std::string root = dir.path() + "/media/";
    makeDirectory(root);
    makeDirectory(root + "STICK");
    app->volumeRoots = {root, dir.path() + "/nothere/"};
    press("selectdrive", "");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Home|ChangeFolder|" + home + "/|0",
                                                "STICK|ChangeFolder|" + root + "STICK/|0",
                                                "Other Directory...|ChangeFolder||0"}));

    press("playlistmenu", "");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Current: waitlist.m3u|||0", "New Playlist...|CreateCase||0",
                                                "Clear Playlist|Playlist|clear|0",
                                                "Load Playlist|Playlist|load|0", "Save Playlist|Playlist|save|0",
                                                "Sort|SortMenu|pl|0", "Shuffle|Playlist|shuffle|0"}));
}

TEST_F(BrowserValuesTest, PlaylistCommandsAndJogScrollingOfTheActiveList) {
    for (const char* title : {"Alpha", "Bravo", "Charlie"}) app->addFileToPlaylist(0, music + title + ".mp3", -1);
    SkinListBox* playlist = app->playlistListBox[0];
    ASSERT_EQ(playlist->getNbItems(), 3);
    // "shuffle" is the sort value's pseudo key for the playlist: same songs, list refilled.
    press("plbutton", "shuffle");
    ASSERT_EQ(playlist->getNbItems(), 3);
    EXPECT_EQ(app->LBSORTORDER[0], "TPE1") << "sorting the playlist leaves the file list's key";
    // "load" and "save" ask for a file with the playlist's name and folder.
    tSkinDialogRequest request;
    press("plbutton", "load");
    ASSERT_TRUE(ui->takeDialogRequest(&request));
    EXPECT_EQ(request.kind, 3);
    EXPECT_EQ(request.value, 211);
    EXPECT_EQ(request.specifier, "%value%");
    EXPECT_EQ(request.fileTypes, "Playlists (*.m3u)|*.m3u");
    press("plbutton", "save");
    ASSERT_TRUE(ui->takeDialogRequest(&request));
    EXPECT_EQ(request.kind, 2);
    EXPECT_EQ(request.value, 212);
    EXPECT_EQ(request.defaultValue, "waitlist.m3u");
    EXPECT_EQ(request.defaultFolder, app->playlistsFolder + "/");
    // The jog wheel moves the active list's selection.
    app->activeListBox = files;
    files->selectItem(files->getRow(0), false);
    const std::string active = "active";
    ui->handleJogWheel(SKINVALUE_PLAYLIST, &active, 0, 2, 0, 0);
    ASSERT_EQ(files->getNbSelectedItems(), 1);
    EXPECT_EQ(files->getSelectedItem(0), files->getRow(2));
    press("plbutton", "clear");
    EXPECT_EQ(playlist->getNbItems(), 0);
    EXPECT_EQ(app->shownPlaylistFolder[0].load()->getNbTags(), 0u);
}

TEST_F(BrowserValuesTest, AutoAdvanceSwitch) {
    // The right button opens its menu and leaves auto-mix alone.
    press("autoadvance", "", SKINBUTTON_RIGHT);
    EXPECT_FALSE(app->autoMix);
    EXPECT_FALSE(menu().empty()) << "the shipped autoplay menu";
    const std::string none;
    EXPECT_EQ(ui->getValueStr(SKINVALUE_AUTOADVANCE, &none, 0), "Off");
    app->decks[2]->autoMixState = 3;
    press("autoadvance", "");
    EXPECT_TRUE(app->autoMix);
    EXPECT_EQ(app->decks[2]->autoMixState, 0);
    EXPECT_EQ(ui->getValueStr(SKINVALUE_AUTOADVANCE, &none, 0), "On");
    const std::string onedeck = "onedeck", basic = "basic";
    EXPECT_FALSE(ui->getValueBool(SKINVALUE_AUTOADVANCE, &onedeck, 0, nullptr));
    EXPECT_TRUE(ui->getValueBool(SKINVALUE_AUTOADVANCE, &basic, 0, nullptr));
    // Off in external-mixer mode: the crossfader glides to the middle.
    app->USEEXTERNALMIXER = true;
    app->setCrossfader(0.0, true);
    press("autoadvance", "");
    EXPECT_FALSE(app->autoMix);
    EXPECT_EQ(app->getCrossfader(true), 0.5);
}

// A volume's own tag database, made while it was mounted: its rows are
// found only while it is mounted again.
TEST_F(BrowserValuesTest, VolumeEventsMountOnlyBelowTheRemovableRoots) {
    const std::string root = dir.path() + "/media/", volume = root + "STICK/", elsewhere = dir.path() + "/elsewhere/";
    makeDirectory(root);
    app->volumeRoots = {root};
    for (const std::string& folder : {volume, elsewhere}) {
        makeDirectory(folder);
        song(folder + "zebra.mp3", "Zebrafinch");
        app->tagCache->mountDB(folder + "tagcache.db", folder);
        TagCacheDirectory* loaded = app->tagCache->getFolder(folder, false, true, false, 0);
        ASSERT_EQ(loaded->getNbTags(), 1u);
        app->tagCache->unmountDB(folder);
        ASSERT_TRUE(isRegularFile(folder + "tagcache.db"));
    }
    auto found = [&] {
        return app->tagCache->getFolder("search:Zebrafinch", false, true, true, 0)->getNbTags();
    };
    ASSERT_EQ(found(), 0u);
    press("moveable", "arrived||" + elsewhere);
    EXPECT_EQ(found(), 0u) << "a folder outside the removable roots is not mounted";
    press("moveable", "arrived||" + dir.path() + "/media/../elsewhere");
    EXPECT_EQ(found(), 0u);
    press("moveable", "arrived||" + root + "STICK");
    EXPECT_EQ(found(), 1u);
    // Its rows reach the lists.
    app->searchSongs(0, "Zebrafinch");
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 1; }));
    press("moveable", "removed||" + elsewhere);
    EXPECT_EQ(found(), 1u);
    press("moveable", "removed||" + volume);
    EXPECT_EQ(found(), 0u);
}

} // namespace
