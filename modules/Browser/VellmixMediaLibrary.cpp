// The application's tag database: made on the support folder's
// "tagcache.db" at start, today's history playlist taken from its folder
// cache, the length-reading switch applied after the settings, and deleted
// (stopping its loading thread first) at quit. Edited tags that cannot be
// written into their files are kept in it (editedTagStore); song loading and
// closing read and keep stored tags, waveforms, the history, the play log
// and the wait list in it (songLibrary); the quit writes the edited playlists
// among its folders (playlistFolders). A database file that SQLite cannot
// read at all (not a database, its schema damaged) is moved aside at start
// and a new one is built from the browser's folders; the performer is told,
// as of a database the program cannot write to.
// Main thread only.
#include "DesktopServices.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixSongLibrary.h"

#include <sqlite3.h>

#include <memory>

namespace {

constexpr const char* kLibraryNotSaved = "Song library not saved";

// Edited tags kept in the tag database until they can be written.
class TagCacheTagStore : public EditedTagStore {
public:
    explicit TagCacheTagStore(TagCache* cache) : cache(cache) {}
    void storeTag(CID3v2Tag* tag) override { cache->storeTag(tag); }
    void removeStoredTag(const std::string& path) override { cache->removeStoredTag(path); }

private:
    TagCache* cache;
};

// What song loading and closing keep in the tag database.
class TagCacheSongLibrary : public SongLibrary {
public:
    explicit TagCacheSongLibrary(Vellmix* app) : app(app) {}
    CID3v2Tag* getStoredTag(const std::string& path) override { return app->tagCache->getStoredTag(path, nullptr); }
    CID3v2Tag* askStoredTag(const std::string& path, bool* later,
                            std::function<void(const std::string& storedText)> answered) override {
        // Answered at once when a store of this run still queued holds it,
        // else later by the library's reading thread.
        struct Now {
            bool inCall = true, answered = false, found = false;
            std::string xml;
        };
        auto now = std::make_shared<Now>();
        app->tagCache->askStoredTag(path, [now, answered](TagCache::Stored found, const std::string& xml) {
            if (now->inCall) {
                now->answered = true;
                now->found = found == TagCache::Stored::found;
                now->xml = xml;
            } else if (found != TagCache::Stored::unreadable) {  // not read: the program ends
                answered(found == TagCache::Stored::found ? xml : std::string());
            }
        });
        now->inCall = false;
        *later = !now->answered;
        if (!now->found) return nullptr;
        auto* tag = new CID3v2Tag();
        tag->createFromXML(now->xml.c_str());
        return tag;
    }
    StoredWaveForm getWaveForm(const std::string& path, int stripes) override {
        StoredWaveForm w;
        int incomplete = 0;
        w.stripes = app->tagCache->getWaveForm(path, stripes, &w.maxHeight, &w.low, &w.mid, &w.high, &incomplete);
        w.incomplete = incomplete != 0;
        return w;
    }
    void askWaveForm(const std::string& path, int stripes,
                     std::function<void(const StoredWaveForm& waveform)> answered) override {
        app->tagCache->askWaveForm(path, stripes, [answered](const TagCache::WaveFormRow& row) {
            StoredWaveForm w;
            if (row.found) {
                w.stripes = row.stripes;
                w.low = row.low;
                w.mid = row.mid;
                w.high = row.high;
                w.maxHeight = row.maxHeight;
                w.incomplete = row.incomplete != 0;
            }
            answered(w);
        });
    }
    int knownWaveForm(const std::string& path, int stripes) override {
        return app->tagCache->knownWaveForm(path, stripes);
    }
    void setWaveForm(const std::string& path, int stripes, const StoredWaveForm& w, int flag) override {
        app->tagCache->setWaveForm(path, stripes, w.stripes, w.maxHeight, w.low, w.mid, w.high, flag);
    }
    void addPlayLog(const std::string& path, time_t when) override { app->tagCache->addPlayLog(path, when); }
    void addToHistory(CID3v2Tag* tag, time_t when) override {
        TagCacheDirectory* history = app->historyFolder;
        if (!history || !tag) return;
        // A playlist holds the tags of the folders' own entries: the deck's
        // tag belongs to the application, which frees it at quit while the
        // history may still be listed or written.
        CID3v2Tag* entry = app->tagCache->getTagByFilename(tag->path);
        TagCacheDirectory::EntryLock lock(history->entryLock());
        history->addTag(entry, false);
        if (history->getNbTags() > 0) history->setTimePlayed((int)history->getNbTags() - 1, when);
    }
    void removeFromWaitList(const std::string& path, int index) override {
        app->tagCache->getFolder(app->playlistsFolder + "/" + "waitlist.m3u", false, true, false, 0)
            ->removeTag(path, index);
    }
    // The folder that feeds auto-mix is the wait list.
    bool autoPlayFromWaitList() override {
        TagCacheDirectory* autoPlay = app->getAutoPlayFolder();
        BrowserFolderSource* source = app->folderSource();
        return autoPlay && source &&
               autoPlay == source->getFolder(app->playlistsFolder + "/" + "waitlist.m3u", false, true, false, 0);
    }

private:
    Vellmix* app;
};

// The folder cache as the quit sees it when it writes the edited playlists.
class TagCachePlaylists : public PlaylistFolderCache {
public:
    explicit TagCachePlaylists(TagCache* cache) : cache(cache) {}
    int getNbFolders() override { return cache->getNbFolders(); }
    std::string getPath(int index) override { return cache->getFolder(index)->path; }
    int getNbEntries(int index) override { return (int)cache->getFolder(index)->getNbTags(); }
    double getProgress(int index) override { return cache->getFolder(index)->getProgress(); }
    bool storeToM3u(int index, const std::string& path, bool relative, std::string* why) override {
        return cache->getFolder(index)->storeToM3u(path, relative, why);
    }

private:
    TagCache* cache;
};

// SQLite's complaint when a database file cannot be read as a database at
// all; "" when it can (a missing or empty file is a new database). Files it
// cannot open for other reasons (rights, a lock) are not called damaged.
std::string databaseDamage(const std::string& path) {
    if (!isRegularFile(path)) return std::string();
    SQLDatabase probe(path);
    sqlite3* db = probe.connection();
    if (!db) return std::string();
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? message : std::string();
}

}  // namespace

