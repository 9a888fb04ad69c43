// Level meter (see Statistical.h).
#include "Statistical.h"

#include <algorithm>
#include <cmath>

namespace {

// |x| truncated toward zero, held to the int range (NaN counts as 0).
int level(float x)
{
    const float a = std::fabs(x);
    // The negated comparison also catches NaN, which then fails a == a and gives 0, while
    // infinities and huge values give 2147483647. 2147483520 is the largest float below 2^31, so
    // the cast further down stays in range.
    if (!(a < 2147483520.0f)) return a == a ? 2147483647 : 0;
    return static_cast<int>(a);
}

} // namespace

Statistical::Statistical()
{
    for (int i = 0; i < kBlocks; ++i) {
        peakL[i] = 0;
        peakR[i] = 0;
    }
    block = 0;
    maxAfter = 0;
    maxBefore = 0;
    clipShare = 0.0f;
}

Statistical::~Statistical() = default;

void Statistical::processBeforeFX(float left, float right)
{
    const int m = std::max(level(left), level(right));
    if (m > maxBefore) maxBefore = m;
}

void Statistical::process(float left, float right)
{
    const int l = level(left), r = level(right);
    const int m = std::max(l, r);
    const int maxNow = maxAfter;
    // maxAfter moves only when a block completes, so a flat run counts once its level is already
    // the stored maximum. With a maximum of 32767, three frames in a row at 32767 after a quieter
    // one add 2.
    if (m == previousPeak && m == maxNow && maxNow > 0) ++clipped;
    previousPeak = m;
    const int b = block;
    if (l > peakL[b]) peakL[b] = l;
    if (r > peakR[b]) peakR[b] = r;
    if (++frames >= kBlockFrames) {
        maxAfter = std::max(maxNow, std::max(peakL[b].load(), peakR[b].load()));
        const int next = (b + 1) % kBlocks;
        // Peaks only rise within a block, so the slot being reused must start again from zero.
        peakL[next] = 0;
        peakR[next] = 0;
        block = next;
        // 192 counted frames out of 768 give 0.25.
        clipShare = static_cast<float>(clipped) / kBlockFrames;
        clipped = 0;
        frames = 0;
    }
}

void Statistical::setParameter(int id, double value)
{
    if (id == 6) {
        maxAfter = 0;
        maxBefore = 0;
    }
}

double Statistical::getParameter(int id) const
{
    // Adding kBlocks - 1 avoids a negative index: with block 0 the last completed slot is 15.
    const int last = (block + kBlocks - 1) % kBlocks;
    switch (id) {
    case 0: return clipShare;
    case 1: return maxAfter;
    case 2: return maxBefore;
    case 3: return peakL[last];
    case 4: return peakR[last];
    default: return 0.0;
    }
}
