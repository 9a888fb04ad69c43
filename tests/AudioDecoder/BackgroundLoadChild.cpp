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

} // namespace

int main(int argc, char** argv) {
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
