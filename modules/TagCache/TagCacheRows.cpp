// TagCacheDirectory: folder, file, frame and play rows of the tag database.
// A folder row per browser folder, a file row per media file with the frames
// worth keeping, a play row per play. Every path, name and value is bound;
// frame values as TEXT, so that LIKE finds words in them. Lookups try the
// exact path first, then the path ignoring the case of ASCII letters (a LIKE
// pattern that matches the path only as itself).
// Inside a transaction a burst of new files skips the case-ignoring lookup
// for names the folder surely lacks (FolderNames below).
// Threads: whatever thread loads or edits the folder; no lock of its own.
// Callers that write many files hold a transaction for the burst.
#include <unordered_set>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

constexpr size_t kMaxWholeValue = 1023;  // longer frame values are cut ...
constexpr size_t kCutValue = 512;        // ... to this many bytes, marked incomplete
constexpr size_t kFramesPerInsert = 200; // rows of one multi-row frame insert

// The ID of the row of `table` whose `column` is `value`: exactly, else
// ignoring case. `where` is an extra condition with its own values.
std::string findRow(SQLDatabase* db, const std::string& table, const std::string& column, const std::string& value,
                    const std::string& where = std::string(), const SQLValues& whereValues = {}) {
    const std::string select = "SELECT ID FROM " + table + " WHERE " + where;
    SQLValues exact = whereValues;
    exact.push_back(SQLValue::Text(value));
    std::string id = db->getOneResult(select + column + "=?", exact);
    if (!id.empty())
        return id;
    exact.back() = SQLValue::Text(likePatternFor(value));
    return db->getOneResult(select + column + " LIKE ? ESCAPE '*'", exact);
}

// The lower-cased names of one folder's file rows, taken once per
// transaction of this thread and kept up to date by this file's own inserts.
// A name that is not in it has no row in any letter case, so a burst of new
// files skips both lookups (the case-ignoring one reads every file row of the
// folder, which made a folder's burst quadratic). A name that is in it is
// looked up in the database as usual. Other threads can write inside the
// transaction only with statements outside any transaction of their own; a
// file they add at that very moment becomes a second row, as it would
// without this shortcut when both threads look before either inserts.
// File rows are made here only (insertTagInDB); code that adds or renames
// file rows some other way must not do it inside a transaction in which this
// thread also writes tags into the same folder.
struct FolderNames {
    SQLDatabase* db = nullptr;
    uint64_t transaction = 0;
    int64_t folder = 0;
    std::unordered_set<std::string> names;  // ASCII lower case, as LIKE compares

    bool covers(SQLDatabase* d, int64_t f) const {
        return db == d && folder == f && transaction == d->transactionSerial() && d->inOwnTransaction();
    }
};
thread_local FolderNames burstNames;

std::string asciiLower(const std::string& text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

// False only when the folder surely has no row named `name` in any letter case.
bool mayHaveRow(SQLDatabase* db, int64_t folder, const std::string& name) {
    if (!db->inOwnTransaction())
        return true;
    if (!burstNames.covers(db, folder)) {
        burstNames = FolderNames{db, db->transactionSerial(), folder, {}};
        for (const std::string& name : db->getFirstColumn("SELECT name FROM files WHERE folder=?", {SQLValue::Int(folder)}))
            burstNames.names.insert(asciiLower(name));
    }
    return burstNames.names.count(asciiLower(name)) != 0;
}

void noteNewFileRow(SQLDatabase* db, int64_t folder, const std::string& name) {
    if (burstNames.covers(db, folder))
        burstNames.names.insert(asciiLower(name));
}

// The file row of `name` in the folder row `folderID`: exactly, else ignoring case.
std::string findFileRow(SQLDatabase* db, const std::string& folderID, const std::string& name) {
    const SQLValue folder = SQLValue::Id(folderID);
    if (!mayHaveRow(db, folder.number, name))
        return std::string();
    const std::string id =
        db->getOneResult("SELECT ID FROM files WHERE folder=? AND name=?", {folder, SQLValue::Text(name)});
    if (!id.empty())
        return id;
    return db->getOneResult("SELECT ID FROM files WHERE folder=? AND name LIKE ? ESCAPE '*'",
                            {folder, SQLValue::Text(likePatternFor(name))});
}

std::string findFolderRow(SQLDatabase* db, const std::string& folderPath) {
    return db->getOneResult("SELECT ID FROM folders WHERE path LIKE ? ESCAPE '*'",
                            {SQLValue::Text(likePatternFor(folderPath))});
}

bool noID(const std::string& id) {
    return id.empty() || id == "-1";
}

} // namespace

