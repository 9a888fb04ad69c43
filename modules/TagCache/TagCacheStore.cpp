// Per-file data the rest of the program keeps in the tag database: edited
// tags not yet written to their files (stored tags, in their text form),
// computed waveforms, plays, and the rows that follow a file the user moved
// or deleted. Each operation works in the database of the file's path
// (getDBForFolder); every outside value is bound, and names are matched
// with the escaped LIKE (likePatternFor), so "_" and "%" match only
// themselves.
// The DJ's changes (stored tags and their removal, moves, deletions, plays)
// are records of the work journal beside the main database while they wait
// (recordedWork): made on the window's thread they run on the library's work
// thread in the order made; a record whose statements failed (the library
// held past the quit) is done again by the next start (resumeJournal).
// Threads: any thread (the tag editor, decks, the background worker); the
// database wrapper serialises statements; getTagByFilename marks the folder
// it extends (takingEntry, under cs_tagCacheLoading) while it adds the
// entry without that lock. The window's thread runs no statement here: its
// reads are answered from queued stores or asked of the reading thread
// (askStoredTag).
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "ID3Frame.h"
#include "ID3v2Tag.h"
#include "LibraryWork.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

#include <sqlite3.h>

namespace {

SQLValue like(const std::string& text) { return SQLValue::Text(likePatternFor(text)); }

// The file row of a path. Through its folder row first, where the
// (folder, name) index serves; a case-ignoring LIKE over every file row
// would read the whole table on each call.
std::string fileRowID(SQLDatabase* db, const std::string& path) {
    const std::string folderID =
        db->getOneResult("SELECT ID FROM folders WHERE path LIKE ? ESCAPE '*'", {like(getFilePath(path))});
    if (!folderID.empty()) {
        std::string fileID =
            db->getOneResult("SELECT ID FROM files WHERE folder=? AND name=?", {SQLValue::Id(folderID), SQLValue::Text(path)});
        if (fileID.empty())
            fileID = db->getOneResult("SELECT ID FROM files WHERE folder=? AND name LIKE ? ESCAPE '*'",
                                      {SQLValue::Id(folderID), like(path)});
        if (!fileID.empty())
            return fileID;
    }
    return db->getOneResult("SELECT ID FROM files WHERE name LIKE ? ESCAPE '*'", {like(path)});
}

// The tables that hold a file's rows besides `files`, by the file's ID.
const char* const kFileTables[] = {"frames", "waveforms", "storedtags"};

// Rows of one table copied from one database to another for a file; blob
// columns are bound as blobs, the rest as text (column affinity restores
// numbers). `file` is replaced by the new file ID.
struct CopiedTable {
    const char* table;
    const char* where;       // the file's rows: ? the file ID, ? the old path
    const char* columns;     // without "file"
    std::vector<bool> blob;  // per column
};
const CopiedTable kCopiedTables[] = {
    {"frames", "file=? OR 0=?", "name, value, incomplete", {false, false, false}},
    {"waveforms", "file=? OR 0=?", "nbStripes, waveform, waveform_inverse, maxheight, wf_low, wf_mid, wf_high, incomplete",
     {false, true, true, false, true, true, true, false}},
    // A tag stored before the file had a row has file -1.
    {"storedtags", "file=? OR filename=?", "filename, updatedate, tag", {false, false, true}},
    {"playlog", "file=? OR 0=?", "filename, playdate", {false, false}},
};

void copyFileRows(SQLDatabase* from, const std::string& oldID, SQLDatabase* to, const std::string& newID,
                  const std::string& oldPath, const std::string& newPath) {
    for (const CopiedTable& copy : kCopiedTables) {
        const std::string columns = copy.columns;
        sqlite3_stmt* query =
            from->initQuery("SELECT " + columns + " FROM " + copy.table + " WHERE " + copy.where + " ORDER BY ID",
                            {SQLValue::Id(oldID), SQLValue::Text(oldPath)});
        std::vector<std::string> row;
        std::string marks = "?";
        for (size_t i = 0; i < copy.blob.size(); ++i)
            marks += ", ?";
        while (query && from->getNextRow(query, row)) {
            SQLValues values = {SQLValue::Id(newID)};
            for (size_t i = 0; i < copy.blob.size() && i < row.size(); ++i) {
                std::string value = row[i];
                if (columns.rfind("filename", 0) == 0 && i == 0 && strIsEqualCI(value, oldPath))
                    value = newPath;
                values.push_back(copy.blob[i] ? SQLValue::Blob(value) : SQLValue::Text(value));
            }
            to->executeBound(std::string("INSERT INTO ") + copy.table + " (file, " + columns + ") VALUES (" + marks +
                                 ")",
                             values);
        }
        from->closeQuery(query);
        from->executeBound(std::string("DELETE FROM ") + copy.table + " WHERE " + copy.where,
                           {SQLValue::Id(oldID), SQLValue::Text(oldPath)});
    }
    from->executeBound("DELETE FROM files WHERE ID=?", {SQLValue::Id(oldID)});
}

}  // namespace

