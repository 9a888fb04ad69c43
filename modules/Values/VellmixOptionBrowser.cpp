// The settings keys of the browser lists, tag writing, waveform colours,
// now-playing updates and the skin itself (value 21): the playlist
// double-click action, the list layouts (which also change the open song
// lists at once), the tag and timing switches, the skin menu and the skin
// switch, the skin zoom and the button that shows the settings folder.
//
// Every key here is for the application as a whole; only the skin menu uses
// the player (its rows carry it).
//
// The skin switch loads the chosen skin as the interface's pending skin; the
// front end swaps it in on its next frame. A choice that cannot give a
// working skin changes nothing and says why: a ".zip" skin (the skin loader
// reads no archives, so the front end would swap in an empty skin and the
// options window could not be reached again), a skin file that fails to
// load, and a name that would leave the skins folders ("/" or "..").
//
// Threads: as VellmixOptionKeys.h; the skin switch and the menu on the main
// thread only.
#include <dirent.h>

#include <algorithm>

#include "DesktopServices.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixOptionKeys.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

namespace {
namespace optionbrowser {

constexpr const char* kDoubleClickActions[] = {"Load Song to free deck", "Add to current playlist", "No action",
                                               "Preview song"};
constexpr uint32_t kHeaderGrey = 0xC0C0C0;
constexpr double kZoomLower = -2.0, kZoomUpper = 10.0;
constexpr size_t kSkinKeyLength = 5; // "Skin:"

bool yesNo(bool on, std::string* out) {
    *out = on ? "Yes" : "No";
    return true;
}

// ---- playlist double-click action ----

bool doubleClickText(const tOptionCall& c, std::string* out) {
    const int action = c.app.PLFILEDOUBLECLICKACTION;
    if (action < 0 || action > 3) return false;
    *out = kDoubleClickActions[action];
    return true;
}

// Load → add → preview → no action → load.
void doubleClickPress(const tOptionCall& c) {
    int& action = c.app.PLFILEDOUBLECLICKACTION;
    action = action == 0 ? 1 : action == 1 ? 3 : action == 3 ? 2 : 0;
}

// ---- list layouts: the flag, and the browsers' open song lists ----

template <bool SkinListBox::*Member>
void applyToSongLists(Vellmix& app, bool on, bool relayout) {
    for (int b = 0; b < Vellmix::kNbDecks; ++b)
        for (SkinListBox* box : {app.fileListBox[b], app.playlistListBox[b]}) {
            if (!box) continue;
            box->*Member = on;
            // Redrawn either way; setDirty(false) would clear the mark.
            if (relayout)
                box->setDirty(true);
            else
                box->dirty = true;
        }
}

bool columnText(const tOptionCall& c, std::string* out) { return yesNo(c.app.COLUMNMODE, out); }
bool columnFlag(const tOptionCall& c) { return c.app.COLUMNMODE; }
void columnRelease(const tOptionCall& c) {
    c.app.COLUMNMODE = !c.app.COLUMNMODE;
    applyToSongLists<&SkinListBox::showHeader>(c.app, c.app.COLUMNMODE, true);
}

bool sidePictureText(const tOptionCall& c, std::string* out) { return yesNo(c.app.SIDEPICTUREMODE, out); }
bool sidePictureFlag(const tOptionCall& c) { return c.app.SIDEPICTUREMODE; }
void sidePictureRelease(const tOptionCall& c) {
    c.app.SIDEPICTUREMODE = !c.app.SIDEPICTUREMODE;
    applyToSongLists<&SkinListBox::showPictures>(c.app, c.app.SIDEPICTUREMODE, false);
}

// ---- plain switches: a flag that a press flips ----

template <bool Vellmix::*Member>
bool switchText(const tOptionCall& c, std::string* out) {
    return yesNo(c.app.*Member, out);
}
template <bool Vellmix::*Member>
bool switchFlag(const tOptionCall& c) {
    return c.app.*Member;
}
template <bool Vellmix::*Member>
void switchPress(const tOptionCall& c) {
    c.app.*Member = !(c.app.*Member);
}

// Reading lengths while browsing is the tag database's setting too.
void readLengthPress(const tOptionCall& c) {
    switchPress<&Vellmix::READLENGTHWHILEBROWSING>(c);
    if (c.app.tagCache) c.app.tagCache->computeLengths = c.app.READLENGTHWHILEBROWSING;
}

// ---- skin zoom ----

bool zoomText(const tOptionCall& c, std::string* out) {
    const double zoom = c.app.SKINRESIZE;
    if (zoom == -2.0)
        *out = "Scale to fit screen";
    else if (zoom == -1.0)
        *out = "Automatic scaling";
    else if (zoom == 1.0)
        *out = "100% - Original Size";
    else
        *out = intToStr(int(zoom * 100.0)) + "%";
    return true;
}
double zoomGet(const tOptionCall& c) { return c.app.SKINRESIZE; }
// Applied when a skin is next set (Vellmix::updateAfterSkinLoad).
void zoomSet(const tOptionCall& c, double zoom) { c.app.SKINRESIZE = zoom; }
const tOptionNumber kZoom{zoomGet, kZoomLower, kZoomUpper, zoomSet};

// ---- skin menu ----

bool skinNameText(const tOptionCall& c, std::string* out) {
    *out = c.app.SKIN;
    return true;
}

// The plain file names of a folder (path without the final "/"): through the
// tag database's folder cache when there is one, else read from disk sorted.
// The second result is the folder's own path, ending in "/".
std::vector<std::string> filesOf(Vellmix& app, const std::string& folder, std::string* ownPath) {
    std::vector<std::string> names;
    if (app.tagCache) {
        TagCacheDirectory* dir = app.tagCache->getFolder(folder, true, true, false, 0);
        *ownPath = dir->path;
        for (unsigned i = 0, n = dir->getNbFiles(); i < n; ++i) names.push_back(dir->getFile(i));
        return names;
    }
    *ownPath = folder + "/";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (isRegularFile(*ownPath + e->d_name)) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

tOptionRow skinRow(const std::string& file) {
    const std::string name = file.substr(0, file.size() - 4);
    return {name, "Skin:" + name};
}

tOptionRow headerRow(const char* text) {
    tOptionRow row{text, "", kHeaderGrey, true};
    row.value.clear();
    return row;
}

void skinMenu(const tOptionCall& c) {
    std::vector<tOptionRow> rows;
    int bold = -1;
    std::string own;
    const std::vector<std::string> user = filesOf(c.app, c.app.supportFolder + "/skins", &own);
    if (!user.empty()) rows.push_back(headerRow(" -- User skins --"));
    for (const std::string& file : user) {
        // A ".zip" is listed only when no ".xml" of the same name is there.
        const bool xml = isRightCI(file, ".xml");
        const bool zip = isRightCI(file, ".zip") &&
                         std::find(user.begin(), user.end(), file.substr(0, file.size() - 4) + ".xml") == user.end();
        if (!xml && !zip) continue;
        rows.push_back(skinRow(file));
        if (bold < 0 && rows.back().text == c.app.SKIN) bold = int(rows.size()) - 1;
    }
    if (!user.empty()) rows.push_back(headerRow(" -- Default Skins --"));
    const bool userBold = bold >= 0;
    for (const std::string& file : filesOf(c.app, c.app.appFolder + "/skins", &own)) {
        if (!isRightCI(file, ".xml")) continue;
        rows.push_back(skinRow(file));
        if (!userBold && rows.back().text == c.app.SKIN) bold = int(rows.size()) - 1;
    }
    showOptionMenu(c, rows, bold);
}

// ---- skin switch ----

void refuseSkin(const std::string& name, const std::string& why) {
    messageBox(false, "Skin", "The skin \"" + name + "\" cannot be used: " + why);
}

void switchSkin(const tOptionCall& c) {
    const std::string name = c.spec.substr(kSkinKeyLength);
    // The name is a file name inside the skins folders, nothing more.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return;
    const std::string candidates[] = {c.app.supportFolder + "/skins/" + name + ".xml",
                                      c.app.supportFolder + "/skins/" + name + ".zip",
                                      c.app.appFolder + "/skins/" + name + ".xml"};
    const std::string* path = nullptr;
    for (const std::string& candidate : candidates)
        if (FileExist(candidate)) {
            path = &candidate;
            break;
        }
    if (!path) return;
    if (path == &candidates[1]) {
        refuseSkin(name, "it is a .zip archive. Unpack it into the skins folder as a .xml file and its folder.");
        return;
    }
    SkinInterface& ui = c.ui;
    Skin* older = ui.pendingSkin;
    std::string error;
    Skin* fresh = Skin::loadNewSkin(&ui, *path, &error);
    if (!fresh) {
        refuseSkin(name, error.empty() ? std::string("it does not load.") : error);
        return;
    }
    // A second switch before the front end's next frame replaces the first.
    if (older && older != fresh && older != ui.skin && older != c.app.skin) delete older;
    c.app.SKIN = name;
}

// ---- settings folder ----

void openSettingsFolder(const tOptionCall& c) { launchPath(c.app.supportFolder); }

template <bool Vellmix::*Member>
tOptionKey switchKey(const char* key) {
    return {key, switchText<Member>, switchFlag<Member>, switchPress<Member>};
}

const tOptionKey kKeys[] = {
    {"pldoubleclickaction", doubleClickText, nullptr, doubleClickPress},
    {"column mode", columnText, columnFlag, nullptr, columnRelease},
    {"sidepicturemode", sidePictureText, sidePictureFlag, nullptr, sidePictureRelease},
    {"readlengthwhilebrowsing", switchText<&Vellmix::READLENGTHWHILEBROWSING>,
     switchFlag<&Vellmix::READLENGTHWHILEBROWSING>, readLengthPress},
    switchKey<&Vellmix::ACCURATEMP3TIME>("accuratemp3time"),
    switchKey<&Vellmix::WRITETAGS>("writetags"),
    switchKey<&Vellmix::OVERWRITEREADONLYFILES>("overwritereadonlyfiles"),
    switchKey<&Vellmix::WAVEFORMCOLORED>("multicoloredwaveform"),
    switchKey<&Vellmix::WAVEFORMOVERVIEWCOLORED>("multicoloredwaveformoverview"),
    {"folderopenclosemode", nullptr, switchFlag<&Vellmix::FOLDEROPENCLOSEMODE>,
     switchPress<&Vellmix::FOLDEROPENCLOSEMODE>},
    {"msnstatusupdates", nullptr, switchFlag<&Vellmix::MSNSTATUSUPDATES>, switchPress<&Vellmix::MSNSTATUSUPDATES>},
    {"Skin", skinNameText, nullptr, skinMenu},
    {"Skin:", nullptr, nullptr, switchSkin},
    {"skinresize", zoomText, nullptr, nullptr, nullptr, &kZoom},
    {"opensettingsfolder", nullptr, nullptr, openSettingsFolder},
};

} // namespace optionbrowser
} // namespace

std::span<const tOptionKey> browserOptionKeys() { return optionbrowser::kKeys; }
