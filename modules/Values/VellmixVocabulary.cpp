// The application's vocabulary: the value names (VellmixValueWords.cpp)
// and the action names of codes 3 to 11. Skins and controller mappings name
// values with these words; VellmixSkinInterface::getValue and getAction
// match them ignoring letter case and ask the skin engine's tables for every
// other word.
#include "VellmixSkinInterface.h"
#include "VellmixValueWords.h"

namespace {

constexpr tSkinWord kActionWords[] = {
    {"bend", VellmixSkinInterface::ACTION_BEND},
    {"dragtrack", VellmixSkinInterface::ACTION_DRAGTRACK},
    {"dragsampler", VellmixSkinInterface::ACTION_DRAGSAMPLER},
    {"showtagedit", VellmixSkinInterface::ACTION_SHOWTAGEDIT},
    {"pitchtoreset", VellmixSkinInterface::ACTION_PITCHTORESET},
    {"pitchtoequal", VellmixSkinInterface::ACTION_PITCHTOEQUAL},
    {"reversepitchrange", VellmixSkinInterface::ACTION_REVERSEPITCHRANGE},
    {"setnextbeat", VellmixSkinInterface::ACTION_SETNEXTBEAT},
    {"select", VellmixSkinInterface::ACTION_SELECT},
};

} // namespace

std::span<const tSkinWord> VellmixSkinInterface::valueWords() { return vellmixValueWords(); }
std::span<const tSkinWord> VellmixSkinInterface::actionWords() { return kActionWords; }
