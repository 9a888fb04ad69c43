// Playlist files as browser folders: m3u as other programs write it (the
// extended header, track lines, CRLF, "\r" only, "\" separators, a UTF-8
// byte-order mark, Windows-1252 names, lines relative to the list, to its
// volume root or absolute) and wpl written by python's xml module; the m3u
// written back byte for byte and played by sox and mpg123; an unchanged list
// is not rewritten, a failed write keeps the old file and `modified`, and a
// list still loading is never written.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"
#include "TagTestUtil.h"
#include "modTools.h"

namespace {

// A short MP3 (0.25 s of a tone), made by ffmpeg once per test binary.
const std::string& toneMp3() {
    static vxtest::TempDir* store = new vxtest::TempDir();
    static const std::string path = [] {
        const std::string file = store->file("tone.mp3");
        vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.25",
                       "-ac", "1", "-ar", "44100", "-b:a", "64k", file});
        return file;
    }();
    return path;
}

void copyTone(const std::string& to) {
    std::filesystem::create_directories(getFilePath(to));
    std::filesystem::copy_file(toneMp3(), to, std::filesystem::copy_options::overwrite_existing);
}

std::vector<std::string> entryPaths(TagCacheDirectory* folder) {
    std::vector<std::string> paths;
    for (unsigned i = 0; i < folder->getNbTags(); ++i)
        paths.push_back(folder->getTag(i)->path);
    return paths;
}

class Playlists : public ::testing::Test {
protected:
    void SetUp() override {
        music = dir.file("Music/");
        copyTone(music + "a.mp3");
        copyTone(music + "b.mp3");
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
    }
    TagCacheDirectory* open(const std::string& name, const std::string& content) {
        vxtest::writeFile(music + name, content);
        TagCacheDirectory* folder = cache->getFolder(music + name);
        EXPECT_EQ(1.0, folder->getProgress()) << name;
        EXPECT_FALSE(folder->modified) << name;
        return folder;
    }

    vxtest::TempDir dir;
    std::string music;
    std::unique_ptr<TagCache> cache;
};

