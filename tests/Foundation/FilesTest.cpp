// File operations, AIFF byte-order fields and the program's places.
#include "PlatformIndependent.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::string_literals;

TEST(Files, ExistenceAndOpening) {
    vxtest::TempDir dir;
    const std::string path = dir.file("a.bin");
    ASSERT_TRUE(vxtest::writeFile(path, "0123456789"));

    EXPECT_TRUE(FileExist(path));
    EXPECT_FALSE(FileExist(dir.file("missing")));
    EXPECT_FALSE(FileExist(dir.path()));  // a folder is no file
    EXPECT_TRUE(DirExist(dir.path()));
    EXPECT_TRUE(DirExist(path));  // a file counts too
    EXPECT_FALSE(DirExist(dir.file("missing")));

    struct Case {
        const char* mode;
        int64_t position;  // where the file stands after opening with a size out
    };
    const Case cases[] = {{"rb", 0}, {"rbS", 0}, {"r+b", 0}, {"ab", 10}};
    for (const Case& c : cases) {
        int64_t size = -1;
        FILE* file = fileOpen(path, c.mode, &size);
        ASSERT_NE(file, nullptr) << c.mode;
        EXPECT_EQ(size, 10) << c.mode;
        EXPECT_EQ(ftello(file), c.position) << c.mode;
        fclose(file);
    }
    int64_t size = 77;
    EXPECT_EQ(fileOpen(dir.file("missing"), "rb", &size), nullptr);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(fileOpen(dir.path(), "rb", &size), nullptr);
    EXPECT_EQ(fileOpen(path, nullptr), nullptr);
    FILE* created = fileOpen(dir.file("new.txt"), "w+b", &size);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(size, 0);
    fclose(created);
}

TEST(Files, ReadContents) {
    vxtest::TempDir dir;
    const std::string path = dir.file("nul.bin");
    const std::string bytes = "ab\0cd\0"s;
    ASSERT_TRUE(vxtest::writeFile(path, bytes));
    EXPECT_EQ(readFileContents(path, 0), bytes);
    EXPECT_EQ(readFileContents(path), bytes);
    EXPECT_EQ(readFileContents(path, 3), "cd\0"s);
    EXPECT_EQ(readFileContents(path, 6), "");   // offset equal to the size
    EXPECT_EQ(readFileContents(path, 60), "");
    EXPECT_EQ(readFileContents(path, -1), "");
    EXPECT_EQ(readFileContents(dir.file("missing"), 0), "");
    EXPECT_EQ(readFileContents(dir.path(), 0), "");
    ASSERT_TRUE(vxtest::writeFile(dir.file("empty"), ""));
    EXPECT_EQ(readFileContents(dir.file("empty"), 0), "");

    // The whole-file view, below and above the size read into huge pages
    // (a size that is no multiple of a page).
    std::string large(5 * 1024 * 1024 + 123, 'x');
    for (size_t i = 0; i < large.size(); i += 4099) large[i] = char('a' + i % 26);
    ASSERT_TRUE(vxtest::writeFile(dir.file("large.txt"), large));
    EXPECT_EQ(FileBytes(path).view(), bytes);
    EXPECT_TRUE(FileBytes(dir.file("large.txt")).view() == large);
    EXPECT_TRUE(FileBytes(dir.file("missing")).view().empty());
    EXPECT_TRUE(FileBytes(dir.path()).view().empty());
    EXPECT_TRUE(FileBytes(dir.file("empty")).view().empty());
}

TEST(Files, FoldersRenameDeleteAndTimes) {
    vxtest::TempDir dir;
    const std::string folder = dir.file("sub");
    EXPECT_TRUE(makeDirectory(folder));
    EXPECT_FALSE(makeDirectory(folder));  // exists already
    EXPECT_FALSE(makeDirectory(dir.file("x/y/z")));  // parents are not made

    const std::string a = folder + "/a.txt", b = folder + "/b.txt";
    ASSERT_TRUE(vxtest::writeFile(a, "hello"));
    ASSERT_EQ(truncate(a.c_str(), (int64_t(1) << 32) + 5), 0);  // sparse: size beyond 32 bits
    time_t modified = 0, created = 0;
    uint32_t size = 0;
    EXPECT_TRUE(getFileTimes(a, &modified, &created, &size));
    EXPECT_EQ(size, 5u);  // the low 32 bits of the size
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(modified, st.st_mtime);
    EXPECT_EQ(created, st.st_ctime);
    EXPECT_EQ(getFileModifiedTime(a), st.st_mtime);
    EXPECT_EQ(getFileCreationTime(a), st.st_ctime);
    EXPECT_TRUE(getFileTimes(a));
    EXPECT_FALSE(getFileTimes(dir.file("missing")));
    EXPECT_EQ(getFileModifiedTime(dir.file("missing")), 0);
    EXPECT_EQ(getFileCreationTime(dir.file("missing")), 0);

    EXPECT_TRUE(renameFile(a, b));
    EXPECT_FALSE(FileExist(a));
    EXPECT_TRUE(FileExist(b));
    EXPECT_FALSE(renameFile(a, b));

    EXPECT_FALSE(setFileCreationTime(b, 0));

    EXPECT_FALSE(deleteFile(b, true));  // no desktop to ask: nothing is deleted
    EXPECT_TRUE(FileExist(b));
    EXPECT_TRUE(deleteFile(b));
    EXPECT_FALSE(FileExist(b));
    EXPECT_FALSE(deleteFile(b));
}