void Vellmix::openMediaLibrary() {
    const std::string path = supportFolder + "/tagcache.db";
    const std::string damage = databaseDamage(path);
    if (!damage.empty()) {
        // The file and its journal files go aside together: a new database
        // must not take up the old one's journal.
        const std::string copy = path + ".damaged-" + getDateString("%Y-%m-%d-%H%M%S");
        const bool moved = renameFile(path, copy);
        for (const char* journal : {"-wal", "-shm", "-journal"})
            if (moved && FileExist(path + journal)) renameFile(path + journal, copy + journal);
        if (moved) {
            damagedDatabaseCopy = copy;
            damagedDatabaseReason = damage;
        } else {
            tellPerformer("Song library damaged",
                          "The song library " + path + " cannot be read (" + damage +
                              ") and could not be moved aside: the browser stays empty until it is removed.");
        }
    }
    // A database the program cannot write to (the song library, a drive's,
    // the store's: read-only, a full disk) is told once per file and reason.
    SQLDatabase::setWriteFailureHandler([this](const std::string& file, const std::string& reason) {
        if (reason.find("locked") == std::string::npos) {
            tellPerformer(kLibraryNotSaved,
                          "The song library " + file + " cannot be written: " + reason +
                              ". Songs found, edited tags and cue points are not stored in it while this lasts.");
            return;
        }
        // Another program holds the library: the DJ's changes wait in the
        // library's queue and its journal, and are stored once it lets go;
        // the notice goes then.
        tellPerformer(kLibraryNotSaved, "Another program holds the song library " + file +
                                            ". Your changes (edited tags, cue points, moves, plays) are queued and "
                                            "stored in it as soon as that program lets go; nothing is lost, also "
                                            "if you quit meanwhile.");
        if (TagCache* cache = tagCache)
            cache->afterQueuedWork([] { replaceMessageBox(kLibraryNotSaved, std::string(), std::string()); });
    });
    tagCache = new TagCache(path);
    tagCache->logEnabled = (bool)logAll;
    tagCache->readySearchesWhenIdle();
    tagCacheTagStore = std::make_unique<TagCacheTagStore>(tagCache);
    if (!editedTagStore)
        editedTagStore = tagCacheTagStore.get();
    tagCacheSongLibrary = std::make_unique<TagCacheSongLibrary>(this);
    if (!songLibrary)
        songLibrary = tagCacheSongLibrary.get();
    tagCachePlaylists = std::make_unique<TagCachePlaylists>(tagCache);
    if (!playlistFolders)
        playlistFolders = tagCachePlaylists.get();
}

// After the settings are read: the music folder, the favourite folders and
// the folders the browsers show are built into the new database (in the
// background, as the "scan" button does).
void Vellmix::rebuildMediaLibrary() {
    if (!tagCache) return;
    std::vector<std::string> folders;
    auto add = [&](std::string folder) {
        if (folder.empty() || folder[0] != '/' || !DirExist(folder)) return;  // virtual folders, lists, gone
        if (folder.back() != '/') folder += "/";
        for (const std::string& known : folders)
            if (folder.compare(0, known.size(), known) == 0) return;  // inside one already built
        folders.push_back(folder);
    };
    const std::string music = getMusicFolder();
    if (music != getUserFolder()) add(music);  // a home without a music folder is not scanned whole
    for (const std::string& folder : favoriteFolders) add(folder);
    for (const std::string& folder : CURRENTFOLDER) add(folder);
    for (const std::string& folder : folders) tagCache->buildTagCache(folder);
    std::string list;
    for (const std::string& folder : folders) list += (list.empty() ? "" : ", ") + folder;
    tellPerformer("Song library damaged",
                  "The song library " + supportFolder + "/tagcache.db could not be read (" + damagedDatabaseReason +
                      "). It was moved aside as " +
                      damagedDatabaseCopy + " and a new one is being built" +
                      (list.empty() ? std::string(" as folders are opened.") : " from " + list + "."));
}

void Vellmix::openHistoryFolder() {
    if (tagCache)
        historyFolder = tagCache->getFolder(historyPath);
}

void Vellmix::applyMediaLibrarySettings() {
    if (tagCache) {
        tagCache->computeLengths = READLENGTHWHILEBROWSING;
        tagCache->threadPriority = TAGCACHETHREADPRIORITY;
        // Edited tags a killed run left stored go into their files, as its
        // quit would have written them.
        if (WRITETAGS) tagCache->writeStoredTagsToFiles(OVERWRITEREADONLYFILES);
    }
}

void Vellmix::closeMediaLibrary() {
    finishBackgroundSaves();  // its jobs write into the tag database and its folders
    // The cache owns its folders, the history folder too.
    historyFolder = nullptr;
    if (editedTagStore == tagCacheTagStore.get())
        editedTagStore = nullptr;
    tagCacheTagStore.reset();
    if (songLibrary == tagCacheSongLibrary.get())
        songLibrary = nullptr;
    tagCacheSongLibrary.reset();
    if (playlistFolders == tagCachePlaylists.get())
        playlistFolders = nullptr;
    tagCachePlaylists.reset();
    delete tagCache;
    tagCache = nullptr;
    SQLDatabase::setWriteFailureHandler(nullptr);
}