bool TagCacheDirectory::isUsefulFrame(CID3Frame* frame) {
    if (!frame || frame->id.empty())
        return false;
    const std::string& id = frame->id;
    return id[0] == 'T' || id[0] == 'W' || id == "COMM" || id == "POPM" || id == "PCNT";
}

std::string TagCacheDirectory::insertFolderInDB(const std::string& folderPath, std::string parentID, bool returnID) {
    if (source == FOLDER_DYNAMIC)
        return "-1";
    const std::string id = folderRow(database, folderPath, parentID);
    return returnID ? id : std::string();
}

std::string TagCacheDirectory::folderRow(SQLDatabase* database, const std::string& folderPath, std::string parentID) {
    const std::string id = findRow(database, "folders", "path", folderPath);
    if (!id.empty()) {
        if (!noID(parentID))
            database->executeBound("UPDATE folders SET parent=? WHERE ID=?", {SQLValue::Id(parentID), SQLValue::Id(id)});
        return id;
    }
    const std::string withoutLast = folderPath.empty() ? std::string() : folderPath.substr(0, folderPath.size() - 1);
    if (noID(parentID)) {
        parentID = findFolderRow(database, getFilePath(withoutLast));
        if (parentID.empty())
            parentID = "-1";
    }
    const std::string name = isRightCI(folderPath, ".m3u") ? getFileName(folderPath) : getFileName(withoutLast);
    // The new row's ID comes back from the insert itself.
    return database->getOneResult("INSERT INTO folders (name, path, parent) VALUES (?, ?, ?) RETURNING ID",
                                  {SQLValue::Text(name), SQLValue::Text(folderPath), SQLValue::Id(parentID)});
}

std::string TagCacheDirectory::rowID() {
    std::lock_guard<std::mutex> guard(rowLock);
    if (folderID.empty() && !path.empty() && !SQLDatabase::windowMustNotWait())
        folderID = insertFolderInDB(path, std::string(), true);
    return folderID;
}

bool TagCacheDirectory::rowKnown() {
    std::lock_guard<std::mutex> guard(rowLock);
    return !folderID.empty() || path.empty();
}

void TagCacheDirectory::storeSubFolderRows() {
    std::vector<std::string> names;
    {
        EntryLock lock(csEntries);
        names = folders;
    }
    if (names.empty() || source != FOLDER_DISK)
        return;
    const std::string parent = rowID();
    if (noID(parent))
        return;
    for (const std::string& name : names)
        insertFolderInDB(path + name + "/", parent, false);
}

std::string TagCacheDirectory::insertTagInDB(CID3v2Tag* tag, std::string folderRowID, bool keepFrames,
                                             SQLDatabase* db) {
    return insertTagInDB(tag, folderRowID, keepFrames, db, getFileModifiedTime(tag->path));
}

