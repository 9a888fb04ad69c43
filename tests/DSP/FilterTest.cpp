// The gliding biquad: parameter clamps, glide step counts, the kind switch,
// bypass, denormal flushing, and the settled magnitude response of every
// kind against the Audio EQ Cookbook computed by scipy.
#include "filter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <vector>

namespace {

// Pushes zeros through the filter until its glides have ended and returns the number of calls, or
// limit if they have not ended by then. Tests call it after the setters, so that what they measure
// next is free of parameter movement.
int settle(filter& f, int limit = 200000)
{
    int steps = 0;
    float z = 0.0f;
    while (!f.isSettled() && steps < limit) {
        f.processChannel(2, &z);
        ++steps;
    }
    return steps;
}

// Counts processing calls until the current gain equals the target.
int stepsUntilGain(filter& f, float target)
{
    // The loop compares floats exactly, so it relies on the glide landing on the target itself. If
    // it stepped past, the cap would end the loop and the count of 100000 would fail the caller's
    // check.
    int steps = 0;
    float z = 0.0f;
    while (f.currentGain() != target && steps < 100000) {
        f.processChannel(0, &z);
        ++steps;
    }
    return steps;
}

// Takes the frequency list as its first argument, then one "kind,gain,freq,bandwidth,slope,rate"
// string per case, and prints one line of decibel values per case. The kind indexes POS or NEG, so
// the FILTER_ constants must keep this order. A cut is a boost of the opposite shelf, scaled down:
// low shelf at -12 dB raises the highs by 12 dB, then multiplies by 2^(-12/6) = 0.25, which leaves
// the lows near -12 dB. Notch, low-pass and high-pass blend instead: gain -0.5 gives half filtered
// and half dry signal.
const char* kCookbookScript = R"PY(
import sys, numpy as np
from scipy import signal
# kind -> design by the sign of the gain
POS = ['ls', 'hs', 'notch', 'peak', 'hs', 'ls', 'bp']
NEG = ['hs', 'ls', 'notch', 'notch', 'lp', 'hp', 'bp']
freqs = np.array([float(x) for x in sys.argv[1].split(',')])
for case in sys.argv[2:]:
    kind, g, f0, bw, S, fs = case.split(',')
    kind = int(kind); g = float(g); f0 = float(f0); bw = float(bw); S = float(S); fs = float(fs)
    d = POS[kind] if g > 0 else NEG[kind]
    A = 10 ** (abs(g) / 40)
    w0 = 2 * np.pi * f0 / fs
    c, s = np.cos(w0), np.sin(w0)
    al = s * np.sinh(np.log(2) / 2 * bw * w0 / s)
    als = s / 2 * np.sqrt((A + 1 / A) * (1 / S - 1) + 2)
    sa = 2 * np.sqrt(A) * als
    if d == 'ls':
        b = [A*((A+1)-(A-1)*c+sa), 2*A*((A-1)-(A+1)*c), A*((A+1)-(A-1)*c-sa)]
        a = [(A+1)+(A-1)*c+sa, -2*((A-1)+(A+1)*c), (A+1)+(A-1)*c-sa]
    elif d == 'hs':
        b = [A*((A+1)+(A-1)*c+sa), -2*A*((A-1)+(A+1)*c), A*((A+1)+(A-1)*c-sa)]
        a = [(A+1)-(A-1)*c+sa, 2*((A-1)-(A+1)*c), (A+1)-(A-1)*c-sa]
    elif d == 'notch':
        b = [1, -2*c, 1]; a = [1+al, -2*c, 1-al]
    elif d == 'peak':
        b = [1+al*A, -2*c, 1-al*A]; a = [1+al/A, -2*c, 1-al/A]
    elif d == 'lp':
        b = [(1-c)/2, 1-c, (1-c)/2]; a = [1+al, -2*c, 1-al]
    elif d == 'hp':
        b = [(1+c)/2, -(1+c), (1+c)/2]; a = [1+al, -2*c, 1-al]
    else:
        b = [al, 0, -al]; a = [1+al, -2*c, 1-al]
    _, h = signal.freqz(b, a, worN=freqs, fs=fs)
    if d in ('notch', 'lp', 'hp'):
        h = abs(g) * h + (1 - abs(g))
    elif g < 0:
        h = 2 ** (g / 6) * h
    print(' '.join('%.6f' % v for v in 20 * np.log10(np.maximum(np.abs(h), 1e-30))))
)PY";

