// The store purchase: 227 "downloadsong" takes the item to buy and shows the
// purchase window, and "buy" queues the purchase on the background worker;
// 228 "purchasesongdetails" is the purchase form (buyer, address, contact,
// card and output folder) with its country menu and folder panel.
//
// The card number and expiry are secrets of the credential store and the
// security code is held in memory only; the task that carries them is marked
// so that the worker never saves it with its pending tasks. Text objects get
// the card number and the code masked (VellmixSecretValues.cpp).
//
// Threads: main thread (presses, setters, drawing).
#include "PlatformIndependent.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixBackgroundWorker.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "VellmixXmlText.h"
#include "modTools.h"

#include <algorithm>

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace purchasevalues {

constexpr int kDownloadSong = 227, kPurchaseDetails = 228;
constexpr const char* kPurchaseWindow = "_purchasewindow";
constexpr const char* kFolderMessage = "Select the folder where purchased songs will be saved";

// Where a form field lives: a member of the application, a secret of the
// credential store, or the security code.
struct tFormField {
    const char* specifier; // lower case
    const char* element;   // of the purchase record; also the secret's key
    std::string Vellmix::*member;
    bool secret;           // in the credential store
};

constexpr tFormField kFormFields[] = {
    {"firstname", "PURCHASE_FIRSTNAME", &Vellmix::PURCHASE_FIRSTNAME, false},
    {"lastname", "PURCHASE_LASTNAME", &Vellmix::PURCHASE_LASTNAME, false},
    {"address1", "PURCHASE_ADDRESS1", &Vellmix::PURCHASE_ADDRESS1, false},
    {"address2", "PURCHASE_ADDRESS2", &Vellmix::PURCHASE_ADDRESS2, false},
    {"city", "PURCHASE_CITY", &Vellmix::PURCHASE_CITY, false},
    {"state", "PURCHASE_STATE", &Vellmix::PURCHASE_STATE, false},
    {"zipcode", "PURCHASE_ZIPCODE", &Vellmix::PURCHASE_ZIPCODE, false},
    {"country", "PURCHASE_COUNTRY", &Vellmix::PURCHASE_COUNTRY, false},
    {"phonenumber", "PURCHASE_PHONENUMBER", &Vellmix::PURCHASE_PHONENUMBER, false},
    {"email", "PURCHASE_EMAIL", &Vellmix::PURCHASE_EMAIL, false},
    {"creditcardnumber", "PURCHASE_CREDITCARDNUMBER", nullptr, true},
    {"creditexpiremonth", "PURCHASE_CREDITEXPIREMONTH", nullptr, true},
    {"creditexpireyear", "PURCHASE_CREDITEXPIREYEAR", nullptr, true},
    {"ccv", "PURCHASE_CCV", &Vellmix::PURCHASE_CCV, false},
};

const tFormField* formField(const std::string& specifier) {
    for (const tFormField& f : kFormFields)
        if (strIsEqualCI(specifier, f.specifier)) return &f;
    return nullptr;
}

std::string fieldText(Vellmix* app, const tFormField& f) {
    return f.secret ? app->getSecret(f.element) : app->*f.member;
}

void setFieldText(Vellmix* app, const tFormField& f, const std::string& text) {
    if (f.secret)
        app->setSecret(f.element, text);
    else
        app->*f.member = text;
}

// The fourteen elements of the purchase record, their texts escaped so that
// no field can add or close an element.
std::string purchaseRecord(Vellmix* app) {
    std::string record;
    for (const tFormField& f : kFormFields)
        record += std::string("<") + f.element + ">" + vxxml::escape(fieldText(app, f)) + "</" + f.element + ">";
    return record;
}

// ---- 227 "downloadsong" ----

void showPurchaseWindow(VellmixSkinInterface& ui) {
    const std::string window = kPurchaseWindow;
    ui.handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &window, 0, false, SKINBUTTON_LEFT);
    ui.handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &window, 0, true, SKINBUTTON_LEFT);
}

void downloadPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const std::string& s = c.spec();
    for (const char* store : {"Moviora", "MediaNet"}) {
        const std::string prefix = strtolower(store) + ":";
        if (!isLeftCI(s, prefix)) continue;
        app->pendingPurchaseStore = store;
        app->pendingPurchaseItem = "<ID>" + s.substr(prefix.size()) + "</ID>";
        showPurchaseWindow(ui);
        return;
    }
    if (!isLeftCI(s, "buy")) return;
    // Without an item nothing would be bought: card data is not sent for nothing.
    if (app->pendingPurchaseItem.empty() || !app->worker) return;
    const enTask kind = app->pendingPurchaseStore == "MediaNet" ? TASK_MEDIANETDOWNLOAD : TASK_MOVIORADOWNLOAD;
    app->worker->addTask(kind, app->pendingPurchaseItem, app->PURCHASE_OUTPUTDIR, purchaseRecord(app), true);
}

// ---- 228 "purchasesongdetails" ----

bool formText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    if (!ui.app) return false;
    const tFormField* f = formField(c.spec());
    if (!f) {
        if (!strIsEqualCI(c.spec(), "outputdir")) return false;
        *out = ui.app->PURCHASE_OUTPUTDIR;
        return true;
    }
    std::string text = fieldText(ui.app, *f);
    if (secretFieldText(ui, c.value, c.spec(), &text)) {
        out->assign(text.size(), '*'); // on screen only as a mask of the same length
    } else if (strIsEqualCI(c.spec(), "country")) {
        const size_t cut = text.find("++");
        *out = cut == std::string::npos ? text : text.substr(0, cut);
    } else {
        *out = std::move(text);
    }
    return true;
}

bool formSetText(VellmixSkinInterface& ui, const tValueCall& c, const std::string& text) {
    if (!ui.app) return false;
    if (const tFormField* f = formField(c.spec()))
        setFieldText(ui.app, *f, text);
    else if (strIsEqualCI(c.spec(), "outputdir"))
        ui.app->PURCHASE_OUTPUTDIR = text;
    else
        return false;
    return true;
}

// The country menu from "countries.lst": one country a line, ending with
// its two-letter code after one separator.
void countryMenu(VellmixSkinInterface& ui, const tValueClick& c) {
    const std::string path = ui.programFolder + "/support/countries.lst";
    if (!FileExist(path)) return;
    SkinListBox* list = ui.popupList();
    if (!list) return;
    std::vector<tMenuRow> rows;
    for (std::string line : strsplit(readFileContents(path), "\n")) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        line = strtrim(line);
        if (line.size() < 3) continue;
        const std::string name = strtrim(line.substr(0, line.size() - 3));
        const std::string code = strtrim(line.substr(line.size() - 2));
        tMenuRow row;
        row.text = name;
        row.value = "PurchaseSongDetails";
        row.specifier = "country:" + name + "++" + code;
        row.player = std::to_string(c.player);
        rows.push_back(std::move(row));
    }
    ui.fillPopupList(list, rows, -1);
    SkinWindow* window = c.object->window ? c.object->window : c.window;
    ui.showPopupMenu(window, c.eventPlayer, c.x, c.y, list->getMaxWidth(), list->getTotalHeight(), true);
}

void formPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const std::string& s = c.spec();
    if (isLeftCI(s, "outputdir:")) {
        app->PURCHASE_OUTPUTDIR = s.substr(10);
    } else if (strIsEqualCI(s, "outputdir")) {
        const std::string answer = "outputdir:%value%";
        ui.showFolderDialog(kPurchaseDetails, &answer, c.player, kFolderMessage, app->PURCHASE_OUTPUTDIR, "");
    } else if (isLeft(s, "country:")) {
        app->PURCHASE_COUNTRY = s.substr(8);
    } else if (strIsEqualCI(s, "country")) {
        countryMenu(ui, c);
    }
}

} // namespace purchasevalues
} // namespace

void registerPurchaseValues(VellmixValueRegistry& registry) {
    using namespace purchasevalues;
    registry.at(kDownloadSong).press = downloadPress;
    tValueHandlers& h = registry.at(kPurchaseDetails);
    h.getStr = formText;
    h.setStr = formSetText;
    h.press = formPress;
}
