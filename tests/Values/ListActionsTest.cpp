// The browser lists' events and the browser's file commands on the real
// application object, its tag database and its list fills, over a temporary
// music folder of sox-made songs: double clicks, song, folder and column
// menus, header sorting, the Delete key, folder expanders, playlists,
// favourites, copying, moving and deleting files (the Trash through GIO),
// columns, the file-type filter and the look-ahead time.
#include "VellmixTestUtil.h"

#include "DesktopServices.h"
#include "GioTrash.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The mouse argument of handleItemClick and handleColumnClick in the tests below: kLeft opens,
// sorts or expands, kRight brings up a menu, kDouble is the double click.
constexpr int kLeft = 1, kRight = 2, kDouble = 4;

// Gives a path in another letter case for the favourites checks. The cast matters for bytes above
// 127: as negative chars they would be outside what toupper accepts.
std::string upper(std::string text) {
    for (char& ch : text) ch = char(toupper(static_cast<unsigned char>(ch)));
    return text;
}

// The interface with the decks' state and loads of the double click stood in.
class DeckStandIn : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    // State for decks 0 and 1 only. The two getters below test the index first, so a higher deck
    // reads as stopped at volume 1 instead of running past the arrays; a negative deck number is
    // not covered.
    bool playing[2] = {false, false};
    double volume[2] = {1, 1};
    // Loads are noted as deck and path and not carried out, so a double click can be checked
    // without a song reaching a real deck.
    std::vector<std::pair<int, std::string>> loads;
    bool listDeckPlaying(int deck) override { return deck < 2 && playing[deck]; }
    double listDeckMainVolume(int deck) override { return deck < 2 ? volume[deck] : 1; }
    void listDeckLoad(int deck, const std::string& path) override { loads.emplace_back(deck, path); }
};

// Answers every question with one button.
class Answer : public AlertService {
public:
    // The index returned for whatever is asked. In the file deletion test 0 is the button that
    // deletes and 1 is Cancel, so the default agrees.
    int button = 0;
    int asked = 0;
    int ask(const tAlert&) override {
        ++asked;
        return button;
    }
};

// Records the files opened in the text editor.
class EditorStandIn : public TextEditorService {
public:
    std::vector<std::string> opened;
    // Reports success without starting a program, so the caller goes on as if an editor had
    // opened.
    bool editText(const std::string& path) override {
        opened.push_back(path);
        return true;
    }
};

// A program clock that moves on by 400 ms once the file at `gClockWatch` is
// gone, so that a move's rename falls between two readings.
std::string gClockWatch;
// The reading depends on the file and not on how often the clock is asked, so the moving code may
// read it any number of times before and after the rename and still see exactly 400 ms pass.
double renameClock() { return isRegularFile(gClockWatch) ? 1000.0 : 1400.0; }

// Each object is 100 wide, so x values 0, 100 and 200 put lists side by side without overlap. The
// arguments go into the markup as they are, so they must not contain markup characters.
std::string object(int x, const std::string& type, const std::string& value, const std::string& name) {
    return "<object><name>" + name + "</name><type>" + type + "</type><value>" + value +
           "</value><player>0</player><left-action>default</left-action><right-action>default</right-action>"
           "<position><x>" + std::to_string(x) + "</x><y>0</y><width>100</width><height>100</height></position></object>";
}

