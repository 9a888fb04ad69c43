// The browser's commands: load, save and create playlists and smart
// playlists, change folder, keep favourite folders, move, delete and copy
// files with the decks, the lists and the tag database kept in step, the
// song-list columns and the file-type filter of the file lists, and the
// headphone look-ahead time ("hyperdrive").
//
// A command that lacks its argument asks for it with a dialog; the answer
// comes back as a press of the same value (the interface's dialog-answer
// flag is then set). Skins, scripts, menu files and controller mappings can
// name any path, so a command that would replace an existing file (a move or
// copy onto it, a playlist saved over it) runs at once only for a dialog
// answer; a first click asks yes or no, naming the paths, and the Yes answer
// runs it. A typed playlist name holding "/" or ".." is refused. A move or
// copy that fails is told with the files and the reason.
//
// Threads: main thread (clicks come through the click frame).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinListBox.h"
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
namespace filecommands {

constexpr int kLoadPlaylist = 211, kSavePlaylist = 212, kChangeFolder = 213, kCreateCase = 214,
              kCreateSmartList = 215, kOpenTagEditor = 205, kMoveFile = 218, kDeleteFile = 219, kCopyFile = 220,
              kAddFavourite = 221, kRemoveFavourite = 222, kToggleBrowserColumn = 223,
              kTogglePlaylistColumn = 224, kFileTypeFilter = 225, kHyperdrive = 229;
constexpr double kMaxLookAheadMs = 300000.0;

int browserOf(int player) { return player >= 0 && player < Vellmix::kNbDecks ? player : 0; }

bool pathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// The source and destination of a "source||destination" specifier; false
// without "||", with an empty part or with equal paths.
bool splitPair(const std::string& s, std::string* from, std::string* to) {
    const size_t split = s.find("||");
    if (split == std::string::npos) return false;
    *from = s.substr(0, split);
    *to = s.substr(split + 2);
    return !from->empty() && !to->empty() && *from != *to;
}

// Asks yes or no before a command replaces a file; the Yes answer presses
// the value again with the same specifier.
void askBeforeReplacing(VellmixSkinInterface& ui, int value, const std::string& specifier, int browser,
                        const std::string& question) {
    ui.showDialogBox(value, &specifier, browser, question);
}

// Refills the lists of every browser that shows the folder.
void refillListsShowing(Vellmix* app, TagCacheDirectory* folder) {
    if (!folder) return;
    for (int b = 0; b < Vellmix::kNbDecks; ++b) {
        if (app->shownFileFolder[b] == folder && app->fileListBox[b]) app->updateFileList(b);
        if (app->shownPlaylistFolder[b] == folder && app->playlistListBox[b]) app->updatePlaylist(b);
    }
}

void refillFolderLists(Vellmix* app) {
    for (int b = 0; b < Vellmix::kNbDecks; ++b)
        if (app->folderListBox[b]) app->updateFolderList(b);
}

// ---- 211 "loadplaylist" ----

void loadPlaylistPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    const std::string& s = c.spec();
    if (!app || s.empty()) return;
    const int b = browserOf(c.player);
    app->CURRENTPLAYLIST[b] = s[0] == '/' || s.find(':') != std::string::npos ? s : app->playlistsFolder + "/" + s;
    app->updatePlaylist(b);
}

// ---- 212 "saveplaylist" ----

void savePlaylistPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    const std::string& target = c.spec();
    const int b = browserOf(c.player);
    TagCacheDirectory* folder = app ? app->shownPlaylistFolder[b].load() : nullptr;
    if (!folder || target.empty()) return;
    if (pathExists(target) && !ui.isDialogAnswerClick() && target != folder->path) {
        askBeforeReplacing(ui, kSavePlaylist, target, b, "Replace " + target + " with the playlist?");
        return;
    }
    // A list still loading is not saved as a part of itself: the DJ is told why.
    std::string why;
    if (!folder->storeToM3u(target, true, &why))
        app->tellPerformer("Playlist not saved",
                           "The playlist could not be saved to " + target + ": " + why + ". The file is unchanged.");
}

// ---- 213 "changefolder" ----

void changeFolderPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const int b = browserOf(c.player);
    if (c.spec().empty()) {
        const std::string ask = "%value%";
        ui.showFolderDialog(kChangeFolder, &ask, b, "Select folder...", "", "");
        return;
    }
    app->changeFolder(b, c.spec());
}

