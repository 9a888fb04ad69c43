// Calls into work that is not part of this library yet: the playlist,
// search, iTunes and catalogue loaders of a folder, and the tree build that
// database preparation asks for. Each
// is one named function that does nothing yet (tests observe the request
// through TagCache::resumeObserver); the code that provides the real work
// replaces the body with the call.
#include "TagCache.h"
#include "TagCacheDirectory.h"

// buildTagCache(path)
void TagCache::requestTreeBuild(const std::string& path) {
    if (resumeObserver)
        resumeObserver(this, path, true);
}

void TagCacheDirectory::initFromPlaylist() {}
void TagCacheDirectory::initFromDynamicList(const std::string& /*listPath*/) {}
void TagCacheDirectory::initFromItunes() {}
void TagCacheDirectory::initFromMoviora() {}
void TagCacheDirectory::initFromMediaNet() {}
