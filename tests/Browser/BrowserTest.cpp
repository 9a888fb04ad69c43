// The browser: list boxes for the skin's list objects (one table of
// requests), the active list and its cycle over recently drawn lists, folder
// trees built from real temporary folders through the real tag database
// (the mount root pointed into the test's folder), navigation with history,
// searches, and new playlist files. Runs on the real application object with
// a small skin read from text, the test clock and the song-list fills
// counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserTestUtil.h"
#include "ID3v2Tag.h"
#include "SkinFont.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinVocabulary.h"
#include "VellmixTestUtil.h"

using namespace browsertest;

namespace {

// Skin pictures the icons fall back to, and the pictures the window's icon
// elements name (4 x 4 so that a cut-out is told apart from a fallback).
const char* kFallbackPictures[] = {"file",          "file_new",    "file_hot",       "file_lnk", "file_played",
                                   "folder_closed", "folder_open", "folder_autoplay"};
const char* kFolderIconElements[9] = {"icon-folder-closed",    "icon-folder-open",      "icon-folder-autoplay",
                                      "icon-smartlist-closed", "icon-smartlist-open",   "icon-smartlist-autoplay",
                                      "icon-playlist-closed",  "icon-playlist-open",    "icon-playlist-autoplay"};

class BrowserTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        music = home + "/Music/";
        makeDirectory(music);
        app = std::make_unique<CountingApp>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        skin->skinFolder = dir.path() + "/skin/";
        makeDirectory(skin->skinFolder);
        for (const char* name : kFallbackPictures) picture(name, 2);
        picture("ic", 4);
        for (int i = 0; i < 9; ++i) picture("fi" + std::to_string(i), 4);
        listFont = skin->addFont("<name>big</name><size>10</size>");
        listFontBold = skin->addFont("<name>bigbold</name><size>11</size><bold>yes</bold>");
        app->skin = skin.get();
        app->skinInterface = ui.get();

        std::string mainText = "<playlist-font>big</playlist-font><playlist-font-selected>bigbold"
                               "</playlist-font-selected><icon-file><file>ic</file></icon-file>";
        for (int i = 0; i < 9; ++i)
            mainText += std::string("<") + kFolderIconElements[i] + "><file>fi" + std::to_string(i) + "</file></" +
                        kFolderIconElements[i] + ">";
        mainText += listObject(0, "files", "files", "0") + listObject(200, "playlist", "playlist", "0") +
                    listObject(400, "folders", "folders", "0") + listObject(600, "files1", "files", "1") +
                    listObject(800, "playlist1", "playlist", "1") + listObject(1000, "folders2", "foldersandcases", "2") +
                    listObject(1200, "devices", "mididevices", "0") + listObject(1400, "other", "play", "0") +
                    listObject(1600, "learn", "hidobjects", "2");
        main = addWindow("main", mainText);
        side = addWindow("side", listObject(0, "files", "files", "0") + listObject(200, "folders3", "folders", "3"));
        app->skinReady = true;
    }
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }
    void picture(const std::string& name, int size) {
        CPicture p;
        p.create(size, size);
        ASSERT_TRUE(p.saveToBMP(skin->skinFolder + name + ".bmp"));
    }
    SkinWindow* addWindow(const std::string& name, std::string text) {
        text = "<startposition_1><width>1800</width><height>100</height></startposition_1>" + text;
        SkinWindow* w = new SkinWindow(skin.get(), &text, name);
        skin->windows.push_back(w);
        return w;
    }
    SkinListBox* request(SkinWindow* window, const std::string& objectName, int slot) {
        SkinObject* o = window->getObject(objectName);
        EXPECT_NE(o, nullptr) << objectName;
        return o ? app->getListBox(o, o->rect, slot) : nullptr;
    }
    SkinListBox* folderBox(int slot = 0) {
        return request(main, slot == 2 ? "folders2" : "folders", slot);
    }
    // The rows of a folder list as "indent|name|path|icon" (icon: its place
    // in the box's icon vector).
    static std::vector<std::string> rowsOf(SkinListBox* box) {
        std::vector<std::string> out;
        for (int i = 0; i < box->getNbItems(); ++i) {
            SkinListItem* row = box->getRow(unsigned(i));
            auto it = std::find(box->icons.begin(), box->icons.end(), row->icon);
            const int icon = row->icon && it != box->icons.end() ? int(it - box->icons.begin()) : -1;
            out.push_back(std::to_string(row->indent) + "|" + *row->getColumn(0) + "|" + *row->getColumn(1) + "|" +
                          std::to_string(icon));
        }
        return out;
    }
    static std::vector<std::string> selectedPaths(SkinListBox* box) {
        std::vector<std::string> out;
        for (int i = 0; i < box->getNbSelectedItems(); ++i) out.push_back(*box->getSelectedItem(i)->getColumn(1));
        return out;
    }
    static std::string boldPath(SkinListBox* box) {
        if (box->boldItem < 0 || box->boldItem >= box->getNbItems()) return "";
        return *box->getRow(unsigned(box->boldItem))->getColumn(1);
    }
    // The playlists folder's own rows: the "logs" folder the application
    // makes, then the list files in name order, the wait list last.
    std::vector<std::string> playlistRows(const std::vector<std::string>& files) {
        std::vector<std::string> rows = {"0|Playlists|" + app->playlistsFolder + "|1",
                                         "1|logs|" + app->playlistsFolder + "/logs/|0"};
        rows.insert(rows.end(), files.begin(), files.end());
        rows.push_back("1|waitlist.m3u|" + pl("waitlist.m3u") + "|6");
        return rows;
    }
    std::string pl(const std::string& name) const { return app->playlistsFolder + "/" + name; }

    std::string music;
    std::unique_ptr<CountingApp> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
    SkinWindow* side = nullptr;
    SkinFont* listFont = nullptr;
    SkinFont* listFontBold = nullptr;
};

