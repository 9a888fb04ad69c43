// The changed areas of a window copy's draw (see SkinDamage.h).
#include "SkinDamage.h"

#include <algorithm>
#include <cmath>

namespace {

using tRect = SkinDamage::tRect;

tRect unite(const tRect& a, const tRect& b) {
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

float area(const tRect& r) { return (r.x2 - r.x1) * (r.y2 - r.y1); }

// Two rectangles are better one: they lie close together and their union
// covers little that neither covers.
bool better(const tRect& a, const tRect& b, float gap, float slack) {
    if (!(a.x1 <= b.x2 + gap && b.x1 <= a.x2 + gap && a.y1 <= b.y2 + gap && b.y1 <= a.y2 + gap)) return false;
    const float both = area(a) + area(b);
    return area(unite(a, b)) <= both + std::max(slack, 0.25f * both);
}

} // namespace

void SkinDamage::add(float x1, float y1, float x2, float y2) {
    if (all_) return;
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    tRect r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    if (r.x2 <= r.x1 || r.y2 <= r.y1) return;
    // Merge into every neighbour, again until none is left near the result.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects_.size(); ++i)
            if (better(rects_[i], r, kMergeGap, kMergeSlack)) {
                r = unite(r, rects_[i]);
                rects_.erase(rects_.begin() + long(i));
                merged = true;
                break;
            }
    }
    rects_.push_back(r);
    while (rects_.size() > maxRects_) {
        size_t bestA = 0, bestB = 1;
        float bestGrowth = -1;
        for (size_t a = 0; a < rects_.size(); ++a)
            for (size_t b = a + 1; b < rects_.size(); ++b) {
                const float growth = area(unite(rects_[a], rects_[b])) - area(rects_[a]) - area(rects_[b]);
                if (bestGrowth < 0 || growth < bestGrowth) {
                    bestGrowth = growth;
                    bestA = a;
                    bestB = b;
                }
            }
        const tRect joined = unite(rects_[bestA], rects_[bestB]);
        rects_.erase(rects_.begin() + long(bestB));
        rects_.erase(rects_.begin() + long(bestA));
        add(joined.x1, joined.y1, joined.x2, joined.y2); // may now be near others
    }
}
