// Lists that exist only in memory and reload on every update: "search:" +
// the text typed into the browser's search field (every song of every tag
// database whose frames hold all the typed words) and "recurse:" + a folder
// (the songs of the folder and of every folder below it, breadth first).
//
// A search's words travel as bound LIKE patterns ("?" and "*" are its
// wildcards, "_" and "%" act the same; ASCII letter case is ignored); a
// "field:" prefix of a known field restricts the search to that frame. In a
// database with the search index (the main one) the words are looked up
// through it, with the same rows as the plain statement. The
// recursive walk remembers every folder it has listed by device and inode,
// so a symbolic link back up the tree is listed once and the walk ends.
// Threads: the loading thread or the requesting caller; stopRequested is
// polled between rows (search) and between folders (walk).
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

// The search index: frame values by trigram (letter case folded), an
// external-content table over `frames` that keeps no positions (detail=none:
// a third of the size). A search asks it for the word's trigrams and tests
// the word's pattern on each candidate frame's current value, so it gives
// exactly the rows of the same LIKE on frames. Frame IDs only grow (AUTOINCREMENT): every frame up to the mark
// ("searchindexed") is in the index with its current value (the triggers see
// to deletions and changes); the newer ones are added in chunks by the
// loading thread when it has nothing else to do (fillSearchIndex), and a
// search looks them up directly in `frames` meanwhile. An entry of a deleted
// frame that the mark had not covered yet finds no value and matches nothing.
// A fill writes one segment per chunk and merges none (up to 1,000 of a
// level, far beyond a library's count); once the frames are all in, the
// loading thread merges a level of 16 segments or more in steps
// (mergeSearchIndex). So a library's first fill writes every frame once and
// merges it once, at any size: the work is linear in the number of frames,
// and a lookup then reads one segment instead of one per chunk. A 16 MiB
// buffer of pending terms keeps a chunk in one segment.
const char* const kSearchIndexParts[] = {"framesearch", "framesearch_delete", "framesearch_update"};
constexpr int kSearchIndexVersion = 3;  // the index's form; an older one is made anew
const char* const kSearchIndexSQL[] = {
    "DROP TRIGGER IF EXISTS framesearch_delete",
    "DROP TRIGGER IF EXISTS framesearch_update",
    "DROP TABLE IF EXISTS framesearch",
    "CREATE VIRTUAL TABLE framesearch USING fts5(value, content='frames', content_rowid='ID', tokenize='trigram', "
    "detail=none)",
    "INSERT INTO framesearch(framesearch, rank) VALUES ('automerge', 0)",
    "INSERT INTO framesearch(framesearch, rank) VALUES ('crisismerge', 1000)",
    "INSERT INTO framesearch(framesearch, rank) VALUES ('usermerge', 16)",
    "INSERT INTO framesearch(framesearch, rank) VALUES ('hashsize', 16777216)",
    "CREATE TRIGGER framesearch_delete AFTER DELETE ON frames WHEN old.ID <= (SELECT CAST(value AS INTEGER) FROM "
    "properties WHERE key='searchindexed') BEGIN INSERT INTO framesearch(framesearch, rowid, value) VALUES "
    "('delete', old.ID, old.value); END",
    "CREATE TRIGGER framesearch_update AFTER UPDATE OF value ON frames WHEN old.ID <= (SELECT CAST(value AS "
    "INTEGER) FROM properties WHERE key='searchindexed') BEGIN INSERT INTO framesearch(framesearch, rowid, value) "
    "VALUES ('delete', old.ID, old.value); INSERT INTO framesearch(rowid, value) VALUES (new.ID, new.value); END",
};
constexpr size_t kDropSteps = 3;  // the first steps of kSearchIndexSQL take an index away