class ListActionsTest : public vellmixtest::HomeFixture {
protected:
    // The songs are written before the application is built, and the windows exist before
    // skinReady is set. The body of a test starts only after the first fill has shown all three
    // songs; before that rowOf would find nothing.
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        // The closing slash is part of the value: song paths are made by plain joining, and the
        // current folder is compared with this exact text.
        music = home + "/Music/";
        makeDirectory(music);
        for (const char* title : {"Alpha", "Bravo", "Charlie"}) song(music + title + ".wav");
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DeckStandIn>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        // The last argument is the object name that list() looks up; the second and third decide
        // what kind of list it is.
        window = addWindow("playlist", object(0, "listbox", "files", "files") +
                                           object(100, "listbox", "playlist", "playlist") +
                                           object(200, "listbox", "foldersandcases", "folders"));
        // The menus the right clicks bring up are read back by menu() through popupList().
        addWindow("_popupwindow", object(0, "listbox", "popupmenu", "list"));
        app->skinReady = true;
        for (const char* name : {"files", "playlist", "folders"}) ASSERT_TRUE(ui->getListBox(list(name))) << name;
        files = app->fileListBox[0];
        ASSERT_TRUE(frames([&] { return files->getNbItems() == 3; }));
        services.alerts = &answer;
        services.trash = &trash;
        services.textEditor = &editor;
        installDesktopServices(services);
    }
    void TearDown() override {
        // Putting default services back first means that nothing installed still points to answer,
        // trash or editor when the fixture is destroyed.
        installDesktopServices(tDesktopServices());
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }

    // A fifth of a second in mono at 8 kHz keeps the files small. The assertion inside a helper
    // ends only this helper, so the calling test runs on after a failure.
    void song(const std::string& path) {
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "8000", "-c", "1", path, "synth", "0.2", "sine", "440"}));
    }
    // The text is taken by value because the start position is put in front of it and its address
    // then goes to the window. The new window is entered in skin->windows, and the returned
    // pointer is for use only while the skin lives.
    SkinWindow* addWindow(const std::string& name, std::string text) {
        text = "<startposition_1><width>1800</width><height>100</height></startposition_1>" + text;
        SkinWindow* w = new SkinWindow(skin.get(), &text, name);
        skin->windows.push_back(w);
        return w;
    }
    SkinObject* list(const char* name) { return window->getObject(name); }
    // Plays the part of the screen frames: each turn does the list work, then asks whether the
    // awaited state is there. It gives up after 20 seconds and returns false. The limit uses the
    // steady clock because the program clock stands still in these tests.
    bool frames(const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            for (const char* name : {"files", "playlist"}) followBrowserListLoading(*ui, list(name));
            // The condition alone is not enough. A list may still show the awaited number of old
            // rows while a new fill is running or waiting, so both of those must be over too.
            if (done() && !app->fileListFilling && !app->fileListPending[0]) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Waits only for running and pending fills. The result is dropped, so a timeout shows up in
    // the caller's next check and not here.
    void settle() { frames([] { return true; }); }
    // Sends a command by its value number, press then release, without any skin object.
    void press(int value, const std::string& specifier, int player = 0) {
        ui->handleMouseClickSimple(value, &specifier, player, false, SKINBUTTON_LEFT);
        ui->handleMouseClickSimple(value, &specifier, player, true, SKINBUTTON_LEFT);
    }
    // The popup rows as "caption|value|specifier".
    std::vector<std::string> menu() {
        // Stays empty when there is no popup list. Every row is read up to its third column, so a
        // menu row with fewer columns would break this helper.
        std::vector<std::string> rows;
        SkinListBox* popup = ui->popupList();
        for (int i = 0; popup && i < popup->getNbItems(); ++i) {
            SkinListItem* row = popup->getRow(unsigned(i));
            rows.push_back(*row->getColumn(0) + "|" + *row->getColumn(1) + "|" + *row->getColumn(2));
        }
        return rows;
    }
    // The whole caption up to the first bar has to match: asking for "Open" does not accept a row
    // whose caption merely starts with that word.
    bool menuHas(const std::string& caption) {
        for (const std::string& row : menu())
            if (row.substr(0, row.find('|')) == caption) return true;
        return false;
    }
    // The index of the file list's row of a song.
    int rowOf(const std::string& name) {
        // Looks through every column, since the place of the path depends on the column table. The
        // match is on the full path; -1 means the song is not shown.
        for (int i = 0; i < files->getNbItems(); ++i)
            for (int k = 0; k < files->getRow(unsigned(i))->getNbColumns(); ++k)
                if (*files->getRow(unsigned(i))->getColumn(k) == music + name) return i;
        return -1;
    }
    // Takes the waiting question away, so a second call without a new question fails. With none
    // waiting, the caller gets a default request along with the failed check.
    tSkinDialogRequest dialog() {
        tSkinDialogRequest request;
        EXPECT_TRUE(ui->takeDialogRequest(&request)) << "a question is asked";
        return request;
    }
    std::vector<std::string> entries(TagCacheDirectory* folder) {
        std::vector<std::string> paths;
        // Held over the count and the reads together, so that the number of entries still fits
        // while they are fetched. The paths are copied and stay usable after the lock is gone.
        TagCacheDirectory::EntryLock lock(folder->entryLock());
        for (unsigned i = 0; i < folder->getNbTags(); ++i) paths.push_back(folder->getTag(i)->path);
        return paths;
    }

    std::string music;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DeckStandIn> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* window = nullptr;
    // A shortcut to browser 0's file list, taken from the application in SetUp and not owned here.
    SkinListBox* files = nullptr;
    Answer answer;
    // The real service, so a deleted file can be looked for in the Trash folder on disk.
    GioTrashService trash;
    EditorStandIn editor;
    tDesktopServices services;
};

// ---- double clicks ----

TEST_F(ListActionsTest, DoubleClickActionsAndTheDeckChoice) {
    const std::string alpha = music + "Alpha.wav";
    // Action 0 loads. Deck 0 is taken unless it is playing and deck 1 is stopped; with both
    // playing, deck 1 is taken only if it is the silent one, as in volumes 1 and 0. Karaoke keeps
    // to deck 0 even while it plays. Actions 2 and 3 load nothing.
    struct Case {
        int action;
        bool karaoke, playing0, playing1;
        double volume0, volume1;
        int deck; // -1: nothing loads
    } cases[] = {
        {0, false, false, false, 1, 1, 0},  {0, false, true, false, 1, 1, 1},  {0, false, true, true, 1, 0, 1},
        {0, false, true, true, 0, 0, 0},    {0, false, true, true, 1, 1, 0},   {0, true, true, false, 1, 1, 0},
        {2, false, false, false, 1, 1, -1}, {3, false, false, false, 1, 1, -1},
    };
    for (const Case& c : cases) {
        app->PLFILEDOUBLECLICKACTION = c.action;
        app->karaokeMode = c.karaoke;
        ui->playing[0] = c.playing0, ui->playing[1] = c.playing1;
        ui->volume[0] = c.volume0, ui->volume[1] = c.volume1;
        // Without this the size check would count the loads of earlier cases.
        ui->loads.clear();
        ui->handleItemClick(list("files"), {rowOf("Alpha.wav")}, kDouble, 5);
        SCOPED_TRACE(testing::Message() << "action " << c.action << " karaoke " << c.karaoke << " playing "
                                        << c.playing0 << c.playing1 << " volume " << c.volume0 << c.volume1);
        if (c.deck < 0) {
            EXPECT_TRUE(ui->loads.empty());
        } else {
            ASSERT_EQ(ui->loads.size(), 1u);
            EXPECT_EQ(ui->loads[0], std::make_pair(c.deck, alpha));
        }
        // Checked in every case: the click makes the list active even when nothing loads.
        EXPECT_EQ(app->activeListBox, files);
    }
    app->karaokeMode = false;
}

