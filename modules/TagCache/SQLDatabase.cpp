// SQLDatabase: the thin layer over one SQLite connection (see SQLDatabase.h).
#include "SQLDatabase.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <utility>

std::atomic<uint64_t> SQLDatabase::transactionsBegun{0};

std::string likePatternFor(const std::string& text) {
    std::string pattern;
    pattern.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '*' || c == '_' || c == '%')
            pattern += '*';
        pattern += c;
    }
    return pattern;
}

int64_t textToInt(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace((unsigned char)text[at]))
        ++at;
    if (at < text.size() && text[at] == '+' && at + 1 < text.size() && text[at + 1] != '-')
        ++at;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + at, end, value);
    (void)stop;
    if (error == std::errc::result_out_of_range)
        return text[at] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return error == std::errc() ? value : 0;
}

SQLValue SQLValue::Id(const std::string& decimal) {
    return Int(textToInt(decimal));
}

bool SQLDatabase::stepRow(sqlite3_stmt* statement) {
    return statement && sqlite3_step(statement) == SQLITE_ROW;
}

int64_t SQLDatabase::columnInt(sqlite3_stmt* statement, int column) {
    return sqlite3_column_int64(statement, column);
}

std::string SQLDatabase::columnText(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return bytes ? std::string(static_cast<const char*>(bytes), (size_t)size) : std::string();
}

bool SQLDatabase::columnIsNull(sqlite3_stmt* statement, int column) {
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

SQLDatabase::SQLDatabase(const std::string& path, bool fromOutside) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open(path.c_str(), &handle);
    if (rc != SQLITE_OK) {
        // sqlite3_open hands back a handle even on failure; it must be closed.
        sqlite3_close(handle);
        return;
    }
    db = handle;
    // Another program may use the file at the same time (a script reading
    // the library, a tool writing it): a statement that finds it locked
    // waits for it instead of failing at once.
    sqlite3_busy_timeout(db, kBusyWaitMs);
    if (fromOutside) {
        // A file from a removable volume may have been made by anyone: no
        // writes to the schema behind SQLite's back, no side-effecting
        // functions called from views or triggers stored in it.
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    }
}

SQLDatabase::~SQLDatabase() {
    close();
}

void SQLDatabase::close() {
    {
        std::lock_guard<std::mutex> lock(keptLock);
        for (auto& [sql, statement] : kept)
            sqlite3_finalize(statement);
        kept.clear();
    }
    if (db) {
        // The close disconnects the virtual tables first (the search index
        // finalises its own statements then); what it reports busy are
        // statements left open here, finalised before the second close.
        if (sqlite3_close(db) == SQLITE_BUSY) {
            while (sqlite3_stmt* open = sqlite3_next_stmt(db, nullptr))
                sqlite3_finalize(open);
            sqlite3_close(db);
        }
        db = nullptr;
    }
}

void SQLDatabase::printError(const char* message, const std::string& sql) {
    printf("SQL Error: %s\n  query: %s\n", message ? message : "", sql.c_str());
}

namespace {

// The failure handler and what it was told, for every connection.
std::mutex failureLock;
std::shared_ptr<SQLDatabase::FailureHandler> failureHandler;  // under failureLock
std::set<std::pair<std::string, int>> failuresTold;           // (file, primary code), under failureLock
thread_local uint64_t threadFailures = 0;                     // statements failed on this thread

}  // namespace

uint64_t SQLDatabase::failuresOnThisThread() {
    return threadFailures;
}

void SQLDatabase::setWriteFailureHandler(FailureHandler handler) {
    std::lock_guard<std::mutex> lock(failureLock);
    failureHandler = handler ? std::make_shared<FailureHandler>(std::move(handler)) : nullptr;
    failuresTold.clear();
}

namespace {

// Holds the connection's own (recursive) lock. Threads share a connection,
// and the message sqlite3_errmsg hands out is replaced and freed by the next
// failure of any thread on it: a failing call and the reading of what it
// left are made under this lock, so the failure read is that call's own.
// SQLite holds the same lock through each call, so this waits for nothing
// more than the call would; nothing else is locked while it is held.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) : mutex(db ? sqlite3_db_mutex(db) : nullptr) { sqlite3_mutex_enter(mutex); }
    ~ConnectionLock() { sqlite3_mutex_leave(mutex); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex;  // null without threads: enter and leave do nothing
};

}  // namespace

SQLDatabase::Failure SQLDatabase::readFailure(const char* given) const {
    Failure failure;
    if (!db)
        return failure;
    failure.primary = sqlite3_extended_errcode(db) & 0xff;
    failure.system = sqlite3_system_errno(db);
    failure.message = given ? given : sqlite3_errmsg(db);
    return failure;
}