void TagCache::deleteFileRows(SQLDatabase* db, const std::string& fileID) {
    db->executeBound("DELETE FROM files WHERE ID=?", {SQLValue::Id(fileID)});
    for (const char* table : kFileTables)
        db->executeBound(std::string("DELETE FROM ") + table + " WHERE file=?", {SQLValue::Id(fileID)});
}

// ---- the DJ's changes as journal records ----

bool TagCache::recordedWork(const std::vector<std::string>& record, std::function<bool()> work) {
    const uint64_t id = journal ? journal->open(record) : 0;
    auto run = [this, id, work = std::move(work)] {
        const uint64_t failuresBefore = SQLDatabase::failuresOnThisThread();
        const bool done = work() && SQLDatabase::failuresOnThisThread() == failuresBefore;
        if (done && journal)
            journal->close(id);
        return done;
    };
    if (SQLDatabase::windowMustNotWait()) {
        LibraryWork::post(this, [run] { run(); });
        return true;
    }
    return run();
}

void TagCache::queueTagState(const std::string& path, bool removed, const std::string& xml) {
    std::lock_guard<std::mutex> guard(queuedTagsLock);
    QueuedTag& state = queuedTags[path];
    ++state.queued;
    state.removed = removed;
    state.xml = xml;
}

void TagCache::tagStateDone(const std::string& path) {
    std::lock_guard<std::mutex> guard(queuedTagsLock);
    const auto at = queuedTags.find(path);
    if (at != queuedTags.end() && --at->second.queued <= 0)
        queuedTags.erase(at);
}

bool TagCache::doRecord(const std::vector<std::string>& record) {
    if (record.empty())
        return true;
    const std::string& kind = record[0];
    if (kind == "store" && record.size() >= 4) {
        CID3v2Tag tag;
        tag.createFromXML(record[2].c_str());
        tag.path = record[1];
        tag.modifiedDate = (time_t)textToInt(record[3]);
        return storeTagNow(&tag, record[2]);
    }
    if (kind == "unstore" && record.size() >= 2)
        return getDBForFolder(record[1])->executeBound("DELETE FROM storedtags WHERE filename LIKE ? ESCAPE '*'",
                                                       {like(record[1])});
    if (kind == "move" && record.size() >= 3)
        return moveRecorded(record[1], record[2]);
    if (kind == "delete" && record.size() >= 2)
        return deleteFileNow(record[1]);
    if (kind == "play" && record.size() >= 3)
        return playNow(record[1], (time_t)textToInt(record[2]));
    return true;  // a kind this version does not know: nothing to do
}

