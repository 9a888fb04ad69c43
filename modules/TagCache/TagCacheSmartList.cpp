// Smart lists (".spl" files) and the query loader they share with search
// folders. A smart list is text: one condition per line ("genre is House",
// "bpm > 120", "modifieddays < 7"), alternatives joined by " or ", a sort
// line and a group line. It compiles to one SELECT over `files` and one
// `frames` alias per condition; a group line adds a statement for the
// sub-folder names, and a group folder ("list.spl/House/") turns the group
// line into a condition on its own value.
//
// The SQL text holds the list's values as quoted literals with every "'"
// doubled (and numbers as formatted numbers), so a value is always data; the
// statement runs through a single prepare, never the multi-statement exec.
// "?", "*", "_" and "%" in a value are the language's wildcards.
//
// initFromQuery runs a statement on every tag database, one after the other:
// the hits are read whole with their file rows' state, then the frames of
// every hit whose folder is there come in one ordered query and the tags are
// made from those rows alone (no file is examined; a song whose folder is missing is left
// out, its rows kept, as on an absent volume; deleting rows is the
// clean-up's work). The expected duration of a complete
// run is kept in the folder's row (`timetoupdate`, ms) and drives the
// progress estimate. Threads: the loading thread or the requesting caller;
// stopRequested is polled between rows and databases and ends the running
// statement (StopWhen) and its waits for the library.
#include <algorithm>
#include <ctime>
#include <unordered_map>

#include <sys/resource.h>
#include <time.h>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

struct FrameName {
    const char* description;
    const char* id;
};
const FrameName kFrameNames[] = {
    {"artist", "TPE1"}, {"title", "TIT2"}, {"genre", "TCON"},    {"version", "TIT3"}, {"bpm", "TBPM"},
    {"comments", "COMM"}, {"album", "TALB"}, {"year", "TYER"}, {"color", "TXXX"},    {"any", ""},
};

// Columns of `files` that smart lists compare as whole days since a date.
struct DaysField {
    const char* name;
    const char* expression;  // after "(" + now
};
const DaysField kDaysFields[] = {
    {"modifieddays", " - files.modifieddate) / 86400 "},
    {"createddays", " - files.creationdate) / 86400 "},
    {"lastplayeddays", " - files.lastplayeddate) / 86400 "},
};

// Sort keys that order the statement itself.
struct SortClause {
    const char* key;
    const char* clause;
};
const SortClause kSortClauses[] = {
    {"modifieddays", " ORDER BY files.modifieddate DESC"},
    {"createddays", " ORDER BY files.creationdate DESC"},
    {"playcount", " ORDER BY files.playcount DESC"},
    {"path", " ORDER BY files.name"},
};

// The LIKE operators: the pattern around the value.
struct LikeOperator {
    const char* name;
    const char* comparison;  // " LIKE '" or " NOT LIKE '"
    const char* before;
    const char* after;
};
const LikeOperator kLikeOperators[] = {
    {"contains", " LIKE '", "%", "%'"},       {"like", " LIKE '", "%", "%'"},
    {"doesnotcontain", " NOT LIKE '", "%", "%'"}, {"startswith", " LIKE '", "", "%'"},
    {"beginswith", " LIKE '", "", "%'"},      {"endswith", " LIKE '", "%", "'"},
    {"=", " LIKE '", "", "'"},                {"is", " LIKE '", "", "'"},
    {"equals", " LIKE '", "", "'"},
};
const char* const kNumericOperators[] = {">", "<", ">=", "<="};
const char* const kDayOperators[] = {"=", "<", ">", "<=", ">="};

const LikeOperator* likeOperator(const std::string& op) {
    for (const LikeOperator& like : kLikeOperators)
        if (op == like.name)
            return &like;
    return nullptr;
}

template <size_t N>
bool oneOf(const std::string& op, const char* const (&list)[N]) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* item) { return op == item; });
}

