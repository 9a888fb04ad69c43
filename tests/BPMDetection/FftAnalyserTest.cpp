// Spectrum analyser: the packed real FFT against a direct DFT, band
// snapshots against power sums of an independent DFT of the same windowed
// blocks, snapshot hand-out and the analyser's bounds.
#include "RealFFT.h"
#include "bpm_detection.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

std::vector<double> noise(size_t n, uint32_t seed) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<double>(static_cast<int>(seed >> 16) - 32768);
    }
    return v;
}

// Power of bin k of a direct DFT: (sum x cos)^2 + (sum x sin)^2.
std::vector<double> directPower(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<double> p(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        long double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            const long double a = 2.0L * M_PI * static_cast<long double>((j * k) % n) / n;
            re += x[j] * std::cos(a);
            im += x[j] * std::sin(a);
        }
        p[k] = static_cast<double>(re * re + im * im);
    }
    return p;
}

const int kBins16[16] = {2, 2, 3, 4, 5, 7, 9, 11, 14, 17, 21, 30, 35, 40, 50, 59};
const int kBins32[32] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                         6, 8, 8, 9, 10, 11, 12, 14, 15, 17, 18, 20, 21, 24, 25, 26};

// The band reduction done here from the table, with its own peaks.
void reduce(const std::vector<double>& power, const int* bins, int count, std::vector<double>& peak,
            std::vector<double>& out) {
    int bin = 1;
    out.assign(count, 0.0);
    for (int j = 0; j < count; ++j) {
        peak[j] *= 0.9995;
        double s = 0;
        for (int k = 0; k < bins[j]; ++k) s += power[bin++];
        if (s > 0) {
            const double a = std::sqrt(s);
            if (a > peak[j]) peak[j] = a;
            out[j] = a / peak[j];
        }
    }
}

} // namespace

TEST(RealFFT, PackedLayoutMatchesDirectDft) {
    for (int n : {16, 64, 1024}) {
        auto x = noise(n, 5 + n);
        RealFFT t(n);
        ASSERT_TRUE(t.valid());
        std::vector<double> a = x;
        t.forward(a.data());
        for (int k = 0; k <= n / 2; ++k) {
            long double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                const long double ang = 2.0L * M_PI * ((static_cast<long long>(j) * k) % n) / n;
                re += x[j] * std::cos(ang);
                im += x[j] * std::sin(ang);
            }
            const double tol = 1e-9 * 32768.0 * n;
            if (k == 0) {
                EXPECT_NEAR(a[0], static_cast<double>(re), tol);
            } else if (k == n / 2) {
                EXPECT_NEAR(a[1], static_cast<double>(re), tol);
            } else {
                EXPECT_NEAR(a[2 * k], static_cast<double>(re), tol) << n << " bin " << k;
                EXPECT_NEAR(a[2 * k + 1], static_cast<double>(im), tol) << n << " bin " << k;
            }
        }
    }
    EXPECT_FALSE(RealFFT(7).valid());
    EXPECT_FALSE(RealFFT(0).valid());
}

TEST(Spectrum, BandTablesCoverTheirBins) {
    int sum16 = 0, sum32 = 0;
    for (int b = 0; b < 16; ++b) sum16 += fft::getSpectrumCount(b, 16);
    for (int b = 0; b < 32; ++b) sum32 += fft::getSpectrumCount(b, 32);
    EXPECT_EQ(sum16, 309);
    EXPECT_EQ(sum32, 287);
    EXPECT_EQ(fft::getSpectrumCount(16, 16), 0);
    EXPECT_EQ(fft::getSpectrumCount(0, 8), 0);
    EXPECT_EQ(fft::getSpectrumCount(-1, 32), 0);
}

