// The application's tag database: made on the support folder's
// "tagcache.db" at start, today's history playlist taken from its folder
// cache, the length-reading switch applied after the settings, and deleted
// (stopping its loading thread first) at quit. Edited tags that cannot be
// written into their files are kept in it (editedTagStore); the quit writes
// the edited playlists among its folders (playlistFolders). Main thread only.
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"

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
    if (playlistFolders == tagCachePlaylists.get())
        playlistFolders = nullptr;
    tagCachePlaylists.reset();
    delete tagCache;
    tagCache = nullptr;
}
