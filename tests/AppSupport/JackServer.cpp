#include "JackServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vxtest {

namespace {

// libjack's registry of servers: a header, then kJackServerEntries entries
// of a pid (int32) and the server's name. An entry is freed when its server
// ends cleanly or when a server of the same name starts; a server killed
// (by a test, or with a test that crashed or ran out of time) keeps its
// entry, and with all of them taken no server can start. libjack holds the
// System V semaphore kJackRegistryLockKey while it changes the registry.
constexpr const char* kJackRegistry = "/dev/shm/jack-shm-registry";
constexpr key_t kJackRegistryLockKey = 0x282929;
constexpr uint32_t kJackRegistryMagic = 0x4a41434b;  // "KCAJ" on disk
constexpr size_t kJackServersAt = 24;                // after magic, protocol, type, size, header and entry lengths
constexpr size_t kJackServerEntryBytes = 264;
constexpr int kJackServerEntries = 8;
constexpr size_t kJackHeaderBytes = kJackServersAt + kJackServerEntries * kJackServerEntryBytes;

// The registry's server entries (nullptr when it is missing or not of the
// layout above), mapped for changing.
struct JackRegistry {
    JackRegistry() {
        const int fd = open(kJackRegistry, O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) == 0 && size_t(st.st_size) >= kJackHeaderBytes) {
            void* p = mmap(nullptr, kJackHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) bytes = static_cast<unsigned char*>(p);
        }
        close(fd);
        uint32_t magic = 0, headerBytes = 0;
        if (bytes) {
            std::memcpy(&magic, bytes, 4);
            std::memcpy(&headerBytes, bytes + 16, 4);
        }
        if (bytes && (magic != kJackRegistryMagic || headerBytes != kJackHeaderBytes)) {
            munmap(bytes, kJackHeaderBytes);
            bytes = nullptr;
        }
    }
    ~JackRegistry() {
        if (bytes) munmap(bytes, kJackHeaderBytes);
    }
    int32_t pid(int entry) const {
        int32_t pid = 0;
        std::memcpy(&pid, bytes + kJackServersAt + size_t(entry) * kJackServerEntryBytes, 4);
        return pid;
    }
    void clear(int entry) { std::memset(bytes + kJackServersAt + size_t(entry) * kJackServerEntryBytes, 0, kJackServerEntryBytes); }
    unsigned char* bytes = nullptr;
};

// libjack's registry lock, taken as libjack takes it (undone should the
// process die while it holds it).
bool lockJackRegistry(int semaphore, int change) {
    sembuf op{0, short(change), SEM_UNDO};
    while (semop(semaphore, &op, 1) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

int JackServer::freeEntriesOfDeadServers() {
    const int semaphore = semget(kJackRegistryLockKey, 1, 0);
    if (semaphore < 0 || !lockJackRegistry(semaphore, -1)) return 0;
    int freed = 0;
    {
        JackRegistry registry;
        for (int i = 0; registry.bytes && i < kJackServerEntries; ++i) {
            const int32_t pid = registry.pid(i);
            // A process that is gone; one of another user (EPERM) lives.
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
                registry.clear(i);
                ++freed;
            }
        }
    }
    lockJackRegistry(semaphore, 1);
    return freed;
}

namespace {

// Whether a process has the file `path` open (its descriptors in /proc,
// compared by device and inode: a test's private /dev/shm may hold a file
// of the same path).
bool someProcessHolds(const std::string& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return true;  // cannot tell: take it as held
    bool held = false;
    while (dirent* p = readdir(proc)) {
        if (held) break;
        if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir) continue;
        while (dirent* f = readdir(dir)) {
            struct stat open;
            if (f->d_name[0] != '.' && fstatat(dirfd(dir), f->d_name, &open, 0) == 0 && open.st_dev == file.st_dev &&
                open.st_ino == file.st_ino) {
                held = true;
                break;
            }
        }
        closedir(dir);
    }
    closedir(proc);
    return held;
}

// Whether a server being started waits for good inside its start's opening
// of libjack's property database, whose shared region a process that died
// in it left behind: a lock of the region held (one killed inside a
// property change, as a server killed while it removed a closing client's
// properties: the start sleeps on a futex) or the region half made (one
// killed while making it: the start polls for it for good). Such a server
// still has its one thread (its start makes the others); a server waiting
// for the registry's lock sleeps in semop instead.
bool waitsInTheDatabaseOpen(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string wchan = readFile(proc + "/wchan");
    if (wchan.empty() || wchan.find("sem") != std::string::npos) return false;
    int threads = 0;
    if (DIR* tasks = opendir((proc + "/task").c_str())) {
        while (dirent* t = readdir(tasks)) threads += t->d_name[0] != '.';
        closedir(tasks);
    }
    return threads == 1;
}

// Unlinks the property database's files, as a server's clean end does: the
// next server or client makes them anew, processes that have them open keep
// theirs.
void unlinkJackMetadataDatabase() {
    const std::string folder = "/dev/shm/jack_db-" + std::to_string(getuid()) + "/";
    for (const char* name : {"__db.001", "__db.002", "__db.003", "metadata.db"}) unlink((folder + name).c_str());
}

}  // namespace

