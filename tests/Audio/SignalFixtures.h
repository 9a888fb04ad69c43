// Signal fixtures for the player tests and benchmarks: our own 16-bit WAV
// writer, sines and a deterministic drum pattern. No test framework needed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace playertest {

// Writes interleaved 16-bit PCM as a canonical WAV file.
inline bool writeWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& pcm) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; std::fwrite(b, 1, 4, f); };
    auto u16 = [&](uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; std::fwrite(b, 1, 2, f); };
    uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    bool ok = std::fwrite(pcm.data(), 2, pcm.size(), f) == pcm.size();
    return std::fclose(f) == 0 && ok;
}

// A sine of `frames` frames, the same on every channel.
inline std::vector<int16_t> sine(unsigned frames, double hz, int rate, double amplitude, int channels) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    for (unsigned i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = v;
    }
    return pcm;
}

// A drum pattern at `bpm`: a decaying 55 Hz kick on every beat, a noise hat
// on every off-beat, over a quiet noise bed. Stereo, deterministic.
inline std::vector<int16_t> drums(unsigned frames, double bpm, int rate) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    uint32_t seed = 12345;
    auto noise = [&]() { seed = seed * 1664525u + 1013904223u; return ((seed >> 9) / double(1 << 23)) * 2.0 - 1.0; };
    const double beat = 60.0 / bpm * rate;
    for (unsigned i = 0; i < frames; ++i) {
        double t = std::fmod(static_cast<double>(i), beat);
        double half = std::fmod(static_cast<double>(i) + beat / 2, beat);
        double kick = t < 0.15 * rate ? std::sin(2 * M_PI * 55.0 * t / rate) * std::exp(-t / (0.04 * rate)) : 0.0;
        double hat = half < 0.03 * rate ? noise() * std::exp(-half / (0.008 * rate)) : 0.0;
        double v = 20000 * kick + 6000 * hat + 120 * noise();
        auto s = static_cast<int16_t>(std::lround(std::clamp(v, -32767.0, 32767.0)));
        pcm[2 * i] = s;
        pcm[2 * i + 1] = static_cast<int16_t>(s / 2);
    }
    return pcm;
}

} // namespace playertest
