// The song lists' pure pieces: the text of one cell of a song row, the row's
// icon, the pane picture size and the time texts of the lists and panes.
// Shared by the fills (VellmixSongLists.cpp), the panes
// (VellmixSongPanes.cpp) and their tests. Times are Unix seconds, shown in
// the local time zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CID3v2Tag;
struct tAdditionalTagInfo;
struct tPlaylistColumn;

// Icon places in a song list's icon vector.
enum enSongIcon : int {
    SONGICON_FILE = 0,
    SONGICON_NEW = 1,
    SONGICON_HOT = 2,
    SONGICON_PLAYED = 4,
    SONGICON_KARAOKE = 5,
    SONGICON_KARAOKE_PLAYED = 6,
    SONGICON_VIDEO = 7,
    SONGICON_VIDEO_PLAYED = 8,
};

// The cell of a loaded column for a song row (`info` may be null).
std::string songListCellText(const tPlaylistColumn& column, CID3v2Tag* tag, const tAdditionalTagInfo* info,
                             time_t now);
// "hh:mm", prefixed "MM/DD " when more than 22 hours ago; "" for 0.
std::string songListTimePlayedText(time_t when, time_t now);
// The song pane's last-played text: "hh:mm", "MM/DD hh:mm (N days ago)"
// from 22 hours to about 146 days, "MM/DD/YYYY hh:mm" beyond.
std::string songPaneLastPlayedText(time_t when, time_t now);
// The icon of a row: media kind (0 audio, 1 video, 2/3 karaoke, 4 CUE),
// played since start, and the file's creation time (0: unknown).
int songListIcon(int kind, bool played, time_t created, time_t now);
// The pane picture side for an inner rectangle of that size: 32, 48, 56 or 72.
int songPanePictureSize(int width, int height);
// "*" per 51 of a 0-255 rating.
std::string songListStars(int rating);
