// Flanger (see Flanger.h).
#include "Flanger.h"

#include <bit>
#include <cmath>
#include <cstdint>

Flanger::Flanger(double samplerate)
    : strength(samplerate), lowCut(samplerate, FILTER_LOWSHELF)
{
    if (!(samplerate > 0) || !std::isfinite(samplerate)) samplerate = 44100.0;
    lineLength = static_cast<int>(std::floor(880.0 * samplerate / 44100.0));
    if (lineLength < 8) lineLength = 8;
    depth = 340.0 * samplerate / 44100.0;
    depthF = static_cast<float>(depth);
    lineL = new float[static_cast<size_t>(lineLength + kGuard)]();
    lineR = new float[static_cast<size_t>(lineLength + kGuard)]();
    strength.setVolume(0.0);
    automatic = true;
    automaticWritten = 1.0;
    period = 40000.0f;
    offset = 0;
    feedback = 0.0f;
    voice = 0.0f;
    phase = 0.0;
    lowCut.setFrequency(5.0f);
    lowCut.setGain(-24.0f);
}

Flanger::~Flanger()
{
    delete[] lineL;
    delete[] lineR;
}

void Flanger::setSamplerate(double rate)
{
    if (!(rate > 0) || !std::isfinite(rate)) return;
    strength.setSamplerate(rate);
    lowCut.setSamplerate(rate);
}

void Flanger::setParameter(int id, double value)
{
    if (!std::isfinite(value)) return;
    switch (id) {
    case 0: phase = value * M_PI / 2.0; break;
    case 1: strength.setVolume(value); break;
    case 2: automaticWritten = value; automatic = value > 0.5; break;
    case 3: period = value < 1.0 ? 1.0f : clampToFloat(value); break;
    case 4: offset = saturatingInt(value); break;
    case 5: feedback = clampToFloat(value); break;
    case 6: lowCut.setFrequency(clampToFloat(value)); break;
    case 7: voice = clampToFloat(value); break;
    default: break;
    }
}

double Flanger::getParameter(int id) const
{
    switch (id) {
    case 0: return phase * 2.0 / M_PI;
    case 1: return strength.getVolume();
    case 2: return automaticWritten;
    case 3: return period;
    case 4: return offset;
    case 5: return feedback;
    case 6: return lowCut.getFrequency();
    case 7: return voice;
    default: return 0.0;
    }
}