std::string TagCacheDirectory::insertTagInDB(CID3v2Tag* tag, std::string folderRowID, bool keepFrames,
                                             SQLDatabase* db, time_t fileModified) {
    if (!db)
        db = database;
    // The window's thread writes no file rows: the folder's next load on
    // the loading thread writes them (they only repeat the file's tag). The
    // tag loses the frames that are not kept, as a written one does.
    if (SQLDatabase::windowMustNotWait()) {
        for (size_t index = 0; index < tag->frames.size() && !keepFrames;) {
            if (isUsefulFrame(tag->frames[index])) {
                ++index;
                continue;
            }
            tag->removeFrame((unsigned)index);
            tag->incomplete = true;
        }
        return std::string();
    }
    if (noID(folderRowID)) {
        folderRowID = findFolderRow(db, getFilePath(tag->path));
        if (folderRowID.empty())
            return std::string();
    }
    const SQLValue folderValue = SQLValue::Id(folderRowID);
    const std::string modifiedTime = timetToStr(fileModified);
    std::string fileID = findFileRow(db, folderRowID, tag->path);
    if (!fileID.empty()) {
        const SQLValues file = {SQLValue::Id(fileID)};
        db->executeBound("UPDATE files SET modifieddate=? WHERE ID=?", {SQLValue::Text(modifiedTime), SQLValue::Id(fileID)});
        sqlite3_stmt* query = db->initQuery("SELECT incomplete, playcount, lastplayeddate FROM files WHERE ID=?", file);
        const std::vector<std::string> row = db->getNextRow(query);
        db->closeQuery(query);
        if (row.size() >= 3) {
            tag->playCount = strToInt(row[1]);
            tag->lastPlayed = strToTimet(row[2]);
        }
        db->executeBound("DELETE FROM frames WHERE file=?", file);
    } else {
        // The new row's ID comes back from the insert itself (another
        // thread's insert on the shared connection cannot get in between).
        fileID = db->getOneResult(
            "INSERT INTO files (name, folder, type, modifieddate, creationdate) VALUES (?, ?, 1, ?, ?) RETURNING ID",
            {SQLValue::Text(tag->path), folderValue, SQLValue::Text(modifiedTime),
             SQLValue::Text(timetToStr(tag->creationDate))});
        if (!fileID.empty())
            noteNewFileRow(db, folderValue.number, tag->path);
    }
    if (fileID.empty())
        return fileID;  // the row could not be written (a damaged database)

    // The frames worth keeping, in order, as rows of a few multi-row inserts.
    const SQLValue fileValue = SQLValue::Id(fileID);
    bool fileIncomplete = false;
    SQLValues rows;
    size_t pending = 0;
    auto flush = [&]() {
        if (pending == 0)
            return;
        std::string sql = "INSERT INTO frames (file, name, value, incomplete) VALUES (?, ?, ?, ?)";
        for (size_t i = 1; i < pending; ++i)
            sql += ", (?, ?, ?, ?)";
        db->executeBound(sql, rows);
        rows.clear();
        pending = 0;
    };
    for (size_t index = 0; index < tag->frames.size();) {
        CID3Frame* frame = tag->frames[index];
        if (!isUsefulFrame(frame)) {
            fileIncomplete = true;
            if (!keepFrames) {
                tag->removeFrame((unsigned)index);
                tag->incomplete = true;
                continue;
            }
            ++index;
            continue;
        }
        const std::string& value = *frame->getString();
        const bool cut = value.size() > kMaxWholeValue;
        fileIncomplete |= cut;
        rows.push_back(fileValue);
        rows.push_back(SQLValue::Text(frame->id));
        rows.push_back(SQLValue::Text(cut ? value.substr(0, kCutValue) : value));
        rows.push_back(SQLValue::Text(cut ? "1" : "0"));
        if (++pending == kFramesPerInsert)
            flush();
        ++index;
    }
    flush();
    if (fileIncomplete)
        db->executeBound("UPDATE files SET incomplete=1 WHERE ID=?", {fileValue});
    if (tagCache) {
        tagCache->cacheVersion = timeGetExactTime();
        tagCache->searchIndexStale = true;
    }
    return fileID;
}

CID3v2Tag* TagCacheDirectory::newStoredTag(const std::string& filePath, const std::vector<std::string>& fileRow) {
    auto* tag = new CID3v2Tag();
    tag->path = filePath;
    time_t modifiedTime = 0, createdTime = 0;
    uint32_t size = 0;
    getFileTimes(filePath, &modifiedTime, &createdTime, &size);
    tag->modifiedDate = modifiedTime;
    tag->creationDate = createdTime;
    tag->fileSize = size;
    if (fileRow.size() >= 3) {
        tag->incomplete = fileRow[0] == "1";
        tag->playCount = strToInt(fileRow[1]);
        tag->lastPlayed = strToTimet(fileRow[2]);
    }
    return tag;
}