// One case for the magnitude test. Gain is in decibels where the script picks a shelf or peak, and
// a wet share for its notch, low-pass and high-pass. Slope matters to the shelves, bandwidth (in
// octaves) to the other designs.
struct Design {
    int kind;
    float gain, freq, bw, slope;
};

} // namespace

TEST(Filter, FrequencyAndBandwidthClamps)
{
    struct Case { float in, out; };
    // The upper limit is 100 Hz under half the rate: 44100 / 2 - 100 = 21950. Infinities clamp
    // like other values out of range.
    const Case freqs[] = {{0, 5}, {-100, 5}, {4.9f, 5}, {1000, 1000}, {30000, 21950}, {21950, 21950},
                          {-INFINITY, 5}, {INFINITY, 21950}};
    for (const Case& c : freqs) {
        filter f(44100);
        f.setFrequency(c.in);
        EXPECT_EQ(f.getFrequency(), c.out) << c.in;
        // A second, fresh filter takes the same value through parameter 0, so the setter's result
        // cannot stand in for it.
        filter g(44100);
        g.setParameter(0, c.in);
        EXPECT_EQ(g.getParameter(0), c.out) << c.in;
    }
    const Case bws[] = {{0.1f, 0.2f}, {1, 1}, {25, 20}};
    for (const Case& c : bws) {
        filter f(44100);
        f.setParameter(3, c.in);
        EXPECT_FLOAT_EQ(f.getParameter(3), c.out);
    }
}

TEST(Filter, GainGlideStepCountsFollowTheRate)
{
    // 12 dB in 600 calls is 0.02 dB per call at 44100 Hz. The step halves at 88200 Hz and doubles
    // at 22050 Hz, so the glide lasts about 13.6 ms at each rate.
    struct Case { double rate; int steps; };
    for (const Case& c : {Case{44100, 600}, Case{22050, 300}, Case{88200, 1200}}) {
        filter f(c.rate, FILTER_PEAKING);
        f.setFrequency(1000);
        // Lets the move to 1000 Hz finish first, so the count covers the gain glide alone.
        settle(f);
        f.setGain(12);
        EXPECT_EQ(stepsUntilGain(f, 12.0f), c.steps) << c.rate;
    }
}

TEST(Filter, FrequencyGlidesSlowBelow600HzAndFastAbove)
{
    filter f(44100, FILTER_PEAKING);
    f.setGain(6);
    settle(f);   // at the default 200 Hz
    f.setFrequency(700);
    float z = 0;
    f.processChannel(0, &z);
    EXPECT_NEAR(f.currentFrequency(), 200.4f, 1e-3);
    // Starts at 1 because the call that reached 200.4 Hz belongs to the count.
    int steps = 1;
    while (f.currentFrequency() < 600 && steps < 10000) { f.processChannel(0, &z); ++steps; }
    EXPECT_EQ(steps, 1000);   // 400 Hz in steps of 0.4 Hz
    f.processChannel(0, &z);
    EXPECT_NEAR(f.currentFrequency(), 607.0f, 1e-2);   // 7 Hz per step from 600 Hz on
}

TEST(Filter, KindChangeFadesOldDesignOutThenSwitches)
{
    filter f(44100, FILTER_LOWSHELF);
    f.setFrequency(300);
    f.setGain(6);
    settle(f);
    ASSERT_EQ(f.currentDesign(), FILTER_LOWSHELF);

    f.setType(FILTER_HIGHSHELF);
    f.setFrequency(5000);
    float z = 0;
    int steps = 0;
    float lastGain = f.currentGain();
    while (f.currentKind() != FILTER_HIGHSHELF && steps < 10000) {
        f.processChannel(0, &z);
        ++steps;
        // On the call that switches, frequency and design have already changed, so the checks on
        // the old state apply to the calls before it.
        if (f.currentKind() != FILTER_HIGHSHELF) {
            EXPECT_EQ(f.currentFrequency(), 300.0f);   // frequency holds until the switch
            EXPECT_LE(f.currentGain(), lastGain);
            EXPECT_EQ(f.currentDesign(), FILTER_LOWSHELF);
        }
        lastGain = f.currentGain();
    }
    // 6 dB down in steps of 0.02, then the mix (also 0.02 per step) is at 0.
    EXPECT_GE(steps, 300);
    // 6 / 0.02 = 300 calls for the gain; the range leaves up to two more for the switch itself.
    EXPECT_LE(steps, 302);
    EXPECT_EQ(f.currentGain(), 0.0f);
    EXPECT_EQ(f.currentMix(), 0.0f);
    EXPECT_EQ(f.currentFrequency(), 5000.0f);   // jumps at the switch
    // The new design fades in through the gain glide.
    EXPECT_EQ(stepsUntilGain(f, 6.0f), 300);
    EXPECT_EQ(f.currentDesign(), FILTER_HIGHSHELF);
}

