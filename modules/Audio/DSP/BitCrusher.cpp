// Bit crusher (see BitCrusher.h).
#include "BitCrusher.h"

#include <atomic>
#include <cmath>

namespace {

// Soft knee of the overdrive: the excess beyond +-knee is divided by div.
float knee(float x, float k, float div)
{
    // The result is continuous at the knee: with k 29490.3 and div 10, an input of 30490.3 is 1000
    // over and comes out as 29590.3.
    if (x > k) return k + (x - k) / div;
    if (x < -k) return -k + (x + k) / div;
    return x;
}

// Steps a shared counter so that crushers made one after another start from different seeds. Zero
// is replaced because xorshift never leaves it.
uint32_t nextSeed()
{
    static std::atomic<uint32_t> seeds{0x9e3779b9u};
    uint32_t s = seeds.fetch_add(0x6d2b79f5u, std::memory_order_relaxed);
    return s ? s : 1u;
}

} // namespace

BitCrusher::BitCrusher() : rng(nextSeed())
{
    bits = 16.0f;
    divisor = 1.0f;
    overdrive = 1.0f;
}

BitCrusher::~BitCrusher() = default;

void BitCrusher::setParameter(int id, double value)
{
    if (!std::isfinite(value)) return;
    switch (id) {
    case 0: bits = value < 2.0 ? 2.0f : clampToFloat(value); break;
    case 1: divisor = clampToFloat(value); break;
    case 2: overdrive = clampToFloat(value); break;
    default: break;
    }
}

double BitCrusher::getParameter(int id) const
{
    switch (id) {
    case 0: return bits;
    case 1: return divisor;
    case 2: return overdrive;
    default: return 0.0;
    }
}

int BitCrusher::random1000()
{
    uint32_t x = rng;   // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rng = x;
    return static_cast<int>(x % 1000u);
}

void BitCrusher::process(float* left, float* right)
{
    ++holdCount;
    const float o = overdrive;
    if (o > 1) {
        *left *= o;
        *right *= o;
    }
    // The length is drawn anew at each capture, so a new divisor waits until the current hold
    // ends. Divisor 2.5 gives 2 frames, plus one when the draw is below 500, half the time.
    if (holdCount >= holdLength) {
        holdCount = 0;
        heldL = *left;
        heldR = *right;
        const float d = divisor;
        const double whole = std::floor(static_cast<double>(d));
        holdLength = saturatingInt(whole);
        if ((d - whole) * 1000.0 > random1000() && holdLength < 2147483647) holdLength += 1;
    } else {
        *left = heldL;
        *right = heldR;
    }
    if (o > 1) {
        // Takes back most of the boost: with factor 3 a sample of 10000 becomes 30000, the first
        // knee makes it about 29541, and dividing by 2 leaves about 14771.
        const float div = o < 4 ? o / 1.5f : 2.66f;
        float* io[2] = {left, right};
        for (float* x : io) {
            float v = knee(*x, 29490.3f, 10.0f);
            v = knee(v, 32767.0f, 20.0f);
            *x = v / div;
        }
    }
    const float b = bits;
    if (b < 16) {
        // At 8 bits q is 128 / 32767, a step of about 256. Truncation goes towards zero, so
        // anything smaller than one step turns silent.
        const double q = std::pow(2.0, static_cast<double>(b) - 1.0) / 32767.0;
        *left = static_cast<float>(std::trunc(*left * q) / q);
        *right = static_cast<float>(std::trunc(*right * q) / q);
    }
}
