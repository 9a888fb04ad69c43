// Calls of the browser's values into operations that come with other parts
// of the program: the list that feeds auto-mix (Vellmix::getAutoPlayFolder
// once auto-mix is wired; until then the stored auto-play folder path).
#include "Vellmix.h"
#include "VellmixValueGroups.h"

std::string autoPlayFolderPath(Vellmix* app) { return app ? app->autoPlayFolder : std::string(); }
