// Menus and dialogs of the base skin interface. Menus are rows of the one
// popup list (the list box of the "_popupwindow" window's first object); a
// row names a value, a specifier and a player, and choosing it presses and
// releases that value. Dialogs keep a pending command whose specifier gets
// the answer in place of "%value%"; the front end draws the native dialogs
// and the popup's desktop window (SkinFrontEnd.h), the skin's own
// "_inputbox" window replaces the native input box when the skin has one.
//
// Custom menu files ("<name>.lst" in the skin folder, or a path) come in two
// forms: plain (caption line, script line, ...) and element form
// ("<popupmenu>" with "item" elements). They are outside files: regular files
// of at most kMaxMenuFileBytes, and the value text a menu is opened with
// (a song title, a file name) is put into each field after the file has been
// parsed, so it can never add rows or change a row's command.
//
// Threads: main thread only. Units: x, y, width and height in screen pixels
// (after the window zoom) for placement, skin pixels for the popup window.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DesktopServices.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinFrontEnd.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "modTools.h"

namespace {

// Builds popup menus from menu files or tab lists, sends the chosen row back as a press and a
// release, and prepares dialog requests. A custom menu goes from readMenuFile through
// parseMenuText to rows, from fillPopupList into the one list box, and showPopupMenu then places
// it; handleItemClick reads the clicked row back by column name. Because the menus share that
// list, filling it replaces the menu before. A dialog request starts as a copy of the pending one,
// and handleInputBox later puts the answer into the pending specifier and presses that value.
const char* const kPopupWindowName = "_popupwindow";
const char* const kInputWindowName = "_inputbox";

// The popup row's columns, in this order.
const std::vector<std::string> kPopupColumns = {"Text", "Value", "ValueSpecifier", "Player"};

// Gives null at each gap: no window, no tab groups, no own tab, or a tab without objects. The
// popup list, the popup's keyboard focus and the input box's pressed object are all found through
// it.
SkinObject* firstObjectOf(SkinWindow* window) {
    if (!window || window->tabGroups.empty()) return nullptr;
    SkinTab* tab = window->ownTab();
    return tab && tab->getNbObjs() > 0 ? tab->getObj(0) : nullptr;
}

// "%value%" replaced by the value text; the field unchanged without one.
std::string withValue(const std::string& field, const std::string& valueText) {
    // An empty value text leaves "%value%" standing instead of erasing it, so the mark survives
    // into the row's fields.
    return valueText.empty() ? field : strreplace(field, "%value%", valueText);
}

// A menu's or a condition's player: a number 0 to 3, "%player%" for the
// menu's player, the menu's player when missing. False for any other number.
bool menuPlayer(const std::string& text, int menuPlayerNumber, int* player) {
    if (text.empty() || text == "%player%") {
        *player = menuPlayerNumber;
        return true;
    }
    *player = strToInt(text);
    // The number is stored even when it is out of range, so callers must check the result before
    // they use it.
    return *player >= 0 && *player <= 3;
}

// The previous dialog request (its kind and title stay unless the new dialog
// sets them) with a new command and message.
tSkinDialogRequest withCommand(tSkinDialogRequest request, int value, const std::string* specifier, int player,
                               const std::string& message) {
    request.value = value;
    request.specifier = specifier ? *specifier : std::string();
    request.player = player;
    request.message = message;
    return request;
}

} // namespace

const int64_t kMaxMenuFileBytes = int64_t(1) << 20;

// A file that cannot be opened, is too large or is empty gives an empty text, which parseMenuText
// turns into no rows.
std::string readMenuFile(const std::string& path) {
    int64_t size = 0;
    FILE* file = openRegularFile(path, "rb", &size);
    if (!file) return std::string();
    std::string text;
    if (size >= 0 && size <= kMaxMenuFileBytes) {
        // The buffer is one byte longer than the limit, so a file that grew after its size was
        // taken shows itself by filling that byte and is dropped whole, not cut off in the middle
        // of a row.
        text.resize(size_t(kMaxMenuFileBytes) + 1);
        const size_t got = std::fread(text.data(), 1, text.size(), file);
        text.resize(got <= size_t(kMaxMenuFileBytes) ? got : 0); // grew past the limit meanwhile
    }
    std::fclose(file);
    return text;
}

