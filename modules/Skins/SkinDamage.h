// SkinDamage: what one draw of a window copy changed in its persistent
// target, so that the front end puts only that on screen: either the whole
// copy or a short list of rectangles in window units. Rectangles that lie
// close together are merged when their union adds little area, and the list
// never grows beyond its limit (the two whose union adds the least area are
// merged), so a frame in which many small objects change costs a few
// rectangles, not hundreds.
// Putting more on screen than changed is always correct (the target holds
// the whole frame); putting less is not.
//
// Main thread.
#pragma once

#include <cstddef>
#include <vector>

class SkinDamage {
public:
    struct tRect {
        float x1, y1, x2, y2; // left, top, right, bottom
    };
    static constexpr std::size_t kMaxRects = 12; // the default limit of the list

    explicit SkinDamage(std::size_t maxRects = kMaxRects) : maxRects_(maxRects < 1 ? 1 : maxRects) {}

    static constexpr float kMergeGap = 8;     // window units between rectangles that may be merged
    static constexpr float kMergeSlack = 256; // square units a merge may add beyond a quarter of both

    void clear() {
        all_ = false;
        rects_.clear();
    }
    void addAll() {
        all_ = true;
        rects_.clear();
    }
    // Adds a rectangle (any corner order); empty ones are dropped.
    void add(float x1, float y1, float x2, float y2);

    bool all() const { return all_; }
    bool empty() const { return !all_ && rects_.empty(); }
    const std::vector<tRect>& rects() const { return rects_; }

private:
    std::size_t maxRects_;
    bool all_ = false;
    std::vector<tRect> rects_;
};
