// SQLDatabase: the thin layer over one SQLite connection (see SQLDatabase.h).
#include "SQLDatabase.h"

#include <sqlite3.h>

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "LibraryWork.h"

std::atomic<uint64_t> SQLDatabase::transactionsBegun{0};

namespace {

// The window's thread, whose statements never wait.
std::atomic<std::thread::id> windowThread{};
// The window's thread may wait this long per statement now (0: not at all).
std::atomic<int> windowWaitMs{0};
std::atomic<bool> allWaitsStopped{false};
std::atomic<double> allWaitsEndAt{0.0};  // clock ms at which every wait ends (0: none set)
// The calling thread's conditions for waiting on (WaitWhile), innermost last.
thread_local std::vector<const std::function<bool()>*> waitConditions;
// Threads waiting for a lock now, and since when the first of them waits.
std::mutex waitingLock;
int waitingThreads = 0;                     // under waitingLock
std::atomic<double> waitingSince{0.0};

constexpr int kWindowTryMs = 4;     // the window's thread looks this long for a free connection
constexpr int kRetryStepMs = 20;    // a waiting statement tries again this often
// A statement's short wait inside SQLite (holding the connection), before
// it waits outside: milliseconds per try.
constexpr int kInsideWaits[] = {1, 2, 4, 8};

double clockMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Every wait for a lock ends now (stopAllWaits, or the time it set passed).
bool waitsStopped() {
    if (allWaitsStopped.load())
        return true;
    const double end = allWaitsEndAt.load();
    return end > 0 && clockMs() >= end;
}

// The window's thread, restricted: it may not wait now.
bool restricted() {
    return std::this_thread::get_id() == windowThread.load() && windowWaitMs.load() == 0;
}

// The window's thread runs no statement of the library: what it reads is
// asked of the library's threads, what it writes is handed to the work
// thread. A statement that gets here on it all the same (outside the quit's
// WindowMayWait) is counted, and with VX_WINDOW_STATEMENTS set (the program
// tests) told on standard error with the calling stack: "log" goes on,
// "abort" ends the program there, a path appends to that file.
std::atomic<uint64_t> windowStatementCount{0};

void reportWindowStatement(const char* what, const char* sql) {
    ++windowStatementCount;
    static const char* mode = getenv("VX_WINDOW_STATEMENTS");
    if (!mode || !*mode)
        return;
    // A path: appended to that file (several programs of a test run).
    const int fd = mode[0] == '/' ? open(mode, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : 2;
    if (fd < 0)
        return;
    dprintf(fd, "Library statement on the window's thread (%s): %.200s\n", what, sql ? sql : "");
    void* frames[48];
    const int depth = backtrace(frames, 48);
    backtrace_symbols_fd(frames, depth, fd);
    if (fd != 2)
        close(fd);
    if (strcmp(mode, "abort") == 0)
        abort();
}

inline void checkWindowStatement(const char* what, const char* sql) {
    if (restricted())
        reportWindowStatement(what, sql);
}

bool isLockedCode(int rc) {
    return (rc & 0xff) == SQLITE_BUSY;
}

// Counts the calling thread as waiting for a lock while it lives.
class WaitingMark {
public:
    WaitingMark() {
        std::lock_guard<std::mutex> guard(waitingLock);
        if (waitingThreads++ == 0)
            waitingSince = clockMs();
    }
    ~WaitingMark() {
        std::lock_guard<std::mutex> guard(waitingLock);
        if (--waitingThreads == 0)
            waitingSince = 0.0;
    }
};

// On the window's thread (restricted), takes the connection's own lock when
// it is free within a few milliseconds and holds it for the scope, so that
// SQLite's calls inside never wait for it; elsewhere it does nothing.
class WindowTry {
public:
    explicit WindowTry(sqlite3* db) {
        if (!db || !restricted())
            return;
        sqlite3_mutex* m = sqlite3_db_mutex(db);
        if (!m)
            return;  // a build without threads: nothing to wait for
        const double end = clockMs() + kWindowTryMs;
        for (;;) {
            if (sqlite3_mutex_try(m) == SQLITE_OK) {
                mutex = m;
                return;
            }
            if (clockMs() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        refused = true;
    }
    ~WindowTry() {
        if (mutex)
            sqlite3_mutex_leave(mutex);
    }
    WindowTry(const WindowTry&) = delete;
    WindowTry& operator=(const WindowTry&) = delete;
    // False when the window's thread could not have the connection now.
    bool ok() const { return !refused; }

private:
    sqlite3_mutex* mutex = nullptr;
    bool refused = false;
};

// Transactions the window's thread asked for while another thread's was
// open: counted, so that their commits do nothing (per connection).
thread_local std::vector<std::pair<const SQLDatabase*, int>> windowSkippedBegins;

int& skippedBegins(const SQLDatabase* database) {
    for (auto& [db, count] : windowSkippedBegins)
        if (db == database)
            return count;
    windowSkippedBegins.emplace_back(database, 0);
    return windowSkippedBegins.back().second;
}

}  // namespace

void SQLDatabase::setWindowThread() {
    windowThread = std::this_thread::get_id();
}

bool SQLDatabase::onWindowThread() {
    return std::this_thread::get_id() == windowThread.load();
}

uint64_t SQLDatabase::windowStatements() {
    return windowStatementCount.load();
}

bool SQLDatabase::windowMustNotWait() {
    return restricted();
}

void SQLDatabase::setWaitForLocks(bool wait) {
    waitForLocks = wait;
}

void SQLDatabase::stopAllWaits(bool stop) {
    allWaitsStopped = stop;
    if (!stop)
        allWaitsEndAt = 0.0;
}

void SQLDatabase::stopAllWaitsIn(int ms) {
    allWaitsEndAt = clockMs() + std::max(0, ms);
}

double SQLDatabase::lockWaitingMs() {
    const double since = waitingSince.load();
    return since > 0 ? std::max(0.0, clockMs() - since) : 0.0;
}

SQLDatabase::WaitWhile::WaitWhile(std::function<bool()> keepWaiting) : condition(std::move(keepWaiting)) {
    waitConditions.push_back(&condition);
}

SQLDatabase::WaitWhile::~WaitWhile() {
    waitConditions.pop_back();
}

namespace {
std::atomic<double> windowLibraryTotal{0.0};  // ms
thread_local int libraryTimers = 0;          // nested timers of this thread
}  // namespace

double SQLDatabase::windowLibraryMs() {
    return windowLibraryTotal.load();
}

SQLDatabase::LibraryTimer::LibraryTimer() {
    if (libraryTimers++ == 0 && onWindowThread())
        started = clockMs();
}

SQLDatabase::LibraryTimer::~LibraryTimer() {
    --libraryTimers;
    if (started >= 0) {
        const double spent = clockMs() - started;
        double total = windowLibraryTotal.load();
        while (!windowLibraryTotal.compare_exchange_weak(total, total + spent)) {
        }
    }
}

SQLDatabase::WindowMayWait::WindowMayWait(int ms) : before(windowWaitMs.exchange(ms)) {}

SQLDatabase::WindowMayWait::~WindowMayWait() {
    windowWaitMs = before;
}

int SQLDatabase::busyHandler(void* self, int count) {
    auto* database = static_cast<SQLDatabase*>(self);
    if (restricted() || !database->waitForLocks || waitsStopped())
        return 0;
    if (count >= int(sizeof kInsideWaits / sizeof kInsideWaits[0]))
        return 0;  // the rest of the wait is taken outside the connection
    std::this_thread::sleep_for(std::chrono::milliseconds(kInsideWaits[count]));
    return 1;
}

bool SQLDatabase::mayWait(uint64_t interruptsAtStart, double startedMs) const {
    if (restricted() || !waitForLocks || waitsStopped() || interrupts.load() != interruptsAtStart)
        return false;
    if (onWindowThread() && clockMs() - startedMs > double(windowWaitMs.load()))
        return false;
    if (closing && clockMs() - startedMs > double(kEndWaitMs))
        return false;
    for (const std::function<bool()>* keepWaiting : waitConditions)
        if (!(*keepWaiting)())
            return false;
    return true;
}

int SQLDatabase::retryWhileLocked(int first, const std::function<int()>& attempt) {
    if (!isLockedCode(first))
        return first;
    const uint64_t startInterrupts = interrupts.load();
    const double started = clockMs();
    if (!mayWait(startInterrupts, started))
        return first;
    WaitingMark waiting;
    int rc = first;
    while (isLockedCode(rc) && mayWait(startInterrupts, started)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
        rc = attempt();
    }
    return rc;
}

// A step that found the file locked (at the statement's start) leaves the
// statement running, to go on from there at the next step: a write left so
// while its thread sleeps before trying again counts as a statement in
// progress, and another thread's COMMIT fails busy meanwhile (until it gives
// up and rolls its transaction back, or for good while that thread waits for
// its turn). Every failed attempt therefore ends its statement at once; the
// next attempt begins it again.
void SQLDatabase::endFailedStep(sqlite3_stmt* statement, int result) {
    if (result != SQLITE_DONE && result != SQLITE_ROW)
        sqlite3_reset(statement);
}

void SQLDatabase::handOver(const std::string& sql, const SQLValues& values, bool text) {
    ++handedOver;
    LibraryWork::post(this, [this, sql, values, text] {
        if (text)
            executeQuery(sql);
        else
            executeBound(sql, values);
        --handedOver;
    });
}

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
    // waits for it instead of failing at once (see busyHandler and
    // retryWhileLocked).
    sqlite3_busy_handler(db, &SQLDatabase::busyHandler, this);
    if (fromOutside) {
        // A file from a removable volume may have been made by anyone: no
        // writes to the schema behind SQLite's back, no side-effecting
        // functions called from views or triggers stored in it.
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    }
}

SQLDatabase::~SQLDatabase() {
    // Writes handed over by the window's thread run before the connection
    // goes (here, when they still wait in the queue).
    closing = true;
    {
        WindowMayWait ending(kEndWaitMs);
        LibraryWork::finish(this);
    }
    close();
}

void SQLDatabase::close() {
    // The kept statements are taken out under keptLock and finalised after
    // it: a finalise takes the connection's lock, and a thread holding that
    // lock (a Hold) may take keptLock (takeStatement), so keptLock is never
    // held while the connection's lock is taken.
    std::vector<std::pair<std::string, sqlite3_stmt*>> statements;
    {
        std::lock_guard<std::mutex> lock(keptLock);
        statements.swap(kept);
    }
    for (auto& [sql, statement] : statements)
        sqlite3_finalize(statement);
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
    LibraryTimer timed;
    if (restricted()) {
        handOver(sql, {}, true);
        return true;
    }
    Failure failure;
    auto attempt = [&] {
        char* message = nullptr;
        ConnectionLock lock(db);
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            failure = readFailure(message);
        sqlite3_free(message);
        return rc;
    };
    const int rc = retryWhileLocked(attempt(), attempt);
    if (rc == SQLITE_OK)
        return true;
    if (restricted() && isLockedCode(rc)) {
        handOver(sql, {}, true);
        return true;
    }
    printError(failure.message.c_str(), sql);
    noteFailure(failure);
    return false;
}

bool SQLDatabase::executeQuery(const std::string& sql, const std::string& value) {
    if (!db)
        return false;
    LibraryTimer timed;
    if (restricted()) {
        handOver(sql, {SQLValue::Blob(value)}, false);
        return true;
    }
    sqlite3_stmt* statement = nullptr;
    auto prepare = [&] {
        sqlite3_finalize(statement);
        statement = nullptr;
        return sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, nullptr);
    };
    if (retryWhileLocked(prepare(), prepare) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    Failure failure;
    sqlite3_bind_blob64(statement, 1, value.data(), value.size(), SQLITE_TRANSIENT);
    auto step = [&] {
        ConnectionLock lock(db);
        sqlite3_reset(statement);
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE)
            failure = readFailure();
        endFailedStep(statement, rc);
        return rc;
    };
    const int rc = retryWhileLocked(step(), step);
    const bool done = rc == SQLITE_DONE;
    sqlite3_finalize(statement);
    if (!done && restricted() && isLockedCode(rc)) {
        handOver(sql, {SQLValue::Blob(value)}, false);
        return true;
    }
    if (!done)
        noteFailure(failure);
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
    // Prepared outside keptLock: keptLock is never held while the
    // connection is waited for.
    sqlite3_stmt* statement = nullptr;
    auto prepare = [&] {
        ConnectionLock lock(db);
        sqlite3_finalize(statement);
        statement = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, nullptr);
        if (rc != SQLITE_OK && failure)
            *failure = readFailure();
        return rc;
    };
    const int rc = retryWhileLocked(prepare(), prepare);
    if (rc != SQLITE_OK) {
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
    sqlite3_stmt* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(keptLock);
        kept.emplace_back(sql, statement);
        if (kept.size() > kKeptStatements) {
            dropped = kept.front().second;
            kept.erase(kept.begin());
        }
    }
    sqlite3_finalize(dropped);
}

