// The song lists' information panes and row pictures: the pane of the folder
// or playlist a list shows (picture, totals, years, common artist and album,
// file times, a smart list's lines), the pane of one song (picture, title,
// details, last play, stored waveform strip) and the cover picture of a row.
//
// Threads: the panes are drawn on the main thread by the list box; the row
// picture is asked for by the list box's picture loading thread and takes the
// class-wide picture lock. Coordinates are pixels of the target picture;
// colours are 0x00BBGGRR words; times are shown in the local time zone.
#include "Vellmix.h"

#include <climits>
#include <map>
#include <set>

#include "ID3v2Tag.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixBrowser.h"
#include "VellmixSongLists.h"
#include "modTools.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kLabel = 0xC0C0C0;
constexpr uint32_t kLength = 0xC8C8C8;
constexpr uint32_t kFooter = 0xACACAC;
constexpr uint32_t kWaveBar = 0xC06480;
constexpr uint32_t kWaveGrey = 0x5A5A5A;
constexpr int kShorten = 1;
constexpr int kAlignRight = 2;

// A pane's three fonts, made on first use and kept for the program's life.
struct tPaneFonts {
    SkinFont* large = nullptr;
    SkinFont* normal = nullptr;
    SkinFont* small = nullptr;
    void make() {
        if (large) return;
        large = new SkinFont("<face>Arial</face><size>18</size><bold>yes</bold>");
        normal = new SkinFont("<face>Arial</face><size>14</size><bold>yes</bold>");
        small = new SkinFont("<face>Arial</face><size>10</size><bold>no</bold>");
    }
};

// Text drawing with the pane conventions: left-aligned, not shortened, box
// height 18 for the large font and 14 otherwise, unless given.
struct tPaneText {
    CPicture* target;
    SkinInterface* ui;
    const tPaneFonts& fonts;
    void operator()(const std::string& text, int x, int y, int width, uint32_t color, SkinFont* font,
                    int mode = 0, int align = 0, int height = -1) const {
        if (height < 0) height = font == fonts.large ? 18 : 14;
        // drawTextOnPic takes the box's width and height, not its far corner.
        ui->drawTextOnPic(target, text, float(x), float(y), float(width), float(height), color, font, nullptr, mode,
                          align);
    }
};

bool hasPicture(const CPicture* p) { return p && p->width > 0; }

// The stored overview waveforms of the songs the pane showed, asked of the
// library's reading thread (the main thread reads no library row) and kept
// once answered; an answer that could not be read is asked again at the next
// drawing. Main thread.
struct PaneWave {
    std::string wave;
    int incomplete = 0;
};
std::map<std::string, PaneWave> paneWaves;  // path "|" stripes -> answered waveform
std::set<std::string> paneWavesAsked;       // asked and not answered yet

const PaneWave& paneWave(Vellmix* app, const std::string& path, int stripes) {
    static const PaneWave none;
    const std::string key = path + "|" + std::to_string(stripes);
    if (const auto at = paneWaves.find(key); at != paneWaves.end()) return at->second;
    if (!paneWavesAsked.insert(key).second) return none;
    if (paneWaves.size() > 256) paneWaves.clear();
    TagCache* cache = app->tagCache;
    cache->askWaveForm(path, stripes, [app, cache, key, path, stripes](const TagCache::WaveFormRow& row) {
        paneWavesAsked.erase(key);
        if (!row.found && cache->knownWaveForm(path, stripes) != 0) return;  // not read: asked again
        paneWaves[key] = {row.found ? row.stripes : std::string(), row.incomplete};
        // A list box redraws its picture only when dirty: the boxes showing
        // a pane draw it again with the waveform.
        for (int slot = 0; slot < Vellmix::kNbDecks; ++slot)
            for (SkinListBox* box : {app->playlistListBox[slot], app->fileListBox[slot]})
                if (box && box->showItemInfo) box->setDirty(true);
        if (app->drawFrameSoon) app->drawFrameSoon();
    });
    return none;
}

// The panes draw into the list box's own picture, which the box then puts on
// the screen whole: pictures and bars go into its pixels (the interface's GL
// drawing would land on the screen under that picture and be covered).
void copyPicture(CPicture* target, CPicture* picture, int x, int y) {
    CPicture::bitblt(target, x, y, picture->width, picture->height, picture, 0, 0);
}