// Without a "<popupmenu>" tag the text is read as pairs of lines, otherwise as "item" elements
// whose conditions decide whether a row appears. boldRow may be null; it receives an index into
// the returned rows, or -1 when no row is to be bold.
std::vector<tMenuRow> parseMenuText(SkinInterface* ui, const std::string& text, int player,
                                    const std::string& valueText, SkinWindow* window, int* boldRow) {
    std::vector<tMenuRow> rows;
    if (boldRow) *boldRow = -1;
    std::string lower = strtolower(text);
    const std::string playerText = intToStr(player);
    if (lower.find("<popupmenu>") == std::string::npos) {
        const std::vector<std::string> lines = strsplit(text, text.find('\n') != std::string::npos ? "\n" : "\r");
        // A last line without a partner is ignored: five lines give two rows, because at i = 4 the
        // test 5 < 5 fails.
        for (size_t i = 0; i + 1 < lines.size(); i += 2) {
            tMenuRow row;
            row.text = withValue(lines[i], valueText);
            row.value = "ExecuteScript";
            row.specifier = "script:" + withValue(lines[i + 1], valueText);
            row.player = playerText;
            rows.push_back(row);
        }
        return rows;
    }
    // Conditions and colours are read from lower-case text, so the value text put into them is
    // lowered as well. The row's own fields take valueText with its case kept.
    const std::string lowerValueText = strtolower(valueText);
    for (std::string item : getXMLElementsCIFast(text, lower, "item")) {
        std::string itemLower = strtolower(item);
        // The conditions come out first, so that the item's own "value",
        // "valuespecifier" and "player" are never taken from inside one.
        std::vector<std::string> conditions;
        for (;;) {
            const size_t before = item.size();
            std::string content;
            getXMLElementCIFastAndRemove(item, itemLower, "condition", &content);
            // The shrinking item, not the content, tells whether a condition was found: an empty
            // condition element has no content but still shortens the item.
            if (item.size() == before) break;
            conditions.push_back(content);
        }
        bool shown = true;
        for (std::string condition : conditions) {
            std::string conditionLower = condition; // already lower case
            const std::string name = withValue(getXMLElementCIFast(condition, conditionLower, "value", ""), lowerValueText);
            const std::string specifier =
                withValue(getXMLElementCIFast(condition, conditionLower, "valuespecifier", ""), lowerValueText);
            int conditionPlayer = 0;
            const bool playerOk = menuPlayer(
                withValue(getXMLElementCIFast(condition, conditionLower, "player", ""), lowerValueText), player,
                &conditionPlayer);
            const bool invert = strToBool(getXMLElementCIFast(condition, conditionLower, "invert", "no"));
            // A condition holds when the value's state differs from the invert flag, so with
            // invert "yes" a value that is off passes. A player outside 0 to 3 fails the condition
            // even when it is inverted. One failing condition hides the item, and an item without
            // conditions is shown.
            const bool holds =
                playerOk && ui->getValueBool(ui->getValue(name), &specifier, conditionPlayer, window) != invert;
            if (!holds) {
                shown = false;
                break;
            }
        }
        if (!shown) continue;
        tMenuRow row;
        row.value = withValue(getXMLElementCIFast(item, itemLower, "value", ""), valueText);
        row.specifier = withValue(getXMLElementCIFast(item, itemLower, "valuespecifier", ""), valueText);
        int rowPlayer = player;
        // An item with a player outside 0 to 3 is left out altogether and not moved to another
        // player.
        if (!menuPlayer(withValue(getXMLElementCIFast(item, itemLower, "player", ""), valueText), player, &rowPlayer))
            continue;
        row.player = intToStr(rowPlayer);
        row.text = withValue(getXMLElementCIFast(item, itemLower, "name", ""), valueText);
        const int code = ui->getValue(row.value);
        // An item without a name shows the current text of its value, read for the row's own
        // specifier and player.
        if (row.text.empty()) row.text = ui->getValueStr(code, &row.specifier, rowPlayer);
        const std::string color = withValue(getXMLElementCIFast(itemLower, itemLower, "color", ""), lowerValueText);
        const std::string color2 = withValue(getXMLElementCIFast(itemLower, itemLower, "color2", ""), lowerValueText);
        const bool boldOnActive = strToBool(getXMLElementCIFast(itemLower, itemLower, "boldonactive", "no"));
        // The value's state is asked for only when the second colour or the bold mark depends on
        // it.
        const bool on = (!color2.empty() || boldOnActive) &&
                        ui->getValueBool(code, &row.specifier, rowPlayer, window);
        Skin* skin = ui->skin;
        if (!color.empty() && skin) {
            row.color = skin->getColor(color);
            row.colorSet = true;
        }
        // This comes after the plain colour so that it can override it: an item with both shows
        // "color2" while its value is on and "color" while it is off.
        if (!color2.empty() && on && skin) {
            row.color = skin->getColor(color2);
            row.colorSet = true;
        }
        // The row is not added yet, so the current size is the index it is about to get. Hidden
        // items were never added and do not shift it. When several rows are active, the last one
        // ends up bold.
        if (boldOnActive && on && boldRow) *boldRow = int(rows.size());
        rows.push_back(row);
    }
    return rows;
}

