// The tag database of the whole program: the main "tagcache.db" in the
// per-user support folder and one more per mounted volume whose root holds
// one, their schema (version 16) and properties, the upgrade of older files,
// the relocation of a volume database to the place the volume is mounted at,
// the resumption of work left over from the last run and the choice of
// database for a path. The folder cache and its loading thread share this
// object (their fields are here; their work is the folder-cache code).
//
// Durability: every database runs with synchronous NORMAL; the main database
// keeps a write-ahead log, a volume database a rollback journal, so that the
// volume's root holds one complete file whenever it is unplugged between
// transactions.
//
// Threads and locks: the main thread constructs, mounts, unmounts and
// destroys; the loading threads and the background worker look databases up
// and write rows. `cs_tagCacheLoading` (process-wide, recursive) guards the
// database lists, the loading queue and mounting; `csFolders` (per cache)
// guards the folder cache. Lock order: csFolders before cs_tagCacheLoading,
// and both before a database's transaction lock (a folder listed for a
// request writes its sub-folder rows under both); never the other way round:
// a loader inside a transaction takes neither. No lock is held while a
// database is prepared or while work is resumed (resumption asks for
// folders, which takes both locks). The loading thread holds
// cs_tagCacheLoading only to take a folder and to leave it, never while it
// loads one; a folder is loaded by one thread at a time (the loader's
// `loadingFolder` or a caller's entry of `callerLoading`).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "PlatformIndependent.h"

class CID3v2Tag;
class SQLDatabase;
class TagCacheDirectory;
class WorkJournal;

class TagCache {
public:
    // Opens (creating when missing) the main database at `path` and prepares it.
    explicit TagCache(const std::string& path);
    virtual ~TagCache();
    TagCache(const TagCache&) = delete;
    TagCache& operator=(const TagCache&) = delete;

    // Mounts the volume database `databaseFile` for paths under `prefix` (the
    // volume's mount path with its final "/"), replacing any database of the
    // same prefix; prepares and relocates it.
    void mountDB(const std::string& databaseFile, const std::string& prefix);
    // Unmounts the database of exactly this prefix, with its cached folders.
    void unmountDB(const std::string& prefix);
    // The database for a path: the first mounted volume (in mount order)
    // whose prefix starts the path ignoring case, else the main database.
    SQLDatabase* getDBForFolder(const std::string& path);

    // Properties of one database ("" when missing).
    std::string getPropertyValue(SQLDatabase* database, const std::string& key);
    void setPropertyValue(SQLDatabase* database, const std::string& key, const std::string& value);

    // Prepares one opened database: schema, upgrades, relocation (prefix
    // not empty), resumption of unfinished work and the tag-reading versions.
    void prepareDB(SQLDatabase* database, const std::string& prefix);
    // Marks files of one extension to be read again when the tag reading for
    // it changed since the database last saw it, and queues their folders.
    void checkFileTypeAlgorithmVersion(SQLDatabase* database, const std::string& extension, int version,
                                       const std::string& prefix = std::string());

