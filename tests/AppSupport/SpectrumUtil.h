// Shared by the sound tests that read what a device played: a radix-2 FFT,
// the magnitude spectrum of a stretch of a WAV file, its strongest
// frequency, and the normalised self-similarity of a signal at a lag.
#pragma once

#include "WavFile.h"

#include <cmath>
#include <complex>
#include <vector>

namespace spectrumtest {

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// The Hann-windowed magnitude spectrum of `count` frames of the left channel
// from `first` (count a power of two).
inline std::vector<double> spectrum(const WavData& wav, size_t first, size_t count) {
    std::vector<std::complex<double>> a(count);
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
        a[i] = wav.samples[(first + i) * size_t(wav.channels)] * w;
    }
    fft(a);
    std::vector<double> mag(count / 2);
    for (size_t i = 0; i < mag.size(); ++i) mag[i] = std::abs(a[i]);
    return mag;
}

// The strongest frequency (Hz), placed between bins by a parabola through
// the log magnitudes.
inline double peakHz(const std::vector<double>& mag, double rate) {
    size_t k = 1;
    for (size_t i = 1; i + 1 < mag.size(); ++i)
        if (mag[i] > mag[k]) k = i;
    const double a = std::log(mag[k - 1]), b = std::log(mag[k]), c = std::log(mag[k + 1]);
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (double(k) + offset) * rate / double(2 * mag.size());
}

// Normalised correlation of x with itself `lag` frames later over n frames from `from`.
inline double correlation(const std::vector<float>& x, size_t from, size_t n, size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t k = from; k < from + n; ++k) {
        xy += double(x[k]) * x[k + lag];
        xx += double(x[k]) * x[k];
        yy += double(x[k + lag]) * x[k + lag];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

}  // namespace spectrumtest
