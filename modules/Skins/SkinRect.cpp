// POSITION element reading and the rectangle tests of SkinRect.
#include "SkinRect.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "modTools.h"

SkinRect::SkinRect() = default;

namespace {

// Content of a child element, from the text with its case kept.
std::string child(const std::string& text, std::string& lower, const char* name, const char* fallback) {
    return getXMLElementCIFast(text, lower, name, std::string(fallback));
}

// A leading integer, held to the coordinate bounds.
float coordinate(const std::string& text, std::string& lower, const char* name, const char* fallback) {
    return float(std::clamp(strToInt(child(text, lower, name, fallback)), -SkinRect::kMaxCoordinate,
                            SkinRect::kMaxCoordinate));
}

// One extent (x or y): the far edge follows the size, or the "x2"/"y2" child
// when the size is 0.
void readExtent(const std::string& text, std::string& lower, const char* farName, float& near, float& far,
                float& size) {
    if (size != 0) {
        far = near + size;
        return;
    }
    const float given = coordinate(text, lower, farName, "-1");
    if (given < 0) {
        far = near;
        return;
    }
    far = given;
    if (near > far) std::swap(near, far);
    size = far - near;
}

// A percentage as a fraction, held to the fraction bounds; a number that is
// no number reads as not set.
float fraction(const std::string& text, std::string& lower, const char* name) {
    const double percent = strToDbl(child(text, lower, name, "-1"));
    if (std::isnan(percent)) return -0.01f;
    return float(std::clamp(percent, -100 * SkinRect::kMaxFraction, 100 * SkinRect::kMaxFraction)) / 100.0f;
}

} // namespace

SkinRect::SkinRect(const std::string* position) {
    const std::string text = position ? *position : std::string();
    std::string lower = strtolower(text);

    x1 = coordinate(text, lower, "x", "0");
    y1 = coordinate(text, lower, "y", "0");
    width = coordinate(text, lower, "width", "0");
    height = coordinate(text, lower, "height", "0");
    readExtent(text, lower, "x2", x1, x2, width);
    readExtent(text, lower, "y2", y1, y2, height);

    const std::string dir = getXMLElementCIFast(lower, lower, "direction", std::string());
    if (!dir.empty())
        direction = dir == "horizontal" ? 0 : 1;
    else
        direction = width > height ? 0 : 1;

    widthPrcnt = fraction(text, lower, "widthprcnt");
    heightPrcnt = fraction(text, lower, "heightprcnt");
    xPrcnt = fraction(text, lower, "xprcnt");
    yPrcnt = fraction(text, lower, "yprcnt");

    baseX = x1;
    baseY = y1;
    baseWidth = width;
    baseHeight = height;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
}

void SkinRect::initFromRect(const SkinRect* other) {
    if (!other) return;
    const int keptDirection = direction;
    *this = *other;
    direction = keptDirection;
}

bool SkinRect::hasOverlapWith(const SkinRect* o) const {
    return o && x1 < o->x2 && o->x1 < x2 && y1 < o->y2 && o->y1 < y2;
}

bool SkinRect::isContainedIn(const SkinRect* o) const {
    return o && x1 > o->x1 && x2 < o->x2 && y1 > o->y1 && y2 < o->y2;
}
