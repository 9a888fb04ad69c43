// One folder of the media browser in memory: a disk folder, a playlist file,
// a smart list or one of its groups, a search result, a recursive listing,
// an iTunes playlist, a Moviora catalogue page or a MediaNet store search.
// Whatever its source it offers an ordered list of entries (a CID3v2Tag and
// a tAdditionalTagInfo each), sub-folder names, disk file names, a load
// progress and a few flags. The constructor decides the kind from the path
// and registers the folder's row in the database; `update` runs the loader
// of the kind. It also moves folder, file and tag rows between memory and
// the tag database (TagCacheRows.cpp). The folder's own row is found or made
// at its first use on a thread that may wait for the library (rowID), never
// when the folder is made: the window's thread makes folders.
//
// Threads: a folder is loaded by one thread at a time (the folder cache sees
// to that). Other threads read `progress`, `loaded`, `source` and the flags
// at any time (atomics) and set `stopRequested`, which loaders poll. The
// entry lists (tags, tagProps, folders, files) change only under the folder's
// entry lock; a thread that walks them while the folder may be loading holds
// that lock too (EntryLock) and keeps no pointer past it unless the folder is
// loaded. Every operation here that touches the lists takes the lock itself.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SQLDatabase.h"

class CID3v2Tag;
class CID3Frame;
class CPicture;
class SQLDatabase;
class TagCache;

// The list information of one entry of a browser folder, kept beside its tag.
struct tAdditionalTagInfo {
    int order = 0;                        // the folder's nextOrder when the entry was added
    std::unique_ptr<std::string> singer;  // null until a singer is set
    time_t timePlayed = 0;                // last play in this list, 0 when none
};

// The kind of a browser folder (4 is never produced).
enum enFolderSource : int {
    FOLDER_DISK = 0,
    FOLDER_PLAYLIST = 1,  // playlist file, smart list or a smart list's group
    FOLDER_DYNAMIC = 2,   // "search:" and "recurse:"
    FOLDER_ITUNES = 3,
    FOLDER_NONE = 4,
    FOLDER_MOVIORA = 5,
    FOLDER_MEDIANET = 6,
};

// XML entities and numeric character references decoded in one pass (as
// UTF-8); an unknown or unfinished reference, or one of the zero character
// or a surrogate, stays as written. Playlist (wpl) and iTunes library text.
std::string decodeXmlText(const std::string& text);

class TagCacheDirectory {
public:
    // Not in the background, the folder is loaded here unless `loadHere`
    // is false (its maker loads it once the folder cache lets go).
    TagCacheDirectory(const std::string& path, SQLDatabase* database, TagCache* tagCache, bool background,
                      bool computeLengths, bool deferListing, bool loadHere = true);
    virtual ~TagCacheDirectory();
    TagCacheDirectory(const TagCacheDirectory&) = delete;
    TagCacheDirectory& operator=(const TagCacheDirectory&) = delete;

    // Holds the entry lock for a scope: walking the lists of a folder that
    // may be loading on another thread.
    using EntryLock = std::lock_guard<std::recursive_mutex>;
    std::recursive_mutex& entryLock() { return csEntries; }

    int getSource() const { return source; }
    // Runs the loader of the folder's kind and stamps loadTime.
    void update();
    double getProgress() const { return progress; }
    void resetProgress() { progress = 0.0; }
    bool isOpen() const { return open; }
    // Also stores the state in the folder's row.
    void setOpen(bool isOpen);

    // ---- entries ----
    unsigned getNbTags();
    CID3v2Tag* getTag(unsigned index);  // index below getNbTags
    tAdditionalTagInfo* getTagProps(int index);  // null outside the records
    std::string getSinger(int index);
    void setSinger(int index, const std::string& singer);
    void setTimePlayed(int index, time_t when);
    // Appends an entry: with reread a new tag read from the given tag's path
    // (the given tag is left alone), else the given pointer itself. On the
    // window's thread, a folder not loaded yet takes it once its load has
    // finished (the window's getFolder queued it for the loader); a disk
    // folder whose load listed the file already keeps it once.
    void addTag(CID3v2Tag* tag, bool reread);
    // Removes the entry at `index` when the path is empty or names that
    // entry, else the first entry with this path (exact). The tag object is
    // not destroyed. `modified` is set in every case.
    void removeTag(const std::string& path, int index);
    // Removes the first entry with this path (exact) after its file moved or
    // went; a folder that owns its tags keeps the tag until the folder goes,
    // as lists may still show it.
    void dropEntryOfFile(const std::string& path);
    // Moves an entry by neighbour exchanges; `to` is clamped.
    void moveItem(int from, int to);
    // Sort callbacks over the entries.
    static void swapItems(void* folder, int i, int j);
    static void* getItem(void* folder, int i);
    // Empties the folder (the disk listing stays with keepListing).
    void clear(bool keepListing);
    // Takes the songs out of the folder (the listing stays) and has their
    // tags freed on the cache's freeing thread; a stopped search's work.
    void releaseTagsLater();

