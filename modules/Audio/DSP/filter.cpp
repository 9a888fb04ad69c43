// Gliding biquad (see filter.h).
#include "filter.h"

#include <cmath>

namespace {

// The design used for each kind, by the sign of the gain.
constexpr int kPositiveDesign[7] = {FILTER_LOWSHELF, FILTER_HIGHSHELF, FILTER_NOTCH, FILTER_PEAKING,
                                    FILTER_HIGHSHELF, FILTER_LOWSHELF, FILTER_BANDPASS};
constexpr int kNegativeDesign[7] = {FILTER_HIGHSHELF, FILTER_LOWSHELF, FILTER_NOTCH, FILTER_NOTCH,
                                    FILTER_LOWPASS, FILTER_HIGHPASS, FILTER_BANDPASS};

bool takesGainAsWet(int design)
{
    return design == FILTER_NOTCH || design == FILTER_LOWPASS || design == FILTER_HIGHPASS;
}

// Moves v toward t by step, snapping when within one step. The step is
// widened by a hair so that float rounding accumulated over hundreds of
// steps does not cost an extra step (12 dB at 0.02 dB per step is 600).
float approach(float v, float t, float step)
{
    if (std::fabs(v - t) <= step * 1.001f) return t;
    return v < t ? v + step : v - step;
}

} // namespace

filter::filter(double samplerate, int kind)
{
    if (!(samplerate > 0) || !std::isfinite(samplerate)) samplerate = 44100.0;
    if (kind < 0 || kind > 6) kind = FILTER_LOWSHELF;
    rate = static_cast<float>(samplerate);
    glideStep = static_cast<float>((44100.0 / samplerate) * 0.02);
    tGain = 0.0f;
    tFreq = 200.0f;
    tSlope = 1.0f;
    tBandwidth = 4.5f;
    tKind = kind;
    curGain = 0.0f;
    curFreq = 200.0f;
    curSlope = 1.0f;
    curBandwidth = 4.5f;
    curKind = -1;
    curMix = 0.0f;
    mixTarget = 0.0f;
    design = -1;
    nb0 = 1.0f; nb1 = 0.0f; nb2 = 0.0f; na1 = 0.0f; na2 = 0.0f;
    wet = 1.0f;
    settledGen = 0;
}

filter::~filter() = default;

void filter::setFrequency(float f)
{
    if (std::isnan(f)) return;   // infinities are clamped like any other value
    if (f < 5.0f) f = 5.0f;
    float upper = rate / 2.0f - 100.0f;
    if (f > upper) f = upper;
    if (f != tFreq.load()) {
        tFreq = f;
        changed();
    }
}

void filter::setBandwidth(float bw)
{
    if (std::isnan(bw)) return;
    if (bw < 0.2f) bw = 0.2f;
    if (bw > 20.0f) bw = 20.0f;
    if (bw != tBandwidth.load()) {
        tBandwidth = bw;
        changed();
    }
}

void filter::setType(int kind)
{
    if (kind < 0 || kind > 6) return;   // not a filter kind
    if (kind != tKind.load()) {
        tKind = kind;
        changed();
    }
}

void filter::setGain(float g)
{
    if (!std::isfinite(g)) return;
    if (g != tGain.load()) {
        tGain = g;
        changed();
    }
}

void filter::setSlope(float s)
{
    if (!std::isfinite(s)) return;
    if (s != tSlope.load()) {
        tSlope = s;
        changed();
    }
}

void filter::setSamplerate(double r)
{
    if (!(r > 0) || !std::isfinite(r)) return;
    float rf = static_cast<float>(r);
    glideStep = static_cast<float>((44100.0 / r) * 0.02);
    if (rf != rate.load()) {
        rate = rf;
        changed();
    }
}

void filter::setParameter(int id, double value)
{
    switch (id) {
    case 0: setFrequency(clampToFloat(value)); break;
    case 1: setSamplerate(value); break;
    case 2: setSlope(clampToFloat(value)); break;
    case 3: setBandwidth(clampToFloat(value)); break;
    case 4: if (std::isfinite(value)) setType(saturatingInt(value)); break;
    case 5: setGain(clampToFloat(value)); break;
    default: break;
    }
}