// The index's terms a LIKE pattern's hits must all hold: every three
// characters in a row that are no wildcards ("_", "%"), each quoted for a
// MATCH, once. Characters are read as SQLite reads UTF-8 (a byte from 0xC0
// on takes the continuation bytes after it, any other byte stands alone), so
// that each term is one trigram to the index's tokenizer. The tokenizer folds
// letter case further than LIKE does (also outside ASCII): the terms find a
// superset of the pattern's hits, and the statement tests the pattern on
// each. None when the pattern has no three such characters in a row (the
// index would read every value anyway).
std::vector<std::string> indexTerms(const std::string& word) {
    std::vector<std::string> terms;
    std::vector<size_t> run;  // where the characters of the current run start
    for (size_t at = 0; at < word.size();) {
        size_t next = at + 1;
        if ((unsigned char)word[at] >= 0xC0)
            while (next < word.size() && ((unsigned char)word[next] & 0xC0) == 0x80)
                ++next;
        const char c = word[at];
        if (c == '_' || c == '%' || c == '\0') {
            run.clear();
        } else {
            run.push_back(at);
            if (run.size() >= 3) {
                const size_t first = run[run.size() - 3];
                const std::string term = "\"" + strreplace(word.substr(first, next - first), "\"", "\"\"") + "\"";
                if (std::find(terms.begin(), terms.end(), term) == terms.end())
                    terms.push_back(term);
            }
        }
        at = next;
    }
    return terms;
}

// Field names a search may start with ("artist:nightbird").
const char* const kSearchFields[] = {"artist", "title", "genre", "version", "bpm",
                                     "comments", "album", "year", "color", "any"};

// The device and inode of a folder; false when it cannot be examined.
bool folderIdentity(const std::string& folder, std::pair<dev_t, ino_t>& identity) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

} // namespace

bool TagCache::hasSearchIndex(SQLDatabase* database) {
    std::string names;
    for (const char* part : kSearchIndexParts)
        names += std::string(names.empty() ? "'" : ", '") + part + "'";
    return database->getOneResult("SELECT count(*) FROM sqlite_master WHERE name IN (" + names + ")") ==
               std::to_string(std::size(kSearchIndexParts)) &&
           !database->getOneResult("SELECT value FROM properties WHERE key='searchindexed'").empty() &&
           database->getOneResult("SELECT value FROM properties WHERE key='searchindexversion'") ==
               std::to_string(kSearchIndexVersion);
}

void TagCache::prepareSearchIndex(SQLDatabase* database) {
    if (hasSearchIndex(database))
        return;
    // Made anew, empty: the loading thread fills it.
    database->beginTransaction();
    setPropertyValue(database, "searchindexed", "0");
    setPropertyValue(database, "searchindexversion", std::to_string(kSearchIndexVersion));
    bool made = true;
    for (const char* sql : kSearchIndexSQL)
        made = made && database->executeQuery(sql);
    database->commitTransaction();
    if (!made)
        for (size_t i = 0; i < kDropSteps; ++i)
            database->executeQuery(kSearchIndexSQL[i]);  // searched without it
}

int64_t TagCache::searchIndexBacklog(SQLDatabase* database) {
    if (!hasSearchIndex(database))
        return 0;
    const int64_t done =
        textToInt(database->getOneResult("SELECT value FROM properties WHERE key='searchindexed'"));
    const int64_t last = textToInt(database->getOneResult("SELECT max(ID) FROM frames"));
    return std::max<int64_t>(0, last - done);
}

int64_t TagCache::fillSearchIndex(SQLDatabase* database, int64_t frames) {
    if (!hasSearchIndex(database))
        return 0;
    database->beginTransaction();
    // A chunk and its mark are written together or not at all: without a
    // transaction (the library held by another program, the wait ended for
    // a folder asked for) the chunk waits for the next turn.
    if (!database->transactionActive()) {
        database->commitTransaction();
        return -1;
    }
    const int64_t done =
        textToInt(database->getOneResult("SELECT value FROM properties WHERE key='searchindexed'"));
    // The last row is read first: a frame written meanwhile has a higher ID
    // and waits for the next chunk.
    const int64_t last = std::min(textToInt(database->getOneResult("SELECT max(ID) FROM frames")), done + frames);
    int64_t added = 0;
    if (last > done &&
        database->executeBound("INSERT INTO framesearch(rowid, value) SELECT ID, value FROM frames WHERE ID > ? AND "
                               "ID <= ?",
                               {SQLValue::Int(done), SQLValue::Int(last)}) &&
        database->executeBound("UPDATE properties SET value=? WHERE key='searchindexed'",
                               {SQLValue::Text(std::to_string(last))}))
        added = last - done;
    database->commitTransaction();
    return added;
}