    // ---- disk listing (indexes must be valid) ----
    unsigned getNbFiles();
    std::string getFile(unsigned index);
    unsigned getNbFolders();
    std::string getFolder(unsigned index);

    // ---- folder and tag rows (TagCacheRows.cpp) ----
    // The ID of the folder's row, found or made now when not known yet ("-1"
    // for folders without a row; "" while it cannot be had: the window's
    // thread never makes it, a failed statement leaves it unknown).
    std::string rowID();
    bool rowKnown();
    // The row's ID of a folder path in a database, found or made ("" when
    // it could not be had); its parent's row is looked up when parentID is
    // empty or "-1", and set as its parent when given.
    static std::string folderRow(SQLDatabase* database, const std::string& folderPath, std::string parentID);
    // The folder row's ID for a path (found or created), "-1" for folders
    // without a row, "" when not asked to return it.
    std::string insertFolderInDB(const std::string& folderPath, std::string parentID, bool returnID);
    // Writes the file row and the useful frames; the file row's ID, or ""
    // when the folder has no row. Without keepFrames the frames that are not
    // stored leave the tag too.
    std::string insertTagInDB(CID3v2Tag* tag, std::string folderID, bool keepFrames,
                              SQLDatabase* database = nullptr);
    // The same for a tag whose file was examined just now: `fileModified` is
    // the file's modification time then (not looked up again).
    std::string insertTagInDB(CID3v2Tag* tag, std::string folderID, bool keepFrames, SQLDatabase* database,
                              time_t fileModified);
    // A tag rebuilt from the rows (or read again from the changed file);
    // owned by the caller; null when the file has no row or was deleted.
    CID3v2Tag* getTagFromDB(std::string fileID, const std::string& filePath, bool checkModified,
                            std::string& folderID, SQLDatabase* database = nullptr);
    static bool isUsefulFrame(CID3Frame* frame);
    // A tag for a file from its row ("incomplete", "playcount",
    // "lastplayeddate", in that order) and its file times; no frames yet.
    static CID3v2Tag* newStoredTag(const std::string& filePath, const std::vector<std::string>& fileRow);
    // A frame of a frames row (text in UTF-8), and the same appended to a tag.
    static CID3Frame* newStoredFrame(std::string name, std::string value, bool incomplete);
    static void addStoredFrame(CID3v2Tag* tag, const std::string& name, const std::string& value, bool incomplete);
    // Records a play of the file at `when` (Unix seconds).
    void addPlayLog(const std::string& filePath, time_t when);

    // ---- disk folders (TagCacheDisk.cpp) ----
    // Whether the browser lists a file of this name, and its type: 0 audio,
    // 1 video, 2 zip karaoke archive, 3 CD+G graphics, 4 CUE sheet.
    static bool isValidFileType(const std::string& name, int* type = nullptr);
    // Appends the file's entry, from the database (fromDatabase, when its
    // row is current) or from the file, measuring a missing length, and
    // writes its rows when read from the file. anyFolder: the row is looked
    // up and written in the file's own folder row.
    CID3v2Tag* addTag(const std::string& filePath, bool anyFolder, bool fromDatabase);
    // Whether the file's volume (a removable drive's mount root) is absent:
    // its rows are kept, an unplugged drive is not a deleted file.
    static bool onAbsentVolume(const std::string& filePath);

    // ---- sorting and pictures (TagCacheSort.cpp) ----
    // Orders the entries by a frame id or a named key; the same key again
    // does nothing, or reverses the order with toggle.
    void sort(const std::string& key, bool toggle);
    int compare(int a, int b);  // -1, 0 or 1 under the current key and direction
    static int comparer(void* folder, void* a, void* b);
    // The folder's cover fitted into width x height (0 x 0: unscaled); owned
    // by the folder; null when it has none.
    CPicture* getPicture(int width, int height, const std::string& unused = std::string());
    static bool insertUniqueIntIntoSortedVector(std::vector<int>& values, int value);

