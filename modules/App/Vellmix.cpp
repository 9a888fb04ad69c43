// The application object's construction and destruction, in their fixed
// order, its accessors, the sampler's view of the decks and the devices
// lock. Everything here runs on the main thread.
#include "Vellmix.h"

#include "EffectGroup.h"
#include "HIDDevice.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Recorder.h"
#include "SQLDatabase.h"
#include "Sampler.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "TagCache.h"
#include "VellmixAudioDevice.h"
#include "DesktopServices.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

pthread_mutex_t Vellmix::csGetPicture;

namespace {

// How long the quit lets statements wait for a library another program
// holds. The quit must end within 5 s of the click whatever that program
// does, and the rest of it took up to 2.6 s in a sanitizer build on two busy
// cores (well under a second in the release build); what the wait leaves
// undone stays in the work journal for the next start.
constexpr int kQuitLibraryWaitMs = 1000;

using namespace vxfx;

constexpr double kCrossfaderStart = 0.5;  // the middle: both sides at full level

void makeFolder(const std::string& path) {
    if (!DirExist(path)) makeDirectory(path);  // a failure shows later, when files there fail
}

// Creates an empty file when there is none.
void makeEmptyFile(const std::string& path) {
    if (FileExist(path)) return;
    if (FILE* f = openRegularFile(path, "wb")) fclose(f);
}

// The names of the regular files of a folder (ending "/"), unsorted.
std::vector<std::string> listFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && isRegularFile(folder + name)) names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace

Vellmix::Vellmix() {
    // 1. Members have their defaults; the controls lock is recursive. The
    // settings file is read beside the steps before its own (14), and the
    // keyring is looked for beside them by the credential store's thread.
    readSettingsAhead();
    credentials = std::make_unique<CredentialStore>(kProductName);
    InitializeCriticalSection(&csControls);
    // Controllers dispatch MIDI input under the same lock as the frame tick.
    HIDDevice::setControlsLock(&csControls);
    appFolder = SkinInterface::getCurDir();
    // 2. The four decks.
    for (int k = 0; k < kNbDecks; ++k) decks[k] = new VellmixPlayer(this, k);
    // 3. The master effect chain: limiter with limiting and no-clip, clip guard.
    effects = new EffectGroup(48000);
    effects->setEffectState(kLimiter, 1);
    effects->setParameter(kLimiter, kLimiterOn, 1.0);
    effects->setParameter(kLimiter, kLimiterForceNoClip, 1.0);
    effects->setEffectState(kClipGuard, 1);
    // 4. The sampler; its slots record through the file recorder.
    sampler = new Sampler(48000, 8, &Recorder::createSampleRecorder);
    setEQType(1);
    // 5. Crossfader sides: deck 0 on side 1, deck 1 on side 2.
    decks[0]->setVideoCrossfaderSide(CROSSFADER_SIDE1);
    decks[0]->setCrossfaderSide(CROSSFADER_SIDE1);
    decks[1]->setVideoCrossfaderSide(CROSSFADER_SIDE2);
    decks[1]->setCrossfaderSide(CROSSFADER_SIDE2);
    // 6. Output and input slots keep their member defaults.
    // 7. The support folder.
    supportFolder = getUserSupportFolder();
    if (!supportFolder.empty() && supportFolder.back() == '/') supportFolder.pop_back();
    if (!supportFolder.empty()) {
        const std::string parent = getFilePath(supportFolder);
        if (!parent.empty() && !DirExist(parent)) {
            // $XDG_DATA_HOME may not exist yet: make every missing level.
            std::string level;
            for (const std::string& part : strsplit(parent, "/")) {
                level += part + "/";
                if (!part.empty()) makeFolder(level);
            }
        }
        makeFolder(supportFolder);
    }
    playlistsFolder = supportFolder + "/" + "playlists";
    logsFolder = playlistsFolder + "/" + "logs";
    vinylControlFolder = supportFolder + "/" + "vinylcontrol";
    // 8. The crash marker (and the report of a crashed run).
    handleCrashLog();
    // 9. Support subfolders, and what saves cut short by a crash left in
    // them (before this run writes anything there).
    for (const char* sub : {"skins", "devices", "vinylcontrol", "piccache"}) makeFolder(supportFolder + "/" + sub);
    removeLeftoverTemporaryFiles();
    // The temporary folders of earlier runs that were killed or crashed.
    if (const int gone = removeDeadTempItemsFolders(); gone > 0)
        log("Removed " + std::to_string(gone) + " temporary folders that earlier runs left behind");
    Skin::picCacheDir = supportFolder + "/" + "piccache";
    makeFolder(playlistsFolder);
    makeFolder(logsFolder);
    // 10. Genre names.
    CID3v2Tag::loadID3v1Genres(appFolder + "/support/ID3genre.txt");
    // 11. The tag database; tag writes a crash cut short, builds it resumed.
    openMediaLibrary();
    removeLeftoverTagWrites();
    tellResumedLibraryBuilds();
    // 12. Today's history playlist.
    historyPath = logsFolder + "/" + getDateString("%y-%m-%d") + ".m3u";
    makeEmptyFile(historyPath);
    openHistoryFolder();
    // 13. Browser defaults and the wait list.
    const std::string waitList = playlistsFolder + "/" + "waitlist.m3u";
    initBrowsers(waitList, playlistsFolder + "/" + "karaoke.m3u");
    makeEmptyFile(waitList);
    // 14. Settings.
    loadSettings();
    // 15. Apply settings.
    applyMediaLibrarySettings();
    if (!damagedDatabaseCopy.empty()) rebuildMediaLibrary();  // a damaged database was moved aside
    applyTimecodeSettings();
    if (TEMPOCONTROL_ENABLEONSTARTUP)
        for (VellmixPlayer* d : decks) d->setTempoControl(true);
    // The crossfader starts in the middle, where both decks of the pair are
    // heard at full level (a start fully on one side left the second deck
    // silent until the performer found the crossfader); in external-mixer
    // mode it is not used and stays there too.
    if (!USEEXTERNALMIXER) {
        setCrossfader(kCrossfaderStart, true);
        setCrossfader(kCrossfaderStart, false);
    }
    // 16. Master spectrum.
    clearMasterSpectrum();
    // 17. Purchases folder.
    if (PURCHASE_OUTPUTDIR.empty()) PURCHASE_OUTPUTDIR = getMusicFolder() + "/" + "Purchased Songs";
    // 18. The background worker.
    startWorker();
    // 19. The sample set.
    if (LOADSAMPLESETONSTARTUP && !SAMPLESET.empty()) loadSampleSet(SAMPLESET);
    // 20. Songs that come with the program.
    moveSongsThatComeWithTheProgram();
    // 21. The picture lock.
    InitializeCriticalSection(&csGetPicture);
    // 22. The MIDI device list into the log.
    logMidiDevices();
    // 23.
    skinReady = false;
}