TEST_F(ListActionsTest, AddToPlaylistAppendsToTheWaitListUnlessItIsShown) {
    // Action 1 appends to the playlist instead of loading a deck.
    app->PLFILEDOUBLECLICKACTION = 1;
    TagCacheDirectory* wait = app->shownPlaylistFolder[0];
    ASSERT_NE(wait, nullptr);
    const size_t before = entries(wait).size();
    // The folder's entries and the rows on screen are counted separately, as one could change
    // without the other.
    const int rowsBefore = app->playlistListBox[0]->getNbItems();
    ui->handleItemClick(list("files"), {rowOf("Bravo.wav")}, kDouble, 5);
    EXPECT_TRUE(ui->loads.empty());
    ASSERT_EQ(entries(wait).size(), before + 1);
    EXPECT_EQ(entries(wait).back(), music + "Bravo.wav");
    EXPECT_EQ(app->playlistListBox[0]->getNbItems(), rowsBefore + 1) << "the playlist list shows the new row";

    // The file list showing the wait list itself: nothing is added.
    app->changeFolder(0, wait->path);
    // Waits for the folder as well as the row count, since the old folder might happen to have as
    // many rows. The song added above guarantees that row 0 exists for the next click.
    ASSERT_TRUE(frames([&] { return app->shownFileFolder[0] == wait && files->getNbItems() == int(before + 1); }));
    ui->handleItemClick(list("files"), {0}, kDouble, 5);
    EXPECT_EQ(entries(wait).size(), before + 1);
}

// ---- menus ----

TEST_F(ListActionsTest, SongMenus) {
    // A store row offers only the purchase.
    SkinListItem* row = files->getRow(0);
    const std::string kept = *row->getColumn(0);
    // All columns are overwritten so that the row counts as a store item whichever column the menu
    // reads.
    for (int k = 0; k < row->getNbColumns(); ++k) *row->getColumn(k) = "medianet:123:Song";
    ui->handleItemClick(list("files"), {0}, kRight, 5);
    EXPECT_EQ(menu(), std::vector<std::string>{"Buy Song...|DownloadSong|medianet:123:Song"});
    // Refills the list, because the row's texts were changed in place and Alpha.wav could not be
    // relied on to be found.
    app->updateFileList(0);
    settle();

    // The shipped menu with the song, "Add to playlist" on top of the file list's.
    ui->handleItemClick(list("files"), {rowOf("Alpha.wav")}, kRight, 5);
    std::vector<std::string> rows = menu();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Add to playlist|Keyboard|pl_playlist_add");
    EXPECT_TRUE(menuHas("Move file...")) << "the file_rightclick menu is shipped";
    bool named = false;
    for (const std::string& r : rows) named = named || r.find(music + "Alpha.wav") != std::string::npos;
    EXPECT_TRUE(named) << "the menu rows carry the song";

    // "Change Singer..." only while the file list shows an .m3u playlist.
    app->karaokeMode = true;
    // Karaoke mode is on, but the list still shows a disk folder, so the singer row must be
    // missing. The same click is repeated below with a playlist shown.
    ui->handleItemClick(list("files"), {rowOf("Alpha.wav")}, kRight, 5);
    EXPECT_FALSE(menuHas("Change Singer..."));
    const std::string m3u = music + "set.m3u";
    ASSERT_TRUE(vxtest::writeFile(m3u, music + "Alpha.wav\n"));
    app->changeFolder(0, m3u);
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 1; }));
    ui->handleItemClick(list("files"), {0}, kRight, 5);
    EXPECT_TRUE(menuHas("Change Singer..."));
    app->karaokeMode = false;
    (void)kept;
}