    // ---- loaders ----
    void readFilesAndFoldersFromDisk();
    void updateFromDisk(bool checkModified);
    void initFromDB();
    void initFromPlaylist();
    void initFromDynamicList(const std::string& listPath);
    void initFromItunes();
    void initFromMoviora();
    void initFromMediaNet();

    // ---- playlist files (TagCachePlaylist.cpp) ----
    // Writes the entries as an m3u file (relative: paths under the target's
    // folder or volume root are written relative to it). Nothing is written
    // when the folder is unchanged and the target is its own path, nor while
    // the folder is not completely loaded. The file is replaced whole (a
    // failed write leaves the old file and `modified`); true when nothing
    // needed writing or the new file is in place, else false with the
    // reason in `why` when given.
    bool storeToM3u(const std::string& target, bool relative, std::string* why = nullptr);
    // The m3u text of the entries for `target`, taken under the entry lock
    // (clears `modified` when the target is the folder's own file); false,
    // with the reason, while the folder is not completely loaded.
    bool takeM3uText(const std::string& target, bool relative, std::string& content, std::string* why);
    // Replaces the target with the text as a whole; false, with the reason.
    static bool writeM3u(const std::string& target, const std::string& content, std::string* why);
    // ".m3u" or ".spl" as the last four characters, ignoring case.
    static bool isValidPlaylistType(const std::string& name);

    // ---- smart lists and queries (TagCacheSmartList.cpp) ----
    // The SQL a smart list compiles to, and what else its text asks for.
    struct SmartListQuery {
        std::string entries;               // rows (ID, name, modifieddate) of the listed files
        std::string groups;                // first column: sub-folder names; "" without a group line
        std::string sortKey;               // sorted by this key in memory after loading; "" none
        std::vector<std::string> errors;   // lines with an unknown operator, as written
    };
    // Compiles a smart list's text. groupValue: the value of a group folder
    // (isGroup set), whose "group" line becomes a condition on that value.
    // `now` (Unix seconds) anchors the day fields.
    static SmartListQuery compileSmartList(const std::string& text, const std::string& groupValue, bool isGroup,
                                           time_t now);
    // Appends the files of the rows of `sql` (the file columns kHitColumns)
    // run on every tag database, their tags made from those rows and their
    // frames (one query for all of them); songs whose folder is missing are
    // left out. No row is deleted and no file is opened.
    // `indexedSql` (with its values), when given, runs in its place on the
    // main database (the one with the search index).
    void initFromQuery(const std::string& sql, const SQLValues& values = {}, const std::string& indexedSql = "",
                       const SQLValues& indexedValues = {});
    // Sub-folder names from the first column of `sql` on this folder's database.
    void initFoldersFromQuery(const std::string& sql);
    // Where the last initFromQuery's time went (ms of wall clock and of the
    // loading thread's processor time, and its page faults), told in the log
    // line of a search.
    struct QueryPhases {
        double hitsMs = 0, hitsCpuMs = 0;  // the statement that finds the hits
        double tagsMs = 0, tagsCpuMs = 0;  // their state and frames read, the tags made
        long hitsFaults = 0, tagsFaults = 0;
        size_t frames = 0;                 // frame rows read for the tags
    };
    QueryPhases queryPhases;
    static std::string getFrameIDFromDescription(const std::string& description);
    // The text for "LIKE '...' ESCAPE '*'" written into SQL: quotes doubled,
    // then the escaped LIKE pattern (likePatternFor is the bound form).
    static std::string escapeForLikeClause(const std::string& text);

    // ---- search folders (TagCacheSearch.cpp) ----
    // The statement of a "search:" text (after the prefix): "" when it has
    // no word; the LIKE patterns and frame ids are bound in order. With
    // `indexed`, a word that holds three characters in a row other than
    // wildcards is looked up through the search index for the frames it
    // holds and directly among the newer ones (the same rows).
    // `indexedUpTo`: the index's mark (its frames are looked up through it).
    static std::string compileSearch(const std::string& text, SQLValues& values, bool indexed = false,
                                     int64_t indexedUpTo = 0);
    // The columns of `files` a statement of hits selects, in this order: ID,
    // name, modifieddate, incomplete, playcount, lastplayeddate, creationdate.
    static const char* const kHitColumns;
    // The statement that reads the hits' frames (file, ID, name, value,
    // incomplete), each file's together and in the order they were written;
    // binds a JSON list of file IDs.
    static const char* const kHitFramesSql;