    // ---- folder cache (FolderCache.cpp) ----
    // The folder of a browser path, created on first request; loaded in the
    // caller (background false) or queued for the loading thread (priority:
    // at the head, pre-empting the folder being loaded). mode: 0 the disk
    // listing is made at once, 1 it is left to the loader, 2 as 1 and the
    // folder is never queued. Never null.
    TagCacheDirectory* getFolder(const std::string& path, bool background = false, bool priority = false,
                                 bool force = false, int mode = 0);
    TagCacheDirectory* getFolder(int index);  // index below getNbFolders
    int getNbFolders();
    // The cached folder of a path, or null; creates, queues and loads nothing.
    // Only a final "/" is added (not to "" nor to a ".m3u" or ".wpl" list).
    TagCacheDirectory* getFolderFromCacheOnly(std::string path);
    // Progress of the queue (0 to 1), or of a database cleanup when empty;
    // strictly between 0 and 1 while a statement has waited longer than
    // kBusyShownAfterMs for a library another program holds.
    double getProgress();
    static constexpr double kBusyShownAfterMs = 250;
    // The path as the cache keys it; *dynamic tells whether a change of the
    // database makes a loaded folder stale.
    static std::string normaliseFolderPath(const std::string& path, bool* dynamic = nullptr);
    bool tagCacheLoadingThread_Start();  // under cs_tagCacheLoading
    static void* tagCacheLoadingThread_Proc(void* cache);
    // Stops the loader after its current step and waits until it has ended;
    // false when no loader thread ran. An idle loader waits for work.
    bool tagCacheLoadingThread_Stop();
    // Whether a thread is loading the folder now (under cs_tagCacheLoading).
    bool isBeingLoaded(TagCacheDirectory* folder);
    // Whether the folder waits in the queue or is being loaded.
    bool isPending(TagCacheDirectory* folder);
    // Waits until the loader has finished with the folder (loaded, stopped
    // or dropped from the queue), at most `ms` milliseconds; true when it has.
    // A `stop` set and told through wakeWaiters ends the wait at once too.
    bool waitUntilLoaded(TagCacheDirectory* folder, int ms, const std::atomic<bool>* stop = nullptr);
    // Wakes every waitUntilLoaded to look at its stop (after it was set).
    static void wakeWaiters();
    // Takes every "search:" folder whose path is not in `keep` out of the
    // cache and destroys them with their tags on the freeing thread
    // (freeLater) (a search being loaded is stopped and goes at a later
    // call).
    // The caller makes sure that no list shows them any more and no thread
    // holds them; the pointers come back only as keys to forget.
    std::vector<const TagCacheDirectory*> dropSearchFolders(const std::vector<std::string>& keep);
    // Dropped searches and the tags a stopped search had made are freed on a
    // thread of their own (started at the first use) while the next search
    // runs its statement; that search waits for them (waitForFreeing) before
    // it makes its tags, which then take the memory they gave back instead
    // of fresh pages (a page fault each 4 KB: 2,000 to 6,000 in a 10,000-hit
    // search at 100,000 songs while a dropped one was still alive).
    void freeLater(std::function<void()> work);
    // Returns once every work handed to freeLater has run.
    void waitForFreeing();

    // ---- playlist files kept while the program runs (TagCachePlaylist.cpp) ----
    // The ".m3u" playlists of the cache that changed since they were read or
    // written and are completely loaded; none while another thread holds the
    // folder cache (a frame never waits for it).
    std::vector<std::string> changedPlaylists();
    // Writes such a playlist to its own file when it is still cached and
    // changed (true also when nothing needed writing); false, with the
    // reason in `why`, when it could not be written (it stays changed).
    bool storePlaylist(const std::string& path, bool relative, std::string* why = nullptr);