// Store items offer their own rows only; the video preview needs the
// service's address and carries the video id as one query value.
TEST_F(ListActionsTest, StoreItemMenus) {
    // In "moviora:42:77" the 42 goes to the purchase and the 77 to the preview. The prefix is
    // accepted in capitals, and the purchase row then has it in small letters. An id of "v 7&x=1"
    // becomes "v%207%26x%3D1", so its "&" and "=" cannot begin a second query parameter. Without a
    // server address the preview row is dropped.
    const struct {
        const char* song;
        bool server;
        std::vector<std::string> rows;
    } cases[] = {
        {"MediaNet:123:Song", true, {"Buy Song...|DownloadSong|MediaNet:123:Song"}},
        {"moviora:42:77", true,
         {"Preview...|OpenURL|https://video.example/searchvid.qelm?vidid=77", "Buy Song...|DownloadSong|moviora:42"}},
        {"MOVIORA:42:v 7&x=1", true,
         {"Preview...|OpenURL|https://video.example/searchvid.qelm?vidid=v%207%26x%3D1",
          "Buy Song...|DownloadSong|moviora:42"}},
        {"moviora:42:77", false, {"Buy Song...|DownloadSong|moviora:42"}},
    };
    for (const auto& c : cases) {
        // Rewritten for each case while the application keeps running, so the menu must go by the
        // file's present content and not by an address from an earlier case.
        ASSERT_TRUE(vxtest::writeFile(app->supportFolder + "/store.xml",
                                      c.server ? "<moviora_server>https://video.example</moviora_server>" : ""));
        for (SkinObject* songs : {list("files"), list("playlist")}) {
            SkinListBox* box = ui->getListBox(songs);
            box->clear();
            // One cell for every column in the table, all with the store text, so the row has the
            // width the list expects.
            box->addRow(std::vector<std::string>(app->playlistColumns.size(), c.song), nullptr);
            ui->handleItemClick(songs, {0}, kRight, 5);
            EXPECT_EQ(menu(), c.rows) << c.song << " server " << c.server << " in " << songs->name;
        }
    }
}

TEST_F(ListActionsTest, FolderMenuRows) {
    const std::string lists = app->playlistsFolder + "/set.m3u";
    ASSERT_TRUE(vxtest::writeFile(lists, ""));
    // The favourite is stored in capitals while the row below has the real spelling, so an exact
    // comparison would offer to add it again.
    app->favoriteFolders = {upper(music)};
    SkinListBox* folders = app->folderListBox[0];
    // The rows are put in by hand, as caption and path, so that the indexes used below are known:
    // 0 is the music folder, 1 the playlist, 2 the folder added later.
    folders->clear();
    folders->addRow({"Music", music}, nullptr);
    folders->addRow({"set", lists}, nullptr);
    ui->handleItemClick(list("folders"), {0}, kRight, 5);
    EXPECT_TRUE(menuHas("Open")) << "the folder_rightclick menu is shipped";
    EXPECT_TRUE(menuHas("Set Autoplay Folder"));
    EXPECT_TRUE(menuHas("Remove from favorites")) << "favourites compare in any case";
    EXPECT_FALSE(menuHas("Create new playlist..."));
    ui->handleItemClick(list("folders"), {1}, kRight, 5);
    EXPECT_TRUE(menuHas("Create new playlist..."));
    EXPECT_TRUE(menuHas("Delete set.m3u..."));
    EXPECT_TRUE(menuHas("Add to favorites"));

    // A folder row (ending with "/") in the playlists folder: new lists go right inside it.
    const std::string sub = app->playlistsFolder + "/Gigs/";
    folders->addRow({"Gigs", sub}, nullptr);
    ui->handleItemClick(list("folders"), {2}, kRight, 5);
    const std::vector<std::string> rows = menu();
    // The folder goes into the command after "br:", and ".spl" at the end marks a smart playlist.
    // The playlist creation test sends value 214 specifiers of the same form.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Create new playlist...|CreateCase|br:" + sub), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Create new smart playlist...|CreateCase|br:" + sub + ".spl"),
              rows.end());
}

TEST_F(ListActionsTest, ColumnMenuAndHeaderSort) {
    // The loaded columns in order; the menu of column i offers Move Left from
    // column 2 on, and Move Right below the last header column.
    std::vector<std::string> loaded;
    // Column numbers in a click count loaded columns only, in table order, so this list turns a
    // clicked number into a name.
    for (const tPlaylistColumn& c : app->playlistColumns)
        if (c.load) loaded.push_back(c.name);
    ASSERT_GE(loaded.size(), 4u);
    for (int column : {0, 1, 2}) {
        ui->handleColumnClick(list("files"), column, kRight);
        const bool visible = [&] {
            int k = 0;
            // The counter moves on only for loaded columns, because the test of load comes first;
            // otherwise the numbers would drift from those of the list.
            for (const tPlaylistColumn& c : app->playlistColumns)
                if (c.load && k++ == column) return c.visibleBrowser[0];
            return false;
        }();
        // The move rows are checked only for columns that are visible in this list.
        if (!visible) continue;
        EXPECT_EQ(menuHas("Move Left: " + loaded[size_t(column)]), column >= 2) << column;
        EXPECT_TRUE(menuHas("Move Right: " + loaded[size_t(column)])) << column;
    }
    // The menu is still the one from the last click, on column 2. Apart from its move rows, two if
    // Move Left is present and otherwise one, it has a row for each column of the table, loaded or
    // not.
    EXPECT_EQ(menu().size() - (menuHas("Move Left: " + loaded[2]) ? 2 : 1), app->playlistColumns.size());

    // A header click sorts by its column, a second reverses.
    int title = -1;
    for (size_t k = 0; k < loaded.size(); ++k)
        if (loaded[k] == "Title") title = int(k);
    ASSERT_GE(title, 0);
    ui->handleColumnClick(list("files"), title, kLeft);
    settle();
    // The sort order is kept as the ID3v2 frame name of the title and not as the column caption.
    EXPECT_EQ(app->LBSORTORDER[0], "TIT2");
    const std::vector<std::string> up = entries(app->shownFileFolder[0]);
    ui->handleColumnClick(list("files"), title, kLeft);
    settle();
    // The second order is turned round before comparing, so a second click that left the order
    // unchanged would fail.
    std::vector<std::string> down = entries(app->shownFileFolder[0]);
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(up, down);
}

