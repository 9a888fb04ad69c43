// The application object's life cycle: the folders and files of a first
// start, the crash marker and the crash report of a run that ended without
// the destructor, the archiving of old history playlists, the edited tags
// written at quit, the songs that come with the program, and a destruction
// that stops the sound devices before the decks go.
#include "VellmixTestUtil.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

#include "ID3v2Tag.h"
#include "modTools.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"
#include "VolumeRamp.h"
#include "EffectGroup.h"
#include "Skin.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <set>
#include <thread>

using vellmixtest::HomeFixture;

namespace {

// Every folder (with "/") and file below a folder, relative to it.
std::set<std::string> tree(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string rel = std::filesystem::relative(e.path(), folder).string();
        if (e.is_directory()) rel += "/";
        names.insert(rel);
    }
    return names;
}

int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// Runs the child program under faketime at a fixed date and time.
vxtest::RunResult runChildAt(const std::string& when, const std::vector<std::string>& args) {
    // libfaketime is preloaded ahead of the address sanitizer's runtime.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + ":verify_asan_link_order=0").c_str(), 1);
    std::vector<std::string> argv = {"faketime", when, VELLMIX_CHILD};
    argv.insert(argv.end(), args.begin(), args.end());
    vxtest::RunResult r = vxtest::run(argv);
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    return r;
}

}  // namespace

class VellmixLifeTest : public HomeFixture {};

TEST_F(VellmixLifeTest, FirstStartMakesTheFoldersTheListsAndTheMarker) {
    Vellmix* app = new Vellmix();
    const std::string history = "Qelm Oru/playlists/logs/" + today("%y-%m-%d") + ".m3u";
    const std::set<std::string> expected = {
        "Qelm Oru/",           "Qelm Oru/skins/",     "Qelm Oru/devices/",
        "Qelm Oru/vinylcontrol/", "Qelm Oru/piccache/", "Qelm Oru/playlists/",
        "Qelm Oru/playlists/logs/", history,          "Qelm Oru/playlists/waitlist.m3u",
        "Qelm Oru/crashlog.txt", "Qelm Oru/log_oq.txt",  // the log holds the MIDI device list
        "Qelm Oru/tagcache.db",
        // the tag database's write-ahead log while it is open
        "Qelm Oru/tagcache.db-shm", "Qelm Oru/tagcache.db-wal",
        // the library's work journal beside it
        "Qelm Oru/tagcache.db.work"};
    EXPECT_EQ(tree(data), expected);
    ASSERT_NE(app->historyFolder, nullptr);
    EXPECT_EQ(app->historyFolder->path, data + "/" + history);
    EXPECT_EQ(app->historyFolder->getSource(), FOLDER_PLAYLIST);
    EXPECT_EQ(fileSize(data + "/" + history), 0);
    EXPECT_EQ(fileSize(support() + "/playlists/waitlist.m3u"), 0);
    EXPECT_EQ(vxtest::readFile(support() + "/crashlog.txt"), "<logsize>0</logsize><logdbsize>0</logdbsize>");
    EXPECT_FALSE(app->logAll);
    EXPECT_EQ(app->getCrossfader(false), 0.5) << "normal mode starts in the middle, both sides heard";
    EXPECT_EQ(app->getCrossfader(true), 0.5);
    EXPECT_EQ(app->supportFolder, support());
    EXPECT_EQ(Skin::picCacheDir, support() + "/piccache");

    app->log("one line");
    delete app;
    EXPECT_FALSE(FileExist(support() + "/crashlog.txt")) << "a normal quit leaves no marker";
    EXPECT_TRUE(FileExist(support() + "/tagcache.db"));
    EXPECT_FALSE(FileExist(support() + "/tagcache.db-wal")) << "the database is closed at quit";
    const std::string log = vxtest::readFile(support() + "/log_oq.txt");
    EXPECT_EQ(log.rfind("--- Log Start ", 0), 0u) << log;
    EXPECT_NE(log.find("*** Midi Inputs:\n*** Midi Outputs:\none line\n"), std::string::npos) << log;
}

