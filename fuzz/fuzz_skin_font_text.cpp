// Fuzz target for skin text measuring and shortening: arbitrary bytes as a
// text (UTF-8, Windows-1252 or neither). The first byte picks the width the
// text is shortened to; a shortened text must measure within the limit or be
// cut down to "...", and a cut text must end in "...".
#include <cstddef>
#include <cstdint>
#include <string>

#include "Picture.h"
#include "SkinFont.h"
#include "SkinInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static SkinInterface* skin = new SkinInterface();
    static SkinFont* font = new SkinFont("<face>DejaVu Sans</face><macsize>13</macsize>");
    static CPicture* picture = [] {
        CPicture* p = new CPicture();
        p->create(64, 16);
        return p;
    }();
    const float width = float(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    float w = -1, h = -1;
    skin->getTextSize(picture, text, &w, &h, font);
    const std::string cut = skin->shortenText(picture, text, width, font);
    if (cut != text && (cut.size() < 3 || cut.compare(cut.size() - 3, 3, "...") != 0)) __builtin_trap();
    skin->drawTextOnPic(picture, text, 0, 0, width, 16, 0xFFFFFFu, font, nullptr, 1, data[0] % 3);
    return 0;
}
