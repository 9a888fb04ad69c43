// Band-limited fractional reads of a sample buffer (see Resample.h).
#include "Resample.h"

#include "FilterKit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct TableSlot {
    std::once_flag once;
    Resample::Table table;
};

// Design parameters by filter length: rolloff (cut-off as a fraction of the
// sample rate) and the Kaiser window's beta.
double rolloffFor(int L) { return L < 13 ? 0.45 : (L < 30 ? 0.455 : 0.46); }
double betaFor(int L) { return L < 9 ? 6.0 : 6.0 + 2.5 * (L - 9) / 26.0; }

void design(Resample::Table& t, int L)
{
    t.length = L;
    t.nwing = 2048 * (L - 1);
    std::vector<double> c(static_cast<size_t>(t.nwing));
    lrsLpFilter(c.data(), t.nwing, rolloffFor(L), betaFor(L), Resample::kPhases);
    t.imp = new float[static_cast<size_t>(t.nwing)];
    t.impD = new float[static_cast<size_t>(t.nwing)];
    for (int i = 0; i < t.nwing; ++i) t.imp[i] = static_cast<float>(c[static_cast<size_t>(i)]);
    for (int i = 0; i + 1 < t.nwing; ++i) t.impD[i] = t.imp[i + 1] - t.imp[i];
    t.impD[t.nwing - 1] = -t.imp[t.nwing - 1];
    const int P = Resample::kPhases;
    t.taps = (t.nwing + P - 1) / P;
    t.phaseMajor = new float[static_cast<size_t>(P) * t.taps * 2]();
    for (int p = 0; p < P; ++p)
        for (int k = 0; k < t.taps; ++k) {
            long idx = p + static_cast<long>(k) * P;
            if (idx >= t.nwing) break;
            float* e = t.phaseMajor + (static_cast<size_t>(p) * t.taps + k) * 2;
            e[0] = t.imp[idx];
            e[1] = t.impD[idx];
        }
}

// Where one wing starts in the phase-major table: its phase row, the first
// tap and the number of taps (those with p + k * 4096 < end, where end is
// nwing for the left wing and nwing - 1 for the right one, as in the kit).
struct WingRange {
    const float* e;   // pairs (coefficient, difference) of the phase row
    float a;          // interpolation weight between phases
    long first;       // first tap (1 for a right wing at phase 0)
    long count;       // one past the last tap
};

inline WingRange wingRange(const Resample::Table& t, double ph, long end)
{
    const int P = Resample::kPhases;
    const double phase = ph * P;
    long p = static_cast<long>(phase);
    WingRange w;
    w.a = static_cast<float>(phase - static_cast<double>(p));   // phase >= 0: the same as floor
    w.first = 0;
    if (p >= P) {   // right wing at phase 0: starts one period in
        p -= P;
        w.first = 1;
    }
    w.count = p >= end ? 0 : (end - p + P - 1) / P;
    w.e = t.phaseMajor + static_cast<size_t>(p) * t.taps * 2;
    return w;
}

// The interpolated coefficients of both wings of a read at frac.
void fillCoefficients(const Resample::Table& t, double frac, Resample::Coefficients& c)
{
    const WingRange L = wingRange(t, frac, t.nwing);
    const WingRange R = wingRange(t, 1.0 - frac, t.nwing - 1);
    c.leftFirst = L.first;
    c.leftCount = L.count;
    c.rightFirst = R.first;
    c.rightCount = R.count;
    for (long k = L.first; k < L.count; ++k) c.left[k] = L.e[2 * k] + L.e[2 * k + 1] * L.a;
    for (long k = R.first; k < R.count; ++k) c.right[k] = R.e[2 * k] + R.e[2 * k + 1] * R.a;
    c.taps = std::max(L.count, R.count);
    for (long k = 0; k < c.taps; ++k) {
        const float l = k >= L.first && k < L.count ? c.left[k] : 0.0f;
        const float r = k >= R.first && k < R.count ? c.right[k] : 0.0f;
        c.quad[k][0] = c.quad[k][1] = l;
        c.quad[k][2] = c.quad[k][3] = r;
    }
    c.frac = frac;
}

// Both wings of one read, each summed in the kit's order (so the result is
// bit-identical to two lrsFilterUp calls); the two sums run side by side
// so their dependency chains overlap.
template <typename Sample>
inline float wingSums(const Resample::Coefficients& c, const Sample* centre, int ch)
{
    // left wing: centre, centre - ch, ...; right wing: centre + ch, ... (shifted
    // back one frame when it starts one period in)
    const Sample* xl = centre;
    const Sample* xr = centre + ch - c.rightFirst * ch;
    float vl = 0.0f, vr = 0.0f;
    long kl = c.leftFirst, kr = c.rightFirst;
    while (kl < c.leftCount && kr < c.rightCount) {
        vl += c.left[kl] * static_cast<float>(xl[-kl * ch]);
        vr += c.right[kr] * static_cast<float>(xr[kr * ch]);
        ++kl;
        ++kr;
    }
    for (; kl < c.leftCount; ++kl) vl += c.left[kl] * static_cast<float>(xl[-kl * ch]);
    for (; kr < c.rightCount; ++kr) vr += c.right[kr] * static_cast<float>(xr[kr * ch]);
    return vl + vr;
}