// ---- the popup list ----

SkinListBox* SkinInterface::getListBox(SkinObject* object) {
    // Objects that are not lists, such as a button that opens a menu, also pass here and get the
    // shared popup list.
    if (!object || object->value != SKINVALUE_POPUPMENU || !skin) return nullptr;
    SkinWindow* popup = skin->getWindow(kPopupWindowName);
    SkinObject* first = firstObjectOf(popup);
    if (!first) return nullptr;
    // Another list object of that value would share the popup list and free
    // it a second time with its own state; it gets none.
    if (object->type == SKINTYPE_LISTBOX && object != first) return nullptr;
    const int player = object->player < 0 ? 0 : object->player;
    if (player > 3 || !first->states[player]) return nullptr;
    SkinObjectStateInfo* state = first->states[player];
    // The list is made once per player state and then reused. If the state holds some other kind
    // of control, the cast gives null and that control is left alone.
    if (state->control) return dynamic_cast<SkinListBox*>(state->control);
    // Entry 2 stands for the whole set: when it is missing, all four scroll pictures are taken
    // over from the "playlist" window, if the skin has one.
    if (!popup->scrollPictures[2])
        if (SkinWindow* playlist = skin->getWindow("playlist"))
            for (int i = 0; i < 4; ++i) popup->scrollPictures[i] = playlist->scrollPictures[i];
    SkinListBox* list = new SkinListBox(this, first->rect, first);
    // From here on the object's state holds the list, and later calls find it there.
    state->control = list;
    list->setColumns(kPopupColumns);
    list->setFont(skin->getFontHandle("default"));
    list->setFontBold(skin->getFontHandle("defaultbold"));
    return list;
}

// Goes through getListBox, so the list is created on first use. The result is null without a skin,
// a popup window or a first object that carries the popup menu value, and callers have to check
// for that.
SkinListBox* SkinInterface::popupList() {
    SkinObject* first = skin ? firstObjectOf(skin->getWindow(kPopupWindowName)) : nullptr;
    return first ? getListBox(first) : nullptr;
}

void SkinInterface::fillPopupList(SkinListBox* list, const std::vector<tMenuRow>& rows, int boldRow) {
    // Held from clearing to the last row, so that handleItemClick, which takes the same lock,
    // cannot read a half-filled list. The list itself must not be null.
    std::lock_guard<std::recursive_mutex> guard(list->lock);
    list->clear();
    for (const tMenuRow& row : rows) {
        // The order of the texts has to match kPopupColumns, because handleItemClick looks them up
        // by those column names.
        SkinListItem* item = list->addRow({row.text, row.value, row.specifier, row.player}, nullptr);
        if (item && row.colorSet) item->color = row.color;
    }
    // Reset by hand, since setItemBold is called only when there is a row to mark.
    list->boldItem = -1;
    if (boldRow >= 0) list->setItemBold(boldRow);
    list->setDirty(true);
}

