// The browser's values: the search field, the playlist, folder and file
// lists (the list titles, playlist commands, jog scrolling of the active
// list, F5 on a file list, a busy list following its folder's loading), the
// auto-mix switch, the menu buttons (playlist, playlists, sort, mode, drive,
// favourites and history), and the volume events that mount and unmount the
// tag databases of removable volumes.
//
// Browser index: a list object's own player when it is 0 to 3, else 0; every
// other value uses the player that the click frame resolves. Menu rows carry
// that index, so the commands they fire act on the same browser.
//
// Volume events act only for folders below the removable-volume roots
// (Vellmix::volumeRoots): any skin, script or controller mapping can name
// the event, and an arbitrary folder's "tagcache.db" must not be opened.
//
// Threads: main thread (clicks, keys, drawing).
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace browservalues {

constexpr int kValueLoadPlaylist = 211, kValueSavePlaylist = 212;
constexpr int kKeyReturn = 0x24, kKeyF5 = 0x60;
constexpr uint32_t kHeadingColor = 0x808080;
constexpr size_t kMaxHistoryRows = 4;
constexpr const char* kPlaylistFileTypes = "Playlists (*.m3u)|*.m3u";

// ---- shared pieces ----

int listBrowser(const SkinObject* object) {
    return object && object->player >= 0 && object->player < Vellmix::kNbDecks ? object->player : 0;
}

int clickBrowser(int player) { return player >= 0 && player < Vellmix::kNbDecks ? player : 0; }

// The last "/"-separated part after one trailing "/" is removed.
std::string folderName(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tMenuRow menuRow(const std::string& caption, const std::string& value, const std::string& specifier, int browser) {
    tMenuRow row;
    row.text = caption;
    row.value = value;
    row.specifier = specifier;
    row.player = std::to_string(browser);
    return row;
}

tMenuRow headingRow(const std::string& caption, int browser) {
    tMenuRow row = menuRow(caption, std::string(), std::string(), browser);
    row.color = kHeadingColor;
    row.colorSet = true;
    return row;
}

// Fills the popup list and shows it at the click for the clicked object's
// window and the event's player.
void showMenu(VellmixSkinInterface& ui, const tValueClick& c, const std::vector<tMenuRow>& rows, int bold) {
    SkinListBox* list = ui.popupList();
    if (!list) return;
    ui.fillPopupList(list, rows, bold);
    SkinWindow* window = c.object->window ? c.object->window : c.window;
    ui.showPopupMenu(window, c.eventPlayer, c.x, c.y, list->getMaxWidth(), list->getTotalHeight(), true);
}

// ---- 25 "searchfield" ----

bool searchText(VellmixSkinInterface&, const tValueCall& c, std::string* out) {
    *out = c.spec();
    return true;
}

// The text box edits the object's own specifier through this setter.
bool searchSetText(VellmixSkinInterface&, const tValueCall& c, const std::string& text) {
    if (c.specifier) *const_cast<std::string*>(c.specifier) = text;
    return true;
}

// Whether the browser's file list shows the search of `text`, or its fill
// for it runs.
bool searchShownOrFilling(Vellmix* app, int browser, const std::string& text) {
    const std::string target = "search:" + text;
    if (app->CURRENTFOLDER[browser] != target) return false;
    if (app->playlistUpdateRunning && app->fileListPending[browser]) return true;
    const TagCacheDirectory* shown = app->shownFileFolder[browser];
    return shown && shown->path == target && shown->getProgress() >= 1.0;
}

// Called after the text box took the key (the frame kept the text before
// it in the state): Return searches, and with searching while typing every
// release that changed the text does. Return then searches only a text the
// list does not show or fill already: the release of the last letter
// searched it, and searching it again would clear the list and start the
// search anew (a 10,000-song search over again). The field consumes Return
// and every release; other keys go on as for any object.
bool searchKey(VellmixSkinInterface& ui, SkinObject* object, int keyCode, const std::string&, bool up, int player,
               bool*) {
    Vellmix* app = ui.app;
    const int browser = clickBrowser(ui.valuePlayerOf(object, player));
    if (!up && keyCode == kKeyReturn) {
        if (app && !(app->SEARCHWHILETYPING && searchShownOrFilling(app, browser, object->specifier)))
            app->searchSongs(browser, object->specifier);
        return true;
    }
    if (!up) return false;
    SkinObjectStateInfo* state = player >= 0 && player < 4 ? object->states[player] : nullptr;
    if (app && state && object->specifier != state->previousSpecifier && app->SEARCHWHILETYPING)
        app->searchSongs(browser, object->specifier);
    return true;
}

// ---- 26 "playlist" and the active list ----

// The title of the active list ("Playlist - name", "Folders - name", ...).
std::string activeListTitle(Vellmix* app) {
    SkinListBox* active = app->activeListBox;
    for (int b = 0; b < Vellmix::kNbDecks; ++b) {
        TagCacheDirectory* current = app->shownFileFolder[b];
        if (active == app->playlistListBox[b]) {
            TagCacheDirectory* playlist = app->shownPlaylistFolder[b];
            return playlist ? "Playlist - " + getFileName(playlist->path) : "Playlist";
        }
        if (active == app->folderListBox[b]) return current ? "Folders - " + folderName(current->path) : "Folders";
        if (active == app->fileListBox[b]) return current ? "Files - " + folderName(current->path) : "Files";
    }
    return std::string();
}

bool playlistText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    Vellmix* app = ui.app;
    if (!app || c.spec() != "active") return false;
    if (!app->activeListBox) app->plSwitchActive(0);
    if (!app->activeListBox) return false;
    *out = activeListTitle(app);
    return true;
}

bool playlistJog(VellmixSkinInterface& ui, const tValueCall& c, double delta, double factor, double) {
    Vellmix* app = ui.app;
    if (!app || c.spec() != "active") return false;
    if (!app->activeListBox) app->plSwitchActive(0);
    if (app->activeListBox) app->activeListBox->scrollDown(delta * (factor == 0 ? 1.0 : factor));
    return true;
}

void playlistPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app || c.object->type == SKINTYPE_LISTBOX) return;
    const int b = clickBrowser(c.player);
    const std::string& s = c.spec();
    const std::string ask = "%value%";
    if (s == "clear") {
        TagCacheDirectory* folder = app->shownPlaylistFolder[b];
        if (!folder) return;
        // Each step removes the first entry; the count bounds the loop.
        for (unsigned n = folder->getNbTags(); n > 0; --n) {
            std::string path;
            {
                TagCacheDirectory::EntryLock entries(folder->entryLock());
                if (folder->getNbTags() == 0) break;
                CID3v2Tag* first = folder->getTag(0);
                path = first ? first->path : std::string();
            }
            folder->removeTag(path, 0);
        }
        app->updatePlaylist(b);
    } else if (s == "load") {
        ui.showFileDialog(kValueLoadPlaylist, &ask, b, "Select playlist to load", "", "", 1, kPlaylistFileTypes);
    } else if (s == "save") {
        const std::string& path = app->CURRENTPLAYLIST[b];
        ui.showFileDialog(kValueSavePlaylist, &ask, b, "Select playlist to save", getFileName(path), getFilePath(path),
                          0, kPlaylistFileTypes);
    } else if (s == "shuffle") {
        const std::string shuffle = "pl::Shuffle";
        ui.handleMouseClickSimple(SKINVALUE_SORTMENU, &shuffle, b, false, SKINBUTTON_LEFT);
        ui.handleMouseClickSimple(SKINVALUE_SORTMENU, &shuffle, b, true, SKINBUTTON_LEFT);
    }
}

