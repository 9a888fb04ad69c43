// Fuzz target for the smart-list and search compilers: the input is the text
// of a smart list (".spl"), and its start that of a search. Every statement they make must
// prepare as one read-only statement or not at all, whatever the text, with
// one bound value for each "?", on the tag database's tables.
//
// The statements are prepared on one tag database made for the process
// (preparing changes nothing in it); compiling needs none.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzScratchFolder.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

namespace {

SQLDatabase* database() {
    static TagCache* cache = [] {
        const std::string path = scratchFile("smartlist.db");
        return path.empty() ? nullptr : new TagCache(path);
    }();
    return cache ? cache->databases[0] : nullptr;
}

void requireReadOnly(SQLDatabase* db, const std::string& sql, const SQLValues& values = {}) {
    if (sql.empty())
        return;
    sqlite3_stmt* statement = db->initSingleQuery(sql, values);
    if (statement) {
        if (!sqlite3_stmt_readonly(statement))
            abort();  // a list's text changed what the statement does
        if (sqlite3_bind_parameter_count(statement) != int(values.size()))
            abort();  // a value of the text became part of the statement
    }
    db->closeQuery(statement);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SQLDatabase* db = database();
    if (!db || size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto query = TagCacheDirectory::compileSmartList(text, "", false, 1700000000);
    requireReadOnly(db, query.entries);
    requireReadOnly(db, query.groups);
    const auto group = TagCacheDirectory::compileSmartList(text, "a'b-\"c%_*?", true, 0);
    requireReadOnly(db, group.entries);
    // A search joins the frames table once per word, and planning a join of
    // 25 tables takes SQLite some 40 ms here (60 tables, 200 ms) without a
    // line of the compiler's own code more: the search gets the text's first
    // 32 bytes (up to 16 words), the smart list all of it.
    const std::string searchText = text.substr(0, 32);
    for (const bool indexed : {false, true}) {
        SQLValues values;
        const std::string search = TagCacheDirectory::compileSearch(searchText, values, indexed);
        requireReadOnly(db, search, values);
    }
    fflush(stdout);
    return 0;
}