SkinListBox* SkinInterface::popupCustomMenu(SkinWindow* window, int windowPlayer, const std::string& menuName,
                                            int player, const std::string& valueText, float x, float y, bool,
                                            bool show) {
    // The name is tried as a path first and then as a file in the skin folder, so "mainmenu"
    // becomes "mainmenu.lst" there. When neither exists the list is still refilled, with no rows,
    // and does not keep those of the previous menu. With show false the caller gets the filled
    // list without anything being opened.
    SkinListBox* list = popupList();
    if (!list) return nullptr;
    std::string path;
    if (!menuName.empty() && isRegularFile(menuName))
        path = menuName;
    else if (!menuName.empty() && skin && isRegularFile(skin->skinFolder + menuName + ".lst"))
        path = skin->skinFolder + menuName + ".lst";
    const std::string text = path.empty() ? std::string() : readMenuFile(path);
    int boldRow = -1;
    fillPopupList(list, parseMenuText(this, text, player, valueText, window, &boldRow), boldRow);
    // The size is measured after filling, since it depends on the rows now in the list.
    if (show) showPopupMenu(window, windowPlayer, x, y, list->getMaxWidth(), list->getTotalHeight(), true);
    return list;
}

void SkinInterface::showPopupMenu(SkinWindow* source, int player, float x, float y, float width, float height,
                                  bool relative) {
    if (!skin) return;
    const bool validPlayer = player >= 0 && player <= 3;
    if (source) {
        // The window copy's position is added before the zoom is applied, so both are scaled: x =
        // 10 in a copy at 100 with a zoom of 2 gives 220.
        if (relative && validPlayer) {
            x += source->states[player].posX;
            y += source->states[player].posY;
        }
        if (source->displayZoom != 1 && source->displayZoom > 0) {
            x = float(x * source->displayZoom);
            y = float(y * source->displayZoom);
        }
    } else {
        getCursorPos(x, y);
    }
    tagRECT visible;
    if (!getScreenSize(std::trunc(x), std::trunc(y), true, visible)) getScreenSize(0, true, &visible);
    const bool sourceSeparate = source && source->states[0].separateWindow;
    // For a source without a desktop window of its own, the position worked out above serves only
    // to pick the screen. The popup then opens at the cursor, with y counted from the top of the
    // visible area.
    if (!sourceSeparate) {
        getCursorPos(x, y);
        y -= float(visible.top);
    }
    const float visibleHeight = float(visible.bottom - visible.top);
    // The height is limited first, so that moving the popup up cannot push it past the top. With
    // 1000 pixels visible, a 300 high menu at y = 900 moves to 700; with the right edge at 1920, a
    // 200 wide one at x = 1800 moves to 1720.
    height = std::min(height, visibleHeight);
    if (y + height > visibleHeight) y = visibleHeight - height;
    if (y < 0) y = 0;
    if (x + width > float(visible.right)) x = float(visible.right) - width;

    SkinWindow* popup = skin->getWindow(kPopupWindowName);
    if (!popup) return;
    SkinWindowStateInfo& state = popup->states[0];
    if (state.separateWindow) {
        // A popup that is already open in its own window is not opened a second time; it only gets
        // the new size further down.
        if (!state.shown) {
            state.shown = true;
            state.posX = x;
            state.posY = y;
            myLBShow(popup, 0, int(x), int(y), int(width), int(height), false, nullptr);
        }
    } else {
        tSkinPopupRequest request;
        request.x = x;
        request.y = y;
        request.width = width;
        request.height = height;
        request.screenCoordinates = !source || sourceSeparate;
        requestPopup(request);
    }
    // When one menu opens from another, the popup already has the focus. Recording it then would
    // lose the window the keys have to go back to.
    if (skin->focusWindow != popup) {
        skin->focusBeforePopup = skin->focusWindow;
        skin->focusPlayerBeforePopup = skin->focusPlayer;
    }
    skin->focusWindow = popup;
    skin->focusPlayer = 0;
    popup->resize(width, height);
    state.shown = true;
    popup->focusObject[0] = firstObjectOf(popup);
    popup->setDirty(0, true);
}