// ---- Delete and folder clicks ----

TEST_F(ListActionsTest, DeleteRemovesPlaylistRowsOnly) {
    // An output of the handler: true means the list must not drop the row. It is set to false
    // before each call so that an earlier answer cannot pass for a new one.
    bool keep = false;
    ui->handleItemDelete(list("files"), 0, &keep);
    EXPECT_TRUE(keep) << "a disk folder's row stays";
    keep = false;
    ui->handleItemDelete(list("folders"), 0, &keep);
    EXPECT_TRUE(keep);

    const std::string m3u = music + "set.m3u";
    ASSERT_TRUE(vxtest::writeFile(m3u, music + "Alpha.wav\n" + music + "Bravo.wav\n"));
    app->changeFolder(0, m3u);
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 2; }));
    keep = false;
    ui->handleItemDelete(list("files"), 0, &keep);
    EXPECT_FALSE(keep);
    EXPECT_EQ(entries(app->shownFileFolder[0]), std::vector<std::string>{music + "Bravo.wav"});

    TagCacheDirectory* wait = app->shownPlaylistFolder[0];
    wait->addTag(app->tagCache->getTagByFilename(music + "Charlie.wav"), false);
    // Brings the new entry into the list on screen before its row is deleted.
    app->updatePlaylist(0);
    keep = false;
    // The song was appended, so its row is the last: the number of entries less one.
    ui->handleItemDelete(list("playlist"), int(entries(wait).size()) - 1, &keep);
    EXPECT_FALSE(keep);
    // The empty case has to come first, since back() on an empty vector is undefined.
    EXPECT_TRUE(entries(wait).empty() || entries(wait).back() != music + "Charlie.wav");
}

TEST_F(ListActionsTest, ExpanderAreaOpensTheFolderInPlace) {
    makeDirectory(music + "Sub");
    // A song of its own: an empty folder would be shown as its sub-folders' songs ("recurse:").
    song(music + "Sub/Delta.wav");
    SkinListBox* folders = app->folderListBox[0];
    app->FOLDEROPENCLOSEMODE = true;
    folders->clear();
    SkinListItem* row = folders->addRow({"Sub", music + "Sub/"}, nullptr);
    row->indent = 2; // expander area: x below 2 * 5 + 10
    TagCacheDirectory* sub = app->tagCache->getFolder(music + "Sub/");
    // Only a change of state is expected, so the check holds whether the folder starts open or
    // closed.
    const bool open = sub->isOpen();
    // With indent 2 the area ends at 2 * 5 + 10 = 20. A click at 19 is inside: it flips the folder
    // and leaves the current folder alone. A click at 20 is outside and goes into the folder.
    ui->handleItemClick(list("folders"), {0}, kLeft, 19);
    EXPECT_NE(sub->isOpen(), open);
    EXPECT_EQ(app->CURRENTFOLDER[0], music);
    // The row is made afresh, because the first click may have rebuilt the list and the old row
    // pointer cannot be trusted to last.
    folders->clear();
    row = folders->addRow({"Sub", music + "Sub/"}, nullptr);
    row->indent = 2;
    ui->handleItemClick(list("folders"), {0}, kLeft, 20);
    EXPECT_EQ(app->CURRENTFOLDER[0], music + "Sub/");
}

// ---- commands ----

TEST_F(ListActionsTest, PlaylistsAreLoadedAndCreated) {
    const std::string set = app->playlistsFolder + "/set.m3u";
    ASSERT_TRUE(vxtest::writeFile(set, music + "Alpha.wav\n"));
    // Only the file name is given; the playlist is looked up in the playlists folder.
    press(211, "set.m3u");
    EXPECT_EQ(app->CURRENTPLAYLIST[0], set);
    EXPECT_TRUE(frames([&] { return app->playlistListBox[0]->getNbItems() == 1; }));

    // "br:" with a folder asks for a name and makes the playlist there, in the file list.
    press(214, "br:" + music);
    tSkinDialogRequest ask = dialog();
    // Kind 1 asks for a typed text. In the tests below, kind 0 is a question to confirm and kind 2
    // asks for a file.
    EXPECT_EQ(ask.kind, 1);
    EXPECT_EQ(ask.message, "Enter the name for the new playlist");
    // Answers the question just taken and so completes the command. The extension is added by the
    // command: "party" becomes party.m3u.
    ui->handleInputBox("party");
    EXPECT_TRUE(isRegularFile(music + "party.m3u"));
    EXPECT_EQ(app->CURRENTFOLDER[0], music + "party.m3u");

    // A typed name that leaves the folder is refused.
    press(214, "br:" + music);
    dialog();
    // From the music folder this name would lead to escape.m3u in the home folder, which is where
    // the next line looks.
    ui->handleInputBox("../escape");
    EXPECT_FALSE(isRegularFile(home + "/escape.m3u"));

    // The smart playlist: asked for, made in the playlists folder, the editor opens.
    press(215, "");
    ask = dialog();
    EXPECT_EQ(ask.message, "Enter the name for the new smart playlist");
    ui->handleInputBox("fresh");
    EXPECT_TRUE(isRegularFile(app->playlistsFolder + "/fresh.spl"));
    // Value 215 shows its result as the current playlist, while value 214 with a folder, further
    // below, shows it as the current folder.
    EXPECT_EQ(app->CURRENTPLAYLIST[0], app->playlistsFolder + "/fresh.spl");
    EXPECT_EQ(editor.opened, std::vector<std::string>{app->playlistsFolder + "/fresh.spl"}) << "the editor opens";

    // The folder menu's smart playlist: made in that folder, shown in the file list, edited.
    press(214, "br:" + music + ".spl");
    EXPECT_EQ(dialog().message, "Enter the name for the new smart playlist");
    ui->handleInputBox("rules");
    EXPECT_TRUE(isRegularFile(music + "rules.spl"));
    EXPECT_EQ(app->CURRENTFOLDER[0], music + "rules.spl");
    EXPECT_EQ(editor.opened.back(), music + "rules.spl");
    EXPECT_EQ(app->tagUnderEdit, nullptr) << "a smart list is no song tag";
}

