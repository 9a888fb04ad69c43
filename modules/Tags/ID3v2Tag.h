// The one in-memory tag of a media file. Whatever the file type, its metadata
// is an ordered list of CID3Frame objects named by ID3v2.3/2.4 frame ids
// ("TIT2" title, "TPE1" artist, "COMM" comment, "POPM" rating, "ETCO" cue
// points/loops/beat marks, "RGAD" replay gain, "TXXX" named texts …), plus the
// file's path, dates, size and play data.
//
// Ownership: the tag owns its frames and pictures and deletes them. Frame
// order is significant: single-valued operations use the first frame with an
// id, and writers keep the order.
// Threads: a tag has no lock; one thread uses a tag at a time and hands it
// over complete. Only the class-wide object counter is shared (atomic).
// Units: cue, loop and beat-mark times are milliseconds (unsigned 32-bit in
// the "ETCO" frame); sizes and offsets are bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ID3Frame.h"

class CPicture;

// Event types of the "ETCO" frame used for the program's own track data.
enum enETCOEvent : int {
    ETCO_CUE = 0xE0,         // cue point
    ETCO_LOOP_START = 0xE1,  // saved loop start (n-th start pairs with n-th end)
    ETCO_LOOP_END = 0xE2,    // saved loop end
    ETCO_BEAT_MARK = 0xE3,   // user beat mark
};

class CID3v2Tag {
public:
    CID3v2Tag();
    virtual ~CID3v2Tag();
    CID3v2Tag(const CID3v2Tag&) = delete;
    CID3v2Tag& operator=(const CID3v2Tag&) = delete;

    // Deletes every frame, zeroes the creation and modified dates and clears
    // the modified flag; path, size, version, pictures and play data stay.
    void clear();

    // A new tag with copies of the frames and the file facts (path, version,
    // header flags, dates, size, play data and the incomplete mark), without
    // pictures: work handed to another thread owns it while the caller keeps
    // this one.
    std::shared_ptr<CID3v2Tag> copyFramesAndFacts() const;

    // ---- frame list (indexes must be below getNbFrames) ----
    unsigned getNbFrames() const;
    CID3Frame* getFrame(unsigned index);
    void addFrame(CID3Frame* frame);     // appends; the tag takes ownership
    void removeFrame(unsigned index);    // removes and deletes

    // ---- frame content by id ----
    // The n-th (from 0) frame with exactly this id: its data when raw is set,
    // else its text (CID3Frame::getString). Null when absent or id is empty.
    const std::string* getFrame(const std::string& id, bool raw = false, int n = 0);
    // Copy of getFrame(id, false, 0), or an empty string.
    std::string getFrameCopy(const std::string& id);
    // Sets the first frame with that id; a null or empty value removes it.
    // "COMM" sets the user's comment (the one getComment shows), never an
    // iTunes data comment. encoding is the encoding byte of a new text frame.
    void setFrame(const std::string& id, const std::string* value, unsigned char encoding = ID3_ENC_LATIN1);
    void setFrame(const std::string& id, const std::string& value, unsigned char encoding = ID3_ENC_LATIN1) {
        setFrame(id, &value, encoding);
    }
    // User-defined text frames ("TXXX": description, zero byte, value).
    std::string getFrameTXXX(const std::string& description);
    void setFrameTXXX(const std::string& description, const std::string* value);
    void setFrameTXXX(const std::string& description, const std::string& value) {
        setFrameTXXX(description, &value);
    }

    // ---- ID3v2 reading ----
    // Reads the ID3v2.2/2.3/2.4 tag at the start of the file and appends its
    // frames. True when a non-empty title and artist were read.
    bool readFromID3v2(const std::string& filePath);
    // The frame parser on a tag body (after the ten-byte header and with
    // unsynchronisation undone); version must be set first.
    bool readFromID3v2(const unsigned char* body, size_t length);
    // Maps an ID3v2.2 three-character frame id to its four-character id.
    static std::string getID3v24From23Frame(const std::string& id);

    // ---- ID3v2 writing ----
    // Writes the tag as ID3v2.3 or 2.4 at the start of the file, in place
    // when it fits the old tag's space, else through a temporary copy that
    // replaces the file atomically. True on success (modified flag cleared).
    bool writeToID3v2(const std::string& filePath);

