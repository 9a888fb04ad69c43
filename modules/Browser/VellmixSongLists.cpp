// The browser's song lists: file lists filled on the "playlistUpdate" thread,
// playlist lists filled on the calling thread, one row per song with one cell
// per loaded column, an icon by kind, age and play state and a skin colour;
// dropped files joining folders and playlists; tags handed to the editor;
// the rows of the loaded and the played song.
//
// Threads: updateFileList, the drops, getTagForEditing and the row marks run
// on the main thread; updateFileList_internal on "playlistUpdate". The file
// list box shows only its busy indicator while the thread fills it (the
// indicator goes on before the box is cleared and off after the last row),
// so the two threads share the box without a lock of the application's own.
// The flags they share are atomics. The thread is started by the first
// fill and waits for the next one between fills (Vellmix.h says why); it
// ends with the skin or the program. Refills asked for by other threads
// (finished background tasks) are recorded and run at the next frame tick.
// A search is waited for on the list's thread and its rows follow at once; a
// new search stops the wait (and the search), and the searches no list shows
// any more are dropped from the folder cache when a list is refilled.
#include "Vellmix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixBrowser.h"
#include "VellmixPlayer.h"
#include "VellmixSongLists.h"
#include "modTools.h"

namespace {

constexpr int kValueSetSinger = 195;
constexpr time_t kDaySeconds = 79200;       // "more than a day ago" for time texts (22 h)
constexpr time_t kHotSeconds = 691199;      // 8 days less a second
constexpr time_t kNewSeconds = 2764799;     // 32 days less a second
constexpr time_t kHalfYearSeconds = 12672000;
constexpr int kProgressEvery = 100;         // rows between busy-progress updates

std::string twoDigits(int v) {
    char text[16];
    snprintf(text, sizeof text, "%02d", v);
    return text;
}

std::tm localTime(time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    return t;
}

std::string hourMinute(const std::tm& t) { return twoDigits(t.tm_hour) + ":" + twoDigits(t.tm_min); }
std::string monthDay(const std::tm& t) { return twoDigits(t.tm_mon + 1) + "/" + twoDigits(t.tm_mday); }

std::string padLeft(std::string text, size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// As "%.*f" writes it (without printf's format parsing).
std::string fixed(double v, int decimals) { return dblToStr(v, decimals); }

// "Extension": the last 3 characters when the fourth from the end is ".",
// else the last 4; nothing for a path shorter than 6.
std::string extensionCell(const std::string& path) {
    if (path.size() < 6) return std::string();
    if (path[path.size() - 4] == '.') return path.substr(path.size() - 3);
    return path.substr(path.size() - 4);
}

// A frame's text as strToInt reads it: a plain run of up to nine digits is
// read here (strToInt goes through a string stream, about a microsecond a
// cell: a tenth of a 10,000-row fill), anything else by strToInt.
int frameInt(CID3v2Tag* tag, const char* id) {
    const std::string* text = tag->getFrame(id);
    if (!text) return 0;
    if (!text->empty() && text->size() <= 9 &&
        std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int value = 0;
        for (char c : *text) value = value * 10 + (c - '0');
        return value;
    }
    return strToInt(*text);
}

// The song's tempo as getBPM gives it: a plain decimal number up to 500
// ("126", "124.50") is read here, exactly as the string stream reads it
// (both round correctly); anything else by getBPM.
double songBPM(CID3v2Tag* tag) {
    const std::string* text = tag->getFrame("TBPM");
    if (!text) return 0;
    const char* begin = text->data();
    const char* end = begin + text->size();
    const char* dot = std::find(begin, end, '.');
    auto digits = [](const char* from, const char* to) {
        return from < to && std::all_of(from, to, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (text->size() <= 16 && digits(begin, dot) && (dot == end || digits(dot + 1, end))) {
        double value = 0;
        const auto read = std::from_chars(begin, end, value);
        if (read.ec == std::errc() && read.ptr == end && value <= 500) return value;
    }
    return tag->getBPM();
}

// The system's monotonic clock and the calling thread's processor time (ms),
// and its page faults so far.
double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
long threadFaults() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt + use.ru_majflt;
}

// The cells whose text is not a frame's, by column id.
struct tSpecialCell {
    const char* id;
    std::string (*cell)(const tPlaylistColumn&, CID3v2Tag*, const tAdditionalTagInfo*, time_t);
};
const tSpecialCell kSpecialCells[] = {
    {"FileName", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return t->path; }},
    {"TLEN",
     [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) {
         return strFromTime(double(frameInt(t, "TLEN")) / 1000.0, 0);
     }},
    // A song without a tempo gets an empty cell, not a tempo of zero.
    {"TBPM",
     [](const tPlaylistColumn& c, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) {
         const double bpm = songBPM(t);
         if (!(bpm > 0)) return std::string();
         return c.type == 2 ? padLeft(fixed(bpm, 2), 6) : padLeft(fixed(bpm, 0), 3);
     }},
    {"TYER", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return t->getYearStr(true); }},
    {"COMM", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return t->getComment(); }},
    {"Order",
     [](const tPlaylistColumn&, CID3v2Tag*, const tAdditionalTagInfo* i, time_t) {
         return i ? intToStr(i->order) : std::string();
     }},
    {"Singer",
     [](const tPlaylistColumn&, CID3v2Tag*, const tAdditionalTagInfo* i, time_t) {
         return i && i->singer ? *i->singer : std::string();
     }},
    {"TimePlayed",
     [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo* i, time_t now) {
         return songListTimePlayedText(i && i->timePlayed ? i->timePlayed : t->lastPlayed, now);
     }},
    {"Playcount", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return intToStr(t->playCount); }},
    {"POPM", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return songListStars(t->getRating()); }},
    {"PathOnly", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return getFilePath(t->path); }},
    {"FileNameOnly", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return getFileName(t->path); }},
    {"Extension", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return extensionCell(t->path); }},
    {"kbps", [](const tPlaylistColumn&, CID3v2Tag* t, const tAdditionalTagInfo*, time_t) { return intToStr(int(t->getKbps())); }},
};

