// Where the browser hands over to the song lists: the fills of a slot's file
// list (the songs of its current folder) and playlist list (the entries of its
// current playlist), and the row picture and information panes of those
// lists. They stay empty until the song lists are wired in; the browser
// already calls them in their fixed places.
#include "Vellmix.h"
#include "VellmixBrowser.h"

// updateFileList(slot): the file list shows CURRENTFOLDER[slot].
void Vellmix::fileListShowFolder(int slot) {}

// updatePlaylist(slot): the playlist list shows CURRENTPLAYLIST[slot].
void Vellmix::playlistListShowPlaylist(int slot) {}

// getPictureCallback: the row's cover picture.
CPicture* browserRowPicture(SkinListItem*, int, void*) { return nullptr; }

// drawItemInfoCallback: the selected song's information pane.
void browserItemPane(CPicture*, SkinInterface*, SkinListItem*, tagRECT, void*) {}

// drawListboxInfoCallback: the shown folder's information pane.
void browserListPane(CPicture*, SkinInterface*, SkinListBox*, tagRECT, void*) {}