    // ---- cue points, loops and beat marks ("ETCO", times in ms) ----
    double getFromETCO(int type, int n);      // -1 when absent
    void addToETCO(double timeMs, int type);
    void removeFromETCO(double timeMs, int type);

    // ---- typed frames ----
    int getRating();                          // 0-255 from the first "POPM"
    void setRating(int rating);
    double getBPM();                          // "TBPM", 0 when absent
    void setBPM(double bpm);
    void getReplayGain(float* peak, float* trackGain, float* albumGain);
    void setReplayGainTag(float peak, float trackGain, float albumGain);
    // The last non-empty comment that is not iTunes data ("iTunNORM",
    // "iTunSMPB" … by description or text).
    std::string getComment();
    int getYear();
    std::string getYearStr(bool useYearFrameText);
    float getKbps();

    // ---- other DJ programs' cue data, WAV, WMA and AIFF tags ----
    // Payload of the first chunk with this id (compared as stored, e.g.
    // "PEUC") in the chunk tree of the "PRIV" frame owned "TRAKTOR4", searched
    // depth first; empty when there is none.
    std::string getFrameTraktor(const std::string& chunkId);
    // With an empty chunk id: `tree` becomes the chunk sequence of the
    // "TRAKTOR4" "PRIV" frame (a new frame when there is none). Other ids do
    // nothing.
    void setFrameTraktor(const std::string& chunkId, const std::string& tree);
    // Object data of the first "GEOB" frame whose content description equals
    // `description` without regard to case; empty when there is none.
    std::string getFrameGEOB(const std::string& description);
    // RIFF WAVE: INFO texts, cue points, acid tempo, rgad gain, NITR cue data.
    // False when the file cannot be opened or is not RIFF WAVE.
    bool readFromWAV(const std::string& filePath);
    // Rebuilds the chunks before the audio data from the tag; in place when
    // their length stays, else through a temporary copy renamed over the file.
    // False (file unchanged) on any failure.
    bool writeToWavTag(const std::string& filePath);
    // ASF (WMA) header attributes; false when the file cannot be opened or has
    // no ASF header. Writing WMA is not supported: always false, file untouched.
    bool readFromWMA(const std::string& filePath);
    bool writeToWMATag(const std::string& filePath);
    // The "ID3 " chunks of an AIFF or AIFC file; false when the file cannot be
    // opened or is not a FORM file of type "AIFF" or "AIFC".
    bool readFromAIFF(const std::string& filePath);

    // ---- MP4, M4A and M4V metadata items ----
    // Fills the tag from the file's items; false when it cannot be opened.
    bool readFromM4ATag(const std::string& filePath);
    // Writes the frames into the items in place; false when the file cannot
    // be opened or the items do not fit its metadata area (file untouched).
    bool writeToM4ATag(const std::string& filePath);

    // ---- text form (ID3v2TagXML.cpp) ----
    // The tag as text: path, dates, size and every frame's id, data and
    // additional header. Without full, frames of more than 1023 data bytes
    // are left out (marked "<omitted>").
    std::string getXML(bool full);
    // Clears the tag and rebuilds it from a text of getXML; the tag is
    // marked incomplete when frames were left out. Bad text gives whatever
    // elements are found.
    void createFromXML(const char* text);

    // ---- fields ----
    unsigned char headerFlags;            // flags byte of the ID3v2 header read; 0 otherwise
    int tagLength;                        // bytes of the ID3v2 body read (after unsync); 0 otherwise
    std::vector<CID3Frame*> frames;       // in file order; owned
    int version;                          // ID3v2 major version (3 for a new tag)
    std::vector<CPicture*> pictures;      // decoded cover pictures; owned
    // A number no other tag of this run has (a reloaded file gets a new one):
    // pictures taken from `pictures` are checked against it.
    const uint64_t serial = newSerial();
    static uint64_t newSerial();
    std::string downloadBuffer;           // cover picture fetched over HTTP
    float kbps;                           // average bit rate, set by getKbps
    bool kbpsKnown;                       // getKbps has run
    std::string path;                     // the media file's full path
    time_t modifiedDate;                  // file modification time, 0 until set
    time_t creationDate;                  // file creation time, 0 until set
    unsigned long fileSize;               // bytes, 0 until set
    time_t lastPlayed;                    // from the media library
    int playCount;                        // from the media library
    bool modified;                        // frames changed since read/written
    bool incomplete;                      // holds only part of the file's tag