void TagCache::resumeJournal() {
    if (dbFileName.empty())
        return;
    journal = std::make_unique<WorkJournal>(dbFileName + ".work");
    // Done on the library's work thread, before anything this run hands
    // over, once the library is free; read in their place meanwhile.
    for (auto& [id, record] : journal->takeLeftOver()) {
        const bool tagState = record.size() >= 2 && (record[0] == "store" || record[0] == "unstore");
        if (record.size() >= 3 && record[0] == "move")
            markMovePending(record[1]);
        if (tagState)
            queueTagState(record[1], record[0] == "unstore", record[0] == "store" && record.size() > 2 ? record[2] : "");
        LibraryWork::post(this, [this, id = id, record = record, tagState] {
            const uint64_t failuresBefore = SQLDatabase::failuresOnThisThread();
            if (doRecord(record) && SQLDatabase::failuresOnThisThread() == failuresBefore) {
                journal->close(id);
                if (tagState)
                    tagStateDone(record[1]);
            }
        });
    }
}

bool TagCache::storeTagNow(CID3v2Tag* tag, const std::string& xml) {
    SQLDatabase* db = getDBForFolder(tag->path);
    std::vector<std::string> stored;
    if (!db->getFirstColumn("SELECT ID FROM storedtags WHERE filename LIKE ? ESCAPE '*'", {like(tag->path)}, stored))
        return false;  // not read: the row is not written twice
    std::string fileID = "-1";
    if (stored.empty()) {
        const std::string found = fileRowID(db, tag->path);
        if (!found.empty())
            fileID = found;
    }
    // The edit shows in lists and queries at once; the tag keeps every frame.
    TagCacheDirectory* folder = getFolder(getFilePath(tag->path), true, false, false, 2);
    folder->insertTagInDB(tag, folder->database == db ? folder->rowID() : std::string(), true, db);
    if (!stored.empty())
        return db->executeBound("UPDATE storedtags SET tag=? WHERE ID=?", {SQLValue::Blob(xml), SQLValue::Id(stored[0])});
    return db->executeBound("INSERT INTO storedtags (tag, file, filename, updatedate) VALUES (?, ?, ?, ?)",
                            {SQLValue::Blob(xml), SQLValue::Id(fileID), SQLValue::Text(tag->path),
                             SQLValue::Int((int64_t)tag->modifiedDate)});
}

bool TagCache::storeTag(CID3v2Tag* tag) {
    SQLDatabase::LibraryTimer timed;
    if (!tag)
        return false;
    const std::string path = tag->path;
    const std::string xml = tag->getXML(true);
    queueTagState(path, false, xml);
    // The window's thread hands over a copy (the tag stays its own); other
    // threads store the tag itself, which keeps every frame.
    std::shared_ptr<CID3v2Tag> copy = SQLDatabase::windowMustNotWait() ? tag->copyFramesAndFacts() : nullptr;
    CID3v2Tag* stored = copy ? copy.get() : tag;
    return recordedWork({"store", path, xml, std::to_string((int64_t)tag->modifiedDate)}, [this, copy, stored, path, xml] {
        const bool done = storeTagNow(stored, xml);
        if (done)
            tagStateDone(path);
        return done;
    });
}

TagCache::Stored TagCache::readStoredTag(const std::string& path, std::string* xml) {
    SQLDatabase::LibraryTimer timed;
    {
        std::lock_guard<std::mutex> guard(queuedTagsLock);
        const auto at = queuedTags.find(path);
        if (at != queuedTags.end()) {
            if (at->second.removed)
                return Stored::none;
            *xml = at->second.xml;
            return Stored::found;
        }
    }
    if (SQLDatabase::windowMustNotWait())
        return Stored::unreadable;
    std::vector<std::string> rows;
    if (!getDBForFolder(path)->getFirstColumn("SELECT tag FROM storedtags WHERE filename LIKE ? ESCAPE '*'",
                                              {like(path)}, rows))
        return Stored::unreadable;
    if (rows.empty())
        return Stored::none;
    *xml = rows[0];
    return Stored::found;
}

CID3v2Tag* TagCache::getStoredTag(const std::string& path, CID3v2Tag* tag) {
    std::string xml;
    if (readStoredTag(path, &xml) != Stored::found)
        return nullptr;
    if (!tag)
        tag = new CID3v2Tag();
    tag->createFromXML(xml.c_str());
    return tag;
}