#if defined(__SSE2__)
// wingSums of channels 0 and 1 of an interleaved 16-bit stereo buffer, the
// four sums (left wing and right wing of each channel) as the four lanes of
// one vector: each lane adds the same products in the same order as
// wingSums, so the results are the same to the bit. The sinc read keeps
// more taps than a wing has within the buffer (see getOverSample), so every
// tap read here lies inside it.
inline void wingSumsStereo(const Resample::Coefficients& c, const int16_t* centre, float* left, float* right)
{
    const int16_t* xl = centre;
    const int16_t* xr = centre + 2 - c.rightFirst * 2;
    __m128 sum = _mm_setzero_ps();
    for (long k = 0; k < c.taps; ++k) {
        int32_t a, b;
        std::memcpy(&a, xl - k * 2, sizeof a);   // left wing: channels 0, 1 of one frame
        std::memcpy(&b, xr + k * 2, sizeof b);   // right wing
        const __m128i pairs = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(pairs, pairs), 16);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(c.quad[k]), _mm_cvtepi32_ps(wide)));
    }
    alignas(16) float v[4];
    _mm_store_ps(v, sum);
    *left = v[0] + v[2];
    *right = v[1] + v[3];
}
#endif

// wingSums of channels 0 and 1 of an interleaved stereo buffer in one pass:
// each channel's two sums are the same as wingSums gives, in the same order.
template <typename Sample>
inline void wingSumsStereo(const Resample::Coefficients& c, const Sample* centre, float* left, float* right)
{
    const Sample* xl = centre;
    const Sample* xr = centre + 2 - c.rightFirst * 2;
    float vl0 = 0.0f, vr0 = 0.0f, vl1 = 0.0f, vr1 = 0.0f;
    long kl = c.leftFirst, kr = c.rightFirst;
    while (kl < c.leftCount && kr < c.rightCount) {
        const float cl = c.left[kl], cr = c.right[kr];
        vl0 += cl * static_cast<float>(xl[-kl * 2]);
        vl1 += cl * static_cast<float>(xl[-kl * 2 + 1]);
        vr0 += cr * static_cast<float>(xr[kr * 2]);
        vr1 += cr * static_cast<float>(xr[kr * 2 + 1]);
        ++kl;
        ++kr;
    }
    for (; kl < c.leftCount; ++kl) {
        vl0 += c.left[kl] * static_cast<float>(xl[-kl * 2]);
        vl1 += c.left[kl] * static_cast<float>(xl[-kl * 2 + 1]);
    }
    for (; kr < c.rightCount; ++kr) {
        vr0 += c.right[kr] * static_cast<float>(xr[kr * 2]);
        vr1 += c.right[kr] * static_cast<float>(xr[kr * 2 + 1]);
    }
    *left = vl0 + vr0;
    *right = vl1 + vr1;
}

bool sincInRange(float v) { return v >= -80000.0f && v <= 80000.0f; }

