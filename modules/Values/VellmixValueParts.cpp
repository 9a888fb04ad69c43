// The list of value groups. Each group of values lives in a source file of
// its own with one registration function that fills the handlers of its
// codes; a new group adds its file and one line to the table below.
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "Vellmix.h"

namespace {

// In the order of the groups; a later group may replace a handler of an
// earlier one.
constexpr tValuePartRegistration kValueParts[] = {
    registerTransportValues,
    registerMixerValues,
    registerMenuValues,
    registerPitchValues,
    registerLoopValues,
    registerEffectValues,
    registerEffectSlotValues,
    registerTempoValues,
    registerMeterValues,
    registerWindowValues,
    registerBrowserValues,
    registerOptionValues,
    registerSamplerValues,
    registerRecordingValues,
    registerKeyboardValues,
    registerVideoValues,
    registerAutoPlayValues,
    registerLfoValues,
    registerTaskValues,
    registerBroadcastValues,
    registerPurchaseValues,
    registerJogValues,
    registerDeckDisplayValues,
    registerFileCommandValues,
    registerInputValues,
    registerFileDropValues,
    registerControllerLearnValues,
};

} // namespace

void VellmixSkinInterface::registerValueParts(VellmixValueRegistry& registry) {
    for (tValuePartRegistration part : kValueParts)
        if (part) part(registry);
}

VellmixPlayer* valueDeck(VellmixSkinInterface& ui, int player) {
    return ui.app && player >= 0 && player < Vellmix::kNbDecks ? ui.app->decks[player] : nullptr;
}