std::string lengthText(CID3v2Tag* tag) { return strFromTime(double(strToInt(tag->getFrameCopy("TLEN")) / 1000), 0); }

} // namespace

// ---- the folder pane ----

void browserListPane(CPicture* target, SkinInterface* ui, SkinListBox*, tagRECT r, void* data) {
    TagCacheDirectory* folder = static_cast<TagCacheDirectory*>(data);
    if (!folder || !ui || !target) return;
    static tPaneFonts fonts;
    fonts.make();
    const tPaneText text{target, ui, fonts};
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;

    int M = songPanePictureSize(R - L, B - T);
    std::string name = folder->path;
    if (!name.empty() && name.back() == '/') name.pop_back();
    name = getFileName(name);
    CPicture* picture = folder->getPicture(M, M);
    if (hasPicture(picture)) {
        copyPicture(target, picture, L + 5, T + 5);
        text(name, L + M + 15, T + 5, R - M - 15, kWhite, fonts.large);
    } else {
        text(name, L + 10, T + 5, R - 10, kWhite, fonts.large);
        M = 40;
    }

    // Totals over the entries.
    int64_t totalMs = 0;
    int minYear = INT_MAX, maxYear = 0;
    std::string artist, album;
    bool sameArtist = true, sameAlbum = true;
    unsigned count = 0;
    {
        TagCacheDirectory::EntryLock entries(folder->entryLock());
        count = folder->getNbTags();
        auto common = [](const std::string& value, std::string& first, bool& same) {
            if (first.empty()) first = value;
            else if (value != first) same = false;
        };
        for (unsigned i = 0; i < count; ++i) {
            CID3v2Tag* tag = folder->getTag(i);
            if (!tag) continue;
            totalMs += strToInt(tag->getFrameCopy("TLEN"));
            const int year = tag->getYear();
            if (year > 0) {
                minYear = std::min(minYear, year);
                maxYear = std::max(maxYear, year);
            }
            common(tag->getFrameCopy("TPE1"), artist, sameArtist);
            common(tag->getFrameCopy("TALB"), album, sameAlbum);
        }
    }
    const std::string total = strFromTime(double(totalMs / 1000), 0);
    text(total, L + 10, T + 5, R - L - 15, kLength, fonts.large, 0, kAlignRight);

    auto row = [&](const std::string& label, const std::string& value, int y) {
        if (!label.empty()) text(label, L + 5, y, 90, kLabel, fonts.normal);
        text(value, L + 100, y, R - L - 90, kWhite, fonts.normal);
    };
    const int Y = T + M + 10;
    row("# of items", intToStr(int(count)), Y);
    row("Total Play Time:", total, Y + 15);
    int C = Y + 30;
    if (sameArtist && !artist.empty()) {
        C = Y + 45;
        row("Artist:", artist, C);
    }
    if (sameAlbum && !album.empty()) {
        C += 15;
        row("Album:", album, C);
    }
    if (maxYear > 0) {
        C += 15;
        row("Year:", minYear == maxYear ? intToStr(minYear) : intToStr(minYear) + "-" + intToStr(maxYear), C);
    }
    int line = C;
    time_t modified = 0, created = 0;
    if (folder->source == FOLDER_PLAYLIST && FileExist(folder->path) &&
        getFileTimes(folder->path, &modified, &created)) {
        row("Created:", getDateString("%c", &created), C + 30);
        row("Modified:", getDateString("%c", &modified), C + 45);
        line = C + 45;
    }
    if (isRightCI(folder->path, ".spl")) {
        const std::string content = readFileContents(folder->path);
        int y = line + 30;
        size_t start = 0;
        while (start <= content.size()) {
            const size_t end = content.find('\n', start);
            row(std::string(), content.substr(start, end == std::string::npos ? std::string::npos : end - start), y);
            y += 15;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    text(folder->path, L + 5, B - 20, R - L - 10, kFooter, fonts.small, kShorten, 0, 16);
}

// ---- the song pane ----

void browserItemPane(CPicture* target, SkinInterface* ui, SkinListItem* item, tagRECT r, void* data) {
    Vellmix* app = static_cast<Vellmix*>(data);
    CID3v2Tag* tag = item ? static_cast<CID3v2Tag*>(item->data) : nullptr;
    if (!tag || !ui || !target) return;
    static tPaneFonts fonts;
    fonts.make();
    const tPaneText text{target, ui, fonts};
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;

    int M = songPanePictureSize(R - L, B - T);
    CPicture* picture = tag->getPicture(M, M);
    if (!hasPicture(picture)) {
        tag->ensureComplete();
        picture = tag->getPicture(M, M);
    }
    if (hasPicture(picture)) {
        copyPicture(target, picture, L + 5, T + 5);
        text(tag->getFrameCopy("TIT2"), L + M + 10, T + 5, R - 63, kWhite, fonts.large);
        text(tag->getFrameCopy("TPE1"), L + M + 10, T + 23, R - 83, kLabel, fonts.large);
    } else {
        text(tag->getFrameCopy("TIT2"), L + 10, T + 5, R - 10, kWhite, fonts.large);
        text(tag->getFrameCopy("TPE1"), L + 10, T + 23, R - 30, kLabel, fonts.large);
        M = 40;
    }
    text(lengthText(tag), L + 10, T + 23, R - L - 15, kLength, fonts.large, 0, kAlignRight);

    auto row = [&](const std::string& label, const std::string& value, int y) {
        text(label, L + 5, y, 70, kLabel, fonts.normal);
        text(value, L + 80, y, R - L - 85, kWhite, fonts.normal);
    };
    const int Y = T + M + 10;
    row("Album", tag->getFrameCopy("TALB"), Y);
    if (const std::string* track = tag->getFrame("TRCK"))
        text("#" + *track, R - 30, Y, 25, kLength, fonts.normal, 0, kAlignRight);
    row("Genre", tag->getFrameCopy("TCON"), Y + 15);
    int C = Y + 30;
    if (const std::string* publisher = tag->getFrame("TPUB")) {
        row("Publisher", *publisher, Y + 30);
        C = Y + 45;
    }
    row("BPM", dblToStr(tag->getBPM(), 2), C);
    row("Year", tag->getYearStr(true), C + 15);
    row("Comments", tag->getComment(), C + 30);
    int D = C + 30;
    if (tag->lastPlayed > 0) {
        D = C + 60;
        row("Last Played", songPaneLastPlayedText(tag->lastPlayed, time(nullptr)), D);
    }
    row("Playcount", intToStr(tag->playCount), D + 15);
    const int rating = tag->getRating();
    row("Rating", rating == 0 ? std::string("No Rating") : songListStars(rating), D + 45);

    // The stored overview waveform, one pixel per byte, centred (none until
    // the library's reading thread has answered).
    if (app && app->tagCache) {
        const PaneWave& stored = paneWave(app, tag->path, app->waveformStripes);
        const int incomplete = stored.incomplete;
        const std::string& wave = stored.wave;
        const int x0 = L + (R - L) / 2 - int(wave.size()) / 2;
        for (size_t i = 0; i < wave.size(); ++i) {
            const int v = static_cast<unsigned char>(wave[i]);
            const int x = x0 + int(i);
            if (v > 0)
                target->fillRectangle(x, B - 30 - v * 13 / 255, x + 1, B - 30, kWaveBar);
            else if (incomplete)
                target->fillRectangle(x, B - 38, x + 1, B - 34, kWaveGrey);
            else
                target->fillRectangle(x, B - 31, x + 1, B - 30, kWaveGrey);
        }
    }
    text(tag->path, L + 5, B - 20, R - L - 10, kFooter, fonts.small, kShorten, 0, 16);
}

// ---- row pictures ----

CPicture* browserRowPicture(SkinListItem* item, int size, void* data) {
    Vellmix* app = static_cast<Vellmix*>(data);
    CID3v2Tag* tag = item ? static_cast<CID3v2Tag*>(item->data) : nullptr;
    if (!tag || !app) return nullptr;
    pthread_mutex_lock(&Vellmix::csGetPicture);
    const std::string cache = app->supportFolder + "/" + "piccache";
    CPicture* picture = tag->getPicture(size, size, cache);
    if (!hasPicture(picture)) {
        if (tag->incomplete && app->tagCache) app->tagCache->getStoredTag(tag->path, tag);
        tag->ensureComplete();
        picture = tag->getPicture(size, size, cache);
    }
    if (!hasPicture(picture) && app->tagCache)
        if (TagCacheDirectory* folder = app->tagCache->getFolderFromCacheOnly(getFilePath(tag->path)))
            picture = folder->getPicture(size, size, cache);
    pthread_mutex_unlock(&Vellmix::csGetPicture);
    return hasPicture(picture) ? picture : nullptr;
}