void TagCache::askStoredTag(const std::string& path, StoredAnswer answered) {
    std::string xml;
    const Stored now = readStoredTag(path, &xml);
    if (now != Stored::unreadable) {
        answered(now, xml);
        return;
    }
    LibraryWork::postRead(this, [this, path, answered = std::move(answered)] {
        auto text = std::make_shared<std::string>();
        const Stored found = readStoredTag(path, text.get());
        std::lock_guard<std::mutex> guard(answersLock);
        answers.push_back([answered, found, text] { answered(found, *text); });
    });
}

void TagCache::deliverAnswers() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> guard(answersLock);
        ready.swap(answers);
    }
    for (auto& answer : ready)
        answer();
}

void TagCache::afterQueuedWork(std::function<void()> then) {
    LibraryWork::post(this, [this, then = std::move(then)] {
        SQLDatabase* db = databases.empty() ? nullptr : databases[0];
        if (!db)
            return;
        db->beginTransaction();
        const bool writable = db->transactionActive();
        db->commitTransaction();
        if (!writable)
            return;
        std::lock_guard<std::mutex> guard(answersLock);
        answers.push_back(then);
    });
}

void TagCache::writeStoredTagsToFiles(bool overwriteReadOnly) {
    LibraryWork::post(this, [this, overwriteReadOnly] {
        SQLDatabase* db = databases.empty() ? nullptr : databases[0];
        if (!db)
            return;
        std::vector<std::pair<std::string, std::string>> stored;  // path, text
        sqlite3_stmt* query = db->initQuery("SELECT filename, tag FROM storedtags ORDER BY ID");
        std::vector<std::string> row;
        while (query && db->getNextRow(query, row))
            if (row.size() >= 2 && !row[0].empty() && row[0][0] == '/')
                stored.emplace_back(row[0], row[1]);
        db->closeQuery(query);
        int written = 0;
        for (const auto& [path, xml] : stored) {
            if (!FileExist(path))
                continue;
            CID3v2Tag tag;
            tag.createFromXML(xml.c_str());
            tag.path = path;
            bool whole = !tag.incomplete;
            for (const CID3Frame* frame : tag.frames)
                whole = whole && !frame->incomplete;
            if (!whole || !tag.writeToFile(path, overwriteReadOnly))
                continue;
            ++written;
            // A later store of the file (a deck, the tag editor) stays.
            db->executeBound("DELETE FROM storedtags WHERE filename=? AND tag=?",
                             {SQLValue::Text(path), SQLValue::Blob(xml)});
        }
        if (written > 0)
            log("Wrote " + std::to_string(written) + " stored tags into their files\n");
    });
}

void TagCache::removeStoredTag(const std::string& path) {
    SQLDatabase::LibraryTimer timed;
    queueTagState(path, true, std::string());
    recordedWork({"unstore", path}, [this, path] {
        const bool done = getDBForFolder(path)->executeBound("DELETE FROM storedtags WHERE filename LIKE ? ESCAPE '*'",
                                                            {like(path)});
        if (done)
            tagStateDone(path);
        return done;
    });
}

std::vector<std::string> TagCache::storedTagPaths() {
    SQLDatabase::LibraryTimer timed;
    // The main thread mounts and unmounts, so the list stays valid for its calls.
    std::vector<SQLDatabase*> open;
    {
        std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
        open = databases;
    }
    std::vector<std::string> paths;
    for (SQLDatabase* db : open)
        for (std::string& path : db->getFirstColumn("SELECT filename FROM storedtags"))
            paths.push_back(std::move(path));
    return paths;
}

