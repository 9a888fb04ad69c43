// Helpers of the recorder tests: test signals, decoding a recording with
// ffmpeg, and lining up a lossy decode against its input.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rectest {

// Interleaved stereo noise, the same for the same seed.
inline std::vector<int16_t> noise(int frames, uint32_t seed = 7) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(seed >> 16);
    }
    return v;
}

// Interleaved stereo tones (440 Hz + 1 kHz left, 660 Hz right), what a lossy
// encoder keeps well.
inline std::vector<int16_t> tones(int frames, int rate = 44100) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        v[2 * i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t) + 6000 * std::sin(2 * M_PI * 1000 * t));
        v[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 660 * t));
    }
    return v;
}

// The file decoded by ffmpeg to interleaved 16-bit values (empty on failure).
inline std::vector<int16_t> decode(const std::string& path) {
    const vxtest::RunResult r = vxtest::run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<int16_t> v(r.out.size() / 2);
    if (!v.empty())
        std::memcpy(v.data(), r.out.data(), v.size() * 2);
    return v;
}

// Signal-to-noise ratio in dB of `got` against `want` (interleaved stereo),
// after shifting `got` by the lag (in frames, 0..maxLag) that fits best.
inline double snrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int maxLag) {
    const size_t frames = want.size() / 2;
    const size_t from = frames / 4, to = frames * 3 / 4;   // away from the ends
    double best = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag) {
        if ((to + static_cast<size_t>(lag)) * 2 > got.size())
            break;
        double signal = 0, error = 0;
        for (size_t i = from * 2; i < to * 2; ++i) {
            const double w = want[i], g = got[i + static_cast<size_t>(lag) * 2];
            signal += w * w;
            error += (w - g) * (w - g);
        }
        best = std::max(best, 10 * std::log10(signal / std::max(error, 1e-9)));
    }
    return best;
}

// Bytes at an offset as lower-case hex, read by xxd.
inline std::string xxdHex(const std::string& path, int offset, int length) {
    const vxtest::RunResult r =
        vxtest::run({"xxd", "-p", "-s", std::to_string(offset), "-l", std::to_string(length), path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string s;
    for (char c : r.out)
        if (c != '\n')
            s += c;
    return s;
}

// One field of `soxi`/`sox --i` (e.g. "-s" samples, "-r" rate, "-c" channels).
inline std::string soxInfo(const std::string& flag, const std::string& path) {
    const vxtest::RunResult r = vxtest::run({"sox", "--i", flag, path});
    EXPECT_EQ(r.exitCode, 0) << path << ": " << r.err;
    std::string s = r.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace rectest