bool TagCache::mergeSearchIndex(SQLDatabase* database) {
    if (!hasSearchIndex(database))
        return false;
    // Each step first resumes in every segment being merged, and a fill
    // leaves one segment per chunk: steps sized to the library (one merged
    // index page per 5,000 frames) keep that share of the work the same at
    // any size. About 0.05 s at 100,000 songs, 0.3 s at 1,000,000.
    const int64_t pages = std::max<int64_t>(
        kSearchMergePages, textToInt(database->getOneResult("SELECT max(ID) FROM frames")) / 5000);
    // A positive count merges a level that holds `usermerge` segments (or
    // goes on with a merge begun); the command counts as one change, work
    // as more.
    database->beginTransaction();
    if (!database->transactionActive()) {
        // Not now (the library held): there may be more to merge.
        database->commitTransaction();
        return true;
    }
    const int64_t before = textToInt(database->getOneResult("SELECT total_changes()"));
    const bool ran = database->executeBound("INSERT INTO framesearch(framesearch, rank) VALUES ('merge', ?)",
                                            {SQLValue::Int(pages)});
    const int64_t after = textToInt(database->getOneResult("SELECT total_changes()"));
    database->commitTransaction();
    return ran && after - before >= 2;
}

bool TagCache::updateSearchIndex(SQLDatabase* database) {
    if (!hasSearchIndex(database))
        return false;
    while (fillSearchIndex(database, kSearchFillChunk) > 0) {
    }
    while (mergeSearchIndex(database)) {
    }
    return true;
}

int64_t TagCache::searchIndexMark(SQLDatabase* database) {
    return textToInt(database->getOneResult("SELECT value FROM properties WHERE key='searchindexed'"));
}

std::string TagCacheDirectory::compileSearch(const std::string& searchText, SQLValues& values, bool indexed,
                                             int64_t indexedUpTo) {
    values.clear();
    std::string text = strtrim(searchText);
    std::string id;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string field = strtolower(text.substr(0, colon));
        if (std::find(std::begin(kSearchFields), std::end(kSearchFields), field) != std::end(kSearchFields)) {
            id = getFrameIDFromDescription(field);
            text = strtrim(text.substr(colon + 1));
        }
    }
    text = strreplace(strreplace(text, "?", "_"), "*", "%");
    const std::vector<std::string> words = strsplitquotes(text, " ", "\"", false, true);
    std::string tables = "files";
    std::string condition;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty())
            continue;
        const std::string alias = "fr" + std::to_string(i);
        tables += ", frames AS " + alias;
        if (!condition.empty())
            condition += " AND ";
        const SQLValue pattern = SQLValue::Text("%" + words[i] + "%");
        const std::vector<std::string> terms = indexed ? indexTerms(words[i]) : std::vector<std::string>();
        if (!terms.empty()) {
            // Frames up to the mark through the index, newer ones directly.
            // The mark is read before the statement runs: the index holds at
            // least those frames even while the loading thread adds more.
            // One list of frame IDs from both: each hit is then read by its
            // ID (an OR of the two made SQLite gather and test every row
            // twice, a third of the statement's time). The index is asked
            // for its terms (MATCH), not for the pattern: a LIKE on it made
            // SQLite read each candidate's value a second time through the
            // index's own statement on `frames`; the pattern is tested on
            // the frame's row read for the hit anyway.
            std::string match;
            for (const std::string& term : terms)
                match += (match.empty() ? "" : " ") + term;
            condition += alias + ".file = files.ID AND " + alias +
                         ".ID IN (SELECT rowid FROM framesearch WHERE framesearch MATCH ? UNION ALL SELECT ID FROM "
                         "frames WHERE ID > ? AND value LIKE ?) AND " +
                         alias + ".value LIKE ?";
            values.push_back(SQLValue::Text(match));
            values.push_back(SQLValue::Int(indexedUpTo));
            values.push_back(pattern);
        } else {
            condition += alias + ".file = files.ID AND " + alias + ".value LIKE ?";
        }
        values.push_back(pattern);
        if (!id.empty()) {
            condition += " AND " + alias + ".name=?";
            values.push_back(SQLValue::Text(id));
        }
    }
    if (condition.empty())
        return std::string();
    return std::string("SELECT ") + kHitColumns + " FROM " + tables + " WHERE " + condition;
}

