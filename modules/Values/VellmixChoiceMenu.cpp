// Choice menus (VellmixChoiceMenu.h), where menu files are found, and the two
// values whose content is a menu file: 22 "mainmenu" and 208 "playermenu".
//
// A menu file name N is looked up as the skin's folder + N + ".lst", then as
// the program's folder + "/support/" + N + ".lst"; otherwise N goes to the
// skin engine unchanged (which tries it as a path).
//
// Threads: main thread.
#include "VellmixChoiceMenu.h"

#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"

namespace {

constexpr int kPlayerMenu = 208;

bool isFile(const std::string& path) { return isRegularFile(path); }

// The clicked object's window (the window the click came through when the
// object has none).
SkinWindow* menuWindow(const tValueClick& c) { return c.object->window ? c.object->window : c.window; }

// The main menu: filled for the resolved player, then shown at the click for
// the window instance clicked. The press ends the click.
void mainMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    SkinWindow* window = menuWindow(c);
    SkinListBox* list = ui.popupCustomMenu(window, c.player, "mainmenu", c.player, std::string(), c.x, c.y, false, false);
    if (!list) return;
    ui.showPopupMenu(window, c.eventPlayer, c.x, c.y, list->getMaxWidth(), list->getTotalHeight(), true);
}

// The deck menu: its rows act on the resolved player.
void playerMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    ui.popupCustomMenu(menuWindow(c), c.player, "playermenu", c.player, std::string(), c.x, c.y, false, true);
}

} // namespace

SkinListBox* VellmixSkinInterface::popupCustomMenu(SkinWindow* window, int windowPlayer, const std::string& menuName,
                                                   int player, const std::string& valueText, float x, float y,
                                                   bool flag, bool show) {
    std::string name = menuName;
    const std::string fromSkin = skin ? skin->skinFolder + menuName + ".lst" : std::string();
    const std::string fromProgram = app ? app->appFolder + "/support/" + menuName + ".lst" : std::string();
    if (!fromSkin.empty() && isFile(fromSkin))
        name = fromSkin;
    else if (!fromProgram.empty() && isFile(fromProgram))
        name = fromProgram;
    return SkinInterface::popupCustomMenu(window, windowPlayer, name, player, valueText, x, y, flag, show);
}

bool showChoiceMenu(VellmixSkinInterface& ui, const tValueClick& click, const std::vector<tChoice>& choices,
                    int current) {
    SkinListBox* list = ui.popupList();
    if (!list) return false;
    std::vector<tMenuRow> rows;
    rows.reserve(choices.size());
    for (const tChoice& choice : choices) {
        tMenuRow row;
        row.text = choice.caption;
        row.value = choice.value;
        row.specifier = choice.specifier;
        row.player = std::to_string(choice.player);
        row.color = choice.color;
        row.colorSet = choice.colored;
        rows.push_back(std::move(row));
    }
    if (current >= int(choices.size())) current = -1;
    ui.fillPopupList(list, rows, current);
    if (current >= 0) {
        std::lock_guard<std::recursive_mutex> guard(list->lock);
        if (SkinListItem* row = list->getRow(unsigned(current))) {
            list->selectItem(row, false);
            list->ensureVisible(row);
        }
    }
    ui.showPopupMenu(menuWindow(click), click.eventPlayer, click.x, click.y, list->getMaxWidth(),
                     list->getTotalHeight(), true);
    return true;
}

void registerMenuValues(VellmixValueRegistry& registry) {
    registry.at(SKINVALUE_MAINMENU).press = mainMenuPress;
    registry.at(kPlayerMenu).press = playerMenuPress;
}