Vellmix::~Vellmix() {
    // The quit never waits long for another program that holds the song
    // library: its waits end after kQuitLibraryWaitMs. What could not be
    // written by then stays in the library's work journal (and the edited
    // tags that could not be stored in it are written into their files
    // below), and the next start does it.
    SQLDatabase::stopAllWaitsIn(kQuitLibraryWaitMs);
    // The stability test ends before anything it acts on goes.
    stopStressTest();
    // 1. The worker hands back its unfinished tasks.
    if (worker) BACKGROUNDWORKERTASKS = stopWorker();
    // 2-4. Settings, controllers, sound devices (no callback reads the decks after this).
    writeSettings();
    disconnectHIDs();
    HIDDevice::setControlsLock(nullptr);
    destroyAudio(false);
    // 5. Decks, then the master chain; then the saves the running program
    // (and the decks' closing) handed over are written.
    for (VellmixPlayer*& d : decks) {
        delete d;
        d = nullptr;
    }
    delete effects;
    effects = nullptr;
    finishBackgroundSaves();
    // 6-8.
    writePlaylists();
    cleanupLogs();
    writeEditedTags();
    // 9. The sampler.
    delete sampler;
    sampler = nullptr;
    // 10. The playlist thread.
    stopPlaylistUpdateThread();
    deleteBrowsers(); // the list boxes, after the settings took their widths
    // 11. Database, store database, log, worker, lighting link, slide show.
    // The slide show goes first: its loader thread reads a folder that the
    // tag database owns.
    deleteSlideShow();
    closeMediaLibrary();
    closeStoreDatabase();
    {
        std::lock_guard<std::mutex> guard(logLock);
        if (logFile) fclose(logFile);
        logFile = nullptr;
    }
    deleteWorker();
    deleteLightingLink();
    // 12. The picture lock.
    pthread_mutex_destroy(&csGetPicture);
    // 13. The crash marker goes last: this run ended normally.
    deleteFile(supportFolder + "/" + kCrashMarkerName);
    pthread_mutex_destroy(&csControls);
    SQLDatabase::stopAllWaits(false);  // (a process may make another application object)
}