std::string quoted(const std::string& text) { return strreplace(text, "'", "''"); }

// A value of the language inside a LIKE literal: "?" and "*" become the SQL
// wildcards, quotes are doubled.
std::string likeValue(const std::string& value) {
    return strreplace(strreplace(strreplace(value, "?", "_"), "*", "%"), "'", "''");
}

std::string numberValue(const std::string& value) { return dblToStr(strToDbl(value), 2); }

// The compiler's state over one file.
struct Compiler {
    std::string tables = "files";
    std::string joins;
    std::string filter;
    std::string order;
    std::string sortKey;
    std::string groupField;
    int rangeStep = 0;
    int t = 0;
    time_t now = 0;
    std::vector<std::string> errors;

    std::string newAlias() {
        const std::string alias = "fr" + std::to_string(t);
        tables += ", frames AS " + alias;
        joins += (joins.empty() ? "" : " AND ") + std::string("files.ID = ") + alias + ".file";
        return alias;
    }

    // One condition (field, operator, value) into the filter; false for an
    // unknown operator.
    bool condition(const std::vector<std::string>& words) {
        const std::string field = strtolower(words[0]);
        const std::string& op = words[1];
        const std::string& value = words[2];
        for (const DaysField& days : kDaysFields)
            if (field == days.name) {
                if (!oneOf(op, kDayOperators))
                    return false;
                filter += "(" + std::to_string((long long)now) + days.expression + op + " " + numberValue(value);
                return true;
            }
        if (field == "playcount" || field == "path") {
            const std::string column = field == "playcount" ? "files.playcount" : "files.name";
            if (const LikeOperator* like = likeOperator(op)) {
                filter += column + like->comparison + like->before + likeValue(value) + like->after;
                return true;
            }
            if (!oneOf(op, kNumericOperators))
                return false;
            filter += column + " " + op + " " +
                      (field == "playcount" ? numberValue(value) : "'" + quoted(value) + "'");
            return true;
        }
        const std::string id = TagCacheDirectory::getFrameIDFromDescription(words[0]);
        const std::string alias = newAlias();
        if (!id.empty())
            filter += alias + ".name='" + quoted(id) + "' AND ";
        if (const LikeOperator* like = likeOperator(op)) {
            filter += alias + ".value" + like->comparison + like->before + likeValue(value) + like->after;
        } else if (op == "isnull") {
            filter += "length(" + alias + ".value) == 0";
        } else if (oneOf(op, kNumericOperators)) {
            filter += "CAST (" + alias + ".value AS REAL) " + op + " " + numberValue(value);
        } else {
            return false;
        }
        return true;
    }
};

} // namespace

std::string TagCacheDirectory::getFrameIDFromDescription(const std::string& description) {
    const std::string lower = strtolower(description);
    for (const FrameName& name : kFrameNames)
        if (lower == name.description)
            return name.id;
    return description;
}

std::string TagCacheDirectory::escapeForLikeClause(const std::string& text) {
    return likePatternFor(strreplace(text, "'", "''"));
}