bool SQLDatabase::executeBound(const std::string& sql, const SQLValues& values) {
    if (!db)
        return false;
    LibraryTimer timed;
    if (restricted()) {
        handOver(sql, values, false);
        return true;
    }
    Failure failure;
    sqlite3_stmt* statement = takeStatement(sql, &failure);
    if (!statement) {
        if (restricted() && isLockedCode(failure.primary)) {
            handOver(sql, values, false);
            return true;
        }
        printError(failure.message.c_str(), sql);
        noteFailure(failure);
        return false;
    }
    const int rc = bindAndRun(statement, values, failure);
    const bool done = rc == SQLITE_DONE;
    keepStatement(sql, statement);
    if (!done && restricted() && isLockedCode(rc)) {
        handOver(sql, values, false);
        return true;
    }
    if (!done) {
        printError(failure.message.c_str(), sql);
        noteFailure(failure);
    }
    return done;
}

int SQLDatabase::bindAndRun(sqlite3_stmt* statement, const SQLValues& values, Failure& failure) {
    {
        ConnectionLock lock(db);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (!bindAll(statement, values)) {
            failure = readFailure();
            return SQLITE_MISUSE;
        }
    }
    auto step = [&] {
        ConnectionLock lock(db);
        sqlite3_reset(statement);
        const int result = sqlite3_step(statement);
        if (result != SQLITE_DONE)
            failure = readFailure();
        endFailedStep(statement, result);
        return result;
    };
    return retryWhileLocked(step(), step);
}

