// A private Xvfb for display tests (see XvfbServer.h).
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

void XvfbServer::start(const std::vector<std::string>& screens, const std::string& display) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    for (size_t i = 0; i < screens.size(); ++i) args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (failed != 0) {
        pid_ = -1;
        close(pipeFds[0]);
        return;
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
    if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

void XvfbServer::useDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }

}  // namespace vxtest