void SkinInterface::handleItemClick(SkinObject* listObject, const std::vector<int>& rows, int button, int) {
    if (!listObject || listObject->value != SKINVALUE_POPUPMENU || rows.empty()) return;
    SkinListBox* list = getListBox(listObject);
    if (!list) return;
    // The texts are copied while the lock is held because the press below may open another menu,
    // which clears the list and with it this row.
    std::string valueName, specifier, playerText;
    {
        std::lock_guard<std::recursive_mutex> guard(list->lock);
        const int index = rows.front();
        SkinListItem* row = index >= 0 && index < list->getNbItems() ? list->getRow(unsigned(index)) : nullptr;
        if (!row) return;
        auto column = [row](const char* name) {
            const std::string* text = row->getColumnByName(name);
            return text ? *text : std::string();
        };
        valueName = column("Value");
        specifier = column("ValueSpecifier");
        playerText = column("Player");
    }
    // The popup is hidden before the value is pressed. If that press opens a new menu, hiding
    // afterwards would close the new one instead.
    if (SkinWindow* popup = skin ? skin->getWindow(kPopupWindowName) : nullptr) {
        if (popup->states[0].shown) {
            popup->states[0].shown = false;
            myLBHide(popup, 0);
        }
    }
    const int value = getValue(valueName);
    const int player = strToInt(playerText);
    // The two calls are the press and the release of the row's value, both with the button that
    // clicked the row.
    handleMouseClickSimple(value, &specifier, player, false, button);
    handleMouseClickSimple(value, &specifier, player, true, button);
}

// ---- the menu presses of buttons ----

void SkinInterface::handleMenuPress(SkinObject* object, float x, float y, SkinWindow* window, int eventPlayer,
                                    int player) {
    // Without a window from the event, the menu is placed by the window the object belongs to.
    SkinWindow* home = window ? window : object->window;
    switch (object->value) {
    case SKINVALUE_POPUPMENU:
        popupCustomMenu(home, eventPlayer, object->specifier, player, std::string(), x, y, false, true);
        break;
    case SKINVALUE_MAINMENU:
        // The menu is placed by the window copy of the player it is filled for, whereas the case
        // above places it by eventPlayer.
        popupCustomMenu(home, player, "mainmenu", player, std::string(), x, y, false, true);
        break;
    case SKINVALUE_TABORDERSELECT:
        tabOrderMenu(object->specifier, x, y, home, player);
        break;
    default:
        break;
    }
}

void SkinInterface::tabOrderMenu(const std::string& specifier, float x, float y, SkinWindow* window, int player) {
    if (specifier.empty() || !skin) return;
    const std::vector<std::string> pieces = strsplit(specifier, "|");
    // The specifier reads "position|group|window|tab", where position and tab count from 1 and the
    // group from 0. Up to three pieces open a menu of the group's tabs, and a fourth applies the
    // choice: "2|0|main|3" puts the third tab in second place.
    const int position = pieces.size() > 0 ? strToInt(pieces[0]) : 1;
    const int groupIndex = pieces.size() > 1 ? strToInt(pieces[1]) : 1;
    if (pieces.size() > 2) window = skin->getWindow(pieces[2]);
    // A window named in the specifier replaces the one passed in, so an unknown name ends here
    // too.
    if (!window || groupIndex < 0 || groupIndex >= int(window->tabGroups.size())) return;
    SkinTabGroup* group = window->tabGroups[size_t(groupIndex)];
    const int tabs = int(group->tabs.size());
    if (pieces.size() <= 3) {
        SkinListBox* list = popupList();
        if (!list) return;
        std::vector<tMenuRow> rows;
        int boldRow = -1;
        // An out-of-range position gives -1, which matches no k, so the menu opens without a bold
        // row.
        const int shown = position >= 1 && position <= tabs ? group->getTabOrder(position - 1) : -1;
        for (int k = 0; k < tabs; ++k) {
            tMenuRow row;
            row.text = group->tabs[size_t(k)]->name;
            row.value = "TabOrderSelect";
            // Carries all four pieces, so that this specifier, handed back to this method, takes
            // the branch that applies the choice.
            row.specifier = intToStr(position) + "|" + intToStr(groupIndex) + "|" + window->name + "|" + intToStr(k + 1);
            row.player = intToStr(player);
            if (k == shown) boldRow = k;
            rows.push_back(row);
        }
        fillPopupList(list, rows, boldRow);
        showPopupMenu(window, player, x, y, list->getMaxWidth(), list->getTotalHeight(), true);
        return;
    }
    const int chosen = strToInt(pieces[3]);
    // Both numbers are checked while they still count from 1, which keeps the indices below within
    // the group.
    if (chosen < 1 || chosen > tabs || position < 1 || position > tabs) return;
    group->setTabOrder(position - 1, chosen - 1);
    // The new order applies to the group whatever the player is; only a player from 0 to 3 also
    // has the chosen tab brought to the front.
    if (player >= 0 && player <= 3) {
        group->setCurTab(player, chosen - 1);
        window->setDirty(player, false);
    }
}

