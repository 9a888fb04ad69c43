// Reading the tags of 1,000 FLAC and 1,000 Ogg Vorbis files from a warm
// cache; prints the files read per second (goals: at least 10,000 FLAC and
// 5,000 Ogg Vorbis files per second). Each file is a five-second track made
// by flac or oggenc, tagged by our writer with the usual text entries and the
// program's own data (cue points, loop, rating, ReplayGain, colour).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "TestSupport.h"

namespace {

constexpr int kFiles = 1000;

struct FileSet {
    vxtest::TempDir dir;
    std::vector<std::string> paths;

    explicit FileSet(bool flac) {
        const std::string wav = dir.file("s.wav");
        const std::string first = dir.file(flac ? "first.flac" : "first.ogg");
        const bool made =
            vxtest::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=5", "-ac", "2", wav})
                    .exitCode == 0 &&
            (flac ? vxtest::run({"flac", "--silent", "-f", "-o", first, wav})
                  : vxtest::run({"oggenc", "-Q", "-o", first, wav}))
                    .exitCode == 0;
        CID3v2Tag tag;
        tag.setFrame("TIT2", std::string("A Title Of Some Length"), 3);
        tag.setFrame("TPE1", std::string("Some Artist"), 3);
        tag.setFrame("TALB", std::string("The Album"), 3);
        tag.setFrame("TCON", std::string("House"), 3);
        tag.setFrame("COMM", std::string("A comment"), 0);
        tag.setFrame("TBPM", std::string("126"), 3);
        tag.setRating(200);
        tag.setReplayGainTag(0.9f, -6.5f, -7.0f);
        tag.setFrameTXXX("Color", std::string("16711680"));
        for (int i = 0; i < 8; ++i)
            tag.addToETCO(1000.0 * i, ETCO_CUE);
        tag.addToETCO(2000, ETCO_LOOP_START);
        tag.addToETCO(4000, ETCO_LOOP_END);
        if (!made || !(flac ? tag.writeToFlacTag(first) : tag.writeToOggTag(first)))
            std::abort();
        for (int i = 0; i < kFiles; ++i) {
            paths.push_back(dir.file(std::to_string(i) + (flac ? ".flac" : ".ogg")));
            std::filesystem::copy_file(first, paths.back());
        }
    }
};

void readAll(benchmark::State& state, bool flac) {
    FileSet files(flac);
    auto readOne = [flac](CID3v2Tag& tag, const std::string& path) {
        return flac ? tag.readFromFLACTag(path) : tag.readFromOggTag(path);
    };
    for (const std::string& p : files.paths) {  // warm the cache
        CID3v2Tag tag;
        readOne(tag, p);
    }
    int64_t read = 0;
    for (auto _ : state) {
        for (const std::string& p : files.paths) {
            CID3v2Tag tag;
            if (!readOne(tag, p))
                state.SkipWithError("tag not read");
            benchmark::DoNotOptimize(tag.getNbFrames());
        }
        read += kFiles;
    }
    state.counters["files_per_second"] = benchmark::Counter(double(read), benchmark::Counter::kIsRate);
}

void BM_ReadFlacTags1000(benchmark::State& state) { readAll(state, true); }
void BM_ReadOggVorbisTags1000(benchmark::State& state) { readAll(state, false); }

} // namespace

BENCHMARK(BM_ReadFlacTags1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadOggVorbisTags1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
