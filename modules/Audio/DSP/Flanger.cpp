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
    table = new double[static_cast<size_t>(lineLength) * 12]();
    for (int start = 0; start < lineLength; ++start) fillTable(start);   // the lines' zeros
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
    delete[] table;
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
[[gnu::always_inline]] inline void polynomialCoefficients(const V y[6], V c[6])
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

// The polynomial in z-form from coefficients stored two doubles apart.
double horner(const double* c, double z)
{
    return ((((c[10] * z + c[8]) * z + c[6]) * z + c[4]) * z + c[2]) * z + c[0];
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

// Coefficients of one line's six samples from `from` on, into out[0, 2 .. 10].
void freshCoefficients(const float* from, double* out)
{
    double y[6], c[6];
    for (int j = 0; j < 6; ++j) y[j] = from[j];
    polynomialCoefficients(y, c);
    for (int k = 0; k < 6; ++k) out[2 * k] = c[k];
}

} // namespace

[[gnu::always_inline]] inline void Flanger::fillTable(int start)
{
    const float* l = lineL + start;
    const float* r = lineR + start;
    const v2d y[6] = {v2d{l[0], r[0]}, v2d{l[1], r[1]}, v2d{l[2], r[2]},
                      v2d{l[3], r[3]}, v2d{l[4], r[4]}, v2d{l[5], r[5]}};
    v2d c[6];
    polynomialCoefficients(y, c);
    double* entry = table + static_cast<size_t>(start) * 12;
    for (int k = 0; k < 6; ++k) {
        entry[2 * k] = c[k][0];
        entry[2 * k + 1] = c[k][1];
    }
}

// The entry from `start` was filled when sample start + 5 was last written.
// It still holds unless one of its samples was written after that: with m
// samples written since, the write position reached `start` again once
// m >= length - 5.
[[gnu::always_inline]] inline bool Flanger::tableHolds(long long start) const
{
    const long long n = lineLength;
    long long m = writeIndex - start - 6;
    if (m < 0) m += n;
    if (m < 0) m += n;
    return m <= n - 6;
}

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
    float y[6];   // samples at i-2 .. i+3, modulo the line length
    for (int j = 0; j < 6; ++j) {
        y[j] = line[idx];
        if (++idx == n) idx = 0;
    }
    // kept for further reads in the same sample
    freshCoefficients(y, k.own);
    k.c = k.own;
    k.frame = i;
    return horner(k.c, z);
}

[[gnu::always_inline]] inline double Flanger::tap(double pos, int ch)
{
    // 0 <= pos < n + 2: truncation is the floor, and i - 2 wraps at most once.
    const long long i = static_cast<long long>(pos);
    const double z = pos - static_cast<double>(i) - 0.5;
    Cache& k = cache[ch];
    if (k.frame != i) {
        long long start = i - 2;
        if (start < 0) start += lineLength;
        k.frame = i;
        if (tableHolds(start)) {
            k.c = table + start * 12 + ch;
        } else {
            freshCoefficients((ch ? lineR : lineL) + start, k.own);
            k.c = k.own;
        }
    }
    return horner(k.c, z);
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
    // Taps in the order left, right, second left, second right; each
    // channel's cache sees them in that order.
    double out[4];
    const double n2 = n + 2;
    if (pos[0] >= 0 && pos[0] < n2 && pos[1] >= 0 && pos[1] < n2 &&
        (taps == 2 || (pos[2] >= 0 && pos[2] < n2 && pos[3] >= 0 && pos[3] < n2))) {
        out[0] = tap(pos[0], 0);
        out[1] = tap(pos[1], 1);
        if (taps == 4) {
            out[2] = tap(pos[2], 0);
            out[3] = tap(pos[3], 1);
        }
    } else {
        // Negative positions and positions beyond the line.
        for (int k = 0; k < taps; ++k) out[k] = interpolate(k & 1 ? lineR : lineL, pos[k], k & 1);
    }
    double L = mix.dry * dryL + mix.wet * out[0];
    double R = mix.dry * dryR + mix.wet * out[1];
    if (taps == 4) {
        L += mix.voiceWet * out[2];
        R += mix.voiceWet * out[3];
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
    // The six samples ending here are complete: their table entry is filled
    // anew. A cache still using the old entry keeps its own copy of it.
    int start = writeIndex - 5;
    if (start < 0) start += lineLength;
    const double* old = table + static_cast<size_t>(start) * 12;
    for (int ch = 0; ch < 2; ++ch) {
        Cache& k = cache[ch];
        if (k.c == old + ch) {
            for (int j = 0; j < 6; ++j) k.own[2 * j] = old[2 * j + ch];
            k.c = k.own;
        }
    }
    fillTable(start);
    if (++writeIndex >= lineLength) writeIndex = 0;
}