TagCacheDirectory::SmartListQuery TagCacheDirectory::compileSmartList(const std::string& text,
                                                                      const std::string& groupValue, bool isGroup,
                                                                      time_t now) {
    Compiler c;
    c.now = now;
    std::vector<std::string> lines = strsplit(text, "\n");
    // A group range appends a line, so the count is read on every pass.
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string line = strreplace(strtrim(strreplace(lines[n], "\r", "")), " OR ", " or ");
        bool groupOpen = false;
        for (const std::string& alternative : strsplit(line, " or ")) {
            std::vector<std::string> words = strsplitquotes(alternative, " ", "\"", false, true);
            if (words.empty())
                continue;
            std::string first = strtolower(words[0]);
            if (first == "group" && words.size() >= 3) {
                if (words.size() >= 5 && strIsEqualCI(words[3], "range"))
                    c.rangeStep = strToInt(words[4]);
                if (isGroup) {
                    // This folder's own value or range as a condition. The
                    // words are made directly rather than by splitting text
                    // again, so a value with quotes or blanks stays one word.
                    const std::string field = words[2];
                    if (c.rangeStep > 0) {
                        const std::vector<std::string> parts = strsplit(groupValue, "-");
                        if (parts.size() >= 2) {
                            lines.push_back(field + " <= " + parts[1]);
                            words = {field, ">=", parts[0]};
                        } else {
                            words = {field, "isnull", groupValue};
                        }
                    } else {
                        words = {field, "is", groupValue};
                    }
                    first = strtolower(field);
                } else {
                    c.groupField = getFrameIDFromDescription(words[2]);
                    continue;
                }
            }
            if (first == "sort" && words.size() >= 3) {
                const std::string key = strreplace(words[2], ",", "");
                const SortClause* clause = nullptr;
                for (const SortClause& sort : kSortClauses)
                    if (strtolower(key) == sort.key)
                        clause = &sort;
                if (clause)
                    c.order = clause->clause;
                else
                    c.sortKey = getFrameIDFromDescription(key);
                continue;
            }
            if (words.size() != 3)
                continue;
            if (!groupOpen) {
                if (!c.filter.empty())
                    c.filter += " AND ";
                c.filter += "(";
                groupOpen = true;
            } else {
                c.filter += " OR ";
            }
            if (!c.condition(words))
                c.errors.push_back(line);
            ++c.t;
        }
        if (groupOpen)
            c.filter += ")";
    }

    SmartListQuery query;
    if (!c.groupField.empty()) {
        const std::string alias = c.newAlias();
        const std::string groupCondition = alias + ".name='" + quoted(c.groupField) + "'";
        c.filter = c.filter.empty() ? groupCondition : "(" + c.filter + ") AND " + groupCondition;
        const std::string from = " FROM " + c.tables + " WHERE " + c.joins + " AND " + c.filter;
        if (c.rangeStep > 0) {
            const std::string band = "(round(" + alias + ".value/" + std::to_string(c.rangeStep) + "-0.5))";
            query.groups = "SELECT min(" + alias + ".value) || '-' || max(" + alias + ".value)" + from +
                           " GROUP BY " + band + " ORDER BY " + band;
        } else {
            query.groups = "SELECT " + alias + ".value" + from + " GROUP BY lower(" + alias + ".value) ORDER BY " +
                           alias + ".value";
        }
    }
    query.entries = std::string("SELECT ") + kHitColumns + " FROM " + c.tables;
    if (!c.joins.empty() && !c.filter.empty())
        query.entries += " WHERE " + c.joins + " AND " + c.filter;
    else if (!c.filter.empty())
        query.entries += " WHERE " + c.filter;
    query.entries += c.order;
    query.sortKey = c.sortKey;
    query.errors = std::move(c.errors);
    return query;
}

void TagCacheDirectory::initFromSmartList() {
    clear(false);
    // A group folder is "<list>.spl/<value>/": the list is its parent.
    std::string listFile = path;
    std::string groupValue;
    bool isGroup = false;
    const std::string ext = path.size() >= 4 ? strtolower(path.substr(path.size() - 4)) : std::string();
    if (ext != ".spl") {
        const std::string withoutSlash = isRight(path, "/") ? path.substr(0, path.size() - 1) : path;
        groupValue = getFileName(withoutSlash);
        const std::string parent = getFilePath(withoutSlash);
        listFile = parent.empty() ? parent : parent.substr(0, parent.size() - 1);
        isGroup = true;
    }
    const SmartListQuery query = compileSmartList(readFileContents(listFile), groupValue, isGroup, time(nullptr));
    for (const std::string& line : query.errors)
        if (tagCache)
            tagCache->log("Error in query - " + path + " - " + line + "\n");
    if (!query.groups.empty())
        initFoldersFromQuery(query.groups);
    initFromQuery(query.entries);
    if (!query.sortKey.empty() && !stopRequested) {
        progress = 0.9;
        sort(query.sortKey, false);
    }
    endPlaylistLoad();
}