// ---- list boxes ----

TEST_F(BrowserTest, ListBoxRequests) {
    app->playlistColumns.clear();
    auto column = [](const char* name, bool load, bool inFiles, bool inPlaylist, const char* sample) {
        tPlaylistColumn c;
        c.name = name;
        c.load = load;
        for (int s = 0; s < 4; ++s) {
            c.visibleBrowser[s] = inFiles;
            c.visiblePlaylist[s] = inPlaylist;
        }
        c.defaultLength = sample;
        return c;
    };
    app->playlistColumns = {column("File", true, false, true, ""), column("Artist", false, true, true, "WWWW"),
                            column("Title", true, true, false, "WWWWWWWWWWWW"), column("BPM", true, true, true, "000.00")};
    app->browserFormat = "%[1]///%[2]";
    app->playlistFormat = "%[3]";
    app->COLUMNMODE = false;
    app->SIDEPICTUREMODE = true;
    app->PLAYLISTFONTSIZEINC = 2.0;

    // Not ready: no box, nothing filled.
    app->skinReady = false;
    EXPECT_EQ(request(main, "files", 0), nullptr);
    EXPECT_EQ(app->fileFills[0], 0);
    app->skinReady = true;

    // Slot 7 and -1 are slot 0; a second "files" object of another window
    // gets the same box, which is filled once.
    SkinListBox* files = request(main, "files", 7);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files, app->fileListBox[0]);
    EXPECT_EQ(request(main, "files", -1), files);
    EXPECT_EQ(request(side, "files", 0), files);
    EXPECT_EQ(app->fileFills[0], 1);
    EXPECT_FALSE(files->ownedByObject);

    // Columns: the loaded ones; visibility of this kind of list.
    EXPECT_EQ(files->header->columns, (std::vector<std::string>{"File", "Title", "BPM"}));
    EXPECT_EQ(files->columnVisible, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(files->leftFormat, "%[1]");
    EXPECT_EQ(files->rightFormat, "%[2]");
    EXPECT_EQ(files->searchColumn, 2);
    EXPECT_FALSE(files->showHeader);
    EXPECT_TRUE(files->showPictures);
    EXPECT_EQ(files->pictureCallbackData, app.get());
    EXPECT_NE(files->pictureCallback, nullptr);
    EXPECT_NE(files->itemInfoCallback, nullptr);
    EXPECT_NE(files->listBoxInfoCallback, nullptr);
    // Measured widths: Title and BPM in the ratio of their sample texts.
    CPicture scratch;
    scratch.create(1, 1);
    SkinObject* filesObject = main->getObject("files");
    float title = 0, bpm = 0, h = 0;
    ui->getTextSize(&scratch, "WWWWWWWWWWWW", &title, &h, filesObject->font ? filesObject->font : files->font);
    ui->getTextSize(&scratch, "000.00", &bpm, &h, filesObject->font ? filesObject->font : files->font);
    ASSERT_GT(bpm, 0);
    EXPECT_NEAR(files->columnWidths[1] / files->columnWidths[2], title / bpm, 1e-4);
    EXPECT_NEAR(files->columnWidths[1] + files->columnWidths[2], 1.0, 1e-5);

    // The playlist list: its own visibility and format, and its fill.
    const float before = listFont->size, beforeBold = listFontBold->size;
    SkinListBox* list = request(main, "playlist", 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, app->playlistListBox[0]);
    EXPECT_EQ(app->playlistFills[0], 1);
    EXPECT_EQ(list->columnVisible, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(list->leftFormat, "%[3]");
    EXPECT_EQ(list->rightFormat, "");
    // Stored widths win over measuring.
    SkinListBox stored(nullptr, nullptr, nullptr);
    stored.setColumns({"File", "Title", "BPM"});
    stored.setColumnVisible(0, true);
    stored.setColumnVisible(2, true);
    stored.setColumnWidth(0, 0.8f, false);
    stored.setColumnWidth(2, 0.2f, false);
    app->LBPL[1] = stored.getSettingsXML();
    SkinListBox* list1 = request(main, "playlist1", 1);
    ASSERT_NE(list1, nullptr);
    EXPECT_NEAR(list1->columnWidths[0], 0.8, 1e-3);
    EXPECT_NEAR(list1->columnWidths[2], 0.2, 1e-3);
    std::string xml;
    ASSERT_TRUE(app->getPlaylistListSettings(1, xml));
    EXPECT_EQ(xml, list1->getSettingsXML());

    // The list fonts: the playlist lists enlarge them once per slot list,
    // the file lists take them as they are.
    EXPECT_EQ(files->font, listFont);
    EXPECT_EQ(files->fontBold, listFontBold);
    EXPECT_EQ(list->font, listFont);
    EXPECT_FLOAT_EQ(listFont->size, before + 4);
    EXPECT_FLOAT_EQ(listFontBold->size, beforeBold + 4);
    EXPECT_FLOAT_EQ(app->playlistFontBaseSize, before + 2); // before the last enlargement
    app->refreshPlaylistFontSizeInc();
    EXPECT_DOUBLE_EQ(app->PLAYLISTFONTSIZEINC, 2.0);

    // The nine icons: the window's (cut out, 4 x 4; the window's own
    // fallback to "icon-file" included), else the skin's pictures.
    auto cut = [](CPicture* p) { return p && p->width == 4; };
    ASSERT_EQ(files->icons.size(), 9u);
    EXPECT_TRUE(cut(files->icons[0]));
    EXPECT_EQ(files->icons[1], skin->loadPicture("file_new"));
    EXPECT_EQ(files->icons[2], skin->loadPicture("file_hot"));
    EXPECT_EQ(files->icons[3], skin->loadPicture("file_lnk"));
    EXPECT_EQ(files->icons[4], skin->loadPicture("file_played"));
    EXPECT_TRUE(cut(files->icons[5])); // karaoke: the window's file icon
    EXPECT_EQ(files->icons[6], skin->loadPicture("file_played"));
    EXPECT_TRUE(cut(files->icons[7]));
    EXPECT_EQ(files->icons[8], skin->loadPicture("file_played"));
    SkinListBox* bare = request(side, "folders3", 3);
    ASSERT_NE(bare, nullptr);
    const char* folderFallbacks[9] = {"folder_closed", "folder_open", "folder_autoplay", "folder_closed", "folder_open",
                                      "folder_autoplay", "folder_closed", "folder_open", "folder_autoplay"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bare->icons[size_t(i)], skin->loadPicture(folderFallbacks[i])) << i;
    SkinListBox* folders = folderBox(0);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(cut(folders->icons[size_t(i)])) << i;
    EXPECT_EQ(folders->header->columns, (std::vector<std::string>{"Name", "Path"}));
    EXPECT_GT(folders->getNbItems(), 0); // filled by its first request

    // Song lists carry tags, others do not.
    EXPECT_TRUE(app->lbContainsTags(files));
    EXPECT_TRUE(app->lbContainsTags(list1));
    EXPECT_FALSE(app->lbContainsTags(folders));
    EXPECT_FALSE(app->lbContainsTags(nullptr));

    // The controller device list: shared, formats of its table, cached in
    // the instance's state; another value has no list box.
    SkinListBox* devices = request(main, "devices", 0);
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices, app->controllerDeviceListBox);
    EXPECT_EQ(devices->header->columns,
              (std::vector<std::string>{"DeviceName", "ConfigName", "Connected", "DeviceNumber"}));
    EXPECT_EQ(devices->rightFormat, "%[2]-[%[3]]");
    EXPECT_EQ(main->getObject("devices")->states[0]->control, devices);
    EXPECT_EQ(request(main, "devices", 0), devices);
    SkinListBox* learn = request(main, "learn", 2);
    ASSERT_NE(learn, nullptr);
    EXPECT_EQ(learn, app->learnListBox);
    EXPECT_EQ(learn->header->columns,
              (std::vector<std::string>{"Bytes", "Type", "Value", "ValueSpecifier", "Player"}));
    EXPECT_EQ(learn->leftFormat, "%[2]-%[1]");
    EXPECT_EQ(learn->rightFormat, "%[3]-%[4]-%[5]");
    EXPECT_EQ(main->getObject("learn")->states[2]->control, learn);
    EXPECT_EQ(request(main, "other", 0), nullptr);
    // The skin interface asks the application for its lists.
    EXPECT_EQ(ui->getListBox(main->getObject("files")), files);
}