// The position, among the loaded columns, of the first whose id is `id`; -1 none.
int loadedColumnIndex(const std::vector<tPlaylistColumn>& columns, const std::string& id) {
    int k = 0;
    for (const tPlaylistColumn& column : columns) {
        if (!column.load) continue;
        if (column.id == id) return k;
        ++k;
    }
    return -1;
}

// The special cell of a column id; null for a frame's text.
using CellFunction = std::string (*)(const tPlaylistColumn&, CID3v2Tag*, const tAdditionalTagInfo*, time_t);
CellFunction specialCell(const std::string& id) {
    for (const tSpecialCell& special : kSpecialCells)
        if (id == special.id) return special.cell;
    return nullptr;
}

// A frame id of four bytes as one number, to compare ids without comparing
// strings; 0 for an id of another length (looked up by getFrame).
uint32_t packedFrameId(const std::string& id) {
    uint32_t packed = 0;
    if (id.size() == 4) std::memcpy(&packed, id.data(), 4);
    return packed;
}

// What every row of one fill shares: the loaded columns with their special
// cells found once (and the packed frame id of the others), the songs played
// since the start, and the time the ages and play times are told against.
struct SongRowPlan {
    struct Cell {
        const tPlaylistColumn* column;
        CellFunction special;
        uint32_t frameId;
    };
    SongRowPlan(const Vellmix& app, time_t at) : now(at) {
        for (const tPlaylistColumn& column : app.playlistColumns)
            if (column.load) cells.push_back({&column, specialCell(column.id), packedFrameId(column.id)});
        for (CID3v2Tag* p : app.playedTags)
            if (p) played.insert(p->path);
    }
    std::vector<Cell> cells;
    std::unordered_set<std::string> played;
    time_t now;
};

// Adds a song's row to a list (a file list leaves out the kinds it hides).
void addSongRow(Vellmix* app, const SongRowPlan& plan, CID3v2Tag* tag, tAdditionalTagInfo* info, SkinListBox* box,
                bool fileList);

bool isSmartList(const TagCacheDirectory* folder) { return isRightCI(folder->path, ".spl"); }

// Makes the folder the one a song list shows: the list pane's data and the
// sort-column marker (lists sorted here and smart lists, in column mode).
// False, with the busy indicator on, while the folder is still loading.
bool showSongFolder(Vellmix* app, int slot, SkinListBox* box, TagCacheDirectory* folder,
                    std::atomic<TagCacheDirectory*>& shown) {
    shown = folder;
    box->listBoxInfoCallbackData = folder;
    box->sortColumn = (folder->source != FOLDER_PLAYLIST || isSmartList(folder)) && app->COLUMNMODE
                          ? loadedColumnIndex(app->playlistColumns, app->LBSORTORDER[slot])
                          : -1;
    if (folder->getProgress() >= 1.0) return true;
    app->setSongListBusy(box, true, 0.0);
    return false;
}

