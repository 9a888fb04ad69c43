// Fuzz target for the saved skin layout (the settings file's SKINTABORDER
// content): the text is applied to a small skin of two windows with tab
// groups and moveable objects, under the skin's name. Window sizes must stay
// finite and at least 1, current tabs valid, the edges of every object
// within int range (drawing converts them), and the layout written then
// must read into a fresh copy of the skin and be written the same again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"

namespace {

struct SmallSkin {
    SkinInterface ui;
    Skin skin{&ui};
    SmallSkin() {
        skin.skinName = "Club";
        add("<startposition_1><width>400</width><height>200</height></startposition_1><tabs><tab><name>A</name>"
            "<default>1</default><object><type>button</type></object><object><type>moveable</type><position>"
            "<x>30</x><y>10</y><width>20</width><height>10</height><xprcnt>10</xprcnt></position></object></tab>"
            "<tab><name>B</name></tab><tab><name>C</name></tab></tabs><object><type>moveable</type><position>"
            "<x>5</x><y>5</y><width>20</width><height>10</height></position></object>",
            "player");
        add("<startposition_1><width>300</width><height>100</height></startposition_1><tabs><tab><name>A</name>"
            "</tab><tab><name>B</name></tab></tabs>",
            "Browser");
    }
    void add(std::string text, const std::string& name) { skin.windows.push_back(new SkinWindow(&skin, &text, name)); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (size % 2 == 0) text = "<SKINNAME>Club</SKINNAME>" + text;
    SmallSkin first;
    first.skin.initTabOrderFromXML(text);
    for (SkinWindow* window : first.skin.windows) {
        if (!std::isfinite(window->width) || !std::isfinite(window->height) || window->width < 1 || window->height < 1)
            __builtin_trap();
        for (SkinTabGroup* group : window->tabGroups) {
            for (int p = 0; p < 4; ++p)
                if (group->getCurTab(p) < 0 || group->getCurTab(p) >= int(group->tabs.size())) __builtin_trap();
            for (SkinTab* tab : group->tabs)
                for (SkinObject* object : tab->objects)
                    for (float edge : {object->rect->x1, object->rect->x2, object->rect->y1, object->rect->y2})
                        if (!(std::fabs(edge) < 2147483648.0f)) __builtin_trap();
        }
    }
    const std::string written = first.skin.getTabOrderXML();
    SmallSkin second;
    second.skin.initTabOrderFromXML(written);
    if (second.skin.getTabOrderXML() != written) __builtin_trap();
    return 0;
}
