// TagCache: the database files, their schema and properties, upgrades,
// relocation of volume databases, resumption of unfinished work, the choice
// of database for a path, mounting and the log (see TagCache.h for threads
// and locks).
#include "TagCache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include "ID3v2Tag.h"
#include "LibraryWork.h"
#include "SQLDatabase.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

std::atomic<int> TagCache::nbTagCacheObjects{0};
std::recursive_mutex TagCache::cs_tagCacheLoading;
std::condition_variable_any TagCache::folderLeft;
void (*TagCache::resumeObserver)(TagCache*, const std::string&, bool) = nullptr;

namespace {

constexpr int kSchemaVersion = 16;

// The schema, version 16: each table in order with its indexes right after it.
struct IndexDef {
    const char* name;
    const char* columns;
};
struct TableDef {
    const char* name;
    const char* columns;  // after "ID INTEGER PRIMARY KEY AUTOINCREMENT, "
    std::vector<IndexDef> indexes;
};
const TableDef kSchema[] = {
    {"properties", "key TEXT, value TEXT", {}},
    {"folders",
     "name TEXT, path TEXT, updatedate TEXT, incomplete INTEGER, parent INTEGER DEFAULT -1, top INTEGER DEFAULT 0, "
     "isopen INTEGER DEFAULT 0, timetoupdate REAL DEFAULT 0",
     {{"folder_parent", "parent"}, {"folder_path", "path"}}},
    {"files",
     "name TEXT, folder INTEGER, fullsearch TEXT, creationdate TEXT, modifieddate TEXT, lastplayeddate INTEGER, "
     "playcount INTEGER DEFAULT 0, type INTEGER, incomplete INTEGER DEFAULT 0",
     {{"files_folder", "folder, name"}}},
    {"frames", "file INTEGER, name TEXT, value BLOB, incomplete INTEGER", {{"frames_file", "file, name"}}},
    {"waveforms",
     "file INTEGER, nbStripes INTEGER, waveform BLOB, waveform_inverse BLOB, maxheight REAL, wf_low BLOB, "
     "wf_mid BLOB, wf_high BLOB, incomplete INTEGER",
     {{"waveforms_file", "file, nbStripes"}}},
    {"tagcachefolders", "path TEXT, adddate TEXT, updatedate TEXT", {}},
    {"unfinishedfolders", "path TEXT, recursive INTEGER", {}},
    {"storedtags", "file INTEGER, filename TEXT, updatedate TEXT, tag BLOB",
     {{"storedtags_file", "file"}, {"storedtags_filename", "filename"}}},
    {"playlog", "file INTEGER, filename TEXT, playdate INTEGER",
     {{"playlog_file", "file, playdate"}, {"playlog_playdate", "playdate"}}},
};

std::string createTableSQL(const TableDef& table) {
    return std::string("CREATE TABLE IF NOT EXISTS ") + table.name + " (ID INTEGER PRIMARY KEY AUTOINCREMENT, " +
           table.columns + ")";
}

// Whether the file is a database whose schema can be read. One that is not
// (another kind of file, a damaged schema) gets no further statement: each
// would fail, and read the whole schema again to do so.
bool isReadable(SQLDatabase* database) {
    return !database->getOneResult("SELECT count(*) FROM sqlite_master").empty();
}

// Whether the last statement failed because another connection held the
// file locked (a passing state, unlike a damaged or foreign file).
bool isBusy(SQLDatabase* database) {
    const int code = database->connection() ? sqlite3_errcode(database->connection()) & 0xff : SQLITE_OK;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Whether every table and index of the schema is in the database.
bool hasWholeSchema(SQLDatabase* database) {
    static const std::pair<std::string, std::string> query = [] {
        std::string names;
        int count = 0;
        auto add = [&](const char* name) {
            names += std::string(count++ ? ", '" : "'") + name + "'";
        };
        for (const TableDef& table : kSchema) {
            add(table.name);
            for (const IndexDef& index : table.indexes)
                add(index.name);
        }
        return std::make_pair("SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'index') AND name IN (" +
                                  names + ")",
                              std::to_string(count));
    }();
    return database->getOneResult(query.first) == query.second;
}

// Upgrade steps of older files, in order; each runs when the stored version
// is below `below`.
struct UpgradeStep {
    int below;
    const char* sql;
};
const UpgradeStep kUpgrades[] = {
    {16, "DELETE FROM folders WHERE path LIKE 'search:%'"},
    {16, "UPDATE files SET modifieddate='0' WHERE incomplete=1"},
    {14, "DELETE FROM storedtags"},
    {13, "UPDATE files SET playcount=0"},
    {12, "ALTER TABLE files ADD COLUMN lastplayeddate INTEGER"},
    {12, "ALTER TABLE files ADD COLUMN playcount INTEGER DEFAULT 0"},
    {12, "DROP TABLE IF EXISTS playlog"},
    {10, "DROP TABLE IF EXISTS folders"},
    {10, "DROP TABLE IF EXISTS files"},
    {10, "DROP TABLE IF EXISTS frames"},
    {10, "DROP TABLE IF EXISTS waveforms"},
    {10, "DROP TABLE IF EXISTS unfinishedfolders"},
    {10, "DROP TABLE IF EXISTS tagcachefolders"},
};
// Files below this version lose stored tags or whole tables in the upgrade:
// the file is compacted once after the last step (each compaction rewrites
// the whole file, so one after the steps costs what one between them did).
constexpr int kCompactedBelow = 14;

// Tag reading versions by file extension: files read by an older version
// are read again.
const std::pair<const char*, int> kTagReadingVersions[] = {{"m4a", 2}, {"mp4", 2}};

// Work recorded in a volume's database is resumed only for paths under the
// volume's own prefix that climb out of it nowhere.
bool isUnderPrefix(const std::string& path, const std::string& prefix) {
    if (prefix.empty())
        return true;
    if (!isLeft(path, prefix))
        return false;
    return path.find("/../") == std::string::npos && !isRight(path, "/..");
}

// Heap readied for the first large search of a run, per song of the library
// (the tags of a search take about 3 KB per hit), at most what the pad keeps
// when it is freed.
constexpr size_t kSearchHeapPerSong = 3000;
constexpr size_t kSearchHeapMax = 30 << 20;
constexpr size_t kSearchHeapBlock = 1 << 20;

std::atomic<bool> searchHeapReadied{false};

} // namespace

void TagCache::readySearchesWhenIdle() {
    if (searchHeapReadied.exchange(true))
        return;
    searchHeapCold = true;
    tagCacheLoadingThread_Start();
}

// The first search of a run took its 30 MB of tags and rows from the system,
// a page fault per page (on a virtual machine more than a third of a 10,000
// hit search at 100,000 songs); later ones reuse what the pad keeps. The
// loader makes a search's tags: idle after the start, it takes and touches
// that memory once and frees it, and its arena keeps it for the search.
// (The list's rows are made on its fill thread, which runs from the first
// fill at the start and keeps its own arena: memory readied on a thread
// beside the loader went to no search and held 30 MB more from the start.)
// A folder asked for meanwhile stops it at the next block; it goes on when
// the loader is next idle.
void TagCache::readySearchHeap(SQLDatabase* database) {
    // The code a search runs for the first time took a page fault per few
    // pages: the program's own, SQLite's, and the C++ and maths libraries'
    // that the list's rows are made with.
    mapInCodePages({reinterpret_cast<const void*>(&isUnderPrefix), dlsym(RTLD_DEFAULT, "sqlite3_step"),
                    dlsym(RTLD_DEFAULT, "_ZSt9terminatev"), dlsym(RTLD_DEFAULT, "pow")});
    const size_t songs = (size_t)std::max<int64_t>(0, textToInt(database->getOneResult("SELECT max(ID) FROM files")));
    const size_t bytes = std::min(kSearchHeapMax, songs * kSearchHeapPerSong);
    bool stopped = false;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kSearchHeapBlock + 1);
    for (size_t done = 0; done < bytes; done += kSearchHeapBlock) {
        if (!idleWorkWanted()) {
            stopped = true;
            break;
        }
        auto* block = static_cast<volatile char*>(std::malloc(kSearchHeapBlock));
        if (!block)
            break;
        for (size_t page = 0; page < kSearchHeapBlock; page += 4096)
            block[page] = 0;
        blocks.push_back(const_cast<char*>(block));
    }
    for (void* block : blocks)
        std::free(block);
    // Stopped by a folder: taken up again when the loader is next idle. The
    // blocks readied so far come back from the arena at once then, and the
    // rest is readied.
    if (stopped && !stopLoading) {
        searchHeapCold = true;
        return;
    }
    readySearchPages(database);
    readHitRowsOnce(database, int64_t(songs));
    if (!readSearchTables(database) && !stopLoading)
        searchHeapCold = true;
}

