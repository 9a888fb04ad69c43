// The song lists: the cell, icon and time texts as a table (in a fixed
// non-UTC zone), file lists filled on their own thread from real folders
// through the real tag database (busy progress, the recursive view, type
// filters, refills while a fill runs), drops on playlists, tags for editing,
// the played-song marks, and both information panes as the drawing calls of
// a recording skin interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrowserTestUtil.h"
#include "ID3v2Tag.h"
#include "LibraryWork.h"
#include "PlatformIndependent.h"
#include "SkinColor.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "TagCacheDirectory.h"
#include "VellmixPlayer.h"
#include "VellmixSongLists.h"
#include "VellmixTestUtil.h"

using namespace browsertest;

namespace {

// The assertion returns from this helper alone: a failed write is recorded as a failure, but the
// calling test runs on. The files are empty, so lengths and tags in these tests come from names,
// from the test or not at all.
void touch(const std::string& path) { ASSERT_TRUE(writeFileAtomic(path, "", 0)); }

// Waits by the clock; false when the condition did not come in 30 s.
template <typename Condition>
bool waitFor(Condition condition) {
    // The steady clock keeps the deadline in place when the system time is changed during the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tried before the deadline and again after each sleep, so one that already
    // holds returns at once. A condition that itself blocks is not cut short by the 30 s.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The application with the busy indicator and the skin clicks recorded.
class ListApp : public Vellmix {
public:
    // Runs on the fill's thread as well as the test's, hence the lock. The inner scope releases it
    // before the base class does its work, so busyLock is not held while the application's own
    // code runs.
    void setSongListBusy(SkinListBox* box, bool on, double progress) override {
        {
            std::lock_guard<std::mutex> guard(busyLock);
            // Switch-offs are left out, so the vector is the plain sequence of progress values
            // shown.
            if (on) busy.push_back(progress);
            // On Linux the main thread's id equals the process id; the test leaves calls from that
            // thread out and keeps the ids of the others. The set drops repeats, so its size is
            // the number of different threads seen.
            if (gettid() != getpid()) fillThreads.insert(gettid());
        }
        Vellmix::setSongListBusy(box, on, progress);
    }
    // Records instead of forwarding, so no click reaches the application. The text is value,
    // specifier and slot with spaces between, such as "195 list||file 0".
    void songListClick(int value, const std::string& specifier, int slot) override {
        clicks.push_back(std::to_string(value) + " " + specifier + " " + std::to_string(slot));
    }
    // Returns a copy made under the lock, which the caller can read while a fill goes on adding
    // values.
    std::vector<double> busyCalls() {
        std::lock_guard<std::mutex> guard(busyLock);
        return busy;
    }
    std::set<pid_t> fillThreadIds() {
        std::lock_guard<std::mutex> guard(busyLock);
        return fillThreads;
    }
    // Guards busy and fillThreads; clicks is written and read without it.
    std::mutex busyLock;
    std::vector<double> busy;
    std::set<pid_t> fillThreads;  // the threads that showed a list's progress
    std::vector<std::string> clicks;
};

// A skin interface that records the drawing calls of the panes.
class RecordingInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    // Draws nothing and keeps one line for each call: "2@100,50 w210 h14 FFFFFF" is the text 2 at
    // x 100, y 50. Fractions of the coordinates are cut off, a nonzero drawMode adds " short" and
    // alignment 2 adds " right". Since no text reaches the picture, the pixel checks of the
    // waveform see none.
    void drawTextOnPic(CPicture*, const std::string& text, float x, float y, float width, float height,
                       uint32_t color, SkinFont*, tPictureContext*, int drawMode, int alignment) override {
        texts.push_back(text + "@" + std::to_string(int(x)) + "," + std::to_string(int(y)) + " w" +
                        std::to_string(int(width)) + " h" + std::to_string(int(height)) + " " + hex(color) +
                        (drawMode ? " short" : "") + (alignment == 2 ? " right" : ""));
    }
    // At least six digits in capitals; a value above FFFFFF prints up to eight, which still fits
    // the buffer.
    static std::string hex(uint32_t c) {
        char t[16];
        snprintf(t, sizeof t, "%06X", c);
        return t;
    }
    // Compares the beginning of the recorded line, so a test may stop after the position and leave
    // width, height and colour open.
    bool hasText(const std::string& prefix) const {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return isLeft(t, prefix); });
    }
    std::vector<std::string> texts;
};

// Disk folders of the real tag database; playlists and recursive views
// (whose loaders are not part of this build) are folders of the test, loaded
// and empty until the test or a drop fills them. Their entries' tags belong
// to the disk folders.
class ListFolderSource : public BrowserFolderSource {
public:
    explicit ListFolderSource(TagCache* cache) : cache(cache), disk(cache) {}
    // Folders handed out by getFolder die here, so no fill may run and no list may ask for them
    // once the source is reset.
    ~ListFolderSource() override {
        for (auto& entry : lists) delete entry.second;
    }
    // For playlists and "recurse:" paths the flags and the mode play no part: the path alone picks
    // the folder, and the same path gives the same object again. A test can therefore fetch the
    // folder a list shows and add tags to it. The ending is compared without case, so
    // "KARAOKE.M3U" is a playlist too.
    TagCacheDirectory* getFolder(const std::string& path, bool background, bool priority, bool force,
                                 int mode) override {
        if (!isRightCI(path, ".m3u") && !isLeft(path, "recurse:"))
            return disk.getFolder(path, background, priority, force, mode);
        // The map makes a null entry for a new path, and the reference lets the new folder be
        // stored in it without a second lookup.
        TagCacheDirectory*& folder = lists[path];
        if (!folder) {
            folder = new TagCacheDirectory(path, cache->getDBForFolder(path), cache, true, false, true);
            // The same tag objects are also held by the disk folders, which own them; with
            // ownership here too they would be deleted twice.
            folder->ownsTags = false;
            // No loader runs for these folders, so the finished state is set by hand; showFolder
            // would otherwise wait for a progress that nobody raises.
            folder->progress = 1.0;
            folder->loaded = true;
        }
        return folder;
    }
    TagCache* cache;
    TagCacheFolderSource disk;
    std::map<std::string, TagCacheDirectory*> lists;
};