void TagCacheDirectory::initFoldersFromQuery(const std::string& sql) {
    {
        EntryLock lock(csEntries);
        folders.clear();
    }
    sqlite3_stmt* statement = database->initSingleQuery(sql);
    std::vector<std::string> row;
    std::vector<std::string> names;
    while (!stopRequested && database->getNextRow(statement, row))
        if (!row.empty() && !row[0].empty())
            names.push_back(row[0]);
    database->closeQuery(statement);
    {
        EntryLock lock(csEntries);
        folders = std::move(names);
    }
    if (!stopRequested)
        listingDone = true;
}

namespace {

// Marks a database as read by a folder's query for as long as it lives, so
// an unmount waits for it.
class QueriedDatabase {
public:
    QueriedDatabase(TagCache* cache, TagCacheDirectory* folder, SQLDatabase* database)
        : cache(cache), folder(folder), database(database) {
        std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
        cache->databasesQueried.push_back(database);
    }
    ~QueriedDatabase() {
        std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
        auto& list = cache->databasesQueried;
        list.erase(std::find(list.begin(), list.end(), database));
    }
    QueriedDatabase(const QueriedDatabase&) = delete;
    QueriedDatabase& operator=(const QueriedDatabase&) = delete;

private:
    TagCache* cache;
    TagCacheDirectory* folder;
    SQLDatabase* database;
};

// A hit: its file row's ID, name and state (kHitColumns).
struct QueryRow {
    int64_t id = 0;
    std::string name, modified;
    bool incomplete = false;
    int playCount = 0;
    time_t lastPlayed = 0, created = 0;
};

// Whether a song's folder is there, each folder tested once. A song whose
// folder is missing (a renamed folder, a drive unplugged or mounted
// elsewhere) is not listed, and its rows wait: as on an absent volume.
class FolderPresence {
public:
    bool holds(const std::string& file) {
        const std::string folder = getFilePath(file);
        auto known = present.find(folder);
        if (known == present.end())
            known = present.emplace(folder, folder.size() > 1 && DirExist(folder.substr(0, folder.size() - 1))).first;
        return known->second;
    }

private:
    std::unordered_map<std::string, bool> present;
};

} // namespace

const char* const TagCacheDirectory::kHitColumns =
    "files.ID, files.name, files.modifieddate, files.incomplete, files.playcount, files.lastplayeddate, "
    "files.creationdate";

// Ordered by file and frame ID, the statement walks the frames_file_order
// index (file, then row ID): a file's frames come in the order they were
// written, which is also the table's order, so each row after a file's first
// is the next row of the table (by the frames_file index, whose rows go by
// name, each one was a lookup from the table's root; that was the larger
// part of a 10,000-hit search's time). Without that index (a volume's file
// that cannot be written) the same rows come, sorted.
const char* const TagCacheDirectory::kHitFramesSql =
    "SELECT file, ID, name, value, incomplete FROM frames WHERE file IN (SELECT value FROM json_each(?)) ORDER BY "
    "file, ID";

namespace {

// The calling thread's processor time, ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The calling thread's page faults so far (fresh memory touched: a large
// search's tags made beyond what the heap kept).
long threadFaults() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt + use.ru_majflt;
}

// Rows read under one hold of the connection's lock (5-10 ms each at
// 100,000 songs) before other threads' statements are let in.
constexpr size_t kHitRowsPerHold = 2048;
constexpr size_t kFrameRowsPerHold = 8192;

// "[1,2,3]": row IDs for json_each.
std::string jsonIDs(const std::vector<QueryRow*>& rows) {
    std::string text = "[";
    for (const QueryRow* row : rows) {
        if (text.size() > 1)
            text += ',';
        text += std::to_string(row->id);
    }
    return text + "]";
}

} // namespace