    // ---- fields ----
    std::vector<CID3v2Tag*> tags;                 // entries in display order; under csEntries
    std::vector<tAdditionalTagInfo*> tagProps;    // parallel to tags, may be shorter; owned
    int nextOrder = 1;                            // order number of the next entry
    std::vector<std::string> folders;             // sub-folder names; under csEntries
    std::vector<std::string> files;               // disk file names; under csEntries
    bool ownsTags = true;                         // clear destroys the tags
    SQLDatabase* database;                        // holds this folder's rows
    TagCache* tagCache;                           // the owning tag database
    std::string sortField;                        // current sort key, "" at creation
    std::string secondarySortField = "TIT2";      // tie-break frame id
    std::atomic<bool> namedSortField{false};      // sort state, read while drawing
    std::atomic<bool> numericSort{false};
    std::atomic<bool> sortReverse{false};
    std::atomic<bool> sorted{false};
    std::string folderID;                         // ID of the folder row, decimal text; under rowLock, "" until known
    int source = FOLDER_DISK;                     // enFolderSource; set at construction
    std::atomic<bool> loaded{false};              // a complete load finished since clear
    std::atomic<double> progress{0.0};            // 0 to 1
    std::atomic<bool> open{false};                // expanded in the folder tree
    std::atomic<bool> modified{false};            // entries changed since read from / written to file
    bool backslashPaths = false;                  // the playlist read used "\"
    std::vector<std::string> genreList;           // Moviora catalogue loader only
    std::string downloadBuffer;                   // catalogue loaders only
    int expectedDownloadSize = 0;                 // catalogue loaders only
    std::vector<CPicture*> pictures;              // folder pictures, one per size; owned
    std::string path;                             // browser path, the folder cache's key
    std::atomic<bool> stopRequested{false};       // a loader stops at its next step
    bool computeLengths;                          // measure missing lengths with the decoder
    std::atomic<bool> singleFileAdditions{false}; // entries added one at a time
    std::atomic<bool> listingDone{false};         // folders/files hold a current disk listing
    std::atomic<double> loadTime{0.0};            // program clock at the end of the last update

    static std::atomic<int> nbObjects;            // live folders

private:
    // Takes the entry (tag pointer and list information) out of the lists
    // and returns its tag, which it leaves alone.
    CID3v2Tag* eraseEntry(size_t index);
    // Takes the entry out of the lists; its tag joins removedTags.
    void removeEntryKeepingTag(size_t index);
    // The tag a load of a disk folder makes an entry of: the one the
    // window's thread made for the file meanwhile (TagCache::takeWindowTag),
    // which lists, the wait list and the history may hold already (`made`
    // is deleted then), else `made`. Under the entry lock, together with
    // the append, so that the window's thread sees the one or the other.
    CID3v2Tag* adoptWindowTag(CID3v2Tag* made);
    // Tags of entries whose files vanished: other folders may still show
    // them, so they are destroyed with this folder (when it owns its tags).
    std::vector<CID3v2Tag*> removedTags;
    // Tags a folder that does not own its entries made for itself (playlist
    // lines of files no disk folder lists); destroyed with the folder.
    std::vector<CID3v2Tag*> madeTags;
    // Entries the window's thread added while the folder was not loaded,
    // appended once a load has finished (update); under csEntries.
    std::vector<CID3v2Tag*> windowAdds;
    // Playlist reading (TagCachePlaylist.cpp).
    void initFromM3u(bool m3u8);
    void initFromWpl();
    void initFromSmartList();
    void addPlaylistLine(std::string line, const std::string& comments, bool m3u8, const std::string& listFolder,
                         const std::string& listRoot);
    void endPlaylistLoad();
    std::recursive_mutex csEntries;               // guards the entry and listing vectors
    std::mutex rowLock;                           // guards folderID while it is found
    // Writes the rows of the listed sub-folders (in a load's transaction).
    void storeSubFolderRows();
};
