// Fuzz target for the skin-file text readers: POSITION elements, colour
// elements, image elements and vocabulary list lines. The whole input is
// given to each reader; the rectangle must come out with sizes that are
// never negative, and an image reference must cut out a picture without
// reading outside its source.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Picture.h"
#include "SkinColor.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinRect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const SkinRect rect(&text);
    if (rect.width < 0 || rect.height < 0) __builtin_trap();

    const SkinColor color(text.c_str());
    (void)color;

    static CPicture* source = [] {
        CPicture* picture = new CPicture();
        picture->create(16, 16);
        return picture;
    }();
    SkinImageRef ref(source, &text);
    if (ref.rect->width <= 64 && ref.rect->height <= 64) {
        std::unique_ptr<CPicture> cut(ref.constructPicture());
        if (!cut) __builtin_trap();
    }

    tObjectListItem item;
    if (SkinInterface::readObjectListLine(text, &item) && item.filterWords.size() < 2) __builtin_trap();
    return 0;
}
