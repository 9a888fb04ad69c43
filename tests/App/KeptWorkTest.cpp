// The DJ's work kept on disk while the program runs, on a real application
// object and its tag database: the wait list, today's history and a list of
// the DJ's reach their files at the next look after a change (before any
// quit), a list that cannot be written is told once and written when it can
// be; and the start after a crash clears the temporary files that cut-short
// saves left (only those, by their pattern) and tells of a resumed library
// build.
#include "VellmixTestUtil.h"

#include "ID3v2Tag.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

#include <filesystem>
#include <set>

using vellmixtest::gNow;

namespace {

class KeptWorkTest : public vellmixtest::HomeFixture {
protected:
    // One look at the playlists once the check's interval has passed, and
    // the saves it handed over done.
    void look(Vellmix* app) {
        gNow += Vellmix::kPlaylistCheckMs;
        app->savePlaylistsIfChanged();
        ASSERT_TRUE(app->waitForBackgroundSaves(30000));
    }
    std::string song(const std::string& name) {
        const std::string path = dir.file("Music/" + name);
        std::filesystem::create_directories(getFilePath(path));
        EXPECT_TRUE(vxtest::writeFile(path, "x"));
        return path;
    }
    static std::vector<std::string> titles(const std::vector<std::pair<std::string, std::string>>& notices) {
        std::vector<std::string> out;
        for (const auto& n : notices) out.push_back(n.first);
        return out;
    }
};

TEST_F(KeptWorkTest, ChangedListsReachTheirFilesAtTheNextLook) {
    const std::string a = song("a.mp3"), b = song("b.mp3");
    const std::string own = dir.file("Music/set.m3u");
    ASSERT_TRUE(vxtest::writeFile(own, "a.mp3\nb.mp3\n"));
    Vellmix* app = new Vellmix();
    TagCache* cache = app->tagCache;
    const std::string waitPath = app->playlistsFolder + "/waitlist.m3u";
    TagCacheDirectory* wait = cache->getFolder(waitPath);
    TagCacheDirectory* set = cache->getFolder(own);
    ASSERT_EQ(set->getNbTags(), 2u);

    wait->addTag(cache->getTagByFilename(b), false);
    app->songLibrary->addToHistory(cache->getTagByFilename(a), 1700000000);
    set->removeTag("", 0);
    look(app);
    EXPECT_EQ(vxtest::readFile(waitPath), b + "\n");
    EXPECT_EQ(vxtest::readFile(app->historyPath), "#EXTVLX: <lastplaytime>1700000000</lastplaytime>\n" + a + "\n");
    EXPECT_EQ(vxtest::readFile(own), "b.mp3\n") << "a list of the DJ's keeps its relative lines";
    EXPECT_TRUE(cache->changedPlaylists().empty());

    // The list's folder gone: told once, tried again after the retry time,
    // written once it can be.
    CID3v2Tag* first = cache->getTagByFilename(a);
    std::filesystem::remove_all(dir.file("Music"));
    set->addTag(first, false);
    look(app);
    look(app);
    const auto told = app->takeNotices();
    ASSERT_EQ(titles(told), std::vector<std::string>{"Playlist not saved"});
    EXPECT_NE(told[0].second.find(own), std::string::npos) << told[0].second;
    std::filesystem::create_directories(dir.file("Music"));
    look(app);
    EXPECT_FALSE(FileExist(own)) << "tried again before the retry time";
    gNow += Vellmix::kPlaylistRetryMs;
    look(app);
    EXPECT_EQ(vxtest::readFile(own), "b.mp3\na.mp3\n");
    EXPECT_TRUE(app->takeNotices().empty());
    delete app;
}

// A run that ended in the middle of saves: the support folder's tree holds
// the writer's temporary files, and a song whose edited tag was being
// written (so it is stored in the tag database) has the tag writer's copy
// beside it. The next start removes exactly those; look-alikes that are not
// the program's stay.
TEST_F(KeptWorkTest, TheStartClearsWhatCutShortSavesLeft) {
    const std::string edited = song("edited.mp3"), other = song("other.mp3");
    // Both runs without tag writing: a start that may write tags puts stored
    // tags into their songs on the library's thread. In the first run that
    // write could come after the store below and take the tag out of the
    // database (nothing was then left to clear); in the second it writes
    // through a copy named as the leftover (seen beside the song by the checks
    // below now and then) and removes a stale copy itself, which would hide a
    // start that left it.
    makeDirectory(support());
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml", "<WRITETAGS>no</WRITETAGS>\n"));
    {
        Vellmix* first = new Vellmix();
        CID3v2Tag tag;
        tag.path = edited;
        tag.setFrame("TIT2", std::string("Edited"));
        first->editedTagStore->storeTag(&tag);  // kept until its file is written
        delete first;
    }
    const std::string s = support();
    const std::vector<std::string> leftovers = {
        s + "/config.xml.tmp-0123456789abcdef",
        s + "/playlists/Friday.m3u.tmp-fedcba9876543210",
        s + "/playlists/logs/2024/01/24-01-05.m3u.tmp-00000000deadbeef",
        edited + "_tmp",
        edited + ".tmp-0123456789abcdef",
    };
    const std::vector<std::string> kept = {
        s + "/notes.tmp-0123",                     // not 16 hex digits
        s + "/keep.tmp-0123456789ABCDEF",          // capitals: not the writer's
        s + "/playlists/Friday.m3u",
        other + "_tmp",                            // no edit of it was being written
        other + ".tmp-0123456789abcdef",
    };
    for (const std::string& path : leftovers) {
        std::filesystem::create_directories(getFilePath(path));
        ASSERT_TRUE(vxtest::writeFile(path, "cut short"));
    }
    for (const std::string& path : kept) ASSERT_TRUE(vxtest::writeFile(path, "the user's"));
    const std::string folderLookAlike = s + "/skins/x.tmp-0123456789abcdef/";
    std::filesystem::create_directories(folderLookAlike);

    Vellmix* app = new Vellmix();
    for (const std::string& path : leftovers) EXPECT_FALSE(FileExist(path)) << path;
    for (const std::string& path : kept) EXPECT_EQ(vxtest::readFile(path), "the user's") << path;
    EXPECT_TRUE(DirExist(folderLookAlike));
    delete app;
}

// A library build that the last run did not finish is resumed by the start
// and told to the DJ with its folder.
TEST_F(KeptWorkTest, AResumedLibraryBuildIsTold) {
    std::filesystem::create_directories(dir.file("Music/House"));
    delete new Vellmix();
    const std::string root = dir.file("Music/");
    ASSERT_TRUE(vxtest::runOk({"sqlite3", support() + "/tagcache.db",
                               "INSERT INTO unfinishedfolders (path, recursive) VALUES ('" + root + "', 1)"}));
    Vellmix* app = new Vellmix();
    const auto told = app->takeNotices();
    ASSERT_EQ(titles(told), std::vector<std::string>{"Song library build resumed"});
    EXPECT_NE(told[0].second.find(root), std::string::npos) << told[0].second;
    delete app;
}

}  // namespace