namespace {

// Coefficients of the 6-point, 5th-order polynomial for 2x-oversampled input
// (z-form) from the samples at i-2 .. i+3; V is double or a pair of doubles.
template <typename V>
void polynomialCoefficients(const V y[6], V c[6])
{
    const V even1 = y[3] + y[2], odd1 = y[3] - y[2];
    const V even2 = y[4] + y[1], odd2 = y[4] - y[1];
    const V even3 = y[5] + y[0], odd3 = y[5] - y[0];
    c[0] = 0.42685983409379380 * even1 + 0.07238123511170030 * even2 + 0.00075893079450573 * even3;
    c[1] = 0.35831772348893259 * odd1 + 0.20451644554758297 * odd2 + 0.00562658797241955 * odd3;
    c[2] = -0.217009177221292431 * even1 + 0.20051376594086157 * even2 + 0.01649541128040211 * even3;
    c[3] = -0.25112715343740988 * odd1 + 0.04223025992200458 * odd2 + 0.02488727472995134 * odd3;
    c[4] = 0.04166946673533273 * even1 - 0.06250420114356986 * even2 + 0.02083473440841799 * even3;
    c[5] = 0.08349799235675044 * odd1 - 0.04174912841630993 * odd2 + 0.00834987866042734 * odd3;
}

typedef double v2d __attribute__((vector_size(16)));

v2d horner(const v2d c[6], v2d z)
{
    return ((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
}

double horner(const double c[6], double z)
{
    return ((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// One frame of the automatic sweep: the phase grows by step and stays
// within 0..pi.
double advancePhase(double ph, double step)
{
    ph += step;
    if (ph > M_PI) ph -= M_PI;
    if (!(ph >= 0 && ph <= M_PI)) ph = std::fmod(std::fabs(ph), M_PI);   // bounded whatever the period
    return ph;
}

} // namespace

// 6-point, 5th-order polynomial for 2x-oversampled input, z-form; the
// plain path for any position, modulo the line length.
double Flanger::interpolate(const float* line, double pos, int ch)
{
    if (pos < 0) return 0.0;
    const double fl = std::floor(pos);
    const long long i = static_cast<long long>(fl);
    const double z = pos - fl - 0.5;
    Cache& k = cache[ch];
    if (k.frame == i)
        return horner(k.c, z);
    const long long n = lineLength;
    long long idx = i - 2;
    if (idx < 0) idx += n;
    if (idx >= n) idx %= n;   // only for offsets beyond the line
    double y[6];   // samples at i-2 .. i+3, modulo the line length
    for (int j = 0; j < 6; ++j) {
        y[j] = line[idx];
        if (++idx == n) idx = 0;
    }
    // kept for further reads in the same sample
    polynomialCoefficients(y, k.c);
    k.frame = i;
    return horner(k.c, z);
}


[[gnu::always_inline]] inline void Flanger::readTaps(const double* pos, int taps, double* out)
{
    const long long n = lineLength;
    // Negative positions and positions beyond the line take the plain path.
    for (int k = 0; k < taps; ++k) {
        if (!(pos[k] >= 0) || pos[k] >= static_cast<double>(n + 2)) {
            for (int j = 0; j < taps; ++j) out[j] = interpolate(j % 2 ? lineR : lineL, pos[j], j % 2);
            return;
        }
    }
    // 0 <= pos < n + 2: truncation is the floor, and i - 2 wraps at most once.
    long long i[4];
    v2d z[2], c[2][6];
    auto pair = [&](int p) __attribute__((always_inline)) {
        const double pl = pos[2 * p], pr = pos[2 * p + 1];
        i[2 * p] = static_cast<long long>(pl);
        i[2 * p + 1] = static_cast<long long>(pr);
        z[p] = v2d{pl - static_cast<double>(i[2 * p]) - 0.5, pr - static_cast<double>(i[2 * p + 1]) - 0.5};
        long long a = i[2 * p] - 2, b = i[2 * p + 1] - 2;
        if (a < 0) a += n;
        if (b < 0) b += n;
        const float* l = lineL + a;
        const float* r = lineR + b;
        const v2d y[6] = {v2d{l[0], r[0]}, v2d{l[1], r[1]}, v2d{l[2], r[2]},
                          v2d{l[3], r[3]}, v2d{l[4], r[4]}, v2d{l[5], r[5]}};
        polynomialCoefficients(y, c[p]);
    };
    pair(0);
    if (taps > 2) pair(1);
    // Fresh coefficients for every tap; a tap whose sample the channel's
    // cache already holds uses the cached ones instead.
    v2d r[2] = {horner(c[0], z[0]), taps > 2 ? horner(c[1], z[1]) : v2d{}};
    const bool hit1[2] = {cache[0].frame == i[0], cache[1].frame == i[1]};
    const bool hit2[2] = {taps > 2 && i[2] == i[0], taps > 2 && i[3] == i[1]};
    for (int p = 0; p < taps / 2; ++p)
        for (int ch = 0; ch < 2; ++ch) out[2 * p + ch] = r[p][ch];
    if (!hit1[0] && !hit1[1] && !hit2[0] && !hit2[1]) {
        const int last = taps / 2 - 1;
        for (int ch = 0; ch < 2; ++ch) {
            cache[ch].frame = i[2 * last + ch];
            for (int k = 0; k < 6; ++k) cache[ch].c[k] = c[last][k][ch];
        }
        return;
    }
    for (int ch = 0; ch < 2; ++ch) {
        Cache& k = cache[ch];
        if (hit1[ch]) {
            out[ch] = horner(k.c, z[0][ch]);
        } else {
            k.frame = i[ch];
            for (int j = 0; j < 6; ++j) k.c[j] = c[0][j][ch];
        }
        if (taps <= 2) continue;
        if (hit2[ch]) {
            out[2 + ch] = horner(k.c, z[1][ch]);
        } else {
            k.frame = i[2 + ch];
            for (int j = 0; j < 6; ++j) k.c[j] = c[1][j][ch];
        }
    }
}

void Flanger::process(float* left, float* right)
{
    const float dryL = *left, dryR = *right;
    strength.doRamp();

    const float per = period;
    const float v = voice;
    if (!sweep.valid || !sameBits(per, sweep.period) || !sameBits(v, sweep.voice)) {
        double divisor = 4.0 * static_cast<double>(per);
        if (v > 0.75f) divisor /= 1.0 + 36.0 * (v - 0.75);
        sweep.step = M_PI / divisor;
        sweep.voiceGain = v < 0.75f ? v / 0.75 : 1.0 - 4.0 * (v - 0.75);
        sweep.period = per;
        sweep.voice = v;
        sweep.valid = true;
        mix.valid = false;
    }
    const bool autoSweep = automatic;
    double ph = phase;
    if (autoSweep) {
        ph = advancePhase(ph, sweep.step);
        phase = ph;
    }
    // The sine of the phase the next frame will most likely have is worked
    // out one frame ahead, off this frame's path; it is used only when the
    // phase turns out to be exactly that one.
    const float x = static_cast<float>(ph);
    const float sn = sameBits(x, ahead.x) ? ahead.sine : std::sin(x);
    ahead.x = static_cast<float>(autoSweep ? advancePhase(ph, sweep.step) : ph);
    ahead.sine = std::sin(ahead.x);
    const float delay = sn * sn * depthF + 6.0f;
    const double s = strength.getCurrentVolume();
    if (!mix.valid || !sameBits(s, mix.strength)) {
        mix.dry = 1.0 - s / 5.0;
        mix.wet = static_cast<double>(0.9f) * s;
        mix.voiceWet = static_cast<double>(0.7f) * sweep.voiceGain * s;
        mix.strength = s;
        mix.valid = true;
    }
    const double n = lineLength;
    const double off = offset;
    const double w = writeIndex;
    const double d = delay;

    double pos[4];
    pos[0] = w - d;
    if (pos[0] < 0) pos[0] += n;
    pos[1] = w - d - off;
    if (pos[1] < 0) pos[1] += n;
    const int taps = v > 0 ? 4 : 2;
    if (taps == 4) {
        pos[2] = w - d / 2.002;
        if (pos[2] < 0) pos[2] += n;
        pos[3] = w - d / 2.001 - off;
        if (pos[3] < 0) pos[3] += n;
    }
    double tap[4];
    readTaps(pos, taps, tap);
    double L = mix.dry * dryL + mix.wet * tap[0];
    double R = mix.dry * dryR + mix.wet * tap[1];
    if (taps == 4) {
        L += mix.voiceWet * tap[2];
        R += mix.voiceWet * tap[3];
    }
    *left = static_cast<float>(L);
    *right = static_cast<float>(R);

    float wl = dryL, wr = dryR;
    const float f = feedback;
    if (f != 0) {
        wl = static_cast<float>(dryL + L * f * static_cast<double>(0.55f));
        wr = static_cast<float>(dryR + R * f * static_cast<double>(0.55f));
    }
    if (lowCut.getFrequency() > 5.0f) lowCut.process(&wl, &wr);
    wl = flushDenormal(wl);
    wr = flushDenormal(wr);
    lineL[writeIndex] = wl;
    lineR[writeIndex] = wr;
    if (writeIndex < kGuard) {
        lineL[writeIndex + lineLength] = wl;
        lineR[writeIndex + lineLength] = wr;
    }
    if (++writeIndex >= lineLength) writeIndex = 0;
}
