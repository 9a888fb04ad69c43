// A short-lived program run by the application object's tests (under
// faketime where the date matters):
//   vellmix_child crash N   make the application object, log until the run
//                           has added N bytes to the log, and end without
//                           the destructor, as a crash would
//   vellmix_child quit      make the application object and delete it
// HOME, XDG_DATA_HOME and TZ come from the caller.
#include "Vellmix.h"
#include "NoMidiSystem.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    setMidiSystem(&vellmixtest::gNoMidi);  // no machine MIDI in tests
    Vellmix* app = new Vellmix();
    if (mode == "crash" && argc > 2) {
        // The first message opens the log with its "--- Log Start" line.
        const int64_t start = app->logFileSize;
        app->log("crash test");
        const std::string logPath = app->supportFolder + "/" + Vellmix::kLogFileName;
        int64_t size = 0;
        if (FILE* f = fopen(logPath.c_str(), "rb")) {
            fseek(f, 0, SEEK_END);
            size = ftell(f);
            fclose(f);
        }
        const int64_t left = std::atoll(argv[2]) - (size - start);
        if (left < 1) return 3;
        app->log(std::string(static_cast<size_t>(left - 1), 'x'));  // + its line feed
        _exit(0);
    }
    if (mode == "quit") {
        delete app;
        return 0;
    }
    return 2;
}