// A large search reads most pages of the files and frames tables and of the
// frames' order index through the database's memory map. On a virtual
// machine the first read of each mapped page costs a few microseconds
// beyond the fault (the first 10,000-hit search of a start took some 1,100
// faults and about 120 ms of CPU more than the next one, at 100,000 songs;
// touching a page again costs nothing). The loader reads them once when it
// is idle, a block of rows at a time, so that the first search finds them
// mapped. A folder asked for meanwhile stops it at the next block (false:
// it goes on when the loader is next idle; blocks read already cost little
// then). The files table's pages lie among the frames' pages, and each
// fault maps its neighbours: the walk maps most of the file (some 65 MB at
// 100,000 songs, counted in the program's resident memory from the start,
// clean pages of the system's file cache), as the first large search did.
constexpr int64_t kSearchTablesWalkMax = int64_t(256) << 20;  // bytes of the database file

bool TagCache::readSearchTables(SQLDatabase* database) {
    struct Walk {
        const char* sql;   // reads the rows (or index entries) of one block
        const char* last;  // the highest key
        int64_t block;
    };
    static const Walk walks[] = {
        {"SELECT max(playcount) FROM files WHERE ID > ? AND ID <= ?", "SELECT max(ID) FROM files", 20000},
        {"SELECT count(*) FROM frames INDEXED BY frames_file_order WHERE file > ? AND file <= ?",
         "SELECT max(ID) FROM files", 20000},
        {"SELECT max(incomplete) FROM frames WHERE ID > ? AND ID <= ?", "SELECT max(ID) FROM frames", 100000},
    };
    if (database->getOneResult("SELECT count(*) FROM sqlite_master WHERE name='frames_file_order'") != "1")
        return true;  // not this database's form: a search reads other pages
    // A larger file is left to the searches: the walk would map all of it
    // (a million songs: some 1 GB), where a search maps the part it reads.
    const int64_t bytes = textToInt(database->getOneResult("SELECT page_count * page_size FROM pragma_page_count(), "
                                                           "pragma_page_size()"));
    if (bytes > kSearchTablesWalkMax)
        return true;
    for (const Walk& walk : walks) {
        const int64_t last = textToInt(database->getOneResult(walk.last));
        for (int64_t from = 0; from < last; from += walk.block) {
            if (!idleWorkWanted())
                return false;
            database->getOneResult(walk.sql, {SQLValue::Int(from), SQLValue::Int(from + walk.block)});
        }
    }
    return true;
}