// The id doubles as the title, and the column is visible in all four slots of the browser and of
// the playlist. The type changes how a number is written: a tempo of 128.456 gives "128.46" with
// type 2 and "128" with type 0.
tPlaylistColumn column(const char* id, int type = 0) {
    tPlaylistColumn c;
    c.name = id;
    c.id = id;
    c.type = type;
    c.load = true;
    for (int i = 0; i < 4; ++i) c.visibleBrowser[i] = c.visiblePlaylist[i] = true;
    return c;
}

// Gives each test an application, a recording skin interface and one window with a file list and a
// playlist for slot 0. Tests fill the lists through showFolder and fill, which wait for the fill
// thread, and then read rows, icons or recorded calls.
class SongListsTest : public vellmixtest::HomeFixture {
protected:
    // The order follows the pointers: the interface needs the application, the skin needs the
    // interface, and the folder source needs the application's tag cache.
    void SetUp() override {
        HomeFixture::SetUp();
        music = home + "/Music/";
        makeDirectory(music);
        app = std::make_unique<ListApp>();
        ui = std::make_unique<RecordingInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        skin->skinFolder = dir.path() + "/skin/";
        makeDirectory(skin->skinFolder);
        app->skin = skin.get();
        app->skinInterface = ui.get();
        // Tests read cells by these positions: column 0 is the path that column0 shortens to a
        // file name, and column 2 is the time that the played-song test checks.
        app->playlistColumns = {column("FileName"), column("TIT2"), column("TimePlayed"), column("TPE1")};
        // Two objects of 200 x 100 side by side, at x 0 and 200, in a window of 600 x 100.
        std::string text = "<startposition_1><width>600</width><height>100</height></startposition_1>" +
                           listObject(0, "files", "files", "0") + listObject(200, "playlist", "playlist", "0");
        window = new SkinWindow(skin.get(), &text, "main");
        skin->windows.push_back(window);
        // The pictures are told apart by address, not by content, so one pixel is enough.
        for (int i = 0; i < 9; ++i) icons[i].create(1, 1);
        app->skinReady = true;
        app->tagCache->computeLengths = false; // empty song files: no decoder runs
        source = std::make_unique<ListFolderSource>(app->tagCache);
        app->browserFolders = source.get();
    }
    // The wait comes first, as a running fill still uses the source. The source goes while the tag
    // cache its folders were made with is alive, and the application goes before the skin and the
    // interface, to which it holds plain pointers. The wait is an EXPECT, so a timeout still lets
    // the rest be taken down.
    void TearDown() override {
        EXPECT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
        app->browserFolders = nullptr;
        source.reset();
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }
    // The name must be one of the two objects written in SetUp, since the object is used without a
    // check. The icons are cleared before they are added, so repeated calls do not pile them up,
    // and their order makes a picture's index equal to its SONGICON_ value.
    SkinListBox* box(const char* name) {
        SkinObject* o = window->getObject(name);
        SkinListBox* b = app->getListBox(o, o->rect, 0);
        if (b) {
            b->icons.clear();
            for (CPicture& p : icons) b->icons.push_back(&p);
        }
        return b;
    }
    // Shows the folder in slot 0's file list once the database has loaded
    // it, and waits for the fill's end.
    SkinListBox* showFolder(const std::string& path) {
        SkinListBox* files = box("files");
        // An earlier fill must have ended before the progress values are cleared; otherwise its
        // late calls would be counted with those of the new folder.
        EXPECT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
        {
            std::lock_guard<std::mutex> guard(app->busyLock);
            app->busy.clear();
        }
        app->CURRENTFOLDER[0] = path;
        // The folder is asked for in the background, so the call may return before its songs are
        // known; the fill starts after the progress reaches 1.
        TagCacheDirectory* folder = source->getFolder(path, true, true, false, 0);
        EXPECT_TRUE(waitFor([&] { return folder->getProgress() >= 1.0; })) << path;
        fill(0);
        return files;
    }
    // The wait stands between the start and the requests, so a request made during the fill is
    // taken up on the test's thread. A fill started by that last call is not waited for here; a
    // test that needs its rows waits or fills again.
    void fill(int slot) {
        app->updateFileList(slot);
        EXPECT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
        app->runRequestedListRefills(); // the frame tick takes over a switch to "recurse:"
    }
    // Gives the names in the order of the rows, so tests that do not check the order sort them
    // first. Column 0 has to hold a path.
    static std::vector<std::string> column0(SkinListBox* b) {
        std::vector<std::string> out;
        for (int i = 0; i < b->getNbItems(); ++i) out.push_back(getFileName(*b->getRow(unsigned(i))->getColumn(0)));
        return out;
    }
    // Returns the index that can be compared with the SONGICON_ values, or -1 for a row whose icon
    // is none of the fixture's pictures.
    int iconOf(SkinListItem* row) const {
        for (int i = 0; i < 9; ++i)
            if (row->icon == &icons[i]) return i;
        return -1;
    }

    // Ends with a slash, so folder and file names are appended directly.
    std::string music;
    std::unique_ptr<ListApp> app;
    std::unique_ptr<ListFolderSource> source;
    std::unique_ptr<RecordingInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* window = nullptr;
    // The list boxes keep pointers to these pictures, so they have to outlive the lists; as
    // members they last until after TearDown.
    CPicture icons[9];
};

