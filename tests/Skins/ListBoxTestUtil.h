// Helpers shared by the list box tests: a box rectangle and a font of the
// default face that measures a chosen height.
#pragma once

#include "Picture.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinRect.h"

namespace listboxtest {

inline SkinRect box(float width, float height, float left = 0, float top = 0) {
    SkinRect r;
    r.x1 = left;
    r.y1 = top;
    r.x2 = left + width;
    r.y2 = top + height;
    r.width = width;
    r.height = height;
    return r;
}

// A font of the default face whose "T" measures exactly `pixels` high; null
// when no size gives it.
inline SkinFont* fontMeasuring(SkinInterface& ui, int pixels) {
    CPicture probe;
    probe.create(10, 10);
    for (int size = 6; size < 40; ++size) {
        auto* f = new SkinFont("");
        f->size = float(size);
        float h = -1;
        ui.getTextSize(&probe, "T", nullptr, &h, f);
        if (h == float(pixels)) return f;
        delete f;
    }
    return nullptr;
}

} // namespace listboxtest
