/*
 * Runs external programs for the tests and moves file contents in and out of memory. Program
 * launches go through run, which sends the child's output to temporary files and collects it with
 * readFile once the child has ended. searchWindows repeats such a run until there is a result or
 * time is up, while runOk first checks the tool through requireTool and turns a failure into a
 * GoogleTest failure. The byte versions of reading and writing are thin conversions over the
 * string versions.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vxtest {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vxtest-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer ending in a null byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
        // path_ stays empty here, which tells the destructor that there is nothing to remove.
        return;
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (!path_.empty() && !getenv("VX_KEEP_TEMP")) {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of a
        // destructor.
        std::filesystem::remove_all(path_, ec);
    }
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

RunResult run(const std::vector<std::string>& argv) {
    RunResult result;
    if (argv.empty()) return result;
    // Files rather than pipes take the output, so a child that writes a lot cannot block on a full
    // pipe while waitpid is waiting for it.
    char outName[] = "/tmp/vxtest-out-XXXXXX";
    char errName[] = "/tmp/vxtest-err-XXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end with a null pointer; the others point into argv's strings, which
    // outlive the spawn call.
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        int status = 0;
        // A signal can interrupt the wait with EINTR before the child has ended, so the wait is
        // repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(outFd);
    close(errFd);
    // Opening by name starts reading at offset 0, wherever the child's writes left the shared
    // descriptor; it has to come before the unlink.
    result.out = readFile(outName);
    result.err = readFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

RunResult searchWindows(const std::vector<std::string>& criteria, double seconds) {
    std::vector<std::string> argv = {"xdotool", "search"};
    argv.insert(argv.end(), criteria.begin(), criteria.end());
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int errors = 0;;) {
        RunResult found = run(argv);
        const bool windowWent = found.exitCode != 0 && found.err.find("X Error") != std::string::npos;
        // The first 49 X errors retry at once, without a pause or a look at the clock; from the
        // 50th on, the time limit applies to them too.
        if (windowWent && ++errors < 50) continue;
        if (!found.out.empty() || std::chrono::steady_clock::now() >= end) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool haveTool(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool requireTool(const std::string& name) {
    if (haveTool(name)) return true;
    ADD_FAILURE() << "required tool '" << name << "' is missing; run scripts/install-deps.sh";
    return false;
}

bool runOk(const std::vector<std::string>& argv) {
    if (argv.empty() || !requireTool(argv[0])) return false;
    RunResult r = run(argv);
    if (r.exitCode != 0) {
        std::string cmd;
        for (const std::string& a : argv) cmd += a + " ";
        ADD_FAILURE() << "command failed (" << r.exitCode << "): " << cmd << "\n" << r.err;
        return false;
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened sets error and yields no entries, so the result is empty; the
    // order of names is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::string s = readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& data) {
    return writeFile(path, std::string(data.begin(), data.end()));
}

std::string sourceDir() {
    const char* env = std::getenv("VX_SOURCE_DIR");
    // A variable set to an empty string counts as unset and falls through to the compiled-in
    // default.
    if (env && *env) return env;
    return VX_SOURCE_DIR_DEFAULT;
}

const char* python() { return "/usr/bin/python3"; }

} // namespace vxtest
