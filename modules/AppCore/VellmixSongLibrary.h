// What song loading and closing ask of the tag database's folder cache and
// its history, wait list and play log. The application holds one (not
// owned; null: there is no database, every answer is "nothing stored").
//
// Threads: main thread only. Units: times are calendar seconds.
#pragma once

#include <ctime>
#include <functional>
#include <string>

class CID3v2Tag;

// A stored waveform: one byte per stripe of the overview (stripes, 1..255)
// and of the three coarse frequency bands; maxHeight scales the overview.
struct StoredWaveForm {
    std::string stripes, low, mid, high;
    double maxHeight = 0.0;
    bool incomplete = false;
};

class SongLibrary {
public:
    virtual ~SongLibrary() = default;
    // A new tag object of the file as the database keeps it (the caller owns
    // it); null when the database holds none.
    virtual CID3v2Tag* getStoredTag(const std::string& path) = 0;
    // The same without waiting for the library: null with *later set when
    // the answer comes afterwards, given to `answered` (on the main thread,
    // between frames) as the stored tag's text, or "" when none is stored.
    // An answer that could not be read is never given as "".
    virtual CID3v2Tag* askStoredTag(const std::string& path, bool* later,
                                    std::function<void(const std::string& storedText)> answered) {
        (void)answered;
        *later = false;
        return getStoredTag(path);
    }
    // The waveform stored for a path at this stripe count (0: any count);
    // empty stripes when none.
    virtual StoredWaveForm getWaveForm(const std::string& path, int stripes) = 0;
    // The same without waiting for the library: `answered` gets it on the
    // main thread between frames (empty stripes: none, or not read now).
    virtual void askWaveForm(const std::string& path, int stripes,
                             std::function<void(const StoredWaveForm& waveform)> answered) {
        answered(getWaveForm(path, stripes));
    }
    // Whether a waveform is stored for the path at this stripe count as far
    // as the library knows without reading (1 stored, 0 none, -1 unknown).
    virtual int knownWaveForm(const std::string& path, int stripes) {
        return getWaveForm(path, stripes).stripes.empty() ? 0 : 1;
    }
    virtual void setWaveForm(const std::string& path, int stripes, const StoredWaveForm& waveform, int flag) = 0;
    // A play-log row, the last played date and the play count of the file.
    virtual void addPlayLog(const std::string& path, time_t when) = 0;
    // Appends the tag to this run's history playlist with its play time.
    virtual void addToHistory(CID3v2Tag* tag, time_t when) = 0;
    // Removes the song from "waitlist.m3u": the entry at `index` or the nearest
    // match after it (-1: the first match).
    virtual void removeFromWaitList(const std::string& path, int index) = 0;
    // Auto-mix takes its songs from the wait list.
    virtual bool autoPlayFromWaitList() = 0;
};