// Waits on the list's thread for a search the loading thread runs, so that
// its rows follow at once (not at the next frame): the loader wakes it when
// it leaves the folder, and a stop of the fill (a keystroke waits for it)
// when it is asked (TagCache::wakeWaiters); every 10 ms it shows the
// progress. (It looked every millisecond: 15-40 ms of processor time beside
// a large search under load, taken from the search's own processors.) False
// when the search was stopped meanwhile (a new search, another urgent
// folder) or the list is asked to stop.
bool waitForSearch(Vellmix* app, SkinListBox* box, TagCacheDirectory* folder) {
    while (folder->getProgress() < 1.0 && !app->playlistUpdateStop && app->tagCache->isPending(folder)) {
        app->setSongListBusy(box, true, 0.9 * folder->getProgress());
        app->tagCache->waitUntilLoaded(folder, 10, &app->playlistUpdateStop);
    }
    return folder->getProgress() >= 1.0 && !app->playlistUpdateStop;
}

// Search results that no list shows go, with their tags (a search of every
// song holds hundreds of megabytes): called once the slot's list is empty
// and no fill runs. Main thread.
void dropUnshownSearches(Vellmix* app, int slot) {
    if (!app->tagCache) return;
    std::vector<std::string> keep = {app->autoPlayFolder};
    for (int s = 0; s < Vellmix::kNbDecks; ++s) {
        keep.push_back(app->CURRENTFOLDER[s]);
        keep.push_back(app->CURRENTPLAYLIST[s]);
        if (const TagCacheDirectory* f = app->shownFileFolder[s]; s != slot && f) keep.push_back(f->path);
        if (const TagCacheDirectory* f = app->shownPlaylistFolder[s]) keep.push_back(f->path);
    }
    for (const TagCacheDirectory* gone : app->tagCache->dropSearchFolders(keep)) {
        if (app->shownFileFolder[slot] == gone) app->shownFileFolder[slot] = nullptr;
        if (SkinListBox* box = app->fileListBox[slot]; box && box->listBoxInfoCallbackData == gone)
            box->listBoxInfoCallbackData = nullptr;
        std::lock_guard<std::mutex> guard(app->folderScrollLock);
        app->folderScrollOffsets.erase(gone);
    }
}

} // namespace

// ---- pure pieces ----

std::string songListTimePlayedText(time_t when, time_t now) {
    if (when == 0) return std::string();
    const std::tm t = localTime(when);
    const std::string text = hourMinute(t);
    return now - when > kDaySeconds ? monthDay(t) + " " + text : text;
}

std::string songPaneLastPlayedText(time_t when, time_t now) {
    const std::tm t = localTime(when);
    const time_t ago = now - when;
    if (ago > kHalfYearSeconds)
        return monthDay(t) + "/" + std::to_string(t.tm_year + 1900) + " " + hourMinute(t);
    if (ago > kDaySeconds)
        return monthDay(t) + " " + hourMinute(t) + " (" + std::to_string(ago / 86400) + " days ago)";
    return hourMinute(t);
}

int songListIcon(int kind, bool played, time_t created, time_t now) {
    const bool video = kind == 1, karaoke = kind == 2 || kind == 3;
    if (played) return karaoke ? SONGICON_KARAOKE_PLAYED : video ? SONGICON_VIDEO_PLAYED : SONGICON_PLAYED;
    const int icon = video ? SONGICON_VIDEO : karaoke ? SONGICON_KARAOKE : SONGICON_FILE;
    const time_t age = now - created;
    if (age <= kHotSeconds) return SONGICON_HOT;
    if (age <= kNewSeconds) return SONGICON_NEW;
    return icon;
}

int songPanePictureSize(int width, int height) {
    if (width < 250) return 32;
    if (width < 350) return 48;
    if (width < 450 || height < 350) return 56;
    return 72;
}

std::string songListStars(int rating) { return std::string(size_t(std::max(0, rating) / 51), '*'); }

std::string songListCellText(const tPlaylistColumn& column, CID3v2Tag* tag, const tAdditionalTagInfo* info,
                             time_t now) {
    if (const CellFunction cell = specialCell(column.id)) return cell(column, tag, info, now);
    return tag->getFrameCopy(column.id);
}

// ---- file lists ----

void Vellmix::saveScrollOffset(const TagCacheDirectory* folder, double offset) {
    std::lock_guard<std::mutex> guard(folderScrollLock);
    folderScrollOffsets[folder] = offset;
}

double Vellmix::savedScrollOffset(const TagCacheDirectory* folder) {
    std::lock_guard<std::mutex> guard(folderScrollLock);
    auto it = folderScrollOffsets.find(folder);
    return it == folderScrollOffsets.end() ? 0.0 : it->second;
}

// The browser's hand-overs.
void Vellmix::fileListShowFolder(int slot) { updateFileList(slot); }
void Vellmix::playlistListShowPlaylist(int slot) { updatePlaylist(slot); }

void Vellmix::setSongListBusy(SkinListBox* box, bool on, double progress) { box->setWorking(on, progress); }