void TagCacheDirectory::initFromDynamicList(const std::string& listPath) {
    const double start = timeGetExactTime();
    clear(false);
    queryPhases = QueryPhases();
    if (isLeft(listPath, "search:")) {
        SQLValues values, indexedValues;
        const std::string sql = compileSearch(listPath.substr(7), values);
        // The main database's index (volume databases have none).
        SQLDatabase* main = tagCache ? tagCache->databases[0] : nullptr;
        std::string indexedSql;
        if (main && TagCache::hasSearchIndex(main))
            indexedSql = compileSearch(listPath.substr(7), indexedValues, true, TagCache::searchIndexMark(main));
        if (!sql.empty())
            initFromQuery(sql, values, indexedSql, indexedValues);
    } else if (isLeft(listPath, "recurse:") && tagCache) {
        std::vector<TagCacheDirectory*> walk = {tagCache->getFolder(listPath.substr(8), false, true, false, 0)};
        std::set<std::pair<dev_t, ino_t>> walked;
        std::pair<dev_t, ino_t> identity;
        if (folderIdentity(walk[0]->path, identity))
            walked.insert(identity);
        for (size_t i = 0; i < walk.size() && !stopRequested; ++i) {
            progress = std::max(progress.load(), double(float(i) / float(walk.size())));
            TagCacheDirectory* folder = walk[i];
            std::vector<CID3v2Tag*> songs;
            std::vector<std::string> names;
            {
                EntryLock lock(folder->entryLock());
                songs = folder->tags;
                names = folder->folders;
            }
            {
                EntryLock lock(csEntries);
                tags.insert(tags.end(), songs.begin(), songs.end());
            }
            for (const std::string& name : names) {
                const std::string below = folder->path + name + "/";
                // A folder reached again through a link is not listed twice.
                if (folderIdentity(below, identity) && !walked.insert(identity).second)
                    continue;
                walk.push_back(tagCache->getFolder(below, false, true, false, 0));
            }
        }
    }
    const double took = timeGetExactTime() - start;
    const unsigned entries = getNbTags();
    if (took > 20.0 || entries > 300) {
        // A search's phases, and its end on the system's monotonic clock
        // (to set beside the moments another program saw on screen).
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        const QueryPhases& q = queryPhases;
        printf("Query %u items from DB took %s ms (hits %s ms, CPU %s, %ld faults; %zu frames and tags %s ms, CPU %s, "
               "%ld faults%s; ended at %s)\n",
               entries, dblToStr(took, 2).c_str(), dblToStr(q.hitsMs, 1).c_str(), dblToStr(q.hitsCpuMs, 1).c_str(),
               q.hitsFaults, q.frames, dblToStr(q.tagsMs, 1).c_str(), dblToStr(q.tagsCpuMs, 1).c_str(), q.tagsFaults,
               stopRequested ? "; stopped" : "", dblToStr(double(end.tv_sec) * 1e3 + double(end.tv_nsec) / 1e6, 1).c_str());
    }
    if (stopRequested) {
        // A stopped search runs anew from the start if it is asked again:
        // the tags it made so far go now, on the freeing thread, so that
        // the search typed after it takes their memory.
        if (tagCache && isLeft(listPath, "search:"))
            releaseTagsLater();
        progress = 0.0;
        loaded = false;
        stopRequested = false;
    } else {
        loaded = true;
        progress = 1.0;
    }
}
