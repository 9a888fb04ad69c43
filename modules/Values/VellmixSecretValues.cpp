// Secret text values: the broadcast source password (209 "password") and
// the payment card's number and security code (228 "creditcardnumber",
// "ccv"). Their getters give text objects and controller displays a mask of
// the same length; a text box edits the real text (getEditableValueStr) and
// draws it masked. None of them is ever logged.
//
// Threads: main thread (text boxes); the masked getters may also be asked
// on a controller's thread.
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
namespace secretvalues {

constexpr int kShoutcast = 209, kPurchaseDetails = 228;

bool isSecretField(int value, const std::string& specifier) {
    if (value == kShoutcast) return specifier == "password";
    if (value == kPurchaseDetails)
        return strIsEqualCI(specifier, "creditcardnumber") || strIsEqualCI(specifier, "ccv");
    return false;
}

} // namespace secretvalues
} // namespace

bool secretFieldText(VellmixSkinInterface& ui, int value, const std::string& specifier, std::string* out) {
    using namespace secretvalues;
    if (!ui.app || !isSecretField(value, specifier)) return false;
    if (value == kShoutcast)
        *out = ui.app->getSecret("SHOUTCASTPASSWORD");
    else if (strIsEqualCI(specifier, "ccv"))
        *out = ui.app->PURCHASE_CCV;
    else
        *out = ui.app->getSecret("PURCHASE_CREDITCARDNUMBER");
    return true;
}

bool VellmixSkinInterface::isSecretValue(int value, const std::string* specifier) {
    return specifier && secretvalues::isSecretField(value, *specifier);
}

std::string VellmixSkinInterface::getEditableValueStr(int value, const std::string* specifier, int player) {
    std::string text;
    if (specifier && secretFieldText(*this, value, *specifier, &text)) return text;
    return getValueStr(value, specifier, player);
}