void TagCache::setWaveForm(const std::string& path, int stripes, const std::string& waveform, double maxHeight,
                           const std::string& low, const std::string& mid, const std::string& high, int incomplete) {
    SQLDatabase::LibraryTimer timed;
    if (SQLDatabase::windowMustNotWait()) {
        LibraryWork::post(this, [=, this] { setWaveForm(path, stripes, waveform, maxHeight, low, mid, high, incomplete); });
        return;
    }
    noteWaveForm(path, stripes, true);
    SQLDatabase* db = getDBForFolder(path);
    const std::string fileID = fileRowID(db, path);
    if (fileID.empty())
        return;
    db->beginTransaction();
    db->executeBound("DELETE FROM waveforms WHERE file=? AND nbStripes=?", {SQLValue::Id(fileID), SQLValue::Int(stripes)});
    db->executeBound(
        "INSERT INTO waveforms (file, waveform, maxheight, incomplete, nbStripes, wf_low, wf_mid, wf_high) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {SQLValue::Id(fileID), SQLValue::Blob(waveform), SQLValue::Text(dblToStr(maxHeight)), SQLValue::Int(incomplete),
         SQLValue::Int(stripes), SQLValue::Blob(low), SQLValue::Blob(mid), SQLValue::Blob(high)});
    db->commitTransaction();
}

void TagCache::noteWaveForm(const std::string& path, int stripes, bool stored) {
    const int count = std::max(0, stripes);
    std::lock_guard<std::mutex> guard(waveFormsKnownLock);
    KnownWaveForms& known = waveFormsKnown[strtolower(path)];
    std::vector<int>& to = stored ? known.stored : known.absent;
    std::vector<int>& from = stored ? known.absent : known.stored;
    std::erase_if(from, [&](int n) { return n == count || (stored ? n == 0 : count == 0); });
    if (std::find(to.begin(), to.end(), count) == to.end())
        to.push_back(count);
}

int TagCache::knownWaveForm(const std::string& path, int stripes) {
    const int count = std::max(0, stripes);
    std::lock_guard<std::mutex> guard(waveFormsKnownLock);
    const auto at = waveFormsKnown.find(strtolower(path));
    if (at == waveFormsKnown.end())
        return -1;
    const KnownWaveForms& known = at->second;
    const auto holds = [](const std::vector<int>& list, int n) { return std::find(list.begin(), list.end(), n) != list.end(); };
    if (count == 0 ? !known.stored.empty() : holds(known.stored, count))
        return 1;
    if (holds(known.absent, 0) || holds(known.absent, count))
        return 0;
    return -1;
}

void TagCache::askWaveForm(const std::string& path, int stripes, WaveFormAnswer answered) {
    LibraryWork::postRead(this, [this, path, stripes, answered = std::move(answered)] {
        auto row = std::make_shared<WaveFormRow>();
        row->stripes = getWaveForm(path, stripes, &row->maxHeight, &row->low, &row->mid, &row->high, &row->incomplete);
        row->found = !row->stripes.empty();
        std::lock_guard<std::mutex> guard(answersLock);
        answers.push_back([answered, row] { answered(*row); });
    });
}

std::string TagCache::getWaveForm(const std::string& path, int stripes, double* maxHeight, std::string* low,
                                  std::string* mid, std::string* high, int* incomplete) {
    SQLDatabase::LibraryTimer timed;
    SQLDatabase* db = getDBForFolder(path);
    std::vector<std::string> folderRows;
    const bool read =
        db->getFirstColumn("SELECT ID FROM folders WHERE path LIKE ? ESCAPE '*'", {like(getFilePath(path))}, folderRows);
    const std::string folderID = folderRows.empty() ? std::string() : folderRows[0];
    std::vector<std::string> row;
    if (!folderID.empty()) {
        std::string sql =
            "SELECT waveforms.waveform, waveforms.maxheight, waveforms.incomplete, waveforms.wf_low, "
            "waveforms.wf_mid, waveforms.wf_high FROM waveforms, files WHERE files.ID = waveforms.file AND "
            "files.folder=? AND files.name LIKE ? ESCAPE '*'";
        SQLValues values = {SQLValue::Id(folderID), like(path)};
        if (stripes > 0) {
            sql += " AND waveforms.nbStripes=?";
            values.push_back(SQLValue::Int(stripes));
        }
        sqlite3_stmt* query = db->initQuery(sql + " ORDER BY waveforms.ID", values);
        if (!query || !db->getNextRow(query, row))
            row.clear();
        db->closeQuery(query);
        if (row.size() >= 6) {
            noteWaveForm(path, stripes, true);
        } else {
            // None stored, when a count of them (a read that runs to its end)
            // says so; a read cut short by a lock tells nothing.
            std::vector<std::string> count;
            const std::string counted = "SELECT count(*) FROM waveforms, files WHERE files.ID = waveforms.file AND "
                                        "files.folder=? AND files.name LIKE ? ESCAPE '*'" +
                                        std::string(stripes > 0 ? " AND waveforms.nbStripes=?" : "");
            if (db->getFirstColumn(counted, values, count) && count.size() == 1 && count[0] == "0")
                noteWaveForm(path, stripes, false);
        }
    } else if (read) {
        noteWaveForm(path, 0, false);  // the folder has no row: nothing of it is stored
    }
    if (row.size() < 6) {
        // Let the file get its rows for the next time.
        getFolder(getFilePath(path), true, false, false, 1);
        return std::string();
    }
    if (maxHeight)
        *maxHeight = strToDbl(row[1]);
    if (incomplete)
        *incomplete = strToInt(row[2]);
    if (low)
        *low = row[3];
    if (mid)
        *mid = row[4];
    if (high)
        *high = row[5];
    return row[0];
}

