// The list that feeds auto-mix, as the browser's values name it.
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixValueGroups.h"

std::string autoPlayFolderPath(Vellmix* app) {
    TagCacheDirectory* folder = app ? app->getAutoPlayFolder() : nullptr;
    return folder ? folder->path : std::string();
}