void SQLDatabase::noteFailure(const Failure& failure) {
    ++threadFailures;
    if (!db)
        return;
    // Busy: another program held the file locked for longer than the wait.
    const int primary = failure.primary;
    if (primary != SQLITE_READONLY && primary != SQLITE_FULL && primary != SQLITE_IOERR &&
        primary != SQLITE_CANTOPEN && primary != SQLITE_PERM && primary != SQLITE_BUSY)
        return;
    const char* name = sqlite3_db_filename(db, "main");
    const std::string file = name ? name : "";
    std::string reason = failure.message;
    int system = failure.system;
    // A file opened read-only (its rights, a read-only drive) reports no
    // system error at the write: the reason is asked of the file itself.
    if (system == 0 && primary == SQLITE_READONLY && !file.empty() && ::access(file.c_str(), W_OK) != 0)
        system = errno;
    if (system != 0)
        reason += std::string(" (") + std::strerror(system) + ")";
    std::shared_ptr<FailureHandler> handler;
    {
        std::lock_guard<std::mutex> lock(failureLock);
        if (!failureHandler || !failuresTold.insert({file, primary}).second)
            return;
        handler = failureHandler;
    }
    (*handler)(file, reason);
}

bool SQLDatabase::executeQuery(const std::string& sql) {
    if (!db)
        return false;
    char* message = nullptr;
    Failure failure;
    {
        ConnectionLock lock(db);
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        failure = readFailure(message);
    }
    sqlite3_free(message);
    printError(failure.message.c_str(), sql);
    noteFailure(failure);
    return false;
}

bool SQLDatabase::executeQuery(const std::string& sql, const std::string& value) {
    if (!db)
        return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    Failure failure;
    bool done;
    {
        ConnectionLock lock(db);
        sqlite3_bind_blob64(statement, 1, value.data(), value.size(), SQLITE_TRANSIENT);
        done = sqlite3_step(statement) == SQLITE_DONE;
        if (!done)
            failure = readFailure();
    }
    if (!done)
        noteFailure(failure);
    sqlite3_finalize(statement);
    return done;
}