void TagCache::addPlayLog(const std::string& path, time_t when) {
    SQLDatabase::LibraryTimer timed;
    recordedWork({"play", path, std::to_string((int64_t)when)}, [this, path, when] { return playNow(path, when); });
}

bool TagCache::playNow(const std::string& path, time_t when) {
    TagCacheDirectory* folder = getFolder(getFilePath(path), true, false, false, 2);
    // A file row that could not be looked for is not taken as none.
    const std::string folderID = folder->rowID();
    std::vector<std::string> found;
    if (folderID.empty() ||
        !folder->database->getFirstColumn("SELECT ID FROM files WHERE folder=? AND name LIKE ? ESCAPE '*'",
                                          {SQLValue::Id(folderID), like(path)}, found))
        return false;
    folder->addPlayLog(path, when);
    return true;
}

CID3v2Tag* TagCache::getTagByFilename(const std::string& path) {
    SQLDatabase::LibraryTimer timed;
    TagCacheDirectory* folder = getFolder(getFilePath(path), true, false, false, 2);
    folder->singleFileAdditions = true;
    // Under the folder's entry lock: the entry of the file, if any.
    auto entry = [&]() -> CID3v2Tag* {
        for (CID3v2Tag* tag : folder->tags)
            if (strIsEqualCI(tag->path, path))
                return tag;
        return nullptr;
    };
    if (SQLDatabase::windowMustNotWait()) {
        // The window's thread reads no row: the folder's entry, else a tag
        // of the file that is the file's one object from now on.
        {
            TagCacheDirectory::EntryLock entries(folder->entryLock());
            if (CID3v2Tag* tag = entry())
                return tag;
            std::lock_guard<std::mutex> guard(windowTagsLock);
            for (CID3v2Tag* tag : windowTags)
                if (strIsEqualCI(tag->path, path))
                    return tag;
        }
        auto* own = new CID3v2Tag();
        own->readFromFile(path);  // outside the locks: the disk may be slow
        own->path = path;
        bool loaded = false;
        {
            std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
            loaded = folder->getProgress() >= 1.0 && !isPending(folder) && !isTakingEntry(folder);
        }
        {
            TagCacheDirectory::EntryLock entries(folder->entryLock());
            // An entry (or another tag of the window's) that came meanwhile wins.
            CID3v2Tag* came = entry();
            if (!came) {
                std::lock_guard<std::mutex> guard(windowTagsLock);
                for (CID3v2Tag* tag : windowTags)
                    if (strIsEqualCI(tag->path, path))
                        came = tag;
            }
            if (came) {
                delete own;
                return came;
            }
            if (!loaded) {
                // The load that adds the file takes this tag as its entry.
                std::lock_guard<std::mutex> guard(windowTagsLock);
                windowTags.push_back(own);
                return own;
            }
            // A loaded folder that does not list the file (new on the disk):
            // the tag is its entry now, and its rows are written on the
            // library's work thread from a copy (the window keeps the tag).
            folder->addTag(own, false);
        }
        std::shared_ptr<CID3v2Tag> copy = own->copyFramesAndFacts();
        LibraryWork::post(this, [folder, copy] {
            const std::string row = folder->rowID();
            folder->insertTagInDB(copy.get(), row, true, nullptr, copy->modifiedDate);
        });
        return own;
    }
    std::unique_lock<std::recursive_mutex> loading(cs_tagCacheLoading);
    // A folder another thread loads (or adds an entry to) gives the entry
    // once it has let go.
    while (isBeingLoaded(folder) || isTakingEntry(folder))
        folderLeft.wait_for(loading, std::chrono::milliseconds(10));
    {
        TagCacheDirectory::EntryLock entries(folder->entryLock());
        if (CID3v2Tag* tag = entry())
            return tag;
    }
    // Added without the loading lock (the addition may wait for the library)
    // while no other thread loads the folder or adds to it.
    takingEntry.push_back(folder);
    loading.unlock();
    CID3v2Tag* tag = folder->addTag(path, false, true);
    loading.lock();
    takingEntry.erase(std::find(takingEntry.begin(), takingEntry.end(), folder));
    folderLeft.notify_all();
    return tag;
}

