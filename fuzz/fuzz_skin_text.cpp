// Fuzz target for the skin-file text readers: POSITION elements, colour
// elements, image elements and vocabulary list lines. The whole input is
// given to each reader; the rectangle must come out with sizes that are
// never negative and edges, sizes and percentages within the bounds of
// reading (so that drawing can convert them to int), and an image reference
// must cut out a picture without reading outside its source.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Picture.h"
#include "SkinColor.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinRect.h"

namespace {

bool withinReadBounds(const SkinRect& r) {
    const float edge = 2.0f * SkinRect::kMaxCoordinate; // a far edge is an edge plus a size
    for (float v : {r.x1, r.x2, r.y1, r.y2, r.width, r.height, r.baseX, r.baseY, r.baseWidth, r.baseHeight})
        if (!(std::fabs(v) <= edge)) return false;
    for (float v : {r.widthPrcnt, r.heightPrcnt, r.xPrcnt, r.yPrcnt})
        if (!(std::fabs(v) <= SkinRect::kMaxFraction)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const SkinRect rect(&text);
    if (rect.width < 0 || rect.height < 0 || !withinReadBounds(rect)) __builtin_trap();

    const SkinColor color(text.c_str());
    (void)color;

    static CPicture* source = [] {
        CPicture* picture = new CPicture();
        picture->create(16, 16);
        return picture;
    }();
    SkinImageRef ref(source, &text);
    if (!withinReadBounds(*ref.rect)) __builtin_trap();
    if (ref.rect->width <= 64 && ref.rect->height <= 64) {
        std::unique_ptr<CPicture> cut(ref.constructPicture());
        if (!cut) __builtin_trap();
    }

    tObjectListItem item;
    if (SkinInterface::readObjectListLine(text, &item) && item.filterWords.size() < 2) __builtin_trap();
    return 0;
}