// ---- cells, icons, texts ----

TEST(SongListCells, CellTableInAFixedZone) {
    // POSIX gives the offset as what is added to local time to reach UTC, which is why a zone to
    // the east has a minus.
    setenv("TZ", "XYZ-3", 1); // three hours east of UTC, no daylight saving
    tzset();
    const time_t now = 1700000000; // 2023-11-14 22:13:20 UTC, 01:13:20 on the 15th here
    CID3v2Tag tag;
    tag.path = "/music/a/Song.flac";
    // In milliseconds: 185400 is 185.4 s, shown as 03:05.
    tag.setFrame("TLEN", "185400");
    tag.setFrame("TBPM", "128.456");
    tag.setFrame("TXYZ", "odd frame");
    tag.setRating(255);
    tag.playCount = 7;
    // Local time 23:13 on the 14th, while now is already the 15th. The cell still shows the time
    // alone, and 23 h ago, also on the 14th, gets the date: the choice goes by age, not by
    // calendar day.
    tag.lastPlayed = now - 2 * 3600;
    tAdditionalTagInfo info;
    info.order = 12;
    info.timePlayed = now - 23 * 3600;
    // A null info stands for a song without list data of its own: the order cell is then empty,
    // and the played time comes from the tag instead of from the info.
    const struct {
        tPlaylistColumn column;
        const tAdditionalTagInfo* info;
        std::string expected;
    } cases[] = {
        {column("FileName"), nullptr, "/music/a/Song.flac"},
        {column("TLEN"), nullptr, "03:05"},
        {column("TBPM", 2), nullptr, "128.46"},
        {column("TBPM", 0), nullptr, "128"},
        {column("TimePlayed"), &info, "11/14 02:13"},   // 23 h ago: month and day too
        {column("TimePlayed"), nullptr, "23:13"},       // the tag's, 2 h ago
        {column("Order"), &info, "12"},
        {column("Order"), nullptr, ""},
        {column("Singer"), &info, ""},
        {column("Playcount"), nullptr, "7"},
        {column("POPM"), nullptr, "*****"},
        {column("PathOnly"), nullptr, "/music/a/"},
        {column("FileNameOnly"), nullptr, "Song.flac"},
        {column("Extension"), nullptr, "flac"},
        {column("TXYZ"), nullptr, "odd frame"},
        {column("TPE2"), nullptr, ""},
    };
    // The time is passed in, so the expected texts do not depend on the day the test runs.
    for (const auto& c : cases)
        EXPECT_EQ(songListCellText(c.column, &tag, c.info, now), c.expected) << c.column.id;
    // A rating of 50 is too low for a star. The tempo of 95 shows that the part before the point
    // is filled up to three digits, with decimals for type 2 and without for type 1.
    tag.setRating(50);
    tag.setFrame("TBPM", "95");
    tag.path = "/m/x.mp3";
    EXPECT_EQ(songListCellText(column("POPM"), &tag, nullptr, now), "");
    EXPECT_EQ(songListCellText(column("TBPM", 2), &tag, nullptr, now), "095.00");
    EXPECT_EQ(songListCellText(column("TBPM", 1), &tag, nullptr, now), "095");
    // A song without a tempo shows an empty cell, not a tempo of zero.
    for (const char* none : {"", "0", "abc"}) {
        tag.setFrame("TBPM", none);
        EXPECT_EQ(songListCellText(column("TBPM", 2), &tag, nullptr, now), "") << none;
        EXPECT_EQ(songListCellText(column("TBPM", 0), &tag, nullptr, now), "") << none;
    }
    // Tempos and lengths read as the tag reads numbers: plain ones and others.
    const struct {
        const char* frame;
        const char* text;
        tPlaylistColumn column;
        const char* cell;
    } numbers[] = {
        {"TBPM", "124.5", column("TBPM", 2), "124.50"},  {"TBPM", "500", column("TBPM", 2), "500.00"},
        {"TBPM", "1280", column("TBPM", 2), "128.00"},   {"TBPM", "500.5", column("TBPM", 2), "050.05"},
        {"TBPM", " 98", column("TBPM", 2), "098.00"},    {"TBPM", "+98.25", column("TBPM", 2), "098.25"},
        {"TBPM", "98.", column("TBPM", 2), "098.00"},    {"TBPM", "1e2", column("TBPM", 0), "100"},
        {"TBPM", "0.75", column("TBPM", 0), "001"},      {"TBPM", "97.125", column("TBPM", 2), "097.12"},
        {"TLEN", "61000", column("TLEN"), "01:01"},      {"TLEN", " 61000", column("TLEN"), "01:01"},
        {"TLEN", "61000ms", column("TLEN"), "01:01"},    {"TLEN", "0061000", column("TLEN"), "01:01"},
        {"TLEN", "x", column("TLEN"), "00:00"},
    };
    // One tag serves for the whole table; setting the frame replaces the value of the row before.
    for (const auto& n : numbers) {
        tag.setFrame(n.frame, n.text);
        EXPECT_EQ(songListCellText(n.column, &tag, nullptr, now), n.cell) << n.frame << " " << n.text;
    }
    EXPECT_EQ(songListCellText(column("Extension"), &tag, nullptr, now), "mp3");
    // Without a folder in front of the name the extension cell stays empty.
    tag.path = "a.mp3";
    EXPECT_EQ(songListCellText(column("Extension"), &tag, nullptr, now), "");
    EXPECT_EQ(songListCellText(column("TimePlayed"), &tag, nullptr, now - 0), "23:13");
    // Zero means that the song has not been played, so the cell is empty rather than a date in
    // 1970.
    tag.lastPlayed = 0;
    EXPECT_EQ(songListCellText(column("TimePlayed"), &tag, nullptr, now), "");

    // The song pane's last-played texts.
    EXPECT_EQ(songPaneLastPlayedText(now - 3 * 86400, now), "11/12 01:13 (3 days ago)");
    // A year back the text gains the year and loses the count of days that the three-day case has.
    EXPECT_EQ(songPaneLastPlayedText(now - 365 * 86400, now), "11/15/2022 01:13");
    EXPECT_EQ(songPaneLastPlayedText(now - 3600, now), "00:13");
    // The zone belongs to the whole process, so it is set back for later tests; the played-song
    // test expects 1700000000 to read 22:13, its time in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
}

