// Window, tag-editor and panel values: the product name, tab selection that also follows the
// controllers' own tabs, the quit button with its question while a deck is
// heard, the buttons that show and hide the song-list, deck and effect
// windows, and the tag editor (the fields of the tag under edit, its genre
// menu, and opening a deck's or a file's tag; a smart list opens in the
// desktop's text editor).
//
// A window instance is toggled with the skin engine's "showwindow" press
// (value 3, button 1, no release): it shows a hidden instance and hides a
// shown one.
//
// Threads: main thread (clicks, setters); the flags are also asked while
// drawing, on the main thread.
#include "DesktopServices.h"
#include "ID3v2Tag.h"
#include "HIDDevice.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace windowvalues {

constexpr int kTagEditField = 204, kOpenTagEditorValue = 205, kShowPlaylist = 231, kShowDeck = 232, kShowFx = 233,
              kShowFxOneDeck = 234;
constexpr const char* kQuitQuestion = "A song is still playing, are you sure you want to quit?";
constexpr const char* kTagEditorWindow = "_tageditor";
constexpr int kUtf8 = 3, kLatin1 = 0;

bool windowShown(VellmixSkinInterface& ui, const std::string& name, int player) {
    return ui.getValueBool(SKINVALUE_SHOWWINDOW, &name, player, nullptr);
}

void toggleWindow(VellmixSkinInterface& ui, const std::string& name, int player) {
    ui.handleMouseClickSimple(SKINVALUE_SHOWWINDOW, &name, player, false, SKINBUTTON_LEFT);
}

// The deck a window button names: its specifier's number, else the player.
int namedDeck(const std::string& specifier, int player) { return specifier.empty() ? player : strToInt(specifier); }

bool isDeckNumber(int deck) { return deck >= 0 && deck < Vellmix::kNbDecks; }

// ---- 2 "tabselect", 23 "tabselecttemporary" ----

// A connected controller shows that tab for the player.
bool controllerShowsTab(VellmixSkinInterface& ui, const std::string& tab, int player) {
    if (!ui.app) return false;
    for (HIDDevice* device : ui.app->controllers)
        if (device && device->isConnected() && device->isActiveTab(tab, player, false)) return true;
    return false;
}

bool tabSelectFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    if (c.spec().empty()) {
        *out = false;
        return true;
    }
    *out = ui.SkinInterface::getValueBool(c.value, c.specifier, c.player, c.window) ||
           controllerShowsTab(ui, c.spec(), c.player);
    return true;
}

void tabSelectPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app) return;
    for (HIDDevice* device : ui.app->controllers)
        if (device) device->selectTab(c.spec(), c.player);
}

bool tabSelectTemporaryFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    *out = !c.spec().empty() && controllerShowsTab(ui, c.spec(), c.player);
    return true;
}

// ---- 16 "quit" ----

// True when the quit stops to ask: a deck plays and is heard.
bool quitRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app || c.spec() == "force" || !app->WARNWHENLOADINGTRACK) return false;
    for (VellmixPlayer* deck : app->decks) {
        if (!deck || deck->getParam(0, 0) <= 0.5 || deck->getFinalVolume() <= 0) continue;
        const std::string force = "force";
        ui.showDialogBox(SKINVALUE_QUIT, &force, c.player, kQuitQuestion);
        return true;
    }
    return false;
}

// ---- 204 "tageditfield" ----

CID3v2Tag* tagUnderEdit(VellmixSkinInterface& ui) { return ui.app ? ui.app->tagUnderEdit : nullptr; }

std::string ratingText(int rating) {
    if (rating <= 0) return "No Rating";
    return std::to_string(rating * 100 / 255) + "%";
}

bool tagFieldText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    CID3v2Tag* tag = tagUnderEdit(ui);
    const std::string& field = c.spec();
    if (!tag || field.empty()) return false;
    if (field == "FileName")
        *out = tag->path;
    else if (field == "FileNameOnly")
        *out = getFileName(tag->path);
    else if (field == "PathOnly")
        *out = getFilePath(tag->path);
    else if (field == "POPM")
        *out = ratingText(tag->getRating());
    else if (field == "kbps")
        *out = std::to_string(int(tag->getKbps()));
    else if (field == "TYER")
        *out = tag->getYearStr(true);
    else if (field == "COMM")
        *out = tag->getComment();
    else
        *out = tag->getFrameCopy(field);
    return true;
}