double filter::getParameter(int id) const
{
    switch (id) {
    case 0: return tFreq;
    case 3: return tBandwidth;
    case 5: return tGain;
    case 6: return curGain;
    default: return 0.0;
    }
}

void filter::updateState()
{
    const uint32_t gen = generation.load(std::memory_order_acquire);
    const float tg = tGain, tf = tFreq, tS = tSlope, tbw = tBandwidth;
    const int tk = tKind;
    float g = curGain, f = curFreq, bw = curBandwidth, mix = curMix, mt = mixTarget;
    int k = curKind;
    const float step = glideStep;

    if (f == tf && g == tg && bw == tbw && k == tk && curSlope.load() == tS && mix == mt) {
        settledGen = gen;
        return;
    }

    if (k != tk) {
        // Kind change: fade the old design out, then switch and jump.
        mt = 0.0f;
        if (std::fabs(g) <= step * 1.001f) {
            g = 0.0f;
            if (mix == 0.0f) {
                k = tk;
                f = tf;
            }
        } else {
            g += g > 0 ? -step : step;
        }
    } else {
        const float fstep = f < 600.0f ? 0.4f : 7.0f;
        f = approach(f, tf, fstep);
        g = approach(g, tg, step);
        mt = g != 0.0f ? 1.0f : 0.0f;
    }
    mix = approach(mix, mt, step);
    bw = approach(bw, tbw, step);

    int d = design;
    if (k >= 0 && k <= 6) {
        if (g > 0 || (g == 0 && tg > 0)) d = kPositiveDesign[k];
        else if (g < 0 || (g == 0 && tg < 0)) d = kNegativeDesign[k];
        else if (d < 0) d = k;
    }

    curGain = g;
    curFreq = f;
    curBandwidth = bw;
    curKind = k;
    curMix = mix;
    mixTarget = mt;
    curSlope = tS;
    design = d;
    if (d >= 0) computeCoefficients(g);
}

void filter::computeCoefficients(float g)
{
    const int d = design;
    const float S = curSlope;
    const float bw = curBandwidth;
    const float A = std::pow(10.0f, std::fabs(g) / 40.0f);
    // A rate lowered after the frequency was set could leave it at or above
    // the new Nyquist frequency; the design uses it held to the range that
    // setFrequency allows at the current rate.
    const float r = rate;
    float fr = curFreq;
    if (fr > r / 2.0f - 100.0f) fr = r / 2.0f - 100.0f;
    if (fr < 5.0f) fr = 5.0f;
    const float w0 = 6.2831855f * fr / r;
    const float c = std::cos(w0);
    const float s = std::sin(w0);
    float alpha = 0.0f;
    if (d != FILTER_LOWSHELF && d != FILTER_HIGHSHELF)
        alpha = s * std::sinh(0.34657359f * bw * w0 / s);
    // Wide bands close to Nyquist overflow sinh; a huge finite alpha keeps
    // the coefficients finite (the limit of the same formulas).
    if (!(alpha >= -1e18f && alpha <= 1e18f)) alpha = 1e18f;
    float beta = 0.0f;
    if (d == FILTER_LOWSHELF || d == FILTER_HIGHSHELF) {
        const double Ad = A;
        double r = (Ad * Ad + 1.0) / static_cast<double>(S) - (Ad - 1.0) * (Ad - 1.0);
        // A slope steeper than the shelf allows would make the root
        // imaginary; hold it at the steepest real shelf instead of NaN.
        if (!(r > 0.0)) r = 0.0;
        beta = static_cast<float>(std::sqrt(r));
    }

    float b0, b1, b2, a0, a1, a2;
    switch (d) {
    case FILTER_LOWSHELF:
        b0 = A * ((A + 1) - (A - 1) * c + beta * s);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - beta * s);
        a0 = (A + 1) + (A - 1) * c + beta * s;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - beta * s;
        break;
    case FILTER_HIGHSHELF:
        b0 = A * ((A + 1) + (A - 1) * c + beta * s);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - beta * s);
        a0 = (A + 1) - (A - 1) * c + beta * s;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - beta * s;
        break;
    case FILTER_NOTCH:
        b0 = 1; b1 = -2 * c; b2 = 1;
        a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
        break;
    case FILTER_PEAKING:
        b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A;
        a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A;
        break;
    case FILTER_LOWPASS:
        b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2;
        a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
        break;
    case FILTER_HIGHPASS:
        b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2;
        a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
        break;
    default: // band-pass
        b0 = alpha; b1 = 0; b2 = -alpha;
        a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
        break;
    }
    nb0 = b0 / a0;
    nb1 = b1 / a0;
    nb2 = b2 / a0;
    na1 = -a1 / a0;
    na2 = -a2 / a0;
    if (g < 0) wet = std::pow(2.0f, g / 6.0f);
}

