// Kaiser-windowed sinc design and polyphase wing sums (see FilterKit.h).
#include "FilterKit.h"

#include <cmath>

namespace {

// Zeroth-order modified Bessel function of the first kind, by its power
// series, summed until a term falls below 1e-21 of the sum.
double besselI0(double x)
{
    double sum = 1.0, u = 1.0;
    const double halfx = x / 2.0;
    int n = 1;
    do {
        double t = halfx / n;
        ++n;
        u *= t * t;
        sum += u;
    } while (u >= 1e-21 * sum);
    return sum;
}

template <typename Sample>
float wingSum(const float Imp[], const float ImpD[], int Nwing, bool Interp,
              const Sample* Xp, double Ph, int Inc, int Npc)
{
    double phase = Ph * Npc;
    long k = static_cast<long>(phase);
    long end = Nwing;
    float a = Interp ? static_cast<float>(phase - std::floor(phase)) : 0.0f;
    if (Inc > 0) {
        --end;                       // right wing: drop the extra coefficient
        if (phase == 0) k += Npc;    // phase 0 already counted by the left wing
    }
    float v = 0.0f;
    if (Interp) {
        for (; k < end; k += Npc, Xp += Inc) {
            float t = Imp[k] + ImpD[k] * a;
            v += t * static_cast<float>(*Xp);
        }
    } else {
        for (; k < end; k += Npc, Xp += Inc)
            v += Imp[k] * static_cast<float>(*Xp);
    }
    return v;
}

} // namespace

void lrsLpFilter(double c[], int N, double frq, double Beta, int Num)
{
    if (N <= 0) return;
    c[0] = 2.0 * frq;
    for (int i = 1; i < N; ++i) {
        double t = M_PI * i / Num;
        c[i] = std::sin(2.0 * t * frq) / t;
    }
    if (N < 2) return;
    const double iBeta = 1.0 / besselI0(Beta);
    const double inm1 = 1.0 / (N - 1);
    for (int i = 1; i < N; ++i) {
        double t = i * inm1;
        double r = 1.0 - t * t;
        if (r < 0) r = 0;
        c[i] *= besselI0(Beta * std::sqrt(r)) * iBeta;
    }
}

float lrsFilterUp(const float Imp[], const float ImpD[], int Nwing, bool Interp,
                  const int16_t* Xp, double Ph, int Inc, int Npc)
{
    return wingSum(Imp, ImpD, Nwing, Interp, Xp, Ph, Inc, Npc);
}

float lrsFilterUp(const float Imp[], const float ImpD[], int Nwing, bool Interp,
                  const float* Xp, double Ph, int Inc, int Npc)
{
    return wingSum(Imp, ImpD, Nwing, Interp, Xp, Ph, Inc, Npc);
}
