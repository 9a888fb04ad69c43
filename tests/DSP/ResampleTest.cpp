// Resampler: image and alias levels at deck rates (spectrum by numpy),
// reads at whole positions, each interpolation path against its own
// reference, and the exact place where the sinc gives way to the polynomial.
#include "Resample.h"
#include "FilterKit.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

namespace {

// Interleaved stereo, with the right channel at minus half the left, so that a mix-up of channels
// shows in both sign and size. The amplitude must fit 16 bits, since the cast does not clamp.
std::vector<int16_t> stereoSine(int frames, double hz, double amp, double rate = 44100)
{
    std::vector<int16_t> b(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        double v = amp * std::sin(2 * M_PI * hz * i / rate);
        b[2 * i] = static_cast<int16_t>(std::lrint(v));
        b[2 * i + 1] = static_cast<int16_t>(std::lrint(-v / 2));
    }
    return b;
}

// The fixed seed makes runs repeatable, and the two channels get independent values. The range of
// +-20000 leaves room for an interpolated value to overshoot the samples.
std::vector<int16_t> stereoNoise(int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<int16_t> b(static_cast<size_t>(frames) * 2);
    for (auto& s : b) s = static_cast<int16_t>(d(rng));
    return b;
}

// The continuous Kaiser-windowed sinc that the table samples, in double.
double kaiserSinc(double t, int L)
{
    // Cutoff and window shape both depend on the length: L = 13 gives 0.455 and a beta of 6 + 2.5
    // * 4 / 26, about 6.38.
    const double rolloff = L < 13 ? 0.45 : (L < 30 ? 0.455 : 0.46);
    const double beta = L < 9 ? 6.0 : 6.0 + 2.5 * (L - 9) / 26.0;
    // There are 4096 table entries per sample, so a wing spans (L - 1) / 2 samples: 24576 entries,
    // or 6 samples, for L = 13.
    const double nwing = 2048.0 * (L - 1);
    // At t = 0 the quotient is 0 / 0; its limit is twice the cutoff.
    double c = t == 0 ? 2 * rolloff : std::sin(2 * M_PI * rolloff * t) / (M_PI * t);
    double r = t * 4096.0 / (nwing - 1);
    double arg = 1 - r * r;
    // Past the last table entry the argument turns negative, and its square root would be NaN.
    if (arg < 0) arg = 0;
    return c * std::cyl_bessel_i(0.0, beta * std::sqrt(arg)) / std::cyl_bessel_i(0.0, beta);
}

double sincReference(const std::vector<int16_t>& b, double x, int ch, int L)
{
    const long long i = static_cast<long long>(x);
    const double frac = x - std::floor(x);
    const double nwing = 2048.0 * (L - 1);
    double v = 0;
    // The left wing walks back from frame i at distances frac, 1 + frac and so on; the right wing
    // walks forward from i + 1 at 1 - frac, 2 - frac and so on. Indices are not checked, so x must
    // lie at least a wing's length inside the buffer.
    for (int k = 0; (k + frac) * 4096.0 < nwing; ++k) v += b[static_cast<size_t>((i - k) * 2 + ch)] * kaiserSinc(k + frac, L);
    for (int k = 0; (k + 1 - frac) * 4096.0 < nwing - 1; ++k)
        v += b[static_cast<size_t>((i + 1 + k) * 2 + ch)] * kaiserSinc(k + 1 - frac, L);
    return v;
}

double polyReference(const Resample& r, double x, int ch)
{
    const long long i = static_cast<long long>(x);
    double y[6];
    // Six frames, from i - 2 to i + 3. Reading through getSample gives zeros outside the usable
    // range, so this reference also holds at the edges.
    for (int k = 0; k < 6; ++k) y[k] = r.getSample(i - 2 + k, ch);
    // Sums and differences of the pairs that mirror each other around the midpoint between frames
    // i and i + 1. The sums feed the even powers of z, the differences the odd ones.
    const double e1 = y[3] + y[2], e2 = y[4] + y[1], e3 = y[5] + y[0];
    const double o1 = y[3] - y[2], o2 = y[4] - y[1], o3 = y[5] - y[0];
    const double c0 = 0.00075893079450573 * e3 + 0.0723812351117003 * e2 + 0.4268598340937938 * e1;
    const double c1 = 0.00562658797241955 * o3 + 0.20451644554758297 * o2 + 0.3583177234889326 * o1;
    const double c2 = 0.01649541128040211 * e3 + 0.20051376594086157 * e2 - 0.21700917722129243 * e1;
    const double c3 = 0.02488727472995134 * o3 + 0.04223025992200458 * o2 - 0.2511271534374099 * o1;
    const double c4 = 0.02083473440841799 * e3 - 0.06250420114356986 * e2 + 0.04166946673533273 * e1;
    const double c5 = 0.00834987866042734 * o3 - 0.04174912841630993 * o2 + 0.08349799235675044 * o1;
    // z is measured from that midpoint and runs from -0.5 to 0.5.
    const double z = (x - i) - 0.5;
    return ((((c5 * z + c4) * z + c3) * z + c2) * z + c1) * z + c0;
}

// For each raw float file, prints the strongest frequency and the level of the next strongest
// component relative to it. Twelve bins either side of the tone are masked out because the window
// spreads it; at 65536 samples that is about 8 Hz. The search covers 20 Hz to 19845 Hz.
const char* kSpectrumScript = R"PY(
import sys, numpy as np
from scipy.signal import windows
fs = 44100.0
for path in sys.argv[1:]:
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    w = windows.blackmanharris(len(x))
    p = np.abs(np.fft.rfft(x * w)) ** 2
    f = np.fft.rfftfreq(len(x), 1 / fs)
    k = int(np.argmax(p))
    mask = (np.abs(np.arange(len(p)) - k) > 12) & (f > 20) & (f < 0.45 * fs)
    print('%.3f %.3f' % (f[k], 10 * np.log10(p[mask].max() / p[k])))
)PY";

} // namespace