TEST(Spectrum, SnapshotsEqualIndependentPowerSums) {
    // Two windows of 1024: blocks every 512 samples, the first one half
    // zeros. Each snapshot is checked against a DFT of the same Hamming-
    // windowed block reduced with peaks kept here.
    fft a(44100);
    a.setParameter(4, 0);   // the detector is not under test here
    const int n = 1024, total = 4096;
    auto x = noise(total, 99);
    for (int i = 0; i < total; ++i) x[i] *= 0.2 + 0.8 * i / total;   // a rising level moves the peaks
    std::vector<float> win(n);
    for (int i = 0; i < n; ++i)
        win[i] = static_cast<float>((0.53836 - 0.46164 * std::cos(2 * M_PI * i / (n - 1.0))) / 32767.0);
    std::vector<double> peak16(16, 0.0), peak32(32, 0.0), e16, e32;
    int blocks = 0;
    for (int i = 0; i < total; ++i) {
        const int r = a.addSample(x[i]);
        ASSERT_GE(r, 0);
        if (r == 0) continue;
        ++blocks;
        ASSERT_EQ((i + 1) % 512, 0);
        std::vector<double> block(n, 0.0);
        for (int j = 0; j < n; ++j) {
            const int src = i + 1 - n + j;
            block[j] = (src >= 0 ? x[src] : 0.0) * win[j];
        }
        auto p = directPower(block);
        reduce(p, kBins32, 32, peak32, e32);
        reduce(p, kBins16, 16, peak16, e16);
        float got16[16], got32[32];
        const double t = a.getFFT_Data(got16, got32, 0, 48);
        EXPECT_NEAR(t, (i + 1) / 44.1, 1e-9);
        for (int b = 0; b < 16; ++b) EXPECT_NEAR(got16[b], e16[b], 2e-5) << "block " << blocks << " band " << b;
        for (int b = 0; b < 32; ++b) EXPECT_NEAR(got32[b], e32[b], 2e-5) << "block " << blocks << " band " << b;
        EXPECT_EQ(a.getFFT_Data(got16, got32, 0, 48), -1.0);   // already handed out
    }
    EXPECT_EQ(blocks, total / 512);
}

TEST(Spectrum, HandOutSizesAndPowerCopy) {
    fft a(44100);
    float none[16];
    EXPECT_EQ(a.getFFT_Data(none, nullptr, 0, 16), -1.0);   // no block yet
    auto x = noise(1024, 3);
    for (double v : x) a.addSample(v);
    float out[32], out2[32];
    for (float& v : out) v = -7;
    ASSERT_GE(a.getFFT_Data(out, nullptr, 0, 8), 0.0);
    EXPECT_NE(out[7], -7.0f);
    EXPECT_EQ(out[8], -7.0f);   // n below 32: only n of the 16 bands
    for (double v : x) a.addSample(v);
    for (float& v : out) v = -7;
    ASSERT_GE(a.getFFT_Data(out, out2, 0, 40), 0.0);
    EXPECT_NE(out[31], -7.0f);   // 32..47: the 32-band values
    float power[512];
    a.getMostRecentData(power);
    EXPECT_GT(power[100], 0.0f);
}

TEST(Spectrum, WindowSetupBoundsAndReset) {
    fft a(44100);
    EXPECT_EQ(a.getParameter(0), 1024);
    EXPECT_EQ(a.getParameter(1), 2);
    EXPECT_EQ(a.getParameter(2), 1);
    a.setParameter(0, 1000);   // not a power of two: refused
    a.setParameter(1, 17);     // more than 16 windows: refused
    a.setParameter(1, 0);
    EXPECT_EQ(a.getParameter(0), 1024);
    EXPECT_EQ(a.getParameter(1), 2);
    a.setParameter(1, 3);      // 3 windows start at 0, 341, 682: blocks after 342, 683, 1024 samples
    std::vector<int> at;
    for (int i = 1; i <= 1024; ++i)
        if (a.addSample(1000.0) == 1) at.push_back(i);
    EXPECT_EQ(at, (std::vector<int>{342, 683, 1024}));
    a.resetBPM();              // fill positions return to i x N / count
    at.clear();
    for (int i = 1; i <= 1024; ++i)
        if (a.addSample(1000.0) == 1) at.push_back(i);
    EXPECT_EQ(at, (std::vector<int>{342, 683, 1024}));
    a.setParameter(0, 64);     // a small size keeps every band within the spectrum
    for (int i = 0; i < 256; ++i) a.addSample(noise(1, i)[0]);
    float out[16];
    EXPECT_GE(a.getFFT_Data(out, nullptr, 0, 16), 0.0);
    a.setParameter(3, 0);      // a rate of 0 is refused
    EXPECT_EQ(a.getParameter(3), 44100);
}

TEST(Spectrum, SilentBandReadsZeroAndNanIsDropped) {
    fft a(44100);
    for (int i = 0; i < 1024; ++i) a.addSample(std::nan(""));
    float b16[16], b32[32];
    ASSERT_GE(a.getFFT_Data(b16, b32, 0, 48), 0.0);
    for (float v : b16) EXPECT_EQ(v, 0.0f);   // bands without power read 0
    for (int i = 0; i < 1024; ++i) a.addSample(10000.0 * std::sin(2 * M_PI * 1000 * i / 44100));
    ASSERT_GE(a.getFFT_Data(b16, b32, 0, 48), 0.0);
    for (float v : b16) EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(b16[5], 1.0f);   // 1 kHz lies in band 5 (0.73-1.03 kHz)
}

