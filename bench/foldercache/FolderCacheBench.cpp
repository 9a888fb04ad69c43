// The browser folders' speed goals, each taken benchruns::kRuns times:
// - the first listing of a folder of 10,000 tagged files with an empty
//   database, then the warm listing (a new cache on the same database, every
//   tag from its rows): files per second (goal: warm at least 20,000);
// - the re-synchronisation of a loaded folder of 20,000 entries with the
//   disk, unsorted and sorted by title (goal: sorted at most twice unsorted);
// - sorting 100,000 entries by artist (goal: under 500 ms).
// Figures are wall time, printed beside the machine's load.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../BenchRuns.h"
#include "ID3v2Tag.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

namespace {

using benchruns::ScratchFolder;
double now() { return benchruns::wallSeconds(); }

// An ID3v2.3 text frame (Latin-1).
std::string textFrame(const std::string& id, const std::string& text) {
    // The frame's size field counts the encoding byte as well as the text but not the ten-byte
    // frame header, so "240000" is stored as 7.
    const size_t size = text.size() + 1;
    std::string frame = id;
    // Most significant byte first, with all eight bits of each byte used, as version 2.3 frame
    // sizes need; the tag header in makeFolder packs its size differently.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += char((size >> shift) & 0xff);
    // Two flag bytes, both clear, end the frame header; the zero after them is the encoding byte
    // already counted in size.
    frame += std::string(2, '\0');
    frame += '\0';
    return frame + text;
}

// `count` small files "Track n.mp3", each an ID3v2.3 tag with a title (in an
// order unlike the file names'), an artist and a length.
void makeFolder(const std::string& folder, int count) {
    // The folder path must end in a slash, because file names are appended to it directly.
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // 7919 is prime and divides neither count used here, so each title number below count
        // occurs exactly once: with 10,000 files, files 0, 1 and 2 get titles 0, 7919 and 5838. A
        // later sort by title therefore has real reordering to do.
        const std::string body = textFrame("TIT2", "Title " + std::to_string((i * 7919) % count)) +
                                 textFrame("TPE1", "Artist " + std::to_string(i % 97)) +
                                 textFrame("TLEN", "240000");
        std::string tag = "ID3";
        tag += char(3);
        tag += char(0);
        tag += char(0);
        const size_t size = body.size();
        // The tag size is written seven bits to a byte with the top bit clear, and leaves out the
        // ten-byte header. A body of 200 bytes gives 0, 0, 1, 72, since 1 * 128 + 72 = 200.
        for (int shift = 21; shift >= 0; shift -= 7)
            tag += char((size >> shift) & 0x7f);
        FILE* file = fopen((folder + "Track " + std::to_string(i) + ".mp3").c_str(), "wb");
        if (!file)
            std::abort();
        fwrite(tag.data(), 1, tag.size(), file);
        fwrite(body.data(), 1, body.size(), file);
        fclose(file);
    }
}

void BM_ListingColdAndWarm(benchmark::State& state) {
    constexpr int kFiles = 10000;
    std::vector<double> cold, warm;
    for (auto _ : state) {
        for (int run = 0; run < benchruns::kRuns; ++run) {
            // A new scratch folder for each run keeps the first listing's database empty. Only the
            // database is cold: the files have just been written, and nothing drops the system's
            // file cache.
            ScratchFolder scratch("foldercache");
            const std::string music = scratch.path + "/Music/";
            makeFolder(music, kFiles);
            const std::string db = scratch.path + "/tagcache.db";
            {
                // The inner scope destroys this cache before the second one opens the same
                // database, so the warm listing can take nothing from the first cache's memory.
                TagCache cache(db);
                const double t0 = now();
                TagCacheDirectory* folder = cache.getFolder(music);
                cold.push_back(kFiles / (now() - t0));
                // A listing that missed files would look fast, so a wrong count ends the
                // benchmark; the check comes after the time is taken.
                if (folder->getNbTags() != kFiles)
                    std::abort();
            }
            TagCache cache(db);
            // Setting VX_BENCH_LOG to any value, even an empty one, turns on logging for the warm
            // listing only.
            cache.logEnabled = getenv("VX_BENCH_LOG") != nullptr;
            const double t0 = now();
            TagCacheDirectory* folder = cache.getFolder(music);
            warm.push_back(kFiles / (now() - t0));
            if (folder->getNbTags() != kFiles)
                std::abort();
        }
    }
    std::printf("list a 10,000-file folder: first (empty database) median %.0f files/s (runs: %s); "
                "warm median %.0f files/s (runs: %s) [goal warm >= 20000] %s\n",
                benchruns::median(cold), benchruns::listRuns(cold, "%.0f").c_str(), benchruns::median(warm),
                benchruns::listRuns(warm, "%.0f").c_str(), benchruns::loadAverage().c_str());
    state.counters["warm_files_per_second"] = benchruns::median(warm);
}