TEST(Resample, ImageAndAliasLevelsAtDeckRates)
{
    vxtest::TempDir dir;
    // At the fastest rate the last read is at 100 + 65535 * 1.5 = 98402.5, well inside the 120000
    // frames, so no edge handling enters the spectrum.
    const int inFrames = 120000, outFrames = 65536;
    const std::vector<int16_t> sine = stereoSine(inFrames, 1000, 16000);
    // Rates below and above 1, since slower reading risks images and faster reading risks aliases.
    const double rates[] = {0.5, 0.92, 1.08, 1.5};
    struct Limit { int length; double db; };
    const Limit limits[] = {{13, -70}, {19, -80}};

    std::vector<std::string> argv = {vxtest::python(), "-c", kSpectrumScript};
    for (const Limit& lim : limits) {
        for (double rate : rates) {
            Resample r;
            r.init(lim.length);
            r.setFormat(sine.data(), inFrames, inFrames, 2);
            std::vector<float> out(outFrames);
            for (int k = 0; k < outFrames; ++k) out[k] = r.getOverSample(100.0 + k * rate, 0);
            std::ostringstream name;
            // Length and rate make each of the eight file names distinct, so no result overwrites
            // another.
            name << "L" << lim.length << "_r" << rate << ".f32";
            std::string path = dir.file(name.str());
            ASSERT_TRUE(vxtest::writeBytes(path, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(out.data()),
                                                                      reinterpret_cast<uint8_t*>(out.data() + outFrames))));
            // The script answers in argument order, and the loops that read the results must nest
            // the same way.
            argv.push_back(path);
        }
    }
    vxtest::RunResult res = vxtest::run(argv);
    ASSERT_EQ(res.exitCode, 0) << res.err;
    std::istringstream lines(res.out);
    for (const Limit& lim : limits) {
        for (double rate : rates) {
            double toneHz = 0, worstDb = 0;
            lines >> toneHz >> worstDb;
            // Reading at rate r shifts the 1000 Hz tone to 1000 * r. Bins are about 0.67 Hz wide,
            // so 2 Hz leaves room for the nearest bin.
            EXPECT_NEAR(toneHz, 1000.0 * rate, 2.0);
            EXPECT_LT(worstDb, lim.db) << "length " << lim.length << " rate " << rate;
            std::printf("length %d rate %.2f: worst spur %.1f dB\n", lim.length, rate, worstDb);
        }
    }
}