sqlite3_stmt* SQLDatabase::initQuery(const std::string& sql) {
    if (!db)
        return nullptr;
    checkWindowStatement("prepare", sql.c_str());
    LibraryTimer timed;
    WindowTry window(db);
    if (!window.ok())
        return nullptr;
    sqlite3_stmt* statement = nullptr;
    auto prepare = [&] {
        sqlite3_finalize(statement);
        statement = nullptr;
        return sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, nullptr);
    };
    if (retryWhileLocked(prepare(), prepare) != SQLITE_OK) {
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
    LibraryTimer timed;
    if (!db)
        return nullptr;
    if (sql.find('\0') != std::string::npos) {
        printError("a NUL byte in the statement", sql);
        return nullptr;
    }
    checkWindowStatement("prepare", sql.c_str());
    WindowTry window(db);
    if (!window.ok())
        return nullptr;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    Failure failure;
    auto prepare = [&] {
        ConnectionLock lock(db);
        sqlite3_finalize(statement);
        statement = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &statement, &tail);
        if (rc != SQLITE_OK)
            failure = readFailure();
        return rc;
    };
    const bool prepared = retryWhileLocked(prepare(), prepare) == SQLITE_OK && statement;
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
    LibraryTimer timed;
    if (restricted()) {
        handOver(sqlite3_sql(statement) ? sqlite3_sql(statement) : "", values, false);
        return true;
    }
    Failure failure;
    const int rc = bindAndRun(statement, values, failure);
    if (rc == SQLITE_DONE)
        return true;
    if (restricted() && isLockedCode(rc)) {
        handOver(sqlite3_sql(statement) ? sqlite3_sql(statement) : "", values, false);
        return true;
    }
    noteFailure(failure);
    return false;
}

