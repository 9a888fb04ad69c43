// Calls into work that is not part of this library yet: the disk, playlist,
// search, iTunes and catalogue loaders of a folder, and the folder cache's
// requests and thread stop used by database preparation and shutdown. Each
// is one named function that does nothing yet (tests observe the requests
// through TagCache::resumeObserver); the code that provides the real work
// replaces the body with the call.
#include "TagCache.h"
#include "TagCacheDirectory.h"

// getFolder(path, background true, priority false, force false, read-files mode 1)
void TagCache::requestFolderLoad(const std::string& path) {
    if (resumeObserver)
        resumeObserver(this, path, false);
}

// buildTagCache(path)
void TagCache::requestTreeBuild(const std::string& path) {
    if (resumeObserver)
        resumeObserver(this, path, true);
}

// tagCacheLoadingThread_Stop()
void TagCache::stopLoadingThreads() {}

void TagCacheDirectory::readFilesAndFoldersFromDisk() {}
void TagCacheDirectory::updateFromDisk(bool /*checkModified*/) {}
void TagCacheDirectory::initFromDB() {}
void TagCacheDirectory::initFromPlaylist() {}
void TagCacheDirectory::initFromDynamicList(const std::string& /*listPath*/) {}
void TagCacheDirectory::initFromItunes() {}
void TagCacheDirectory::initFromMoviora() {}
void TagCacheDirectory::initFromMediaNet() {}