// 6-point, 5th-order polynomial interpolator for 2x-oversampled input, z-form.
struct Poly {
    static void coefficients(const double y[6], double c[6])
    {
        // y[0..5] are the samples at frames i-2 .. i+3
        const double ym2 = y[0], ym1 = y[1], y0 = y[2], y1 = y[3], y2 = y[4], y3 = y[5];
        const double e1 = y1 + y0, e2 = y2 + ym1, e3 = y3 + ym2;
        const double o1 = y1 - y0, o2 = y2 - ym1, o3 = y3 - ym2;
        c[0] = 0.00075893079450573 * e3 + 0.0723812351117003 * e2 + 0.4268598340937938 * e1;
        c[1] = 0.00562658797241955 * o3 + 0.20451644554758297 * o2 + 0.3583177234889326 * o1;
        c[2] = 0.01649541128040211 * e3 + 0.20051376594086157 * e2 - 0.21700917722129243 * e1;
        c[3] = 0.02488727472995134 * o3 + 0.04223025992200458 * o2 - 0.2511271534374099 * o1;
        c[4] = 0.02083473440841799 * e3 - 0.06250420114356986 * e2 + 0.04166946673533273 * e1;
        c[5] = 0.00834987866042734 * o3 - 0.04174912841630993 * o2 + 0.08349799235675044 * o1;
    }
    static double eval(const double c[6], double z)
    {
        return ((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
    }
};

} // namespace

const Resample::Table* Resample::tableFor(int L)
{
    if (L < kMinLength) L = kMinLength;
    if (L > kMaxLength) L = kMaxLength;
    // Slots live for the whole process: resamplers on other threads may
    // still read a table while the program shuts down.
    static TableSlot* slots = new TableSlot[kMaxLength + 1];
    TableSlot& s = slots[L];
    std::call_once(s.once, [&] { design(s.table, L); });
    return &s.table;
}

Resample::Resample()
{
    init(0);
}

Resample::~Resample() = default;

void Resample::init(int n)
{
    if (!table || (n != 0 && n != length)) {
        int L = n == 0 ? kMinLength : n;
        if (L < kMinLength) L = kMinLength;
        if (L > kMaxLength) L = kMaxLength;
        table = tableFor(L);
        length = L;
    }
    cache[0].frame = -1;
    cache[1].frame = -1;
    kept.frac = -1.0;
}

void Resample::setFormat(const int16_t* buffer, long long lengthFrames, long long framesWritten, int ch)
{
    buf16 = buffer;
    bufF = nullptr;
    bufferFrames = lengthFrames < 0 ? 0 : lengthFrames;
    usableFrames = framesWritten < bufferFrames ? framesWritten : bufferFrames;
    if (usableFrames < 0 || !buffer) usableFrames = 0;
    channels = ch < 1 ? 1 : ch;
}

void Resample::setFormat(const float* buffer, long long lengthFrames, long long framesWritten, int ch)
{
    bufF = buffer;
    buf16 = nullptr;
    bufferFrames = lengthFrames < 0 ? 0 : lengthFrames;
    usableFrames = framesWritten < bufferFrames ? framesWritten : bufferFrames;
    if (usableFrames < 0 || !buffer) usableFrames = 0;
    channels = ch < 1 ? 1 : ch;
}

float Resample::getSample(long long frame, int channel) const
{
    if (frame < 0 || frame >= usableFrames || channel < 0 || channel >= channels) return 0.0f;
    long long idx = frame * channels + channel;
    if (buf16) return static_cast<float>(buf16[idx]);
    if (bufF) return bufF[idx];
    return 0.0f;
}

float Resample::getSincSample(double x, int channel) const
{
    long long i = static_cast<long long>(x);
    double frac = x - static_cast<double>(i);   // x > 0 here: the same as x - floor(x)
    long long idx = i * channels + channel;
    Coefficients c;
    fillCoefficients(*table, frac, c);
    if (buf16) return wingSums(c, buf16 + idx, channels);
    return wingSums(c, bufF + idx, channels);
}

const Resample::Coefficients& Resample::coefficientsAt(double frac)
{
    if (frac != kept.frac) fillCoefficients(*table, frac, kept);
    return kept;
}

float Resample::getPolynomialSample(double x, int channel)
{
    if (!(x >= 0.0)) return 0.0f;                      // negative or NaN
    if (x >= static_cast<double>(usableFrames) + 3.0) return 0.0f;   // every tap is past the end
    long long i = static_cast<long long>(x);
    double c[6];
    double* coef = c;
    if (channel == 0 || channel == 1) {
        PolyCache& pc = cache[channel];
        coef = pc.c;
        if (pc.frame != i) {
            double y[6];
            for (int k = 0; k < 6; ++k) y[k] = getSample(i - 2 + k, channel);
            Poly::coefficients(y, pc.c);
            pc.frame = i;
        }
    } else {
        double y[6];
        for (int k = 0; k < 6; ++k) y[k] = getSample(i - 2 + k, channel);
        Poly::coefficients(y, c);
    }
    double z = (x - static_cast<double>(i)) - 0.5;
    return static_cast<float>(Poly::eval(coef, z));
}

float Resample::getOverSample(double x, int channel)
{
    if (!(x >= 0.0)) return 0.0f;   // negative or NaN
    if (channel < 0 || channel >= channels || (!buf16 && !bufF)) return 0.0f;
    if (x < static_cast<double>(usableFrames)) {
        long long i = static_cast<long long>(x);
        if (length < i && i + length < usableFrames) {
            const Coefficients& c = coefficientsAt(x - static_cast<double>(i));
            const long long idx = i * channels + channel;
            float v = buf16 ? wingSums(c, buf16 + idx, channels) : wingSums(c, bufF + idx, channels);
            if (sincInRange(v)) return v;
        }
    }
    return getPolynomialSample(x, channel);
}

void Resample::getOverSampleStereo(double x, float* left, float* right)
{
    if (channels < 2 || !(x >= 0.0) || !(x < static_cast<double>(usableFrames)) || (!buf16 && !bufF)) {
        *left = getOverSample(x, 0);
        *right = getOverSample(x, 1);
        return;
    }
    long long i = static_cast<long long>(x);
    if (!(length < i && i + length < usableFrames)) {
        *left = getPolynomialSample(x, 0);
        *right = getPolynomialSample(x, 1);
        return;
    }
    const Coefficients& c = coefficientsAt(x - static_cast<double>(i));
    const long long idx = i * channels;
    float l, r;
    if (channels == 2) {
        if (buf16) wingSumsStereo(c, buf16 + idx, &l, &r);
        else wingSumsStereo(c, bufF + idx, &l, &r);
    } else if (buf16) {
        l = wingSums(c, buf16 + idx, channels);
        r = wingSums(c, buf16 + idx + 1, channels);
    } else {
        l = wingSums(c, bufF + idx, channels);
        r = wingSums(c, bufF + idx + 1, channels);
    }
    *left = sincInRange(l) ? l : getPolynomialSample(x, 0);
    *right = sincInRange(r) ? r : getPolynomialSample(x, 1);
}