bool tagFieldNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    CID3v2Tag* tag = tagUnderEdit(ui);
    if (!tag || c.spec() != "POPM") return false;
    *out = tag->getRating();
    return true;
}

bool tagFieldMax(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!tagUnderEdit(ui) || c.spec() != "POPM") return false;
    *out = 255;
    return true;
}

// An edit is kept in the song library's stored tags at once (its work
// journal holds it until the library took it): a crash or a kill loses
// none. The song file is still written at the quit.
void keepEdit(VellmixSkinInterface& ui, CID3v2Tag* tag) {
    if (ui.app && ui.app->editedTagStore && tag && !tag->path.empty()) ui.app->editedTagStore->storeTag(tag);
}

bool tagFieldSetNumber(VellmixSkinInterface& ui, const tValueCall& c, double number) {
    if (CID3v2Tag* tag = tagUnderEdit(ui); tag && c.spec() == "POPM") {
        tag->setRating(int(number));
        keepEdit(ui, tag);
    }
    return true; // no other field takes a number
}

bool tagFieldSetText(VellmixSkinInterface& ui, const tValueCall& c, const std::string& text) {
    CID3v2Tag* tag = tagUnderEdit(ui);
    if (!tag || c.spec().empty()) return true;
    tag->setFrame(c.spec(), text, kUtf8);
    keepEdit(ui, tag);
    if (c.spec() == "TBPM")
        for (VellmixPlayer* deck : ui.app->decks)
            if (deck && deck->tag == tag) deck->setBPM(strToDbl(text), false);
    return true;
}

// The genre menu: the skin's genres in their colours, then the ID3v1 list;
// the current genre is the bold, selected row.
void genreMenu(VellmixSkinInterface& ui, const tValueClick& c) {
    SkinListBox* list = ui.popupList();
    if (!list) return;
    const std::string tcon = "TCON";
    const std::string current = ui.getValueStr(kTagEditField, &tcon, c.player);
    std::vector<tMenuRow> rows;
    int bold = -1;
    auto add = [&](const std::string& genre, uint32_t color, bool colored) {
        tMenuRow row;
        row.text = genre;
        row.value = "TagEditField";
        row.specifier = "TCON:" + genre;
        row.player = std::to_string(c.player);
        row.color = color;
        row.colorSet = colored;
        if (genre == current) bold = int(rows.size());
        rows.push_back(std::move(row));
    };
    if (ui.skin)
        for (SkinColor* genre : ui.skin->genreColors)
            if (genre) add(genre->name, genre->color, true);
    for (const std::string& genre : CID3v2Tag::id3v1Genres) add(genre, 0, false);
    ui.fillPopupList(list, rows, bold);
    if (bold >= 0) {
        std::lock_guard<std::recursive_mutex> guard(list->lock);
        if (SkinListItem* row = list->getRow(unsigned(bold))) {
            list->selectItem(row, false);
            list->ensureVisible(row);
        }
    }
    SkinWindow* window = c.object->window ? c.object->window : c.window;
    ui.showPopupMenu(window, c.eventPlayer, c.x, c.y, list->getMaxWidth(), list->getTotalHeight(), true);
}

void tagFieldPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const std::string& s = c.spec();
    if (s == "TCON") {
        genreMenu(ui, c);
    } else if (isLeft(s, "TCON:")) {
        const std::string tcon = "TCON";
        ui.setValueStr(kTagEditField, &tcon, c.player, s.substr(5));
    }
}

// ---- 205 "opentageditor" ----

void openTagEditorPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const std::string& s = c.spec();
    CID3v2Tag* tag = nullptr;
    VellmixPlayer* deck = nullptr;
    if (s.empty()) {
        deck = valueDeck(ui, c.player);
        tag = deck ? deck->tag : nullptr; // null while the deck is empty
    } else if (isRightCI(s, ".spl")) {
        // A smart list has no tag: its rules are text, edited in the
        // desktop's text editor (a new smart list opens there once created).
        if (!editTextFile(s)) app->log("Error: no text editor could open " + s);
        return;
    } else {
        tag = app->getTagForEditing(s);
    }
    if (!tag) return;
    if (tag == app->tagUnderEdit) {
        toggleWindow(ui, kTagEditorWindow, 0);
        return;
    }
    app->tagUnderEdit = tag;
    if (deck && !tag->getFrame("TLEN")) tag->setFrame("TLEN", std::to_string(int64_t(deck->getLength())), kLatin1);
    if (!windowShown(ui, kTagEditorWindow, 0)) toggleWindow(ui, kTagEditorWindow, 0);
}

