// A private Xvfb for display tests (see XvfbServer.h).
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace vxtest {

XvfbServer::XvfbServer(const std::string& screen) { start({screen}); }

XvfbServer::XvfbServer(const std::vector<std::string>& screens) { start(screens); }

XvfbServer::XvfbServer(const std::string& screen, const std::string& display) { start({screen}, display); }

std::string XvfbServer::unusedDisplay() {
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string number = std::to_string(600 + int(pick() % 400));
        struct stat st;
        if (stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0 && stat(("/tmp/.X" + number + "-lock").c_str(), &st) != 0)
            return ":" + number;
    }
    return std::string();
}

namespace {

// One Xvfb start: its pid and display (":N"), or an empty display, with what
// it said on stderr, when it did not come up within 60 s.
std::string spawnXvfb(std::vector<std::string> args, pid_t& pid, std::string& said) {
    pid = -1;
    char logPath[] = "/tmp/vx-xvfb-XXXXXX";
    const int log = mkstemp(logPath);
    if (log >= 0) {
        unlink(logPath);
        fcntl(log, F_SETFD, FD_CLOEXEC);
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (log >= 0) close(log);
        return std::string();
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (log >= 0)
        posix_spawn_file_actions_adddup2(&actions, log, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (failed != 0) {
        pid = -1;
        close(pipeFds[0]);
        if (log >= 0) close(log);
        said = "Xvfb could not be started";
        return std::string();
    }
    // Xvfb writes the display number and a line break once it accepts clients
    // (on two busy cores its start, which runs xkbcomp, took over 10 s); the
    // pipe ends at once when it fails.
    std::string number;
    pollfd ready{pipeFds[0], POLLIN, 0};
    while (poll(&ready, 1, 60000) > 0) {
        char c;
        if (read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(pipeFds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        said.clear();
        char text[4096];
        const ssize_t n = log >= 0 ? pread(log, text, sizeof text, 0) : 0;
        if (n > 0) said.assign(text, size_t(n));  // its first lines say why
    }
    if (log >= 0) close(log);
    return number.empty() ? std::string() : ":" + number;
}

}  // namespace

void XvfbServer::start(const std::vector<std::string>& screens, const std::string& display) {
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    for (size_t i = 0; i < screens.size(); ++i) args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
    // A start that fails is told with what Xvfb said and tried again: among
    // many servers started at once on a loaded machine one now and then ended
    // without a display.
    for (int attempt = 1; attempt <= 3 && display_.empty(); ++attempt) {
        std::string said;
        display_ = spawnXvfb(args, pid_, said);
        if (display_.empty())
            std::fprintf(stderr, "Xvfb did not start (attempt %d of 3): %s\n", attempt,
                         said.empty() ? "it said nothing" : said.c_str());
    }
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

void XvfbServer::useDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }

}  // namespace vxtest
