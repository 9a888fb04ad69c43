// Calls of song loading and closing into parts of the program that are
// wired in later: the store purchases database, the deck's position
// operations and the browser's list rows. Each stays empty (or
// minimal) until its part is wired in; loading and closing already call
// them in their fixed places.
#include "VellmixPlayer.h"



// For each browser's playlist and file list box: clear the bold row, then
// make bold the first row whose "FileName" is the path.
void VellmixPlayer::markBrowserRows(const std::string& path) {}

// For each browser: refill a list box showing the wait list, else give the
// song's rows the played colour and the "TimePlayed" text "hh:mm".
void VellmixPlayer::markPlayedRows(const std::string& path, time_t when) {}