// ---- 29 "files" ----

// F5 reloads the folder the file list shows; the key counts as used.
bool filesKey(VellmixSkinInterface& ui, SkinObject* object, int keyCode, const std::string&, bool, int, bool* used) {
    Vellmix* app = ui.app;
    if (!app || keyCode != kKeyF5) return false;
    const int b = listBrowser(object);
    TagCacheDirectory* folder = app->shownFileFolder[b];
    BrowserFolderSource* source = app->folderSource();
    if (folder && source) {
        source->getFolder(folder->path, true, true, true, 0);
        if (SkinListBox* box = app->fileListBox[b]) box->setWorking(true, 0.0);
    }
    *used = true;
    return false;
}

// Sets the busy indicator's progress, marking the list for redraw when it moved.
bool showProgress(SkinListBox* box, double progress) {
    if (box->workingProgress.load() == progress) return false;
    box->workingProgress = progress;
    box->dirty = true;
    return true;
}

// ---- 33 "autoadvance" ----

bool autoAdvanceFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    Vellmix* app = ui.app;
    if (!app) return false;
    if (!app->autoMix)
        *out = false;
    else if (c.spec() == "onedeck")
        *out = app->AUTOMIXMODE == 1;
    else if (c.spec() == "basic")
        *out = app->AUTOMIXMODE == 0;
    else
        *out = true;
    return true;
}