// The first argument is the kind of song, the second whether it was played, and the third the time
// its age is counted from. Unplayed songs of kind 0 change icon with age: hot at 2 days, new at
// 10, plain at 40.
TEST(SongListCells, IconsAndPictureSizes) {
    const time_t now = 1700000000, day = 86400;
    EXPECT_EQ(songListIcon(0, false, now - 10 * day, now), SONGICON_NEW);
    EXPECT_EQ(songListIcon(0, false, now - 40 * day, now), SONGICON_FILE);
    EXPECT_EQ(songListIcon(0, false, now - 2 * day, now), SONGICON_HOT);
    EXPECT_EQ(songListIcon(1, false, now - 40 * day, now), SONGICON_VIDEO);
    EXPECT_EQ(songListIcon(2, false, now - 40 * day, now), SONGICON_KARAOKE);
    EXPECT_EQ(songListIcon(3, true, now, now), SONGICON_KARAOKE_PLAYED);
    EXPECT_EQ(songListIcon(1, true, now, now), SONGICON_VIDEO_PLAYED);
    // Played wins over age: the same 2 days without the mark gave the hot icon above.
    EXPECT_EQ(songListIcon(0, true, now - 2 * day, now), SONGICON_PLAYED);
    // Both sides count: at 500 wide, a height of 300 gives 56 and a height of 400 gives 72.
    EXPECT_EQ(songPanePictureSize(249, 500), 32);
    EXPECT_EQ(songPanePictureSize(300, 500), 48);
    EXPECT_EQ(songPanePictureSize(500, 300), 56);
    EXPECT_EQ(songPanePictureSize(400, 500), 56);
    EXPECT_EQ(songPanePictureSize(500, 400), 72);
    EXPECT_EQ(songListStars(200), "***");
}

// ---- file lists ----

TEST_F(SongListsTest, AFolderOf250SongsFillsOnTheThreadWithProgress) {
    const std::string folder = music + "big/";
    makeDirectory(folder);
    // Three digits in the name keep the order by name the same as the order by number. The count
    // of 250 sets the progress values checked below.
    for (int i = 0; i < 250; ++i) {
        char name[32];
        snprintf(name, sizeof name, "Artist - Song %03d.mp3", i);
        touch(folder + name);
    }
    // The front end is asked for a frame once the rows are in and the busy
    // indicator is off: a frame drawn at an earlier ask shows the busy list.
    // Only the asks of this folder's fill count: the list's first fill (of
    // the music folder, which the set-up shows) may end after this, on a
    // busy machine, and ask for its own frame.
    std::mutex asked;
    struct Ask {
        int rows;
        bool busy;
        const void* folder;  // the folder the list showed then
    };
    std::vector<Ask> frameAsks;
    // The asks can come from the fill's thread, so the list is captured under a lock at the moment
    // of asking: rows, busy state and folder together. A row count of -1 stands for no list yet.
    app->drawFrameSoon = [&] {
        std::lock_guard<std::mutex> guard(asked);
        SkinListBox* list = app->fileListBox[0];
        frameAsks.push_back({list ? list->getNbItems() : -1, list && list->isWorking(), app->shownFileFolder[0].load()});
    };
    SkinListBox* files = showFolder(folder);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->getNbItems(), 250);
    EXPECT_FALSE(files->isWorking());
    {
        std::lock_guard<std::mutex> guard(asked);
        std::vector<std::pair<int, bool>> asksOfTheFolder;
        for (const Ask& ask : frameAsks)
            if (ask.folder == files->listBoxInfoCallbackData) asksOfTheFolder.emplace_back(ask.rows, ask.busy);
        // Exactly one ask, with the full rows and the indicator off: an ask made during the fill
        // would add a second pair and fail here.
        EXPECT_EQ(asksOfTheFolder, (std::vector<std::pair<int, bool>>{{250, false}}));
    }
    // The function refers to locals of this test, so it has to be removed before they go; TearDown
    // still works with the application afterwards.
    app->drawFrameSoon = nullptr;
    EXPECT_EQ(app->shownFileFolder[0].load(), files->listBoxInfoCallbackData);
    std::vector<double> busy = app->busyCalls();
    std::vector<double> fromRows;
    for (size_t i = 1; i < busy.size(); ++i) fromRows.push_back(busy[i]); // the first is the switch-on at 0.9
    // One call for every 100 rows, at rows 0, 100 and 200. The rows cover the last tenth of the
    // progress: 0.9 + 0.1 * 100 / 250 = 0.94, and 0.98 at row 200.
    ASSERT_EQ(fromRows.size(), 3u);
    EXPECT_DOUBLE_EQ(fromRows[0], 0.9);
    EXPECT_DOUBLE_EQ(fromRows[1], 0.94);
    EXPECT_DOUBLE_EQ(fromRows[2], 0.98);
    // Rows carry their tags, which the row marks find by "FileName".
    auto* tag = static_cast<CID3v2Tag*>(files->getRow(3)->data);
    ASSERT_NE(tag, nullptr);
    app->markLoadedSongRows(tag->path);
    EXPECT_EQ(files->boldItem, 3);
}