int64_t TagCache::mainLibrarySize() {
    SQLDatabase::LibraryTimer timed;
    SQLDatabase* main = nullptr;
    {
        std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
        main = databases.empty() ? nullptr : databases[0];
    }
    return main ? std::max<int64_t>(0, textToInt(main->getOneResult("SELECT max(ID) FROM files"))) : 0;
}

bool TagCache::idleWorkWanted() {
    std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
    return folderQueue.empty() && !stopLoading;
}

// The first search read the pages of the database it touched from the disk
// and opened the search index's table on the connection. The loader has the
// system read the main database file into its cache (in the background;
// the file is not mapped here) and makes one index lookup that finds
// nothing. The tables a large search reads are then walked through the
// memory map (readSearchTables).
//
// The descriptors stay open until the connections are closed: closing any
// descriptor of a file drops every POSIX lock the process holds on it,
// SQLite's among them. Another program that used the database and ended
// after such a close took itself for the file's last user: it folded the
// write-ahead log into the file and deleted it, and every later write of
// this program went into the deleted log, seen by no other program and lost
// at a crash.
void TagCache::readySearchPages(SQLDatabase* database) {
    const std::string files[2] = {dbFileName, dbFileName + "-wal"};
    for (int i = 0; i < 2; ++i) {
        if (readAheadFiles[i] < 0)
            readAheadFiles[i] = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (readAheadFiles[i] >= 0)
            posix_fadvise(readAheadFiles[i], 0, 0, POSIX_FADV_WILLNEED);
    }
    if (!hasSearchIndex(database))
        return;
    // The connection opens the index table and reads its list of segments
    // at its first lookup: a lookup that finds nothing does that now.
    if (idleWorkWanted())
        database->getOneResult("SELECT rowid FROM framesearch WHERE value LIKE ? LIMIT 1",
                               {SQLValue::Text("%\x01\x02\x03%")});
}

