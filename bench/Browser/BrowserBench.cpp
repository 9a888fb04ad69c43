// The folder tree's rebuild (Vellmix::updateFolderList) with 2,000
// sub-folders beside the current folder and 50 favourites, on real folders
// through the real tag database, once the folders are cached and loaded.
// Goal: under 10 ms per rebuild (a third of a frame). Wall-clock
// milliseconds, median and worst of three runs of 100 rebuilds.
#include "BenchRuns.h"

#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "TagCache.h"
#include "Vellmix.h"
#include "modTools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times the folder tree's rebuild on a tree of real directories made under a scratch home. The
// directories and the redirected environment come first, then the application is created and given
// its favourites, list box and current folder. One rebuild starts the loading, a wait follows
// until the tag cache reports full progress, and a second rebuild settles the list before the
// timed batches. All timed calls therefore repeat the same rebuild on unchanged folders.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pads to four digits, so that 7 gives "crate 0007" and the order of the names is the order of the
// numbers. The buffer holds 31 characters; snprintf cuts a longer name.
std::string numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%04d", prefix, i);
    return text;
}

void BM_FolderTreeRebuild(benchmark::State& state) {
    for (auto _ : state) {
        char pattern[] = "/tmp/vellmix-browser-bench-XXXXXX";
        const std::string folder = mkdtemp(pattern);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        makeDirectory(folder + "/data");
        const std::string parent = folder + "/Music/Crates/";
        makeDirectory(folder + "/Music");
        makeDirectory(parent);
        for (int i = 0; i < 2000; ++i) makeDirectory(parent + numbered("crate ", i));
        // The current folder is one of the 2,000 itself, in the middle: 1,000 names sort before it
        // and 999 after. Its child "Live" gives it a level below.
        const std::string current = parent + numbered("crate ", 1000) + "/";
        makeDirectory(current + "Live");
        Vellmix* app = new Vellmix();
        app->favoriteFolders.clear();
        for (int i = 0; i < 50; ++i) {
            const std::string favourite = folder + "/" + numbered("favourite ", i) + "/";
            makeDirectory(favourite);
            app->favoriteFolders.push_back(favourite);
        }
        // Replaces the roots set by the constructor, so the drives of the machine do not change
        // the tree being measured.
        app->volumeRoots = {folder + "/volumes/"};
        app->folderListBox[0] = new SkinListBox(nullptr, nullptr, nullptr); // deleted with the application
        app->CURRENTFOLDER[0] = current;
        // Warm: every folder cached, listed and loaded.
        app->updateFolderList(0);
        // Bounds the wait at 60 seconds, so a load that stalls cannot hang the benchmark.
        const double deadline = nowMs() + 60000;
        while (app->tagCache->getProgress() < 1.0 && nowMs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app->updateFolderList(0);
        // Read after the warm rebuild and outside the timing; it is printed so that figures from
        // trees of different sizes are not compared.
        const int rows = app->folderListBox[0]->getNbItems();
        constexpr int kOps = 100;
        std::vector<double> rebuild;
        for (int r = 0; r < benchruns::kRuns; ++r) {
            const double t0 = nowMs();
            for (int i = 0; i < kOps; ++i) app->updateFolderList(0);
            rebuild.push_back((nowMs() - t0) / kOps);
        }
        delete app;
        benchruns::childCpuSeconds({"rm", "-rf", folder});
        std::printf("updateFolderList, 2,000 sub-folders beside the current folder, 50 favourites (%d rows): "
                    "%.3f ms per rebuild (median; worst %.3f; runs %s; goal < 10 ms); %s\n",
                    rows, benchruns::median(rebuild), benchruns::worst(rebuild),
                    benchruns::listRuns(rebuild, "%.3f").c_str(), benchruns::loadAverage().c_str());
        state.counters["rebuild_ms"] = benchruns::median(rebuild);
    }
}
BENCHMARK(BM_FolderTreeRebuild)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
