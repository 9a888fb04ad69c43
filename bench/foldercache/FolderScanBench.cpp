// A folder scan against mutagen, in one run on the same files: 5,000 MP3
// files (2 s of sound made by lame, copied, each with its own ID3v2.3 tag of
// ten frames written by mutagen) read into an empty tag database by the
// browser's first listing of the folder (the folder cache in the caller, the
// program's default of measuring missing lengths), beside a Python script
// that reads the same tags with mutagen. Two sets: tags with a length frame
// (mutagen reads the ID3 tag only) and without one (our scan measures the
// length; mutagen reads the tag and the MPEG stream's length).
// Figures: files per second of wall time, ours beside mutagen's loop and
// mutagen's whole process (with the interpreter's start), and our process's
// CPU over all threads; kRuns runs, median. Goal: ours >= 4 x mutagen.
// VX_SCAN_FILES sets another file count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../BenchRuns.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

using benchruns::ScratchFolder;

// Writes tags into every "Track n.mp3" of a folder: ten frames, TLEN only
// with a length.
const char* const kTagWriter = R"(
import sys, os, mutagen.id3 as id3
folder, count, withLength = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'
for n in range(count):
    tag = id3.ID3()
    tag.add(id3.TIT2(encoding=1, text='A Title Of Some Length %d' % n))
    tag.add(id3.TPE1(encoding=1, text='Some Artist %d' % (n % 97)))
    tag.add(id3.TALB(encoding=1, text='The Album %d' % (n % 31)))
    tag.add(id3.TCON(encoding=1, text='House'))
    tag.add(id3.TYER(encoding=1, text='2019'))
    tag.add(id3.TBPM(encoding=1, text='126'))
    tag.add(id3.TKEY(encoding=1, text='8A'))
    tag.add(id3.TRCK(encoding=1, text=str(n % 12 + 1)))
    tag.add(id3.COMM(encoding=1, lang='eng', desc='', text='A comment that says a little about the track'))
    if withLength:
        tag.add(id3.TLEN(encoding=1, text='2000'))
    tag.save(os.path.join(folder, 'Track %d.mp3' % n), v2_version=3)
)";

// Reads every MP3 of the folder with mutagen and prints the loop's seconds:
// the ID3 tag alone, or (with "1") the tag and the stream's length.
const char* const kTagReader = R"(
import sys, os, time
from mutagen.id3 import ID3
from mutagen.mp3 import MP3
folder, withLength = sys.argv[1], sys.argv[2] == '1'
start = time.perf_counter()
frames = 0
for name in sorted(os.listdir(folder)):
    if not name.lower().endswith('.mp3'):
        continue
    path = os.path.join(folder, name)
    if withLength:
        audio = MP3(path)
        frames += len(audio.tags or {})
        length = audio.info.length
    else:
        frames += len(ID3(path))
print(time.perf_counter() - start, frames)
)";

bool python(const std::string& script, const std::vector<std::string>& args, const std::string& out = "") {
    const std::string file = "/tmp/vx_bench_script_" + std::to_string(getpid()) + ".py";
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::vector<std::string> argv = {"/usr/bin/python3", file};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool ok = benchruns::childCpuSeconds(argv, out) >= 0;
    std::remove(file.c_str());
    return ok;
}

void makeFolder(const std::string& folder, int count, bool withLength) {
    std::filesystem::create_directories(folder);
    const std::string wav = folder + "../tone.wav", mp3 = folder + "../tone.mp3";
    if (!FileExist(mp3)) {
        if (benchruns::childCpuSeconds({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "2", "sine", "440"}) < 0 ||
            benchruns::childCpuSeconds({"lame", "--quiet", "-b", "128", wav, mp3}) < 0)
            std::abort();
    }
    for (int n = 0; n < count; ++n)
        std::filesystem::copy_file(mp3, folder + "Track " + std::to_string(n) + ".mp3");
    if (!python(kTagWriter, {folder, std::to_string(count), withLength ? "1" : "0"})) std::abort();
}

struct Figures {
    std::vector<double> ours, oursCpu, loop, process;
};

// VX_SCAN_FOLDER: only our scan of that folder, ten times (for a profiler).
void scanOnly(const std::string& folder) {
    for (int run = 0; run < 10; ++run) {
        ScratchFolder scratch("folderscan");
        TagCache cache(scratch.path + "/tagcache.db");
        cache.computeLengths = true;
        const double t0 = benchruns::wallSeconds();
        const unsigned songs = cache.getFolder(folder)->getNbTags();
        std::printf("%u files in %.1f ms\n", songs, (benchruns::wallSeconds() - t0) * 1000.0);
    }
}

void BM_FolderScanAgainstMutagen(benchmark::State& state) {
    const int files = getenv("VX_SCAN_FILES") ? std::atoi(getenv("VX_SCAN_FILES")) : 5000;
    if (getenv("VX_SCAN_FOLDER")) {
        for (auto _ : state) scanOnly(getenv("VX_SCAN_FOLDER"));
        return;
    }
    for (auto _ : state) {
        ScratchFolder scratch("folderscan");
        for (const bool withLength : {true, false}) {
            const std::string music = scratch.path + (withLength ? "/WithLength/" : "/NoLength/");
            makeFolder(music, files, withLength);
            Figures f;
            for (int run = 0; run < benchruns::kRuns; ++run) {
                const std::string db = scratch.path + "/tagcache" + std::to_string(run) + (withLength ? "a" : "b") + ".db";
                {
                    TagCache cache(db);
                    cache.computeLengths = true;  // the program's default
                    const double cpu0 = benchruns::processCpuSeconds();
                    const double t0 = benchruns::wallSeconds();
                    TagCacheDirectory* folder = cache.getFolder(music);
                    const double took = benchruns::wallSeconds() - t0;
                    if ((int)folder->getNbTags() != files) std::abort();
                    f.ours.push_back(files / took);
                    f.oursCpu.push_back(files / (benchruns::processCpuSeconds() - cpu0));
                }
                const std::string out = scratch.path + "/mutagen.txt";
                const double t0 = benchruns::wallSeconds();
                if (!python(kTagReader, {music, withLength ? "0" : "1"}, out)) std::abort();
                f.process.push_back(files / (benchruns::wallSeconds() - t0));
                f.loop.push_back(files / strToDbl(readFileContents(out)));
            }
            const double ratio = benchruns::median(f.ours) / benchruns::median(f.loop);
            std::printf("%d MP3 files %s: our scan %.0f files/s (runs %s; %.0f files per CPU second), mutagen %.0f "
                        "files/s in its loop (runs %s), %.0f as a whole process; ours / mutagen's loop %.2f "
                        "[goal >= 4]; %s\n",
                        files, withLength ? "with a length frame (mutagen: ID3 tag)" : "without a length frame (mutagen: tag and length)",
                        benchruns::median(f.ours), benchruns::listRuns(f.ours, "%.0f").c_str(),
                        benchruns::median(f.oursCpu), benchruns::median(f.loop),
                        benchruns::listRuns(f.loop, "%.0f").c_str(), benchruns::median(f.process), ratio,
                        benchruns::loadAverage().c_str());
            std::fflush(stdout);
        }
    }
}
BENCHMARK(BM_FolderScanAgainstMutagen)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