// Last, the rows of 100 files spread over the library (file IDs up to
// `last`) are read as a search reads its hits and their frames: the upper
// pages of the files and frames tables and of the frames' index, and the
// code that reads them, are then at hand.
void TagCache::readHitRowsOnce(SQLDatabase* database, int64_t last) {
    if (last <= 0 || !idleWorkWanted())
        return;
    std::string ids = "[";
    for (int i = 0; i < 100; ++i)
        ids += (i ? "," : "") + std::to_string(1 + last * i / 100);
    ids += "]";
    sqlite3_stmt* statement = database->initQuery(std::string("SELECT ") + TagCacheDirectory::kHitColumns +
                                                      " FROM files WHERE ID IN (SELECT value FROM json_each(?))",
                                                  {SQLValue::Text(ids)});
    while (SQLDatabase::stepRow(statement))
        SQLDatabase::columnText(statement, 1);
    database->closeQuery(statement);
    statement = database->initQuery(TagCacheDirectory::kHitFramesSql, {SQLValue::Text(ids)});
    while (SQLDatabase::stepRow(statement))
        SQLDatabase::columnText(statement, 3);
    database->closeQuery(statement);
}

bool TagCache::loaderIdle() {
    std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
    return !loaderBusy;
}

TagCache::TagCache(const std::string& path) : dbFileName(path), cacheVersion(timeGetExactTime()) {
    // A search of 10,000 songs builds some 30 MB of tags and list rows,
    // freed once the search that replaces it has run: with the pad the next
    // search reuses those pages instead of faulting in new ones (at 100,000
    // songs on a virtual machine more than half of such a search).
    keepFreedHeapPad();
    databases.push_back(new SQLDatabase(path));
    dbPrefixes.emplace_back();
    nbTagCacheObjects.fetch_add(1);
    {
        // The start waits a while for a library another program holds (it
        // is prepared before the program shows it), not for ever.
        const double end = timeGetExactTime() + SQLDatabase::kEndWaitMs;
        SQLDatabase::WaitWhile starting([end] { return timeGetExactTime() < end; });
        prepareDB(databases[0], std::string());
    }
    // The DJ's changes an earlier run could not write (killed, or quit while
    // another program held the library) are done again.
    if (databases[0]->isOpen() && !path.empty() && path != ":memory:")
        resumeJournal();
    // Frames the search index lacks (a library written by an older version,
    // a build stopped before the loader was idle) are taken in from the start.
    if (searchIndexStale)
        tagCacheLoadingThread_Start();
}

