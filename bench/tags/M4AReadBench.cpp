// Reading MP4 tags from a warm cache: files per second over 1,000 four-minute
// .m4a files (goal: at least 5,000 per second), and milliseconds for one
// two-hour .mp4 with a video and an audio track (goal: under 20 ms).
//
// The four-minute song is made by ffmpeg (AAC, faststart, text items), given
// a tempo and padding by AtomicParsley and a rating and eight cue points by
// our own writer. The 1,000 copies hold its bytes up to the media data and
// leave the media data as a hole of the same size (sparse files): reading
// tags never touches it, and 1,000 real copies would fill gigabytes. The
// two-hour file is 10 s of ffmpeg output looped 720 times with stream copy.
// Tools are started with posix_spawnp, no shell. Run by hand: bench_tags_m4a.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ID3v2Tag.h"

extern char** environ;

namespace {

constexpr int kFiles = 1000;

bool runTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readAllBytes(const std::string& path) {
    std::string bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        bytes.append(buf, n);
    std::fclose(in);
    return bytes;
}

// Offset of the first top-level "mdat" header (the whole size when none).
size_t mdatOffset(const std::string& bytes) {
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        const size_t size = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
        if (bytes.compare(at + 4, 4, "mdat") == 0 || size < 8)
            return at;
        at += size;
    }
    return bytes.size();
}

struct Files {
    std::string folder;
    std::vector<std::string> songs;
    std::string longFile;

    Files() {
        char name[] = "/tmp/vx_bench_m4a_XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        folder = name;
        const std::string song = folder + "/song.m4a";
        bool ok = runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100:duration=240", "-c:a", "aac", "-b:a", "128k",
                           "-metadata", "title=A Title Of Some Length", "-metadata", "artist=Some Artist",
                           "-metadata", "album=The Album", "-metadata", "genre=House", "-metadata",
                           "comment=A comment", "-metadata", "track=3/12", "-metadata", "date=2014",
                           "-movflags", "+faststart", song}) &&
                  runTool({"AtomicParsley", song, "--bpm", "126", "--overWrite"});
        CID3v2Tag tag;
        ok = ok && tag.readFromM4ATag(song);
        tag.setRating(200);
        for (int i = 0; i < 8; ++i)
            tag.addToETCO(1000.0 * i + 500, ETCO_CUE);
        ok = ok && tag.writeToM4ATag(song);
        const std::string ten = folder + "/ten.mp4";
        longFile = folder + "/long.mp4";
        ok = ok &&
             runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=25", "-f",
                      "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "10", "-c:v", "libx264",
                      "-preset", "ultrafast", "-c:a", "aac", "-b:a", "64k", ten}) &&
             runTool({"ffmpeg", "-v", "error", "-y", "-stream_loop", "719", "-i", ten, "-c", "copy", "-metadata",
                      "title=Two Hours", "-movflags", "+faststart", longFile});
        if (!ok) {
            std::fprintf(stderr, "could not make the files (ffmpeg, AtomicParsley)\n");
            std::abort();
        }
        const std::string bytes = readAllBytes(song);
        const std::string head = bytes.substr(0, mdatOffset(bytes) + 8);
        for (int i = 0; i < kFiles; ++i) {
            songs.push_back(folder + "/" + std::to_string(i) + ".m4a");
            FILE* out = std::fopen(songs.back().c_str(), "wb");
            if (!out || std::fwrite(head.data(), 1, head.size(), out) != head.size() ||
                ftruncate(fileno(out), off_t(bytes.size())) != 0)
                std::abort();
            std::fclose(out);
        }
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

Files& files() {
    static Files f;
    return f;
}

void BM_ReadTags1000Songs(benchmark::State& state) {
    Files& f = files();
    for (const std::string& p : f.songs) {  // warm the cache
        CID3v2Tag tag;
        tag.readFromM4ATag(p);
    }
    int64_t read = 0;
    for (auto _ : state) {
        for (const std::string& p : f.songs) {
            CID3v2Tag tag;
            if (!tag.readFromM4ATag(p) || tag.getFromETCO(ETCO_CUE, 7) < 0)
                state.SkipWithError("tag not read");
            benchmark::DoNotOptimize(tag.getNbFrames());
        }
        read += kFiles;
    }
    state.counters["files_per_second"] = benchmark::Counter(double(read), benchmark::Counter::kIsRate);
}

void BM_ReadTagsTwoHourMp4(benchmark::State& state) {
    Files& f = files();
    {
        CID3v2Tag warm;
        warm.readFromM4ATag(f.longFile);
    }
    for (auto _ : state) {
        CID3v2Tag tag;
        if (!tag.readFromM4ATag(f.longFile) || tag.getFrameCopy("TIT2") != "Two Hours")
            state.SkipWithError("tag not read");
        benchmark::DoNotOptimize(tag.getFrameCopy("TLEN"));
    }
}

} // namespace

BENCHMARK(BM_ReadTags1000Songs)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadTagsTwoHourMp4)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
