// Reading a 50,000-track iTunes library file (written by python3's
// plistlib, 500 playlists of 100 tracks): the reader's wall milliseconds
// from start to finish, printed beside the CPU milliseconds plistlib.load
// needs for the same file (goal: under 1 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../BenchRuns.h"
#include "ItunesLibrary.h"

namespace {

// The doubled percent signs survive Python's formatting as single ones: track 1234 gets
// Folder%201/Track%201234.mp3. Playlist p holds tracks p * 100 + 1 to p * 100 + 100, so the 500
// lists cover each track once. Unsorted keys keep Tracks ahead of Playlists in the file.
const char* kWrite = R"PY(
import plistlib, sys
tracks = {str(i): {'Track ID': i, 'Name': 'Track %d' % i, 'Artist': 'Artist %d' % (i % 97),
                   'Kind': 'MPEG audio file', 'Size': 8000000 + i, 'Total Time': 240000,
                   'Location': 'file://localhost/Users/dj/Music/Folder%%20%d/Track%%20%d.mp3' % (i // 1000, i)}
          for i in range(1, 50001)}
playlists = [{'Name': 'List %d' % p, 'Playlist Items': [{'Track ID': 1 + (p * 100 + k) % 50000} for k in range(100)]}
             for p in range(500)]
with open(sys.argv[1], 'wb') as f:
    plistlib.dump({'Major Version': 1, 'Tracks': tracks, 'Playlists': playlists}, f, sort_keys=False)
)PY";

void BM_ReadItunesLibrary(benchmark::State& state) {
    benchruns::ScratchFolder scratch("itunes");
    const std::string file = scratch.path + "/iTunes Music Library.xml";
    // A negative result means the script did not run properly, and without its file there is
    // nothing to measure.
    if (benchruns::childCpuSeconds({"python3", "-c", kWrite, file}) < 0)
        std::abort();
    std::vector<double> ms, plistlibMs;
    for (auto _ : state) {
        // The repeats are made here because the benchmark is registered for a single iteration.
        // Its own time therefore also includes the python3 runs; the read_ms counter holds the
        // reader's median alone.
        for (int run = 0; run < benchruns::kRuns; ++run) {
            // Clears the previous run's state before the clock starts, so that the wait below does
            // not end on an earlier result.
            itunesResetForTests();
            const double w0 = benchruns::wallSeconds();
            initItunesPlaylists(file.c_str());
            // Polling every 200 microseconds can add a fraction of a millisecond to a run, little
            // against a goal of 1000.
            while (!itunesInitialized())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ms.push_back((benchruns::wallSeconds() - w0) * 1000.0);
            // Checks the playlist count and the last playlist, number 499, so a reader that stops
            // early cannot pass as a fast one.
            if (iTunesGetNbPlaylists() != 500 || iTunesGetNbFilesInPlaylist(499) != 100)
                std::abort();
            // This figure includes starting the interpreter and importing plistlib, as the whole
            // child process is counted.
            plistlibMs.push_back(
                benchruns::childCpuSeconds({"python3", "-c", "import plistlib,sys; plistlib.load(open(sys.argv[1],'rb'))",
                                            file}) * 1000.0);
        }
    }
    std::printf("read a 50,000-track iTunes library: median %.0f ms, worst %.0f ms (runs: %s) [goal < 1000]; "
                "plistlib.load on the same file: median %.0f ms CPU %s\n",
                benchruns::median(ms), benchruns::worst(ms), benchruns::listRuns(ms, "%.0f").c_str(),
                benchruns::median(plistlibMs), benchruns::loadAverage().c_str());
    state.counters["read_ms"] = benchruns::median(ms);
}

} // namespace

BENCHMARK(BM_ReadItunesLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);