TEST_F(ListActionsTest, CopyIsByteIdenticalAndAsksBeforeReplacing) {
    const std::string from = music + "Alpha.wav", to = home + "/copy.wav";
    // Source and destination travel in one specifier, parted by "||".
    press(220, from + "||" + to);
    EXPECT_TRUE(vxtest::runOk({"cmp", from, to}));

    // A content that differs from the song shows which of the two files is there before and after
    // the answer.
    ASSERT_TRUE(vxtest::writeFile(to, "mine"));
    press(220, from + "||" + to);
    EXPECT_EQ(vxtest::readFile(to), "mine") << "an existing file is replaced only after a yes";
    tSkinDialogRequest ask = dialog();
    EXPECT_EQ(ask.kind, 0);
    EXPECT_NE(ask.message.find(to), std::string::npos);
    // An empty text counts as yes for a question of kind 0; the copy is made only now.
    ui->handleInputBox("");
    EXPECT_TRUE(vxtest::runOk({"cmp", from, to}));

    press(220, from);          // no destination
    // Copying a file onto itself has to end without a question, like the copy without a
    // destination above; the next check finds none waiting for either.
    press(220, from + "||" + from);
    EXPECT_FALSE(ui->takeDialogRequest(&ask));
}

TEST_F(ListActionsTest, DeleteAskedYesTrashesAndNoKeeps) {
    const std::string victim = music + "Charlie.wav";
    // The refusal is tried first, while the file still exists to be kept.
    answer.button = 1; // Cancel
    press(219, victim);
    EXPECT_TRUE(isRegularFile(victim));
    answer.button = 0; // Delete file
    press(219, victim);
    EXPECT_FALSE(isRegularFile(victim));
    // The Trash keeps its files in Trash/files below the user's data folder, so this tells a file
    // moved there from one simply erased.
    EXPECT_TRUE(isRegularFile(data + "/Trash/files/Charlie.wav"));
    EXPECT_TRUE(frames([&] { return files->getNbItems() == 2; })) << "the file list is refilled";
}

TEST_F(ListActionsTest, MoveRenamesAndKeepsTheListsInStep) {
    const std::string from = music + "Bravo.wav", to = music + "Zulu.wav";
    // With no destination given, the command asks for one, and the file types offered follow the
    // song's own extension.
    press(218, from);
    tSkinDialogRequest ask = dialog();
    EXPECT_EQ(ask.kind, 2);
    EXPECT_EQ(ask.fileTypes, "wav files|*.wav");
    // The answer is the full path of the new file, not just a name.
    ui->handleInputBox(to);
    EXPECT_FALSE(isRegularFile(from));
    EXPECT_TRUE(isRegularFile(to));
    // Both halves matter: the new name must appear and the old row must go, or the list would
    // offer a file that no longer exists.
    EXPECT_TRUE(frames([&] { return rowOf("Zulu.wav") >= 0 && rowOf("Bravo.wav") < 0; }));

    // Onto an existing file: asked first.
    press(218, to + "||" + music + "Alpha.wav");
    EXPECT_TRUE(isRegularFile(to));
    // Reading the question also removes it, so the last check of this test can only find one
    // raised by the command after it.
    EXPECT_EQ(dialog().kind, 0);
    press(218, "tag"); // no song on the deck: nothing
    EXPECT_FALSE(ui->takeDialogRequest(&ask));
}

