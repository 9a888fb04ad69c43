// The browser's list boxes: which list object of the skin becomes which box
// (four browser slots, each with a folder list, a file list and a playlist
// list; one controller device list and one controller object list), their
// columns, row formats, icons, fonts and stored widths, and the active list
// that keys and jog wheels move.
//
// Boxes are made on the first request after the skin is ready and live until
// the application object goes; every skin object of the same value and slot
// shares one box. The skin objects never own them (SkinControl::ownedByObject
// is false). When a skin goes, releaseListBoxesFromSkin makes the boxes
// forget its objects, fonts and pictures; the next request of the new skin
// binds a box to its object, rectangle and window again.
//
// Main thread only (skin layout, drawing, keys, jog). Times are milliseconds
// of the program clock.
#include "Vellmix.h"
#include "VellmixBrowser.h"

#include "Picture.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "modTools.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int kValueMidiDevices = 186;
constexpr int kValueHidObjects = 187;
constexpr double kRecentlyDrawnMs = 4000.0;
constexpr int kTypeAheadColumn = 2;
constexpr float kColumnMargin = 30.0f; // pixels of a song list that no column gets

// The nine row icons of a list: the window's icon and the skin picture it
// falls back to.
struct tListIcon {
    SkinWindowIcon icon;
    const char* fallback;
};
const tListIcon kSongListIcons[9] = {
    {ICON_FILE, "file"},
    {ICON_FILE_NEW, "file_new"},
    {ICON_FILE_HOT, "file_hot"},
    {ICON_FILE_LINK, "file_lnk"},
    {ICON_FILE_PLAYED, "file_played"},
    {ICON_FILE_KARAOKE, "file"},
    {ICON_FILE_KARAOKE_PLAYED, "file_played"},
    {ICON_FILE_VIDEO, "file"},
    {ICON_FILE_VIDEO_PLAYED, "file_played"},
};
const tListIcon kFolderListIcons[9] = {
    {ICON_FOLDER_CLOSED, "folder_closed"},
    {ICON_FOLDER_OPEN, "folder_open"},
    {ICON_FOLDER_AUTOPLAY, "folder_autoplay"},
    {ICON_SMARTLIST_CLOSED, "folder_closed"},
    {ICON_SMARTLIST_OPEN, "folder_open"},
    {ICON_SMARTLIST_AUTOPLAY, "folder_autoplay"},
    {ICON_PLAYLIST_CLOSED, "folder_closed"},
    {ICON_PLAYLIST_OPEN, "folder_open"},
    {ICON_PLAYLIST_AUTOPLAY, "folder_autoplay"},
};

// The controller lists: columns and row formats.
struct tControllerList {
    int value;
    std::vector<std::string> columns;
    const char* leftFormat;
    const char* rightFormat;
};
const tControllerList kControllerLists[] = {
    {kValueMidiDevices, {"DeviceName", "ConfigName", "Connected", "DeviceNumber"}, "%[1]", "%[2]-[%[3]]"},
    {kValueHidObjects, {"Bytes", "Type", "Value", "ValueSpecifier", "Player"}, "%[2]-%[1]", "%[3]-%[4]-%[5]"},
};

bool isSongList(int value) { return value == SKINVALUE_FILES || value == SKINVALUE_PLAYLIST; }
bool isFolderList(int value) { return value == SKINVALUE_FOLDERSANDCASES || value == SKINVALUE_FOLDERS; }

// Ties a box to a skin object: its rectangle, and its window's arrow pictures.
void bindBox(SkinListBox* box, SkinObject* object, SkinRect* rect) {
    std::lock_guard<std::recursive_mutex> guard(box->lock);
    box->object = object;
    if (object) object->opaque = true;
    box->resize(rect);
    if (SkinWindow* window = object ? object->window : nullptr) {
        box->scrollUpPicture = window->scrollPictures[0];
        box->scrollUpSelectedPicture = window->scrollPictures[1];
        box->scrollDownPicture = window->scrollPictures[2];
        box->scrollDownSelectedPicture = window->scrollPictures[3];
    }
    box->setDirty(true);
}

} // namespace