TEST_F(Playlists, AnExtendedM3uWithASingerIsReadWrittenBackAndPlayedByOtherPrograms) {
    TagCacheDirectory* list = open("list.m3u",
                                   "#EXTM3U\r\n#EXTINF:1,Tone - A\r\n"
                                   "#EXTVLX: <singer>Ann</singer><lastplaytime>1700000000</lastplaytime>\r\n"
                                   "a.mp3\r\n\r\n#EXTINF:1,Tone - B\r\nb.mp3\r\n");
    ASSERT_EQ((std::vector<std::string>{music + "a.mp3", music + "b.mp3"}), entryPaths(list));
    EXPECT_EQ("Ann", list->getSinger(0));
    EXPECT_EQ(1700000000, list->getTagProps(0)->timePlayed);
    EXPECT_EQ("", list->getSinger(1));
    EXPECT_EQ(0, list->getTagProps(1)->timePlayed);
    // The entries are the disk folder's own tags, not copies.
    TagCacheDirectory* disk = cache->getFolder(music);
    ASSERT_EQ(2u, disk->getNbTags());
    EXPECT_TRUE(list->getTag(0) == disk->getTag(0) || list->getTag(0) == disk->getTag(1));
    EXPECT_FALSE(list->ownsTags);

    // An unchanged list is not written again (same inode and time).
    struct stat before {}, after {};
    ASSERT_EQ(0, stat((music + "list.m3u").c_str(), &before));
    EXPECT_TRUE(list->storeToM3u(list->path, true));
    ASSERT_EQ(0, stat((music + "list.m3u").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    list->setTimePlayed(1, 1700000100);
    EXPECT_TRUE(list->modified);
    EXPECT_TRUE(list->storeToM3u(list->path, true));
    EXPECT_FALSE(list->modified);
    vxtest::writeFile(dir.file("expected.m3u"),
                      "#EXTVLX: <singer>Ann</singer><lastplaytime>1700000000</lastplaytime>\na.mp3\n"
                      "#EXTVLX: <lastplaytime>1700000100</lastplaytime>\nb.mp3\n");
    EXPECT_TRUE(vxtest::runOk({"cmp", dir.file("expected.m3u"), music + "list.m3u"}));

    // Other players take every entry of the written list.
    ASSERT_TRUE(vxtest::requireTool("sox") && vxtest::requireTool("mpg123"));
    EXPECT_TRUE(vxtest::runOk({"sox", music + "list.m3u", dir.file("out.wav")}));
    const double one = strToDbl(vxtest::run({"soxi", "-D", music + "a.mp3"}).out);
    const vxtest::RunResult length = vxtest::run({"soxi", "-D", dir.file("out.wav")});
    EXPECT_GT(one, 0.2);
    EXPECT_NEAR(2 * one, strToDbl(length.out), 0.01) << length.out;
    const vxtest::RunResult played = vxtest::run({"mpg123", "-t", "-@", music + "list.m3u"});
    EXPECT_EQ(0, played.exitCode) << played.err;
    EXPECT_NE(std::string::npos, played.err.find("a.mp3")) << played.err;
    EXPECT_NE(std::string::npos, played.err.find("b.mp3")) << played.err;

    // Written elsewhere, the list keeps its own `modified`.
    list->setSinger(1, "Bo\nb");
    EXPECT_TRUE(list->storeToM3u(dir.file("copy.m3u"), false));
    EXPECT_TRUE(list->modified);
    EXPECT_EQ("#EXTVLX: <singer>Ann</singer><lastplaytime>1700000000</lastplaytime>\n" + music + "a.mp3\n" +
                  "#EXTVLX: <singer>Bo b</singer><lastplaytime>1700000100</lastplaytime>\n" + music + "b.mp3\n",
              vxtest::readFile(dir.file("copy.m3u")));
}

TEST_F(Playlists, LineFormsOfOtherPrograms) {
    copyTone(music + "Sub/c.mp3");
    copyTone(music + "caf\xC3\xA9.mp3");       // café in UTF-8
    copyTone(music + "\xE2\x82\xACuro.mp3");   // €uro: 0x80 in Windows-1252
    const std::string latinAbsolute = music + "caf\xE9.mp3";
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> expected;
        bool backslashes;
    } cases[] = {
        {"cr.m3u", "a.mp3\rSub/c.mp3\r", {music + "a.mp3", music + "Sub/c.mp3"}, false},
        {"back.m3u", "Sub\\c.mp3\nb.mp3\n", {music + "Sub/c.mp3", music + "b.mp3"}, true},
        {"bom.m3u8", "\xEF\xBB\xBF#EXTM3U\na.mp3\nb.mp3\n", {music + "a.mp3", music + "b.mp3"}, false},
        {"latin.m3u", "caf\xE9.mp3\n\x80uro.mp3\n" + latinAbsolute + "\n",
         {music + "caf\xC3\xA9.mp3", music + "\xE2\x82\xACuro.mp3", music + "caf\xC3\xA9.mp3"}, false},
        // An m3u8 line is UTF-8: converted only for the try beside the list.
        {"latin.m3u8", "caf\xE9.mp3\n" + latinAbsolute + "\n", {music + "caf\xC3\xA9.mp3", latinAbsolute}, false},
        {"absolute.m3u", music + "b.mp3\n  " + music + "a.mp3  \n", {music + "b.mp3", music + "a.mp3"}, false},
        {"missing.m3u", "gone.mp3\nnotes.txt\n", {"gone.mp3", "notes.txt"}, false},
        {"cut.m3u", std::string("a.mp3\nb.mp", 10), {music + "a.mp3", "b.mp"}, false},
        {"empty.m3u", "", {}, false},
        // "." and ".." parts and doubled "/" are resolved: one path, one row.
        {"Lists/up.m3u", "../a.mp3\n../Sub/./../b.mp3\n.//Sub/../../Music/Sub//c.mp3\n",
         {music + "a.mp3", music + "b.mp3", music + "Sub/c.mp3"}, false},
        {"dots.m3u", music + "Sub/../a.mp3\n", {music + "a.mp3"}, false},
    };
    std::filesystem::create_directories(music + "Lists");
    for (const auto& c : cases) {
        TagCacheDirectory* list = open(c.name, c.content);
        EXPECT_EQ(c.expected, entryPaths(list)) << c.name;
        EXPECT_EQ(c.backslashes, list->backslashPaths) << c.name;
    }
    EXPECT_EQ("1\n", tctest::sqlite(dir.file("tagcache.db"), "SELECT count(*) FROM files WHERE name LIKE '%/a.mp3'"));
    EXPECT_EQ("0\n", tctest::sqlite(dir.file("tagcache.db"),
                                    "SELECT (SELECT count(*) FROM files WHERE name LIKE '%/.%' OR name LIKE '%//%') + "
                                    "(SELECT count(*) FROM folders WHERE path LIKE '%/.%')"));
    // A missing list file gives an empty list that counts as loaded.
    TagCacheDirectory* none = cache->getFolder(music + "none.m3u");
    EXPECT_EQ(0u, none->getNbTags());
    EXPECT_TRUE(none->loaded);

    // "\" separators are written back as they were read.
    TagCacheDirectory* back = cache->getFolderFromCacheOnly(music + "back.m3u");
    ASSERT_NE(nullptr, back);
    back->moveItem(1, 0);
    EXPECT_TRUE(back->storeToM3u(back->path, true));
    EXPECT_EQ("b.mp3\nSub\\c.mp3\n", vxtest::readFile(music + "back.m3u"));
}

TEST_F(Playlists, LinesRelativeToTheVolumeRootHoldingTheList) {
    // A volume root in the Linux sense: /mnt/NAME (root) or /home/USER.
    std::string base;
    const std::string mnt = "/mnt/vx-playlist-" + std::to_string(getpid());
    if (access("/mnt", W_OK) == 0 && std::filesystem::create_directories(mnt))
        base = mnt;
    else if (const char* home = getenv("HOME"); home && isLeft(home, "/home/") && !getFileRoot(std::string(home) + "/x").empty())
        base = std::string(home) + "/.vx-playlist-" + std::to_string(getpid());
    ASSERT_FALSE(base.empty()) << "no volume or home root to write into";
    const std::string root = getFileRoot(base + "/x");
    const std::string inRoot = base.substr(root.size());  // the part after the root, from "/"
    struct Cleanup {
        std::string path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{base};
    copyTone(base + "/Music/x.mp3");
    std::filesystem::create_directories(base + "/Lists");
    vxtest::writeFile(base + "/Lists/list.m3u", inRoot + "/Music/x.mp3\n" + music + "a.mp3\n");
    TagCacheDirectory* list = cache->getFolder(base + "/Lists/list.m3u");
    // The first line names the file under the root; the second is a path
    // outside every root, which keeps its meaning.
    EXPECT_EQ((std::vector<std::string>{base + "/Music/x.mp3", music + "a.mp3"}), entryPaths(list));
    list->moveItem(0, 0);
    EXPECT_TRUE(list->storeToM3u(list->path, true));
    EXPECT_EQ(inRoot + "/Music/x.mp3\n" + music + "a.mp3\n", vxtest::readFile(base + "/Lists/list.m3u"));
}

TEST_F(Playlists, AFailedWriteKeepsTheOldFileAndModified) {
    TagCacheDirectory* list = open("list.m3u", "a.mp3\nb.mp3\n");
    list->removeTag("", 0);
    ASSERT_TRUE(list->modified);
    std::filesystem::permissions(music, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root writes anywhere: the write runs with the file-system identity of
    // an ordinary user, which drops that right for this thread.
    const bool root = geteuid() == 0;
    if (root)
        setfsuid(65534);
    const bool stored = list->storeToM3u(list->path, true);
    if (root)
        setfsuid(0);
    std::filesystem::permissions(music, std::filesystem::perms::owner_all);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(list->modified);
    EXPECT_EQ("a.mp3\nb.mp3\n", vxtest::readFile(music + "list.m3u"));
    EXPECT_EQ((std::vector<std::string>{"list.m3u"}),
              [&] {
                  std::vector<std::string> lists;
                  for (const std::string& name : vxtest::folderEntries(music))
                      if (name.find("list.m3u") != std::string::npos)
                          lists.push_back(name);
                  return lists;
              }());
    // A later save tries again.
    EXPECT_TRUE(list->storeToM3u(list->path, true));
    EXPECT_EQ("b.mp3\n", vxtest::readFile(music + "list.m3u"));
}

// A list whose load was cut short (a request for another folder stops it)
// holds only its first songs: neither a save to another file nor one to its
// own file writes that part, each says why, and the running program's saves
// do not take it up. Loaded completely, an edit is listed and written whole.
TEST_F(Playlists, AListStillLoadingIsNeverWrittenAsAPartOfItself) {
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += i % 2 ? "b.mp3\n" : "a.mp3\n";
    vxtest::writeFile(music + "long.m3u", lines);
    TagCacheDirectory* list = cache->getFolder(music + "long.m3u", true, false, false, 2);
    list->stopRequested = true;
    list->update();
    ASSERT_LT(list->getProgress(), 1.0);
    ASSERT_EQ(1u, list->getNbTags());

    std::string why;
    EXPECT_FALSE(list->storeToM3u(music + "copy.m3u", true, &why));
    EXPECT_NE(std::string::npos, why.find("still being loaded")) << why;
    EXPECT_FALSE(FileExist(music + "copy.m3u"));
    list->addTag(list->getTag(0), false);  // the DJ adds a song meanwhile
    ASSERT_TRUE(list->modified);
    EXPECT_FALSE(list->storeToM3u(list->path, true));
    EXPECT_TRUE(cache->changedPlaylists().empty());
    EXPECT_FALSE(cache->storePlaylist(list->path, true));
    EXPECT_EQ(lines, vxtest::readFile(music + "long.m3u"));

    list->update();
    ASSERT_EQ(1.0, list->getProgress());
    list->removeTag("", 0);
    EXPECT_EQ((std::vector<std::string>{list->path}), cache->changedPlaylists());
    EXPECT_TRUE(cache->storePlaylist(list->path, true));
    EXPECT_EQ(lines.substr(6), vxtest::readFile(music + "long.m3u"));
    EXPECT_TRUE(cache->changedPlaylists().empty());
}

TEST_F(Playlists, AWplWrittenByPythonListsItsSongs) {
    copyTone(music + "R&B <mix>.mp3");
    copyTone(music + "Sub/c.mp3");
    const std::string script = R"(
import sys
import xml.etree.ElementTree as ET
smil = ET.Element('smil')
head = ET.SubElement(smil, 'head')
ET.SubElement(head, 'title').text = 'R&B'
seq = ET.SubElement(ET.SubElement(smil, 'body'), 'seq')
for src in sys.argv[2:]:
    ET.SubElement(seq, 'media', src=src)
ET.ElementTree(smil).write(sys.argv[1], encoding='utf-8', xml_declaration=True)
)";
    tagtest::runPython(script, {music + "list.wpl", "R&B <mix>.mp3", "Sub\\c.mp3", music + "a.mp3"});
    ASSERT_NE(std::string::npos, vxtest::readFile(music + "list.wpl").find("R&amp;B &lt;mix&gt;.mp3"));
    TagCacheDirectory* list = cache->getFolder(music + "list.wpl");
    EXPECT_EQ((std::vector<std::string>{music + "R&B <mix>.mp3", music + "Sub/c.mp3", music + "a.mp3"}),
              entryPaths(list));
    EXPECT_TRUE(list->loaded);

    // Cut short: whatever the reader finds, it ends loaded and empty.
    const std::string whole = vxtest::readFile(music + "list.wpl");
    vxtest::writeFile(music + "cut.wpl", whole.substr(0, whole.size() / 2));
    TagCacheDirectory* cut = cache->getFolder(music + "cut.wpl");
    EXPECT_TRUE(cut->loaded);
    EXPECT_EQ(0u, cut->getNbTags());
}

TEST(PlaylistType, ByTheLastFourCharacters) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {{"List.M3U", true}, {"a.spl", true}, {"a.m3u8", false}, {"a.wpl", false}, {"m3u", false},
                 {".m3u", true}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, TagCacheDirectory::isValidPlaylistType(c.name)) << c.name;
}

} // namespace