bool autoAdvanceText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    Vellmix* app = ui.app;
    if (!app) return false;
    if (c.spec() == "folder") {
        const std::string folder = autoPlayFolderPath(app);
        if (!folder.empty()) {
            *out = folderName(folder);
            return true;
        }
    }
    bool on = false;
    autoAdvanceFlag(ui, c, &on);
    *out = on ? "On" : "Off";
    return true;
}

void autoAdvancePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    if (c.button == SKINBUTTON_RIGHT) {
        SkinWindow* window = c.object->window ? c.object->window : c.window;
        ui.popupCustomMenu(window, c.eventPlayer, "autoplay", c.eventPlayer, std::string(), c.x, c.y, false, true);
        return;
    }
    if (!app->autoMix)
        for (VellmixPlayer* deck : app->decks)
            if (deck) deck->autoMixState = 0;
    app->autoMix = !app->autoMix;
    if (app->USEEXTERNALMIXER && !app->autoMix) app->setCrossfader(0.5, true);
}

// ---- 31 "playlistmenu" ----

// Besides the commands on the browser's playlist, a new named list: the name
// is asked for, the list made in the playlists folder and shown in the
// playlist list, where "Add" puts the selected songs.
void playlistMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app) return;
    const int b = clickBrowser(c.player);
    showMenu(ui, c,
             {headingRow("Current: " + getFileName(ui.app->CURRENTPLAYLIST[b]), b),
              menuRow("New Playlist...", "CreateCase", std::string(), b),
              menuRow("Clear Playlist", "Playlist", "clear", b), menuRow("Load Playlist", "Playlist", "load", b),
              menuRow("Save Playlist", "Playlist", "save", b), menuRow("Sort", "SortMenu", "pl", b),
              menuRow("Shuffle", "Playlist", "shuffle", b)},
             -1);
}

// ---- 32 "cases": the playlists menu ----

void casesPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    BrowserFolderSource* source = app ? app->folderSource() : nullptr;
    if (!source) return;
    const int b = clickBrowser(c.player);
    const std::string& s = c.spec();
    TagCacheDirectory* folder = app->playlistsFolder.empty()
                                    ? nullptr
                                    : source->getFolder(app->playlistsFolder, true, false, false, 0);
    if (!s.empty()) {
        const std::string inside = app->playlistsFolder + "/" + s;
        if (!app->playlistsFolder.empty() && isFolder(inside))
            folder = source->getFolder(inside, false, true, false, 0);
        else if (isFolder(s))
            folder = source->getFolder(s, false, true, false, 0);
    }
    std::vector<tMenuRow> rows;
    int bold = -1;
    if (folder) {
        std::string path = folder->path;
        if (!path.empty() && path.back() != '/') path += '/';
        std::vector<std::string> subfolders, files;
        browserFolderListing(folder, &subfolders, &files);
        for (const std::string& name : subfolders) rows.push_back(menuRow(name, "cases", path + name, b));
        for (const std::string& name : files) {
            if (strIsEqualCI(path + name, app->CURRENTPLAYLIST[b])) bold = int(rows.size());
            rows.push_back(menuRow(name, "LoadPlaylist", path + name, b));
        }
    }
    rows.push_back(menuRow("Create playlist...", "CreateCase", s.empty() ? std::string() : s + "/", b));
    showMenu(ui, c, rows, bold);
}

// ---- 34 "modemenu" ----

void modeMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const int b = clickBrowser(c.player);
    SkinWindow* window = c.object->window ? c.object->window : c.window;
    std::vector<tMenuRow> rows;
    int bold = -1;
    if (window && window->tabGroups.size() >= 2)
        for (SkinTab* tab : window->tabGroups[1]->tabs) {
            if (!tab) continue;
            const std::string specifier = window->name + ":" + tab->name;
            if (ui.getValueBool(SKINVALUE_TABSELECT, &specifier, b, window)) bold = int(rows.size());
            rows.push_back(menuRow(tab->name, "TabSelect", specifier, b));
        }
    showMenu(ui, c, rows, bold);
}

// ---- 35 "selectdrive" ----

void driveMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const int b = clickBrowser(c.player);
    std::vector<tMenuRow> rows = {menuRow("Home", "ChangeFolder", Vellmix::getUserFolder() + "/", b)};
    if (BrowserFolderSource* source = app->folderSource())
        for (const std::string& root : app->volumeRoots) {
            if (!isFolder(root)) continue;
            std::vector<std::string> volumes;
            browserFolderListing(source->getFolder(root, false, true, false, 0), &volumes, nullptr);
            for (const std::string& volume : volumes)
                rows.push_back(menuRow(volume, "ChangeFolder", root + volume + "/", b));
        }
    rows.push_back(menuRow("Other Directory...", "ChangeFolder", std::string(), b));
    showMenu(ui, c, rows, -1);
}

