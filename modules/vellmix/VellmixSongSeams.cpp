// Calls of song loading into parts of the program that are wired in later:
// the store purchases database. It stays minimal until that part is wired
// in; loading already calls it in its fixed place.
#include "VellmixPlayer.h"

// getMovioraPurchase(path): the local file of a store purchase; none until
// the purchases database is wired in, so every store path is downloaded.
std::string VellmixPlayer::getStorePurchase(const std::string& path) { return std::string(); }