TEST(Filter, SettledZeroGainIsExactBypass)
{
    filter f(44100, FILTER_LOWPASS);
    f.setFrequency(1000);
    // Runs the low-pass fully in before the gain returns to 0, so the bypass is tested on a filter
    // that has been working.
    f.setGain(-1);
    settle(f);
    f.setGain(0);
    settle(f);
    // Equality is exact: a unity-gain filter that still did its arithmetic could miss by a
    // rounding error.
    for (float x : {1.0f, -32767.0f, 0.3f, 12345.678f}) {
        float y = x;
        f.processChannel(0, &y);
        EXPECT_EQ(y, x);
    }
    EXPECT_EQ(f.getParameter(6), 0.0);
}

TEST(Filter, SilenceAfterLoudToneBecomesExactZero)
{
    // A resonant band-pass rings down; the flush turns its tail into exact 0.
    filter f(44100, FILTER_BANDPASS);
    f.setFrequency(100);
    // 0.2 is the narrowest bandwidth the clamp allows, which gives the longest ringing.
    f.setBandwidth(0.2f);
    f.setGain(1);
    settle(f);
    for (int i = 0; i < 44100; ++i) {
        float l = 30000.0f * std::sin(2 * M_PI * 100 * i / 44100), r = l;
        f.process(&l, &r);
    }
    int denormals = 0;
    bool reachedZero = false;
    // Ten seconds is ample. At 100 Hz this bandwidth means a Q of about 7, so the tail shrinks by
    // a factor of e every 23 ms and would enter the denormal range after roughly 2.2 s.
    for (int i = 0; i < 44100 * 10; ++i) {
        float l = 0, r = 0;
        f.process(&l, &r);
        if (l != 0 && std::fpclassify(l) == FP_SUBNORMAL) ++denormals;
        if (l == 0 && r == 0) reachedZero = true;
    }
    EXPECT_EQ(denormals, 0);
    EXPECT_TRUE(reachedZero);
}

TEST(Filter, NonFiniteAndExtremeParametersKeepOutputFinite)
{
    // 1e300 is finite as a double but far above the largest float, about 3.4e38.
    const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300};
    filter f(44100, FILTER_LOWPASS);
    for (double v : bad)
        for (int id = 1; id <= 5; ++id) f.setParameter(id, v);
    f.setParameter(0, std::nan(""));
    // A NaN frequency is dropped and the default of 200 Hz stays.
    EXPECT_EQ(f.getParameter(0), 200.0);
    f.setType(99);   // not a kind: ignored
    f.setParameter(4, 99);
    // Steep shelf slope and a 20-octave band near Nyquist.
    filter s(44100, FILTER_LOWSHELF);
    // In the cookbook's shelf formula, slope 50 at 24 dB puts (3.98 + 0.25) * (1/50 - 1) + 2,
    // about -2.1, under the square root, which would give NaN.
    s.setSlope(50);
    s.setGain(24);
    filter w(44100, FILTER_BANDPASS);
    // With the frequency clamped to 21950 Hz, the cookbook's sinh argument is about 1500, and sinh
    // overflows a double beyond about 710.
    w.setBandwidth(20);
    w.setFrequency(30000);
    w.setGain(1);
    // A high-pass near Nyquist whose rate is then halved.
    filter h(44100, FILTER_HIGHPASS);
    h.setFrequency(20000);
    h.setGain(-1);
    for (int i = 0; i < 40000; ++i) {
        // By now the glide has reached 20000 Hz. At the new rate half the sample rate is 11025 Hz,
        // so the old frequency no longer fits.
        if (i == 20000) h.setSamplerate(22050);
        float a = 10000.0f * std::sin(i * 0.1f), b = a, c = a, d = a;
        f.processChannel(0, &a);
        s.processChannel(0, &b);
        w.processChannel(0, &c);
        h.processChannel(0, &d);
        ASSERT_TRUE(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d)) << i;
    }
}

