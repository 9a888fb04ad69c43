// The iTunes library: a reader that scans "iTunes Music Library.xml" line by
// line (no XML parser) for the track locations and the playlists, and the
// accessors the "itunes:" folders use (TagCacheDirectory::initFromItunes in
// ItunesLibrary.cpp).
//
// Threads: the reader runs once per program run on its own thread, started by
// the first "itunes:" folder that loads. It appends to the process-wide lists
// under a lock; the flags and the progress are atomics. Every accessor takes
// the lock, checks its indexes and returns copies, so any thread may call it
// while the reader runs.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

struct ItunesPlaylist {
    std::string name;                // as written in the file
    std::vector<std::string> files;  // location texts of its tracks, in playlist order
};

// The line scanner itself: fed one line (or one 4095-byte piece of a longer
// line) at a time. iTunes writes each key and its value on one line; other
// writers (plistlib) put the value on the next line: both are read. Pure, so the fuzz target and the benchmark drive it alone.
class ItunesScanner {
public:
    void scanLine(const std::string& line);

    std::vector<std::string> filenames;  // "Location" texts, in file order
    std::vector<int> filenumbers;        // track ID of each filenames element
    std::vector<ItunesPlaylist> playlists;

private:
    enum class Section { none, tracks, playlists };
    // A key whose value was not on its line (the layout of other plist
    // writers): the next line carries the value.
    enum class Pending { none, trackID, location, name };
    void takeTrackID(const std::string& line, size_t from);
    void takeString(Pending key, const std::string& line, size_t from);
    Section section = Section::none;
    Pending pending = Pending::none;
    int currentTrackID = -1;
    std::unordered_map<int, size_t> firstIndexOfID;  // track ID -> first filenames index
};

// A location as written in the file made into a path: "file://localhost/"
// locations lose that prefix and have their "%20", "\", numeric character
// references and percent escapes decoded; other texts come back unchanged.
std::string itunesDecodeLocation(const std::string& location);

// The user's music folder: home + "/Music" when it exists, else home (from
// the password database, else HOME).
std::string itunes_getMusicFolder();

// Starts the reader on `path`, or on the default library file when null and
// no path was set. Does nothing while the reader runs or after it finished.
void initItunesPlaylists(const char* path);
bool itunesInitialized();           // the reader finished (also on a missing file)
bool itunesLoading();               // the reader runs
double itunesGetLoadingProgress();  // bytes read / file size, 0 to 1
// Playlists; while the reader runs, the last one (still filling) is hidden.
int iTunesGetNbPlaylists();
std::string iTunesGetPlaylistName(int playlist);            // "" outside the list
int iTunesGetNbFilesInPlaylist(int playlist);               // 0 outside the list
std::string iTunesGetFilename(int playlist, int location);  // as written; "" outside

// Tests: holds the reader after its first line while set (to watch a folder
// that waits for it), and forgets a finished read so the next folder reads
// the library again (waits for a running reader to end first).
void itunesHoldReaderForTests(bool hold);
void itunesResetForTests();