SkinListBox* Vellmix::getListBox(SkinObject* object, SkinRect* rect, int slot) {
    if (slot < 0 || slot >= kNbDecks) slot = 0;
    if (!skinReady || !object) return nullptr;
    const int value = object->value;
    if (!rect) rect = object->rect;

    if (isFolderList(value)) {
        SkinListBox*& box = folderListBox[slot];
        if (box) {
            if (!box->object) { // made for a skin that has gone
                bindBox(box, object, rect);
                initListBox(value, object->window, slot);
            }
            return box;
        }
        box = new SkinListBox(skinInterface, rect, object);
        box->ownedByObject = false;
        box->setColumns({"Name", "Path"});
        initListBox(value, object->window, slot);
        updateFolderList(slot);
        return box;
    }

    if (isSongList(value)) {
        const bool files = value == SKINVALUE_FILES;
        SkinListBox*& box = files ? fileListBox[slot] : playlistListBox[slot];
        if (box) {
            if (!box->object) {
                bindBox(box, object, rect);
                initListBox(value, object->window, slot);
            }
            return box;
        }
        box = new SkinListBox(skinInterface, rect, object);
        box->ownedByObject = false;
        box->pictureCallback = browserRowPicture;
        box->pictureCallbackData = this;
        box->itemInfoCallback = browserItemPane;
        box->itemInfoCallbackData = this;
        box->listBoxInfoCallback = browserListPane; // its data: the folder on show, set by the fills
        // Columns: the loaded ones of the column table, in table order.
        std::vector<const tPlaylistColumn*> loaded;
        for (const tPlaylistColumn& column : playlistColumns)
            if (column.load) loaded.push_back(&column);
        std::vector<std::string> names;
        for (const tPlaylistColumn* column : loaded) names.push_back(column->name);
        box->setColumns(names);
        auto visibleHere = [&](const tPlaylistColumn* column) {
            return files ? column->visibleBrowser[slot] : column->visiblePlaylist[slot];
        };
        for (size_t k = 0; k < loaded.size(); ++k) box->setColumnVisible(unsigned(k), visibleHere(loaded[k]));
        const std::string& format = files ? browserFormat : playlistFormat;
        const size_t split = format.find("///");
        box->leftFormat = format.substr(0, split);
        if (split != std::string::npos) box->rightFormat = format.substr(split + 3);
        box->searchColumn = kTypeAheadColumn;
        initListBox(value, object->window, slot);
        box->showHeader = COLUMNMODE;
        box->showPictures = SIDEPICTUREMODE;
        const std::string stored = files ? LBFILES[slot] : LBPL[slot];
        box->initSettingsXML(stored);
        if (stored.empty() && skinInterface) {
            // No stored widths: each visible column as wide as its sample text.
            const float available = object->rect ? object->rect->width - kColumnMargin : 0.0f;
            CPicture scratch;
            scratch.create(1, 1);
            SkinFont* font = object->font ? object->font : box->font;
            for (size_t k = 0; k < loaded.size() && available > 0; ++k) {
                if (!visibleHere(loaded[k]) || loaded[k]->defaultLength.empty()) continue;
                float width = 0, height = 0;
                skinInterface->getTextSize(&scratch, loaded[k]->defaultLength, &width, &height, font);
                box->setColumnWidth(unsigned(k), width / available, false);
            }
            box->checkColumnWidths();
        }
        if (files)
            fileListShowFolder(slot);
        else
            playlistListShowPlaylist(slot);
        return box;
    }

    for (const tControllerList& kind : kControllerLists) {
        if (kind.value != value) continue;
        SkinObjectStateInfo* state = object->states[slot];
        if (state && state->control) return dynamic_cast<SkinListBox*>(state->control);
        SkinListBox*& box = value == kValueMidiDevices ? controllerDeviceListBox : learnListBox;
        if (!box) {
            SkinWindow* window = object->window;
            if (window && !window->scrollPictures[2] && skin)
                if (SkinWindow* playlist = skin->getWindow("playlist"))
                    std::copy(playlist->scrollPictures, playlist->scrollPictures + 4, window->scrollPictures);
            box = new SkinListBox(skinInterface, rect, object);
            box->ownedByObject = false;
        } else if (!box->object) {
            bindBox(box, object, rect);
        }
        box->setColumns(kind.columns);
        box->leftFormat = kind.leftFormat;
        box->rightFormat = kind.rightFormat;
        if (skin) {
            box->setFont(skin->getFontHandle("default"));
            box->setFontBold(skin->getFontHandle("defaultbold"));
        }
        if (value == kValueMidiDevices)
            updateMidiDevicesLB();
        else
            updateHIDDeviceObjectsLB();
        if (state) state->control = box;
        return box;
    }
    return nullptr;
}