CID3v2Tag* TagCache::takeWindowTag(const std::string& path) {
    std::lock_guard<std::mutex> guard(windowTagsLock);
    for (auto at = windowTags.begin(); at != windowTags.end(); ++at)
        if (strIsEqualCI((*at)->path, path)) {
            CID3v2Tag* tag = *at;
            windowTags.erase(at);
            return tag;
        }
    return nullptr;
}

CID3v2Tag* TagCache::searchTagByFilename(const std::string& pathOrName) {
    SQLDatabase::LibraryTimer timed;
    const std::string name = getFileName(pathOrName);
    if (name.empty())
        return nullptr;
    std::vector<SQLDatabase*> list;
    {
        std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
        list = databases;
    }
    for (SQLDatabase* db : list) {
        // Any path ending in the name: "%" stays a wildcard, the name is escaped.
        sqlite3_stmt* query = db->initQuery("SELECT ID, name FROM files WHERE name LIKE ? ESCAPE '*'",
                              {SQLValue::Text("%" + likePatternFor(name))});
        std::vector<std::string> row;
        std::string found;
        while (query && db->getNextRow(query, row))
            if (row.size() >= 2 && strIsEqualCI(getFileName(row[1]), name) && FileExist(row[1])) {
                found = row[1];
                break;
            }
        db->closeQuery(query);
        if (!found.empty())
            return getTagByFilename(found);
    }
    return nullptr;
}

void TagCache::moveFile(const std::string& oldPath, const std::string& newPath) {
    SQLDatabase::LibraryTimer timed;
    // The old folder's entry goes at once (the file is not there any more);
    // the rows follow in the order of the DJ's changes.
    if (TagCacheDirectory* oldFolder = getFolderFromCacheOnly(getFilePath(oldPath)))
        oldFolder->dropEntryOfFile(oldPath);
    markMovePending(oldPath);
    recordedWork({"move", oldPath, newPath}, [this, oldPath, newPath] { return moveRecorded(oldPath, newPath); });
}

void TagCache::markMovePending(const std::string& oldPath) {
    std::lock_guard<std::mutex> guard(movesLock);
    movesPending.insert(oldPath);
}

bool TagCache::movePending(const std::string& path) {
    std::lock_guard<std::mutex> guard(movesLock);
    return movesPending.count(path) != 0;
}

bool TagCache::moveRecorded(const std::string& oldPath, const std::string& newPath) {
    const uint64_t failuresBefore = SQLDatabase::failuresOnThisThread();
    const bool done = moveFileNow(oldPath, newPath);
    if (done && SQLDatabase::failuresOnThisThread() == failuresBefore) {
        std::lock_guard<std::mutex> guard(movesLock);
        const auto at = movesPending.find(oldPath);
        if (at != movesPending.end())
            movesPending.erase(at);
    }
    return done;
}

