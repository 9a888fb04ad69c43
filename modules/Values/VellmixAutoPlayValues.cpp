// Auto-play, karaoke and slide-show values: auto-play's mode, shuffle,
// repeat, start position and folder, karaoke mode with the singer names of
// the karaoke list, and the folder of the picture slide show that the video
// mix shows while no deck shows video.
//
// Threads: main thread (clicks, setters); getters also on a controller's
// thread (plain members that only the main thread writes).
#include "PictureSlideShow.h"
#include "SkinListBox.h"
#include "TagCacheDirectory.h"
#include "ID3v2Tag.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

#include <cmath>

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace autoplayvalues {

constexpr int kShuffle = 189, kMode = 190, kFolder = 191, kRepeat = 192, kStartPosition = 193, kKaraokeMode = 194,
              kSetSinger = 195, kSlideShowFolder = 196;
constexpr int kBasic = 0, kOneDeck = 1, kBeatMatching = 2, kFullyAutomatic = 3;

struct tModeName {
    const char* text;
    const char* specifier;
};
constexpr tModeName kModes[] = {
    {"Basic", "basic"}, {"One Deck", "onedeck"}, {"Beatmatching", "beatmatching"}, {"Fully Automatic", "fullyautomatic"}};

// The mode a specifier names, -1 for any other text.
int modeOf(const std::string& specifier) {
    for (int i = 0; i < 4; ++i)
        if (specifier == kModes[i].specifier) return i;
    return -1;
}

// ---- switches: 189 "autoplay_shuffle", 192 "autoplay_repeat", 194 "karaokemode" ----

template <bool Vellmix::*Member>
bool switchFlag(VellmixSkinInterface& ui, const tValueCall&, bool* out) {
    if (!ui.app) return false;
    *out = ui.app->*Member;
    return true;
}

template <bool Vellmix::*Member>
void switchPress(VellmixSkinInterface& ui, const tValueClick&) {
    if (ui.app) ui.app->*Member = !(ui.app->*Member);
}

// Karaoke plays one deck at a time: switching it sets the mode with it.
void karaokePress(VellmixSkinInterface& ui, const tValueClick&) {
    if (!ui.app) return;
    ui.app->karaokeMode = !ui.app->karaokeMode;
    ui.app->AUTOMIXMODE = ui.app->karaokeMode ? kOneDeck : kBasic;
}

// ---- 190 "autoplay_mode" ----

bool modeFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    const int mode = modeOf(c.spec());
    if (!ui.app || mode < 0) return false;
    *out = ui.app->AUTOMIXMODE == mode;
    return true;
}

bool modeText(VellmixSkinInterface& ui, const tValueCall&, std::string* out) {
    if (!ui.app) return false;
    const int mode = ui.app->AUTOMIXMODE;
    *out = mode >= 0 && mode < 4 ? kModes[mode].text : "";
    return true;
}

void modePress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app) return;
    int& mode = ui.app->AUTOMIXMODE;
    if (c.spec().empty())
        mode = mode == kBasic ? kBeatMatching : mode == kBeatMatching ? kFullyAutomatic : kBasic;
    else if (modeOf(c.spec()) >= 0)
        mode = modeOf(c.spec());
}

// ---- 191 "autoplay_folder" ----

void folderPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (ui.app) ui.app->autoPlayFolder = c.spec();
}

// ---- 193 "autoplay_startposition" ----

bool startFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    if (!ui.app || c.spec().empty()) return false;
    *out = ui.app->AUTOMIXSTARTPOSITION == strToDbl(c.spec());
    return true;
}

bool startNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = ui.app->AUTOMIXSTARTPOSITION;
    return true;
}

bool startSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    ui.app->AUTOMIXSTARTPOSITION = v;
    return true;
}

bool startText(VellmixSkinInterface& ui, const tValueCall&, std::string* out) {
    if (!ui.app) return false;
    *out = std::to_string(static_cast<long long>(std::trunc(ui.app->AUTOMIXSTARTPOSITION * 100.0))) + "%";
    return true;
}

void startPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (ui.app && !c.spec().empty()) ui.app->AUTOMIXSTARTPOSITION = strToDbl(c.spec());
}

// ---- 195 "setsinger" ----

// The list box a form consults and the folder it shows; false for a form
// that is none of "pl", "br" and folder "||" track.
bool singerSource(Vellmix* app, const std::string& form, int player, SkinListBox** box, TagCacheDirectory** folder) {
    if (form == "pl") {
        *box = app->playlistListBox[player];
        *folder = app->shownPlaylistFolder[player];
        return true;
    }
    if (form == "br") {
        *box = app->fileListBox[player];
        *folder = app->shownFileFolder[player];
        return true;
    }
    const size_t bar = form.find("||");
    if (bar == std::string::npos) return false;
    BrowserFolderSource* source = app->folderSource();
    *box = app->fileListBox[player];
    *folder = source ? source->getFolder(form.substr(0, bar), false, true, false, 0) : nullptr;
    return true;
}

