// Sorting a folder's entries by frames and named keys, the shuffle, the
// folder picture (choice, fit and size cache) and the sorted-set insertion.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "ID3v2Tag.h"
#include "Picture.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TagCacheTestUtil.h"

namespace {

class Sorting : public ::testing::Test {
protected:
    void SetUp() override { cache = std::make_unique<TagCache>(dir.file("tagcache.db")); }
    // A folder (no disk behind it) whose entries have these paths and frames
    // ("ID=value" each).
    std::unique_ptr<TagCacheDirectory> folderOf(const std::vector<std::vector<std::string>>& entries,
                                                const std::string& where = "/m/List/") {
        auto folder =
            std::make_unique<TagCacheDirectory>(where, cache->databases[0], cache.get(), true, false, true);
        for (const auto& specs : entries) {
            auto* tag = new CID3v2Tag();
            tag->path = specs[0];
            for (size_t i = 1; i < specs.size(); ++i) {
                const size_t eq = specs[i].find('=');
                tag->setFrame(specs[i].substr(0, eq), specs[i].substr(eq + 1));
            }
            folder->addTag(tag, false);
        }
        return folder;
    }
    static std::string order(TagCacheDirectory& folder) {
        std::string text;
        for (unsigned i = 0; i < folder.getNbTags(); ++i)
            text += (i ? " " : "") + folder.getTag(i)->path;
        return text;
    }

    vxtest::TempDir dir;
    std::unique_ptr<TagCache> cache;
};

TEST_F(Sorting, FramesNumbersAndToggles) {
    auto folder = folderOf({{"a", "TRCK=10", "TIT2=10", "TPE1=B"},
                            {"b", "TRCK=2", "TIT2=2", "TPE1=A"},
                            {"c", "TRCK=1", "TIT2=x", "TPE1=b"},
                            {"d", "TIT2=y"}});
    folder->sort("TRCK", false);
    EXPECT_EQ("d c b a", order(*folder));  // no frame first; "2" before "10"
    folder->sort("TIT2", false);
    EXPECT_EQ("a b c d", order(*folder));  // as text "10" before "2"
    folder->sort("TIT2", false);
    EXPECT_EQ("a b c d", order(*folder));  // same key, no toggle: nothing
    folder->sort("TIT2", true);
    EXPECT_EQ("d c b a", order(*folder));
    folder->sort("TPE1", false);  // a new key sorts ascending; same artist by title
    EXPECT_EQ("d b a c", order(*folder));
    folder->sort("TPE1", true);
    EXPECT_EQ("c a b d", order(*folder));
    EXPECT_TRUE(folder->numericSort == false && folder->sorted);
}

// A larger list of artists in mixed letter case, some missing, with and
// without a title, checked pair by pair against strcasecmp (the C library's
// comparison ignoring ASCII case, up to the first NUL): ascending, then
// toggled; by a number; and each entry's list information travels with it.
TEST_F(Sorting, ManyEntriesInTheOrderOfStrcasecmp) {
    const char* const artists[] = {"Abba", "abba", "ABBA", "Zed", "zed", "a", "", "Beta\xC3\xA9", "beta\xC3\x89",
                                   "Beta", "ab\0z", "ab", "12", "9"};
    std::vector<std::vector<std::string>> entries;
    srand(7);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> e = {std::to_string(i)};
        const int a = rand() % 15;  // 14: no artist
        if (a < 14)
            e.push_back("TPE1=" + std::string(artists[a], a == 10 ? 4 : strlen(artists[a])));
        if (rand() % 4)
            e.push_back("TIT2=" + std::string(1, char('a' + rand() % 3)) + (rand() % 2 ? "X" : "x"));
        e.push_back("TRCK=" + std::to_string(rand() % 40));
        entries.push_back(e);
    }
    auto folder = folderOf(entries);
    auto frame = [](CID3v2Tag* tag, const char* id) { return tag->getFrame(id); };
    // strcasecmp's order of two entries by a frame: absent first.
    auto byText = [&](CID3v2Tag* x, CID3v2Tag* y, const char* id) {
        const std::string *a = frame(x, id), *b = frame(y, id);
        if (!a || !b)
            return a == b ? 0 : (a ? 1 : -1);
        const int c = strcasecmp(a->c_str(), b->c_str());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    auto check = [&](bool descending) {
        for (unsigned i = 0; i + 1 < folder->getNbTags(); ++i) {
            CID3v2Tag *x = folder->getTag(i), *y = folder->getTag(i + 1);
            if (descending)
                std::swap(x, y);
            const int artist = byText(x, y, "TPE1");
            ASSERT_LE(artist, 0) << i;
            if (artist == 0)
                ASSERT_LE(byText(x, y, "TIT2"), 0) << i;  // the title decides
        }
    };
    folder->sort("TPE1", false);
    check(false);
    folder->sort("TPE1", true);
    check(true);
    folder->sort("TRCK", false);
    for (unsigned i = 0; i + 1 < folder->getNbTags(); ++i)
        ASSERT_LE(std::stoi(*folder->getTag(i)->getFrame("TRCK")), std::stoi(*folder->getTag(i + 1)->getFrame("TRCK")));
    std::vector<int> seen;
    for (unsigned i = 0; i < folder->getNbTags(); ++i) {
        seen.push_back(std::stoi(folder->getTag(i)->path));
        EXPECT_EQ(seen.back() + 1, folder->getTagProps((int)i)->order);
    }
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(i, seen[(size_t)i]);
}

TEST_F(Sorting, NamedKeys) {
    auto folder = folderOf({{"/a/b.mp3", "TIT2=2"}, {"/a/b.flac", "TIT2=1"}, {"/a.mp", "TIT2=3"}});
    folder->sort("Extension", false);
    EXPECT_EQ("/a.mp /a/b.flac /a/b.mp3", order(*folder));
    folder->sort("kbps", false);  // no value: the title decides
    EXPECT_EQ("/a/b.flac /a/b.mp3 /a.mp", order(*folder));

    // TimePlayed: the list's own times when both have one, else the tags' last plays.
    auto played = folderOf({{"p", "TIT2=p"}, {"q", "TIT2=q"}, {"r", "TIT2=r"}});
    played->getTag(0)->lastPlayed = 30;
    played->getTag(1)->lastPlayed = 10;
    played->getTag(2)->lastPlayed = 20;
    played->setTimePlayed(0, 5);
    played->setTimePlayed(2, 1);
    played->sort("TimePlayed", false);
    EXPECT_EQ("q r p", order(*played));  // q has no list time: last plays 10 20 30
    played->setTimePlayed(0, 100);  // q, now first
    played->sorted = false;
    played->sort("TimePlayed", false);
    EXPECT_EQ("r p q", order(*played));  // all have list times: 1 5 100
    played->sort("Order", false);
    EXPECT_EQ("p q r", order(*played));  // the order of adding

    // Shuffle keeps every entry once.
    std::vector<std::vector<std::string>> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({std::to_string(i)});
    auto shuffled = folderOf(many);
    shuffled->sort("Shuffle", false);
    std::vector<int> seen;
    for (unsigned i = 0; i < shuffled->getNbTags(); ++i)
        seen.push_back(std::stoi(shuffled->getTag(i)->path));
    EXPECT_NE(seen, [] { std::vector<int> v(200); for (int i = 0; i < 200; ++i) v[i] = i; return v; }());
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(i, seen[(size_t)i]);
    // The list information travels with its entry.
    for (unsigned i = 0; i < shuffled->getNbTags(); ++i)
        EXPECT_EQ(std::stoi(shuffled->getTag(i)->path) + 1, shuffled->getTagProps((int)i)->order);
}

TEST_F(Sorting, InsertUniqueIntoSortedVector) {
    std::vector<int> values;
    EXPECT_TRUE(TagCacheDirectory::insertUniqueIntIntoSortedVector(values, 5));
    EXPECT_TRUE(TagCacheDirectory::insertUniqueIntIntoSortedVector(values, 3));
    EXPECT_TRUE(TagCacheDirectory::insertUniqueIntIntoSortedVector(values, 9));
    EXPECT_FALSE(TagCacheDirectory::insertUniqueIntIntoSortedVector(values, 3));
    EXPECT_FALSE(TagCacheDirectory::insertUniqueIntIntoSortedVector(values, 9));
    EXPECT_TRUE(TagCacheDirectory::insertUniqueIntIntoSortedVector(values, 4));
    EXPECT_EQ((std::vector<int>{3, 4, 5, 9}), values);
}

// Pictures made by ffmpeg.
void makeJpeg(const std::string& path, int width, int height) {
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "color=red:s=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v",
                               "1", path}));
}

