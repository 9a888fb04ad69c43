// Calls of song loading into parts of the program that are wired in later:
// the store purchases database. It stays minimal until that part is wired
// in; loading already calls it in its fixed place.
#include "VellmixPlayer.h"