// The folder entry of the list box's first selected row, -1 without one.
int selectedEntry(SkinListBox* box) {
    SkinListItem* row = box ? box->getSelectedItem(0) : nullptr;
    if (!row) return -1;
    const int count = box->getNbItems();
    for (int i = 0; i < count; ++i)
        if (box->getRow(unsigned(i)) == row) return i;
    return -1;
}

// The first entry of the folder whose file path is the track, -1 when none.
int entryOfTrack(TagCacheDirectory* folder, const std::string& track) {
    TagCacheDirectory::EntryLock lock(folder->entryLock());
    const unsigned count = folder->getNbTags();
    for (unsigned i = 0; i < count; ++i) {
        CID3v2Tag* tag = folder->getTag(i);
        if (tag && tag->path == track) return int(i);
    }
    return -1;
}

// Refills every list box of the four players that shows the folder.
void refillListsShowing(Vellmix* app, TagCacheDirectory* folder) {
    for (int p = 0; p < Vellmix::kNbDecks; ++p) {
        if (app->playlistListBox[p] && app->shownPlaylistFolder[p] == folder) app->updatePlaylist(p);
        if (app->fileListBox[p] && app->shownFileFolder[p] == folder) app->updateFileList(p);
    }
}

void singerPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    const std::string& spec = c.spec();
    if (!app || c.player < 0 || c.player >= Vellmix::kNbDecks) return;
    const size_t equals = spec.find('=');
    const bool folderForm = spec.find("||") != std::string::npos;
    // The answer of the question: the same form followed by "=" and the name.
    // The folder form may hold "=" in its paths, so only the text after "||"
    // is split there.
    std::string form = spec;
    bool answer = false;
    std::string name;
    if (folderForm) {
        const size_t bar = spec.find("||");
        const size_t eq = spec.find('=', bar + 2);
        answer = eq != std::string::npos;
        if (answer) {
            form = spec.substr(0, eq);
            name = spec.substr(eq + 1);
        }
    } else if (equals != std::string::npos) {
        answer = true;
        form = spec.substr(0, equals);
        name = spec.size() > 3 ? spec.substr(3) : "";
    }
    SkinListBox* box = nullptr;
    TagCacheDirectory* folder = nullptr;
    if (!singerSource(app, form, c.player, &box, &folder) || !folder) return;
    if (!answer) {
        int entry = selectedEntry(box);
        if (entry < 0) return;
        // The folder form consults the file list for its selection, but that
        // row belongs to another folder: the default answer is the singer of
        // the track's own entry.
        if (folderForm) entry = entryOfTrack(folder, form.substr(form.find("||") + 2));
        const std::string command = spec + "=%value%";
        ui.showInputBox(kSetSinger, &command, c.player, "Enter the name of the singer",
                        entry >= 0 ? folder->getSinger(entry) : "");
        return;
    }
    if (!folderForm) {
        const int entry = selectedEntry(box);
        if (entry < 0) return;
        folder->setSinger(entry, name);
        if (form == "pl")
            app->updatePlaylist(c.player);
        else
            app->updateFileList(c.player);
        return;
    }
    const int entry = entryOfTrack(folder, form.substr(form.find("||") + 2));
    if (entry >= 0) folder->setSinger(entry, name);
    refillListsShowing(app, folder);
}

// ---- 196 "pictureslideshow_folder" ----

void slideShowPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    if (c.spec().empty()) {
        const std::string command = "%value%";
        ui.showFolderDialog(kSlideShowFolder, &command, c.player, "Select folder to use for slideshow", "", "");
        return;
    }
    app->slideShowFolder = c.spec();
    if (!app->slideShow) app->slideShow = new PictureSlideShow();
    BrowserFolderSource* source = app->folderSource();
    app->slideShow->setFolder(source ? source->getFolder(c.spec(), true, false, false, 0) : nullptr);
}

} // namespace autoplayvalues
} // namespace

void registerAutoPlayValues(VellmixValueRegistry& registry) {
    using namespace autoplayvalues;
    registry.at(kShuffle).getBool = switchFlag<&Vellmix::autoPlayShuffle>;
    registry.at(kShuffle).press = switchPress<&Vellmix::autoPlayShuffle>;
    registry.at(kRepeat).getBool = switchFlag<&Vellmix::AUTOMIXREPEAT>;
    registry.at(kRepeat).press = switchPress<&Vellmix::AUTOMIXREPEAT>;
    registry.at(kKaraokeMode).getBool = switchFlag<&Vellmix::karaokeMode>;
    registry.at(kKaraokeMode).press = karaokePress;
    tValueHandlers& mode = registry.at(kMode);
    mode.getBool = modeFlag;
    mode.getStr = modeText;
    mode.press = modePress;
    registry.at(kFolder).press = folderPress;
    tValueHandlers& start = registry.at(kStartPosition);
    start.getBool = startFlag;
    start.getDbl = startNumber;
    start.setDbl = startSet;
    start.getStr = startText;
    start.press = startPress;
    registry.at(kSetSinger).press = singerPress;
    registry.at(kSlideShowFolder).press = slideShowPress;
}