void Vellmix::initListBox(int value, SkinWindow* window, int slot) {
    if (slot < 0 || slot >= kNbDecks) return;
    SkinListBox* box = value == SKINVALUE_FILES       ? fileListBox[slot]
                       : value == SKINVALUE_PLAYLIST  ? playlistListBox[slot]
                       : isFolderList(value)          ? folderListBox[slot]
                                                      : nullptr;
    if (!box) return;
    const tListIcon* table = isFolderList(value) ? kFolderListIcons : kSongListIcons;
    {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        // Rows keep pointing at the icon of their kind: remember each row's
        // place in the old vector.
        std::vector<int> rowIcons;
        for (SkinListItem* row : box->rows) {
            auto it = std::find(box->icons.begin(), box->icons.end(), row->icon);
            rowIcons.push_back(row->icon && it != box->icons.end() ? int(it - box->icons.begin()) : -1);
        }
        const std::vector<CPicture*> old = box->icons;
        box->icons.clear();
        for (int i = 0; i < 9; ++i)
            box->icons.push_back(
                getListBoxIcon(window, window ? window->icons[table[i].icon] : nullptr, table[i].fallback));
        for (size_t r = 0; r < box->rows.size(); ++r)
            if (rowIcons[r] >= 0) box->rows[r]->icon = box->icons[size_t(rowIcons[r])];
        // Pictures cut out for the old vector are this box's alone.
        for (CPicture* picture : old) {
            auto it = std::find(browserIcons.begin(), browserIcons.end(), picture);
            if (!picture || it == browserIcons.end()) continue;
            if (std::find(box->icons.begin(), box->icons.end(), picture) != box->icons.end()) continue;
            browserIcons.erase(it);
            delete picture;
        }
        box->setDirty(true);
    }
    if (!window) return;
    SkinFont* normal = window->playlistFont;
    SkinFont* selected = window->playlistFontSelected;
    if (value == SKINVALUE_PLAYLIST) {
        const int step = int(PLAYLISTFONTSIZEINC);
        if (normal) {
            playlistFontBase = normal;
            playlistFontBaseSize = normal->size;
            normal->changeFontSize(step);
        }
        if (selected) selected->changeFontSize(step);
    }
    if (normal) box->setFont(normal);
    if (selected) box->setFontBold(selected);
}

CPicture* Vellmix::getListBoxIcon(SkinWindow* window, SkinImageRef* icon, const std::string& fallback) {
    if (window && icon) {
        CPicture* picture = icon->constructPicture();
        if (picture) browserIcons.push_back(picture);
        return picture;
    }
    return skin ? skin->loadPicture(fallback) : nullptr;
}

bool Vellmix::lbContainsTags(SkinListBox* box) {
    if (!box) return false;
    for (int i = 0; i < kNbDecks; ++i)
        if (box == fileListBox[i] || box == playlistListBox[i]) return true;
    return false;
}

void Vellmix::plSwitchActive(int kind) {
    SkinListBox* choice = nullptr;
    if (kind == 1) {
        choice = playlistListBox[0];
    } else if (kind == 2) {
        choice = fileListBox[0];
    } else if (kind == 3) {
        choice = folderListBox[0];
    } else {
        // The lists drawn recently, in slot order; within a slot file list,
        // folder list, playlist list. The one after the active list wins.
        const double now = timeGetExactTime();
        SkinListBox* first = nullptr;
        bool afterActive = false;
        for (int s = 0; s < kNbDecks && !choice; ++s)
            for (SkinListBox* box : {fileListBox[s], folderListBox[s], playlistListBox[s]}) {
                if (!box || box->lastDrawTime < 0 || now - box->lastDrawTime >= kRecentlyDrawnMs) continue;
                if (!first) first = box;
                if (afterActive) {
                    choice = box;
                    break;
                }
                if (box == activeListBox) afterActive = true;
            }
        if (!choice) choice = first;
    }
    if (!choice)
        for (int s = 0; s < kNbDecks && !choice; ++s)
            for (SkinListBox* box : {fileListBox[s], folderListBox[s], playlistListBox[s]})
                if (box) {
                    choice = box;
                    break;
                }
    activeListBox = choice;
    // Keys go to the list when its window shows. A box that the last skin
    // made and the loaded skin has not asked for yet has no object here.
    SkinObject* object = choice ? choice->object : nullptr;
    SkinWindow* window = object ? object->window : nullptr;
    if (window && window->states[0].shown) {
        window->focusObject[0] = object;
        if (skin) {
            skin->focusWindow = window;
            skin->focusPlayer = 0;
        }
    }
}