// A deck playing the moved song goes on with the moved file from the same
// place (the program clock stands still here, so the same position); a
// rename that fails reloads the same file the same way.
TEST_F(ListActionsTest, MovingAPlayingSongCarriesOn) {
    const std::string from = music + "Long.wav", to = music + "Moved.wav";
    // Ten seconds of sound keep a position of 3000 ms well inside the song.
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", from, "synth", "10", "sine", "440"}));
    app->STREAMINGMODE = 1;
    app->REPLAYGAIN = false;
    VellmixPlayer* deck = app->decks[0];
    ASSERT_NE(deck, nullptr);
    deck->loadSong(from, true, true);
    ASSERT_TRUE(deck->player && deck->tag);
    deck->setPitch(1.05, true);
    deck->setPosition(3000, false);
    // Parameter 0 is the playing state: 1 starts the deck, and the checks below read 0.5 or more
    // as playing.
    deck->setParam(0, 1);
    const double before = deck->getPosition();
    // Makes sure the jump took effect; otherwise the later comparisons could pass with a deck
    // still at the start.
    ASSERT_NEAR(before, 3000, 50);

    press(218, from + "||" + to);
    ASSERT_TRUE(deck->player && deck->tag);
    EXPECT_EQ(deck->tag->path, to);
    EXPECT_TRUE(isRegularFile(to));
    // Compared with the position before the move, because reloading the song under its new path
    // would otherwise begin at 0.
    EXPECT_NEAR(deck->getPosition(), before, 50);
    EXPECT_GE(deck->getParam(0), 0.5) << "it plays on";
    EXPECT_DOUBLE_EQ(deck->getPitch(true), 1.05);

    // The folder "missing" does not exist, so the rename cannot succeed and the song stays where
    // it is.
    press(218, to + "||" + home + "/missing/x.wav");
    ASSERT_TRUE(deck->player && deck->tag);
    EXPECT_EQ(deck->tag->path, to) << "the unchanged file is reloaded";
    EXPECT_NEAR(deck->getPosition(), before, 50);
    EXPECT_GE(deck->getParam(0), 0.5);
}

// Two decks on the moved song each carry on from their own state: the
// playing one from its place plus the time the move took at its speed, the
// paused one from where it stood.
TEST_F(ListActionsTest, EveryDeckOnAMovedSongCarriesOnFromItsOwnState) {
    const std::string from = music + "Long.wav", to = music + "Moved.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", from, "synth", "10", "sine", "440"}));
    app->STREAMINGMODE = 1;
    app->REPLAYGAIN = false;
    app->WARNWHENLOADINGTRACK = false;
    // The playing deck moves on by the 400 ms of renameClock times its pitch: 3000 + 400 * 1.05 =
    // 3420 ms. The paused deck stays at 6000 ms, and both places lie within the ten seconds of the
    // song.
    const struct {
        int deck;
        double pitch, positionMs, playing, expectedMs;
    } decks[] = {{0, 1.05, 3000, 1, 3000 + 400 * 1.05}, {1, 0.9, 6000, 0, 6000}};
    for (const auto& d : decks) {
        VellmixPlayer* deck = app->decks[d.deck];
        deck->loadSong(from, true, true);
        ASSERT_TRUE(deck->player && deck->tag) << d.deck;
        deck->setPitch(d.pitch, true);
        deck->setPosition(d.positionMs, false);
        deck->setParam(0, d.playing);
        // The clock stands still here, so even the playing deck has not moved and 1 ms of
        // tolerance is enough.
        ASSERT_NEAR(deck->getPosition(), d.positionMs, 1) << d.deck;
    }
    // The watched path is set before the clock is switched, so that readings start at 1000 while
    // the song is still in its old place.
    gClockWatch = from;
    setExactTimeSource(renameClock);
    press(218, from + "||" + to);
    // The usual test clock comes back before the checks, and later tests do not inherit the
    // jumping one.
    setExactTimeSource(vellmixtest::testClock);
    ASSERT_TRUE(isRegularFile(to));
    for (const auto& d : decks) {
        VellmixPlayer* deck = app->decks[d.deck];
        SCOPED_TRACE(testing::Message() << "deck " << d.deck);
        ASSERT_TRUE(deck->player && deck->tag);
        EXPECT_EQ(deck->tag->path, to);
        // A deck that ignored the time of the move would be 420 ms short, far outside these 2 ms.
        EXPECT_NEAR(deck->getPosition(), d.expectedMs, 2);
        // Checked both ways: the paused deck must not start because its neighbour was playing.
        EXPECT_EQ(deck->getParam(0) >= 0.5, d.playing >= 0.5);
        EXPECT_DOUBLE_EQ(deck->getPitch(true), d.pitch);
    }
}

TEST_F(ListActionsTest, FavouritesIgnoreDuplicatesInAnyCase) {
    app->favoriteFolders = {music};
    // The folder is already there in another spelling, so nothing is added, but the browser still
    // goes to it, under the stored spelling.
    press(221, upper(music));
    EXPECT_EQ(app->favoriteFolders, std::vector<std::string>{music});
    EXPECT_EQ(app->CURRENTFOLDER[0], music);
    // Given without a closing slash; the favourite and the current folder both get one.
    const std::string other = home + "/Other";
    makeDirectory(other);
    press(221, other);
    EXPECT_EQ(app->favoriteFolders, (std::vector<std::string>{music, other + "/"}));
    EXPECT_EQ(app->CURRENTFOLDER[0], other + "/");
    // Both spellings are put in directly, since adding would refuse the second. Removing the
    // capital one takes out the first match in any case, so the capital one remains; an exact
    // comparison would leave the other.
    app->favoriteFolders = {music, upper(music)};
    press(222, upper(music));
    EXPECT_EQ(app->favoriteFolders, std::vector<std::string>{upper(music)}) << "only the first match goes";
}