// A row's cells are its tag's cell texts: for a frame column the first
// frame of the column's id (ids of four bytes and of other lengths), nothing
// for a frame the tag lacks.
TEST_F(SongListsTest, RowCellsAreTheTagsCellTexts) {
    CID3v2Tag tag;
    tag.path = music + "Artist - Song.mp3";
    const std::pair<const char*, const char*> frames[] = {{"TIT2", "First title"}, {"TPE1", "An artist"},
                                                          {"TIT2", "Second title"}, {"TXX", "three"},
                                                          {"TXXXX", "five"}, {"TLEN", "61000"}};
    // Adding a frame keeps an earlier one of the same id, so the tag really holds two TIT2 frames,
    // which setFrame would not give.
    for (const auto& [id, value] : frames) tag.addFrame(TagCacheDirectory::newStoredFrame(id, value, false));
    // TXX, TXXX and TXXXX differ in length alone, and the tag has no TXXX: a comparison of the
    // first four bytes would put the text of TXXXX in that cell.
    app->playlistColumns = {column("FileName"), column("TIT2"), column("TPE1"), column("TPE2"), column("TXX"),
                            column("TXXXX"), column("TXXX"), column("TLEN"), column("")};
    SkinListBox* files = box("files");
    ASSERT_NE(files, nullptr);
    app->addTagToListbox(&tag, nullptr, files, true);
    ASSERT_EQ(files->getNbItems(), 1);
    SkinListItem* row = files->getRow(0);
    ASSERT_EQ(row->getNbColumns(), int(app->playlistColumns.size()));
    // No column here shows a played time, so the real clock passed to the cell text cannot change
    // the result between the two calls.
    for (size_t i = 0; i < app->playlistColumns.size(); ++i)
        EXPECT_EQ(*row->getColumn(int(i)), songListCellText(app->playlistColumns[i], &tag, nullptr, time(nullptr)))
            << app->playlistColumns[i].id;
    // Fixed texts as well, since the loop compares two results of the program and would pass if
    // both were wrong in the same way.
    EXPECT_EQ(*row->getColumn(1), "First title");
    EXPECT_EQ(*row->getColumn(4), "three");
    // The row refers to a tag on this function's stack, so the list is emptied before the tag
    // goes.
    files->clear();
}

TEST_F(SongListsTest, FewSubfoldersShowTheirSongsManyStayEmpty) {
    // The limit lies between the two counts: three sub-folders switch the list to the recursive
    // view, five do not. The parent holds no songs itself, so any row shown has to come from a
    // sub-folder.
    for (int n : {3, 5}) {
        const std::string folder = music + "parent" + std::to_string(n) + "/";
        makeDirectory(folder);
        for (int i = 0; i < n; ++i) {
            makeDirectory(folder + "sub" + std::to_string(i));
            touch(folder + "sub" + std::to_string(i) + "/Song " + std::to_string(i) + ".mp3");
        }
        SkinListBox* files = showFolder(folder);
        if (n == 3) {
            EXPECT_EQ(app->CURRENTFOLDER[0], "recurse:" + folder);
            EXPECT_EQ(app->shownFileFolder[0].load()->path, "recurse:" + folder);
            // This folder comes from the test's source and starts empty. The loop does the
            // loader's work with tags of the disk folders, and the next fill shows them.
            TagCacheDirectory* recursive = app->shownFileFolder[0];
            for (int i = 0; i < n; ++i)
                recursive->addTag(app->tagCache->getTagByFilename(folder + "sub" + std::to_string(i) + "/Song " +
                                                                  std::to_string(i) + ".mp3"),
                                  false);
            fill(0);
            EXPECT_EQ(files->getNbItems(), 3);
        } else {
            EXPECT_EQ(app->CURRENTFOLDER[0], folder);
            EXPECT_EQ(files->getNbItems(), 0);
        }
    }
}

TEST_F(SongListsTest, TypeFiltersHideRowsInFileListsOnly) {
    const std::string folder = music + "mixed/";
    makeDirectory(folder);
    // One or two files for each filter: a.mp3 and e.cue count as audio, b.avi as video, c.zip and
    // d.cdg as karaoke.
    for (const char* name : {"a.mp3", "b.avi", "c.zip", "d.cdg", "e.cue"}) touch(folder + name);
    const std::string list = music + "mixed.m3u";
    ASSERT_TRUE(writeFileAtomic(list, "", 0));
    showFolder(folder);
    TagCacheDirectory* dir = app->tagCache->getFolder(folder);
    std::vector<std::string> all;
    // The names are taken from the loaded folder, so the expected rows start from what the
    // database holds. Both sides are sorted, as the order of rows is not the point here.
    for (unsigned i = 0; i < dir->getNbTags(); ++i) all.push_back(getFileName(dir->getTag(i)->path));
    std::sort(all.begin(), all.end());

    SkinListBox* playlist = box("playlist");
    app->CURRENTPLAYLIST[0] = list;
    for (const std::string& name : all) app->addFileToPlaylist(0, folder + name, -1);
    const struct {
        bool audio, video, karaoke;
        std::vector<std::string> hidden;
    } cases[] = {
        {true, false, true, {"b.avi"}},
        {false, true, true, {"a.mp3", "e.cue"}},
        {true, true, false, {"c.zip", "d.cdg"}},
    };
    // Each case switches one filter off. The file list loses just the names of that kind, while
    // the playlist, refilled under the same settings, keeps them all.
    for (const auto& c : cases) {
        app->showAudioFiles = c.audio;
        app->showVideoFiles = c.video;
        app->showKaraokeFiles = c.karaoke;
        fill(0);
        std::vector<std::string> expected;
        for (const std::string& name : all)
            if (std::find(c.hidden.begin(), c.hidden.end(), name) == c.hidden.end()) expected.push_back(name);
        std::vector<std::string> shown = column0(app->fileListBox[0]);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expected);
        app->updatePlaylist(0);
        std::vector<std::string> inPlaylist = column0(playlist);
        std::sort(inPlaylist.begin(), inPlaylist.end());
        EXPECT_EQ(inPlaylist, all);
    }
}

