// Presenting the window copies' targets (see FramePresenter.h).
#include "FramePresenter.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "FrontEndBridge.h"
#include "SkinDamage.h"
#include "SkinDrawTarget.h"
#include "SkinWindow.h"

namespace {

// A copy's rectangle in view pixels.
tPixelRect placeOf(const FramePresenter::tCopy& copy) {
    const double z = copy.zoom;
    const int x1 = int(std::floor(copy.x * z)), y1 = int(std::floor(copy.y * z));
    const int x2 = int(std::ceil((copy.x + copy.window->width) * z));
    const int y2 = int(std::ceil((copy.y + copy.window->height) * z));
    return {x1, y1, x2 - x1, y2 - y1};
}

// The view pixels a copy covers whole (a zoomed copy's edges may cover a
// pixel in part).
tPixelRect coveredBy(const FramePresenter::tCopy& copy) {
    if (!copy.window) return {};
    const double z = copy.zoom;
    const int x1 = int(std::ceil(copy.x * z)), y1 = int(std::ceil(copy.y * z));
    const int x2 = int(std::floor((copy.x + copy.window->width) * z));
    const int y2 = int(std::floor((copy.y + copy.window->height) * z));
    return {x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1)};
}

bool contains(const tPixelRect& outer, const tPixelRect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

bool overlaps(const tPixelRect& a, const tPixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Pixels a changed rectangle is widened by on each side: linear sampling of
// a zoomed target reaches one pixel into its neighbours.
constexpr int kDamageMargin = 2;
// Rectangles one present copies at most.
constexpr size_t kMostRectsPresented = 4;

} // namespace

bool FramePresenter::tShown::operator==(const tShown& o) const {
    return window == o.window && player == o.player && place.x == o.place.x && place.y == o.place.y &&
           place.width == o.place.width && place.height == o.place.height && texture == o.texture;
}

std::vector<FramePresenter::tShown> FramePresenter::shownOf(const std::vector<tCopy>& copies) const {
    std::vector<tShown> now;
    for (const tCopy& copy : copies) {
        SkinDrawTarget* target = copy.window ? copy.window->drawTarget(copy.player) : nullptr;
        now.push_back({copy.window, copy.player, copy.window ? placeOf(copy) : tPixelRect{},
                       target ? target->texture() : 0u});
    }
    return now;
}

bool FramePresenter::wouldPresent(const SdlGLWindow& window, const std::vector<tCopy>& copies, bool everything,
                                  int width, int height) const {
    if (everything || shownOf(copies) != shown_ || width != shownWidth_ || height != shownHeight_ ||
        window.needsWholePresent())
        return true;
    for (const tCopy& copy : copies) {
        if (!copy.window || copy.player < 0 || copy.player > 3) continue;
        const SkinDamage& damage = copy.window->damage[copy.player];
        if (damage.all() || !damage.rects().empty()) return true;
    }
    return false;
}

bool FramePresenter::present(SdlGLWindow& window, const std::vector<tCopy>& copies, bool everything, int width,
                             int height, const float background[4]) {
    std::vector<tShown> now = shownOf(copies);
    // What is on screen no longer matches the copies: all of it again.
    if (now != shown_ || width != shownWidth_ || height != shownHeight_ || window.needsWholePresent())
        everything = true;

    // The changed rectangles in view pixels, merged across copies into a few:
    // each is one copy to the screen, a round trip to the display server.
    SkinDamage changed(kMostRectsPresented);
    if (!everything)
        for (size_t i = 0; i < copies.size(); ++i) {
            const tCopy& copy = copies[i];
            if (!copy.window || copy.player < 0 || copy.player > 3) continue;
            const SkinDamage& damage = copy.window->damage[copy.player];
            if (damage.all()) {
                const tPixelRect& p = now[i].place;
                changed.add(float(p.x), float(p.y), float(p.x + p.width), float(p.y + p.height));
                continue;
            }
            for (const SkinDamage::tRect& r : damage.rects())
                changed.add(float(std::floor((copy.x + r.x1) * copy.zoom)) - kDamageMargin,
                            float(std::floor((copy.y + r.y1) * copy.zoom)) - kDamageMargin,
                            float(std::ceil((copy.x + r.x2) * copy.zoom)) + kDamageMargin,
                            float(std::ceil((copy.y + r.y2) * copy.zoom)) + kDamageMargin);
        }
    if (!everything && changed.empty()) return false;
    // A back buffer that is not kept holds nothing after the last swap.
    if (!window.keepsBackBuffer()) everything = true;

    std::vector<tPixelRect> rects;
    if (everything) {
        rects.push_back({0, 0, width, height});
    } else {
        for (const SkinDamage::tRect& r : changed.rects()) {
            const int x1 = std::max(0, int(r.x1)), y1 = std::max(0, int(r.y1));
            const int x2 = std::min(width, int(r.x2)), y2 = std::min(height, int(r.y2));
            if (x2 > x1 && y2 > y1) rects.push_back({x1, y1, x2 - x1, y2 - y1});
        }
        if (rects.empty()) return false;
    }

    glViewport(0, 0, width, height);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(background[0], background[1], background[2], background[3]);
    for (const tPixelRect& rect : rects) {
        glScissor(rect.x, height - rect.y - rect.height, rect.width, rect.height);
        // A copy replaces every pixel it covers: the background shows only
        // where no copy covers the rectangle, and the copies under the last
        // one that covers all of it are hidden there (the browser's under an
        // effects window's): they are not drawn.
        bool covered = false;
        size_t first = 0;
        for (size_t i = 0; i < copies.size(); ++i)
            if (now[i].texture != 0 && contains(coveredBy(copies[i]), rect)) {
                covered = true;
                first = i;
            }
        if (!covered) glClear(GL_COLOR_BUFFER_BIT);
        for (size_t i = first; i < copies.size(); ++i) {
            const tCopy& copy = copies[i];
            if (!copy.window || !overlaps(now[i].place, rect)) continue;
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glOrtho(0, width / copy.zoom, height / copy.zoom, 0, -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glTranslatef(copy.x, copy.y, 0);
            frontend::presentTarget(copy.window->drawTarget(copy.player), copy.window->width, copy.window->height);
            ++copiesDrawn;
        }
    }
    glDisable(GL_SCISSOR_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    window.present(rects);
    shown_ = std::move(now);
    shownWidth_ = width;
    shownHeight_ = height;
    ++presented;
    if (everything) ++presentedWhole;
    return true;
}
