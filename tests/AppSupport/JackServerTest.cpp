// The tests' private JACK server against a registry that killed servers
// fill: libjack keeps at most 8 servers and a killed server's entry stays,
// so a crashed test run used to leave every later server unable to start.
// Run in a mount namespace of its own with a private /dev/shm (root), so
// that the registry it fills is its own and no other test's.
#include "JackServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool privateSharedMemory() {
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=256m,mode=1777") == 0;
}

// A jackd of that name killed outright once it takes clients, as a crash
// would: its registry entry stays.
bool startAndKill(const std::string& name) {
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "512"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        ready = vxtest::run({"jack_lsp", "-s", name}).exitCode == 0;
        if (!ready) usleep(50000);
    }
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    return ready;
}

TEST(JackServerTest, StartsWhenKilledServersFillTheRegistryAndKeepsTheLiveOne) {
    if (!vxtest::requireTool("jackd") || !vxtest::requireTool("jack_lsp")) return;
    if (!privateSharedMemory()) GTEST_SKIP() << "a private /dev/shm needs the right to mount (root)";
    vxtest::JackServer live(vxtest::jackServerName("live"), 48000, 512);
    ASSERT_TRUE(live.running());
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(startAndKill(vxtest::jackServerName("dead" + std::to_string(i))));
    // Eight entries: a live server and seven killed ones.
    vxtest::JackServer next(vxtest::jackServerName("next"), 48000, 512);
    EXPECT_TRUE(next.running()) << "no server started beside the killed servers' entries";
    EXPECT_EQ(vxtest::JackServer::freeEntriesOfDeadServers(), 0) << "entries of dead servers left";
    EXPECT_EQ(vxtest::run({"jack_lsp", "-s", live.name()}).exitCode, 0) << "the live server was disturbed";
}

// A process killed while it made libjack's property database anew leaves
// Berkeley DB's temporary file in the user's database folder; every later
// jackd waited for it for good. The tests' server starts all the same, and
// the database is made.
TEST(JackServerTest, StartsWhenAKilledProcessLeftTheDatabasesTemporaryFile) {
    if (!vxtest::requireTool("jackd") || !vxtest::requireTool("jack_lsp")) return;
    if (!privateSharedMemory()) GTEST_SKIP() << "a private /dev/shm needs the right to mount (root)";
    const std::string folder = "/dev/shm/jack_db-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    const std::string temp = folder + "/__db.metadata.db";
    ASSERT_TRUE(vxtest::writeFile(temp, std::string(4096, '\0')));
    const utimbuf past{std::time(nullptr) - 60, std::time(nullptr) - 60};
    ASSERT_EQ(utime(temp.c_str(), &past), 0);
    vxtest::JackServer server(vxtest::jackServerName("afterdb"), 48000, 512);
    EXPECT_TRUE(server.running()) << "no server started beside the left temporary file";
    EXPECT_EQ(vxtest::run({"jack_lsp", "-s", server.name()}).exitCode, 0);
    struct stat st;
    EXPECT_EQ(stat((folder + "/metadata.db").c_str(), &st), 0) << "the database was not made";
}

// A process that died inside the property database's shared region (here a
// jackd killed under gdb at a breakpoint in the database's lock code) leaves
// it locked, with a server running on the database, or half made, as the
// first user of a new one: every later server start then waits inside its
// opening of the database. The start takes the database's files away, as a
// server's clean end does, and starts anew.
TEST(JackServerTest, StartsWhenADeadProcessLeftTheDatabaseLockedOrHalfMade) {
    if (!vxtest::requireTool("jackd") || !vxtest::requireTool("jack_lsp") || !vxtest::requireTool("gdb")) return;
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "half made");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {  // each set-up in a /dev/shm of its own
            if (!privateSharedMemory()) _exit(77);
            std::unique_ptr<vxtest::JackServer> running;
            if (locked) running = std::make_unique<vxtest::JackServer>(vxtest::jackServerName("running"), 48000, 512);
            const vxtest::RunResult held = vxtest::run(
                {"gdb", "-nx", "-batch", "-ex", "set breakpoint pending on", "-ex", "break __db_pthread_mutex_unlock",
                 "-ex", "run", "-ex", "kill", "--args", "jackd", "--no-realtime", "-n",
                 vxtest::jackServerName("holder"), "-d", "dummy", "-r", "48000", "-p", "512"});
            if (held.out.find("Breakpoint 1,") == std::string::npos) _exit(3);
            int code = 4;
            {
                vxtest::JackServer server(vxtest::jackServerName("after"), 48000, 512);
                if (server.running() && vxtest::run({"jack_lsp", "-s", server.name()}).exitCode == 0) code = 0;
            }
            running.reset();  // the servers end by their pids before the namespace goes
            _exit(code);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "a private /dev/shm needs the right to mount (root)";
        EXPECT_NE(WEXITSTATUS(status), 3) << "gdb did not stop the server inside the database";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "no server started after a process died inside the database";
    }
}

// A temporary file that is being written (held open by its maker) or new is
// left alone.
TEST(JackServerTest, ADatabaseBeingMadeIsLeftAlone) {
    if (!privateSharedMemory()) GTEST_SKIP() << "a private /dev/shm needs the right to mount (root)";
    const std::string folder = "/dev/shm/jack_db-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    const std::string temp = folder + "/__db.metadata.db";
    ASSERT_TRUE(vxtest::writeFile(temp, "x"));
    EXPECT_FALSE(vxtest::clearStaleJackMetadataCreation()) << "a new file was taken for a leftover";
    const utimbuf past{std::time(nullptr) - 60, std::time(nullptr) - 60};
    ASSERT_EQ(utime(temp.c_str(), &past), 0);
    const int held = open(temp.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_FALSE(vxtest::clearStaleJackMetadataCreation()) << "a file held open was taken for a leftover";
    close(held);
    EXPECT_TRUE(vxtest::clearStaleJackMetadataCreation());
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
}

}  // namespace
