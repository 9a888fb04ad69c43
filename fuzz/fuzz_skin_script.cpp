// Fuzz target for skin scripts: arbitrary text as an inline script, run as a
// press, a release and a single run for a player the first byte picks (also
// outside 0-3), with the per-frame step (waits, triggers) three times over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Skin.h"
#include "SkinInterface.h"
#include "SkinScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 16384) return 0;
    static SkinInterface* skinInterface = new SkinInterface();
    Skin skin(skinInterface);
    skin.skinFolder = "/nonexistent-skin-folder/";
    const int player = int(data[0] % 6) - 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    SkinScript* script = skin.addScript("fuzz", text);
    script->executeScript(false, player, false, 0.5, 0);
    script->executeScript(true, player, false, 0.5, 0);
    script->executeScript(false, player, true, 0.25, 0);
    for (int frame = 0; frame < 3; ++frame) skin.handleTriggers();
    (void)script->getValueStr(0);
    (void)script->getValueDbl(1, true);
    return 0;
}