TEST_F(ListActionsTest, LookAheadText) {
    // The text is minutes, seconds and tenths: 1500 ms reads "+00:01.5". Zero and negative times
    // both read "Off".
    const std::pair<double, const char*> cases[] = {{0, "Off"}, {-5, "Off"}, {1500, "+00:01.5"}, {5000, "+00:05.0"}};
    for (const auto& [ms, text] : cases) {
        ui->setValueDbl(229, nullptr, 0, ms);
        EXPECT_EQ(ui->getValueStr(229, nullptr, 0), text) << ms;
    }
    EXPECT_EQ(ui->getValueDblMax(229, nullptr, 0), 300000);
    // A relative value is a share of the maximum: half of 300000 ms is 150000 ms.
    ui->setValueDblRelative(229, nullptr, 0, 0.5);
    EXPECT_EQ(ui->getValueDbl(229, nullptr, 0), 150000);
    ui->resetValue(229, nullptr, 0);
    EXPECT_EQ(ui->getValueStr(229, nullptr, 0), "Off");
}

// ---- columns and the filter ----

TEST_F(ListActionsTest, ColumnsToggleAndMove) {
    // A reference to the application's own table, so every press below shows in it at once.
    std::vector<tPlaylistColumn>& table = app->playlistColumns;
    auto visibleNames = [&] {
        std::vector<std::string> names;
        for (const tPlaylistColumn& c : table)
            if (c.visibleBrowser[0]) names.push_back(c.name);
        return names;
    };
    // Only "Title" and "Artist" visible in browser 0's file list, Title first.
    for (tPlaylistColumn& c : table) c.visibleBrowser[0] = c.name == "Title" || c.name == "Artist";
    size_t artist = 0, title = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == "Artist") artist = i;
        if (table[i].name == "Title") title = i;
    }
    // The moves below start from Artist standing before Title; this stops the test if the table is
    // ordered otherwise.
    ASSERT_LT(artist, title);
    // A move goes by visible neighbours: one press takes Artist past Title even if hidden columns
    // lie between them.
    press(223, "Move Right: Artist");
    EXPECT_EQ(visibleNames(), (std::vector<std::string>{"Title", "Artist"}));
    press(223, "Move Left: Artist");
    EXPECT_EQ(visibleNames(), (std::vector<std::string>{"Artist", "Title"}));
    press(223, "Move Right: Title"); // the last visible: nothing
    EXPECT_EQ(visibleNames(), (std::vector<std::string>{"Artist", "Title"}));

    // The settings written at quit keep the moved order.
    press(223, "Move Right: Artist");
    app->writeSettings();
    const std::string saved = vxtest::readFile(app->supportFolder + "/playlistcolumns.xml");
    // Needed for the comparison that follows: a missing Artist would give npos, the largest value,
    // and the order would seem right.
    ASSERT_NE(saved.find("<name>Artist</name>"), std::string::npos);
    EXPECT_LT(saved.find("<name>Title</name>"), saved.find("<name>Artist</name>"));
    // Puts Artist first again, the order held before the settings were written.
    press(223, "Move Left: Artist");

    // A caption that is just a column name switches that column on or off, where "Move Left: " or
    // "Move Right: " in front shifts it.
    press(223, "Title");
    EXPECT_EQ(visibleNames(), std::vector<std::string>{"Artist"});
    press(223, "Artist");
    EXPECT_EQ(visibleNames(), std::vector<std::string>{"Artist"}) << "the only visible column stays";

    // A column that was not loaded is loaded everywhere once switched on.
    table.back().load = false;
    const std::string late = table.back().name;
    press(224, late);
    EXPECT_TRUE(table.back().load);
    // The lists are refilled for the new column, so the headers are looked at only after that is
    // over.
    settle();
    for (SkinListBox* box : {files, app->playlistListBox[0]}) {
        bool found = false;
        // A list without a header is skipped by the loop and then fails as not having the column.
        for (int k = 0; box->header && k < box->header->getNbColumns(); ++k) found = found || box->getColumnName(k) == late;
        EXPECT_TRUE(found) << "every list gets the column";
    }
}

TEST_F(ListActionsTest, FileTypeFilter) {
    ASSERT_TRUE(vxtest::writeFile(music + "Clip.mkv", "not decoded")); // a video by its name
    // The folder was first read in SetUp, before this file was there, so it is asked for again
    // before the list is refilled.
    app->tagCache->getFolder(music, false, true, true, 0);
    app->updateFileList(0);
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 4; }));
    // Leaves the three songs and hides the clip, so the count goes from 4 to 3.
    press(225, "audioonly");
    const std::string audioOnly = "audioonly";
    EXPECT_TRUE(ui->getValueBool(225, &audioOnly, 0, nullptr));
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 3; }));
    // Switches videos on beside the audio files, which stay shown: 3 songs and 1 clip make 4 rows.
    // "showall" still reads false, as it needs karaoke files too.
    press(225, "video");
    const std::string showall = "showall";
    EXPECT_FALSE(ui->getValueBool(225, &showall, 0, nullptr)) << "karaoke stays off";
    EXPECT_TRUE(app->showAudioFiles && app->showVideoFiles && !app->showKaraokeFiles);
    ASSERT_TRUE(frames([&] { return files->getNbItems() == 4; }));
}

} // namespace
