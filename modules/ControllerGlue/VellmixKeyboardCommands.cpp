// Value 230 "keyboard": named performance and browsing commands for keys,
// buttons and controller controls. The object's specifier holds a command
// word and, after one blank, an optional number ("cue_next", "gain_up 0.5");
// handleKeyboardObject runs the command for the object's player on press and
// on release. Most commands are simulated clicks of another value; the rest
// call the application object, the decks or the list boxes directly.
//
// Commands of the first group act on press and release (some on press only);
// commands of the second group act on press only. An unknown word, or a
// missing list box, selection, column, tag or folder, does nothing.
//
// Threads: main thread (the click frame queues clicks from other threads).
#include <cmath>
#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"

namespace {

constexpr int kKbKeyboard = 230;
constexpr int kKbPlay = 46, kKbPause = 47, kKbCue = 48, kKbCuePoint = 51, kKbVolumeMaster = 56, kKbCrossfaderTo = 63,
              kKbPitchReset = 77, kKbPitchUp = 78, kKbPitchDown = 79, kKbBendUp = 80, kKbBendDown = 81, kKbLoop = 107,
              kKbLoopSetIn = 114, kKbLoopSetOut = 115, kKbEffect = 123, kKbMatchBPM = 141, kKbOpenTagEditor = 205,
              kKbAddFavouriteFolder = 221, kKbSearchField = 25;

// One command being run: the parsed specifier and whom it is for.
struct KbCommand {
    VellmixSkinInterface& ui;
    Vellmix* app;
    int player;          // 0 to 3
    VellmixPlayer* deck; // the player's deck
    bool up;
    std::string numberText; // second word of the specifier, "" when none
    double number;          // numberText as a number, 0 when there is none