    // ---- per-file data (TagCacheStore.cpp) ----
    // The DJ's changes (stored tags, their removal, moves, deletions, plays)
    // are records of the work journal beside the main database from the
    // moment they are made until their statements ran (see LibraryWork.h):
    // the window's thread hands them to the library's work thread, in the
    // order made; other threads run them at once. A record whose work could
    // not be done (the library held past a quit, a failed statement) is done
    // again by the next start.
    //
    // Keeps an edited tag (text form) until it is written to its file, and
    // writes its rows; true when the stored tag row was written (from the
    // window's thread: when it was queued).
    bool storeTag(CID3v2Tag* tag);
    // The stored tag of a file in `tag` (or a new tag the caller owns), or
    // null when none is stored or it could not be read now (a given tag is
    // left untouched). The window's thread finds only stores still queued
    // (askStoredTag reads the database for it).
    CID3v2Tag* getStoredTag(const std::string& path, CID3v2Tag* tag);
    void removeStoredTag(const std::string& path);
    // What a read of a stored tag found: none stored, found, or not read
    // (the library held and the wait ended, the window's thread), which is
    // never taken as none.
    enum class Stored { none, found, unreadable };
    // The stored tag's text of a file: a store or removal still queued
    // first, else the database's row.
    Stored readStoredTag(const std::string& path, std::string* xml);
    // The window's thread asks for a stored tag without running a
    // statement: readStoredTag runs on the library's work thread, and its
    // answer is handed to `answered` on the window's thread by the next
    // deliverAnswers (at once when a queued store holds it).
    using StoredAnswer = std::function<void(Stored found, const std::string& xml)>;
    void askStoredTag(const std::string& path, StoredAnswer answered);
    // Hands the answers that came to their askers (the window's thread,
    // once per frame).
    void deliverAnswers();
    // The journal of the DJ's changes (null without a main database file).
    WorkJournal* workJournal() { return journal.get(); }
    // `then` runs on the window's thread (deliverAnswers) once the work
    // handed over before it is done and the main library takes a write
    // again (never, when the program ends first).
    void afterQueuedWork(std::function<void()> then);
    // The start: every stored tag of a file that can be written whole (not
    // a tag holding part of the file's frames) is written into its file on
    // the library's work thread, and its stored copy goes when it is still
    // the same, as the quit does with edited tags (a run that was killed
    // left them stored).
    void writeStoredTagsToFiles(bool overwriteReadOnly);
    // The files whose edited tags are stored, in every open database (main thread).
    std::vector<std::string> storedTagPaths();
    // Waveforms per file and stripe count; the bytes are stored unchanged.
    void setWaveForm(const std::string& path, int stripes, const std::string& waveform, double maxHeight,
                     const std::string& low, const std::string& mid, const std::string& high, int incomplete);
    // stripes 0 or less: the first stored. Empty when none (the folder is
    // then queued so the file gets its rows); outputs may be null.
    std::string getWaveForm(const std::string& path, int stripes, double* maxHeight, std::string* low,
                            std::string* mid, std::string* high, int* incomplete);
    // The window's thread asks for a stored waveform without running a
    // statement: read on the library's reading thread, handed to `answered`
    // by the next deliverAnswers (found false: none stored, or it could not
    // be read now; the deck then measures the song itself).
    struct WaveFormRow {
        bool found = false;
        std::string stripes, low, mid, high;
        double maxHeight = 0;
        int incomplete = 0;
    };
    using WaveFormAnswer = std::function<void(const WaveFormRow& row)>;
    void askWaveForm(const std::string& path, int stripes, WaveFormAnswer answered);
    // Whether a waveform of the file at this stripe count (0: any) is
    // stored, as far as this run has read or written it: 1 stored, 0 none,
    // -1 not known. No statement; any thread.
    int knownWaveForm(const std::string& path, int stripes);
    void addPlayLog(const std::string& path, time_t when);
    // The tag its folder keeps for the file (read when missing); never null.
    // The window's thread runs no statement for it: an entry its folder has
    // already is given, else a tag read from the file, which becomes the
    // folder's entry (the one object of the file): at once when the folder
    // is loaded, else when a load of the folder adds the file (it takes that
    // tag in place of its own).
    CID3v2Tag* getTagByFilename(const std::string& path);
    // A tag the window's thread made for a file whose folder had no entry
    // for it yet, taken out of the waiting ones by the folder that adds the
    // file's entry (null: none); called under that folder's entry lock.
    CID3v2Tag* takeWindowTag(const std::string& path);
    // By a path or a bare name, in every database; null when not found.
    CID3v2Tag* searchTagByFilename(const std::string& pathOrName);
    // Follows a file the caller moved (also onto another volume's database)
    // or deleted.
    void moveFile(const std::string& oldPath, const std::string& newPath);
    // True while a move of the file at `path` is recorded and not yet done
    // (this run's, or one an earlier run left): a folder's load or a cleanup
    // that finds the file gone keeps its rows, which the move takes along.
    bool movePending(const std::string& path);
    void deleteFile(const std::string& path);

    // A file's row with its frames, waveforms and stored tag (by the row ID).
    static void deleteFileRows(SQLDatabase* database, const std::string& fileID);