// A run ends without its destructor after adding 2,000 bytes to a
// 10,000-byte log. The next start saves exactly those bytes and the whole
// database log into the day's crash report and logs everything.
TEST_F(VellmixLifeTest, ACrashedRunIsReportedAtTheNextStart) {
    if (!vxtest::requireTool("faketime") || !vxtest::requireTool("cmp")) return;
    makeDirectory(support());
    std::string oldLog;
    while (oldLog.size() < 10000) oldLog += "an earlier run's line\n";
    oldLog.resize(10000);
    ASSERT_TRUE(vxtest::writeFile(support() + "/log_oq.txt", oldLog));
    const std::string dbLog = "SELECT took 3 ms\nINSERT took 1 ms\n";
    ASSERT_TRUE(vxtest::writeFile(support() + "/dblogfile.txt", dbLog));

    const vxtest::RunResult crashed = runChildAt("2011-03-05 12:00", {"crash", "2000"});
    ASSERT_EQ(crashed.exitCode, 0) << crashed.err;
    EXPECT_EQ(vxtest::readFile(support() + "/crashlog.txt"), "<logsize>10000</logsize><logdbsize>0</logdbsize>");
    ASSERT_EQ(fileSize(support() + "/log_oq.txt"), 12000);
    EXPECT_TRUE(FileExist(support() + "/playlists/logs/11-03-05.m3u")) << "history named after the run's date";

    // What the crashed run logged (the next start logs the MIDI devices after
    // its report is written).
    const std::string crashedPart = vxtest::readFile(support() + "/log_oq.txt").substr(10000);
    Vellmix* app = new Vellmix();
    EXPECT_TRUE(app->logAll);
    const std::string report = support() + "/crashlog_" + today("%y-%m-%d") + ".txt";
    const std::string expected = dir.file("expected.txt");
    ASSERT_TRUE(vxtest::writeFile(expected, crashedPart + "\n\n" + dbLog + "\n\n"));
    EXPECT_TRUE(vxtest::runOk({"cmp", expected, report}));
    EXPECT_EQ(vxtest::readFile(support() + "/crashlog.txt"), "<logsize>12000</logsize><logdbsize>0</logdbsize>");
    delete app;
    EXPECT_FALSE(FileExist(support() + "/crashlog.txt"));
    EXPECT_TRUE(vxtest::runOk({"cmp", expected, report})) << "a normal run adds nothing to the report";

    // A second crash on the same day appends to the same report.
    ASSERT_TRUE(vxtest::writeFile(support() + "/crashlog.txt", "<logsize>12000</logsize><logdbsize>0</logdbsize>"));
    const std::string sinceThen = vxtest::readFile(support() + "/log_oq.txt").substr(12000);
    delete new Vellmix();
    EXPECT_EQ(vxtest::readFile(report), vxtest::readFile(expected) + sinceThen + "\n\n" + dbLog + "\n\n");
}

TEST_F(VellmixLifeTest, QuitArchivesHistoryOlderThan45Days) {
    if (!vxtest::requireTool("faketime")) return;
    const std::string logs = support() + "/playlists/logs/";
    makeDirectory(support());
    makeDirectory(support() + "/playlists");
    makeDirectory(logs);
    for (const char* name : {"11-02-03.m3u", "11-02-10.m3u", "11-2-3.m3u", "xx-yy-zz.m3u"})
        ASSERT_TRUE(vxtest::writeFile(logs + name, name));

    const vxtest::RunResult quit = runChildAt("2011-03-20 12:00", {"quit"});
    ASSERT_EQ(quit.exitCode, 0) << quit.err;
    EXPECT_EQ(tree(logs), (std::set<std::string>{"2011/", "2011/02/", "2011/02/11-02-03.m3u", "11-02-10.m3u",
                                                 "11-2-3.m3u", "11-03-20.m3u", "2000/", "2000/00/",
                                                 "2000/00/xx-yy-zz.m3u"}));
    EXPECT_EQ(vxtest::readFile(logs + "2011/02/11-02-03.m3u"), "11-02-03.m3u");
}