TEST_F(BrowserTest, BoxesOutliveTheSkinAndBindToTheNextOne) {
    SkinListBox* files = request(main, "files", 0);
    ASSERT_NE(files, nullptr);
    SkinListItem* row = files->addRow({"a.mp3"}, nullptr);
    row->icon = files->icons[4];
    SkinObject* old = main->getObject("files");
    old->states[0]->control = files; // as the skin keeps it
    app->activeListBox = files;

    // The skin goes: its objects do not delete the shared box.
    app->releaseListBoxesFromSkin();
    app->skin = nullptr;
    skin.reset();
    EXPECT_EQ(files->object, nullptr);
    EXPECT_EQ(files->getNbItems(), 1);
    app->plSwitchActive(2); // follows nothing of the gone skin
    EXPECT_EQ(app->activeListBox, files);

    // The next skin's request binds the same box to its object and window.
    skin = std::make_unique<Skin>(ui.get());
    skin->skinFolder = dir.path() + "/skin/";
    app->skin = skin.get();
    SkinWindow* next = addWindow("next", "<icon-file-played><file>ic</file></icon-file-played>" +
                                             listObject(0, "files", "files", "0"));
    EXPECT_EQ(request(next, "files", 0), files);
    EXPECT_EQ(files->object, next->getObject("files"));
    EXPECT_EQ(files->rect, next->getObject("files")->rect);
    EXPECT_EQ(app->fileFills[0], 1); // not filled again
    EXPECT_EQ(files->getRow(0)->icon, files->icons[4]); // the row keeps its kind's icon
    EXPECT_TRUE(files->icons[4] && files->icons[4]->width == 4);
    next->states[0].shown = true;
    app->plSwitchActive(2);
    EXPECT_EQ(skin->focusWindow, next);
    EXPECT_EQ(next->focusObject[0], files->object);
}