TagCache::~TagCache() {
    // The end stores what it holds, waiting a while for a library another
    // program holds (also on the window's thread, which draws no more).
    SQLDatabase::WindowMayWait ending(SQLDatabase::kEndWaitMs);
    LibraryWork::finish(this);
    if (journal && journal->openRecords() > 0)
        log(std::to_string(journal->openRecords()) + " changes could not be written to the library (another program "
            "held it); they wait in " + journal->path() + " for the next start\n");
    for (SQLDatabase* database : databases)
        database->executeQuery("DELETE FROM unfinishedfolders");
    stopLoadingThreads();
    {
        std::lock_guard<std::recursive_mutex> lock(cs_tagCacheLoading);
        for (TagCacheDirectory* folder : folderQueue)
            databases[0]->executeBound("INSERT INTO unfinishedfolders (path, recursive) VALUES (?, 0)",
                                       {SQLValue::Text(folder->path)});
        folderQueue.clear();
    }
    stopFreeing();
    {
        std::lock_guard<std::recursive_mutex> lock(csFolders);
        for (TagCacheDirectory*& folder : cachedFolders) {
            delete folder;
            folder = nullptr;
        }
        cachedFolders.clear();
    }
    {
        std::lock_guard<std::mutex> guard(windowTagsLock);
        for (CID3v2Tag* tag : windowTags)
            delete tag;
        windowTags.clear();
    }
    for (SQLDatabase* database : databases)
        delete database;
    databases.clear();
    dbPrefixes.clear();
    // Only now that no connection holds locks on the files (readySearchPages).
    for (int& fd : readAheadFiles)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (logFile)
        fclose(logFile);
    logFile = nullptr;
    nbTagCacheObjects.fetch_sub(1);
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

std::string TagCache::getPropertyValue(SQLDatabase* database, const std::string& key) {
    return database->getOneResult("SELECT value FROM properties WHERE key=?", {SQLValue::Text(key)});
}

void TagCache::setPropertyValue(SQLDatabase* database, const std::string& key, const std::string& value) {
    const std::string id = database->getOneResult("SELECT ID FROM properties WHERE key=?", {SQLValue::Text(key)});
    if (!id.empty())
        database->executeBound("UPDATE properties SET value=? WHERE ID=?",
                               {SQLValue::Text(value), SQLValue::Id(id)});
    else
        database->executeBound("INSERT INTO properties (key, value) VALUES (?, ?)",
                               {SQLValue::Text(key), SQLValue::Text(value)});
}

// ---------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------

void TagCache::prepareDB(SQLDatabase* database, const std::string& prefix) {
    if (!isReadable(database)) {
        log("Not a readable database: " + dbFileName);
        return;
    }
    prepareSchema(database, prefix);
    resumeWork(database, prefix);
    if (prefix.empty()) {
        prepareSearchIndex(database);  // an addition of this program, after the standard properties
        searchIndexStale = searchIndexBacklog(database) > 0;
        searchIndexUnmerged = true;  // looked at when the loader is next idle
    }
}

void TagCache::prepareSchema(SQLDatabase* database, const std::string& prefix) {
    // NORMAL, not OFF: a power cut must not corrupt the file. The main
    // database keeps a write-ahead log; a volume database a rollback journal,
    // so the volume's root holds one complete file between transactions.
    database->executeQuery("PRAGMA synchronous = NORMAL;");
    database->executeQuery(prefix.empty() ? "PRAGMA journal_mode = WAL;" : "PRAGMA journal_mode = DELETE;");
    // The main database is read through a memory map (a search reads many
    // pages; one system call each would cost more than the search). Not a
    // volume's: reading a map of an unplugged drive kills the process.
    if (prefix.empty())
        database->executeQuery("PRAGMA mmap_size = 1073741824;");
    database->executeQuery(createTableSQL(kSchema[0]));

    const std::string stored = getPropertyValue(database, "major_version");
    const int version = strToInt(stored.empty() ? "0" : stored);
    // A database of this version that holds every table and index has
    // nothing to upgrade, create or stamp: one look at its schema stands in
    // for some thirty statements on every start and every mount.
    const bool current = version == kSchemaVersion && getPropertyValue(database, "minor_version") == "1" &&
                         hasWholeSchema(database);
    if (!current) {
        // A database with no tables yet has nothing to upgrade (and its
        // upgrade statements would only fail).
        const bool hasTables =
            database->getOneResult("SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT IN "
                                   "('properties', 'sqlite_sequence')") != "0";
        if (hasTables) {
            for (const UpgradeStep& step : kUpgrades)
                if (version < step.below)
                    database->executeQuery(step.sql);
            if (version < kCompactedBelow)
                database->executeQuery("VACUUM");
        }

        // One transaction: one journal and one flush to the disk instead of
        // one per statement (the upgrade steps stay apart: VACUUM cannot
        // run inside a transaction).
        database->beginTransaction();
        for (const TableDef& table : kSchema) {
            database->executeQuery(createTableSQL(table));
            for (const IndexDef& index : table.indexes)
                database->executeQuery(std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " +
                                       table.name + " (" + index.columns + ")");
        }
        setPropertyValue(database, "major_version", intToStr(kSchemaVersion));
        setPropertyValue(database, "minor_version", "1");
        database->commitTransaction();
    }
    // An addition of this program beside the standard schema: a file's
    // frames in the order they were written (an index holds the row ID after
    // its columns), so that a search reads its hits' frames in the table's
    // own order (kHitFramesSql). Other programs that write the file keep it
    // up to date as any index. Made once, in one pass over the frames (about
    // 0.4 s at 100,000 songs); not in a file this program may not write.
    if (database->connection() && sqlite3_db_readonly(database->connection(), "main") == 0)
        database->executeQuery("CREATE INDEX IF NOT EXISTS frames_file_order ON frames (file)");

    if (prefix.empty())
        return;
    const std::string oldPrefix = getPropertyValue(database, "prefix");
    if (oldPrefix == prefix)
        return;
    database->beginTransaction();
    relocate(database, "folders", "path", oldPrefix, prefix);
    relocate(database, "files", "name", oldPrefix, prefix);
    setPropertyValue(database, "prefix", prefix);
    database->commitTransaction();
}

void TagCache::relocate(SQLDatabase* database, const std::string& table, const std::string& column,
                        const std::string& oldPrefix, const std::string& newPrefix) {
    // Collect first: rows changed while a query walks their table may be
    // visited again.
    std::vector<std::pair<int64_t, std::string>> moved;
    sqlite3_stmt* rows = database->initQuery("SELECT ID, " + column + " FROM " + table);
    std::vector<std::string> row;
    while (database->getNextRow(rows, row))
        if (row.size() >= 2 && isLeft(row[1], oldPrefix))
            moved.emplace_back(textToInt(row[0]), newPrefix + row[1].substr(oldPrefix.size()));
    database->closeQuery(rows);

    // Paths are stored as TEXT, so that equality and LIKE keep finding them.
    sqlite3_stmt* update = database->initQuery("UPDATE " + table + " SET " + column + "=? WHERE ID=?");
    for (const auto& [id, path] : moved)
        database->rerun(update, {SQLValue::Text(path), SQLValue::Int(id)});
    database->closeQuery(update);
}

void TagCache::resumeWork(SQLDatabase* database, const std::string& prefix) {
    std::vector<std::pair<std::string, bool>> unfinished;
    sqlite3_stmt* rows = database->initQuery("SELECT path, recursive FROM unfinishedfolders");
    std::vector<std::string> row;
    while (database->getNextRow(rows, row))
        if (row.size() >= 2 && isUnderPrefix(row[0], prefix))
            unfinished.emplace_back(row[0], row[1] != "0");
    database->closeQuery(rows);
    for (const auto& [path, recursive] : unfinished) {
        if (recursive) {
            resumedBuilds.push_back(path);
            requestTreeBuild(path);
        } else {
            requestFolderLoad(path);
        }
    }
    for (const auto& [extension, version] : kTagReadingVersions)
        checkFileTypeAlgorithmVersion(database, extension, version, prefix);
}

void TagCache::checkFileTypeAlgorithmVersion(SQLDatabase* database, const std::string& extension, int version,
                                             const std::string& prefix) {
    const std::string key = "algoversion_" + extension;
    if (strToInt(getPropertyValue(database, key)) >= version)
        return;
    const SQLValues pattern = {SQLValue::Text("%." + likePatternFor(extension))};
    database->executeBound("UPDATE files SET modifieddate='0' WHERE name LIKE ? ESCAPE '*'", pattern);

    const std::vector<std::string> folderIDs =
        database->getFirstColumn("SELECT folder FROM files WHERE name LIKE ? ESCAPE '*' GROUP BY folder", pattern);
    for (const std::string& id : folderIDs) {
        const std::string path =
            database->getOneResult("SELECT path FROM folders WHERE ID=?", {SQLValue::Id(id)});
        if (!path.empty() && isUnderPrefix(path, prefix))
            requestFolderLoad(path);
    }
    setPropertyValue(database, key, intToStr(version));
}

// ---------------------------------------------------------------------------
// Mounting and the choice of database
// ---------------------------------------------------------------------------

void TagCache::mountDB(const std::string& databaseFile, const std::string& prefix) {
    SQLDatabase::LibraryTimer timed;
    unmountDB(prefix);
    // Prepared before it is listed and before any lock is taken: schema work
    // asks for no folder, and no folder can be bound to it half-prepared.
    auto* database = new SQLDatabase(databaseFile, true);
    // The mount runs on the main thread: a file another program holds
    // locked is looked at without waiting (it stays open and is used once
    // free, below); the statements after it wait as on any connection.
    database->setWaitForLocks(false);
    const bool readable = isReadable(database);
    database->setWaitForLocks(true);
    if (readable)
        prepareSchema(database, prefix);
    else if (!isBusy(database))
        // Left as it is: its folders run no statement on it, as each would
        // fail and read the whole (damaged or foreign) schema again to do so.
        // A file another program holds locked just now stays open.
        database->close();
    {
        std::lock_guard<std::recursive_mutex> lock(cs_tagCacheLoading);
        log("Mounting " + databaseFile + (readable ? "" : " (not a readable database: left as it is)"));
        dbPrefixes.push_back(prefix);
        databases.push_back(database);
        cacheVersion = timeGetExactTime();
    }
    // Resumption asks the folder cache for folders: no lock held here.
    if (readable)
        resumeWork(database, prefix);
}

void TagCache::unmountDB(const std::string& prefix) {
    SQLDatabase::LibraryTimer timed;
    SQLDatabase* database = nullptr;
    {
        // Taken off the lists first, so that no new folder binds to it.
        std::lock_guard<std::recursive_mutex> lock(cs_tagCacheLoading);
        for (size_t i = 1; i < databases.size(); ++i)
            if (dbPrefixes[i] == prefix) {
                database = databases[i];
                databases.erase(databases.begin() + (ptrdiff_t)i);
                dbPrefixes.erase(dbPrefixes.begin() + (ptrdiff_t)i);
                break;
            }
        if (!database)
            return;
        log("Unmounting " + prefix);
    }
    // Remove its folders; a folder the loader works on is stopped and waited
    // for with no lock held (the loader needs the loading lock to leave it).
    for (;;) {
        bool waiting = false;
        {
            std::lock_guard<std::recursive_mutex> folders(csFolders);
            std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
            for (size_t i = 0; i < cachedFolders.size();) {
                TagCacheDirectory* folder = cachedFolders[i];
                if (folder->database != database) {
                    ++i;
                    continue;
                }
                if (isBeingLoaded(folder) || isTakingEntry(folder)) {
                    folder->stopRequested = true;
                    waiting = true;
                    ++i;
                    continue;
                }
                std::erase(folderQueue, folder);
                cachedFolders.erase(cachedFolders.begin() + (ptrdiff_t)i);
                delete folder;
            }
        }
        if (!waiting)
            break;
        // A statement waiting for the drive's database (held by another
        // program) stops waiting.
        database->interrupt();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A search or smart list of another folder may be reading it: stopped
    // and waited for.
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
            if (std::find(databasesQueried.begin(), databasesQueried.end(), database) == databasesQueried.end())
                break;
            database->interrupt();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    delete database;
    cacheVersion = timeGetExactTime();
}

SQLDatabase* TagCache::getDBForFolder(const std::string& path) {
    SQLDatabase::LibraryTimer timed;
    std::lock_guard<std::recursive_mutex> lock(cs_tagCacheLoading);
    for (size_t i = 1; i < databases.size(); ++i)
        if (isLeftCI(path, dbPrefixes[i]))
            return databases[i];
    return databases.empty() ? nullptr : databases[0];
}

// ---------------------------------------------------------------------------
// Log
// ---------------------------------------------------------------------------

void TagCache::log(const std::string& text) {
    std::lock_guard<std::mutex> lock(logLock);
    if (!logFile)
        logFile = fileOpen(getFilePath(dbFileName) + "dblogfile.txt", "wb");
    if (!logFile)
        return;
    fwrite(text.data(), 1, text.size(), logFile);
    fflush(logFile);
}