// ---- dialogs ----

void SkinInterface::showInputBox(int value, const std::string* specifier, int player, const std::string& message,
                                 const std::string& defaultText) {
    tSkinDialogRequest request = withCommand(pendingDialog(), value, specifier, player, message);
    request.kind = 1;
    request.defaultValue = defaultText;
    SkinWindow* input = skin ? skin->getWindow(kInputWindowName) : nullptr;
    if (!input) {
        requestDialog(request);
        return;
    }
    // Stored before the check for an open box, so a second request made while the box is showing
    // replaces the command that the answer goes to.
    setPendingDialog(request);
    SkinWindowStateInfo& state = input->states[0];
    if (state.shown) return;
    state.shown = true;
    state.separateWindow = true; // in a desktop window of its own, closed again by showwindow
    state.pressedObject = firstObjectOf(input);
    tagRECT visible;
    getScreenSize(0, true, &visible);
    // Centres the box in the visible area: 1920 pixels and a width of 400 leave (1920 - 400) * 0.5
    // = 760 on the left.
    const int left = int(visible.left + (float(visible.right - visible.left) - input->width) * 0.5f);
    const int top = int(visible.top + (float(visible.bottom - visible.top) - input->height) * 0.5f);
    state.posX = float(left);
    state.posY = float(top);
    input->setDirty(0, true);
    myLBShow(input, 0, left, top, int(input->width), int(input->height), true, "Input");
}

void SkinInterface::showDialogBox(int value, const std::string* specifier, int player, const std::string& message) {
    tSkinDialogRequest request = withCommand(pendingDialog(), value, specifier, player, message);
    request.kind = 0;
    // The request began as a copy of the previous one, so an old default text has to be cleared
    // here.
    request.defaultValue.clear();
    request.title = getValueStr(SKINVALUE_PRODUCTNAME, nullptr, 0);
    requestDialog(request);
}

std::string SkinInterface::showFolderDialog(int value, const std::string* specifier, int player,
                                            const std::string& message, const std::string& defaultFolder,
                                            const std::string&) {
    tSkinDialogRequest request = withCommand(pendingDialog(), value, specifier, player, message);
    request.defaultFolder = defaultFolder;
    request.defaultValue = defaultFolder;
    // File types left over from an earlier file dialog must not reach the folder dialog.
    request.fileTypes.clear();
    request.kind = 4;
    requestDialog(request);
    // The chosen folder is not known yet at this point, so the result is empty and callers cannot
    // use it as the answer.
    return std::string();
}

void SkinInterface::showFileDialog(int value, const std::string* specifier, int player, const std::string& message,
                                   const std::string& defaultValue, const std::string& defaultFolder, int mode,
                                   const std::string& fileTypes) {
    tSkinDialogRequest request = withCommand(pendingDialog(), value, specifier, player, message);
    request.defaultFolder = defaultFolder;
    request.fileTypes = fileTypes;
    // Mode 1 becomes kind 3 and mode 0 kind 2; with another mode the kind of the previous request
    // stays.
    if (mode == 1) request.kind = 3;
    if (mode == 0) request.kind = 2;
    request.defaultValue = defaultValue;
    requestDialog(request);
}

void SkinInterface::handleInputBox(const std::string& answer) {
    tSkinDialogRequest command = pendingDialog();
    command.specifier = strreplace(command.specifier, "%value%", answer);
    setPendingDialog(command); // the pending specifier keeps the answer
    // Press and release both use the local copy. If the press opens another dialog and replaces
    // the pending request, the release still goes to the same value and specifier.
    handleMouseClickSimple(command.value, &command.specifier, command.player, false, SKINBUTTON_LEFT);
    handleMouseClickSimple(command.value, &command.specifier, command.player, true, SKINBUTTON_LEFT);
}