TEST_F(SongListsTest, RefillsWhileAFillRunsAbortAndRestart) {
    const std::string folder = music + "many/";
    makeDirectory(folder);
    for (int i = 0; i < 300; ++i) touch(folder + "Song " + std::to_string(i) + ".mp3");
    SkinListBox* files = showFolder(folder);
    for (int i = 0; i < 20; ++i) app->updateFileList(0); // each stops the previous and waits for it
    ASSERT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
    // Exactly 300: rows left over from a stopped fill would raise the number, and a last fill cut
    // short would lower it.
    EXPECT_EQ(files->getNbItems(), 300);
    EXPECT_FALSE(app->fileListFilling);
    // A refill asked for on another thread runs at the next frame tick.
    std::thread worker([&] { app->refreshListsShowingFolder(app->shownFileFolder[0]); });
    worker.join();
    EXPECT_EQ(app->requestedFileRefills.load(), 1u);
    app->runRequestedListRefills();
    ASSERT_TRUE(waitFor([&] { return !app->playlistUpdateRunning; }));
    EXPECT_EQ(app->requestedFileRefills.load(), 0u);
    EXPECT_EQ(files->getNbItems(), 300);
    // Every fill ran on one thread, which waits for the next between fills
    // (its malloc arena keeps the rows' memory); a skin load ends it, and
    // the next fill starts another.
    const std::set<pid_t> threads = app->fillThreadIds();
    // Covers the fills so far, the 20 restarts included; a thread started for each fill would
    // leave more ids.
    ASSERT_EQ(threads.size(), 1u);
    // Linux has a directory here for each living thread of the process, so its presence tells
    // whether the fill thread still exists.
    const std::string task = "/proc/self/task/" + std::to_string(*threads.begin());
    EXPECT_TRUE(FileExist(task + "/stat"));
    app->updateAfterSkinLoad();
    EXPECT_TRUE(waitFor([&] { return !FileExist(task + "/stat"); })); // joined; the kernel lets it go
    fill(0);
    EXPECT_EQ(files->getNbItems(), 300);
    // Ids are not removed from the set, so the ended thread and its successor make two.
    EXPECT_EQ(app->fillThreadIds().size(), 2u);
}

// ---- drops and tags ----

TEST_F(SongListsTest, DropsOnFoldersAndPlaylists) {
    const std::string folder = music + "drops/";
    makeDirectory(folder);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) touch(folder + name);
    // A disk folder takes nothing.
    SkinListBox* files = showFolder(folder);
    const int before = files->getNbItems();
    // Both the list and the database folder are checked, as either could have taken the song
    // without the other.
    app->addFileToFolder(0, folder + "c.mp3", 0);
    EXPECT_EQ(files->getNbItems(), before);
    EXPECT_EQ(app->tagCache->getFolder(folder)->getNbTags(), unsigned(before));

    // An ".m3u" on show gets the row at the drop position.
    const std::string list = music + "set.m3u";
    ASSERT_TRUE(writeFileAtomic(list, "", 0));
    showFolder(list);
    // Position -1 appends, so the list is a, b; c at position 1 then goes between them and gives
    // a, c, b.
    app->addFileToFolder(0, folder + "a.mp3", -1);
    app->addFileToFolder(0, folder + "b.mp3", -1);
    app->addFileToFolder(0, folder + "c.mp3", 1);
    EXPECT_EQ(column0(files), (std::vector<std::string>{"a.mp3", "c.mp3", "b.mp3"}));
    // The same path gives the object the list shows, so this checks that the folder's order
    // follows the rows.
    TagCacheDirectory* m3u = source->getFolder(list, false, true, false, 0);
    ASSERT_EQ(m3u->getNbTags(), 3u);
    EXPECT_EQ(getFileName(m3u->getTag(1)->path), "c.mp3");

    // The karaoke list in karaoke mode asks for the singer, once.
    const std::string karaoke = music + "KARAOKE.M3U";
    ASSERT_TRUE(writeFileAtomic(karaoke, "", 0));
    SkinListBox* playlist = box("playlist");
    app->CURRENTPLAYLIST[0] = karaoke;
    // Added before karaoke mode is on, so no click is expected; the single click below belongs to
    // the second song.
    app->addFileToPlaylist(0, folder + "a.mp3", -1);
    EXPECT_TRUE(app->clicks.empty());
    app->karaokeMode = true;
    app->addFileToPlaylist(0, folder + "b.mp3", 0);
    EXPECT_EQ(app->clicks, (std::vector<std::string>{"195 " + karaoke + "||" + folder + "b.mp3 0"}));
    EXPECT_EQ(column0(playlist), (std::vector<std::string>{"b.mp3", "a.mp3"}));

    // Adding by folder path reaches every list showing it.
    app->addFileToFolder(folder + "c.mp3", karaoke);
    EXPECT_EQ(playlist->getNbItems(), 3);
}