    // ---- search index (TagCacheSearch.cpp) ----
    // The trigram index of frame values that searches use, in the main
    // database. Frames up to the stored mark ("searchindexed") are in it, and
    // triggers take a deleted or changed one of those out (and put the new
    // value in); newer frames are added in chunks by the loading thread when
    // its queue is empty, so writing tags costs nothing extra, and a search
    // reads the frames past the mark directly.
    void prepareSearchIndex(SQLDatabase* database);
    static bool hasSearchIndex(SQLDatabase* database);
    // The last frame ID the index holds.
    static int64_t searchIndexMark(SQLDatabase* database);
    // Frames written after the mark (0 without an index).
    static int64_t searchIndexBacklog(SQLDatabase* database);
    // Adds up to `frames` frames past the mark in one transaction; the number
    // added, or -1 when no transaction could begin (the library was held).
    static int64_t fillSearchIndex(SQLDatabase* database, int64_t frames);
    // The program's start: once the loader has nothing else to do, it
    // readies its heap for the first large search (once per process).
    void readySearchesWhenIdle();
    // About the number of songs of the main library (its highest file row
    // ID; rows are seldom deleted): what a large search may list.
    int64_t mainLibrarySize();
    // True while the loader has nothing to do (its start-up work, a folder,
    // the index fill and the heap's readying for searches are done).
    bool loaderIdle();
    // One step of merging the index's segments, in its own transaction;
    // false when there was nothing to merge (or no usable index).
    static bool mergeSearchIndex(SQLDatabase* database);
    // Brings the index up to the last frame row, chunk by chunk, then merges
    // it; false when the database has no usable index.
    static bool updateSearchIndex(SQLDatabase* database);
    static constexpr int64_t kSearchFillChunk = 50000;  // frames per transaction of a fill (about 0.1 s)
    static constexpr int64_t kSearchMergePages = 250;   // index pages per merge step, at least

    // ---- upkeep (TagCacheMaintenance.cpp) ----
    // Drops rows of vanished files and folders (not of absent volumes) and
    // fixes tempos stored too large; logs its counts.
    void cleanup(bool unused = false);
    // Asks the loading thread for a cleanup unless one runs.
    void cueCleanup();
    // Lists the whole tree on a thread of its own and queues every folder,
    // each real folder once and never through a link out of the tree. An
    // empty path or "/" builds the library (libraryFolders); a system
    // folder (/proc, /sys, /dev, /run) is never built.
    void buildTagCache(const std::string& path);
    // The folders a build of the whole library covers: the user's music
    // folder and the mounted drives under the volume roots.
    std::vector<std::string> libraryFolders();
    // Where removable drives are mounted: /media/<user>/, /run/media/<user>/, /mnt/.
    static std::vector<std::string> defaultVolumeRoots(const std::string& user);
    std::vector<std::string> volumeRoots;  // the folders drives are mounted in ("/" at the end); empty: the default
    static void* tagCacheBuildTagCacheThread_Proc(void* rootFolder);
    // The thread of one buildTagCache call (a heap BuildRequest): the walk
    // of a recorded root, or the whole build when no root is given.
    struct BuildRequest {
        std::string path;
        TagCacheDirectory* root;  // recorded already, or null
    };
    static void* buildRequestThread_Proc(void* request);
    // Stops the tree builds and waits for their threads.
    void stopBuildThreads();
    // The tree builds that preparing the databases resumed (an earlier run
    // ended before they were done), in the order they were resumed; the
    // main thread reads it after the constructor or a mount.
    std::vector<std::string> resumedBuilds;
    static std::atomic<TagCache*> buildTC;              // the cache the builds work for
    static std::atomic<int> buildTagCacheWorking;       // running build threads
    static std::atomic<bool> buildTagCacheNeedsToStop;  // stop request for the builds

    // Appends text (no line break added) to "dblogfile.txt" beside the main
    // database, made anew by the first message of a run.
    void log(const std::string& text);

    // Test double for the calls into the folder cache and tree build that
    // resumption makes (see requestFolderLoad / requestTreeBuild); null in
    // the program.
    static void (*resumeObserver)(TagCache* cache, const std::string& path, bool recursive);

