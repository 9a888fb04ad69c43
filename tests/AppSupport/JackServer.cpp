#include "JackServer.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace vxtest {

std::string jackServerName(const std::string& tag) { return "vx" + std::to_string(getpid()) + "_" + tag; }

JackServer::JackServer(const std::string& name, int rate, int period) : name_(name) {
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name, "-d", "dummy",
                                     "-r", std::to_string(rate), "-p", std::to_string(period)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    pid_ = pid;
    // Ready once jack_lsp can list the server's ports.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (run({"jack_lsp", "-s", name_}).exitCode == 0) return;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;  // it died
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
}

JackServer::~JackServer() {
    stop();
    if (killed_) JackServer cleaner(name_, 48000, 512);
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

}  // namespace vxtest