    // A simulated left click of value `value` for the player, as a press or
    // release like the key event.
    void click(int value, const std::string& specifier) const {
        ui.handleMouseClickSimple(value, &specifier, player, up, SKINBUTTON_LEFT);
    }
    void click(int value) const { click(value, numberText); }
    void pitchMode(int mode, double a) const { ui.deckSetPitchModeWith(player, mode, a, 0, 0); }
};

using KbAction = void (*)(const KbCommand&);

struct KbWord {
    const char* word;
    bool pressOnly; // nothing on release
    KbAction run;
};

// ---- lists ----

// The row's song tag: the rows of song lists carry their CID3v2Tag.
CID3v2Tag* kbRowTag(Vellmix* app, SkinListBox* box, SkinListItem* row) {
    return row && app->lbContainsTags(box) ? static_cast<CID3v2Tag*>(row->data) : nullptr;
}

SkinListItem* kbFirstSelected(SkinListBox* box) {
    return box && box->getNbSelectedItems() > 0 ? box->getSelectedItem(0) : nullptr;
}

std::string kbColumn(SkinListItem* row, const char* name, bool* found = nullptr) {
    const std::string* text = row ? row->getColumnByName(name) : nullptr;
    if (found) *found = text != nullptr;
    return text ? *text : std::string();
}

SkinListBox* kbPlayerOr0(SkinListBox* const boxes[], int player) { return boxes[player] ? boxes[player] : boxes[0]; }

std::string kbWaitListPath(Vellmix* app) { return app->playlistsFolder + "/" + "waitlist.m3u"; }

// The popup list: window "_popupwindow", its first tab group, that group's
// first tab, the tab's first object; null when any of them is missing.
SkinObject* kbPopupObject(const KbCommand& c) {
    Skin* skin = c.app->skin;
    SkinWindow* window = skin ? skin->getWindow("_popupwindow") : nullptr;
    if (!window || window->tabGroups.empty() || !window->tabGroups[0] || window->tabGroups[0]->tabs.empty())
        return nullptr;
    SkinTab* tab = window->tabGroups[0]->tabs[0];
    return tab && tab->getNbObjs() > 0 ? tab->getObj(0) : nullptr;
}

SkinListBox* kbPopupList(const KbCommand& c) {
    SkinObject* object = kbPopupObject(c);
    return object ? c.ui.getListBox(object) : nullptr;
}

// Loads the first selected row's "FileName" of the file box (the player's,
// else browser 0's) onto a deck.
void kbLoadFromFileBox(const KbCommand& c, int deck) {
    if (deck < 0 || deck >= Vellmix::kNbDecks) return;
    bool found = false;
    const std::string name = kbColumn(kbFirstSelected(kbPlayerOr0(c.app->fileListBox, c.player)), "FileName", &found);
    if (found && !name.empty()) c.ui.keyboardLoadSong(deck, name);
}

// The deck a free-deck load goes to, -1 for none.
int kbFreeDeck(const KbCommand& c) {
    if (c.number < 0) return c.player;
    if (c.number >= 4) return -1;
    if (c.number > 0) return int(c.number);
    VellmixPlayer* d0 = c.app->decks[0];
    VellmixPlayer* d1 = c.app->decks[1];
    if (d0->getParam(PLAYERPARAM_LENGTH, 0) < 10) return 0;
    if (d1->getParam(PLAYERPARAM_LENGTH, 0) < 10) return 1;
    if (d0->getParam(PLAYERPARAM_PLAYING, 0) < 0.5) return 0;
    if (d1->getParam(PLAYERPARAM_PLAYING, 0) < 0.5) return 1;
    return -1;
}

// Refills every browser list that shows `folder`; `scrollPlaylists` keeps
// the last row of a refilled playlist in view.
void kbRefillShowing(Vellmix* app, TagCacheDirectory* folder, bool scrollPlaylists) {
    for (int b = 0; b < Vellmix::kNbDecks; ++b) {
        if (app->shownFileFolder[b] == folder) app->updateFileList(b);
        if (app->shownPlaylistFolder[b] == folder) {
            app->updatePlaylist(b);
            SkinListBox* box = app->playlistListBox[b];
            if (scrollPlaylists && box && box->getNbItems() > 0)
                box->ensureVisible(box->getRow(unsigned(box->getNbItems() - 1)));
        }
    }
}

// The selected song tags of the keyboard-active list box when it holds songs.
std::vector<SkinListItem*> kbSelectedSongRows(Vellmix* app) {
    std::vector<SkinListItem*> rows;
    SkinListBox* box = app->activeListBox;
    if (!box || !app->lbContainsTags(box)) return rows;
    for (int i = 0, n = box->getNbSelectedItems(); i < n; ++i)
        if (SkinListItem* row = box->getSelectedItem(i); kbRowTag(app, box, row)) rows.push_back(row);
    return rows;
}

TagCacheDirectory* kbWaitListFolder(Vellmix* app) {
    BrowserFolderSource* source = app->folderSource();
    return source ? source->getFolder(kbWaitListPath(app), false, true, false, 0) : nullptr;
}

// The song's shared tag (its disk folder's entry): a playlist must not hold
// a search's tag, which goes with the search.
void kbAddShared(const KbCommand& c, TagCacheDirectory* list, SkinListItem* row) {
    CID3v2Tag* tag = kbRowTag(c.app, c.app->activeListBox, row);
    CID3v2Tag* shared = tag && c.app->tagCache ? c.app->tagCache->getTagByFilename(tag->path) : tag;
    if (shared) list->addTag(shared, false);
}

void kbWaitListAdd(const KbCommand& c) {
    const std::vector<SkinListItem*> rows = kbSelectedSongRows(c.app);
    if (rows.empty()) return;
    TagCacheDirectory* folder = kbWaitListFolder(c.app);
    if (!folder) return;
    for (SkinListItem* row : rows) kbAddShared(c, folder, row);
    kbRefillShowing(c.app, folder, false);
}

void kbPlaylistAdd(const KbCommand& c) {
    const std::vector<SkinListItem*> rows = kbSelectedSongRows(c.app);
    if (rows.empty()) return;
    TagCacheDirectory* target = c.app->shownPlaylistFolder[c.player] ? c.app->shownPlaylistFolder[c.player]
                                                                     : c.app->shownPlaylistFolder[0];
    if (!target) return;
    for (SkinListItem* row : rows) kbAddShared(c, target, row);
    kbRefillShowing(c.app, target, true);
}

void kbWaitListRemove(const KbCommand& c) {
    const std::vector<SkinListItem*> rows = kbSelectedSongRows(c.app);
    if (rows.empty()) return;
    TagCacheDirectory* folder = kbWaitListFolder(c.app);
    if (!folder) return;
    // Paths first: refills may replace the rows.
    std::vector<std::string> paths;
    for (SkinListItem* row : rows) paths.push_back(kbRowTag(c.app, c.app->activeListBox, row)->path);
    for (const std::string& path : paths) folder->removeTag(path, 0);
    const std::string waitList = kbWaitListPath(c.app);
    for (int b = 0; b < Vellmix::kNbDecks; ++b) {
        if (c.app->CURRENTFOLDER[b] == waitList) c.app->updateFileList(b);
        if (c.app->CURRENTPLAYLIST[b] == waitList) c.app->updatePlaylist(b);
    }
}

// Opens the wait list in the player's browser, or goes back to the folder
// shown before it.
void kbWaitListToggle(const KbCommand& c) {
    const int b = c.player;
    const std::string waitList = kbWaitListPath(c.app);
    const std::string current = c.app->CURRENTFOLDER[b];
    if (current == waitList) {
        const std::vector<std::string> history = c.app->browserHistory(b);
        for (auto it = history.rbegin(); it != history.rend(); ++it)
            if (*it != current) {
                c.app->changeFolder(b, *it);
                return;
            }
        return;
    }
    // A failure to create it is ignored: the folder is opened anyway.
    if (!FileExist(waitList)) {
        makeDirectory(c.app->playlistsFolder);
        writeFileAtomic(waitList, "", 0);
    }
    c.app->changeFolder(b, waitList);
}

void kbEditTag(const KbCommand& c) {
    SkinListBox* box = c.app->activeListBox;
    SkinListItem* row = kbFirstSelected(box);
    if (!row) return;
    bool browserBox = false;
    for (int b = 0; b < Vellmix::kNbDecks && !browserBox; ++b)
        browserBox = box == c.app->fileListBox[b] || box == c.app->playlistListBox[b];
    CID3v2Tag* tag = browserBox ? kbRowTag(c.app, box, row) : nullptr;
    if (!tag) return;
    const std::string path = tag->path;
    c.ui.handleMouseClickSimple(kKbOpenTagEditor, &path, c.player, false, SKINBUTTON_LEFT);
    c.ui.handleMouseClickSimple(kKbOpenTagEditor, &path, c.player, true, SKINBUTTON_LEFT);
}

// Number 1 (or none) clears the song colour of the selected rows; 2 and up
// pick the skin's song colours in file order; past them nothing changes.
void kbTrackColour(const KbCommand& c) {
    SkinListBox* box = c.app->activeListBox;
    if (!box || box->getNbSelectedItems() <= 0) return;
    const int n = int(std::floor(c.number)) - 2;
    const std::vector<SkinColor*> noColours;
    const std::vector<SkinColor*>& colours = c.app->skin ? c.app->skin->songColors : noColours;
    for (int i = 0, count = box->getNbSelectedItems(); i < count; ++i) {
        SkinListItem* row = box->getSelectedItem(i);
        bool hasName = false;
        kbColumn(row, "FileName", &hasName);
        CID3v2Tag* rowTag = kbRowTag(c.app, box, row);
        if (!hasName || !rowTag) continue;
        if (n >= int(colours.size())) continue;
        CID3v2Tag* tag = c.app->getTagForEditing(rowTag->path);
        if (!tag) continue;
        if (n < 0) {
            tag->setFrameTXXX("Color", std::string());
            row->color = 0;
        } else {
            tag->setFrameTXXX("Color", colours[size_t(n)]->name);
            row->color = colours[size_t(n)]->color;
        }
        box->setDirty(false);
    }
}

void kbNextSong(const KbCommand& c, int step) {
    auto pathOf = [](VellmixPlayer* d) { return d && d->tag ? d->tag->path : std::string(); };
    std::string reference = pathOf(c.deck);
    if (reference.empty()) reference = pathOf(c.app->decks[c.player == 0 ? 1 : 0]);
    const std::string next = c.app->getNextSong(reference, false, nullptr, nullptr, step, false, nullptr);
    if (!next.empty()) c.ui.keyboardLoadSong(c.player, next);
}

// Every text box bound to the search field on a current tab takes the
// keyboard focus in turn; the last one met keeps it.
void kbFocusSearchField(const KbCommand& c) {
    Skin* skin = c.app->skin;
    if (!skin) return;
    for (SkinWindow* window : skin->windows)
        for (SkinTabGroup* group : window->tabGroups) {
            SkinTab* tab = group ? group->getCurrentTab(0) : nullptr;
            if (!tab) continue;
            for (int i = 0; i < tab->getNbObjs(); ++i) {
                SkinObject* object = tab->getObj(i);
                if (!object || object->type != SKINTYPE_TEXTBOX || object->value != kKbSearchField) continue;
                skin->focusWindow = window;
                skin->focusPlayer = 0;
                window->focusObject[0] = object;
                if (SkinTextBox* box = SkinTextBox::of(object, 0)) box->selectAll();
            }
        }
}

void kbMixNow(const KbCommand& c) {
    Vellmix* app = c.app;
    const bool autoMix = app->isAutoMixOn();
    if (!autoMix) app->autoStopPending = true;
    int incoming = 0;
    if (app->getCrossfader(true) > 0.5) {
        app->setCrossfader(0.0, true);
        incoming = 1;
    } else {
        app->setCrossfader(1.0, true);
        incoming = 2;
    }
    for (VellmixPlayer* deck : app->decks) {
        if (!deck || deck->getCrossfaderSide() != incoming) continue;
        if (autoMix) deck->autoMixState = 3;
        if (deck->getParam(PLAYERPARAM_PLAYING, 0) < 0.5) deck->setParam(PLAYERPARAM_PLAYING, 1.0, 0);
        break;
    }
}

// Recalls the valid cue point before or after the deck's main cue point
// (when that is one of them), else before or after the play position.
void kbCueStep(const KbCommand& c, bool forward) {
    const std::vector<tCuePoint>& cues = c.deck->cuePoints;
    bool atCue = false;
    for (const tCuePoint& cue : cues) atCue = atCue || (cue.valid && cue.kind == 0 && cue.position == c.deck->cuePoint);
    const double reference = atCue ? c.deck->cuePoint : c.ui.deckGetPosition(c.player);
    int best = 0;
    for (size_t i = 0; i < cues.size(); ++i) {
        const tCuePoint& cue = cues[i];
        if (!cue.valid || cue.kind != 0) continue;
        const bool after = atCue ? cue.position > reference : cue.position >= reference;
        const bool candidate = forward ? after : cue.position < reference;
        if (!candidate) continue;
        const double bestPosition = best ? cues[size_t(best - 1)].position : 0;
        if (!best || (forward ? cue.position < bestPosition : cue.position > bestPosition)) best = int(i) + 1;
    }
    if (best) c.click(kKbCuePoint, std::to_string(best));
}

// The release of a cue step goes to the cue point it recalled.
void kbCueStepRelease(const KbCommand& c) {
    const std::vector<tCuePoint>& cues = c.deck->cuePoints;
    for (size_t i = 0; i < cues.size(); ++i)
        if (cues[i].valid && cues[i].kind == 0 && cues[i].position == c.deck->cuePoint) {
            c.click(kKbCuePoint, std::to_string(i + 1));
            return;
        }
}

void kbEffectStep(const KbCommand& c, const char* specifier, double sign) {
    const std::string s = specifier;
    const double step = c.number == 0 ? 0.25 : c.number;
    c.ui.setValueDblRelative(kKbEffect, &s, c.player, c.ui.getValueDblRelative(kKbEffect, &s, c.player) + sign * step);
}

void kbGain(const KbCommand& c, double sign) {
    const std::string s = "amp_set";
    c.ui.setValueDbl(kKbEffect, &s, c.player, c.ui.getValueDbl(kKbEffect, &s, c.player) + sign * c.number);
}

// Moves a relative value by the number, or sets it when `to` is given.
void kbRelative(const KbCommand& c, int value, double sign, double to = -1) {
    const std::string& s = c.numberText;
    const double v = to >= 0 ? to : c.ui.getValueDblRelative(value, &s, c.player) + sign * c.number;
    c.ui.setValueDblRelative(value, &s, c.player, v);
}

void kbActiveLoad(const KbCommand& c) {
    SkinListItem* row = kbFirstSelected(c.app->activeListBox);
    if (!row) return;
    bool hasName = false, hasPath = false;
    const std::string name = kbColumn(row, "FileName", &hasName);
    if (hasName) {
        c.ui.keyboardLoadSong(c.player, name);
        return;
    }
    const std::string path = kbColumn(row, "Path", &hasPath);
    if (hasPath) c.app->changeFolder(0, path);
}

void kbReverseLoop(const KbCommand& c) {
    VellmixPlayer* d = c.deck;
    if (c.up) {
        d->loopStop();
        c.pitchMode(0, 0);
        return;
    }
    if (c.number > 0) d->loopSetLength(c.number);
    // The loop ends at the position while the deck plays.
    const bool setStart = c.app->LOOPSETSTART;
    c.app->LOOPSETSTART = false;
    d->loopStart();
    c.app->LOOPSETSTART = setStart;
    c.pitchMode(7, 0);
}

void kbVolumeCut(const KbCommand& c) {
    VellmixPlayer* d = c.deck;
    if (!c.up) {
        // A repeated press while held keeps the volume saved by the first.
        if (!d->volumeCutHeld) d->savedVolume = d->getVolume(0);
        d->volumeCutHeld = true;
        d->setVolume(0.0, 0);
    } else if (d->volumeCutHeld) {
        d->volumeCutHeld = false;
        d->setVolume(d->savedVolume, 0);
    }
}

void kbScrollFolders(const KbCommand& c, double steps) {
    if (SkinListBox* box = kbPlayerOr0(c.app->folderListBox, c.player)) box->scrollDown(steps);
}

void kbScrollPopup(const KbCommand& c, double steps) {
    if (SkinListBox* box = kbPopupList(c)) box->scrollDown(steps);
}

void kbPopupSelect(const KbCommand& c) {
    SkinObject* object = kbPopupObject(c);
    SkinListBox* box = object ? c.ui.getListBox(object) : nullptr;
    SkinListItem* row = kbFirstSelected(box);
    if (!row) return;
    // The row's place in the list (its layout index may not be set yet).
    for (int i = 0, n = box->getNbItems(); i < n; ++i)
        if (box->getRow(unsigned(i)) == row) {
            c.ui.handleItemClick(object, {i}, 1, 10);
            return;
        }
}

void kbPreview(const KbCommand& c) {
    bool hasName = false;
    const std::string name = kbColumn(kbFirstSelected(c.app->activeListBox), "FileName", &hasName);
    if (hasName) c.app->previewTrackStart(name);
}

void kbFoldersSelect(const KbCommand& c) {
    bool hasPath = false;
    const std::string path = kbColumn(kbFirstSelected(c.app->folderListBox[c.player]), "Path", &hasPath);
    if (hasPath) c.app->changeFolder(c.player, path);
}

// The command table: word, press only, action.
const KbWord kKbFirstGroup[] = {
    {"play", false, [](const KbCommand& c) { c.click(kKbPlay); }},
    {"pause", false, [](const KbCommand& c) { c.click(kKbPause); }},
    {"stop", false, [](const KbCommand& c) { c.click(kKbCue); }},
    {"playfromstart", false,
     [](const KbCommand& c) {
         c.ui.deckSetPosition(c.player, 0, false);
         c.click(kKbPlay);
     }},
    {"pitch_up", false, [](const KbCommand& c) { c.click(kKbPitchUp); }},
    {"pitch_down", false, [](const KbCommand& c) { c.click(kKbPitchDown); }},
    {"pitch_equal", false, [](const KbCommand& c) { c.click(kKbMatchBPM); }},
    {"pitch_zero", false, [](const KbCommand& c) { c.click(kKbPitchReset); }},
    {"ud_pitch_bend_down_fixed", false, [](const KbCommand& c) { c.click(kKbBendDown, c.numberText + " fixed"); }},
    {"ud_pitch_bend_up_fixed", false, [](const KbCommand& c) { c.click(kKbBendUp, c.numberText + " fixed"); }},
    {"ud_pitch_bend_down", false, [](const KbCommand& c) { c.click(kKbBendDown); }},
    {"ud_pitch_bend_up", false, [](const KbCommand& c) { c.click(kKbBendUp); }},
    {"ud_pitch_reversed", false, [](const KbCommand& c) { c.pitchMode(c.up ? 0 : 7, 0); }},
    {"ud_pitch_fastforward", false, [](const KbCommand& c) { c.pitchMode(c.up ? 0 : 1, c.up ? 0 : 150.0); }},
    {"cue_left", false, [](const KbCommand& c) { c.click(kKbBendDown, c.numberText + " fixed"); }},
    {"cue_right", false, [](const KbCommand& c) { c.click(kKbBendUp, c.numberText + " fixed"); }},
    {"cue_prev", false, [](const KbCommand& c) { c.up ? kbCueStepRelease(c) : kbCueStep(c, false); }},
    {"cue_next", false, [](const KbCommand& c) { c.up ? kbCueStepRelease(c) : kbCueStep(c, true); }},
    {"loop_startstop", false, [](const KbCommand& c) { c.click(kKbLoop); }},
    {"loop_setout", false, [](const KbCommand& c) { c.click(kKbLoopSetOut); }},
    {"loop_setoutbeats", false, [](const KbCommand& c) { c.click(kKbLoopSetOut, "beats"); }},
    {"loop_setin", false, [](const KbCommand& c) { c.click(kKbLoopSetIn); }},
    {"ud_loopreversed", false, kbReverseLoop},
    {"ud_loop_quick", false,
     [](const KbCommand& c) {
         if (c.up) {
             c.deck->loopStop();
             return;
         }
         if (c.number > 0) c.deck->loopSetLength(c.number);
         c.deck->loopStart();
     }},
    {"ud_volume_cut", false, kbVolumeCut},
    {"popupmenu_scrolldown", true, [](const KbCommand& c) { kbScrollPopup(c, 1.0); }},
    {"popupmenu_scrollup", true, [](const KbCommand& c) { kbScrollPopup(c, -1.0); }},
    {"pl_active_scrolldown", true, [](const KbCommand& c) { c.app->plScrollDown(); }},
    {"pl_active_scrollup", true, [](const KbCommand& c) { c.app->plScrollUp(); }},
    {"plbrowsefolders_scrolldown", true, [](const KbCommand& c) { kbScrollFolders(c, 1.0); }},
    {"plbrowsefolders_scrollup", true, [](const KbCommand& c) { kbScrollFolders(c, -1.0); }},
};

const KbWord kKbSecondGroup[] = {
    {"pitch_backspin", true, [](const KbCommand& c) { c.pitchMode(8, c.number >= 100 ? c.number : 3000.0); }},
    {"gain_up", true, [](const KbCommand& c) { kbGain(c, 1); }},
    {"gain_down", true, [](const KbCommand& c) { kbGain(c, -1); }},
    {"fx_eq_low_down", true, [](const KbCommand& c) { kbEffectStep(c, "eq_low", -1); }},
    {"fx_eq_low_up", true, [](const KbCommand& c) { kbEffectStep(c, "eq_low", 1); }},
    {"fx_eq_mid_down", true, [](const KbCommand& c) { kbEffectStep(c, "eq_mid", -1); }},
    {"fx_eq_mid_up", true, [](const KbCommand& c) { kbEffectStep(c, "eq_mid", 1); }},
    {"fx_eq_high_down", true, [](const KbCommand& c) { kbEffectStep(c, "eq_high", -1); }},
    {"fx_eq_high_up", true, [](const KbCommand& c) { kbEffectStep(c, "eq_high", 1); }},
    {"loop_stop", true, [](const KbCommand& c) { c.deck->loopStop(); }},
    {"loop_setlength", true, [](const KbCommand& c) { c.deck->loopSetLength(c.number); }},
    {"fade_right_full", true, [](const KbCommand& c) { kbRelative(c, kKbCrossfaderTo, 0, 1.0); }},
    {"fade_left_full", true, [](const KbCommand& c) { kbRelative(c, kKbCrossfaderTo, 0, 0.0); }},
    {"fade_center", true, [](const KbCommand& c) { kbRelative(c, kKbCrossfaderTo, 0, 0.5); }},
    {"fade_right", true, [](const KbCommand& c) { kbRelative(c, kKbCrossfaderTo, 1); }},
    {"fade_left", true, [](const KbCommand& c) { kbRelative(c, kKbCrossfaderTo, -1); }},
    // The master volume itself (value 58 has no setter).
    {"mainvolume_up", true, [](const KbCommand& c) { kbRelative(c, kKbVolumeMaster, 1); }},
    {"mainvolume_down", true, [](const KbCommand& c) { kbRelative(c, kKbVolumeMaster, -1); }},
    {"mainvolume_zero", true, [](const KbCommand& c) { kbRelative(c, kKbVolumeMaster, 0, 0.0); }},
    {"mixnow", true, kbMixNow},
    {"popupmenu_select", true, kbPopupSelect},
    {"focussearchfield", true, kbFocusSearchField},
    {"opensearchwindow", true, kbFocusSearchField},
    {"pl_active_switch", true, [](const KbCommand& c) { c.app->plSwitchActive(int(c.number)); }},
    {"pl_active_load", true, kbActiveLoad},
    {"pl_active_select", true, kbActiveLoad},
    {"plbrowse_load", true,
     [](const KbCommand& c) {
         const bool other = !c.numberText.empty() && c.number > 0 && c.number < 4;
         kbLoadFromFileBox(c, other ? int(c.number) : c.player);
     }},
    {"plbrowse_loadright", true, [](const KbCommand& c) { kbLoadFromFileBox(c, 1); }},
    {"plbrowse_loadleft", true, [](const KbCommand& c) { kbLoadFromFileBox(c, 0); }},
    {"plbrowse_loadfree", true, [](const KbCommand& c) { kbLoadFromFileBox(c, kbFreeDeck(c)); }},
    {"plbrowsefolders_select", true, kbFoldersSelect},
    {"pl_addfavouritefolder", true, [](const KbCommand& c) { c.click(kKbAddFavouriteFolder, std::string()); }},
    {"pl_waitlist", true, kbWaitListToggle},
    {"pl_waitlist_add", true, kbWaitListAdd},
    {"pl_playlist_add", true, kbPlaylistAdd},
    {"pl_waitlist_remove", true, kbWaitListRemove},
    {"pl_edit", true, kbEditTag},
    {"pl_previewtrack", true, kbPreview},
    {"pl_previewtrack_stop", true, [](const KbCommand& c) { c.app->previewTrackStop(); }},
    {"pl_previewtrack_ff", true, [](const KbCommand& c) { c.app->previewTrackSeek(c.number); }},
    {"pl_previewtrack_rew", true, [](const KbCommand& c) { c.app->previewTrackSeek(-c.number); }},
    {"pl_settrackcolor", true, kbTrackColour},
    {"loadnext", true, [](const KbCommand& c) { kbNextSong(c, 1); }},
    {"loadprevious", true, [](const KbCommand& c) { kbNextSong(c, -1); }},
};

const KbWord* kbFind(const std::string& word) {
    for (const KbWord& w : kKbFirstGroup)
        if (word == w.word) return &w;
    for (const KbWord& w : kKbSecondGroup)
        if (word == w.word) return &w;
    return nullptr;
}

void keyboardPress(VellmixSkinInterface& ui, const tValueClick& c) { ui.handleKeyboardObject(c.object, c.player, false); }
bool keyboardRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    ui.handleKeyboardObject(c.object, c.player, true);
    return true;
}

