// Search speed on a library of 100,000 tracks of ten frames each: for each
// kind of search text (one word, two words, a field prefix, a quoted phrase,
// a "?"), the milliseconds of the statement the search folder runs (through
// the search index, words bound) beside the plain statement (a LIKE over
// every frame, words written into its text), taken benchruns::kRuns times
// (median); the rows of both must be equal. Goal: at most 50 ms per query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../BenchRuns.h"
#include "../tagcache/LibraryTags.h"
#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

constexpr int kFolders = 100;
constexpr int kTracksPerFolder = 1000;

double now() { return benchruns::wallSeconds(); }

// The library's ten frames; one track in 500 is by Nightbird, half of those
// called Holiday.
void fillTag(CID3v2Tag& tag, const std::string& folder, int track) {
    benchlibrary::fillTag(tag, folder, track);
    if (track % 500 == 7)
        tag.setFrame("TPE1", "Nightbird", ID3_ENC_UTF8);
    if (track % 1000 == 7)
        tag.setFrame("TIT2", "Holiday " + std::to_string(track), ID3_ENC_UTF8);
}

void writeLibrary(const std::string& dbPath) {
    TagCache cache(dbPath);
    for (int f = 0; f < kFolders; ++f) {
        const std::string path = "/bench/Music/Folder " + std::to_string(f) + "/";
        SQLDatabase* db = cache.getDBForFolder(path);
        TagCacheDirectory folder(path, db, &cache, true, false, true);
        db->beginTransaction();
        for (int t = 0; t < kTracksPerFolder; ++t) {
            CID3v2Tag tag;
            fillTag(tag, path, f * kTracksPerFolder + t);
            folder.insertTagInDB(&tag, folder.folderID, false);
        }
        db->commitTransaction();
    }
}

// Every row's file ID; the milliseconds it took in *ms.
std::vector<std::string> run(SQLDatabase& db, const std::string& sql, const SQLValues& values, double* ms) {
    const double start = now();
    std::vector<std::string> ids;
    sqlite3_stmt* statement = db.initSingleQuery(sql, values);
    std::vector<std::string> row;
    while (db.getNextRow(statement, row))
        ids.push_back(row[0]);
    db.closeQuery(statement);
    *ms = (now() - start) * 1000.0;
    std::sort(ids.begin(), ids.end());
    return ids;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Searches(benchmark::State& state) {
    for (auto _ : state) {
        benchruns::ScratchFolder scratch("search");
        const std::string dbPath = scratch.path + "/tagcache.db";
        writeLibrary(dbPath);
        SQLDatabase db(dbPath);
        // The first search fills the index with every frame written so far.
        const double fillStart = now();
        if (!TagCache::updateSearchIndex(&db))
            std::abort();
        printf("search index filled with 1,000,000 frames in %.0f ms (once, at the first search)\n",
               (now() - fillStart) * 1000.0);
        const struct {
            const char* kind;
            const char* text;
        } searches[] = {
            {"one word", "nightbird"},
            {"two words", "nightbird holiday"},
            {"field prefix", "artist:nightbird"},
            {"quoted phrase", "\"title of some length 4242\""},
            {"a ?", "n?ghtbird"},
        };
        printf("%s\n", benchruns::loadAverage().c_str());
        for (const auto& search : searches) {
            SQLValues values, plainValues;
            const std::string bound =
                TagCacheDirectory::compileSearch(search.text, values, true, TagCache::searchIndexMark(&db));
            std::string plain = TagCacheDirectory::compileSearch(search.text, plainValues);
            for (const SQLValue& value : plainValues)
                plain.replace(plain.find('?'), 1, "'" + strreplace(value.bytes, "'", "''") + "'");
            std::vector<double> boundMs, plainMs;
            std::vector<std::string> boundRows, plainRows;
            for (int r = 0; r < benchruns::kRuns; ++r) {
                double ms = 0;
                boundRows = run(db, bound, values, &ms);
                boundMs.push_back(ms);
                plainRows = run(db, plain, {}, &ms);
                plainMs.push_back(ms);
            }
            if (boundRows != plainRows)
                std::abort();
            printf("%-14s %-30s rows %6zu  search %8.1f ms  plain statement %8.1f ms  (goal <= 50)\n", search.kind,
                   search.text, boundRows.size(), median(boundMs), median(plainMs));
        }
        fflush(stdout);
    }
}
BENCHMARK(BM_Searches)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