void BM_ResyncUnsortedAndSorted(benchmark::State& state) {
    constexpr int kFiles = 20000;
    ScratchFolder scratch("foldercache");
    const std::string music = scratch.path + "/Music/";
    makeFolder(music, kFiles);
    TagCache cache(scratch.path + "/tagcache.db");
    // Loaded once, outside the timings; the files then stay unchanged, so each update measures a
    // comparison that finds nothing new.
    TagCacheDirectory* folder = cache.getFolder(music);
    std::vector<double> unsortedMs, sortedMs;
    for (auto _ : state) {
        for (int run = 0; run < benchruns::kRuns; ++run) {
            double t0 = now();
            folder->update();
            unsortedMs.push_back((now() - t0) * 1000.0);
        }
        // The sort itself is not timed. It also outlasts the loop body, so a second benchmark
        // iteration would take its unsorted figures from a sorted folder.
        folder->sort("TIT2", false);
        for (int run = 0; run < benchruns::kRuns; ++run) {
            const double t0 = now();
            folder->update();
            sortedMs.push_back((now() - t0) * 1000.0);
        }
    }
    const double ratio = benchruns::median(sortedMs) / benchruns::median(unsortedMs);
    std::printf("re-sync a 20,000-entry folder: unsorted median %.1f ms (runs: %s), sorted by title median %.1f ms "
                "(runs: %s), ratio %.2f [goal <= 2] %s\n",
                benchruns::median(unsortedMs), benchruns::listRuns(unsortedMs, "%.1f").c_str(),
                benchruns::median(sortedMs), benchruns::listRuns(sortedMs, "%.1f").c_str(), ratio,
                benchruns::loadAverage().c_str());
    state.counters["sorted_over_unsorted"] = ratio;
}

void BM_Sort100000ByArtist(benchmark::State& state) {
    constexpr int kEntries = 100000;
    ScratchFolder scratch("foldercache");
    TagCache cache(scratch.path + "/tagcache.db");
    std::vector<double> ms;
    for (auto _ : state) {
        for (int run = 0; run < benchruns::kRuns; ++run) {
            // A new folder for each run makes every sort start from insertion order instead of an
            // already sorted list.
            TagCacheDirectory folder("/bench/List/", cache.databases[0], &cache, true, false, true);
            for (int i = 0; i < kEntries; ++i) {
                auto* tag = new CID3v2Tag();
                tag->path = "/bench/" + std::to_string(i) + ".mp3";
                // With 3001 artists for 100,000 entries, about 33 share each name, so the sort
                // meets many equal keys; entry 1 gets "Artist 1917".
                tag->setFrame("TPE1", "Artist " + std::to_string((i * 7919) % 3001));
                tag->setFrame("TIT2", "Title " + std::to_string(i % 1013));
                folder.addTag(tag, false);
            }
            const double t0 = now();
            folder.sort("TPE1", false);
            ms.push_back((now() - t0) * 1000.0);
        }
    }
    std::printf("sort 100,000 entries by artist: median %.1f ms, worst %.1f ms (runs: %s) [goal < 500] %s\n",
                benchruns::median(ms), benchruns::worst(ms), benchruns::listRuns(ms, "%.1f").c_str(),
                benchruns::loadAverage().c_str());
    state.counters["sort_ms"] = benchruns::median(ms);
}

} // namespace

// One iteration is enough for each benchmark, as the functions repeat their own runs. The
// library's own time includes untimed preparation inside the loop, so the printed figures and
// counters are the ones to read.
BENCHMARK(BM_ListingColdAndWarm)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResyncUnsortedAndSorted)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sort100000ByArtist)->Unit(benchmark::kMillisecond)->Iterations(1);