void Vellmix::songListClick(int value, const std::string& specifier, int slot) {
    if (!skinInterface) return;
    skinInterface->handleMouseClickSimple(value, &specifier, slot, false, 1);
    skinInterface->handleMouseClickSimple(value, &specifier, slot, true, 1);
}

void Vellmix::updateFileList(int slot) {
    if (slot < 0 || slot >= kNbDecks) return;
    const double began = monotonicMs(), beganCpu = threadCpuMs();
    const long beganFaults = threadFaults();
    // 1. One fill at a time: stop the running one and wait for its end (it
    // ends within a millisecond of the stop; a search typed waits for
    // nothing else). No fill runs afterwards, so the stop is cleared: one
    // asked just as the fill ended would otherwise stop the next fill before
    // its first row.
    stopPlaylistFill(-1);
    playlistUpdateStop = false;
    SkinListBox* box = fileListBox[slot];
    if (!box) return;
    if (shownFileFolder[slot] && box->getNbItems() > 0) saveScrollOffset(shownFileFolder[slot], box->getOffsetY());
    box->clear();
    applyRecursedFileFolders();
    dropUnshownSearches(this, slot);
    fileListFillFolder[slot] = CURRENTFOLDER[slot];
    fileListPending[slot] = true;
    playlistThread_start();
    if (const double done = monotonicMs(); done - began > 5.0)
        printf("File list asked on the main thread in %.1f ms (CPU %.1f, %ld faults); ended at %.1f\n", done - began,
               threadCpuMs() - beganCpu, threadFaults() - beganFaults, done);
}