// ---- the active list ----

TEST_F(BrowserTest, SwitchingAndScrollingTheActiveList) {
    // No box at all: scrolling does nothing.
    app->plScrollDown();
    app->plScrollUp();
    EXPECT_EQ(app->activeListBox, nullptr);

    SkinListBox* files0 = request(main, "files", 0);
    SkinListBox* list0 = request(main, "playlist", 0);
    SkinListBox* folders0 = folderBox(0);
    SkinListBox* files1 = request(main, "files1", 1);
    ASSERT_TRUE(files0 && list0 && folders0 && files1);

    // Kinds 1 to 3: slot 0's lists.
    const struct {
        int kind;
        SkinListBox* box;
    } kinds[] = {{1, list0}, {2, files0}, {3, folders0}};
    for (const auto& k : kinds) {
        app->plSwitchActive(k.kind);
        EXPECT_EQ(app->activeListBox, k.box) << k.kind;
    }

    // The skin stamps a list each time it asks whether to draw it.
    SkinObject* filesObject = main->getObject("files");
    filesObject->states[0]->control = files0;
    vellmixtest::gNow = 50000;
    ui->updateDirty(filesObject, 0);
    EXPECT_EQ(files0->lastDrawTime, 50000);

    // The cycle: drawn within 4000 ms, slot by slot, file list, folder list,
    // playlist list; the folder list drawn exactly 4000 ms ago is left out.
    vellmixtest::gNow = 60000;
    files0->lastDrawTime = 59900;
    folders0->lastDrawTime = 56000;
    list0->lastDrawTime = 56001;
    files1->lastDrawTime = 59990;
    app->activeListBox = nullptr;
    std::vector<SkinListBox*> seen;
    for (int i = 0; i < 4; ++i) {
        app->plSwitchActive(0);
        seen.push_back(app->activeListBox);
    }
    EXPECT_EQ(seen, (std::vector<SkinListBox*>{files0, list0, files1, files0}));

    // Only one drawn: it stays.
    list0->lastDrawTime = files1->lastDrawTime = 0;
    app->plSwitchActive(0);
    app->plSwitchActive(0);
    EXPECT_EQ(app->activeListBox, files0);
    // None drawn: the first existing one in the fixed order.
    vellmixtest::gNow = 200000;
    app->activeListBox = folders0;
    app->plSwitchActive(0);
    EXPECT_EQ(app->activeListBox, files0);
    // A kind whose box is missing falls back in the same order.
    SkinListBox* keep = app->playlistListBox[0];
    app->playlistListBox[0] = nullptr;
    app->plSwitchActive(1);
    EXPECT_EQ(app->activeListBox, files0);
    app->playlistListBox[0] = keep;

    // A shown window takes the key focus with the list's object.
    main->states[0].shown = true;
    app->plSwitchActive(3);
    EXPECT_EQ(skin->focusWindow, main);
    EXPECT_EQ(skin->focusPlayer, 0);
    EXPECT_EQ(main->focusObject[0], main->getObject("folders"));

    // Scrolling moves the active list's selection one row.
    for (const char* name : {"a", "b", "c"}) list0->addRow({name}, nullptr);
    list0->calculateItemPositions();
    list0->selectItem(list0->getRow(0), false);
    app->plSwitchActive(1);
    app->plScrollDown();
    EXPECT_EQ(list0->getSelectedItem(0), list0->getRow(1));
    app->plScrollUp();
    EXPECT_EQ(list0->getSelectedItem(0), list0->getRow(0));
}

// ---- folder trees ----

class FolderTreeTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        for (const char* f : {"Alpha", "Beta", "Beta/Inner", "Gamma"}) makeDirectory(music + f);
        for (const char* f : {"set1.m3u", "smart.spl", "auto.m3u", "notes.txt"})
            vxtest::writeFile(pl(f), "");
        volumes = dir.path() + "/volumes/";
        makeDirectory(volumes);
        makeDirectory(volumes + "USB1");
        makeDirectory(volumes + "USB1/Songs");
        makeDirectory(volumes + "USB2");
        app->volumeRoots = {volumes};
        app->autoPlayFolder = pl("auto.m3u");
        source = std::make_unique<StoreFolderSource>(app->tagCache);
        app->browserFolders = source.get();
    }
    void TearDown() override {
        app->browserFolders = nullptr;
        app.reset(); // the boxes go before the folders of the source
        source.reset();
        BrowserTest::TearDown();
    }
    std::vector<std::string> tree(const std::string& current, int slot = 0) {
        app->CURRENTFOLDER[slot] = current;
        SkinListBox* box = folderBox(slot);
        app->updateFolderList(slot);
        return rowsOf(box);
    }
    std::vector<std::string> playlistRowsNormal() {
        return playlistRows({"1|auto.m3u|" + pl("auto.m3u") + "|8", "1|set1.m3u|" + pl("set1.m3u") + "|6",
                             "1|smart.spl|" + pl("smart.spl") + "|3"});
    }
    static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::string volumes;
    std::unique_ptr<StoreFolderSource> source;
    const std::vector<std::string> kStoreRows = {"0|iTunes|itunes:|0", "0|Zephyrin|moviora:|0"};
};