namespace {
// A step extends the selection while Shift or Command is held now, as the
// skin interface saw the keys last (their releases may have gone elsewhere).
void takeModifiers(SkinListBox* box, SkinInterface* ui) {
    if (!ui) return;
    box->commandDown = ui->commandKeyDown;
    box->shiftDown = ui->shiftKeyDown;
}
} // namespace

void Vellmix::plScrollDown() {
    if (!activeListBox) plSwitchActive(0);
    if (!activeListBox) return;
    takeModifiers(activeListBox, skinInterface);
    activeListBox->moveDown(1);
}

void Vellmix::plScrollUp() {
    if (!activeListBox) plSwitchActive(0);
    if (!activeListBox) return;
    takeModifiers(activeListBox, skinInterface);
    activeListBox->moveUp(1);
}

void Vellmix::releaseListBoxesFromSkin() {
    // The increment is measured while the font still exists.
    refreshPlaylistFontSizeInc();
    playlistFontBase = nullptr;
    playlistFontBaseSize = 0;
    std::vector<SkinListBox*> boxes = {controllerDeviceListBox, learnListBox};
    for (int s = 0; s < kNbDecks; ++s)
        boxes.insert(boxes.end(), {fileListBox[s], folderListBox[s], playlistListBox[s]});
    for (SkinListBox* box : boxes) {
        if (!box) continue;
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        box->object = nullptr;
        box->rect = nullptr;
        // The skin's fonts go with it: the box takes fonts of its own until
        // the new skin's window gives it others.
        if (box->fontOwnedByCaller) {
            box->font = new SkinFont("");
            box->fontOwnedByCaller = false;
        }
        if (box->fontBoldOwnedByCaller) {
            box->fontBold = new SkinFont("<bold>yes</bold>");
            box->fontBoldOwnedByCaller = false;
        }
        box->scrollUpPicture = box->scrollUpSelectedPicture = nullptr;
        box->scrollDownPicture = box->scrollDownSelectedPicture = nullptr;
        box->setDirty(true);
    }
}

void Vellmix::deleteBrowsers() {
    std::vector<SkinListBox**> slots = {&controllerDeviceListBox, &learnListBox};
    for (int s = 0; s < kNbDecks; ++s) slots.insert(slots.end(), {&fileListBox[s], &folderListBox[s], &playlistListBox[s]});
    // A skin that outlives this object must not keep pointing at the boxes.
    if (skin)
        for (SkinWindow* window : skin->windows)
            for (SkinTabGroup* group : window->tabGroups)
                for (SkinTab* tab : group->tabs)
                    for (SkinObject* object : tab->objects)
                        for (SkinObjectStateInfo* state : object->states)
                            for (SkinListBox** slot : slots)
                                if (state && *slot && state->control == *slot) state->control = nullptr;
    for (SkinListBox** slot : slots) {
        delete *slot;
        *slot = nullptr;
    }
    activeListBox = nullptr;
    for (CPicture* picture : browserIcons) delete picture;
    browserIcons.clear();
    delete ownFolderSource;
    ownFolderSource = nullptr;
}

BrowserFolderSource* Vellmix::folderSource() {
    if (browserFolders) return browserFolders;
    // The file lists' fill thread asks too, possibly while the main thread
    // makes the first list boxes: the source is made once, under a lock.
    static std::mutex makeLock;
    std::lock_guard<std::mutex> guard(makeLock);
    if (!ownFolderSource && tagCache) ownFolderSource = new TagCacheFolderSource(tagCache);
    return ownFolderSource;
}

void Vellmix::initBrowsers(const std::string& waitList, const std::string& karaokeList) {
    const std::string music = getMusicFolder() + "/";
    for (int s = 0; s < kNbDecks; ++s) {
        CURRENTFOLDER[s] = music;
        LBSORTORDER[s] = "TPE1";
        CURRENTPLAYLIST[s] = s == 1 ? karaokeList : waitList;
    }
    if (volumeRoots.empty()) {
        const char* user = getenv("USER");
        std::string name = user ? user : "";
        if (name.empty()) name = getFileName(getUserFolder());
        volumeRoots = defaultVolumeRoots(name);
    }
}

std::vector<std::string>& Vellmix::browserHistory(int slot) {
    if (slot <= 0 || slot >= kNbDecks) return folderHistory;
    return browserHistories[slot - 1];
}
