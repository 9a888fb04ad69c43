// The application's tag database: made on the support folder's
// "tagcache.db" at start, today's history playlist taken from its folder
// cache, the length-reading switch applied after the settings, and deleted
// (stopping its loading thread first) at quit. Edited tags that cannot be
// written into their files are kept in it (editedTagStore); song loading and
// closing read and keep stored tags, waveforms, the history, the play log
// and the wait list in it (songLibrary); the quit writes the edited playlists
// among its folders (playlistFolders). Main thread only.
#include "ID3v2Tag.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixSongLibrary.h"

namespace {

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
    StoredWaveForm getWaveForm(const std::string& path, int stripes) override {
        StoredWaveForm w;
        int incomplete = 0;
        w.stripes = app->tagCache->getWaveForm(path, stripes, &w.maxHeight, &w.low, &w.mid, &w.high, &incomplete);
        w.incomplete = incomplete != 0;
        return w;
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
    void storeToM3u(int index, const std::string& path, bool relative) override {
        cache->getFolder(index)->storeToM3u(path, relative);
    }

private:
    TagCache* cache;
};

}  // namespace

void Vellmix::openMediaLibrary() {
    tagCache = new TagCache(supportFolder + "/tagcache.db");
    tagCache->logEnabled = (bool)logAll;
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

void Vellmix::openHistoryFolder() {
    if (tagCache)
        historyFolder = tagCache->getFolder(historyPath);
}

void Vellmix::applyMediaLibrarySettings() {
    if (tagCache) {
        tagCache->computeLengths = READLENGTHWHILEBROWSING;
        tagCache->threadPriority = TAGCACHETHREADPRIORITY;
    }
}

void Vellmix::closeMediaLibrary() {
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
}