TEST_F(FolderTreeTest, NeighbourhoodOfTheCurrentFolder) {
    // A folder with sub-folders: its parent is the root; the path down to
    // it is bold, open and selected.
    const std::string beta = music + "Beta/";
    EXPECT_EQ(tree(beta), join(join({"0|Music|" + music + "|1", "1|Alpha|" + music + "Alpha/|0",
                                     "1|Beta|" + beta + "|1", "2|Inner|" + beta + "Inner/|0",
                                     "1|Gamma|" + music + "Gamma/|0"},
                                    playlistRowsNormal()),
                               kStoreRows));
    SkinListBox* box = app->folderListBox[0];
    EXPECT_EQ(selectedPaths(box), (std::vector<std::string>{beta}));
    EXPECT_EQ(boldPath(box), beta);

    // A folder without sub-folders: the root is one level higher.
    const std::string gamma = music + "Gamma/";
    const std::vector<std::string> rows = tree(gamma);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 6),
              (std::vector<std::string>{"0|Home|" + home + "/|1", "1|Music|" + music + "|1",
                                        "2|Alpha|" + music + "Alpha/|0", "2|Beta|" + beta + "|0",
                                        "2|Gamma|" + gamma + "|1", "0|Playlists|" + app->playlistsFolder + "|1"}));
    EXPECT_EQ(selectedPaths(box), (std::vector<std::string>{gamma}));
    EXPECT_EQ(boldPath(box), gamma);

    // A folder of the home folder without sub-folders: the root is the home
    // folder ("Home"), never the folder of every user's home above it.
    const std::string flat = home + "/Flat/";
    makeDirectory(flat);
    EXPECT_EQ(tree(flat).front(), "0|Home|" + home + "/|1");
    EXPECT_EQ(tree(home + "/").front(), "0|Home|" + home + "/|1");
    EXPECT_EQ(selectedPaths(box), (std::vector<std::string>{home + "/"}));

    // Directly under "/" without sub-folders: the root row is "/" with an
    // empty path, and clicking it does nothing.
    const std::vector<std::string> top = tree("/vx-no-such-folder-60/");
    EXPECT_EQ(top.front(), "0|/||1");
    app->CURRENTFOLDER[0] = music;
    const size_t history = app->browserHistory(0).size();
    const int fills = app->fileFills[0];
    app->changeFolder(0, "");
    EXPECT_EQ(app->CURRENTFOLDER[0], music);
    EXPECT_EQ(app->browserHistory(0).size(), history);
    EXPECT_EQ(app->fileFills[0], fills);
}

TEST_F(FolderTreeTest, FavouritesHomeAndVolumes) {
    const std::string beta = music + "Beta/", inner = beta + "Inner/";
    app->favoriteFolders = {"", beta, music};
    // Open/close mode off: only the first favourite holding the folder opens;
    // no root row, no Home or volumes.
    EXPECT_EQ(tree(inner), join(join({"0|Beta|" + beta + "|1", "1|Inner|" + inner + "|1", "0|Music|" + music + "|0"},
                                     playlistRowsNormal()),
                                kStoreRows));
    EXPECT_EQ(selectedPaths(app->folderListBox[0]), (std::vector<std::string>{inner}));

    // Open/close mode on: every favourite is examined (Music opens as it
    // holds the folder), then Home and one row per mounted volume.
    app->FOLDEROPENCLOSEMODE = true;
    EXPECT_EQ(tree(inner),
              join(join({"0|Beta|" + beta + "|1", "1|Inner|" + inner + "|0", "0|Music|" + music + "|1",
                         "1|Alpha|" + music + "Alpha/|0", "1|Beta|" + beta + "|1", "2|Inner|" + inner + "|0",
                         "1|Gamma|" + music + "Gamma/|0", "0|Home|" + home + "/|0", "0|USB1|" + volumes + "USB1/|0",
                         "0|USB2|" + volumes + "USB2/|0"},
                        playlistRowsNormal()),
                   kStoreRows));

    // Without favourites: the volume holding the folder opens; Home does not.
    app->favoriteFolders.clear();
    const std::string songs = volumes + "USB1/Songs/";
    EXPECT_EQ(tree(songs), join(join({"0|Home|" + home + "/|0", "0|USB1|" + volumes + "USB1/|1",
                                      "1|Songs|" + songs + "|0", "0|USB2|" + volumes + "USB2/|0"},
                                     playlistRowsNormal()),
                                kStoreRows));
    // In the home folder: Home opens; the current folder, collapsed, shows
    // no children.
    EXPECT_EQ(tree(beta), join(join({"0|Home|" + home + "/|1", "1|Music|" + music + "|1",
                                     "2|Alpha|" + music + "Alpha/|0", "2|Beta|" + beta + "|0",
                                     "2|Gamma|" + music + "Gamma/|0",
                                     "0|USB1|" + volumes + "USB1/|0", "0|USB2|" + volumes + "USB2/|0"},
                                    playlistRowsNormal()),
                               kStoreRows));
}

