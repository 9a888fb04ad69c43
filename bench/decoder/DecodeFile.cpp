// Decodes one song file to its end through AudioDecoder and drops the
// samples: our side of bench_decoder's whole-process comparison, so that
// both sides pay for starting a process and loading their libraries. Reads
// offer the room the song analyser offers (576000 bytes; the player's
// loading pass offers the rest of its sample buffer, more still).
// Prints the CPU seconds (all threads) spent from opening the file to the
// end of the decoding, then those spent opening FFmpeg's libraries before
// it (the program opens them in the background once its window is drawn,
// so the first song that needs them does not wait); the start-up cost is
// the rest of the process's CPU time.
// Usage: vx_decode_file PATH. Exit code 0 when audio was decoded.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "AudioDecoder.h"
#include "BenchRuns.h"
#include "FFmpegLibraries.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const double beforeLibraries = benchruns::processCpuSeconds();
    ffmpeglibraries::load();
    const double start = benchruns::processCpuSeconds();
    long long bytes = 0;
    {
        AudioDecoder decoder;
        if (decoder.openFile(argv[1]) != 0) return 1;
        constexpr unsigned kRoom = 576000;
        std::vector<int16_t> buffer(kRoom / 2);
        int got;
        while ((got = decoder.readData(buffer.data(), kRoom)) > 0) bytes += got;
    }
    std::printf("%.6f %.6f\n", benchruns::processCpuSeconds() - start, start - beforeLibraries);
    return bytes > 0 ? 0 : 1;
}
