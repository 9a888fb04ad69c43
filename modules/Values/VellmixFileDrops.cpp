// Files dropped on skin objects and drags started from them: a dropped
// controller mapping or timecode table is offered for installation whatever
// the object; songs and playlists dropped on the browser's lists join them or
// open there (a drag inside one list reorders it); a drop box loads a deck or
// a sampler slot, and a deck's song dragged onto another deck's drop box
// continues there from the same position, loop and pitch.
//
// Dropped paths come from outside the program (the file manager): only
// regular files are read, an ".xml" is read up to 1 MiB, and a path that the
// "source||target" specifier of "copyfile" could not carry is refused.
//
// Threads: main thread (drops come from the front end's events).
#include <algorithm>
#include <cstdio>

#include "DesktopServices.h"
#include "PlatformIndependent.h"
#include "Sampler.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "TagCacheDirectory.h"
#include "ID3v2Tag.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace filedrops {

constexpr int kValuePlaylist = 26, kValueFoldersAndCases = 27, kValueFolders = 28, kValueFiles = 29;
constexpr int kValueCopyFile = 220, kValueDropBox = 226;
constexpr size_t kMaxMappingBytes = 1024 * 1024;

// Timecode tables the drop installs: the dropped name (lower case) and the
// name it gets in the per-user "vinylcontrol" folder, which is where the
// timecode settings look for them.
struct tTimecodeTable {
    const char* dropped;
    const char* installed;
};
constexpr tTimecodeTable kTimecodeTables[] = {
    {"finalscratch_binary.dat", "finalscratch_binary.dat"},
    {"traktorscratch_binary.dat", "traktorscratch_binary.dat"},
    {"ssl_binary.dat", "ssl_binary.dat"},
    {"ssl_binary_cd.dat", "ssl_binary_cd.dat"},
    {"virtualdj_binary.dat", "virtualdj_binary.dat"},
    {"mspinky.dat", "mspinky.dat"},
    {"vellmixvc.dat", "vellmix_vc.dat"},
};

// The first `limit` bytes of a regular file; false when it is no regular
// file or cannot be read.
bool readHead(const std::string& path, size_t limit, std::string* out) {
    if (!isRegularFile(path)) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->assign(limit, '\0');
    const size_t n = std::fread(out->data(), 1, limit, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    out->resize(n);
    return !failed;
}

// Folder prefix test without regard to letter case; the folder's own name
// must end where the prefix ends ("/a/Qelm Oru" does not hold "/a/Qelm Oru 2").
bool liesIn(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return isLeftCI(path, prefix);
}

// ---- installing ----

void installMapping(VellmixSkinInterface& ui, const std::string& path) {
    Vellmix* app = ui.app;
    std::string content;
    if (!readHead(path, kMaxMappingBytes, &content)) return;
    if (liesIn(path, app->supportFolder) || liesIn(path, app->appFolder)) return;
    const std::string lower = strtolower(content);
    if (lower.find("<device>") != std::string::npos && lower.find("<descriptor>") != std::string::npos) {
        // The answer copies through "source||target": a path holding "||"
        // would split in the wrong place.
        if (path.find("||") != std::string::npos) return;
        const std::string name = getFileName(path);
        const std::string target = app->supportFolder + "/devices/" + name;
        const std::string question = FileExist(target)
                                         ? "Do you want to overwrite this controller mapping? (" + name + ")"
                                         : "Do you want to install this controller mapping? (" + name + ")";
        const std::string specifier = path + "||" + target;
        ui.showDialogBox(kValueCopyFile, &specifier, 0, question);
        return;
    }
    if (lower.find("<skin>") != std::string::npos) {
        if (!messageBox(true, "Install skin?", "Do you want to install this skin?")) return;
        messageBox(false, "Under construction",
                   "This feature is still under construction. To install the skin, copy it to your skins folder "
                   "in the settings folder (Menu->Open settings dir)");
    }
}

void installTimecodeTables(Vellmix* app, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const std::string name = strtolower(getFileName(path));
        for (const tTimecodeTable& table : kTimecodeTables) {
            if (name != table.dropped) continue;
            if (isRegularFile(path) && copyFile(path, app->vinylControlFolder + "/" + table.installed, true))
                messageBox(false, "Installed VC plugin", std::string(table.installed) + " installed.");
            break;
        }
    }
}

// ---- rows ----

// The row of the box at a point of the window (skin units); below the last
// row, the last row. Takes the list lock.
SkinListItem* rowAtDrop(SkinListBox* box, SkinObject* object, float x, float y, bool lastBelow) {
    (void)x;
    std::lock_guard<std::recursive_mutex> guard(box->lock);
    if (box->rows.empty()) return nullptr;
    if (box->relayout) box->calculateItemPositions();
    const float ly = y - (object->rect ? object->rect->y1 : 0.0f);
    if (box->showHeader && ly < float(box->rowHeight)) return nullptr;
    for (SkinListItem* row : box->rows)
        if (float(row->top) + box->offsetY <= ly && ly <= float(row->bottom) + box->offsetY) return row;
    SkinListItem* last = box->rows.back();
    return lastBelow && ly > float(last->bottom) + box->offsetY ? last : nullptr;
}