TEST(Resample, WholePositionsReturnTheSamples)
{
    const std::vector<int16_t> sine = stereoSine(4000, 1000, 16000);
    // The pass band's ripple is the filter's accuracy: well below 0.5 %
    // of the tone at 1 kHz for the three lengths a player uses.
    for (int L : {9, 13, 19}) {
        Resample r;
        r.init(L);
        r.setFormat(sine.data(), 4000, 4000, 2);
        double worst = 0;
        // Starts and stops clear of the edges, so the sinc path is read, and the step of 7 frames
        // visits many phases of the 44.1-frame period.
        for (int i = 50; i < 3900; i += 7)
            for (int ch = 0; ch < 2; ++ch)
                worst = std::max(worst, static_cast<double>(std::fabs(r.getOverSample(i, ch) - r.getSample(i, ch))));
        std::printf("length %d: largest deviation at whole positions %.2f of 16000\n", L, worst);
        EXPECT_LT(worst, 16000 * 0.005) << L;
    }
}

TEST(Resample, EachPathMatchesItsReference)
{
    const std::vector<int16_t> noise = stereoNoise(2000, 7);
    for (int L : {4, 9, 13, 19}) {
        Resample r;
        r.init(L);
        r.setFormat(noise.data(), 2000, 2000, 2);
        // The step of 0.613 gives changing fractions, and the range stays far from both ends, as
        // sincReference needs.
        for (double x = 200.0; x < 260.0; x += 0.613) {
            for (int ch = 0; ch < 2; ++ch) {
                // The tolerance, in 16-bit units, allows for the float table and the interpolation
                // between its entries.
                EXPECT_NEAR(r.getSincSample(x, ch), sincReference(noise, x, ch, L), 0.25) << L << " at " << x;
                // The resampler's regrouped table gives the kit's wing sums bit for bit.
                const Resample::Table* t = Resample::tableFor(L);
                const long long i = static_cast<long long>(x);
                const double frac = x - std::floor(x);
                const int16_t* p = noise.data() + i * 2 + ch;
                // Left wing: backwards by one stereo frame per coefficient, starting frac away
                // from x. The right wing starts at the next frame with the remaining 1 - frac.
                float kit = lrsFilterUp(t->imp, t->impD, t->nwing, true, p, frac, -2, 4096);
                kit += lrsFilterUp(t->imp, t->impD, t->nwing, true, p + 2, 1.0 - frac, 2, 4096);
                EXPECT_EQ(r.getSincSample(x, ch), kit) << L << " at " << x;
                EXPECT_NEAR(r.getPolynomialSample(x, ch), polyReference(r, x, ch), 1e-3) << L << " at " << x;
            }
        }
    }
}

TEST(Resample, SincGivesWayToPolynomialExactlyAtTheEdges)
{
    // The buffer holds 200 more frames of noise after the usable ones, so a read past the limit
    // would change the result.
    const int usable = 1000;
    const std::vector<int16_t> noise = stereoNoise(1200, 11);
    for (int L : {4, 13, 19}) {
        Resample r;
        r.init(L);
        r.setFormat(noise.data(), 1200, usable, 2);
        std::vector<int> frames;
        for (int i = 0; i < L + 4; ++i) frames.push_back(i);
        // Covers the last frames of the sinc range and runs just past the usable end, where the
        // polynomial fades into zeros.
        for (int i = usable - L - 4; i < usable + 3; ++i) frames.push_back(i);
        for (int i : frames) {
            const double x = i + 0.37;
            // Both bounds are strict: for L = 13 the sinc serves frames 14 to 986.
            const bool sinc = L < i && i + L < usable;
            const float got = r.getOverSample(x, 0);
            if (sinc) {
                EXPECT_EQ(got, r.getSincSample(x, 0)) << L << " frame " << i;
                // Guards the test itself: if both paths gave the same value, the comparison above
                // would prove nothing.
                EXPECT_GT(std::fabs(got - polyReference(r, x, 0)), 1e-3) << "paths must differ to tell them apart";
            } else {
                EXPECT_NEAR(got, polyReference(r, x, 0), 1e-3) << L << " frame " << i;
            }
        }
    }
}