bool clearStaleJackMetadataCreation() {
    const std::string temp = "/dev/shm/jack_db-" + std::to_string(getuid()) + "/__db.metadata.db";
    struct stat st;
    if (stat(temp.c_str(), &st) != 0 || std::time(nullptr) - st.st_mtime < 2 || someProcessHolds(temp)) return false;
    return unlink(temp.c_str()) == 0;
}

// JACK's own tools can hang for good: jack_lsp was seen blocked in
// jack_client_close on one of libjack's mutexes (held by a thread libjack
// had cancelled) after its server ended. A tool is killed after `seconds`
// and counts as failed (exit 137), so a wait on it ends.
std::vector<std::string> boundedTool(std::vector<std::string> argv, int seconds) {
    argv.insert(argv.begin(), {"timeout", "-s", "KILL", std::to_string(seconds)});
    return argv;
}

std::string jackServerName(const std::string& tag) { return "vx" + std::to_string(getpid()) + "_" + tag; }

JackServer::JackServer(const std::string& name, int rate, int period, int playbackPorts)
    : name_(name), playbackPorts_(playbackPorts) {
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // A start that fails while entries of dead servers fill the registry is
    // tried once more after they are freed.
    if (!start(rate, period, playbackPorts) && freeEntriesOfDeadServers() > 0) start(rate, period, playbackPorts);
}

bool JackServer::start(int rate, int period, int playbackPorts) {
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name_, "-d", "dummy",
                                     "-r", std::to_string(rate), "-p", std::to_string(period)};
    if (playbackPorts > 0) args.insert(args.end(), {"-P", std::to_string(playbackPorts)});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    clearStaleJackMetadataCreation();
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    // Ready once jack_lsp can list the server's ports.
    const auto spawned = std::chrono::steady_clock::now();
    const auto until = spawned + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (run(boundedTool({"jack_lsp", "-s", name_}, 5)).exitCode == 0) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it died
            pid_ = -1;
            return false;
        }
        clearStaleJackMetadataCreation();  // one a process killed meanwhile left
        // A database region a dead process left locked or half made stops
        // every later server start of the machine until a server ends
        // cleanly (seen: eight minutes of JACK tests failing on every server
        // start). Its files go, as such an end would take them, and the
        // server starts anew once.
        if (!healedDatabase_ && std::chrono::steady_clock::now() - spawned > std::chrono::seconds(3) &&
            waitsInTheDatabaseOpen(pid_)) {
            healedDatabase_ = true;
            ::kill(pid_, SIGKILL);  // it waits for the lock, holding nothing
            waitpid(pid_, &status, 0);
            pid_ = -1;
            unlinkJackMetadataDatabase();
            return start(rate, period, playbackPorts);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return false;
}

JackServer::~JackServer() {
    stop();
    if (killed_) JackServer cleaner(name_, 48000, 512, playbackPorts_);
}

RunResult JackServer::tool(const std::string& tool, const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {tool, "-s", name_};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        RunResult result = run(boundedTool(argv, 5));
        if (result.exitCode == 0) return result;
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << tool << " failed for 10 s on the server " << name_ << ": " << result.err;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void JackServer::use() const { setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1); }

void JackServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    killed_ = true;
}

void JackServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

pid_t spawnLogged(const std::vector<std::string>& arguments, const std::string& output,
                  const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& e : extra) {
        const std::string key = e.substr(0, e.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(key, 0) == 0; }),
                  env.end());
        env.push_back(e);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void endProcess(pid_t& pid, int sig) {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, sig);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace vxtest
