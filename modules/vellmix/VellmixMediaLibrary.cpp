// The application's tag database: made on the support folder's
// "tagcache.db" at start, today's history playlist taken from its folder
// cache, the length-reading switch applied after the settings, and deleted
// (stopping its loading thread first) at quit. Main thread only.
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"

void Vellmix::openMediaLibrary() {
    tagCache = new TagCache(supportFolder + "/tagcache.db");
    tagCache->logEnabled = (bool)logAll;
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
    delete tagCache;
    tagCache = nullptr;
}
