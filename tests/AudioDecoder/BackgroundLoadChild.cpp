// A process that starts FFmpeg's background load the way the program does
// (GLib's type system already started, as the program's desktop services
// start it) and ends at a chosen moment of the load, for
// BackgroundLoadTest.cpp.
// Usage: vx_ffmpeg_load_child LIBRARY|- stop|exit DELAY_US
// LIBRARY: the child ends once that library is in its memory map ("-": during
// the load's first wait, before any library); DELAY_US microseconds after
// that; "stop" ends as the main window does (stopBackgroundLoad, then exit),
// "exit" calls exit() alone. Exit code 0, unless the sanitizer or GLib
// objects to the end.
// Usage: vx_ffmpeg_load_child nice
// Looks at the loading thread's nice value once FFmpeg's codec library is in
// the memory map, while the load still opens libraries (the filter library,
// the last, not yet mapped): exit code 0 when it runs at the usual priority
// there, 5 when it was lowered, 6 when the look came too late to tell.
#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FFmpegLibraries.h"

namespace {

bool mapped(const char* library) {
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, library) != nullptr;
    std::fclose(f);
    return found;
}

// The nice value of this process's thread named `name`, or -100.
int niceOf(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -100;
    int nice = -100;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        char comm[64] = {0};
        if (FILE* f = std::fopen((dir + "/comm").c_str(), "r")) {
            if (!std::fgets(comm, sizeof comm, f)) comm[0] = 0;
            std::fclose(f);
        }
        comm[std::strcspn(comm, "\n")] = 0;
        if (std::strcmp(comm, name) != 0) continue;
        char stat[1024] = {0};
        if (FILE* f = std::fopen((dir + "/stat").c_str(), "r")) {
            if (!std::fgets(stat, sizeof stat, f)) stat[0] = 0;
            std::fclose(f);
        }
        // The fields after the name in brackets: state is the 3rd, nice the 19th.
        const char* after = std::strrchr(stat, ')');
        int field = 2;
        for (const char* c = after; c && *c; ++c)
            if (*c == ' ' && ++field == 19) {
                nice = std::atoi(c + 1);
                break;
            }
    }
    closedir(tasks);
    return nice;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "nice") == 0) {
        if (!dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_GLOBAL)) return 3;
        ffmpeglibraries::loadInBackground();
        for (int i = 0; !mapped("libavcodec.so"); ++i) {
            if (i > 120000) return 4;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const int nice = niceOf("ffmpeg-load");
        const bool stillOpening = !mapped("libavfilter.so");
        ffmpeglibraries::stopBackgroundLoad();
        if (!stillOpening) std::exit(6);
        std::exit(nice == 0 ? 0 : 5);
    }
    if (argc != 4) return 2;
    const std::string library = argv[1];
    const bool stop = std::strcmp(argv[2], "stop") == 0;
    const long delayUs = std::atol(argv[3]);
    // Its constructor starts the type system, as when the program starts.
    if (!dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_GLOBAL)) return 3;
    ffmpeglibraries::loadInBackground();
    if (library == "-") {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
        // At most a minute (seconds under the sanitizer on a busy machine).
        for (int i = 0; !mapped(library.c_str()); ++i) {
            if (i > 120000) return 4;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    if (stop) ffmpeglibraries::stopBackgroundLoad();
    std::exit(0);
}