// "pl_active_switch 1", "2", "3": the keyboard-active list box is the
// player's playlist, file or folder box.
bool keyboardFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    const std::string& s = c.spec();
    const int kind = s == "pl_active_switch 1" ? 1 : s == "pl_active_switch 2" ? 2 : s == "pl_active_switch 3" ? 3 : 0;
    if (!kind || !ui.app || c.player < 0 || c.player >= Vellmix::kNbDecks) return false;
    SkinListBox* const* boxes = kind == 1 ? ui.app->playlistListBox : kind == 2 ? ui.app->fileListBox : ui.app->folderListBox;
    *out = ui.app->activeListBox && ui.app->activeListBox == boxes[c.player];
    return true;
}

} // namespace

void VellmixSkinInterface::handleKeyboardObject(SkinObject* object, int player, bool up) {
    if (!object || !app || player < 0 || player >= Vellmix::kNbDecks || !app->decks[player]) return;
    // Words at every single blank: two blanks make an empty second word.
    std::vector<std::string> words;
    const std::string& spec = object->specifier;
    size_t start = 0;
    for (size_t blank; (blank = spec.find(' ', start)) != std::string::npos; start = blank + 1)
        words.push_back(spec.substr(start, blank - start));
    words.push_back(spec.substr(start));
    const KbWord* command = kbFind(words[0]);
    if (!command || (up && command->pressOnly)) return;
    const std::string numberText = words.size() > 1 ? words[1] : std::string();
    const KbCommand c{*this,      app, player, app->decks[player], up, numberText,
                      words.size() > 1 ? getDblFromValSpec(&numberText, 0.0) : 0.0};
    command->run(c);
}

void VellmixSkinInterface::keyboardLoadSong(int deck, const std::string& path) {
    if (app && deck >= 0 && deck < Vellmix::kNbDecks && app->decks[deck]) app->decks[deck]->loadSong(path, false, false);
}

void registerKeyboardValues(VellmixValueRegistry& registry) {
    tValueHandlers& h = registry.at(kKbKeyboard);
    h.press = keyboardPress;
    h.release = keyboardRelease;
    h.getBool = keyboardFlag;
}