TEST_F(SongListsTest, TagForEditingIsTheDecksTag) {
    const std::string file = music + "Artist - Edit.mp3";
    touch(file);
    CID3v2Tag* deckTag = new CID3v2Tag();
    deckTag->path = file;
    // Puts the tag where the application keeps those of the loaded songs, without loading a
    // player.
    app->loadedTags.push_back(deckTag);
    EXPECT_EQ(app->getTagForEditing(file), deckTag);
    // The whole path is turned to capitals, folders included: the match with a loaded song ignores
    // case.
    std::string upper = file;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(app->getTagForEditing(upper), deckTag);
    EXPECT_EQ(app->getTagForEditing(music + "missing.mp3"), nullptr);
    // Emptied so that the next call has to find the tag elsewhere, and so that no pointer to
    // deckTag stays behind when it is deleted below.
    app->loadedTags.clear();
    CID3v2Tag* edited = app->getTagForEditing(file);
    ASSERT_NE(edited, nullptr);
    EXPECT_NE(edited, deckTag);
    // The same object comes back, so two edits of one song do not end up in two copies.
    EXPECT_EQ(app->getTagForEditing(file), edited); // now in use
    delete deckTag;
}

// ---- played rows ----

TEST_F(SongListsTest, APlayedSongGetsItsTimeAndColourInEveryList) {
    const std::string folder = music + "played/";
    makeDirectory(folder);
    for (const char* name : {"a.mp3", "b.mp3"}) touch(folder + name);
    const std::string list = music + "played.m3u";
    ASSERT_TRUE(writeFileAtomic(list, "", 0));
    SkinListBox* files = showFolder(folder);
    SkinListBox* playlist = box("playlist");
    app->CURRENTPLAYLIST[0] = list;
    app->addFileToPlaylist(0, folder + "b.mp3", -1);
    const time_t when = 1700000000; // 22:13 UTC
    app->markPlayedSongRows(folder + "b.mp3", when);
    for (SkinListBox* b : {files, playlist}) {
        // The row is searched by name, since its place differs between the two lists: the playlist
        // holds b.mp3 alone.
        SkinListItem* row = nullptr;
        for (int i = 0; i < b->getNbItems(); ++i)
            if (getFileName(*b->getRow(unsigned(i))->getColumn(0)) == "b.mp3") row = b->getRow(unsigned(i));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(*row->getColumn(2), "22:13");
        EXPECT_EQ(row->color, b->selectedFontColor);
    }
    // A new fill shows the played icon.
    app->playedTags.push_back(static_cast<CID3v2Tag*>(playlist->getRow(0)->data));
    fill(0);
    for (int i = 0; i < files->getNbItems(); ++i)
        if (getFileName(*files->getRow(unsigned(i))->getColumn(0)) == "b.mp3")
            EXPECT_EQ(iconOf(files->getRow(unsigned(i))), SONGICON_PLAYED);
}

TEST_F(SongListsTest, SideColoursFromSongColourThenGenre) {
    // The names differ from the tags in case ("Red" and "red", "house" and "HOUSE"), so both
    // lookups have to ignore it.
    skin->songColors.push_back(new SkinColor());
    skin->songColors.back()->name = "Red";
    skin->songColors.back()->color = 0x0000FF;
    skin->genreColors.push_back(new SkinColor());
    skin->genreColors.back()->name = "house";
    skin->genreColors.back()->color = 0x00FF00;
    SkinListBox* files = box("files");
    // The first song matches both lists and takes the song colour; the second has a colour without
    // an entry and falls back to its genre; the third has neither and stays 0.
    CID3v2Tag a, b, c;
    a.path = "/x/a.mp3";
    a.setFrameTXXX("Color", "red");
    a.setFrame("TCON", "House");
    b.path = "/x/b.mp3";
    b.setFrameTXXX("Color", "blue");
    b.setFrame("TCON", "HOUSE");
    c.path = "/x/c.mp3";
    for (CID3v2Tag* t : {&a, &b, &c}) app->addTagToListbox(t, nullptr, files, true);
    EXPECT_EQ(files->getRow(0)->color, 0x0000FFu);
    EXPECT_EQ(files->getRow(1)->color, 0x00FF00u);
    EXPECT_EQ(files->getRow(2)->color, 0u);
    // The tags are locals, so the rows that refer to them are removed first.
    files->clear();
}

// ---- panes ----

TEST_F(SongListsTest, FolderPaneTotalsYearsAndCommonTexts) {
    const std::string folder = music + "pane/";
    makeDirectory(folder);
    TagCacheDirectory* dir = app->tagCache->getFolder(folder);
    const struct {
        const char* year;
        const char* album;
    } songs[] = {{"1985", "One"}, {"1999", "One"}};
    // Twice 90500 ms is 181 s, shown as 03:01. Cutting each length to whole seconds before adding
    // would give 03:00. The artist and album agree and are shown once; the years differ and become
    // a range.
    for (const auto& s : songs) {
        CID3v2Tag* t = new CID3v2Tag();
        t->path = folder + s.year + ".mp3";
        t->setFrame("TLEN", "90500");
        t->setFrame("TYER", s.year);
        t->setFrame("TPE1", "Band");
        t->setFrame("TALB", s.album);
        dir->addTag(t, false);
    }
    CPicture target;
    target.create(400, 400);
    browserListPane(&target, ui.get(), nullptr, tagRECT{0, 0, 300, 400}, dir);
    // M = 48 for 300 wide; no picture: M = 40, Y = 50.
    const std::vector<std::string> expected = {
        "pane@10,5 w290 h18 FFFFFF",
        "03:01@10,5 w285 h18 C8C8C8 right",
        "# of items@5,50 w90 h14 C0C0C0",
        "2@100,50 w210 h14 FFFFFF",
        "Total Play Time:@5,65 w90 h14 C0C0C0",
        "03:01@100,65 w210 h14 FFFFFF",
        "Artist:@5,95 w90 h14 C0C0C0",
        "Band@100,95 w210 h14 FFFFFF",
        "Album:@5,110 w90 h14 C0C0C0",
        "One@100,110 w210 h14 FFFFFF",
        "Year:@5,125 w90 h14 C0C0C0",
        "1985-1999@100,125 w210 h14 FFFFFF",
        folder + "@5,380 w290 h16 ACACAC short",
    };
    // Compares the complete sequence, so an extra, missing or reordered text fails too. The widths
    // follow the 300 of the rectangle, not the 400 of the picture.
    EXPECT_EQ(ui->texts, expected);

    // A smart list shows its lines under its times.
    const std::string smart = music + "rules.spl";
    const std::string rules = "genre=House\nyear>1990";
    ASSERT_TRUE(writeFileAtomic(smart, rules.data(), rules.size()));
    TagCacheDirectory* spl = app->tagCache->getFolder(smart);
    // Drops the lines of the first pane, which would otherwise be searched along with the new
    // ones.
    ui->texts.clear();
    browserListPane(&target, ui.get(), nullptr, tagRECT{0, 0, 200, 300}, spl);
    EXPECT_TRUE(ui->hasText("genre=House@100,"));
    EXPECT_TRUE(ui->hasText("year>1990@100,"));
    EXPECT_TRUE(ui->hasText("Created:@5,"));
}