int indexOf(SkinListBox* box, SkinListItem* row) {
    std::lock_guard<std::recursive_mutex> guard(box->lock);
    const auto it = std::find(box->rows.begin(), box->rows.end(), row);
    return it == box->rows.end() ? -1 : int(it - box->rows.begin());
}

std::string deckSong(VellmixPlayer* deck) { return deck && deck->player && deck->tag ? deck->tag->path : ""; }

// A song dropped before the row that auto-mix has already loaded as the
// next song takes that row's place on the deck.
void nextSongCheck(Vellmix* app, TagCacheDirectory* folder, SkinListItem* target, const std::string& dropped) {
    if (!app->isAutoMixOn() || !target || !folder || !folder->loaded) return;
    if (folder != app->getAutoPlayFolder()) return;
    const std::string next = songPathOfRow(app, target);
    for (int d = 0; d < 2; ++d) {
        VellmixPlayer* deck = app->decks[d];
        if (deck && deck->autoMixState == 2 && !next.empty() && deckSong(deck) == next)
            deck->loadSong(dropped, false, false);
    }
}

// ---- 26 "playlist", 29 "files" ----

void reorder(Vellmix* app, SkinListBox* box, TagCacheDirectory* folder, SkinListItem* target,
             const std::string& firstPath) {
    if (!target || target->selected) return;
    std::vector<SkinListItem*> moving;
    {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        moving = box->selection;
    }
    for (SkinListItem* row : moving) {
        const int from = indexOf(box, row), to = indexOf(box, target);
        if (from < 0 || to < 0) continue;
        if (folder && folder->loaded) folder->moveItem(from, to);
        box->moveItem(row, to);
    }
    box->setDirty(true);
    nextSongCheck(app, folder, target, firstPath);
}

bool songListDrop(VellmixSkinInterface& ui, SkinObject* object, int player, const std::vector<std::string>& paths,
                  float x, float y) {
    Vellmix* app = ui.app;
    if (!app || paths.empty()) return true;
    const bool files = object->value == kValueFiles;
    const int b = browserOfListObject(object);
    SkinListBox* box = ui.getListBox(object);
    BrowserFolderSource* source = app->folderSource();
    const std::string folderPath = files ? app->CURRENTFOLDER[b] : app->CURRENTPLAYLIST[b];
    TagCacheDirectory* folder = source && !folderPath.empty() ? source->getFolder(folderPath, false, true, false, 0)
                                                              : nullptr;
    SkinListItem* target = box ? rowAtDrop(box, object, x, y, true) : nullptr;

    // A drag from this list onto itself (the same rows coming back) reorders it.
    if (ui.dragging && ui.dragSource == object && ui.dragPlayer == b && ui.dragPaths.size() == paths.size()) {
        if (box) reorder(app, box, folder, target, paths.front());
        return true;
    }
    (void)player;
    int position = target && box ? indexOf(box, target) : -1;
    nextSongCheck(app, folder, target, paths.front());
    for (const std::string& path : paths) {
        if (TagCacheDirectory::isValidPlaylistType(path)) {
            if (files) {
                app->changeFolder(b, path);
            } else {
                app->CURRENTPLAYLIST[b] = path;
                app->updatePlaylist(b);
            }
            continue;
        }
        if (files)
            app->addFileToFolder(b, path, position);
        else
            app->addFileToPlaylist(b, path, position);
        if (position != -1) ++position;
    }
    // The other lists that show the same folder.
    for (int o = 0; o < Vellmix::kNbDecks; ++o) {
        const bool self = o == b;
        const bool showsPlaylist = folder && app->shownPlaylistFolder[o] == folder;
        const bool showsFolder = !folderPath.empty() && strIsEqualCI(app->CURRENTFOLDER[o], folderPath);
        if (showsPlaylist && (files || !self)) app->updatePlaylist(o);
        if (showsFolder && (!files || !self)) {
            if (app->folderListBox[o]) app->updateFolderList(o);
            if (app->fileListBox[o]) app->updateFileList(o);
        }
    }
    return true;
}

// ---- 27 "foldersandcases", 28 "folders" ----

bool folderListDrop(VellmixSkinInterface& ui, SkinObject* object, int, const std::vector<std::string>& paths,
                    float x, float y) {
    Vellmix* app = ui.app;
    if (!app || paths.empty()) return true;
    const int b = browserOfListObject(object);
    std::string rowPath;
    if (SkinListBox* box = ui.getListBox(object)) {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        if (SkinListItem* row = rowAtDrop(box, object, x, y, false))
            if (const std::string* cell = row->getColumnByName("Path")) rowPath = *cell;
    }
    if (!rowPath.empty() && TagCacheDirectory::isValidPlaylistType(rowPath))
        for (const std::string& path : paths)
            if (TagCacheDirectory::isValidFileType(path)) app->addFileToFolder(path, rowPath);
    for (const std::string& path : paths)
        if (TagCacheDirectory::isValidPlaylistType(path)) {
            app->changeFolder(b, path);
            break;
        }
    return true;
}

