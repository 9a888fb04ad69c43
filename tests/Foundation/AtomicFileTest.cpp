// Atomic file replacement: the path holds either the old or the new contents,
// a failed write leaves the original and no temporary file behind.
#include "PlatformIndependent.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {


mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `body` in a child process whose files may not grow past `limit`
// bytes (writes beyond it fail with EFBIG); `body` gives the child's exit code.
template <typename Body>
int withFileSizeLimit(rlim_t limit, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(AtomicFile, WholeBufferReplacesOrCreates) {
    vxtest::TempDir dir;
    const std::string path = dir.file("settings.ini");
    const std::string first("new\0file", 8);
    ASSERT_TRUE(writeFileAtomic(path, first.data(), first.size()));
    EXPECT_EQ(vxtest::readFile(path), first);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(modeOf(path), 0666u & ~mask);

    ASSERT_TRUE(writeFileAtomic(path, "x", 1));
    EXPECT_EQ(vxtest::readFile(path), "x");
    ASSERT_TRUE(writeFileAtomic(path, nullptr, 0));
    EXPECT_EQ(vxtest::readFile(path), "");
    EXPECT_EQ(vxtest::folderEntries(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST(AtomicFile, StreamingKeepsModeAndNamedTemp) {
    vxtest::TempDir dir;
    const std::string path = dir.file("song.mp3");
    ASSERT_TRUE(vxtest::writeFile(path, "old"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(vxtest::writeFile(path + "_tmp", "stale leftover"));
    {
        AtomicFileWriter writer(path, "_tmp", true);
        ASSERT_TRUE(writer.isOpen());
        EXPECT_EQ(writer.tempPath(), path + "_tmp");
        EXPECT_TRUE(writer.write("ab", 2));
        EXPECT_TRUE(writer.write("cd", 2));
        EXPECT_EQ(vxtest::readFile(path), "old");  // nothing visible before the commit
        EXPECT_TRUE(writer.commit());
    }
    EXPECT_EQ(vxtest::readFile(path), "abcd");
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(vxtest::folderEntries(dir.path()), std::vector<std::string>{"song.mp3"});
}

TEST(AtomicFile, LinkStaysAndItsFileIsReplaced) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeDirectory(dir.file("music")));
    const std::string song = dir.file("music/song.mp3");
    ASSERT_TRUE(vxtest::writeFile(song, "old"));
    ASSERT_EQ(chmod(song.c_str(), 0604), 0);
    const std::string link = dir.file("link.mp3");
    ASSERT_EQ(symlink("music/song.mp3", link.c_str()), 0);
    {
        AtomicFileWriter writer(link, "_tmp", true);
        EXPECT_EQ(writer.tempPath(), song + "_tmp");
        EXPECT_TRUE(writer.write("new", 3) && writer.commit());
    }
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(vxtest::readFile(song), "new");
    EXPECT_EQ(modeOf(song), 0604u);
    EXPECT_EQ(vxtest::folderEntries(dir.file("music")), std::vector<std::string>{"song.mp3"});
}

TEST(AtomicFile, FailuresLeaveTheOriginalAndNoTemporaryFile) {
    vxtest::TempDir dir;
    const std::string path = dir.file("set.ini");
    ASSERT_TRUE(vxtest::writeFile(path, "original"));

    // Abandoned in the middle: destroyed without a commit.
    {
        AtomicFileWriter writer(path);
        ASSERT_TRUE(writer.isOpen());
        ASSERT_TRUE(writer.write("partial", 7));
    }
    EXPECT_EQ(vxtest::readFile(path), "original");
    EXPECT_EQ(vxtest::folderEntries(dir.path()), std::vector<std::string>{"set.ini"});

    // A write that fails half way (the file may not grow past 4 KiB).
    const std::vector<char> big(64 * 1024, 'z');
    for (const char* suffix : {"", "_tmp"}) {
        SCOPED_TRACE(std::string("temp suffix '") + suffix + "'");
        // The child reports 0 for a write that passed, 1 for a failure told
        // as the file's growth refused, 2 for a failure with another reason.
        const int code = withFileSizeLimit(4096, [&] {
            std::string why;
            if (*suffix == 0) {
                if (writeFileAtomic(path, big.data(), big.size(), false, &why)) return 0;
            } else {
                AtomicFileWriter writer(path, suffix, true);
                if (writer.write(big.data(), 1000) && writer.write(big.data(), big.size()) && writer.commit()) return 0;
                why = writer.failureReason();
            }
            return why == "File too large" ? 1 : 2;
        });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(vxtest::readFile(path), "original");
        EXPECT_EQ(vxtest::folderEntries(dir.path()), std::vector<std::string>{"set.ini"});
    }

    // Writes after a failure stay refused, and commit reports it.
    AtomicFileWriter writer(dir.file("missing/x.ini"));
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.write("a", 1));
    EXPECT_FALSE(writer.commit());
}

TEST(AtomicFile, TargetsThatCannotBeWritten) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeDirectory(dir.file("folder")));
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing folder", dir.file("missing/a.ini"), "No such file or directory"},
        {"empty path", "", "Is a directory"},
        {"path naming a folder", dir.file("folder"), "Is a directory"},
        {"path ending in a slash", dir.file("folder/"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(writeFileAtomic(c.path, "abc", 3, false, &why));
        EXPECT_EQ(why, c.reason);  // in the system's words, for the performer's message
    }
    EXPECT_TRUE(DirExist(dir.file("folder")));
    EXPECT_TRUE(vxtest::folderEntries(dir.file("folder")).empty());
    EXPECT_EQ(vxtest::folderEntries(dir.path()), std::vector<std::string>{"folder"});
}

namespace {

// What killed saves of a file left behind goes with its next save; the
// temporary files of other files, and names that only look alike, stay.
TEST(AtomicFile, SaveRemovesItsOwnStaleTemporaryFiles) {
    vxtest::TempDir dir;
    const std::string path = dir.file("set.txt");
    const std::vector<std::string> stale = {"set.txt.tmp-0123456789abcdef", "set.txt.tmp-fedcba9876543210",
                                            "set.txt_tmp"};
    const std::vector<std::string> others = {"other.txt.tmp-0123456789abcdef", "set.txt.tmp-0123456789abcdeX",
                                             "set.txt.tmp-0123", "xset.txt.tmp-0123456789abcdef"};
    for (const auto& name : stale) ASSERT_TRUE(vxtest::writeFile(dir.file(name), "half"));
    for (const auto& name : others) ASSERT_TRUE(vxtest::writeFile(dir.file(name), "other"));
    ASSERT_TRUE(writeFileAtomic(path, "new", 3));
    EXPECT_EQ(vxtest::readFile(path), "new");
    EXPECT_FALSE(FileExist(dir.file(stale[0])));
    EXPECT_FALSE(FileExist(dir.file(stale[1])));
    EXPECT_TRUE(FileExist(dir.file("set.txt_tmp")));  // another writer's suffix: only a writer with it removes it
    for (const auto& name : others) EXPECT_TRUE(FileExist(dir.file(name))) << name;
    // With the suffix both kinds go.
    removeStaleTemporaryFiles(path, "_tmp");
    for (const auto& name : stale) EXPECT_FALSE(FileExist(dir.file(name))) << name;
}

}  // namespace