TEST(Filter, SettledMagnitudeMatchesCookbook)
{
    const double rate = 44100;
    // Both signs of gain appear because the sign can select another design: low-pass at +6 is a
    // high shelf, high-pass at +9 a low shelf.
    const Design designs[] = {
        {FILTER_LOWSHELF, 9, 300, 4.5f, 1},     {FILTER_LOWSHELF, -12, 300, 4.5f, 1},
        {FILTER_LOWSHELF, 6, 1000, 4.5f, 0.5f}, {FILTER_HIGHSHELF, 6, 5000, 4.5f, 1},
        {FILTER_HIGHSHELF, -6, 5000, 4.5f, 1},  {FILTER_NOTCH, -1, 1000, 1, 1},
        {FILTER_NOTCH, 0.5f, 2000, 2, 1},       {FILTER_PEAKING, 6, 1000, 1, 1},
        {FILTER_PEAKING, -0.7f, 3000, 0.5f, 1}, {FILTER_LOWPASS, -1, 2000, 1, 1},
        {FILTER_LOWPASS, -0.5f, 500, 2, 1},     {FILTER_LOWPASS, 6, 4000, 1, 1},
        {FILTER_HIGHPASS, -1, 500, 1.5f, 1},    {FILTER_HIGHPASS, 9, 400, 1, 1},
        {FILTER_BANDPASS, 1, 1000, 1, 1},       {FILTER_BANDPASS, -6, 8000, 2, 1},
    };
    std::vector<double> freqs;
    // Twenty points evenly spaced on a log scale, from 40 Hz to 18000 Hz.
    for (int i = 0; i < 20; ++i) freqs.push_back(40.0 * std::pow(18000.0 / 40.0, i / 19.0));

    std::vector<std::string> argv = {vxtest::python(), "-c", kCookbookScript};
    std::ostringstream fl;
    for (size_t i = 0; i < freqs.size(); ++i) fl << (i ? "," : "") << freqs[i];
    argv.push_back(fl.str());
    for (const Design& d : designs) {
        std::ostringstream c;
        // The field order must match the script's split of each case.
        c << d.kind << ',' << d.gain << ',' << d.freq << ',' << d.bw << ',' << d.slope << ',' << rate;
        argv.push_back(c.str());
    }
    vxtest::RunResult res = vxtest::run(argv);
    ASSERT_EQ(res.exitCode, 0) << res.err;
    std::istringstream lines(res.out);

    for (const Design& d : designs) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream ref(line);
        filter f(rate, d.kind);
        f.setFrequency(d.freq);
        f.setBandwidth(d.bw);
        f.setSlope(d.slope);
        f.setGain(d.gain);
        // The impulse must meet fixed coefficients; during a glide the output would not be the
        // response of one filter.
        settle(f);
        const int n = 1 << 16;
        std::vector<double> h(n);
        for (int i = 0; i < n; ++i) {
            float x = i == 0 ? 1.0f : 0.0f;
            f.processChannel(0, &x);
            h[static_cast<size_t>(i)] = x;
        }
        for (double fr : freqs) {
            double expectDb;
            ref >> expectDb;
            std::complex<double> sum = 0;
            const double w = 2 * M_PI * fr / rate;
            // Evaluates the Fourier sum directly at fr, since the log-spaced points do not fall on
            // FFT bins.
            for (int i = 0; i < n; ++i) sum += h[static_cast<size_t>(i)] * std::polar(1.0, -w * i);
            double gotDb = 20 * std::log10(std::abs(sum));
            // 0.05 dB is about 0.6 % in amplitude.
            EXPECT_NEAR(gotDb, expectDb, 0.05) << "kind " << d.kind << " gain " << d.gain << " at " << fr << " Hz";
        }
    }
}