TEST(Spectrum, SampleCounterWrapsAndGivesBlockTimes) {
    fft a(44100);
    a.setParameter(4, 0);
    // The frame form sets the counter: 2147483645 is the last value before 0.
    for (long long f = 2147483645 - 600; f < 2147483645 - 88; ++f) a.addSample(1.0, 1, f);
    float out[16];
    EXPECT_NEAR(a.getFFT_Data(out, nullptr, 0, 16), (2147483645.0 - 89) / 44.1, 1e-3);
    for (int i = 0; i < 600; ++i) a.addSample(1.0);
    EXPECT_LT(a.getFFT_Data(out, nullptr, 0, 16), 600 / 44.1);
}

TEST(Spectrum, FeedingReadingAndSettingOnThreeThreads) {
    // The audio thread feeds, the deck reads snapshots and the tempo, and
    // the main thread changes the set-up and the detector's parameters.
    fft a(44100);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        auto x = noise(44100, 21);
        long long lost = 0;
        for (int round = 0; round < 6; ++round)
            for (double v : x) lost += a.addSample(v) < 0;
        (void)lost;
        stop = true;
    });
    std::thread reader([&] {
        float b16[16], b32[32], power[512];
        double acc = 0;
        while (!stop.load()) {
            acc += a.getFFT_Data(b16, b32, 6, 48) + a.getBPM() + a.getNrOfBeats();
            a.getMostRecentData(power);
        }
        (void)acc;
    });
    for (int i = 0; !stop.load(); ++i) {
        a.setParameter(1, 2 + i % 3);
        a.setParameter(3, i % 2 ? 44100 : 48000);
        a.getBPMDetection()->setParameter(4, 1);
        a.getBPMDetection()->setParameter(7, 85);
        a.getBPMDetection()->setParameter(8, 180);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    feeder.join();
    reader.join();
}

TEST(Spectrum, WindowTypeTwoKeepsThePreviousWindow) {
    // Nuttall, then type 2: blocks equal a Nuttall analyser's, not a Hamming one's.
    fft kept(44100), nuttall(44100), hamming(44100);
    kept.setParameter(2, 0);
    kept.setParameter(2, 2);
    EXPECT_EQ(kept.getParameter(2), 2);
    nuttall.setParameter(2, 0);
    auto x = noise(2048, 77);
    for (int i = 0; i < 2048; ++i) x[i] *= (i % 300 < 150) ? 1.0 : 0.1;
    float a[32], b[32], c[32];
    for (double v : x) {
        kept.addSample(v);
        nuttall.addSample(v);
        hamming.addSample(v);
    }
    ASSERT_GE(kept.getFFT_Data(a, nullptr, 0, 32), 0);
    ASSERT_GE(nuttall.getFFT_Data(b, nullptr, 0, 32), 0);
    ASSERT_GE(hamming.getFFT_Data(c, nullptr, 0, 32), 0);
    bool differsFromHamming = false;
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(a[j], b[j]) << j;
        differsFromHamming |= std::fabs(a[j] - c[j]) > 1e-4f;
    }
    EXPECT_TRUE(differsFromHamming);
}

TEST(Spectrum, BlocksOfSamplesEqualOneByOne) {
    // addSamples stops at each completed transform; its snapshots and times
    // equal those of addSample, with and without frame numbers.
    const auto x = noise(9000, 5);
    std::vector<float> xf(x.begin(), x.end());
    for (long long first : {-1LL, 1000LL}) {
        fft a(44100), b(44100);
        std::vector<std::vector<float>> snapA, snapB;
        std::vector<double> timeA, timeB;
        for (size_t i = 0; i < xf.size(); ++i) {
            const int r = first < 0 ? a.addSample(xf[i]) : a.addSample(xf[i], 1, first + static_cast<long long>(i));
            if (r > 0) {
                std::vector<float> s(16);
                timeA.push_back(a.getFFT_Data(s.data(), nullptr, 0, 16));
                snapA.push_back(s);
            }
        }
        for (size_t at = 0, n = 7; at < xf.size(); n = n * 5 % 1500 + 1) {
            int taken = 0;
            const int count = static_cast<int>(std::min(n, xf.size() - at));
            const int r = b.addSamples(&xf[at], count, 1, first < 0 ? -1 : first + static_cast<long long>(at), &taken);
            ASSERT_GE(r, 0);
            ASSERT_TRUE(r == 1 ? taken <= count : taken == count);
            at += static_cast<size_t>(taken);
            if (r > 0) {
                std::vector<float> s(16);
                timeB.push_back(b.getFFT_Data(s.data(), nullptr, 0, 16));
                snapB.push_back(s);
            }
        }
        EXPECT_EQ(timeA, timeB);
        EXPECT_EQ(snapA, snapB);
        EXPECT_EQ(a.getBPM(), b.getBPM());
    }
}
