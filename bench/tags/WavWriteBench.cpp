// Rewriting the tag of a 500 MB WAV file.
//   BM_DdCopy                 `dd bs=10M conv=fsync` copying the same file: the
//                             machine's copy rate (MB/s) to compare with;
//   BM_WavRewriteThroughCopy  a title of another length: the header grows or
//                             shrinks, so the audio goes through the temporary
//                             copy; prints MB/s and the ratio to dd (goal: 0.7
//                             or more);
//   BM_WavRewriteInPlace      a tempo change only: the header is rewritten in
//                             place; prints ms per write.
// The file is written once into a folder under /tmp (warm cache for both).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ID3v2Tag.h"

// Makes one large WAV file and times three ways of writing it: a plain copy by a dd child process
// and two kinds of tag rewrite. The file is built on first use and shared, so a rewrite starts
// from the tag the previous one left in it. Each benchmark takes its own steady-clock time around
// the write alone and hands it over with SetIterationTime. Order matters: BM_DdCopy leaves its
// rate in ddRate, and the ratio is reported only if that has happened first.
extern char** environ;

namespace {

// Must fit the 32-bit size fields of a WAV header, together with the header itself.
constexpr uint64_t kAudioBytes = 500ull * 1000 * 1000;

// Appends the low byte first, as RIFF wants its numbers: 16 becomes 10 00 00 00 in hex.
void putLe32(std::string& out, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

struct BigWav {
    std::string folder;
    std::string path;
    uint64_t size = 0;

    BigWav() {
        char name[] = "/tmp/vx_bench_wav_XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        folder = name;
        path = folder + "/big.wav";
        std::string header = "RIFF";
        // Holds the place of the RIFF size, which is known only when the header is complete and is
        // then put in at offset 4.
        putLe32(header, 0);
        header += "WAVEfmt ";
        putLe32(header, 16);
        // The casts are needed where char is signed: values above 127 would be narrowing in a
        // braced list and would not compile.
        const char fmt[16] = {1, 0, 2, 0, 0x44, (char)0xAC, 0, 0, 0x10, (char)0xB1, 2, 0, 4, 0, 16, 0};
        header.append(fmt, 16);
        header += "LIST";
        // 18 bytes: 4 for "INFO", 8 for the INAM id and size, 6 for the text.
        putLe32(header, 4 + 8 + 6);
        header += "INFOINAM";
        putLe32(header, 6);
        // The explicit length keeps the closing zero, which also makes the chunk even, so it needs
        // no pad byte.
        header.append("Title\0", 6);
        header += "data";
        putLe32(header, uint32_t(kAudioBytes));
        header.replace(4, 4, std::string(4, '\0'));
        std::string riffSize;
        // The RIFF size leaves out the first 8 bytes: a 70-byte header gives 70 - 8 + 500,000,000
        // = 500,000,062.
        putLe32(riffSize, uint32_t(header.size() - 8 + kAudioBytes));
        header.replace(4, 4, riffSize);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            std::abort();
        std::fwrite(header.data(), 1, header.size(), f);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 7);
        // The audio is no multiple of the 1 MiB block: 476 full blocks are followed by a last one
        // cut to 877,824 bytes.
        for (uint64_t done = 0; done < kAudioBytes; done += block.size())
            std::fwrite(block.data(), 1, size_t(std::min<uint64_t>(block.size(), kAudioBytes - done)), f);
        std::fclose(f);
        // Taken after fclose, which flushes the buffered bytes. The rates keep using this value,
        // though the rewrites change the header's length a little.
        size = std::filesystem::file_size(path);
    }
    ~BigWav() { std::filesystem::remove_all(folder); }
};

// The static object is built at the first call, and its destructor removes the folder at program
// exit.
BigWav& bigWav() {
    static BigWav wav;
    return wav;
}

double ddRate = 0;  // MB/s of the dd copy, for the ratio

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool runDd(const std::string& from, const std::string& to) {
    // These strings must outlive the spawn call, as argv only points into them.
    const std::string in = "if=" + from, out = "of=" + to;
    const char* argv[] = {"dd", in.c_str(), out.c_str(), "bs=10M", "conv=fsync", "status=none", nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "dd", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    // True only when dd ended by itself with code 0; an end by a signal counts as failure.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DdCopy(benchmark::State& state) {
    BigWav& wav = bigWav();
    const std::string copy = wav.folder + "/copy.wav";
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!runDd(wav.path, copy))
            state.SkipWithError("dd failed");
        const double s = seconds(start);
        state.SetIterationTime(s);
        total += s;
        // Removed outside the measured time, so the next pass writes a new file again.
        std::filesystem::remove(copy);
    }
    // Three copies of 500 MB in 1.5 s give 1000 MB/s.
    ddRate = double(wav.size) * double(state.iterations()) / total / 1e6;
    state.counters["MB_per_s"] = ddRate;
}

void BM_WavRewriteThroughCopy(benchmark::State& state) {
    BigWav& wav = bigWav();
    CID3v2Tag tag;
    tag.readFromWAV(wav.path);
    double total = 0;
    bool longer = true;
    for (auto _ : state) {
        // The two titles, 31 and 5 characters, take turns, so each write changes the length. The
        // long one comes first because the file starts out with "Title".
        tag.setFrame("TIT2", std::string(longer ? "A much longer title than before" : "Title"));
        longer = !longer;
        const auto start = std::chrono::steady_clock::now();
        if (!tag.writeToWavTag(wav.path))
            state.SkipWithError("write failed");
        const double s = seconds(start);
        state.SetIterationTime(s);
        total += s;
    }
    const double rate = double(wav.size) * double(state.iterations()) / total / 1e6;
    state.counters["MB_per_s"] = rate;
    if (ddRate > 0)
        state.counters["ratio_to_dd"] = rate / ddRate;
}

void BM_WavRewriteInPlace(benchmark::State& state) {
    BigWav& wav = bigWav();
    CID3v2Tag tag;
    tag.readFromWAV(wav.path);
    tag.writeToWavTag(wav.path);  // settles the layout (acid chunk added)
    double tempo = 120;
    for (auto _ : state) {
        // Raised before use, so the first write has 120.5 and each later one a new tempo.
        tag.setBPM(tempo += 0.5);
        const auto start = std::chrono::steady_clock::now();
        if (!tag.writeToWavTag(wav.path))
            state.SkipWithError("write failed");
        state.SetIterationTime(seconds(start));
    }
}

} // namespace

// Registered first, so that ddRate is set before the next benchmark needs it.
BENCHMARK(BM_DdCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavRewriteThroughCopy)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavRewriteInPlace)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