TEST(Resample, EdgeReads)
{
    const std::vector<int16_t> noise = stereoNoise(1000, 3);
    Resample r;   // L = 4
    EXPECT_EQ(r.getFilterLength(), 4);
    EXPECT_EQ(r.getOverSample(5.0, 0), 0.0f);   // no buffer yet
    // With 10 usable frames and L = 4, frame 5 is the single one that satisfies 4 < i and i + 4 <
    // 10.
    r.setFormat(noise.data(), 1000, 10, 2);
    EXPECT_EQ(r.getOverSample(-0.5, 0), 0.0f);
    EXPECT_EQ(r.getOverSample(std::nan(""), 0), 0.0f);
    EXPECT_EQ(r.getOverSample(INFINITY, 1), 0.0f);
    // 1e300 does not fit a 64-bit integer, so it has to be turned away before the position becomes
    // a frame index.
    EXPECT_EQ(r.getOverSample(1e300, 1), 0.0f);
    EXPECT_EQ(r.getOverSample(5.5, 2), 0.0f);   // no third channel
    // At position 0 two of the six points lie before the buffer and count as zero.
    EXPECT_NEAR(r.getOverSample(0.0, 0), polyReference(r, 0.0, 0), 1e-3);
    EXPECT_EQ(r.getOverSample(5.25, 0), r.getSincSample(5.25, 0));
    EXPECT_NEAR(r.getOverSample(6.25, 0), polyReference(r, 6.25, 0), 1e-3);   // from 10 - L on
    EXPECT_NE(r.getSample(9, 0), 0.0f);
    EXPECT_EQ(r.getSample(10, 0), 0.0f);
    EXPECT_EQ(r.getSample(-1, 0), 0.0f);
    // The six points here are frames 10 to 15, all past the usable end.
    EXPECT_EQ(r.getOverSample(12.0, 0), 0.0f);
}

TEST(Resample, OutOfRangeSincFallsBackToPolynomial)
{
    std::vector<float> loud(2 * 400);
    // Dividing by 2 gives the frame, so both channels alternate between 60000 and 100000 from
    // frame to frame.
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 2) % 2 ? 100000.0f : 60000.0f;
    Resample r;
    r.init(13);
    r.setFormat(loud.data(), 400, 400, 2);
    // Halfway between two frames the alternation cancels and leaves the mean of 80000. Frame 200
    // of 400 is far from the edges, so the edge rule cannot be what selects the polynomial.
    const double x = 200.5;
    // Confirms the premise that the sinc value is out of range; otherwise the next check would not
    // exercise the fallback.
    ASSERT_GT(std::fabs(r.getSincSample(x, 0)), 80000.0f);
    EXPECT_NEAR(r.getOverSample(x, 0), polyReference(r, x, 0), 1e-2);
}

TEST(Resample, TablesAreDesignedOncePerLength)
{
    Resample a, b;
    a.init(13);
    const Resample::Table* t = Resample::tableFor(13);
    b.init(13);
    b.init(13);
    // The same pointer after repeated init calls shows that the table is shared and not designed
    // again.
    EXPECT_EQ(Resample::tableFor(13), t);
    EXPECT_EQ(t->nwing, 2048 * 12);
    // Zero leaves the current length alone, while other values are clamped to the range 4 to 100.
    a.init(0);
    EXPECT_EQ(a.getFilterLength(), 13);
    a.init(1000);
    EXPECT_EQ(a.getFilterLength(), 100);
    a.init(-5);
    EXPECT_EQ(a.getFilterLength(), 4);
    // The difference table ends with the negated last coefficient.
    EXPECT_EQ(t->impD[t->nwing - 1], -t->imp[t->nwing - 1]);
    // Each difference is the step to the next coefficient, so a lookup can interpolate by adding a
    // fraction of it.
    EXPECT_EQ(t->impD[100], t->imp[101] - t->imp[100]);
}