// A copy is byte-identical (cmp agrees) across block boundaries and with NUL
// bytes; an existing target is replaced only when asked, a folder never; a
// failed copy leaves the target as it was and no temporary file behind.
TEST(Files, CopyFile) {
    vxtest::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += char(i * 7 % 256);
    const std::string src = dir.file("src.bin"), dst = dir.file("dst.bin"), old = dir.file("old.txt");
    ASSERT_TRUE(vxtest::writeFile(src, bytes));
    ASSERT_TRUE(vxtest::writeFile(old, "old"));

    EXPECT_TRUE(copyFile(src, dst, false));
    EXPECT_TRUE(vxtest::runOk({"cmp", src, dst}));

    EXPECT_FALSE(copyFile(src, old, false));  // existing target, no overwrite
    EXPECT_EQ(readFileContents(old), "old");
    EXPECT_TRUE(copyFile(src, old, true));
    EXPECT_TRUE(vxtest::runOk({"cmp", src, old}));

    ASSERT_TRUE(vxtest::writeFile(dir.file("empty"), ""));
    EXPECT_TRUE(copyFile(dir.file("empty"), dst, true));
    EXPECT_EQ(readFileContents(dst), "");

    // Each refusal says why, for the performer's message.
    ASSERT_TRUE(makeDirectory(dir.file("sub")));
    const struct {
        std::string from, to;
        const char* why;
    } refused[] = {
        {dir.file("missing"), dst, "No such file or directory"},
        {dir.path(), dir.file("x"), "the source is not a regular file"},  // a folder is not copied
        {src, dir.file("sub"), "the target is a folder or another special file"},  // nor copied over
        {src, dir.file("nofolder/x.bin"), "No such file or directory"},
    };
    for (const auto& r : refused) {
        std::string why;
        EXPECT_FALSE(copyFile(r.from, r.to, true, &why)) << r.to;
        EXPECT_EQ(why, r.why) << r.from << " -> " << r.to;
    }
    EXPECT_TRUE(DirExist(dir.file("sub")));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.path().empty() ? 0 : 1;
    EXPECT_EQ(entries, 5u) << "no temporary files are left";
}

TEST(ByteOrder, Flips) {
    unsigned char four[] = {1, 2, 3, 4};
    FlipLong(four);
    EXPECT_EQ(four[0], 4);
    EXPECT_EQ(four[1], 3);
    EXPECT_EQ(four[2], 2);
    EXPECT_EQ(four[3], 1);
    unsigned char two[] = {0xAB, 0xCD};
    FlipShort(two);
    EXPECT_EQ(two[0], 0xCD);
    EXPECT_EQ(two[1], 0xAB);
}