// ---- 36 "favouritedirectories" ----

void favouritesMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const int b = clickBrowser(c.player);
    const std::string value = c.spec() == "playlist" ? "LoadPlaylist" : "ChangeFolder";
    std::vector<tMenuRow> rows = {headingRow(" - Favourites -", b)};
    for (const std::string& folder : app->favoriteFolders) rows.push_back(menuRow(folderName(folder), value, folder, b));
    rows.push_back(menuRow("Add favourite...", "Keyboard", "pl_addfavouritefolder", b));
    rows.push_back(headingRow(" - History -", b));
    const std::vector<std::string>& history = app->browserHistory(b);
    size_t added = 0;
    for (auto it = history.rbegin(); it != history.rend() && added < kMaxHistoryRows; ++it) {
        const std::string& entry = *it;
        if (isLeftCI(entry, "search:") || isLeftCI(entry, "moviora:") || isLeftCI(entry, "medianet:")) continue;
        rows.push_back(menuRow(folderName(entry), value, entry, b));
        ++added;
    }
    showMenu(ui, c, rows, -1);
}

// ---- 37 "sortmenu" ----

void sortMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const int b = clickBrowser(c.player);
    std::vector<std::string> parts = strsplit(c.spec(), "::", -1);
    if (parts.empty()) parts.push_back(std::string());
    if (parts[0].empty()) parts[0] = "br";
    const bool files = parts[0] == "br";
    if (parts.size() >= 2) {
        TagCacheDirectory* folder = files ? app->shownFileFolder[b] : app->shownPlaylistFolder[b];
        if (!folder) return;
        folder->sort(parts[1], true);
        if (files) {
            app->LBSORTORDER[b] = parts[1];
            app->updateFileList(b);
        } else {
            app->updatePlaylist(b);
        }
        return;
    }
    std::vector<tMenuRow> rows;
    int bold = -1;
    for (const tPlaylistColumn& column : app->playlistColumns) {
        if (files && column.id == app->LBSORTORDER[b]) bold = int(rows.size());
        rows.push_back(menuRow(column.name, "SortMenu", parts[0] + "::" + column.id, b));
    }
    showMenu(ui, c, rows, bold);
}

// ---- 20 "moveable": volume events ----

// The path with "." parts dropped; "" when it has a ".." part.
std::string plainPath(const std::string& path) {
    std::string out = "/";
    for (const std::string& part : strsplit(path, "/", -1)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::string();
        out += part + "/";
    }
    return out;
}

// True when the folder lies below one of the removable-volume roots, as
// written and (when it exists) after links are resolved.
bool isVolumeFolder(Vellmix* app, const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    const std::string plain = plainPath(folder);
    if (plain.empty()) return false;
    char resolved[PATH_MAX];
    const bool exists = realpath(folder.c_str(), resolved) != nullptr;
    for (const std::string& rootIn : app->volumeRoots) {
        const std::string root = plainPath(rootIn);
        if (root.empty() || plain.size() <= root.size() || !isLeft(plain, root)) continue;
        if (!exists) return true;
        char rootResolved[PATH_MAX];
        if (!realpath(rootIn.c_str(), rootResolved)) continue;
        const std::string real = std::string(resolved) + "/", realRoot = std::string(rootResolved) + "/";
        if (real.size() > realRoot.size() && isLeft(real, realRoot)) return true;
    }
    return false;
}

void refillFolderLists(Vellmix* app) {
    for (int b = 0; b < Vellmix::kNbDecks; ++b)
        if (app->folderListBox[b]) app->updateFolderList(b);
}

void volumeEventPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const std::string& s = c.spec();
    const size_t split = s.find("||");
    const std::string event = s.substr(0, split);
    std::string volume = split == std::string::npos ? s : s.substr(split + 2);
    if (!volume.empty() && volume.back() != '/') volume += '/';
    if (!isVolumeFolder(app, volume)) return;
    const std::string database = volume + "tagcache.db";
    if (event == "queryremove") {
        if (app->tagCache)
            if (TagCacheDirectory* folder = app->tagCache->getFolderFromCacheOnly(volume);
                folder && folder->getProgress() == 1.0)
                folder->update();
        for (int b = 0; b < Vellmix::kNbDecks; ++b) {
            if (isLeftCI(app->CURRENTFOLDER[b], volume)) app->changeFolder(b, volume);
            if (isLeftCI(app->CURRENTPLAYLIST[b], volume)) app->updatePlaylist(b);
        }
        if (app->tagCache && isRegularFile(database)) app->tagCache->unmountDB(volume);
    } else if (event == "arrived") {
        if (app->tagCache && isRegularFile(database)) app->tagCache->mountDB(database, volume);
        refillFolderLists(app);
    } else if (event == "removed") {
        if (app->tagCache) app->tagCache->unmountDB(volume);
        refillFolderLists(app);
    }
}

// A busy list that shows no folder and is not being filled: nothing would
// ever end its bar, and a busy list is drawn every frame; the bar goes and
// the rows are drawn once more.
bool endIdleBusyBar(SkinListBox* box) {
    box->setWorking(false, 1.0);
    return true;
}

// True when the indicator moved (the list object is then to be redrawn).
bool followListLoading(VellmixSkinInterface& ui, SkinObject* object) {
    Vellmix* app = ui.app;
    if (!app || !object || object->type != SKINTYPE_LISTBOX) return false;
    const int b = listBrowser(object);
    if (object->value == SKINVALUE_PLAYLIST) {
        SkinListBox* box = app->playlistListBox[b];
        TagCacheDirectory* folder = app->shownPlaylistFolder[b];
        if (!box || !box->isWorking()) return false;
        if (!folder) return endIdleBusyBar(box);
        const double progress = folder->getProgress();
        const bool moved = showProgress(box, progress);
        if (progress == 1.0) {
            box->setWorking(false, 1.0);
            app->updatePlaylist(b);
        }
        return moved;
    }
    if (object->value == SKINVALUE_FILES) {
        SkinListBox* box = app->fileListBox[b];
        TagCacheDirectory* folder = app->shownFileFolder[b];
        // A fill running on the list thread, or asked for and not started
        // yet, owns the indicator.
        if (!box || !box->isWorking() || app->fileListFilling || app->fileListPending[b] || app->playlistUpdateRunning)
            return false;
        if (!folder) return endIdleBusyBar(box);
        const double progress = folder->getProgress();
        const bool moved = showProgress(box, progress * 0.9);
        if (progress == 1.0) {
            app->updateFileList(b);
            const int kind = folder->getSource();
            if ((kind == FOLDER_PLAYLIST || kind == FOLDER_ITUNES) && folder->getNbFolders() > 0)
                app->updateFolderList(b);
        }
        return moved;
    }
    return false;
}

void registerAll(VellmixValueRegistry& registry) {
    registry.at(SKINVALUE_MOVEABLE).press = volumeEventPress;
    tValueHandlers& search = registry.at(25);
    search.getStr = searchText;
    search.setStr = searchSetText;
    search.key = searchKey;
    tValueHandlers& playlist = registry.at(SKINVALUE_PLAYLIST);
    playlist.getStr = playlistText;
    playlist.jog = playlistJog;
    playlist.press = playlistPress;
    registry.at(SKINVALUE_FILES).key = filesKey;
    registry.at(SKINVALUE_PLAYLISTMENU).press = playlistMenuPress;
    registry.at(SKINVALUE_CASES).press = casesPress;
    tValueHandlers& autoAdvance = registry.at(SKINVALUE_AUTOADVANCE);
    autoAdvance.getBool = autoAdvanceFlag;
    autoAdvance.getStr = autoAdvanceText;
    autoAdvance.press = autoAdvancePress;
    registry.at(SKINVALUE_MODEMENU).press = modeMenuPress;
    registry.at(SKINVALUE_SELECTDRIVE).press = driveMenuPress;
    registry.at(SKINVALUE_FAVOURITEDIRECTORIES).press = favouritesMenuPress;
    registry.at(SKINVALUE_SORTMENU).press = sortMenuPress;
}
} // namespace browservalues
} // namespace

bool followBrowserListLoading(VellmixSkinInterface& ui, SkinObject* object) {
    return browservalues::followListLoading(ui, object);
}

// The list that feeds auto-mix, as the browser's values name it.
std::string autoPlayFolderPath(Vellmix* app) {
    TagCacheDirectory* folder = app ? app->getAutoPlayFolder() : nullptr;
    return folder ? folder->path : std::string();
}

void registerBrowserValues(VellmixValueRegistry& registry) {
    browservalues::registerAll(registry);
}
