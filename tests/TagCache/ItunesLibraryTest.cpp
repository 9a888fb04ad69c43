// The iTunes library: location decoding, and the "itunes:" folders over a
// library file written by python3's plistlib, checked against what plistlib
// itself reads back from the same file.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ID3v2Tag.h"
#include "ItunesLibrary.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TestSupport.h"
#include "modTools.h"

namespace {

TEST(ItunesLocation, DecodesAsWritten) {
    const struct {
        const char* location;
        const char* path;
    } cases[] = {
        {"file://localhost/Users/ann/Music/My%20Song.mp3", "/Users/ann/Music/My Song.mp3"},
        {"file://localhost/m/Caf%C3%A9.mp3", "/m/Caf\xC3\xA9.mp3"},
        {"file://localhost/m/caf%c3%a9.mp3", "/m/caf\xC3\xA9.mp3"},
        {"file://localhost/m/100%2520.mp3", "/m/100%20.mp3"},
        {"file://localhost/m/R&#38;B.mp3", "/m/R&B.mp3"},
        {"file://localhost/m/R&amp;B.mp3", "/m/R&B.mp3"},
        {"file://localhost/m/a%26%2541.mp3", "/m/a&%41.mp3"},
        {"file://localhost/m\\sub\\x.mp3", "/m/sub/x.mp3"},
        {"file://localhost/m/zero%00&#0;.mp3", "/m/zero%00&#0;.mp3"},
        {"file://localhost/m/cut%4", "/m/cut%4"},
        {"/m/My%20Song.mp3", "/m/My%20Song.mp3"},
        {"file:///m/My%20Song.mp3", "file:///m/My%20Song.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(itunesDecodeLocation(c.location), c.path) << c.location;
}

// Writes the library with plistlib (keys in insertion order, as iTunes
// writes them) and an expectation file: per playlist, its name and the paths
// plistlib reads back (file://localhost/ locations unquoted), tab-separated.
const char* kWriteLibrary = R"PY(
import plistlib, sys, urllib.parse
folder, out, expected = sys.argv[1], sys.argv[2], sys.argv[3]
base = 'file://localhost' + urllib.parse.quote(folder)
locations = {
    1: base + '/My%20Song.mp3',
    2: base + '/Caf%C3%A9.mp3',
    3: base + '/100%2520.mp3',
    4: base + '/R&B.mp3',
    5: folder + '/Plain Name.mp3',
    6: base + '/cover.jpg',
    7: base + '/D&B.mp3',
}
tracks = {str(i): {'Track ID': i, 'Name': 'T%d' % i, 'Location': loc} for i, loc in locations.items()}
playlists = [
    {'Name': 'Library', 'Playlist Items': [{'Track ID': i} for i in sorted(locations)]},
    {'Name': 'Music', 'Playlist Items': [{'Track ID': 1}, {'Track ID': 2}]},
    {'Name': 'Party', 'Playlist Items': [{'Track ID': i} for i in (3, 1, 99, 5, 6, 7)]},
    {'Name': 'Music', 'Playlist Items': [{'Track ID': 4}]},
]
data = {'Major Version': 1, 'Tracks': tracks, 'Playlists': playlists}
with open(out, 'wb') as f:
    plistlib.dump(data, f, sort_keys=False)
# iTunes writes "&" as a character reference; plistlib as "&amp;".
text = open(out, 'rb').read().replace(b'D&amp;B', b'D&#38;B')
open(out, 'wb').write(text)
back = plistlib.load(open(out, 'rb'))
def path(loc):
    if loc.startswith('file://localhost/'):
        return urllib.parse.unquote(loc[16:])
    return loc
with open(expected, 'w') as f:
    for p in back['Playlists']:
        paths = [path(back['Tracks'][str(i['Track ID'])]['Location'])
                 for i in p['Playlist Items'] if str(i['Track ID']) in back['Tracks']]
        f.write('\t'.join([p['Name']] + [x for x in paths if x.endswith('.mp3')]) + '\n')
)PY";

// Gives each test its own directory, cache and library file. The reader itself is reached through
// free functions and so is shared by all tests, which is why it is reset before and after each
// one.
class ItunesFolders : public ::testing::Test {
protected:
    void SetUp() override {
        itunesResetForTests();
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
        library = dir.file("iTunes Music Library.xml");
        // The script receives the music folder, the library file to write and the expectation
        // file, in that order. A failed ASSERT in SetUp makes GoogleTest skip the test body, so no
        // test runs on a missing library.
        ASSERT_TRUE(vxtest::runOk({vxtest::python(), "-c", kWriteLibrary, dir.path(), library, dir.file("expected")}));
    }
    void TearDown() override {
        // A test may end while the reader is still held, so it is released here before the reset
        // and the hold does not pass on to the next test.
        itunesHoldReaderForTests(false);
        itunesResetForTests();
    }
    // The folder is only constructed here; its contents come with update(), which each test calls
    // itself.
    std::unique_ptr<TagCacheDirectory> folder(const std::string& path) {
        return std::make_unique<TagCacheDirectory>(path, cache->databases[0], cache.get(), true, false, true);
    }
    static std::vector<std::string> paths(TagCacheDirectory& f) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < f.getNbTags(); ++i)
            out.push_back(f.getTag(i)->path);
        return out;
    }