CID3Frame* TagCacheDirectory::newStoredFrame(std::string name, std::string value, bool incomplete) {
    auto* frame = new CID3Frame();
    frame->id = std::move(name);
    frame->data = std::move(value);
    frame->ah = std::string(1, char(ID3_ENC_UTF8));
    frame->incomplete = incomplete;
    return frame;
}

void TagCacheDirectory::addStoredFrame(CID3v2Tag* tag, const std::string& name, const std::string& value,
                                       bool incomplete) {
    tag->addFrame(newStoredFrame(name, value, incomplete));
}

CID3v2Tag* TagCacheDirectory::getTagFromDB(std::string fileID, const std::string& filePath, bool checkModified,
                                           std::string& folderRowID, SQLDatabase* db) {
    if (!db)
        db = database;
    if (fileID.empty()) {
        if (folderRowID.empty()) {
            if (!path.empty() && isLeftCI(filePath, path))
                folderRowID = rowID();
            else
                folderRowID = findFolderRow(db, getFilePath(filePath));
        }
        if (!folderRowID.empty())
            fileID = findFileRow(db, folderRowID, filePath);
        else
            fileID = findRow(db, "files", "name", filePath);
        if (fileID.empty())
            return nullptr;
    }
    const SQLValues file = {SQLValue::Id(fileID)};

    sqlite3_stmt* query =
        db->initQuery("SELECT incomplete, playcount, lastplayeddate, modifieddate FROM files WHERE ID=?", file);
    const std::vector<std::string> row = db->getNextRow(query);
    db->closeQuery(query);
    CID3v2Tag* tag = newStoredTag(filePath, row);
    const time_t modifiedTime = tag->modifiedDate;

    if (checkModified) {
        const std::string stored = row.size() >= 4 ? row[3] : std::string();
        if (stored != timetToStr(modifiedTime)) {
            if (modifiedTime != 0) {
                tag->readFromFile(filePath);
                insertTagInDB(tag, folderRowID, false, db);
                return tag;
            }
            // The file is gone: its rows go too (an edited tag waiting to be
            // written stays).
            db->executeBound("DELETE FROM frames WHERE file=?", file);
            db->executeBound("DELETE FROM files WHERE ID=?", file);
            db->executeBound("DELETE FROM waveforms WHERE file=?", file);
            delete tag;
            return nullptr;
        }
    }

    // In the order they were written: SQLite promises no order without ORDER BY.
    sqlite3_stmt* frames = db->initQuery("SELECT name, value, incomplete FROM frames WHERE file=? ORDER BY ID", file);
    std::vector<std::string> frameRow;
    while (db->getNextRow(frames, frameRow))
        if (frameRow.size() >= 3)
            addStoredFrame(tag, frameRow[0], frameRow[1], frameRow[2] == "1");
    db->closeQuery(frames);
    return tag;
}

void TagCacheDirectory::addPlayLog(const std::string& filePath, time_t when) {
    const std::string fileID =
        database->getOneResult("SELECT ID FROM files WHERE folder=? AND name LIKE ? ESCAPE '*'",
                               {SQLValue::Id(rowID()), SQLValue::Text(likePatternFor(filePath))});
    if (!fileID.empty()) {
        database->executeBound("INSERT INTO playlog (file, filename, playdate) VALUES (?, ?, ?)",
                               {SQLValue::Id(fileID), SQLValue::Text(filePath), SQLValue::Int((int64_t)when)});
        database->executeBound("UPDATE files SET lastplayeddate=?, playcount=playcount+1 WHERE ID=?",
                               {SQLValue::Int((int64_t)when), SQLValue::Id(fileID)});
    }
    EntryLock lock(entryLock());
    for (CID3v2Tag* tag : tags)
        if (strIsEqualCI(tag->path, filePath)) {
            tag->playCount += 1;
            tag->lastPlayed = when;
            break;
        }
}