bool SQLDatabase::getNextRow(sqlite3_stmt* statement, std::vector<std::string>& row) {
    row.clear();
    if (!statement)
        return false;
    checkWindowStatement("step", sqlite3_sql(statement));
    LibraryTimer timed;
    WindowTry window(db);
    if (!window.ok())
        return false;
    // A statement at its start that finds the file locked begins again once
    // it is free; one that has given rows ends with an error.
    const bool atStart = sqlite3_stmt_busy(statement) == 0;
    int rc = sqlite3_step(statement);
    if (atStart)
        rc = retryWhileLocked(rc, [&] {
            sqlite3_reset(statement);
            return sqlite3_step(statement);
        });
    if (rc != SQLITE_ROW)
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
    LibraryTimer timed;
    sqlite3_finalize(statement);
}

std::string SQLDatabase::getOneResult(const std::string& sql) {
    return getOneResult(sql, {});
}

std::string SQLDatabase::getOneResult(const std::string& sql, const SQLValues& values) {
    LibraryTimer timed;
    checkWindowStatement("read", sql.c_str());
    WindowTry window(db);
    if (!window.ok())
        return std::string();
    sqlite3_stmt* statement = takeStatement(sql);
    std::string first;
    if (statement && bindAll(statement, values)) {
        // A write (an insert returning its row ID) runs until the reset that
        // ends it: both under the connection's lock, so that no other
        // thread's COMMIT finds it in progress.
        auto attempt = [&] {
            first.clear();
            ConnectionLock lock(db);
            sqlite3_reset(statement);
            int rc = sqlite3_step(statement);
            endFailedStep(statement, rc);
            if (rc == SQLITE_ROW && sqlite3_column_count(statement) > 0)
                first = columnText(statement, 0);
            if (!sqlite3_stmt_readonly(statement)) {
                const int ended = sqlite3_reset(statement);
                if (ended != SQLITE_OK) {
                    first.clear();
                    rc = ended;
                }
            }
            return rc;
        };
        retryWhileLocked(attempt(), attempt);
    }
    keepStatement(sql, statement);
    return first;
}