    // Members are destroyed in reverse order, so with dir declared first the cache closes its
    // database before the directory goes away.
    vxtest::TempDir dir;
    std::unique_ptr<TagCache> cache;
    std::string library;
};

TEST_F(ItunesFolders, PlaylistsAsPlistlibReadsThem) {
    initItunesPlaylists(library.c_str());
    auto root = folder("itunes:");
    root->update();
    ASSERT_TRUE(root->loaded);
    // The root lists all four playlists in file order, including both named Music, although a path
    // can reach only one of those two.
    EXPECT_EQ(root->folders, (std::vector<std::string>{"Library", "Music", "Party", "Music"}));

    // Every playlist as plistlib reads it; a repeated name shows the last one.
    std::vector<std::vector<std::string>> expected;
    for (const std::string& line : strsplit(vxtest::readFile(dir.file("expected")), "\n"))
        expected.push_back(strsplit(line, "\t"));
    // The loop below uses the indexes 0, 2 and 3, so anything but four playlists has to stop the
    // test.
    ASSERT_EQ(expected.size(), 4u);
    // Index 1 is left out because it is the first Music: itunes:/Music/ shows the later one, which
    // is index 3.
    for (size_t i : {0, 2, 3}) {
        auto list = folder("itunes:/" + expected[i][0] + "/");
        list->update();
        EXPECT_TRUE(list->loaded);
        // The first field of each line is the playlist's name and the rest are its paths, hence
        // the comparison from the second entry on.
        EXPECT_EQ(paths(*list), std::vector<std::string>(expected[i].begin() + 1, expected[i].end())) << expected[i][0];
    }

    // Party in playlist order, its name in any case; the unknown track ID and
    // the picture add nothing.
    const std::string d = dir.path();
    // Party holds the track IDs 3, 1, 99, 5, 6 and 7. Without 99 and the picture 6, the tracks 3,
    // 1, 5 and 7 remain, in that order and not sorted by ID.
    const std::vector<std::string> party = {d + "/100%20.mp3", d + "/My Song.mp3", d + "/Plain Name.mp3",
                                            d + "/D&B.mp3"};
    auto lower = folder("itunes:/pARTY/");
    lower->update();
    EXPECT_EQ(paths(*lower), party);
    auto music = folder("itunes:/music/");
    music->update();
    EXPECT_EQ(paths(*music), std::vector<std::string>{d + "/R&B.mp3"});
    EXPECT_EQ(iTunesGetNbPlaylists(), 4);
    // Indexes start at 0, so 4 is one past the last playlist. This and the track index 100 below
    // must give an empty string.
    EXPECT_EQ(iTunesGetPlaylistName(4), "");
    EXPECT_EQ(iTunesGetFilename(0, 100), "");
}

TEST_F(ItunesFolders, WaitsForTheReaderShowingItsProgress) {
    // The hold has to be set before reading starts, otherwise the reader could finish before the
    // test looks at the progress.
    itunesHoldReaderForTests(true);
    initItunesPlaylists(library.c_str());
    auto root = folder("itunes:");
    // update() does not return while the reader is held, so it runs on a thread of its own and the
    // test watches the folder from outside.
    std::thread loader([&] { root->update(); });
    // The time limit lets the test fail at the checks below, instead of looping forever, if no
    // progress ever shows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (root->getProgress() <= 0.0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The folder's progress is read before the reader's, so a reader that advances in between only
    // raises the limit. Waiting fills at most nine tenths of the folder's progress: with the
    // reader at 0.5, the folder may show up to 0.45.
    const double shown = root->getProgress();
    const double reader = itunesGetLoadingProgress();
    // These checks are EXPECT and not ASSERT because the thread is still running: returning early
    // would destroy a joinable std::thread, which ends the whole program.
    EXPECT_GT(shown, 0.0);
    EXPECT_LE(shown, reader * 0.9 + 1e-9);
    EXPECT_FALSE(root->loaded);
    EXPECT_TRUE(itunesLoading());
    // The reader must be released before the join, or both threads would wait forever.
    itunesHoldReaderForTests(false);
    loader.join();
    EXPECT_TRUE(root->loaded);
    EXPECT_EQ(root->getNbFolders(), 4u);
}

TEST_F(ItunesFolders, StopWhileWaitingLeavesTheFolderNotLoaded) {
    itunesHoldReaderForTests(true);
    initItunesPlaylists(library.c_str());
    auto root = folder("itunes:");
    // The stop is requested before update() starts, so no second thread is needed; with the reader
    // held, update() can return only because of the stop.
    root->stopRequested = true;
    root->update();
    EXPECT_FALSE(root->loaded);
    // update() clears the request on its way out, so a later call is not stopped by the old one.
    EXPECT_FALSE(root->stopRequested);
}

TEST_F(ItunesFolders, NoLibraryFileGivesAnEmptyRoot) {
    initItunesPlaylists(dir.file("missing.xml").c_str());
    auto root = folder("itunes:");
    root->update();
    // A missing library counts as loaded and empty, not as a failure, and a playlist path under it
    // behaves the same way.
    EXPECT_TRUE(root->loaded);
    EXPECT_EQ(root->getNbFolders(), 0u);
    auto list = folder("itunes:/Party/");
    list->update();
    EXPECT_TRUE(list->loaded);
    EXPECT_EQ(list->getNbTags(), 0u);
}

} // namespace
