// The tag database's two speed goals, each taken benchruns::kRuns times:
// - writing 100,000 tracks' tags (ten frames each) with one transaction per
//   folder of 1,000 tracks: tracks per second (goal: at least 10,000);
// - opening (and closing) a database that holds 100,000 tracks: milliseconds
//   (goal: under 200 ms).
// - storeTag, getStoredTag and getWaveForm on that database: ms per call
//   (goal: under 5).
// Figures are wall time (the database's own disk writes count) with the CPU
// time beside them and the machine's load.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../BenchRuns.h"
#include "LibraryTags.h"
#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

namespace {

// Fills a database with a made-up library and times calls on it. writeLibrary does the filling and
// returns the time of its writes: the insert benchmark turns that into rates, while the other two
// treat it as untimed set-up and read the clock themselves around an open or a batch of calls.
// Each benchmark repeats its work kRuns times inside a single benchmark iteration, so the medians
// and run lists it prints come from that inner loop. A failed insert, store or waveform read
// aborts the program, so no figure is printed for work that was not done.
constexpr int kFolders = 100;
constexpr int kTracksPerFolder = 1000;
constexpr int kTracks = kFolders * kTracksPerFolder;

using benchruns::ScratchFolder;
double now() { return benchruns::wallSeconds(); }

using benchlibrary::fillTag;

// Writes the whole library into a new database; wall and CPU seconds of the
// writes alone (the tags are made before each folder's transaction).
void writeLibrary(const std::string& dbPath, double& wall, double& cpu) {
    // Both are sums over the folders, added to at the end of each pass, so they must start from
    // zero.
    wall = cpu = 0;
    TagCache cache(dbPath);
    for (int f = 0; f < kFolders; ++f) {
        // The slash at the end is needed because fillTag joins folder and file name as they are:
        // folder 3, track 5 becomes "/bench/Music/Folder 3/Track 5.mp3". pathOf in
        // BM_StoredDataCalls must build the same text to hit these rows.
        const std::string path = "/bench/Music/Folder " + std::to_string(f) + "/";
        std::vector<CID3v2Tag*> tags;
        for (int t = 0; t < kTracksPerFolder; ++t) {
            tags.push_back(new CID3v2Tag());
            fillTag(*tags.back(), path, t);
        }
        // The clock starts before the database lookup and the folder object, so their cost counts
        // as part of the folder's write.
        const double w0 = now(), c0 = benchruns::processCpuSeconds();
        SQLDatabase* db = cache.getDBForFolder(path);
        TagCacheDirectory folder(path, db, &cache, true, false, true);
        db->beginTransaction();
        for (CID3v2Tag* tag : tags)
            if (folder.insertTagInDB(tag, folder.folderID, false).empty())
                std::abort();
        // The commit stays inside the timed part, since the transaction's disk writes may wait
        // until here.
        db->commitTransaction();
        wall += now() - w0;
        cpu += benchruns::processCpuSeconds() - c0;
        // The tags belong to this loop and are freed after the clock has stopped.
        for (CID3v2Tag* tag : tags)
            delete tag;
    }
}

void BM_Insert100000Tracks(benchmark::State& state) {
    std::vector<double> rates, cpuRates;
    for (auto _ : state) {
        for (int run = 0; run < benchruns::kRuns; ++run) {
            // Made inside the loop, so each run has its own scratch folder; setting it up and
            // removing it stay out of the rate, which uses only the sums from writeLibrary.
            ScratchFolder scratch("tagcache");
            double wall = 0, cpu = 0;
            writeLibrary(scratch.path + "/tagcache.db", wall, cpu);
            // 100,000 tracks in 8 s give 12,500 tracks/s; the goal allows 10 s at most.
            rates.push_back(kTracks / wall);
            cpuRates.push_back(kTracks / cpu);
        }
    }
    std::printf("insert 100,000 tracks (10 frames, 1,000 per transaction): median %.0f tracks/s wall, "
                "%.0f tracks/s CPU (runs: %s) [goal >= 10000] %s\n",
                benchruns::median(rates), benchruns::median(cpuRates), benchruns::listRuns(rates, "%.0f").c_str(),
                benchruns::loadAverage().c_str());
    state.counters["tracks_per_second"] = benchruns::median(rates);
}

void BM_Open100000TrackDatabase(benchmark::State& state) {
    ScratchFolder scratch("tagcache");
    const std::string dbPath = scratch.path + "/tagcache.db";
    double wall = 0, cpu = 0;
    // The two times are not used here; the call only builds the database to open.
    writeLibrary(dbPath, wall, cpu);
    { TagCache warm(dbPath); }
    std::vector<double> ms;
    for (auto _ : state) {
        for (int run = 0; run < benchruns::kRuns; ++run) {
            // The cache on the next line lives in its own block, so its destructor runs before the
            // second clock reading and closing is part of the figure.
            const double w0 = now();
            { TagCache cache(dbPath); }
            ms.push_back((now() - w0) * 1000.0);
        }
    }
    std::printf("open and close a 100,000-track database: median %.1f ms, worst %.1f ms (runs: %s) "
                "[goal < 200] %s\n",
                benchruns::median(ms), benchruns::worst(ms), benchruns::listRuns(ms, "%.1f").c_str(),
                benchruns::loadAverage().c_str());
    state.counters["open_ms"] = benchruns::median(ms);
}

// storeTag, getStoredTag and getWaveForm on files spread over the 100,000-
// track database (200 calls each): milliseconds per call (goal: under 5).
void BM_StoredDataCalls(benchmark::State& state) {
    ScratchFolder scratch("tagcache");
    const std::string dbPath = scratch.path + "/tagcache.db";
    double wall = 0, cpu = 0;
    writeLibrary(dbPath, wall, cpu);
    TagCache cache(dbPath);
    constexpr int kCalls = 200;
    auto pathOf = [](int i) {
        // Spreads the calls over folders and tracks that writeLibrary has made. i = 5 gives folder
        // 5, track 185; i = 105 gives folder 5 again but track 3885 % 1000 = 885, so the 200 paths
        // are all different.
        return "/bench/Music/Folder " + std::to_string(i % kFolders) + "/Track " + std::to_string((i * 37) % kTracksPerFolder) + ".mp3";
    };
    // Stored before any timing, because the getWaveForm loop below aborts on an empty result.
    for (int i = 0; i < kCalls; ++i)
        cache.setWaveForm(pathOf(i), 400, std::string(4000, 'w'), 1.0, std::string(4000, 'l'), std::string(4000, 'm'),
                          std::string(4000, 'h'), 0);
    std::vector<double> storeMs, getMs, waveMs;
    for (auto _ : state) {
        for (int run = 0; run < benchruns::kRuns; ++run) {
            double w0 = now();
            for (int i = 0; i < kCalls; ++i) {
                CID3v2Tag tag;
                fillTag(tag, "", i);
                // Replaces the path fillTag has just set. The frames are numbered by i and not by
                // the track in the path: i = 30 stores title number 30 on track 110.
                tag.path = pathOf(i);
                if (!cache.storeTag(&tag))
                    std::abort();
            }
            // Mean over the batch: 400 ms for 200 calls is 2 ms per call. Making and filling each
            // tag is included.
            storeMs.push_back((now() - w0) * 1000.0 / kCalls);
            w0 = now();
            for (int i = 0; i < kCalls; ++i)
                delete cache.getStoredTag(pathOf(i), nullptr);
            // The caller owns the tag getStoredTag returns, so the time of deleting it is in this
            // figure too.
            getMs.push_back((now() - w0) * 1000.0 / kCalls);
            w0 = now();
            double height = 0;
            int incomplete = 0;
            std::string low, mid, high;
            for (int i = 0; i < kCalls; ++i)
                if (cache.getWaveForm(pathOf(i), 0, &height, &low, &mid, &high, &incomplete).empty())
                    std::abort();
            waveMs.push_back((now() - w0) * 1000.0 / kCalls);
        }
    }
    std::printf("per call on a 100,000-track database: storeTag median %.2f ms (runs: %s), getStoredTag %.2f ms "
                "(runs: %s), getWaveForm %.2f ms (runs: %s) [goal < 5] %s\n",
                benchruns::median(storeMs), benchruns::listRuns(storeMs, "%.2f").c_str(), benchruns::median(getMs),
                benchruns::listRuns(getMs, "%.2f").c_str(), benchruns::median(waveMs),
                benchruns::listRuns(waveMs, "%.2f").c_str(), benchruns::loadAverage().c_str());
    // Only the storeTag figure becomes a counter; the other two appear in the printed line alone.
    state.counters["storeTag_ms"] = benchruns::median(storeMs);
}

} // namespace

// One iteration is enough, as the kRuns loop inside does the repeating.
BENCHMARK(BM_StoredDataCalls)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert100000Tracks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Open100000TrackDatabase)->Unit(benchmark::kMillisecond)->Iterations(1);
