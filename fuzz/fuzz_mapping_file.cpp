// Fuzz target for controller mapping files: the input is read as a mapping,
// written back, the written text read again, and every tab it names is
// selected plainly, temporarily and by toggle before a few frames run.
#include <cstdint>
#include <string>

#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SkinInterface skin;
    HIDDevice device(&skin);
    device.readMapping(text);
    const std::string saved = device.getMappingXML(text);

    HIDDevice again(&skin);
    again.readMapping(saved);
    std::vector<std::string> names;
    for (HIDTabGroup* group : again.tabGroups)
        for (HIDTab* tab : group->tabs) {
            names.push_back(tab->name);
            for (HIDObject* object : tab->inputs)
                for (const std::vector<int>& pattern : object->valuePatterns)
                    (void)again.intVectorToHex(pattern, false);
        }
    int slot = 0;
    for (const std::string& name : names) {
        again.selectTab(name, slot);
        again.selectTabTemporary(name, slot, false, 5);
        again.selectTabTemporary(name, (slot + 1) % 4, false, -1);
        again.isActiveTab(name, slot, true);
        slot = (slot + 1) % 4;
    }
    for (int frame = 0; frame < 3; ++frame)
        again.update();
    return 0;
}
