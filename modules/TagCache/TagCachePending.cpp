// Calls into work that is not part of this library yet: the playlist,
// search, iTunes and catalogue loaders of a folder. Each
// is one named function that does nothing yet (tests observe the request
// through TagCache::resumeObserver); the code that provides the real work
// replaces the body with the call.
#include "TagCache.h"
#include "TagCacheDirectory.h"

void TagCacheDirectory::initFromPlaylist() {}
void TagCacheDirectory::initFromDynamicList(const std::string& /*listPath*/) {}
