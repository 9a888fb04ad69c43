// FFTW3 behind the packed real-FFT layout (see RealFFT.h).
#include "RealFFT.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace {
// FFTW's planner and plan destruction share global state.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}
} // namespace

RealFFT::RealFFT(int size) {
    if (size < 2 || (size % 2) != 0 || size > (1 << 24))
        return;
    n = size;
    in = static_cast<double*>(fftw_malloc(sizeof(double) * static_cast<size_t>(n)));
    out = fftw_malloc(sizeof(fftw_complex) * static_cast<size_t>(n / 2 + 1));
    if (!in || !out)
        return;
    std::lock_guard<std::mutex> guard(plannerMutex());
    plan = fftw_plan_dft_r2c_1d(n, in, static_cast<fftw_complex*>(out), FFTW_ESTIMATE);
}

RealFFT::~RealFFT() {
    {
        std::lock_guard<std::mutex> guard(plannerMutex());
        if (plan)
            fftw_destroy_plan(static_cast<fftw_plan>(plan));
    }
    fftw_free(in);
    fftw_free(out);
}

void RealFFT::forward(double* a) {
    if (!plan || !a)
        return;
    std::memcpy(in, a, sizeof(double) * static_cast<size_t>(n));
    fftw_execute(static_cast<fftw_plan>(plan));
    const fftw_complex* c = static_cast<const fftw_complex*>(out);
    const int half = n / 2;
    a[0] = c[0][0];
    a[1] = c[half][0];
    // FFTW computes sum x e^{-i...}: its imaginary part is minus the sine sum.
    for (int k = 1; k < half; ++k) {
        a[2 * k] = c[k][0];
        a[2 * k + 1] = -c[k][1];
    }
}