// ---- 231 to 234: song-list, deck and effect windows ----

bool showPlaylistFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    *out = windowShown(ui, "playlist", c.player);
    return true;
}

void showPlaylistPress(VellmixSkinInterface& ui, const tValueClick& c) { toggleWindow(ui, "playlist", c.player); }

template <const char* Window>
bool deckWindowFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    const int deck = namedDeck(c.spec(), c.player);
    *out = isDeckNumber(deck) && windowShown(ui, Window, deck);
    return true;
}

template <const char* Window>
void deckWindowPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const int deck = namedDeck(c.spec(), c.player);
    if (isDeckNumber(deck)) toggleWindow(ui, Window, deck);
}

constexpr char kPlayerWindow[] = "player";
constexpr char kFxWindow[] = "fx";

bool showFxFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    *out = windowShown(ui, kFxWindow, c.player);
    return true;
}

// Shows the effect windows of the decks in use, or hides them all when the
// first one is shown. Unplaced effect windows go under their deck windows.
void showFxPress(VellmixSkinInterface& ui, const tValueClick&) {
    const bool wasShown = windowShown(ui, kFxWindow, 0);
    Skin* skin = ui.skin;
    SkinWindow* player = skin ? skin->getWindow(kPlayerWindow) : nullptr;
    SkinWindow* fx = skin ? skin->getWindow(kFxWindow) : nullptr;
    if (player && fx && fx->states[0].posX <= 0 && fx->states[0].posY <= 0)
        for (int i = 0; i < Vellmix::kNbDecks; ++i)
            if (player->states[i].shown) {
                fx->states[i].posX = player->states[i].posX;
                fx->states[i].posY = player->states[i].posY + player->height;
            }
    const int players = skin ? skin->players : 0;
    for (int i = 0; i < Vellmix::kNbDecks; ++i) {
        const bool shown = windowShown(ui, kFxWindow, i);
        if (wasShown) {
            if (shown) toggleWindow(ui, kFxWindow, i);
        } else if (!shown && (windowShown(ui, kPlayerWindow, i) || i < players)) {
            toggleWindow(ui, kFxWindow, i);
        }
    }
}

// The product name of title bars and question boxes.
bool productName(VellmixSkinInterface&, const tValueCall&, std::string* out) {
    *out = VellmixSkinInterface::kProductName;
    return true;
}

void registerAll(VellmixValueRegistry& registry) {
    registry.at(SKINVALUE_PRODUCTNAME).getStr = productName;
    registry.at(SKINVALUE_TABSELECT).getBool = tabSelectFlag;
    registry.at(SKINVALUE_TABSELECT).press = tabSelectPress;
    registry.at(SKINVALUE_TABSELECTTEMPORARY).getBool = tabSelectTemporaryFlag;
    registry.at(SKINVALUE_QUIT).release = quitRelease;

    tValueHandlers& field = registry.at(kTagEditField);
    field.getStr = tagFieldText;
    field.getDbl = tagFieldNumber;
    field.getMax = tagFieldMax;
    field.setDbl = tagFieldSetNumber;
    field.setStr = tagFieldSetText;
    field.press = tagFieldPress;
    registry.at(kOpenTagEditorValue).press = openTagEditorPress;

    registry.at(kShowPlaylist).getBool = showPlaylistFlag;
    registry.at(kShowPlaylist).press = showPlaylistPress;
    registry.at(kShowDeck).getBool = deckWindowFlag<kPlayerWindow>;
    registry.at(kShowDeck).press = deckWindowPress<kPlayerWindow>;
    registry.at(kShowFx).getBool = showFxFlag;
    registry.at(kShowFx).press = showFxPress;
    registry.at(kShowFxOneDeck).getBool = deckWindowFlag<kFxWindow>;
    registry.at(kShowFxOneDeck).press = deckWindowPress<kFxWindow>;
}
} // namespace windowvalues
} // namespace

void registerWindowValues(VellmixValueRegistry& registry) {
    windowvalues::registerAll(registry);
}
