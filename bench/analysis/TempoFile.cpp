// vx_tempo_file: the program's tempo detection as a process of its own, for
// timing it against bpm-tools' `bpm` as whole processes on the same input.
// Reads mono 32-bit native floats (-1 to 1) from standard input, as `bpm`
// does, in blocks; hands them to a spectrum analyser with its tempo detector
// in blocks of 1024 frames with their frame numbers, at the 16-bit scale the
// decoders give, as the player's loading step feeds it; prints the tempo.
// Usage: vx_tempo_file [rate] < samples.f32   (rate 44100 by default)
#include "fft.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 44100.0;
    if (!(rate > 0.0)) {
        std::fprintf(stderr, "vx_tempo_file: bad sample rate\n");
        return 2;
    }
    fft spectrum(rate);
    spectrum.setParameter(3, rate);
    spectrum.resetBPM();
    constexpr size_t kBlock = 1024;       // frames per block, as the song analyser feeds them
    constexpr size_t kRead = 64 * 1024;   // floats per read
    std::vector<float> in(kRead);
    long long frame = 0;
    for (;;) {
        const size_t got = std::fread(in.data(), sizeof(float), kRead, stdin);
        for (size_t i = 0; i < got; ++i) in[i] *= 32768.0f;
        for (size_t at = 0; at < got;) {
            const int n = static_cast<int>(got - at < kBlock ? got - at : kBlock);
            int taken = 0;
            spectrum.addSamples(&in[at], n, 1, frame, &taken);
            at += static_cast<size_t>(taken);
            frame += taken;
        }
        if (got < kRead) break;
    }
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "vx_tempo_file: cannot read the samples\n");
        return 1;
    }
    std::printf("%.3f\n", spectrum.getBPM());
    return 0;
}