TEST_F(Sorting, FolderPictures) {
    const std::string covers = dir.file("covers/");
    std::filesystem::create_directories(covers);
    makeJpeg(covers + "cover.jpg", 50, 50);
    makeJpeg(covers + "Folder.JPG", 600, 400);
    auto folder = folderOf({}, covers);
    folder->readFilesAndFoldersFromDisk();
    CPicture* fitted = folder->getPicture(100, 100);
    ASSERT_NE(nullptr, fitted);
    EXPECT_EQ(100, fitted->width);
    EXPECT_EQ(66, fitted->height);
    EXPECT_EQ(fitted, folder->getPicture(100, 100));  // the size cache
    EXPECT_EQ(fitted, folder->getPicture(100, 80));
    CPicture* whole = folder->getPicture(0, 0);
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(600, whole->width);
    EXPECT_EQ(400, whole->height);
    EXPECT_EQ(2u, folder->pictures.size());

    // Only a back picture: shown with five entries, not with six.
    const std::string back = dir.file("back/");
    std::filesystem::create_directories(back);
    makeJpeg(back + "back.jpg", 40, 30);
    std::vector<std::vector<std::string>> five(5, std::vector<std::string>{"t"});
    auto fiveTracks = folderOf(five, back);
    fiveTracks->readFilesAndFoldersFromDisk();
    CPicture* shown = fiveTracks->getPicture(100, 100);
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(40, shown->width);
    five.push_back({"t"});
    auto sixTracks = folderOf(five, back);
    sixTracks->readFilesAndFoldersFromDisk();
    EXPECT_EQ(nullptr, sixTracks->getPicture(100, 100));

    // A picture that cannot be loaded: null, nothing cached.
    const std::string broken = dir.file("broken/");
    std::filesystem::create_directories(broken);
    vxtest::writeFile(broken + "front.png", "not a picture");
    auto brokenFolder = folderOf({}, broken);
    brokenFolder->readFilesAndFoldersFromDisk();
    EXPECT_EQ(nullptr, brokenFolder->getPicture(10, 10));
    EXPECT_TRUE(brokenFolder->pictures.empty());
}

} // namespace