// ---- 226 "dropbox" ----

bool hasAction(const SkinObject* object, int action) {
    return object &&
           (object->leftAction == action || object->centerAction == action || object->rightAction == action);
}

// The target deck continues the source deck's song where it is.
void takeDeckState(VellmixPlayer* target, VellmixPlayer* source) {
    for (int param : {15, 13, 16}) target->setParam(param, source->getParam(param));
    target->cuePoint = source->cuePoint;
    target->setPosition(source->getPosition(), false);
    target->setParam(0, source->getParam(0));
    target->cuePoints = source->cuePoints;
    target->beatMarks = source->beatMarks;
    target->loops = source->loops;
    target->updateUserBeats();
    target->setPitch(source->getPitch(true), true);
    target->setPitchTo(source->getPitchTo());
}

// The deck continues the sampler slot's loop where the slot plays it.
void takeSamplerState(VellmixPlayer* target, Sampler* sampler, int slot) {
    const double loopStart = sampler->getSampleParam(slot, 13);
    const double rate = sampler->getSampleParam(slot, 4);
    if (loopStart < 0 || !(rate > 0)) return;
    target->setParam(15, sampler->getSampleParam(slot, 15));
    target->setParam(13, loopStart);
    target->setParam(16, 1);
    target->setPosition(loopStart / (rate / 1000.0) + sampler->getPosition(slot), false);
    target->setParam(0, sampler->getSampleParam(slot, 0));
}

bool dropBoxDrop(VellmixSkinInterface& ui, SkinObject* object, int player, const std::vector<std::string>& paths,
                 float, float) {
    Vellmix* app = ui.app;
    if (!app || paths.empty()) return true;
    const int p = object->player >= 0 && object->player < 8 ? object->player : player;
    const std::string& first = paths.front();
    if (strIsEqualCI(object->specifier, "sampler")) {
        if (app->sampler && p >= 0 && p < app->sampler->getNbSlots()) app->sampler->loadSample(p, first);
        return true;
    }
    const bool fromDeck = ui.dragging && hasAction(ui.dragSource, VellmixSkinInterface::ACTION_DRAGTRACK);
    const bool fromSampler = ui.dragging && hasAction(ui.dragSource, VellmixSkinInterface::ACTION_DRAGSAMPLER);
    if (fromDeck && ui.dragPlayer == p) return true; // a deck dropped onto itself
    if (p < 0 || p >= Vellmix::kNbDecks || !app->decks[p]) return true;
    VellmixPlayer* deck = app->decks[p];
    deck->loadSong(first, false, false);
    // The state follows only onto the song just loaded (a playing deck may
    // have asked first and kept its song).
    if (deckSong(deck) != first) return true;
    if (fromDeck) {
        const int s = ui.dragPlayer;
        VellmixPlayer* source = s >= 0 && s < Vellmix::kNbDecks ? app->decks[s] : nullptr;
        if (source && deckSong(source) == first) takeDeckState(deck, source);
    } else if (fromSampler) {
        const int slot = ui.dragPlayer;
        Sampler* sampler = app->sampler;
        if (sampler && slot >= 0 && slot < sampler->getNbSlots() && sampler->getSampleData(slot).sourceName == first)
            takeSamplerState(deck, sampler, slot);
    }
    return true;
}

} // namespace filedrops
} // namespace

bool VellmixSkinInterface::installDroppedFiles(const std::vector<std::string>& paths) {
    if (paths.empty() || !app) return false;
    const std::string& first = paths.front();
    if (isRightCI(first, ".xml")) {
        filedrops::installMapping(*this, first);
        return true;
    }
    if (isRightCI(first, ".dat")) {
        filedrops::installTimecodeTables(app, paths);
        return true;
    }
    return false;
}

void VellmixSkinInterface::startDragOperation(SkinObject* object, int player, const std::vector<std::string>& paths) {
    SkinInterface::startDragOperation(object, player, paths);
    if (!startFileDrag || paths.empty()) return;
    std::vector<const char*> texts;
    texts.reserve(paths.size());
    for (const std::string& path : paths) texts.push_back(path.c_str());
    startFileDrag(texts.data(), int(texts.size()));
}

void registerFileDropValues(VellmixValueRegistry& registry) {
    using namespace filedrops;
    registry.at(kValuePlaylist).drop = songListDrop;
    registry.at(kValueFiles).drop = songListDrop;
    registry.at(kValueFoldersAndCases).drop = folderListDrop;
    registry.at(kValueFolders).drop = folderListDrop;
    registry.at(kValueDropBox).drop = dropBoxDrop;
}