// ---- 214 "createcase", 215 "createsmartlist" ----

// The specifier of the last name question, to tell the typed name in its answer.
std::string& askedNameTemplate() {
    static std::string text;
    return text;
}

void askForName(VellmixSkinInterface& ui, int b, const std::string& specifier, const std::string& message) {
    askedNameTemplate() = specifier;
    ui.showInputBox(kCreateCase, &specifier, b, message, "");
}

// The typed part of an answer to the last name question; false when the
// specifier is not such an answer.
bool typedName(const std::string& s, std::string* name) {
    const std::string& asked = askedNameTemplate();
    const size_t mark = asked.find("%value%");
    if (mark == std::string::npos) return false;
    const std::string before = asked.substr(0, mark), after = asked.substr(mark + 7);
    if (s.size() < before.size() + after.size() || s.compare(0, before.size(), before) != 0 ||
        s.compare(s.size() - after.size(), after.size(), after) != 0)
        return false;
    *name = s.substr(before.size(), s.size() - before.size() - after.size());
    return true;
}

void createCasePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const int b = browserOf(c.player);
    std::string s = c.spec();
    if (ui.isDialogAnswerClick()) {
        std::string name;
        if (typedName(s, &name)) {
            askedNameTemplate().clear();
            if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
                strtrim(name).empty()) {
                app->log("Error: the playlist name " + name + " is refused");
                return;
            }
        }
    }
    std::string prefix;
    if (isLeftCI(s, "br:")) {
        prefix = s.substr(0, 3);
        s = s.substr(3);
    }
    const bool inFileList = !prefix.empty();
    if (isRightCI(s, ".spl")) {
        if (s.size() == 4 || s[s.size() - 5] == '/') {
            askForName(ui, b, prefix + s.substr(0, s.size() - 4) + "%value%.spl",
                       "Enter the name for the new smart playlist");
            return;
        }
        if (!app->createPlaylist(s, b, inFileList)) return;
        const std::string path = s[0] == '/' ? s : app->playlistsFolder + "/" + s;
        ui.handleMouseClickSimple(kOpenTagEditor, &path, b, false, SKINBUTTON_LEFT);
        ui.handleMouseClickSimple(kOpenTagEditor, &path, b, true, SKINBUTTON_LEFT);
        return;
    }
    if (s.empty() || s.back() == '/') {
        askForName(ui, b, prefix + s + "%value%", "Enter the name for the new playlist");
        return;
    }
    app->createPlaylist(s, b, inFileList);
}

void createSmartListPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const std::string smart = ".spl";
    ui.handleMouseClickSimple(kCreateCase, &smart, browserOf(c.player), false, SKINBUTTON_LEFT);
}

// ---- 218 "movefile" ----

// What a released deck was doing, to carry on with the moved file.
struct tDeckNote {
    int deck = 0;
    double playing = 0, pitch = 1, positionMs = 0, clockMs = 0;
};

// A deck that holds the whole song in memory with its analysis done does not
// read the file any more and keeps playing through the move.
bool keepsSongWithoutFile(VellmixPlayer* deck) {
    Player* p = deck->player;
    if (deck->kind != 1 || !p || p->getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5) return false;
    const double stripes = p->getParameter(PLAYERPARAM_STRIPE_MAX);
    return stripes > 0 && p->getParameter(PLAYERPARAM_STRIPE_POS) + 1 >= stripes;
}

void moveFileAsk(VellmixSkinInterface& ui, const std::string& spec, int b) {
    std::string s = spec;
    if (s == "tag") s = ui.app && ui.app->decks[b] && ui.app->decks[b]->tag ? ui.app->decks[b]->tag->path : "";
    if (s.empty()) return;
    std::string ext = s.size() >= 4 ? s.substr(s.size() - 4) : s;
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    const std::string specifier = s + "||%value%";
    ui.showFileDialog(kMoveFile, &specifier, b, "Move file...", getFileName(s), getFilePath(s), 0,
                      ext + " files|*." + ext);
}

void moveFilePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const int b = browserOf(c.player);
    const std::string& spec = c.spec();
    if (spec.find("||") == std::string::npos) {
        moveFileAsk(ui, spec, b);
        return;
    }
    std::string from, to;
    if (!splitPair(spec, &from, &to)) return;
    if (pathExists(to) && !ui.isDialogAnswerClick()) {
        askBeforeReplacing(ui, kMoveFile, spec, b, "Replace " + to + " with " + from + "?");
        return;
    }
    std::vector<tDeckNote> notes;
    for (int d = 0; d < Vellmix::kNbDecks; ++d) {
        VellmixPlayer* deck = app->decks[d];
        if (!deck || !deck->player || !deck->tag || !strIsEqualCI(deck->tag->path, from)) continue;
        if (keepsSongWithoutFile(deck)) continue;
        tDeckNote note;
        note.deck = d;
        note.playing = deck->getParam(0);
        note.pitch = deck->getPitch(false);
        note.positionMs = deck->getPosition();
        note.clockMs = timeGetExactTime();
        notes.push_back(note);
        deck->closeSong();
    }
    if (renameFile(from, to)) {
        if (app->tagCache) {
            app->tagCache->moveFile(from, to);
            TagCacheDirectory* source = app->tagCache->getFolderFromCacheOnly(getFilePath(from));
            TagCacheDirectory* target = app->tagCache->getFolderFromCacheOnly(getFilePath(to));
            refillListsShowing(app, source);
            if (target != source) refillListsShowing(app, target);
            // The destination's listing is read again; the busy lists refill when it is done.
            if (BrowserFolderSource* folders = app->folderSource()) {
                TagCacheDirectory* reread = folders->getFolder(getFilePath(to), true, true, true, 0);
                for (int b = 0; b < Vellmix::kNbDecks; ++b)
                    if (app->shownFileFolder[b] == reread && app->fileListBox[b])
                        app->fileListBox[b]->setWorking(true, 0.0);
            }
        }
        for (CID3v2Tag* tag : app->editedTags)
            if (tag && strIsEqualCI(tag->path, from)) tag->path = to;
    } else {
        const int error = errno;
        const std::string why = error == EXDEV ? "it lies on another drive, and a move between drives is not made (a "
                                                 "copy is)"
                                               : std::strerror(error);
        app->tellPerformer("File not moved", from + " could not be moved to " + to + ": " + why +
                                                 ". It stays where it was" +
                                                 (notes.empty() ? "." : ", and the deck that held it plays it on."));
        to = from;
    }
    // Every deck that held the file carries on with it, each from its own state.
    for (const tDeckNote& note : notes) {
        VellmixPlayer* deck = app->decks[note.deck];
        deck->loadSong(to, false, false);
        deck->setPitch(note.pitch, true);
        double position = note.positionMs;
        if (note.playing >= 0.5) position += (timeGetExactTime() - note.clockMs) * note.pitch;
        deck->setPosition(position, false);
        deck->setParam(0, note.playing);
    }
}

// ---- 219 "deletefile" ----

void deleteFilePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    const std::string& s = c.spec();
    if (!app || s.empty()) return;
    // Asked first: a file the user keeps leaves the decks as they were. The
    // Trash takes a file that a deck still has open.
    if (!deleteFile(s, true)) return;
    for (VellmixPlayer* deck : app->decks)
        if (deck && deck->tag && strIsEqualCI(deck->tag->path, s)) deck->closeSong();
    TagCacheDirectory* folder = nullptr;
    if (BrowserFolderSource* source = app->folderSource()) folder = source->getFolder(getFilePath(s), false, true, true, 0);
    if (!folder && app->tagCache) folder = app->tagCache->getFolderFromCacheOnly(s);
    if (!folder) return;
    if (app->tagCache) app->tagCache->deleteFile(s);
    for (int b = 0; b < Vellmix::kNbDecks; ++b) {
        if (app->CURRENTFOLDER[b] == s) app->CURRENTFOLDER[b] = folder->path;
        if (app->CURRENTPLAYLIST[b] == s) app->CURRENTPLAYLIST[b] = folder->path;
        SkinListBox* files = app->fileListBox[b];
        SkinListBox* playlist = app->playlistListBox[b];
        if (files && (app->shownFileFolder[b] == folder || app->CURRENTFOLDER[b] == folder->path ||
                      app->activeListBox == files))
            app->updateFileList(b);
        if (playlist && (app->shownPlaylistFolder[b] == folder || app->CURRENTPLAYLIST[b] == folder->path ||
                         app->activeListBox == playlist))
            app->updatePlaylist(b);
        if (app->folderListBox[b]) app->updateFolderList(b);
    }
}

// ---- 220 "copyfile" ----

void copyFilePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    std::string from, to;
    if (!app || !splitPair(c.spec(), &from, &to)) return;
    const int b = browserOf(c.player);
    if (pathExists(to) && !ui.isDialogAnswerClick()) {
        askBeforeReplacing(ui, kCopyFile, c.spec(), b, "Replace " + to + " with a copy of " + from + "?");
        return;
    }
    std::string why;
    if (!copyFile(from, to, true, &why)) {
        app->tellPerformer("File not copied", from + " could not be copied to " + to + ": " + why + ".");
        return;
    }
    if (BrowserFolderSource* source = app->folderSource()) source->getFolder(getFilePath(to), true, false, true, 0);
}

// ---- 221 "addfavouritefolder", 222 "removefavouritefolder" ----

void addFavouritePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const int b = browserOf(c.player);
    std::string folder = c.spec();
    if (folder.empty()) {
        const std::string ask = "%value%";
        ui.showFolderDialog(kAddFavourite, &ask, b, "Select folder to add to favorites...", "", "");
        return;
    }
    if (folder.back() != '/' && !TagCacheDirectory::isValidPlaylistType(folder)) folder += '/';
    for (const std::string& known : app->favoriteFolders)
        if (strIsEqualCI(known, folder)) return;
    app->favoriteFolders.push_back(folder);
    if (app->tagCache) app->tagCache->buildTagCache(folder);
    app->changeFolder(b, folder);
    refillFolderLists(app);
}

void removeFavouritePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app || c.spec().empty()) return;
    std::vector<std::string>& favourites = app->favoriteFolders;
    for (auto it = favourites.begin(); it != favourites.end(); ++it)
        if (strIsEqualCI(*it, c.spec())) {
            favourites.erase(it);
            break;
        }
    refillFolderLists(app);
}

// ---- 223 "togglebrowsercolumn", 224 "toggleplaylistcolumn" ----

bool& shownIn(tPlaylistColumn& column, bool files, int b) {
    return files ? column.visibleBrowser[b] : column.visiblePlaylist[b];
}

// Walks the column table: a name toggles that column, "Move Left: " and
// "Move Right: " with a name exchange it with its visible neighbour. No list
// of the kind is left without a visible column for the browser. Then every
// list gets the loaded columns and is refilled.
void applyColumnToggle(Vellmix* app, const std::string& s, int b, bool files) {
    std::vector<tPlaylistColumn>& table = app->playlistColumns;
    int count = 0;
    size_t lastVisible = 0, toggled = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        tPlaylistColumn& column = table[i];
        if (column.name == s) {
            bool& shown = shownIn(column, files, b);
            shown = !shown;
            if (column.visibleBrowser[b] || column.visiblePlaylist[b]) column.load = true;
            toggled = i;
            if (count > 0) break;
        } else if ("Move Left: " + column.name == s) {
            std::swap(table[i], table[lastVisible]);
            ++count;
            break;
        } else if ("Move Right: " + column.name == s) {
            for (size_t j = i + 1; j < table.size(); ++j)
                if (shownIn(table[j], files, b)) {
                    ++count;
                    std::swap(table[i], table[j]);
                    break;
                }
            break;
        }
        if (shownIn(table[i], files, b)) {
            ++count;
            lastVisible = i;
        }
    }
    if (count == 0 && toggled < table.size()) {
        shownIn(table[toggled], files, b) = true;
        table[toggled].load = true;
    }
    std::vector<std::string> names;
    std::vector<const tPlaylistColumn*> loaded;
    for (const tPlaylistColumn& column : table)
        if (column.load) {
            names.push_back(column.name);
            loaded.push_back(&column);
        }
    for (int k = 0; k < Vellmix::kNbDecks; ++k) {
        if (SkinListBox* box = app->fileListBox[k]) {
            box->setColumns(names);
            app->updateFileList(k);
            for (size_t n = 0; n < loaded.size(); ++n) box->setColumnVisible(unsigned(n), loaded[n]->visibleBrowser[k]);
        }
        if (SkinListBox* box = app->playlistListBox[k]) {
            box->setColumns(names);
            app->updatePlaylist(k);
            for (size_t n = 0; n < loaded.size(); ++n)
                box->setColumnVisible(unsigned(n), loaded[n]->visiblePlaylist[k]);
        }
    }
}

void toggleBrowserColumnPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (ui.app) applyColumnToggle(ui.app, c.spec(), browserOf(c.player), true);
}

void togglePlaylistColumnPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (ui.app) applyColumnToggle(ui.app, c.spec(), browserOf(c.player), false);
}

// ---- 225 "filetypefilter" ----

bool filterFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    Vellmix* app = ui.app;
    if (!app) return false;
    const bool a = app->showAudioFiles, v = app->showVideoFiles, k = app->showKaraokeFiles;
    const std::string& s = c.spec();
    if (s == "audio") *out = a;
    else if (s == "video") *out = v;
    else if (s == "karaoke") *out = k;
    else if (s == "showall") *out = a && v && k;
    else if (s == "audioonly") *out = a && !v && !k;
    else if (s == "videoonly") *out = v && !a && !k;
    else if (s == "karaokeonly") *out = k && !a && !v;
    else return false;
    return true;
}

void filterPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    bool& a = app->showAudioFiles;
    bool& v = app->showVideoFiles;
    bool& k = app->showKaraokeFiles;
    const std::string& s = c.spec();
    if (s == "audio") a = !a;
    else if (s == "video") v = !v;
    else if (s == "karaoke") k = !k;
    else if (s == "audioonly") a = true, v = false, k = false;
    else if (s == "videoonly") a = false, v = true, k = false;
    else if (s == "karaokeonly") a = false, v = false, k = true;
    else if (s == "showall") a = v = k = true;
    for (int b = 0; b < Vellmix::kNbDecks; ++b)
        if (app->fileListBox[b]) app->updateFileList(b);
}

// ---- 229 "hyperdrive" ----

bool lookAheadNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = ui.app->hyperdrive.get();
    return true;
}
bool lookAheadMin(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = 0;
    return true;
}
bool lookAheadMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = kMaxLookAheadMs;
    return true;
}
bool lookAheadRelative(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    double ms = 0;
    if (!lookAheadNumber(ui, c, &ms)) return false;
    *out = ms / kMaxLookAheadMs;
    return true;
}
bool lookAheadText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    double ms = 0;
    if (!lookAheadNumber(ui, c, &ms)) return false;
    *out = ms <= 0 ? "Off" : "+" + strFromTime(ms / 1000.0, 1);
    return true;
}
bool lookAheadSet(VellmixSkinInterface& ui, const tValueCall&, double number) {
    if (!ui.app) return false;
    ui.app->hyperdrive = number;
    return true;
}
bool lookAheadSetRelative(VellmixSkinInterface& ui, const tValueCall& c, double position) {
    return lookAheadSet(ui, c, std::min(1.0, std::max(0.0, position)) * kMaxLookAheadMs);
}
bool lookAheadReset(VellmixSkinInterface& ui, const tValueCall& c) { return lookAheadSet(ui, c, 0); }
void lookAheadPress(VellmixSkinInterface&, const tValueClick&) {}

void registerAll(VellmixValueRegistry& registry) {
    registry.at(kLoadPlaylist).press = loadPlaylistPress;
    registry.at(kSavePlaylist).press = savePlaylistPress;
    registry.at(kChangeFolder).press = changeFolderPress;
    registry.at(kCreateCase).press = createCasePress;
    registry.at(kCreateSmartList).press = createSmartListPress;
    registry.at(kMoveFile).press = moveFilePress;
    registry.at(kDeleteFile).press = deleteFilePress;
    registry.at(kCopyFile).press = copyFilePress;
    registry.at(kAddFavourite).press = addFavouritePress;
    registry.at(kRemoveFavourite).press = removeFavouritePress;
    registry.at(kToggleBrowserColumn).press = toggleBrowserColumnPress;
    registry.at(kTogglePlaylistColumn).press = togglePlaylistColumnPress;
    tValueHandlers& filter = registry.at(kFileTypeFilter);
    filter.getBool = filterFlag;
    filter.press = filterPress;
    tValueHandlers& look = registry.at(kHyperdrive);
    look.getDbl = lookAheadNumber;
    look.getMin = lookAheadMin;
    look.getMax = lookAheadMax;
    look.getRelative = lookAheadRelative;
    look.getStr = lookAheadText;
    look.setDbl = lookAheadSet;
    look.setRelative = lookAheadSetRelative;
    look.reset = lookAheadReset;
    look.press = lookAheadPress;
}

} // namespace filecommands
} // namespace

void registerFileCommandValues(VellmixValueRegistry& registry) {
    filecommands::registerAll(registry);
}