TEST_F(FolderTreeTest, OpenCloseModeTogglesTheCurrentFolder) {
    app->FOLDEROPENCLOSEMODE = true;
    const std::string beta = music + "Beta/";
    TagCacheDirectory* folder = app->tagCache->getFolder(beta, true);
    app->changeFolder(0, music);
    app->changeFolder(0, beta);
    EXPECT_TRUE(folder->isOpen());
    app->changeFolder(0, beta);
    EXPECT_FALSE(folder->isOpen());
    app->changeFolder(0, beta);
    EXPECT_TRUE(folder->isOpen());
    app->CURRENTFOLDER[0] = "recurse:" + beta;
    app->changeFolder(0, beta);
    EXPECT_FALSE(folder->isOpen());
    EXPECT_EQ(app->browserHistory(0), (std::vector<std::string>{music, beta}));
}

TEST_F(FolderTreeTest, PlaylistsItunesAndTheStore) {
    const std::string beta = music + "Beta/";
    ASSERT_NE(folderBox(0), nullptr);
    app->changeFolder(0, beta);
    // A playlist on show: open and bold; the auto-play list keeps its icon.
    app->changeFolder(0, pl("set1.m3u"));
    std::vector<std::string> rows = rowsOf(app->folderListBox[0]);
    const std::vector<std::string> tail =
        join(playlistRows({"1|auto.m3u|" + pl("auto.m3u") + "|8", "1|set1.m3u|" + pl("set1.m3u") + "|7",
                           "1|smart.spl|" + pl("smart.spl") + "|3"}),
             kStoreRows);
    ASSERT_GE(rows.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(rows.end() - long(tail.size()), rows.end()), tail);
    EXPECT_EQ(rows[2], "1|Beta|" + beta + "|1"); // the tree of the last plain folder
    EXPECT_EQ(selectedPaths(app->folderListBox[0]), (std::vector<std::string>{pl("set1.m3u")}));
    EXPECT_EQ(boldPath(app->folderListBox[0]), pl("set1.m3u"));
    // The auto-play list wins over "open" for the list on show; smart lists
    // have their own group.
    app->autoPlayFolder = pl("smart.spl");
    app->changeFolder(0, pl("smart.spl"));
    rows = rowsOf(app->folderListBox[0]);
    EXPECT_EQ(std::vector<std::string>(rows.end() - 6, rows.end() - 3),
              (std::vector<std::string>{"1|auto.m3u|" + pl("auto.m3u") + "|6", "1|set1.m3u|" + pl("set1.m3u") + "|6",
                                        "1|smart.spl|" + pl("smart.spl") + "|5"}));

    // iTunes: open, bold, its playlists below.
    source->setSubfolders("itunes:", {"Party", "Chill"});
    app->changeFolder(0, "itunes:");
    rows = rowsOf(app->folderListBox[0]);
    EXPECT_EQ(std::vector<std::string>(rows.end() - 4, rows.end()),
              (std::vector<std::string>{"0|iTunes|itunes:|1", "1|Party|itunes:/Party/|0", "1|Chill|itunes:/Chill/|0",
                                        "0|Zephyrin|moviora:|0"}));
    EXPECT_EQ(boldPath(app->folderListBox[0]), "itunes:");
    EXPECT_EQ(selectedPaths(app->folderListBox[0]), (std::vector<std::string>{"itunes:"}));
    EXPECT_EQ(rows[2], "1|Beta|" + beta + "|1");

    // The store: "Purchased Songs" when that folder exists, a search row
    // for a search path, the catalogue below.
    app->PURCHASE_OUTPUTDIR = dir.path() + "/Purchased Songs";
    makeDirectory(app->PURCHASE_OUTPUTDIR);
    source->setSubfolders("moviora:", {"Jazz", "Rock"});
    app->changeFolder(0, "moviora:Rock/");
    rows = rowsOf(app->folderListBox[0]);
    const std::vector<std::string> store = {"0|iTunes|itunes:|0", "0|Zephyrin|moviora:|1",
                                            "1|Purchased Songs|" + app->PURCHASE_OUTPUTDIR + "/|0",
                                            "1|Jazz|moviora:Jazz/|0", "1|Rock|moviora:Rock/|1"};
    EXPECT_EQ(std::vector<std::string>(rows.end() - 5, rows.end()), store);
    EXPECT_EQ(selectedPaths(app->folderListBox[0]), (std::vector<std::string>{"moviora:Rock/"}));
    app->searchSongs(0, "blue");
    EXPECT_EQ(app->CURRENTFOLDER[0], "moviora:Rock/blue");
    rows = rowsOf(app->folderListBox[0]);
    EXPECT_EQ(std::vector<std::string>(rows.end() - 6, rows.end()),
              (std::vector<std::string>{store[0], store[1], store[2], "1|Search: Rock/blue|moviora:Rock/blue|1",
                                        "1|Jazz|moviora:Jazz/|0", "1|Rock|moviora:Rock/|1"}));
    EXPECT_EQ(selectedPaths(app->folderListBox[0]), (std::vector<std::string>{"moviora:Rock/blue"}));
}

// ---- history and searches ----