TEST(ByteOrder, ExtendedSampleRates) {
    using Field = std::array<unsigned char, 10>;
    // Bytes from Python's aifc._write_float (struct.pack('>hLL', ...)).
    struct Case {
        uint32_t rate;
        Field bytes;
    };
    const Case cases[] = {
        {44100, {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0b, 0xfa, 0x00, 0, 0, 0, 0, 0, 0}},
        {11025, {0x40, 0x0c, 0xac, 0x44, 0, 0, 0, 0, 0, 0}},
        {22050, {0x40, 0x0d, 0xac, 0x44, 0, 0, 0, 0, 0, 0}},
        {96000, {0x40, 0x0f, 0xbb, 0x80, 0, 0, 0, 0, 0, 0}},
        {192000, {0x40, 0x10, 0xbb, 0x80, 0, 0, 0, 0, 0, 0}},
        {2, {0x40, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
        {3, {0x40, 0x00, 0xc0, 0x00, 0, 0, 0, 0, 0, 0}},
        {4294967295u, {0x40, 0x1e, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Field stored;
        stored.fill(0x77);
        StoreFloat(stored.data(), c.rate);
        EXPECT_EQ(stored[0], 0) << c.rate;  // the caller writes 0x40
        stored[0] = 0x40;
        EXPECT_EQ(stored, c.bytes) << c.rate;
        const Field before = c.bytes;
        EXPECT_EQ(ConvertFloat(c.bytes.data()), c.rate) << c.rate;
        EXPECT_EQ(c.bytes, before) << "the field is read, not changed";
    }
    Field zero;
    zero.fill(0x55);
    StoreFloat(zero.data(), 0);
    EXPECT_EQ(zero, Field{});

    // 44100.5 (Python: 40 0e ac 44 80 00 ...): the last bit shifted out rounds up.
    const Field half = {0x40, 0x0e, 0xac, 0x44, 0x80, 0, 0, 0, 0, 0};
    EXPECT_EQ(ConvertFloat(half.data()), 44101u);
    // A field cut short (its tail read as zeros) or out of range gives 0.
    const Field truncated = {0x40, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ConvertFloat(truncated.data()), 0u);
    const Field tooLarge = {0x40, 0x20, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    EXPECT_EQ(ConvertFloat(tooLarge.data()), 0u);
    const Field hugeExponent = {0x7f, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ConvertFloat(hugeExponent.data()), 0u);
}

TEST(ByteOrder, PythonReadsWhatStoreFloatWrites) {
    vxtest::TempDir dir;
    const uint32_t rates[] = {44100, 48000, 32000, 88200, 176400, 12345, 7};
    std::string bytes;
    for (uint32_t rate : rates) {
        unsigned char field[10];
        StoreFloat(field, rate);
        field[0] = 0x40;
        bytes.append(reinterpret_cast<char*>(field), 10);
    }
    ASSERT_TRUE(vxtest::writeFile(dir.file("rates.bin"), bytes));
    const std::string script =
        "import aifc,io,sys,warnings\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "print(' '.join('%g' % aifc._read_float(io.BytesIO(data[i:i+10])) for i in range(0,len(data),10)))\n";
    const auto result = vxtest::run({vxtest::python(), "-W", "ignore", "-c", script, dir.file("rates.bin")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "44100 48000 32000 88200 176400 12345 7\n");
}

namespace {
// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};
}  // namespace

TEST(Places, SupportProgramAndTempFolders) {
    vxtest::TempDir dir;
    {
        ScopedEnv data("XDG_DATA_HOME", (dir.path() + "/data").c_str());
        EXPECT_EQ(getUserSupportFolder(), dir.path() + "/data/Qelm Oru/");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", dir.path().c_str());
        EXPECT_EQ(getUserSupportFolder(), dir.path() + "/.local/share/Qelm Oru/");
    }

    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const std::string exePath(exe, static_cast<size_t>(n));
    EXPECT_EQ(getProgramFolder(), exePath.substr(0, exePath.rfind('/') + 1) + "app/");
    setProgramFolderOverride(dir.path() + "/app");
    EXPECT_EQ(getProgramFolder(), dir.path() + "/app/");
    setProgramFolderOverride("");
    EXPECT_EQ(getProgramFolder(), exePath.substr(0, exePath.rfind('/') + 1) + "app/");

    // A runtime folder that others may enter is not used for private files.
    const std::string shared = dir.file("shared-runtime");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", shared.c_str());
        ScopedEnv tmp("TMPDIR", dir.path().c_str());
        const std::string temp = getTempItemsFolder();
        ASSERT_FALSE(temp.empty());
        EXPECT_EQ(temp.rfind(dir.path() + "/Vellmix-", 0), 0u) << temp;
        EXPECT_EQ(temp.back(), '/');
        struct stat st;
        ASSERT_EQ(stat(temp.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(getTempItemsFolder(), temp);  // kept for the process
        std::filesystem::remove_all(temp);
    }
    const std::string privateRuntime = dir.file("runtime");
    ASSERT_EQ(mkdir(privateRuntime.c_str(), 0700), 0);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", privateRuntime.c_str());
        const std::string temp = getTempItemsFolder();  // the old one vanished: made anew
        EXPECT_EQ(temp, privateRuntime + "/Vellmix/");
        struct stat st;
        ASSERT_EQ(stat(temp.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// The clean-up of the temporary folders that ended runs left under $TMPDIR:
// only folders of ours (the name, this user, 0700, a folder and not a link)
// whose owner is gone (its lock free, however young), and old ones whose lock
// never got its name; never the folder of a process that runs, this one's
// included.
TEST(Places, DeadTempFoldersAreRemovedAndLiveOnesKept) {
    vxtest::TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    const time_t old = time(nullptr) - 600;
    auto make = [&](const std::string& name, mode_t mode, bool lockFile, bool aged, const char* lockName = "/.owner") {
        const std::string folder = dir.file(name);
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << name;
        if (lockFile) {
            EXPECT_TRUE(vxtest::writeFile(folder + lockName, ""));
        }
        const timeval times[2] = {{old, 0}, {old, 0}};
        if (aged && lockFile) {
            EXPECT_EQ(utimes((folder + lockName).c_str(), times), 0);
        }
        EXPECT_EQ(chmod(folder.c_str(), mode), 0);
        if (aged) {
            EXPECT_EQ(utimes(folder.c_str(), times), 0);
        }
        return folder;
    };
    // A process that holds a folder's lock until it is killed, as a running
    // copy of the program does.
    const std::string held = make("Vellmix-Held01", 0700, true, true);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        const int fd = open((held + "/.owner").c_str(), O_RDWR);
        const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
        if (write(ready[1], locked ? "y" : "n", 1) != 1) _exit(1);
        for (;;) pause();
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    const std::string own = getTempItemsFolder();
    ASSERT_EQ(own.rfind(dir.path() + "/Vellmix-", 0), 0u) << own;
    ASSERT_TRUE(vxtest::writeFile(own + "dialog1.xml", "in use"));

    struct Case {
        std::string folder;
        bool removed;
    };
    std::vector<Case> cases = {
        {make("Vellmix-Dead01", 0700, true, true), true},
        {make("Vellmix-Dead02", 0700, true, true), true},
        {make("Vellmix-NoLck1", 0700, false, true), true},     // empty, old, made before the lock
        {make("Vellmix-NoLck2", 0700, false, false), false},   // empty, but new: may be a start's moment before its lock
        {make("Vellmix-Fresh1", 0700, true, false), true},     // free lock made just now: its owner was killed at once
        {make("Vellmix-NewLk1", 0700, true, true, "/.owner-new"), true},    // killed before its lock had its name
        {make("Vellmix-NewLk2", 0700, true, false, "/.owner-new"), false},  // a start's moment before the name
        {make("Vellmix-Shared", 0755, true, true), false},     // others may enter: not one of ours
        {make("Vellmix-abc", 0700, true, true), false},        // not the name's six characters
        {make("Other-Dead01", 0700, true, true), false},
        {held, false},
        {own.substr(0, own.size() - 1), false},
    };
    const std::string full = make("Vellmix-NoLck3", 0700, false, false);   // old, no lock, not empty
    ASSERT_TRUE(vxtest::writeFile(full + "/kept", "x"));
    const timeval times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(utimes(full.c_str(), times), 0);
    cases.push_back({full, false});
    ASSERT_TRUE(vxtest::writeFile(dir.file("Vellmix-Dead01") + "/dialog3.xml", "left by a killed run"));
    const timeval again[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(utimes(dir.file("Vellmix-Dead01").c_str(), again), 0);
    ASSERT_EQ(symlink(dir.file("Vellmix-Dead02").c_str(), dir.file("Vellmix-Link01").c_str()), 0);
    cases.push_back({dir.file("Vellmix-Link01"), false});
    const std::string linked = make("Vellmix-OwnLnk", 0700, false, true);  // its lock file a link elsewhere
    ASSERT_TRUE(vxtest::writeFile(dir.file("elsewhere"), ""));
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), (linked + "/.owner").c_str()), 0);
    ASSERT_EQ(utimes(linked.c_str(), times), 0);
    cases.push_back({linked, false});
    if (geteuid() == 0) {   // another user's folder (root can give it away)
        const std::string theirs = make("Vellmix-Theirs", 0700, true, true);
        ASSERT_EQ(chown(theirs.c_str(), 1, 1), 0);
        cases.push_back({theirs, false});
    }

    EXPECT_EQ(removeDeadTempItemsFolders(), 5);
    for (const Case& c : cases) {
        struct stat st;
        EXPECT_EQ(lstat(c.folder.c_str(), &st) != 0, c.removed) << c.folder;
    }
    EXPECT_TRUE(FileExist(dir.file("elsewhere")));
    EXPECT_TRUE(FileExist(own + "dialog1.xml"));
    EXPECT_EQ(getTempItemsFolder(), own);

    // Its owner killed, the held folder goes at the next look.
    ASSERT_EQ(kill(owner, SIGKILL), 0);
    ASSERT_EQ(waitpid(owner, nullptr, 0), owner);
    EXPECT_EQ(removeDeadTempItemsFolders(), 1);
    EXPECT_FALSE(DirExist(held));
    close(ready[0]);
    close(ready[1]);
}
