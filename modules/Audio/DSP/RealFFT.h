// Forward real FFT of N doubles in place, giving the packed layout of the
// classic split-radix real DFT routine: a[0] the DC term, a[1] the term at
// half the sample rate, then a[2k] = sum x[j] cos(2 pi j k / N) and
// a[2k+1] = sum x[j] sin(2 pi j k / N) for bins k = 1 .. N/2 - 1.
//
// Backed by FFTW3. Planning is serialised across threads (FFTW's planner
// is not thread-safe); a built object transforms without locking and
// without allocating, so one object may be used by one thread at a time.
#pragma once

#include <cstddef>

class RealFFT {
public:
    // Plans a transform of n points; n must be even and at least 2.
    explicit RealFFT(int n);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    // False when n was unusable or memory / planning failed.
    bool valid() const { return plan != nullptr; }
    int size() const { return n; }

    // Transforms a[0 .. n-1] in place into the packed layout above.
    // Does nothing when the object is not valid.
    void forward(double* a);

private:
    int n = 0;
    double* in = nullptr;     // FFTW-aligned input
    void* out = nullptr;      // fftw_complex[n/2 + 1]
    void* plan = nullptr;     // fftw_plan
};
