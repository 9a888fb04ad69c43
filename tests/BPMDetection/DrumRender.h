// Renders drum patterns for the tempo tests and benchmarks: kick on every
// beat, snare on beats 2 and 4, closed hats on the eighths, over a quiet
// noise bed, as 16-bit-scale stereo at a given rate. Deterministic.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace drums {

struct Stereo {
    std::vector<float> left, right;   // 16-bit scale
    double rate = 44100;
    size_t frames() const { return left.size(); }
};

// One tempo for the whole length, or a switch to tempo2 at switchAt seconds.
inline Stereo render(double bpm, double seconds, double rate = 44100, double bpm2 = 0, double switchAt = 1e9,
                     uint32_t seed = 12345) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    Stereo s;
    s.rate = rate;
    s.left.assign(frames, 0.0f);
    s.right.assign(frames, 0.0f);
    uint32_t st = seed;
    auto rnd = [&] {
        st = st * 1664525u + 1013904223u;
        return (static_cast<int>(st >> 16) - 32768) / 32768.0;
    };
    std::vector<double> l(frames, 0.0), r(frames, 0.0);
    auto add = [&](size_t on, double len, auto&& voice, double gl, double gr) {
        for (size_t j = 0; j < static_cast<size_t>(len * rate) && on + j < frames; ++j) {
            const double v = voice(static_cast<double>(j) / rate);
            l[on + j] += gl * v;
            r[on + j] += gr * v;
        }
    };
    auto kick = [](double t) {
        return std::sin(2 * M_PI * (45 * t + 90 * (1 - std::exp(-t * 25)) / 25)) * std::exp(-t * 9);
    };
    auto snare = [&](double t) { return (0.7 * rnd() + 0.35 * std::sin(2 * M_PI * 185 * t)) * std::exp(-t * 18); };
    auto hat = [&](double t) { return rnd() * std::exp(-t * 80); };
    double t = 0;
    int beat = 0;
    while (t < seconds) {
        const double tempo = t < switchAt ? bpm : bpm2;
        const double period = 60.0 / tempo;
        const size_t on = static_cast<size_t>(t * rate);
        add(on, 0.35, kick, 0.75, 0.75);
        if (beat % 2 == 1) add(on, 0.25, snare, 0.45, 0.4);
        add(on, 0.06, hat, 0.12, 0.15);
        add(static_cast<size_t>((t + period / 2) * rate), 0.06, hat, 0.15, 0.12);
        t += period;
        ++beat;
    }
    for (size_t i = 0; i < frames; ++i) {
        const double bed = 0.003 * rnd();
        s.left[i] = static_cast<float>(std::lround(std::clamp(l[i] + bed, -1.0, 1.0) * 24000));
        s.right[i] = static_cast<float>(std::lround(std::clamp(r[i] + bed, -1.0, 1.0) * 24000));
    }
    return s;
}

} // namespace drums