bool SQLDatabase::bindAll(sqlite3_stmt* statement, const SQLValues& values) {
    int index = 1;
    for (const SQLValue& v : values) {
        int rc = SQLITE_OK;
        switch (v.kind) {
        case SQLValue::text:
            rc = sqlite3_bind_text64(statement, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        case SQLValue::blob:
            rc = sqlite3_bind_blob64(statement, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
            break;
        case SQLValue::integer:
            rc = sqlite3_bind_int64(statement, index, v.number);
            break;
        case SQLValue::null:
            rc = sqlite3_bind_null(statement, index);
            break;
        }
        if (rc != SQLITE_OK)
            return false;
        ++index;
    }
    return true;
}

namespace {
constexpr size_t kKeptStatements = 64;  // statements kept for their next use
}

sqlite3_stmt* SQLDatabase::takeStatement(const std::string& sql, Failure* failure) {
    if (!db)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(keptLock);
        for (size_t i = kept.size(); i-- > 0;)
            if (kept[i].first == sql) {
                sqlite3_stmt* statement = kept[i].second;
                kept.erase(kept.begin() + (ptrdiff_t)i);
                return statement;
            }
    }
    // Prepared outside keptLock: keepStatement finalises under keptLock,
    // which takes the connection's lock inside it.
    sqlite3_stmt* statement = nullptr;
    ConnectionLock lock(db);
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, nullptr) != SQLITE_OK) {
        if (failure)
            *failure = readFailure();
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

void SQLDatabase::keepStatement(const std::string& sql, sqlite3_stmt* statement) {
    if (!statement)
        return;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    std::lock_guard<std::mutex> lock(keptLock);
    kept.emplace_back(sql, statement);
    if (kept.size() > kKeptStatements) {
        sqlite3_finalize(kept.front().second);
        kept.erase(kept.begin());
    }
}

bool SQLDatabase::executeBound(const std::string& sql, const SQLValues& values) {
    if (!db)
        return false;
    Failure failure;
    sqlite3_stmt* statement = takeStatement(sql, &failure);
    if (!statement) {
        printError(failure.message.c_str(), sql);
        noteFailure(failure);
        return false;
    }
    bool done;
    {
        ConnectionLock lock(db);
        done = bindAll(statement, values) && sqlite3_step(statement) == SQLITE_DONE;
        if (!done)
            failure = readFailure();
    }
    if (!done) {
        printError(failure.message.c_str(), sql);
        noteFailure(failure);
    }
    keepStatement(sql, statement);
    return done;
}

sqlite3_stmt* SQLDatabase::initQuery(const std::string& sql) {
    if (!db)
        return nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

sqlite3_stmt* SQLDatabase::initQuery(const std::string& sql, const SQLValues& values) {
    sqlite3_stmt* statement = initQuery(sql);
    if (statement && !bindAll(statement, values)) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

sqlite3_stmt* SQLDatabase::initSingleQuery(const std::string& sql, const SQLValues& values) {
    if (!db)
        return nullptr;
    if (sql.find('\0') != std::string::npos) {
        printError("a NUL byte in the statement", sql);
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    Failure failure;
    bool prepared;
    {
        ConnectionLock lock(db);
        prepared = sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, &tail) == SQLITE_OK && statement;
        if (!prepared)
            failure = readFailure();
    }
    if (!prepared) {
        printError(failure.message.c_str(), sql);
        sqlite3_finalize(statement);
        return nullptr;
    }
    for (; tail && *tail; ++tail)
        if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r') {
            printError("more than one statement", sql);
            sqlite3_finalize(statement);
            return nullptr;
        }
    bool bound;
    {
        ConnectionLock lock(db);
        bound = bindAll(statement, values);
        if (!bound)
            failure = readFailure();
    }
    if (!bound) {
        printError(failure.message.c_str(), sql);
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

bool SQLDatabase::rerun(sqlite3_stmt* statement, const SQLValues& values) {
    if (!statement)
        return false;
    Failure failure;
    {
        ConnectionLock lock(db);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (bindAll(statement, values) && sqlite3_step(statement) == SQLITE_DONE)
            return true;
        failure = readFailure();
    }
    noteFailure(failure);
    return false;
}

bool SQLDatabase::getNextRow(sqlite3_stmt* statement, std::vector<std::string>& row) {
    row.clear();
    if (!statement || sqlite3_step(statement) != SQLITE_ROW)
        return false;
    const int columns = sqlite3_column_count(statement);
    row.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        const void* bytes = sqlite3_column_blob(statement, i);
        const int size = sqlite3_column_bytes(statement, i);
        row.emplace_back(bytes ? static_cast<const char*>(bytes) : "", bytes ? (size_t)size : 0);
    }
    return true;
}

std::vector<std::string> SQLDatabase::getNextRow(sqlite3_stmt* statement) {
    std::vector<std::string> row;
    getNextRow(statement, row);
    return row;
}

void SQLDatabase::closeQuery(sqlite3_stmt* statement) {
    sqlite3_finalize(statement);
}

std::string SQLDatabase::getOneResult(const std::string& sql) {
    return getOneResult(sql, {});
}

std::string SQLDatabase::getOneResult(const std::string& sql, const SQLValues& values) {
    sqlite3_stmt* statement = takeStatement(sql);
    std::string first;
    if (statement && bindAll(statement, values) && stepRow(statement) && sqlite3_column_count(statement) > 0)
        first = columnText(statement, 0);
    keepStatement(sql, statement);
    return first;
}

std::vector<std::string> SQLDatabase::getFirstColumn(const std::string& sql, const SQLValues& values) {
    std::vector<std::string> column;
    sqlite3_stmt* statement = takeStatement(sql);
    if (statement && bindAll(statement, values))
        while (stepRow(statement))
            if (sqlite3_column_count(statement) > 0)
                column.push_back(columnText(statement, 0));
    keepStatement(sql, statement);
    return column;
}

void SQLDatabase::beginTransaction() {
    transactionLock.lock();
    if (transactionDepth++ == 0) {
        serial = transactionsBegun.fetch_add(1) + 1;
        transactionOwner = std::this_thread::get_id();
        // Immediate: the write lock is taken (waiting for another program
        // that holds it) before the first read. A deferred transaction that
        // read before another program wrote could not write afterwards
        // (SQLite fails it busy at once, without waiting). A file that
        // cannot be written takes a deferred one (its reads still work).
        if (!db || sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK)
            executeQuery("BEGIN TRANSACTION");
    }
}

void SQLDatabase::commitTransaction() {
    // A commit without a begin of this thread changes nothing: the lock is
    // only taken here when no other thread's transaction holds it.
    if (!transactionLock.try_lock())
        return;
    if (transactionDepth > 0) {
        if (--transactionDepth == 0) {
            executeQuery("COMMIT TRANSACTION");
            transactionOwner = std::thread::id();
        }
        transactionLock.unlock();
    }
    transactionLock.unlock();
}

void SQLDatabase::setBusyWait(int ms) {
    if (db)
        sqlite3_busy_timeout(db, ms);
}

void SQLDatabase::interrupt() {
    if (db)
        sqlite3_interrupt(db);
}

SQLDatabase::Hold::Hold(SQLDatabase* database)
    : mutex(database && database->db ? sqlite3_db_mutex(database->db) : nullptr) {
    sqlite3_mutex_enter(mutex);
}

SQLDatabase::Hold::~Hold() {
    sqlite3_mutex_leave(mutex);
}

void SQLDatabase::Hold::breathe() {
    sqlite3_mutex_leave(mutex);
    // A waiting thread is woken by the leave; it takes the lock while this
    // one sleeps (taken back at once, the lock would seldom change hands:
    // the woken thread needs longer to run than a thread to lock again).
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    sqlite3_mutex_enter(mutex);
}

SQLDatabase::StopWhen::StopWhen(SQLDatabase* database, const std::atomic<bool>* stopFlag)
    : db(database ? database->db : nullptr), stop(stopFlag), owner(std::this_thread::get_id()) {
    if (db)
        sqlite3_progress_handler(db, 1000, &StopWhen::check, this);
}

SQLDatabase::StopWhen::~StopWhen() {
    if (db)
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

int SQLDatabase::StopWhen::check(void* self) {
    const StopWhen* when = static_cast<const StopWhen*>(self);
    return when->stop->load(std::memory_order_relaxed) && std::this_thread::get_id() == when->owner ? 1 : 0;
}
