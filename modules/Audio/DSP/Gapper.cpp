// Gapper (see Gapper.h).
#include "Gapper.h"

#include <cmath>

namespace {

const float* halfSineTable()
{
    static const struct Table {
        float v[1024];
        Table()
        {
            const float pi = static_cast<float>(M_PI);
            for (int i = 0; i < 1024; ++i) v[i] = std::sin(static_cast<float>(i) / 1024.0f * pi);
        }
    } table;
    return table.v;
}

} // namespace

// The table pointer is fetched here, so the audio thread reads a plain member and never runs the
// static initialisation.
Gapper::Gapper() : table(halfSineTable())
{
    period = 0;
    depth = 0.0f;
    shape = 0.0f;
    offset = 0;
    position = 0;
}

Gapper::~Gapper() = default;

void Gapper::setParameter(int id, double value)
{
    // NaN and infinities leave the old value in place.
    if (!std::isfinite(value)) return;
    switch (id) {
    case 0: period = saturatingInt(value); break;
    case 1: depth = clampToFloat(value); break;
    case 2: shape = clampToFloat(value); break;
    case 3: offset = saturatingInt(value); break;
    case 4: position = saturatingInt(value); break;
    default: break;
    }
}

double Gapper::getParameter(int id) const
{
    switch (id) {
    case 0: return period;
    case 1: return depth;
    case 2: return shape;
    case 3: return offset;
    case 4: return position;
    default: return 0.0;
    }
}

float Gapper::gainAt(long long t) const
{
    const long long P = period;
    if (P < 6) return 1.0f;
    const float dep = depth;
    // Periods under 205 samples get a shallower dip, growing from nothing at 5: P = 105 gives 100
    // / 200, half the depth.
    const float d = P >= 205 ? dep : static_cast<float>(P - 5) * dep / 200.0f;
    if (d <= 0) return 1.0f;
    if (shape < 0.5f) {
        const double Pd = static_cast<double>(P);
        // With P = 1000 and d = 0.8 the gain is 0.6 at t = 50 and stays at 0.2 from 100 to 499.
        if (t < P / 10) return static_cast<float>(1.0 - 10.0 * d * t / Pd);
        if (t < P / 2) return 1.0f - d;
        // The gate opens again along a ramp from 1 - d back up to 1.
        if (t < 6 * P / 10) return static_cast<float>(1.0 - d + 10.0 * d * (t - Pd / 2.0) / Pd);
        return 1.0f;
    }
    // The half sine is lowest at the period's ends and peaks mid-way: t = 500 of 1000 reads entry
    // 511, almost 1. The clamps keep a t outside the period within the table.
    long long idx = t * 1023 / P;
    if (idx < 0) idx = 0;
    if (idx > 1023) idx = 1023;
    return (1.0f - dep) + d * table[idx];
}

void Gapper::process(float* left, float* right)
{
    const long long P = period;
    if (P < 6) return;
    // Widened before adding, as position may be the largest int.
    long long t = static_cast<long long>(position) + 1;
    if (t > P || t < 0) t = 0;
    position = static_cast<int>(t);
    long long r = (static_cast<long long>(offset) + t) % P;
    // A negative offset leaves a negative remainder: offset -300, t = 100, P = 1000 gives -200,
    // hence 800.
    if (r < 0) r += P;
    const float dep = depth;
    const float d = P >= 205 ? dep : static_cast<float>(P - 5) * dep / 200.0f;
    // Position is already stored, so the gate keeps its place in the period while the depth is
    // zero.
    if (d <= 0) return;
    *left *= gainAt(t);
    *right *= gainAt(r);
}