TEST_F(SongListsTest, SongPaneRowsAndWaveform) {
    const std::string file = music + "Wave.mp3";
    touch(file);
    // Loading the folder enters the file in the database, so that the waveform set below has a
    // song to belong to.
    app->tagCache->getFolder(music); // the file's rows
    app->waveformStripes = 40;
    std::string wave(200, '\0');
    // The first half is full and the second empty, which gives the pixel checks one full place, at
    // x 50, and one empty place, at x 200.
    for (int i = 0; i < 200; ++i) wave[size_t(i)] = char(i < 100 ? 255 : 0);
    app->tagCache->setWaveForm(file, 40, wave, 1.0, "", "", "", 0);
    CID3v2Tag tag;
    tag.path = file;
    tag.setFrame("TIT2", "Title");
    tag.setFrame("TPE1", "Artist");
    tag.setFrame("TALB", "Album");
    tag.setFrame("TRCK", "4");
    tag.setFrame("TLEN", "61000");
    tag.setFrame("TBPM", "120");
    // The row belongs to no list; the pane gets its song from the data pointer alone.
    SkinListItem row(nullptr);
    row.data = &tag;
    CPicture target;
    target.create(300, 300);
    // The stored waveform is asked of the library's reading thread: the
    // pane drawn meanwhile shows none, the one drawn after the answer shows it.
    browserItemPane(&target, ui.get(), &row, tagRECT{0, 0, 300, 300}, app.get());
    // The order matters: the reading thread has to be done before its answers are delivered on
    // this thread, and the pane has to be drawn after both.
    ASSERT_TRUE(LibraryWork::waitIdle(10000));
    app->tagCache->deliverAnswers();
    ui->texts.clear();
    target.create(300, 300);
    browserItemPane(&target, ui.get(), &row, tagRECT{0, 0, 300, 300}, app.get());
    for (const char* text : {"Title@10,5 w290 h18 FFFFFF", "Artist@10,23 w270 h18 C0C0C0",
                             "01:01@10,23 w285 h18 C8C8C8 right", "Album@5,50 w70 h14 C0C0C0",
                             "Album@80,50 w215 h14 FFFFFF", "#4@270,50 w25 h14 C8C8C8 right", "Genre@5,65",
                             "BPM@5,80", "120.00@80,80", "Year@5,95", "Comments@5,110", "Playcount@5,125",
                             "Rating@5,155", "No Rating@80,155"})
        EXPECT_TRUE(ui->hasText(text)) << text;
    // The tag has no played time, so the line at y 140 is left out, yet the rating still stands at
    // 155.
    EXPECT_FALSE(ui->hasText("Last Played"));
    // The waveform is in the pane's picture: full stripes from x = 50
    // (300 / 2 - 200 / 2), 13 high on the line 30 above the bottom; empty
    // ones a grey base line (a complete waveform).
    const tPictureContext* px = target.getCGContextRef();
    ASSERT_NE(px, nullptr);
    // Rows are counted from the top and may be longer than the visible width, hence the stride; a
    // pixel takes four bytes.
    auto rgb = [&](int x, int y) {
        const uint8_t* p = px->pixels + size_t(y) * size_t(px->stride) + size_t(x) * 4;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]); // bytes B, G, R, A -> 0x00BBGGRR
    };
    // A full stripe covers y 257 to 269, 13 pixels. The checks take both ends, then the pixel
    // above at 256 and the one to the left at x 49, which must differ.
    EXPECT_EQ(rgb(50, 300 - 30 - 13), 0xC06480u);
    EXPECT_EQ(rgb(50, 300 - 31), 0xC06480u);
    EXPECT_NE(rgb(50, 300 - 30 - 14), 0xC06480u);
    EXPECT_NE(rgb(49, 300 - 31), 0xC06480u);
    // The empty part is one pixel high: grey at y 269, not at 268. The waveform is 200 wide, so x
    // 250 is the first pixel past its right edge.
    EXPECT_EQ(rgb(200, 300 - 31), 0x5A5A5Au);
    EXPECT_NE(rgb(200, 300 - 32), 0x5A5A5Au);
    EXPECT_NE(rgb(250, 300 - 31), 0x5A5A5Au);

    ui->texts.clear();
    // Counted from the real clock, because the pane takes no time argument.
    tag.lastPlayed = time(nullptr) - 3 * 86400 - 60;
    tag.setRating(200);
    browserItemPane(&target, ui.get(), &row, tagRECT{0, 0, 300, 300}, app.get());
    EXPECT_TRUE(ui->hasText("Last Played@5,140"));
    // A rating of 200 gives three stars, as in songListStars. They stand at y 185, 30 lower than
    // "No Rating" did without the played time.
    EXPECT_TRUE(ui->hasText("***@80,185"));
}

} // namespace
