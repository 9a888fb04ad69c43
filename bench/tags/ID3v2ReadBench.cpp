// Reading the ID3v2 tags of 10,000 MP3 files from a warm cache; prints the
// files read per second (goal: at least 20,000). Two sets: tags with the usual
// text frames and the program's own data, and the same with a 64 KiB cover.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ID3v2Tag.h"

namespace {

// Makes a folder of identical tagged files and measures how fast their tags are read back. FileSet
// tags one file, copies its bytes to all the paths and removes the folder when it is destroyed.
// readAll goes through the paths once untimed and then once per benchmark iteration; the two
// benchmarks differ only in the cover size they hand to it.
constexpr int kFiles = 10000;

// Writes one tagged file with our own writer and copies it kFiles times.
struct FileSet {
    std::string folder;
    std::vector<std::string> paths;

    explicit FileSet(size_t coverBytes) {
        char name[] = "/tmp/vx_bench_tags_XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        folder = name;
        const std::string first = folder + "/0.mp3";
        FILE* f = std::fopen(first.c_str(), "wb");
        // The audio is written first, so that writeToID3v2 below has an existing file to put the
        // tag on.
        const std::string audio = std::string("\xFF\xFB\x90\x64", 4) + std::string(16000, '\x55');
        std::fwrite(audio.data(), 1, audio.size(), f);
        std::fclose(f);
        CID3v2Tag tag;
        tag.setFrame("TIT2", std::string("A Title Of Some Length"), 3);
        tag.setFrame("TPE1", std::string("Some Artist"), 3);
        tag.setFrame("TALB", std::string("The Album"), 3);
        tag.setFrame("TCON", std::string("House"), 3);
        tag.setFrame("TLEN", std::string("240000"), 3);
        tag.setFrame("COMM", std::string("A comment"), 0);
        tag.setBPM(126);
        tag.setRating(200);
        tag.setReplayGainTag(0.9f, -6.5f, -7.0f);
        tag.setFrameTXXX("Color", std::string("16711680"));
        for (int i = 0; i < 8; ++i)
            tag.addToETCO(1000.0 * i, ETCO_CUE);
        // The length 14 must be given because the literal holds zero bytes: 1 + 10 for
        // "image/jpeg" + 1 + 1 + 1. Without it the string would end at its very first byte.
        if (coverBytes)
            tag.setFrame("APIC", std::string("\0image/jpeg\0\x03\0", 14) + std::string(coverBytes, 'j'));
        if (!tag.writeToID3v2(first))
            std::abort();
        // Reads the tagged file back whole, so the tag is written once and not 10,000 times.
        std::FILE* in = std::fopen(first.c_str(), "rb");
        std::string bytes;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            bytes.append(buf, n);
        std::fclose(in);
        // Pass 0 writes the first file over with its own bytes, which works because they are
        // already in memory and the file is closed.
        for (int i = 0; i < kFiles; ++i) {
            paths.push_back(folder + "/" + std::to_string(i) + ".mp3");
            FILE* out = std::fopen(paths.back().c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }
    ~FileSet() { std::filesystem::remove_all(folder); }
};

void readAll(benchmark::State& state, size_t coverBytes) {
    FileSet files(coverBytes);
    for (const std::string& p : files.paths) {  // warm the cache
        CID3v2Tag tag;
        tag.readFromID3v2(p);
    }
    int64_t read = 0;
    for (auto _ : state) {
        for (const std::string& p : files.paths) {
            CID3v2Tag tag;
            if (!tag.readFromID3v2(p))
                state.SkipWithError("tag not read");
            // Uses the result, so the compiler cannot drop the read as dead work.
            benchmark::DoNotOptimize(tag.getNbFrames());
        }
        read += kFiles;
    }
    // The library divides the count by the measured time, which is CPU time here because
    // UseRealTime is not set: 200,000 files in 4 s show as 50,000.
    state.counters["files_per_second"] = benchmark::Counter(double(read), benchmark::Counter::kIsRate);
}

void BM_ReadTags10000(benchmark::State& state) { readAll(state, 0); }
void BM_ReadTags10000WithCover(benchmark::State& state) { readAll(state, 65536); }

} // namespace

BENCHMARK(BM_ReadTags10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadTags10000WithCover)->Unit(benchmark::kMillisecond)->MinTime(2.0);