std::vector<std::string> SQLDatabase::getFirstColumn(const std::string& sql, const SQLValues& values) {
    std::vector<std::string> column;
    getFirstColumn(sql, values, column);
    return column;
}

bool SQLDatabase::getFirstColumn(const std::string& sql, const SQLValues& values, std::vector<std::string>& column) {
    LibraryTimer timed;
    column.clear();
    if (!db)
        return false;
    checkWindowStatement("read", sql.c_str());
    WindowTry window(db);
    if (!window.ok())
        return false;
    sqlite3_stmt* statement = takeStatement(sql);
    int rc = SQLITE_ERROR;
    if (statement && bindAll(statement, values)) {
        rc = retryWhileLocked(sqlite3_step(statement), [&] {
            sqlite3_reset(statement);
            return sqlite3_step(statement);
        });
        while (rc == SQLITE_ROW) {
            if (sqlite3_column_count(statement) > 0)
                column.push_back(columnText(statement, 0));
            rc = sqlite3_step(statement);
        }
    }
    keepStatement(sql, statement);
    if (rc != SQLITE_DONE)
        column.clear();
    return rc == SQLITE_DONE;
}

void SQLDatabase::beginTransaction() {
    LibraryTimer timed;
    if (restricted()) {
        // The window's thread begins no transaction: its writes are handed
        // over one by one, in order, and its commit does nothing.
        ++skippedBegins(this);
        return;
    } else {
        transactionLock.lock();
    }
    if (transactionDepth++ > 0)
        return;
    serial = transactionsBegun.fetch_add(1) + 1;
    transactionOwner = std::this_thread::get_id();
    transactionBegun = false;
    if (!db)
        return;
    WindowTry window(db);
    if (!window.ok())
        return;
    // Immediate: the write lock is taken (waiting for another program that
    // holds it) before the first read. A deferred transaction that read
    // before another program wrote could not write afterwards (SQLite fails
    // it busy at once, without waiting). A file that cannot be written
    // takes a deferred one (its reads still work). One that stays locked
    // (the wait was ended) begins none: its statements run on their own.
    auto begin = [&] { return sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr); };
    const int rc = retryWhileLocked(begin(), begin);
    if (rc == SQLITE_OK)
        transactionBegun = true;
    else if (!isLockedCode(rc))
        transactionBegun = executeQuery("BEGIN TRANSACTION");
}

void SQLDatabase::commitTransaction() {
    LibraryTimer timed;
    if (restricted()) {
        int& skipped = skippedBegins(this);
        if (skipped > 0) {
            --skipped;
            return;
        }
    }
    // A commit without a begin of this thread changes nothing: the lock is
    // only taken here when no other thread's transaction holds it.
    if (!transactionLock.try_lock())
        return;
    if (transactionDepth > 0) {
        if (--transactionDepth == 0) {
            if (transactionBegun) {
                // A rollback journal's commit waits for other programs'
                // readers to leave; one that cannot end is rolled back, so
                // that no transaction stays open on the connection.
                auto commit = [&] { return sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr); };
                const int rc = db ? retryWhileLocked(commit(), commit) : SQLITE_OK;
                if (rc != SQLITE_OK) {
                    Failure failure;
                    {
                        ConnectionLock lock(db);
                        failure = readFailure();
                    }
                    printError(failure.message.c_str(), "COMMIT TRANSACTION");
                    noteFailure(failure);
                    sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
                }
            }
            transactionBegun = false;
            transactionOwner = std::thread::id();
        }
        transactionLock.unlock();
    }
    transactionLock.unlock();
}

void SQLDatabase::interrupt() {
    ++interrupts;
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
