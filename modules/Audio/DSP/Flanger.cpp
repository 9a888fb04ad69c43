// Flanger (see Flanger.h).
#include "Flanger.h"

#include <cmath>

Flanger::Flanger(double samplerate)
    : strength(samplerate), lowCut(samplerate, FILTER_LOWSHELF)
{
    if (!(samplerate > 0) || !std::isfinite(samplerate)) samplerate = 44100.0;
    lineLength = static_cast<int>(std::floor(880.0 * samplerate / 44100.0));
    if (lineLength < 8) lineLength = 8;
    depth = 340.0 * samplerate / 44100.0;
    lineL = new float[static_cast<size_t>(lineLength)]();
    lineR = new float[static_cast<size_t>(lineLength)]();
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

} // namespace

// 6-point, 5th-order polynomial for 2x-oversampled input, z-form.
double Flanger::interpolate(const float* line, double pos, int ch)
{
    if (pos < 0) return 0.0;
    const double fl = std::floor(pos);
    const long long i = static_cast<long long>(fl);
    const double z = pos - fl - 0.5;
    Cache& k = cache[ch];
    if (k.frame == i)
        return ((((k.c[5] * z + k.c[4]) * z + k.c[3]) * z + k.c[2]) * z + k.c[1]) * z + k.c[0];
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
    return ((((k.c[5] * z + k.c[4]) * z + k.c[3]) * z + k.c[2]) * z + k.c[1]) * z + k.c[0];
}

void Flanger::interpolatePair(double posL, double posR, double* outL, double* outR)
{
    const double flL = std::floor(posL), flR = std::floor(posR);
    const long long iL = static_cast<long long>(flL), iR = static_cast<long long>(flR);
    const long long n = lineLength;
    // Negative positions, cached coefficients and positions beyond the line
    // take the plain path.
    if (posL < 0 || posR < 0 || cache[0].frame == iL || cache[1].frame == iR || iL >= n + 2 || iR >= n + 2) {
        *outL = interpolate(lineL, posL, 0);
        *outR = interpolate(lineR, posR, 1);
        return;
    }
    typedef double v2d __attribute__((vector_size(16)));
    const v2d z = {posL - flL - 0.5, posR - flR - 0.5};
    long long a = iL - 2, b = iR - 2;
    if (a < 0) a += n;
    if (b < 0) b += n;
    if (a >= n) a -= n;
    if (b >= n) b -= n;
    v2d y[6];   // samples at i-2 .. i+3 of each line, modulo the line length
    for (int j = 0; j < 6; ++j) {
        y[j] = v2d{lineL[a], lineR[b]};
        if (++a == n) a = 0;
        if (++b == n) b = 0;
    }
    v2d c[6];
    polynomialCoefficients(y, c);
    const long long frames[2] = {iL, iR};
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < 6; ++k) cache[ch].c[k] = c[k][ch];
        cache[ch].frame = frames[ch];
    }
    const v2d r = ((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
    *outL = r[0];
    *outR = r[1];
}

void Flanger::process(float* left, float* right)
{
    const float dryL = *left, dryR = *right;
    strength.doRamp();

    double ph = phase;
    if (automatic) {
        const float v = voice;
        double divisor = 4.0 * static_cast<double>(period);
        if (v > 0.75f) divisor /= 1.0 + 36.0 * (v - 0.75);
        ph += M_PI / divisor;
        if (ph > M_PI) ph -= M_PI;
        if (!(ph >= 0 && ph <= M_PI)) ph = std::fmod(std::fabs(ph), M_PI);   // bounded whatever the period
        phase = ph;
    }
    const float sn = std::sin(static_cast<float>(ph));
    const float delay = sn * sn * static_cast<float>(depth) + 6.0f;
    const double s = strength.getCurrentVolume();
    const double n = lineLength;
    const float v = voice;
    const double a = v < 0.75f ? v / 0.75 : 1.0 - 4.0 * (v - 0.75);
    const double off = offset;

    double posL = writeIndex - static_cast<double>(delay);
    if (posL < 0) posL += n;
    double posR = writeIndex - static_cast<double>(delay) - off;
    if (posR < 0) posR += n;
    double tapL, tapR;
    interpolatePair(posL, posR, &tapL, &tapR);
    double L = (1.0 - s / 5.0) * dryL + static_cast<double>(0.9f) * s * tapL;
    double R = (1.0 - s / 5.0) * dryR + static_cast<double>(0.9f) * s * tapR;
    if (v > 0) {
        double p2L = writeIndex - delay / 2.002;
        if (p2L < 0) p2L += n;
        double p2R = writeIndex - delay / 2.001 - off;
        if (p2R < 0) p2R += n;
        double tap2L, tap2R;
        interpolatePair(p2L, p2R, &tap2L, &tap2R);
        L += static_cast<double>(0.7f) * a * s * tap2L;
        R += static_cast<double>(0.7f) * a * s * tap2R;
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
    lineL[writeIndex] = flushDenormal(wl);
    lineR[writeIndex] = flushDenormal(wr);
    if (++writeIndex >= lineLength) writeIndex = 0;
}