    // ---- class-wide ----
    static std::vector<std::string> id3v1Genres;  // ID3v1 genre names by number
    static std::atomic<int> nbObjects;            // live tag objects
    static std::atomic<bool> curlInitialized;     // HTTP library set up by a picture download
    static bool noUTF8;                           // writer converts UTF-8 to UTF-16 always

private:
    int findFrame(const std::string& id) const;   // first index with id, -1 when none
    int findUserComment();                        // the "COMM" frame setFrame edits, -1 when none

public:
    // ---- FLAC and Ogg Vorbis (Vorbis comments; FlacTag.cpp, OggTag.cpp) ----
    // Readers: path, file size and frames set, modified flag cleared; false
    // when the file cannot be opened or its metadata/headers cannot be read.
    // Writers: true once the new metadata is in the file; any failure leaves
    // the file as it was.
    bool readFromFLACTag(const std::string& filePath);
    bool writeToFlacTag(const std::string& filePath);
    bool readFromOggTag(const std::string& filePath);
    bool writeToOggTag(const std::string& filePath);

public:
    // ---- reading and writing by file type (TagDispatch.cpp) ----
    // Clears the tag and fills it from the file by its ending (last four
    // characters, any case), the file name filling what the format left
    // missing, then the file's dates and size. Always true.
    bool readFromFile(const std::string& filePath);
    // Writes the tag by the file's ending; false for types without a writer
    // (WMA, AIFF, CUE, zip, others) and when the writer fails. A read-only
    // file (no write permission bit, or not writable by this user) is left
    // untouched (false) unless overwriteReadOnly is set; then it is made
    // writable for the write and gets its own permissions back afterwards,
    // whether the tag fits in place or the file is rewritten.
    bool writeToFile(const std::string& filePath, bool overwriteReadOnly = false);
    // Reads the whole tag again from `path` when the tag or a frame is marked
    // incomplete; otherwise does nothing.
    void ensureComplete();
    // Replaces id3v1Genres with the lines of the file (CRLF, LF or CR ends);
    // a missing file gives an empty list. Call before any tag is read.
    static void loadID3v1Genres(const std::string& filePath);
    // The genre file shipped with the program: app/support/ID3genre.txt.
    static std::string defaultID3v1GenresPath();

    // ---- title, artist, album and track from the file name (FilenameTag.cpp) ----
    // Sets only frames that are missing; stores the path. Always true.
    bool readFromFilename(const std::string& filePath);

    // ---- a CUE sheet as one entry (CueSheetTag.cpp) ----
    // Performer, title and the named audio file's length from the sheet's
    // header; true when both a performer and a title were found.
    bool readFromCUEFile(const std::string& filePath);

    // ---- a zip karaoke archive (ZipKaraokeTag.cpp) ----
    // The tag of the archive's first audio member, extracted into a private
    // folder of its own (removed afterwards); the path becomes the
    // archive's. False (tag unchanged) when there is no readable member.
    bool readFromZIPTag(const std::string& filePath);

    // ---- cover pictures (CoverPicture.cpp) ----
    // The cover fitted into width × height (not fitted when either is 0 or
    // below): from the "APIC" frames (image bytes or a picture link fetched
    // over HTTP), else a picture file of the same stem. Cached per size in
    // `pictures`; owned by the tag. Null when there is none. The calling
    // thread blocks for a link's download (bounded by the HTTP time-outs).
    CPicture* getPicture(int width, int height, const std::string& unused = std::string());
    // Stores a picture link (MIME type "-->") as the first "APIC" frame.
    void setPictureURL(const std::string& url, int pictureType, const std::string& description);
    std::vector<std::string> failedPictureURLs;  // links whose download failed; not fetched again
};