    // ---- fields (the folder cache's are used by its code) ----
    std::vector<TagCacheDirectory*> cachedFolders;  // sorted by path ignoring case; owned
    std::string dbFileName;                         // the main database file
    // The main database file and its log, open for the system's read-ahead
    // from the loader's first readying of searches until the connections
    // close (a close before would drop SQLite's locks on the file).
    int readAheadFiles[2] = {-1, -1};
    std::recursive_mutex csFolders;                 // guards cachedFolders
    FILE* logFile = nullptr;                        // "dblogfile.txt", opened at the first message
    std::atomic<double> cleanupProgress{1.0};       // database cleanup, 0.05 to 1.0
    std::atomic<bool> cleanupRequested{false};      // a cleanup waits for the loading thread
    std::vector<TagCacheDirectory*> folderQueue;    // folders waiting for the loader; under cs_tagCacheLoading
    TagCacheDirectory* loadingFolder = nullptr;     // folder being loaded; under cs_tagCacheLoading
    THREAD_HANDLE loadingThread = nullptr;          // the loader, null until started and after a stop
    bool loaderBusy = false;                        // the loader has work (or was asked); under cs_tagCacheLoading
    std::atomic<bool> stopLoading{false};           // stop request for the loader
    int maxQueueLength = 0;                         // largest queue length since it was last empty
    std::atomic<bool> computeLengths{false};        // measure missing lengths (set after construction)
    std::atomic<int> threadPriority{0};             // handed to createThread, not applied
    std::vector<SQLDatabase*> databases;            // main first; owned; under cs_tagCacheLoading
    std::vector<std::string> dbPrefixes;            // parallel to databases; "" for the main one
    std::atomic<bool> logEnabled{false};            // folder loaders log their timings
    std::atomic<double> cacheVersion;               // ms of the last change that alters query results
    std::atomic<bool> searchIndexStale{false};      // frames were written since the index was last filled
    std::atomic<bool> searchIndexUnmerged{false};   // the index may hold segments to merge
    std::atomic<bool> searchHeapCold{false};        // the loader readies the heap for a search when idle

    // ---- process-wide ----
    static std::atomic<int> nbTagCacheObjects;      // live TagCache objects
    static std::recursive_mutex cs_tagCacheLoading; // queue, loading folder, mounting
    static std::condition_variable_any folderLeft;  // the loader left a folder; with cs_tagCacheLoading
    std::condition_variable_any loaderWake;         // work or a stop for the idle loader; with cs_tagCacheLoading

private:
    // Schema, upgrades and relocation (steps that ask for no folder).
    void prepareSchema(SQLDatabase* database, const std::string& prefix);
    // Unfinished work of the last run and the tag-reading versions.
    void resumeWork(SQLDatabase* database, const std::string& prefix);
    void relocate(SQLDatabase* database, const std::string& table, const std::string& column,
                  const std::string& oldPrefix, const std::string& newPrefix);
    // The folder cache's background request for a folder whose files are to
    // be read again (getFolder: background, no priority, no force, listing
    // left to the loader).
    void requestFolderLoad(const std::string& path);
    // The tag-cache build of a whole folder tree (buildTagCache).
    void requestTreeBuild(const std::string& path);
    // Stops the build and loading threads (tagCacheLoadingThread_Stop).
    void stopLoadingThreads();

