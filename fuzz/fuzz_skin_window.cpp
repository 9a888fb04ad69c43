// Fuzz target for skin windows built from arbitrary window-element text:
// presets, tab groups, objects with links and percentages, edge pieces and
// icons are read and laid out at two sizes and rescaled. No GL is touched.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static SkinInterface* skinInterface = new SkinInterface();
    Skin skin(skinInterface);
    skin.skinFolder = "/nonexistent-skin-folder/";
    std::string text(reinterpret_cast<const char*>(data), size);
    SkinWindow* window = new SkinWindow(&skin, &text, size % 2 ? "playlist" : "");
    skin.windows.push_back(window);
    window->resize(640, 480);
    window->resize(0, 0);
    window->resizeObjects(1.5);
    for (SkinTabGroup* group : window->tabGroups) {
        group->setCurTab(0, int(size % 3));
        for (SkinTab* tab : group->tabs)
            for (SkinObject* object : tab->objects) {
                object->setDirty(1);
                if (object->rect->x1 > object->rect->x2 || object->rect->y1 > object->rect->y2) __builtin_trap();
            }
    }
    return 0;
}