TEST_F(VellmixLifeTest, HistoryArchivingStartsAfterExactly45Days) {
    const std::string logs = dir.file("logs") + "/";
    makeDirectory(logs);
    const time_t midnight = 1296691200;  // 2011-02-03 00:00 UTC
    struct Case {
        time_t now;
        bool moved;
    } cases[] = {{midnight + 3888000, false}, {midnight + 3888001, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(vxtest::writeFile(logs + "11-02-03.m3u", ""));
        Vellmix::archiveHistoryPlaylists(logs, c.now);
        EXPECT_EQ(FileExist(logs + "2011/02/11-02-03.m3u"), c.moved) << c.now;
        EXPECT_EQ(FileExist(logs + "11-02-03.m3u"), !c.moved) << c.now;
    }
}

namespace {

// The tag database's part in writing edited tags: what it is told.
class FakeTagStore : public EditedTagStore {
public:
    void storeTag(CID3v2Tag* tag) override { stored.push_back(tag->path); }
    void removeStoredTag(const std::string& path) override { removed.push_back(path); }
    std::vector<std::string> stored;
    std::vector<std::string> removed;
};

std::string id3Title(const std::string& path) {
    const vxtest::RunResult r = vxtest::run(
        {vxtest::python(), "-c", "import sys, mutagen.id3\ntry:\n print(mutagen.id3.ID3(sys.argv[1])['TIT2'].text[0], end='')\n"
                                 "except Exception:\n print('-', end='')", path});
    return r.out;
}

}  // namespace

TEST_F(VellmixLifeTest, EditedTagsAreWrittenOnceOrKeptInTheDatabase) {
    if (!vxtest::requireTool("ffmpeg")) return;
    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-q:a",
                               "9", "-y", song}));
    struct Case {
        const char* what;
        bool writeTags;
        bool badPath;
        const char* title;     // in the file afterwards
        int removed, stored;   // calls of the tag store
    } cases[] = {
        {"written into its file", true, false, "Written once", 1, 0},
        {"write fails", true, true, "-", 0, 1},
        {"WRITETAGS off", false, false, "-", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.badPath ? dir.file("gone/song.mp3") : dir.file("copy.mp3");
        ASSERT_TRUE(vxtest::runOk({"cp", song, dir.file("copy.mp3")}));
        FakeTagStore store;
        Vellmix* app = new Vellmix();
        app->editedTagStore = &store;
        app->WRITETAGS = c.writeTags;
        CID3v2Tag* tag = new CID3v2Tag();
        tag->path = path;
        tag->setFrame("TIT2", std::string("Written once"));
        ASSERT_TRUE(tag->modified);
        CID3v2Tag* unchanged = new CID3v2Tag();  // not modified: deleted without a write
        app->editedTags = {tag, nullptr, unchanged, tag};
        delete app;  // ASan: each tag deleted once
        EXPECT_EQ(id3Title(dir.file("copy.mp3")), c.title);
        EXPECT_EQ(store.removed.size(), size_t(c.removed));
        EXPECT_EQ(store.stored.size(), size_t(c.stored));
        for (const std::string& p : store.stored) EXPECT_EQ(p, path);
        EXPECT_FALSE(FileExist(support() + "/crashlog.txt")) << "the marker goes whatever the tags did";
    }
}

// Without another store set, an edited tag that cannot be written goes into
// the tag database's stored tags, where the next run finds it.
TEST_F(VellmixLifeTest, AnUnwritableEditedTagIsKeptInTheTagDatabase) {
    Vellmix* app = new Vellmix();
    ASSERT_NE(app->editedTagStore, nullptr);
    app->WRITETAGS = false;
    CID3v2Tag* tag = new CID3v2Tag();
    tag->path = dir.file("Music/kept.mp3");
    tag->setFrame("TIT2", std::string("Kept edit"));
    app->editedTags = {tag};
    delete app;
    const vxtest::RunResult rows =
        vxtest::run({"sqlite3", support() + "/tagcache.db", "SELECT filename, instr(tag, 'Kept edit') > 0 FROM storedtags"});
    EXPECT_EQ(rows.out, dir.file("Music/kept.mp3") + "|1\n");
}

// The quit writes a playlist edited in the tag database's folder cache back
// to its file.
TEST_F(VellmixLifeTest, AnEditedPlaylistIsWrittenBackAtQuit) {
    Vellmix* app = new Vellmix();
    ASSERT_NE(app->playlistFolders, nullptr);
    makeDirectory(dir.file("Lists"));
    ASSERT_TRUE(vxtest::writeFile(dir.file("Lists/a.mp3"), "a"));
    ASSERT_TRUE(vxtest::writeFile(dir.file("Lists/b.mp3"), "b"));
    ASSERT_TRUE(vxtest::writeFile(dir.file("Lists/set.m3u"), "#EXTM3U\na.mp3\nb.mp3\n"));
    TagCacheDirectory* list = app->tagCache->getFolder(dir.file("Lists/set.m3u"));
    ASSERT_EQ(list->getNbTags(), 2u);
    list->removeTag("", 0);
    delete app;
    EXPECT_EQ(vxtest::readFile(dir.file("Lists/set.m3u")), "b.mp3\n");
}

// Songs in app/support/music move to the user's music folder once; a song
// whose move fails is not recorded, so it is tried again next time.
TEST_F(VellmixLifeTest, SongsThatComeWithTheProgramMoveOnce) {
    const std::string app = dir.file("app");
    makeDirectory(app);
    makeDirectory(app + "/support");
    makeDirectory(app + "/support/music");
    ASSERT_TRUE(vxtest::writeFile(app + "/support/music/a.mp3", "a"));
    ASSERT_TRUE(vxtest::writeFile(app + "/support/music/b.mp3", "b"));
    makeDirectory(home + "/Music");
    makeDirectory(home + "/Music/b.mp3");  // a folder in the way: that move fails
    setProgramFolderOverride(app);
    Vellmix* vellmix = new Vellmix();
    setProgramFolderOverride("");
    EXPECT_EQ(vellmix->appFolder, app);
    EXPECT_EQ(vxtest::readFile(home + "/Music/a.mp3"), "a");
    EXPECT_FALSE(FileExist(app + "/support/music/a.mp3"));
    EXPECT_TRUE(FileExist(app + "/support/music/b.mp3"));
    EXPECT_EQ(vellmix->COPIEDSONGS, "a.mp3 ");
    EXPECT_EQ(vellmix->PURCHASE_OUTPUTDIR, home + "/Music/Purchased Songs");
    delete vellmix;
}