bool Vellmix::stopPlaylistFill(int limitMs) {
    std::unique_lock<std::mutex> lock(playlistFillLock);
    if (playlistUpdateRunning) {
        playlistUpdateStop = true;
        // A fill waiting for a search sees the stop now (the loading lock is
        // never taken under this one).
        lock.unlock();
        TagCache::wakeWaiters();
        lock.lock();
    }
    // Looked at every 10 ms as well as when told: the flag may also be
    // cleared without the fill thread (a failed start).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (playlistUpdateRunning) {
        if (limitMs >= 0 && std::chrono::steady_clock::now() >= end) return false;
        playlistFillDone.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

// Asks the thread for a fill of the pending slots, starting it the first time.
void Vellmix::playlistThread_start() {
    std::lock_guard<std::mutex> guard(playlistFillLock);
    playlistUpdateRunning = true;
    if (playlistThread) {
        playlistFillWake.notify_one();
        return;
    }
    playlistThreadQuit = false;
    playlistThread = createThread(&Vellmix::updatePlaylistFileList_Thread, this, 0, "playlistUpdate");
    if (!playlistThread) {
        playlistUpdateStop = false;
        playlistUpdateRunning = false;
    }
}

namespace {

constexpr size_t kRowHeapPerSong = 80;       // bytes readied per song of the library ...
constexpr size_t kRowHeapMax = 8 << 20;      // ... up to this
constexpr size_t kRowHeapBlock = 64 << 10;   // taken from the thread's heap in blocks of this

// Readies the fill thread's heap for the rows of a large search: the first
// search of 10,000 songs at 100,000 took some 1,500 fresh pages for its
// rows and sort keys, a page fault each (a fifth of its fill); the rows of
// a fill come from the heap of the thread that makes them, and the blocks
// freed here stay with it (the heap's top pad, TagCache.cpp), so that the
// rows reuse them. Run when no fill is asked; a fill asked meanwhile stops
// it (false: taken up again after that fill).
bool readyRowHeap(Vellmix* app) {
    if (!app->tagCache) return false;
    const size_t bytes = std::min(kRowHeapMax, size_t(app->tagCache->mainLibrarySize()) * kRowHeapPerSong);
    std::vector<void*> blocks;
    blocks.reserve(bytes / kRowHeapBlock + 1);
    bool stopped = false;
    for (size_t done = 0; done < bytes; done += kRowHeapBlock) {
        if (app->playlistUpdateRunning) {
            stopped = true;
            break;
        }
        auto* block = static_cast<volatile char*>(std::malloc(kRowHeapBlock));
        if (!block) break;
        for (size_t page = 0; page < kRowHeapBlock; page += 4096) block[page] = 0;
        blocks.push_back(const_cast<char*>(block));
    }
    for (void* block : blocks) std::free(block);
    return !stopped;
}

} // namespace

void* Vellmix::updatePlaylistFileList_Thread(void* application) {
    Vellmix* app = static_cast<Vellmix*>(application);
    bool rowHeapReady = false;
    std::unique_lock<std::mutex> lock(app->playlistFillLock);
    for (;;) {
        app->playlistFillWake.wait(lock, [app] { return app->playlistThreadQuit || app->playlistUpdateRunning; });
        if (app->playlistThreadQuit) return nullptr;
        lock.unlock();
        for (int slot = 0; slot < kNbDecks && !app->playlistUpdateStop; ++slot) {
            if (!app->fileListPending[slot]) continue;
            app->updateFileList_internal(slot);
            app->fileListPending[slot] = false;
        }
        lock.lock();
        app->playlistUpdateStop = false;
        app->playlistUpdateRunning = false;
        app->playlistFillDone.notify_all();
        if (!rowHeapReady && !app->playlistThreadQuit) {
            lock.unlock();
            rowHeapReady = readyRowHeap(app);
            lock.lock();
        }
    }
}

// Stops a fill (waiting at most 5 s for it) and ends the thread; the next
// fill starts another. A fill that has not ended by then keeps its thread,
// which the next fill waits for.
void Vellmix::stopPlaylistUpdateThread() {
    if (!stopPlaylistFill(5000)) return;
    {
        std::lock_guard<std::mutex> guard(playlistFillLock);
        if (!playlistThread) return;
        playlistThreadQuit = true;
        playlistFillWake.notify_one();
    }
    pthread_join(*playlistThread, nullptr);
    delete playlistThread;
    playlistThread = nullptr;
}

void Vellmix::updateFileList_internal(int slot) {
    SkinListBox* box = fileListBox[slot];
    BrowserFolderSource* source = folderSource();
    if (!box || !source) return;
    const std::string& path = fileListFillFolder[slot];
    const double began = monotonicMs(), beganCpu = threadCpuMs();
    const long beganFaults = threadFaults();
    TagCacheDirectory* folder = source->getFolder(path, true, true, false, 0);
    if (!showSongFolder(this, slot, box, folder, shownFileFolder[slot]) &&
        (!isLeft(path, "search:") || !tagCache || !waitForSearch(this, box, folder)))
        return;
    const double loaded = monotonicMs(), loadedCpu = threadCpuMs();
    if (folder->source != FOLDER_PLAYLIST) folder->sort(LBSORTORDER[slot], false);
    const double sorted = monotonicMs(), sortedCpu = threadCpuMs();
    const long sortedFaults = threadFaults();
    // A disk folder of a few sub-folders and no songs shows their songs.
    if (folder->source == FOLDER_DISK && folder->getNbTags() == 0 && folder->getNbFolders() <= 4 &&
        !isLeft(path, "recurse:")) {
        const std::string recursed = "recurse:" + folder->path;
        {
            std::lock_guard<std::mutex> guard(recursedFileFolderLock);
            recursedFileFolder[slot] = recursed;
        }
        folder = source->getFolder(recursed, true, true, false, 0);
        if (!showSongFolder(this, slot, box, folder, shownFileFolder[slot])) return;
    }
    fileListFilling = true;
    setSongListBusy(box, true, 0.9);
    box->clear();
    TagCacheDirectory::EntryLock entries(folder->entryLock());
    const unsigned count = folder->getNbTags();
    box->prepare(count);
    const SongRowPlan plan(*this, time(nullptr));
    for (unsigned i = 0; i < count && !playlistUpdateStop; ++i) {
        addSongRow(this, plan, folder->getTag(i), folder->getTagProps(int(i)), box, true);
        if (i % kProgressEvery == 0) setSongListBusy(box, true, 0.9 + 0.1 * double(i) / double(count));
    }
    box->setOffsetY(savedScrollOffset(folder));
    setSongListBusy(box, false, 1.0);
    if (!playlistUpdateStop) box->calculateItemPositions();
    fileListFilling = false;
    // Shown at once, not up to a frame interval later.
    if (drawFrameSoon) drawFrameSoon();
    if (const double done = monotonicMs(); count > 300 || done - began > 20.0) {
        const double doneCpu = threadCpuMs();
        const long doneFaults = threadFaults();
        printf("File list of %u rows: loading waited for %.1f ms (CPU %.1f), sort %.1f ms (CPU %.1f), rows %.1f ms "
               "(CPU %.1f), %ld faults sorting, %ld making rows; began at %.1f, frame asked at %.1f\n",
               count, loaded - began, loadedCpu - beganCpu, sorted - loaded, sortedCpu - loadedCpu, done - sorted,
               doneCpu - sortedCpu, sortedFaults - beganFaults, doneFaults - sortedFaults, began, done);
    }
}

// ---- playlists ----

void Vellmix::updatePlaylist(int slot) {
    if (slot < 0 || slot >= kNbDecks) return;
    SkinListBox* box = playlistListBox[slot];
    BrowserFolderSource* source = folderSource();
    if (!box || !source) return;
    if (shownPlaylistFolder[slot] && box->getNbItems() > 0) saveScrollOffset(shownPlaylistFolder[slot], box->getOffsetY());
    box->clear();
    TagCacheDirectory* folder = source->getFolder(CURRENTPLAYLIST[slot], true, true, false, 0);
    if (!showSongFolder(this, slot, box, folder, shownPlaylistFolder[slot])) return;
    setSongListBusy(box, false, 1.0);
    TagCacheDirectory::EntryLock entries(folder->entryLock());
    const unsigned count = folder->getNbTags();
    box->prepare(count);
    const SongRowPlan plan(*this, time(nullptr));
    for (unsigned i = 0; i < count; ++i) {
        addSongRow(this, plan, folder->getTag(i), folder->getTagProps(int(i)), box, false);
        if (playlistUpdateStop) return;
    }
    box->setOffsetY(savedScrollOffset(folder));
}

// ---- rows ----

void Vellmix::addTagToListbox(CID3v2Tag* tag, tAdditionalTagInfo* info, SkinListBox* box, bool fileList) {
    addSongRow(this, SongRowPlan(*this, time(nullptr)), tag, info, box, fileList);
}

namespace {

void addSongRow(Vellmix* app, const SongRowPlan& plan, CID3v2Tag* tag, tAdditionalTagInfo* info, SkinListBox* box,
                bool fileList) {
    if (!tag || !box) return;
    int kind = 0;
    TagCacheDirectory::isValidFileType(tag->path, &kind);
    if (fileList) {
        const bool shown = kind == 1                   ? app->showVideoFiles
                           : (kind == 2 || kind == 3) ? app->showKaraokeFiles
                                                      : app->showAudioFiles;
        if (!shown) return;
    }
    // The tag's frame ids packed once for the row: each column's frame is
    // then the first of its id, as getFrame finds it (which compared the id
    // strings of the frames for every column: a sixth of a fill's time).
    thread_local std::vector<uint32_t> frameIds;
    frameIds.clear();
    for (CID3Frame* frame : tag->frames) frameIds.push_back(packedFrameId(frame->id));
    std::vector<std::string> cells;
    cells.reserve(plan.cells.size());
    for (const SongRowPlan::Cell& cell : plan.cells) {
        if (cell.special) {
            cells.push_back(cell.special(*cell.column, tag, info, plan.now));
            continue;
        }
        const std::string* text = nullptr;
        if (cell.frameId) {
            const auto at = std::find(frameIds.begin(), frameIds.end(), cell.frameId);
            if (at != frameIds.end()) text = tag->frames[size_t(at - frameIds.begin())]->getString();
        } else {
            text = tag->getFrame(cell.column->id);
        }
        cells.push_back(text ? *text : std::string());
    }
    // The texts move into the row (a copy of every text per row before).
    SkinListItem* row = box->addRow({}, tag);
    if (!row) return;
    {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        row->columns = std::move(cells);
    }

    const bool played = plan.played.count(tag->path) != 0;
    const int icon =
        songListIcon(kind, played, tag->creationDate ? tag->creationDate : tag->modifiedDate, plan.now);
    if (size_t(icon) < box->icons.size()) row->icon = box->icons[size_t(icon)];

    // Colour: the song's own colour name, else its genre's.
    Skin* skin = app->skin;
    if (!skin) return;
    if (!skin->songColors.empty()) {
        const std::string name = tag->getFrameTXXX("Color");
        if (!name.empty())
            for (SkinColor* c : skin->songColors)
                if (c && strIsEqualCI(c->name, name)) {
                    row->color = c->color;
                    return;
                }
    }
    if (!skin->genreColors.empty()) {
        const std::string genre = tag->getFrameCopy("TCON");
        for (SkinColor* c : skin->genreColors)
            if (c && strIsEqualCI(c->name, genre)) {
                row->color = c->color;
                return;
            }
    }
}

} // namespace

// ---- drops ----

void Vellmix::addFileToFolder(const std::string& file, const std::string& folderPath) {
    BrowserFolderSource* source = folderSource();
    if (!source || !tagCache) return;
    TagCacheDirectory* folder = source->getFolder(folderPath, false, true, false, 0);
    CID3v2Tag* tag = tagCache->getTagByFilename(file);
    if (!folder || !tag) return;
    folder->addTag(tag, false);
    for (int slot = 0; slot < kNbDecks; ++slot) {
        if (strIsEqualCI(folderPath, CURRENTFOLDER[slot]) && fileListBox[slot])
            addTagToListbox(tag, nullptr, fileListBox[slot], true);
        if (strIsEqualCI(folderPath, CURRENTPLAYLIST[slot]) && playlistListBox[slot])
            addTagToListbox(tag, nullptr, playlistListBox[slot], false);
    }
}

namespace {
// The folder's and the box's last entry move to the drop position.
void moveLastTo(TagCacheDirectory* folder, SkinListBox* box, int position) {
    // A folder still loading takes the entry at its end once loaded.
    if (position < 0 || !folder->loaded) return;
    folder->moveItem(int(folder->getNbTags()) - 1, position);
    if (box && box->getNbItems() > 0) box->moveItem(box->getRow(unsigned(box->getNbItems() - 1)), position);
}
} // namespace

void Vellmix::addFileToFolder(int slot, const std::string& file, int position) {
    BrowserFolderSource* source = folderSource();
    if (slot < 0 || slot >= kNbDecks || !source || !tagCache) return;
    TagCacheDirectory* folder = source->getFolder(CURRENTFOLDER[slot], false, true, false, 0);
    if (!folder || !isRightCI(folder->path, ".m3u")) return;
    CID3v2Tag* tag = tagCache->getTagByFilename(file);
    if (!tag) return;
    folder->addTag(tag, false);
    SkinListBox* box = fileListBox[slot];
    const int before = box ? box->getNbItems() : 0;
    if (box) addTagToListbox(tag, nullptr, box, true);
    moveLastTo(folder, box && box->getNbItems() > before ? box : nullptr, position);
}

void Vellmix::addFileToPlaylist(int slot, const std::string& file, int position) {
    BrowserFolderSource* source = folderSource();
    if (slot < 0 || slot >= kNbDecks || !source) return;
    TagCacheDirectory* folder = source->getFolder(CURRENTPLAYLIST[slot], false, true, false, 0);
    if (!folder) return;
    if (CID3v2Tag* tag = tagCache ? tagCache->getTagByFilename(file) : nullptr) {
        folder->addTag(tag, false);
        SkinListBox* box = playlistListBox[slot];
        if (box) addTagToListbox(tag, nullptr, box, false);
        moveLastTo(folder, box, position);
    }
    if (karaokeMode && strIsEqualCI(getFileName(folder->path), "karaoke.m3u"))
        songListClick(kValueSetSinger, folder->path + "||" + file, slot);
}

CID3v2Tag* Vellmix::getTagForEditing(const std::string& file) {
    for (const std::vector<CID3v2Tag*>* inUse : {&loadedTags, &editedTags})
        for (CID3v2Tag* tag : *inUse)
            if (tag && strIsEqualCI(tag->path, file)) return tag;
    if (!FileExist(file)) return nullptr;
    CID3v2Tag* tag = new CID3v2Tag();
    tag->path = file;
    // The stored tag (an edit kept in the library) comes from the library's
    // reading thread; meanwhile the editor shows the file's tag, which the
    // stored one replaces unless the DJ has edited it already.
    auto filled = std::make_shared<bool>(false);
    if (tagCache)
        tagCache->askStoredTag(file, [tag, file, filled](TagCache::Stored found, const std::string& xml) {
            if (found != TagCache::Stored::found || tag->modified) return;
            tag->createFromXML(xml.c_str());
            tag->path = file;
            *filled = true;
        });
    if (!*filled) tag->readFromFile(file);
    editedTags.push_back(tag);
    return tag;
}

// ---- refills from other threads ----

void Vellmix::refreshListsShowingFolder(TagCacheDirectory* folder) {
    if (!folder) return;
    for (int slot = 0; slot < kNbDecks; ++slot) {
        if (shownFileFolder[slot] == folder) requestedFileRefills |= 1u << slot;
        if (shownPlaylistFolder[slot] == folder) requestedPlaylistRefills |= 1u << slot;
    }
}

void Vellmix::applyRecursedFileFolders() {
    std::lock_guard<std::mutex> guard(recursedFileFolderLock);
    for (int slot = 0; slot < kNbDecks; ++slot) {
        if (recursedFileFolder[slot].empty()) continue;
        // Only while the list still shows the folder the fill started from.
        if (CURRENTFOLDER[slot] == fileListFillFolder[slot]) CURRENTFOLDER[slot] = recursedFileFolder[slot];
        recursedFileFolder[slot].clear();
    }
}

namespace {

// The calling thread's time on a processor and waiting for one so far (ms,
// the kernel's schedstat); false when it cannot be read. The frame tick asks
// every frame: each thread opens its file once and reads it again from the
// start (one call, where opening, reading and closing it were three and a
// stream's buffer).
bool threadSchedule(double* ranMs, double* waitedMs) {
    struct Stat {
        int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        ~Stat() {
            if (fd >= 0) close(fd);
        }
    };
    thread_local Stat schedstat;
    if (schedstat.fd < 0) return false;
    char text[128];
    const ssize_t got = pread(schedstat.fd, text, sizeof text - 1, 0);
    if (got <= 0) return false;
    text[got] = '\0';
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return false;
    *ranMs = double(ran) / 1e6;
    *waitedMs = double(waited) / 1e6;
    return true;
}

// A frame interval this long is told (the window must never wait for the
// song library, nor for anything else).
constexpr double kLongFrameMs = 100.0;

} // namespace

void Vellmix::runRequestedListRefills() {
    // The frame tick's interval, told when long: how long it ran, how long
    // it waited for a processor (the machine's load) and, the rest, how
    // long it slept or waited for something.
    static double lastTick = 0, lastRan = 0, lastWaited = 0, lastLibrary = 0;
    double ran = 0, waited = 0;
    const double now = monotonicMs(), library = SQLDatabase::windowLibraryMs();
    if (threadSchedule(&ran, &waited)) {
        if (lastTick > 0 && now - lastTick > kLongFrameMs) {
            printf("Frame interval of %.1f ms on the main thread (it ran %.1f ms, waited %.1f ms for a processor "
                   "and spent %.1f ms in the song library); ended at %.1f\n",
                   now - lastTick, ran - lastRan, waited - lastWaited, library - lastLibrary, now);
            fflush(stdout);
        }
        lastTick = now;
        lastRan = ran;
        lastWaited = waited;
        lastLibrary = library;
    }
    applyRecursedFileFolders();
    const unsigned files = requestedFileRefills.exchange(0), playlists = requestedPlaylistRefills.exchange(0);
    for (int slot = 0; slot < kNbDecks; ++slot) {
        if (files & (1u << slot)) updateFileList(slot);
        if (playlists & (1u << slot)) updatePlaylist(slot);
    }
}

// ---- the rows of the loaded and the played song ----

namespace {
// The rows of a box whose "FileName" cell is the path.
template <typename Visit>
void forRowsOfPath(SkinListBox* box, int fileNameColumn, const std::string& path, Visit visit) {
    if (!box || fileNameColumn < 0) return;
    std::lock_guard<std::recursive_mutex> guard(box->lock);
    for (int i = 0; i < box->getNbItems(); ++i) {
        SkinListItem* row = box->getRow(unsigned(i));
        if (row && fileNameColumn < row->getNbColumns() && *row->getColumn(fileNameColumn) == path)
            if (!visit(i, row)) return;
    }
}
} // namespace

void VellmixPlayer::markBrowserRows(const std::string& path) { app->markLoadedSongRows(path); }
void VellmixPlayer::markPlayedRows(const std::string& path, time_t when) { app->markPlayedSongRows(path, when); }

void Vellmix::markLoadedSongRows(const std::string& path) {
    Vellmix* app = this;
    const int column = loadedColumnIndex(app->playlistColumns, "FileName");
    for (int slot = 0; slot < Vellmix::kNbDecks; ++slot)
        for (SkinListBox* box : {app->playlistListBox[slot], app->fileListBox[slot]}) {
            if (!box || (box == app->fileListBox[slot] && app->fileListFilling)) continue;
            box->setItemBold(-1);
            forRowsOfPath(box, column, path, [&](int i, SkinListItem*) {
                box->setItemBold(i);
                return false;
            });
        }
}

void Vellmix::markPlayedSongRows(const std::string& path, time_t when) {
    Vellmix* app = this;
    const int column = loadedColumnIndex(app->playlistColumns, "FileName");
    const int timeColumn = loadedColumnIndex(app->playlistColumns, "TimePlayed");
    const std::string waitList = app->playlistsFolder + "/waitlist.m3u";
    const std::string text = hourMinute(localTime(when));
    for (int slot = 0; slot < Vellmix::kNbDecks; ++slot) {
        struct {
            SkinListBox* box;
            const std::string& current;
            bool files;
        } lists[2] = {{app->playlistListBox[slot], app->CURRENTPLAYLIST[slot], false},
                      {app->fileListBox[slot], app->CURRENTFOLDER[slot], true}};
        for (auto& list : lists) {
            if (!list.box) continue;
            if (strIsEqualCI(list.current, waitList)) {
                if (list.files)
                    app->updateFileList(slot);
                else
                    app->updatePlaylist(slot);
                continue;
            }
            if (list.files && app->fileListFilling) continue;
            bool changed = false;
            forRowsOfPath(list.box, column, path, [&](int, SkinListItem* row) {
                row->color = list.box->selectedFontColor;
                if (timeColumn >= 0) row->setColumn(timeColumn, text);
                changed = true;
                return true;
            });
            if (changed) list.box->setDirty(true);
        }
    }
}