// The per-frame path (currentStep, runStep, filterFrame) is inlined into the
// callers below: a frame runs through several filters of a chain.
[[gnu::always_inline]] inline filter::Step filter::currentStep() const
{
    return Step{nb0, nb1, nb2, na1, na2, curGain, wet, curMix, takesGainAsWet(design)};
}

[[gnu::always_inline]] inline float filter::runStep(History& h, float x, const Step& s)
{
    float y = s.b0 * x;
    y += s.b1 * h.x1;
    y += s.b2 * h.x2;
    y += s.a1 * h.y1;
    y += s.a2 * h.y2;
    y = flushDenormal(y);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;

    if (s.gainAsWet) {
        const float ag = std::fabs(s.gain);
        return ag * y + (1.0f - ag) * x;
    }
    if (s.gain < 0) return s.wet * y;
    if (s.mix < 1.0f) return s.mix * y + (1.0f - s.mix) * x;
    return y;
}

[[gnu::always_inline]] inline filter::Lanes filter::runStereoStep(StereoHistory& h, Lanes x, const Step& s)
{
    Lanes y = s.b0 * x;
    y += s.b1 * h.x1;
    y += s.b2 * h.x2;
    y += s.a1 * h.y1;
    y += s.a2 * h.y2;
    // flushDenormal on each lane: exponent field 0 becomes +0. Tested
    // first, so the usual sample does not wait for the masking.
    typedef int32_t Bits __attribute__((vector_size(16)));
    const Bits b = reinterpret_cast<Bits>(y);
    const Bits flush = (b & 0x7f800000) == 0;
    if (flush[0] | flush[1]) y = reinterpret_cast<Lanes>(b & ~flush);
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;

    if (s.gainAsWet) {
        const float ag = std::fabs(s.gain);
        return ag * y + (1.0f - ag) * x;
    }
    if (s.gain < 0) return s.wet * y;
    if (s.mix < 1.0f) return s.mix * y + (1.0f - s.mix) * x;
    return y;
}

float filter::filterSample(int ch, float x)
{
    if (ch == 2) return runStep(measure, x, currentStep());
    History one{stereo.x1[ch], stereo.x2[ch], stereo.y1[ch], stereo.y2[ch]};
    const float y = runStep(one, x, currentStep());
    stereo.x1[ch] = one.x1;
    stereo.x2[ch] = one.x2;
    stereo.y1[ch] = one.y1;
    stereo.y2[ch] = one.y2;
    return y;
}

void filter::processChannelActive(int channel, float* sample)
{
    if (channel < 0 || channel > 2) return;
    if (!isSettled()) updateState();
    if (isSettled() && curGain.load() == 0.0f) return;
    if (design < 0) return;
    *sample = filterSample(channel, *sample);
}

// Both audio channels with the current design; the design values are read
// once for the frame.
[[gnu::always_inline]] inline void filter::filterFrame(float* left, float* right)
{
    const Step step = currentStep();
    const Lanes y = runStereoStep(stereo, Lanes{*left, *right, 0.0f, 0.0f}, step);
    *left = y[0];
    *right = y[1];
}

void filter::processChannelsActive(float* left, float* right)
{
    if (isSettled()) {
        if (curGain.load() == 0.0f || design < 0) return;
        filterFrame(left, right);
        return;
    }
    processChannelActive(0, left);
    processChannelActive(1, right);
}

void filter::process(float* left, float* right)
{
    if (!isSettled()) updateState();
    if (isSettled() && curGain.load() == 0.0f) return;
    if (design < 0) return;
    filterFrame(left, right);
}