TEST_F(FolderTreeTest, HistoryAndSearches) {
    const std::string a = music + "Alpha/", b = music + "Beta/";
    ASSERT_NE(folderBox(0), nullptr);
    app->changeFolder(0, a);
    app->changeFolder(0, b);
    app->changeFolder(0, b); // the same folder again is not recorded twice
    const int fills = app->fileFills[0];
    app->searchSongs(0, "ab");
    app->searchSongs(0, "\xC3\xA9t"); // two characters in three bytes
    EXPECT_EQ(app->CURRENTFOLDER[0], b);
    EXPECT_EQ(app->fileFills[0], fills);
    app->searchSongs(0, "abc");
    EXPECT_EQ(app->CURRENTFOLDER[0], "search:abc");
    app->searchSongs(0, "abcd");
    EXPECT_EQ(app->CURRENTFOLDER[0], "search:abcd");
    EXPECT_EQ(app->fileFills[0], fills + 2);
    // The tree of a search is that of the last folder.
    EXPECT_EQ(selectedPaths(app->folderListBox[0]), (std::vector<std::string>{b}));
    app->searchSongs(0, "");
    EXPECT_EQ(app->CURRENTFOLDER[0], b);
    // The start folder (shown without a change of folder) is the oldest entry.
    EXPECT_EQ(app->browserHistory(0), (std::vector<std::string>{music, a, b}));
    // "search:" alone leaves a search the same way.
    app->changeFolder(0, "search:xyz");
    app->changeFolder(0, "search:");
    EXPECT_EQ(app->CURRENTFOLDER[0], b);
    EXPECT_EQ(app->browserHistory(0), (std::vector<std::string>{music, a, b}));
    // A running fill is told to stop.
    app->playlistUpdateRunning = true;
    app->searchSongs(0, "xy");
    EXPECT_TRUE(app->playlistUpdateStop);
    app->playlistUpdateRunning = false;
    app->playlistUpdateStop = false;

    // Store and MediaNet searches stay inside the store path.
    const struct {
        const char* current;
        const char* typed;
        const char* opened;
        const char* cleared;
    } stores[] = {
        {"moviora:Rock/", "blue", "moviora:Rock/blue", "moviora:Rock/"},
        {"moviora:Rock/old", "jazz", "moviora:Rock/jazz", "moviora:Rock/"},
        {"MOVIORA:Rock/", "blue", "MOVIORA:Rock/blue", "MOVIORA:Rock/blue"},
        {"medianet:", "word", "medianet:word", "medianet:word/"},
        {"medianet:abc/def", "word", "medianet:abc/word", "medianet:abc/"},
    };
    for (const auto& s : stores) {
        app->CURRENTFOLDER[1] = s.current;
        app->searchSongs(1, s.typed);
        EXPECT_EQ(app->CURRENTFOLDER[1], s.opened) << s.current;
        app->searchSongs(1, "");
        EXPECT_EQ(app->CURRENTFOLDER[1], s.cleared) << s.current;
    }
    for (const std::string& e : app->browserHistory(1)) EXPECT_FALSE(isLeft(e, "search:")) << e;

    // Slot 2 with a search and no history of its own shows slot 0's last
    // folder.
    app->CURRENTFOLDER[2] = "search:abc";
    SkinListBox* box2 = folderBox(2);
    app->updateFolderList(2);
    EXPECT_EQ(selectedPaths(box2), (std::vector<std::string>{b}));
    EXPECT_TRUE(app->browserHistory(2).empty());
    // With no plain folder anywhere the tree has no current folder.
    app->browserHistory(0).clear();
    app->updateFolderList(2);
    EXPECT_EQ(rowsOf(box2).front(), "0|/||1");
}

// The program starts in the music folder with no history: the first search
// keeps that folder's tree, and clearing the search field shows the folder
// again.
TEST_F(FolderTreeTest, TheFirstSearchKeepsTheStartFolder) {
    ASSERT_EQ(app->CURRENTFOLDER[0], music);
    ASSERT_TRUE(app->browserHistory(0).empty());
    const std::vector<std::string> start = tree(music);
    ASSERT_EQ(start.front(), "0|Home|" + home + "/|1");
    app->searchSongs(0, "nightbird");
    EXPECT_EQ(app->CURRENTFOLDER[0], "search:nightbird");
    EXPECT_EQ(rowsOf(app->folderListBox[0]), start);
    EXPECT_EQ(selectedPaths(app->folderListBox[0]), (std::vector<std::string>{music}));
    app->searchSongs(0, "night");
    app->searchSongs(0, "");
    EXPECT_EQ(app->CURRENTFOLDER[0], music);
    EXPECT_EQ(rowsOf(app->folderListBox[0]), start);
    EXPECT_EQ(app->browserHistory(0), (std::vector<std::string>{music}));
    // A recursive view of a folder already recorded adds nothing.
    app->CURRENTFOLDER[0] = "recurse:" + music;
    app->changeFolder(0, music + "Alpha/");
    EXPECT_EQ(app->browserHistory(0), (std::vector<std::string>{music, music + "Alpha/"}));
}

