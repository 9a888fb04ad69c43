// Fuzz target of the settings file and song-list columns file readers: any
// bytes read as "config.xml" and as "playlistcolumns.xml", then written back.
// One application object, made once in a private temporary home.
#include "Vellmix.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

char home[] = "/tmp/vx-fuzz-settings-XXXXXX";

// The temporary home goes when the process ends (the object is never deleted).
void removeHome() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

Vellmix* application() {
    static Vellmix* app = [] {
        if (!mkdtemp(home)) abort();
        atexit(removeHome);
        setenv("HOME", home, 1);
        setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);  // secrets stay in memory
        return new Vellmix();
    }();
    return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Vellmix* app = application();
    const std::string text(reinterpret_cast<const char*>(data), size);
    app->controllerAssignments.clear();
    app->readSettingsText(text);
    app->readPlaylistColumnsText(text);
    volatile size_t written = app->getSettingsText().size() + app->getPlaylistColumnsText().size();
    (void)written;
    return 0;
}