void TagCacheDirectory::initFromQuery(const std::string& sql, const SQLValues& values, const std::string& indexedSql,
                                      const SQLValues& indexedValues) {
    const double start = timeGetExactTime();
    // Folders without a row (searches) keep no duration estimate.
    const std::string folderID = rowID();
    const bool hasRow = !folderID.empty() && folderID != "-1";
    double expected = hasRow ? strToDbl(database->getOneResult("SELECT timetoupdate FROM folders WHERE ID=?",
                                                               {SQLValue::Id(folderID)}))
                             : 0.0;
    if (expected < 10.0)
        expected = 30000.0;

    // The databases of this moment, main first; an unmount of one of them
    // waits until its turn here is over.
    std::vector<SQLDatabase*> list;
    if (tagCache) {
        std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
        list = tagCache->databases;
    } else {
        list.push_back(database);
    }
    FolderPresence folders;
    queryPhases = QueryPhases();
    for (size_t d = 0; d < list.size() && !stopRequested; ++d) {
        std::unique_ptr<QueriedDatabase> inUse;
        SQLDatabase* db = list[d];
        if (tagCache) {
            std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
            if (std::find(tagCache->databases.begin(), tagCache->databases.end(), db) == tagCache->databases.end())
                continue;  // unmounted meanwhile
            inUse = std::make_unique<QueriedDatabase>(tagCache, this, db);
        }
        // A stop (a new search typed) ends the statements below at once,
        // also before their first row.
        SQLDatabase::StopWhen stopping(db, &stopRequested);
        // The hits. A join over several frames gives a file once per
        // combination: each file is kept once (IDs mostly come in order, so
        // the set appends).
        std::vector<QueryRow> rows;
        double phaseStart = timeGetExactTime(), phaseCpu = threadCpuMs();
        long phaseFaults = threadFaults();
        auto endPhase = [&](double& ms, double& cpuMs, long& faults) {
            const double now = timeGetExactTime(), cpu = threadCpuMs();
            const long faulted = threadFaults();
            ms += now - phaseStart;
            cpuMs += cpu - phaseCpu;
            faults += faulted - phaseFaults;
            phaseStart = now;
            phaseCpu = cpu;
            phaseFaults = faulted;
        };
        {
            std::vector<int> seen;
            const bool indexed = !indexedSql.empty() && d == 0;
            sqlite3_stmt* statement =
                indexed ? db->initSingleQuery(indexedSql, indexedValues) : db->initSingleQuery(sql, values);
            SQLDatabase::Hold held(db);
            size_t stepped = 0;
            while (!stopRequested && SQLDatabase::stepRow(statement)) {
                const int64_t id = SQLDatabase::columnInt(statement, 0);
                if (insertUniqueIntIntoSortedVector(seen, (int)id))
                    rows.push_back({id, SQLDatabase::columnText(statement, 1), SQLDatabase::columnText(statement, 2),
                                    SQLDatabase::columnInt(statement, 3) == 1,
                                    (int)SQLDatabase::columnInt(statement, 4),
                                    (time_t)SQLDatabase::columnInt(statement, 5),
                                    (time_t)SQLDatabase::columnInt(statement, 6)});
                if (++stepped % kHitRowsPerHold == 0)
                    held.breathe();
            }
            db->closeQuery(statement);
        }
        std::vector<QueryRow*> listed;
        listed.reserve(rows.size());
        for (QueryRow& row : rows)
            if (folders.holds(row.name))
                listed.push_back(&row);
        endPhase(queryPhases.hitsMs, queryPhases.hitsCpuMs, queryPhases.hitsFaults);
        if (stopRequested || listed.empty())
            continue;
        // The searches dropped meanwhile were freed beside the statement:
        // the tags below take their memory.
        if (tagCache)
            tagCache->waitForFreeing();

        // The tags are made from the hits' file rows, and every listed
        // file's frames come in one ordered query: a file is not opened or
        // examined here (a file changed since its folder was last read keeps
        // its stored tag until the folder is read again; the clean-up drops
        // the rows of files that are gone).
        std::vector<CID3v2Tag*> made;
        made.reserve(listed.size());
        // Each hit's tag by its ID (sorted: looked up by halving).
        std::vector<std::pair<int64_t, CID3v2Tag*>> tagOf;
        tagOf.reserve(listed.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            QueryRow& hit = *listed[i];
            auto* tag = new CID3v2Tag();
            tag->path = std::move(hit.name);
            tag->modifiedDate = (time_t)textToInt(hit.modified);
            tag->creationDate = hit.created;
            tag->incomplete = hit.incomplete;
            tag->playCount = hit.playCount;
            tag->lastPlayed = hit.lastPlayed;
            made.push_back(tag);
            tagOf.emplace_back(hit.id, tag);
        }
        std::sort(tagOf.begin(), tagOf.end());
        sqlite3_stmt* statement = db->initQuery(kHitFramesSql, {SQLValue::Text(jsonIDs(listed))});
        CID3v2Tag* tag = nullptr;
        int64_t tagID = -1;
        // A file's frames join its tag together, in a list of their size.
        std::vector<CID3Frame*> frames;
        auto finishTag = [&]() {
            if (!tag)
                return;
            tag->frames.reserve(frames.size());
            for (CID3Frame* frame : frames)
                tag->addFrame(frame);
            frames.clear();
        };
        size_t rowsRead = 0;
        {
            // Until the statement is closed; no other lock is taken under it.
            SQLDatabase::Hold held(db);
            while (SQLDatabase::stepRow(statement)) {
                const int64_t id = SQLDatabase::columnInt(statement, 0);
                if (id != tagID) {
                    finishTag();
                    tagID = id;
                    const auto found =
                        std::lower_bound(tagOf.begin(), tagOf.end(), std::make_pair(id, (CID3v2Tag*)nullptr));
                    tag = found != tagOf.end() && found->first == id ? found->second : nullptr;
                }
                if (tag)
                    frames.push_back(newStoredFrame(SQLDatabase::columnText(statement, 2),
                                                    SQLDatabase::columnText(statement, 3),
                                                    SQLDatabase::columnInt(statement, 4) == 1));
                if (++rowsRead % kFrameRowsPerHold == 0) {
                    if (stopRequested)
                        break;
                    held.breathe();
                }
            }
            db->closeQuery(statement);
        }
        finishTag();
        {
            EntryLock lock(csEntries);
            for (CID3v2Tag* entry : made) {
                tags.push_back(entry);
                auto* info = new tAdditionalTagInfo();
                info->order = nextOrder++;
                tagProps.push_back(info);
                if (!ownsTags)
                    madeTags.push_back(entry);
            }
            modified = true;
        }
        queryPhases.frames += rowsRead;
        endPhase(queryPhases.tagsMs, queryPhases.tagsCpuMs, queryPhases.tagsFaults);
        const double ratio = (timeGetExactTime() - start) / expected;
        if (ratio > 2.0)
            expected *= 2.0;
        progress = std::min(0.95, ratio);
    }
    if (stopRequested)
        return;
    const double elapsed = timeGetExactTime() - start;
    if (hasRow) {
        expected = expected == 30000.0 ? elapsed : 0.8 * expected + 0.2 * elapsed;
        database->beginTransaction();
        database->executeBound("UPDATE folders SET timetoupdate=? WHERE ID=?",
                               {SQLValue::Text(dblToStr(expected)), SQLValue::Id(folderID)});
        database->commitTransaction();
    }
    if (tagCache && tagCache->logEnabled)
        tagCache->log("initFromDynamicList: " + dblToStr(elapsed, 2) + " ms (" + sql + ")\n");
}
