// Calls into work that is not part of this library yet: the iTunes and
// catalogue loaders of a folder. Each is one named function that does nothing
// yet; the code that provides the real work replaces the body with the call.
#include "TagCache.h"
#include "TagCacheDirectory.h"

void TagCacheDirectory::initFromItunes() {}
void TagCacheDirectory::initFromMoviora() {}
void TagCacheDirectory::initFromMediaNet() {}