namespace {

// A sound device whose callback thread reads every deck's ramps and chain
// under the device lock until it is disconnected.
class ThreadDevice : public VellmixAudioDevice {
public:
    ThreadDevice(Vellmix* app, std::atomic<int>* passes, std::atomic<bool>* stoppedBeforeDecks)
        : VellmixAudioDevice(app), passes(passes), stoppedBeforeDecks(stoppedBeforeDecks) {}
    ~ThreadDevice() override { disconnect(); }
    bool connect() override {
        running = true;
        connected = true;
        thread = std::thread([this] {
            while (running) {
                enterCS();
                for (VellmixPlayer* d : app->decks) {
                    if (!d) {
                        *stoppedBeforeDecks = false;
                        continue;
                    }
                    for (int i = 0; i < 64; ++i) {
                        float l = 1000.0f, r = -1000.0f;
                        d->effects->process(&l, &r);
                        d->getRamp(VellmixPlayer::RAMP_MAIN)->process(&l, &r);
                        d->getRamp(VellmixPlayer::RAMP_CUE)->process(&l, &r);
                    }
                }
                leaveCS();
                ++*passes;
                std::this_thread::yield();
            }
        });
        return true;
    }
    void disconnect() override {
        running = false;
        if (thread.joinable()) thread.join();
        connected = false;
    }

private:
    std::atomic<int>* passes;
    std::atomic<bool>* stoppedBeforeDecks;
    std::atomic<bool> running{false};
    std::thread thread;
};

}  // namespace

TEST_F(VellmixLifeTest, DestructionStopsTheDevicesBeforeTheDecksGo) {
    std::atomic<int> passes{0};
    std::atomic<bool> stoppedBeforeDecks{true};
    Vellmix* app = new Vellmix();
    for (int i = 0; i < 2; ++i) {
        app->devices.push_back(new ThreadDevice(app, &passes, &stoppedBeforeDecks));
        app->devices.back()->connect();
    }
    // Wait by the clock: a loaded machine may give the callback threads few
    // slices. Never return early: the threads point at this frame's counters.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (passes < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(passes.load(), 20) << "the callbacks run";
    app->decks[0]->setVolume(0.3, 0);  // a control while the callbacks read the ramps
    app->enterAudioDevicesCS();
    const int held = passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(passes - held, 2) << "holding every device lock stops the passes";
    app->leaveAudioDevicesCS();
    delete app;  // ASan: no pass reads a deleted deck
    EXPECT_TRUE(stoppedBeforeDecks);
}

// Quitting waits for the "playlistUpdate" thread to see its stop flag.
TEST_F(VellmixLifeTest, QuitStopsThePlaylistThread) {
    Vellmix* app = new Vellmix();
    std::atomic<bool> ended{false};
    app->playlistUpdateRunning = true;
    std::thread refill([app, &ended] {
        while (!app->playlistUpdateStop) std::this_thread::yield();
        ended = true;
        app->playlistUpdateRunning = false;
    });
    delete app;  // ASan: the thread read the flags before the object went
    EXPECT_TRUE(ended);
    refill.join();
}

// The worker logs from its own thread while the main thread logs: one
// "--- Log Start" line and every message whole on a line of its own.
TEST_F(VellmixLifeTest, LogLinesFromTwoThreadsStayWhole) {
    Vellmix* app = new Vellmix();
    auto writer = [app](char c) {
        for (int i = 0; i < 500; ++i) app->log(std::string(40, c));
    };
    std::thread other(writer, 'w');
    writer('m');
    other.join();
    delete app;
    const std::vector<std::string> lines = strsplit(vxtest::readFile(support() + "/log_oq.txt"), "\n");
    ASSERT_EQ(lines.size(), 1003u);  // with the two lines of the MIDI device list
    EXPECT_EQ(lines[0].rfind("--- Log Start ", 0), 0u);
    EXPECT_EQ(lines[1], "*** Midi Inputs:");
    EXPECT_EQ(lines[2], "*** Midi Outputs:");
    int counts[2] = {0, 0};
    for (size_t i = 3; i < lines.size(); ++i) {
        if (lines[i] == std::string(40, 'w')) ++counts[0];
        else if (lines[i] == std::string(40, 'm')) ++counts[1];
        else ADD_FAILURE() << "torn line " << lines[i];
    }
    EXPECT_EQ(counts[0], 500);
    EXPECT_EQ(counts[1], 500);
}
