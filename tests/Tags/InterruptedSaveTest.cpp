// Saves killed half-way: a child process saves one file over and over and is
// killed (SIGKILL) at a random moment. Each time the file must hold one whole
// version, old or new, and at most one temporary file may lie beside it; a
// save after the last kill must leave none. Covered: the tag writer's copy
// path ("<path>_tmp") and its in-place path (which must also clear a copy
// left by a killed copy-path save), and the sample-set file (the atomic
// writer's unique temporary names).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <random>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SampleSetFile.h"
#include "TestSupport.h"

namespace {

// Names in `folder` other than `keep`.
std::vector<std::string> othersIn(const std::string& folder, const std::string& keep) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != keep) names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Kills a child that runs save(1), save(2) ... on `path` after a random
// delay below `maxDelayUs`, `rounds` times, and more (up to ten times as
// many) until a kill has left a temporary file. After each kill `whole` must
// accept the file and at most one other file may be in its folder.
void killMidSave(const std::string& folder, const std::string& name, const std::function<bool(int)>& save,
                 const std::function<bool(const std::string&)>& whole, int rounds, int maxDelayUs, int* orphans) {
    std::mt19937 random(12345);
    for (int round = 0; round < rounds || (*orphans == 0 && round < 10 * rounds); ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (int i = 1;; ++i) {
                save(round * 100000 + i);
                if (i == 1 && ::write(ready[1], "x", 1) != 1) _exit(2);  // one save done: the rest run into the kill
            }
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        usleep(std::uniform_int_distribution<int>(0, maxDelayUs)(random));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(whole(vxtest::readFile(folder + "/" + name)));
        const std::vector<std::string> left = othersIn(folder, name);
        EXPECT_LE(left.size(), 1u);
        *orphans += int(left.size());
    }
}

// ---- tags ----

const std::string audio = [] {
    std::string bytes(1 << 20, '\0');  // 1 MB of stand-in sound, copied on every copy-path save
    std::mt19937 random(7);
    for (char& c : bytes) c = char(random() & 0x7F);
    return bytes;
}();

std::string title(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "round %09d", n);
    return text;
}

// A tag with the title of `n`; `grow` bytes of comment make every save
// outgrow the last one's space (the copy path).
bool saveTag(const std::string& path, int n, size_t grow) {
    CID3v2Tag tag;
    tag.setFrame("TIT2", title(n));
    tag.setFrame("TPE1", std::string("artist"));
    if (grow > 0) tag.setFrameTXXX("filler", std::string(grow * size_t(n % 100000 + 1), 'f'));
    return tag.writeToID3v2(path);
}

// A readable tag with one of our titles, followed by exactly the sound.
bool wholeTagged(const std::string& path, const std::string& bytes) {
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0) return false;
    const size_t body = size_t(bytes[6] & 0x7F) << 21 | size_t(bytes[7] & 0x7F) << 14 |
                        size_t(bytes[8] & 0x7F) << 7 | size_t(bytes[9] & 0x7F);
    if (bytes.size() != 10 + body + audio.size() || bytes.compare(10 + body, std::string::npos, audio) != 0) {
        return false;
    }
    CID3v2Tag tag;
    if (!tag.readFromID3v2(path)) return false;
    const std::string* t = tag.getFrame("TIT2");
    return t && t->size() == title(0).size() && t->compare(0, 6, "round ") == 0;
}

TEST(InterruptedSave, TagSavesOnBothPathsLeaveAWholeFileAndNoOrphan) {
    vxtest::TempDir dir;
    const std::string path = dir.file("song.mp3");
    ASSERT_TRUE(vxtest::writeFile(path, audio));
    auto whole = [&](const std::string& bytes) { return wholeTagged(path, bytes); };
    int orphans = 0;
    // Copy path: every save writes a bigger tag and the whole sound to "<path>_tmp".
    killMidSave(dir.path(), "song.mp3", [&](int n) { return saveTag(path, n, 300); }, whole, 10, 30000, &orphans);
    EXPECT_GT(orphans, 0) << "no kill hit a copy half-way";
    // In-place path: small tags fit the space the copies left.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    killMidSave(dir.path(), "song.mp3", [&](int n) { return saveTag(path, n, 0); }, whole, 10, 3000, &orphans);
    // The next save (in place) leaves the new version and nothing else.
    ASSERT_TRUE(saveTag(path, 424242, 0));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the in-place path rewrote the file";
    const std::string bytes = vxtest::readFile(path);
    EXPECT_TRUE(wholeTagged(path, bytes));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromID3v2(path));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), title(424242));
    EXPECT_TRUE(othersIn(dir.path(), "song.mp3").empty());
}

// ---- sample sets ----

std::string slotText(int n) {
    std::string text = "\"SOURCEFILE\",\"" + title(n) + "\"\n";
    for (int i = 0; i < 200; ++i) text += "\"VOLUME\",\"" + std::to_string(n) + "\"\n";
    return text;
}

bool wholeSlot(const std::string& bytes) {
    const size_t start = std::string("\"SOURCEFILE\",\"round ").size();
    if (bytes.size() < start + 9) return false;
    return bytes == slotText(std::atoi(bytes.substr(start, 9).c_str()));
}

TEST(InterruptedSave, SampleSetSavesLeaveAWholeFileAndNoOrphan) {
    vxtest::TempDir dir;
    const std::string path = dir.file("slot1.txt");
    ASSERT_TRUE(SampleSetFile::write(path, slotText(0)));
    int orphans = 0;
    killMidSave(dir.path(), "slot1.txt", [&](int n) { return SampleSetFile::write(path, slotText(n)); }, wholeSlot,
                20, 3000, &orphans);
    EXPECT_GT(orphans, 0) << "no kill hit a save half-way";
    ASSERT_TRUE(SampleSetFile::write(path, slotText(777)));
    EXPECT_EQ(SampleSetFile::read(path), slotText(777));
    EXPECT_TRUE(othersIn(dir.path(), "slot1.txt").empty());
}

}  // namespace