// Step 8 of the destructor: each edited tag is written (or kept in the tag
// database) once, however often the list holds it, and deleted once.
void Vellmix::writeEditedTags() {
    for (size_t i = 0; i < editedTags.size(); ++i) {
        CID3v2Tag* tag = editedTags[i];
        if (!tag) continue;
        if (tag->modified) {
            if (WRITETAGS && tag->writeToFile(tag->path, OVERWRITEREADONLYFILES)) {
                if (editedTagStore) editedTagStore->removeStoredTag(tag->path);
            } else if (editedTagStore) {
                editedTagStore->storeTag(tag);
            }
        }
        for (size_t j = i + 1; j < editedTags.size(); ++j)
            if (editedTags[j] == tag) editedTags[j] = nullptr;
        delete tag;
        editedTags[i] = nullptr;
    }
    editedTags.clear();
}

// Step 20 of the constructor: files in app/support/music move to the user's
// music folder once. A name is recorded only after its move succeeded, so a
// failed move is tried again at the next start.
void Vellmix::moveSongsThatComeWithTheProgram() {
    const std::string folder = appFolder + "/support/music/";
    if (appFolder.empty() || !DirExist(folder)) return;
    const std::string music = getMusicFolder() + "/";
    const std::string known = " " + COPIEDSONGS;
    for (const std::string& name : listFiles(folder)) {
        if (known.find(" " + name + " ") != std::string::npos) continue;
        if (!renameFile(folder + name, music + name)) continue;
        COPIEDSONGS += name + " ";
    }
}

void Vellmix::clearMasterSpectrum() {
    for (float& b : masterSpectrumBands) b = 0.0f;
    masterSpectrumBandMax = 0.00001f;
}

// The cue level to come (what a deck whose cue is switched on takes), as kept in deck 0.
double Vellmix::getVolumeCue() const { return decks[0] ? decks[0]->lastVolumeCue.get() : 0.0; }

double Vellmix::getCPUUsage() {
    double sum = 0.0;
    for (VellmixAudioDevice* d : devices)
        if (d->isConnected()) sum += d->load;
    return sum;
}

std::string Vellmix::getUserFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    struct passwd pw;
    struct passwd* result = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0])
        return result->pw_dir;
    return std::string();
}

std::string Vellmix::getMusicFolder() {
    const std::string home = getUserFolder();
    const std::string music = home + "/" + "Music";
    return DirExist(music) ? music : home;
}

// ---- the sampler's view of the decks ----

double Vellmix::getDeckFinalVolume(int deck) {
    return deck >= 0 && deck < kNbDecks && decks[deck] ? decks[deck]->getFinalVolume() : 0.0;
}

double Vellmix::getDeckVolumeCue(int deck) {
    return deck >= 0 && deck < kNbDecks && decks[deck] ? decks[deck]->getVolumeCue() : 0.0;
}

double Vellmix::getDeckLimiterGain(int deck) {
    if (deck < 0 || deck >= kNbDecks || !decks[deck] || !decks[deck]->effects) return 1.0;
    return decks[deck]->effects->getParameter(kLimiter, kLimiterGain);
}

// ---- what the performer is told ----

void Vellmix::tellPerformer(const std::string& title, const std::string& text) {
    log(title + ": " + text);
    std::lock_guard<std::mutex> guard(noticeLock);
    for (const auto& waiting : pendingNotices)
        if (waiting.first == title && waiting.second == text) return;
    pendingNotices.emplace_back(title, text);
}

std::vector<std::pair<std::string, std::string>> Vellmix::takeNotices() {
    std::lock_guard<std::mutex> guard(noticeLock);
    std::vector<std::pair<std::string, std::string>> taken;
    taken.swap(pendingNotices);
    return taken;
}

// After the frame tick: nothing here holds the controls lock or waits. The
// messages go to the front end's notices, which show them in a window of
// their own while the frames, the mixer and the controllers go on (the same
// message already on screen or waiting is counted there, not shown again).
// They wait for the second frame, so that the program's window is on screen
// behind them.
void Vellmix::afterFrame() {
    // What the library's thread read for the window (a deck's stored tag).
    if (tagCache) tagCache->deliverAnswers();
    saveSettingsIfChanged();
    savePlaylistsIfChanged();
    if (framesAfterStart < 2) ++framesAfterStart;
    if (showingNotices || framesAfterStart < 2) return;  // (showing: an earlier call is still handing them over)
    showingNotices = true;
    for (const auto& notice : takeNotices()) messageBox(false, notice.first, notice.second);
    showingNotices = false;
}