// A loaded folder is handed out as it was read until its songs or
// sub-folders change on disk; opening it then reads it again.
TEST_F(FolderTreeTest, OpeningAFolderThatChangedOnDiskReadsItAgain) {
    const std::string alpha = music + "Alpha/";
    ASSERT_TRUE(vxtest::writeFile(alpha + "one.mp3", "not really a song"));
    ASSERT_TRUE(vxtest::writeFile(alpha + "notes.txt", "text"));
    TagCacheDirectory* folder = app->tagCache->getFolder(alpha, false);
    ASSERT_EQ(folder->getProgress(), 1.0);
    ASSERT_EQ(folder->getNbTags(), 1u);
    // An open, waited for until the folder is whole again; one that must
    // read it again also waits (5 s at most) for the new reading: it may
    // start after the open returned (a folder another thread was reading at
    // that moment is queued to be read once more, its progress whole until
    // then).
    auto openAndWait = [&](bool readAgain) {
        const double before = folder->loadTime.load();
        vellmixtest::gNow += 1000; // a load stamps the folder with this time
        app->changeFolder(0, alpha);
        for (int i = 0; i < 1000 && folder->getProgress() < 1.0; ++i) usleep(10 * 1000);
        for (int i = 0; readAgain && i < 500 && folder->loadTime.load() == before; ++i) usleep(10 * 1000);
        ASSERT_EQ(folder->getProgress(), 1.0);
    };
    // Unchanged (a new file that is not a song counts as no change): not read again.
    const double loaded = folder->loadTime.load();
    ASSERT_TRUE(vxtest::writeFile(alpha + "cover.txt", "text"));
    openAndWait(false);
    EXPECT_EQ(folder->loadTime.load(), loaded);
    // A new song and a new sub-folder.
    ASSERT_TRUE(vxtest::writeFile(alpha + "two.mp3", "not really a song either"));
    makeDirectory(alpha + "New");
    openAndWait(true);
    EXPECT_NE(folder->loadTime.load(), loaded);
    EXPECT_EQ(folder->getNbTags(), 2u);
    EXPECT_EQ(folder->getNbFolders(), 1u);
    // A song gone.
    ASSERT_EQ(unlink((alpha + "one.mp3").c_str()), 0);
    openAndWait(true);
    ASSERT_EQ(folder->getNbTags(), 1u);
    EXPECT_EQ(getFileName(folder->getTag(0)->path), "two.mp3");
}

// ---- new playlists ----

TEST_F(FolderTreeTest, CreatePlaylist) {
    // A short name gets ".m3u" in the playlists folder.
    EXPECT_TRUE(app->createPlaylist("Mix", 0, false));
    EXPECT_TRUE(FileExist(pl("Mix.m3u")));
    EXPECT_EQ(vxtest::readFile(pl("Mix.m3u")), "");
    EXPECT_EQ(app->CURRENTPLAYLIST[0], pl("Mix.m3u"));
    EXPECT_EQ(app->playlistFills[0], 1);
    // A longer name too, unless it is a list name already (any case).
    EXPECT_TRUE(app->createPlaylist("Evening set", 0, false));
    EXPECT_TRUE(FileExist(pl("Evening set.m3u")));
    EXPECT_TRUE(app->createPlaylist("Night.SPL", 0, false));
    EXPECT_TRUE(FileExist(pl("Night.SPL")));
    EXPECT_FALSE(FileExist(pl("Night.SPL.m3u")));
    // An absolute path is used as it is; shown in the browser.
    const std::string other = dir.path() + "/elsewhere/abs.m3u";
    makeDirectory(dir.path() + "/elsewhere");
    EXPECT_TRUE(app->createPlaylist(other, 1, true));
    EXPECT_TRUE(FileExist(other));
    EXPECT_EQ(app->CURRENTFOLDER[1], other);
    EXPECT_EQ(app->fileFills[1], 1);
    // An existing list keeps its entries.
    ASSERT_TRUE(vxtest::writeFile(pl("Keep.m3u"), "/music/a.mp3\n"));
    EXPECT_TRUE(app->createPlaylist("Keep", 0, false));
    EXPECT_EQ(vxtest::readFile(pl("Keep.m3u")), "/music/a.mp3\n");
    // Names that climb out of the playlists folder are refused.
    for (const std::string& name : {std::string("../escape"), app->playlistsFolder + "/../escape2.m3u",
                                    std::string("a/../../escape3")}) {
        EXPECT_FALSE(app->createPlaylist(name, 0, false)) << name;
    }
    EXPECT_FALSE(FileExist(app->supportFolder + "/escape.m3u"));
    EXPECT_FALSE(FileExist(app->supportFolder + "/escape2.m3u"));
    EXPECT_FALSE(FileExist(app->supportFolder + "/escape3.m3u"));
    EXPECT_FALSE(app->createPlaylist("  ", 0, false));
    // A folder that cannot be written: reported as such, the list still shown.
    EXPECT_FALSE(app->createPlaylist(dir.path() + "/missing/x.m3u", 2, true));
    EXPECT_EQ(app->CURRENTFOLDER[2], dir.path() + "/missing/x.m3u");
}

TEST_F(BrowserTest, BrowsersStartInTheMusicFolderWithTheWaitList) {
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(app->CURRENTFOLDER[s], music);
        EXPECT_EQ(app->LBSORTORDER[s], "TPE1");
        EXPECT_EQ(app->CURRENTPLAYLIST[s], app->playlistsFolder + (s == 1 ? "/karaoke.m3u" : "/waitlist.m3u"));
    }
    EXPECT_FALSE(app->volumeRoots.empty());
    EXPECT_EQ(app->volumeRoots.back(), "/mnt/");
}

} // namespace