bool TagCache::moveFileNow(const std::string& oldPath, const std::string& newPath) {
    SQLDatabase* oldDB = getDBForFolder(oldPath);
    const std::string fileID = fileRowID(oldDB, oldPath);
    if (fileID.empty())
        return true;  // no row: nothing follows the file
    TagCacheDirectory* newFolder = getFolderFromCacheOnly(getFilePath(newPath));
    if (!newFolder)
        newFolder = getFolder(getFilePath(newPath), true, true, false, 2);
    // Found or made here, on a thread that may wait for it: a move never
    // leaves the row without its folder.
    const std::string folderID = newFolder->rowID();
    if (folderID.empty() || folderID == "-1")
        return false;
    SQLDatabase* newDB = newFolder->database;
    // A row the destination's loader made for the file meanwhile (the move
    // was queued) gives way to the file's own, which keeps its plays and tags.
    const std::string madeMeanwhile = fileRowID(newDB, newPath);
    if (!madeMeanwhile.empty() && !(newDB == oldDB && madeMeanwhile == fileID))
        deleteFileRows(newDB, madeMeanwhile);
    if (newDB == oldDB) {
        oldDB->beginTransaction();
        oldDB->executeBound("UPDATE files SET folder=?, name=? WHERE ID=?",
                            {SQLValue::Id(folderID), SQLValue::Text(newPath), SQLValue::Id(fileID)});
        oldDB->executeBound("UPDATE storedtags SET filename=? WHERE filename=?",
                            {SQLValue::Text(newPath), SQLValue::Text(oldPath)});
        oldDB->commitTransaction();
    } else {
        // Onto another volume: the row and everything kept for the file go
        // into the new path's database, where the new folder ID belongs.
        sqlite3_stmt* query = oldDB->initQuery(
            "SELECT creationdate, modifieddate, lastplayeddate, playcount, type, incomplete, fullsearch FROM files "
            "WHERE ID=?",
            {SQLValue::Id(fileID)});
        const std::vector<std::string> row = oldDB->getNextRow(query);
        oldDB->closeQuery(query);
        if (row.size() < 7)
            return false;
        newDB->beginTransaction();
        const std::string newID = newDB->getOneResult(
            "INSERT INTO files (name, folder, creationdate, modifieddate, lastplayeddate, playcount, type, "
            "incomplete, fullsearch) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING ID",
            {SQLValue::Text(newPath), SQLValue::Id(folderID), SQLValue::Text(row[0]), SQLValue::Text(row[1]),
             SQLValue::Text(row[2]), SQLValue::Text(row[3]), SQLValue::Text(row[4]), SQLValue::Text(row[5]),
             SQLValue::Text(row[6])});
        if (!newID.empty())
            copyFileRows(oldDB, fileID, newDB, newID, oldPath, newPath);
        newDB->commitTransaction();
        if (newID.empty())
            return false;
    }
    if (TagCacheDirectory* oldFolder = getFolderFromCacheOnly(getFilePath(oldPath)))
        oldFolder->dropEntryOfFile(oldPath);
    return true;
}

void TagCache::deleteFile(const std::string& path) {
    SQLDatabase::LibraryTimer timed;
    if (TagCacheDirectory* folder = getFolderFromCacheOnly(getFilePath(path)))
        folder->dropEntryOfFile(path);
    recordedWork({"delete", path}, [this, path] { return deleteFileNow(path); });
}

bool TagCache::deleteFileNow(const std::string& path) {
    std::vector<SQLDatabase*> list;
    {
        std::lock_guard<std::recursive_mutex> loading(cs_tagCacheLoading);
        list = databases;
    }
    for (SQLDatabase* db : list) {
        const std::string fileID = fileRowID(db, path);
        if (fileID.empty())
            continue;
        deleteFileRows(db, fileID);
        if (TagCacheDirectory* folder = getFolderFromCacheOnly(getFilePath(path)))
            folder->dropEntryOfFile(path);
    }
    return true;
}
