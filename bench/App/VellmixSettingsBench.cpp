// Loading and writing a full settings file: every key, four file-list and
// four playlist list-box texts, two controller assignments and 50 pending
// background tasks. Goals: under 2 ms each. The write replaces config.xml
// and playlistcolumns.xml through a synced temporary file; the time spent
// building the texts alone is printed apart, so the rest is the file
// replace with its fsync. Wall-clock milliseconds, median and worst of
// three runs of 200 operations.
#include "BenchRuns.h"

#include "PlatformIndependent.h"
#include "Vellmix.h"
#include "modTools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times loading, writing and text-building of the settings through a real Vellmix object kept in a
// scratch home folder. The environment is redirected first, then the object is created, filled
// with sample data by fillFullFile and written once, so that the timed loads have a file to read.
// Each run then times a batch of loads, a batch of writes and a batch of text building on that
// same object, and stores the batch time divided by its operations. The clock is a steady one, so
// a change of the system time cannot bend a figure.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void fillFullFile(Vellmix& a) {
    for (int n = 0; n < 4; ++n) {
        a.LBFILES[n] = "<LISTBOX><SORT>TPE1</SORT><COLUMNS>";
        // Nine columns, C0 to C8, give each list-box text a realistic length. LBPL receives a copy
        // of the finished text, so this loop runs four times and not eight.
        for (int c = 0; c < 9; ++c) a.LBFILES[n] += "<COL><ID>C" + intToStr(c) + "</ID><WIDTH>120</WIDTH></COL>";
        a.LBFILES[n] += "</COLUMNS></LISTBOX>";
        a.LBPL[n] = a.LBFILES[n];
        a.CURRENTFOLDER[n] = "/home/dj/Music/Folder " + intToStr(n) + "/";
        a.CURRENTPLAYLIST[n] = "/home/dj/Music/list" + intToStr(n) + ".m3u";
    }
    a.folderHistory = {"/a/", "/b/", "/c/", "/d/", "/e/"};
    a.favoriteFolders = {"/home/dj/Music/", "/media/dj/USB/", "/home/dj/Sets/"};
    a.controllerAssignments = {{"Mixtrack Pro", "0", 0, "mixtrack.xml"}, {"Kontrol S4", "0", 2, "s4.xml"}};
    // Emptied first because the loop only appends; text left by the constructor would otherwise
    // make the file larger than intended.
    a.VARIABLES = "";
    for (int v = 0; v < 40; ++v)
        a.VARIABLES += "<VARIABLE><NAME>var" + intToStr(v) + "</NAME><VALUE>" + intToStr(v) + "</VALUE></VARIABLE>";
    a.BACKGROUNDWORKERTASKS = "";
    for (int t = 0; t < 50; ++t)
        a.BACKGROUNDWORKERTASKS += "<TASK><TYPE>2</TYPE><FILE>/home/dj/Music/Album " + intToStr(t) +
                                   "/01 Track.mp3</FILE><TARGET>/home/dj/Music/Converted/01 Track " + intToStr(t) +
                                   ".flac</TARGET><PROGRESS>0</PROGRESS><FLAGS>3</FLAGS></TASK>";
    a.PURCHASE_FIRSTNAME = "Ada";
    a.PURCHASE_EMAIL = "ada@example.org";
}

void BM_SettingsFigures(benchmark::State& state) {
    for (auto _ : state) {
        char pattern[] = "/tmp/vellmix-settings-bench-XXXXXX";
        const std::string folder = mkdtemp(pattern);
        // The variables must be set before the constructor runs, so that paths taken from them
        // fall inside the scratch folder and not in the user's own settings.
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        // No socket exists at this path, so a connection to the session bus fails at once and the
        // desktop takes no part in the timing.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        makeDirectory(folder + "/data");
        Vellmix* app = new Vellmix();
        fillFullFile(*app);
        app->writeSettings();
        // Counts config.xml alone; the size printed below leaves out playlistcolumns.xml.
        const size_t bytes = readFileContents(app->supportFolder + "/config.xml").size();
        constexpr int kOps = 200;
        std::vector<double> load, write, text;
        for (int r = 0; r < benchruns::kRuns; ++r) {
            double t0 = nowMs();
            for (int i = 0; i < kOps; ++i) {
                // Each load starts with an empty assignment list, so entries from the load before
                // cannot pile up over the 200 rounds.
                app->controllerAssignments.clear();
                app->loadSettings();
            }
            // An average per operation: 300 ms for the batch gives 1.5 ms. The worst figure is
            // therefore the slowest batch average, not the slowest single load.
            load.push_back((nowMs() - t0) / kOps);
            t0 = nowMs();
            for (int i = 0; i < kOps; ++i) app->writeSettings();
            write.push_back((nowMs() - t0) / kOps);
            t0 = nowMs();
            size_t sum = 0;
            for (int i = 0; i < kOps; ++i) sum += app->getSettingsText().size() + app->getPlaylistColumnsText().size();
            // Uses the sum, so the compiler cannot drop the text building as work without a
            // result.
            benchmark::DoNotOptimize(sum);
            text.push_back((nowMs() - t0) / kOps);
        }
        // The application goes before its folder, while its files are still in place.
        delete app;
        benchruns::childCpuSeconds({"rm", "-rf", folder});
        std::printf("settings file of %zu bytes (every key, 8 list-box texts, 50 pending tasks):\n", bytes);
        std::printf("  load:  %.3f ms (median; worst %.3f; runs %s; goal < 2 ms)\n", benchruns::median(load),
                    benchruns::worst(load), benchruns::listRuns(load, "%.3f").c_str());
        std::printf("  write: %.3f ms (median; worst %.3f; runs %s; goal < 2 ms), both files replaced and synced\n",
                    benchruns::median(write), benchruns::worst(write), benchruns::listRuns(write, "%.3f").c_str());
        std::printf("         of which building the texts %.3f ms; the rest (%.3f ms) is the replace with its fsync; %s\n",
                    benchruns::median(text), benchruns::median(write) - benchruns::median(text),
                    benchruns::loadAverage().c_str());
        state.counters["load_ms"] = benchruns::median(load);
        state.counters["write_ms"] = benchruns::median(write);
    }
}
// One iteration, because the body repeats and times the work itself. The time the library reports
// also covers setup and cleanup; the counters hold the real figures.
BENCHMARK(BM_SettingsFigures)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
