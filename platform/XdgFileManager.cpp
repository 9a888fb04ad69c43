// Opening a folder with xdg-open (see XdgFileManager.h).
#include "XdgFileManager.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>

// Starts the opener as a child process, then hands its pid to a thread that collects the exit
// status, so the result tells only whether the start succeeded, not whether a folder appeared.
extern char** environ;

namespace {

// The pid travels by value inside the pointer, so nothing has to outlive showFolder.
void* reapChild(void* pid) {
    waitpid(static_cast<pid_t>(reinterpret_cast<intptr_t>(pid)), nullptr, 0);
    return nullptr;
}

}  // namespace

bool XdgFileManager::showFolder(const std::string& path) {
    if (path.empty()) return false;
    // For example "-x" becomes "./-x"; argv points into this string, so it must live until the
    // spawn returns.
    const std::string argument = path[0] == '-' ? "./" + path : path;
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // Returns an error number instead of setting errno; pid is meaningful only when it is 0.
    const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;

    pthread_attr_t attributes;
    pthread_t reaper;
    bool reaping = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        reaping = pthread_create(&reaper, &attributes, reapChild,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(pid))) == 0;
        pthread_attr_destroy(&attributes);
    }
    // WNOHANG keeps the caller from blocking: only a child that has already ended is collected
    // here.
    if (!reaping) waitpid(pid, nullptr, WNOHANG);  // otherwise left until the process ends
    return true;
}