    std::mutex logLock;  // one message at a time into logFile
    // Folder cache internals (FolderCache.cpp).
    size_t findFolder(const std::string& path, bool* found);  // under csFolders
    // getFolder's work under the folder cache's lock (the row aside).
    // *findRow: the folder is marked (takingEntry) for its row to be found.
    TagCacheDirectory* findOrMakeFolder(const std::string& path, bool background, bool priority, bool force,
                                        int mode, bool* findRow);
    void loadInCaller(TagCacheDirectory* folder, bool reload);
    void queueFolder(TagCacheDirectory* folder, bool priority, int mode);
    void joinEndedThreads();
    // The loader's readying of its heap for searches (readySearchesWhenIdle).
    void readySearchHeap(SQLDatabase* database);
    bool readSearchTables(SQLDatabase* database);
    void readHitRowsOnce(SQLDatabase* database, int64_t last);
    void readySearchPages(SQLDatabase* database);
    bool idleWorkWanted();  // no folder waits for the loader and no stop was asked
public:
    // Databases a folder's query runs on now, one item per running query;
    // under cs_tagCacheLoading. An unmount waits until its database leaves.
    std::vector<SQLDatabase*> databasesQueried;

private:
    std::vector<TagCacheDirectory*> callerLoading;  // folders loaded by callers now; under cs_tagCacheLoading
    // Folders a thread adds an entry to (getTagByFilename) or finds the row
    // of (getFolder) now, without the folder cache's locks; an unmount
    // waits for them. Under cs_tagCacheLoading; a folder may be in it twice.
    std::vector<TagCacheDirectory*> takingEntry;
    bool isTakingEntry(TagCacheDirectory* folder);  // under cs_tagCacheLoading
    // Tags getTagByFilename made for the window's thread whose folder had no
    // entry for the file yet: taken by the folder when it adds the file
    // (takeWindowTag), else freed with the cache. Taken inside a folder's
    // entry lock, never the other way round.
    std::mutex windowTagsLock;
    std::vector<CID3v2Tag*> windowTags;
    // The freeing thread (freeLater): its work in order, under freeLock.
    std::mutex freeLock;
    std::condition_variable freeChanged;
    std::vector<std::function<void()>> freeWork;
    bool freeRunning = false;  // a work has been taken and not ended
    bool freeQuit = false;
    std::thread freeThread;
    void stopFreeing();  // runs what is left and ends the thread
    std::mutex buildThreadsLock;                     // guards buildThreads and buildsRunning
    std::vector<THREAD_HANDLE> buildThreads;         // tree builds, joined by stopBuildThreads
    std::map<std::string, int> buildsRunning;        // tree root -> builds of it that run
    // A build's record in `unfinishedfolders` (recursive 1): made when the
    // first build of the tree starts, removed when the last one finishes
    // (not when it was stopped: the next start resumes it).
    void recordBuild(TagCacheDirectory* root);
    // A build's record and root (null when there is nothing to walk: a
    // system folder, none, or the whole library, built per folder), and its walk.
    TagCacheDirectory* prepareBuild(const std::string& path);
    void buildTree(TagCacheDirectory* root);
    void forgetBuild(TagCacheDirectory* root, bool finished);
    // Whether any of the folders waits for the loader or is being loaded.
    bool holdsAnyOf(const std::unordered_set<TagCacheDirectory*>& folders);
    std::vector<THREAD_HANDLE> endedThreads;         // loaders that ended, to be joined; under cs_tagCacheLoading

    // ---- the DJ's changes as journal records (TagCacheStore.cpp) ----
    std::unique_ptr<WorkJournal> journal;  // "<main database>.work"
    // Runs `work` (true when it did what it had to) under a journal record:
    // written before, closed after it did without a failed statement on its
    // thread. On the window's thread it goes to the library's work thread
    // and true comes back.
    bool recordedWork(const std::vector<std::string>& record, std::function<bool()> work);
    // Starts the work an earlier run's journal left open (constructor).
    void resumeJournal();
    // The work of one record (also for a record of an earlier run).
    bool doRecord(const std::vector<std::string>& record);
    bool storeTagNow(CID3v2Tag* tag, const std::string& xml);
    bool moveFileNow(const std::string& oldPath, const std::string& newPath);
    // moveFileNow for a recorded move: ends its pending mark once it was
    // done without a failed statement (its record is then closed).
    bool moveRecorded(const std::string& oldPath, const std::string& newPath);
    // Marks a move of the file at `oldPath` as recorded and not yet done.
    void markMovePending(const std::string& oldPath);
    std::mutex movesLock;
    std::multiset<std::string> movesPending;  // old paths; under movesLock
    bool deleteFileNow(const std::string& path);
    bool playNow(const std::string& path, time_t when);
    // Stores and removals of stored tags still queued, newest state per
    // path: read in their place until they ran.
    struct QueuedTag {
        int queued = 0;       // records not yet done
        bool removed = false; // the newest is a removal
        std::string xml;      // else the newest stored text
    };
    std::mutex queuedTagsLock;
    std::map<std::string, QueuedTag> queuedTags;  // under queuedTagsLock
    void queueTagState(const std::string& path, bool removed, const std::string& xml);
    void tagStateDone(const std::string& path);
    // Waveforms of this run's reads and writes by lower-cased path: the
    // stripe counts found stored and those found absent (0: any count).
    struct KnownWaveForms {
        std::vector<int> stored, absent;
    };
    std::mutex waveFormsKnownLock;
    std::map<std::string, KnownWaveForms> waveFormsKnown;  // under waveFormsKnownLock
    void noteWaveForm(const std::string& path, int stripes, bool stored);
    // Answers for the window's thread (askStoredTag), under answersLock.
    std::mutex answersLock;
    std::vector<std::function<void()>> answers;
};
