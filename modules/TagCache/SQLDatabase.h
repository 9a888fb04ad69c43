// One open SQLite file: statements, rows as byte strings, bound values and
// nested transactions serialised between threads. Knows no schema.
//
// Values come back as byte strings built from the column's bytes (binary
// safe; numbers as SQLite's text for them; NULL as ""). A row is a vector of
// such strings in column order.
//
// Every value that comes from outside (paths, names, frame values, prefixes,
// stored forms) travels as a bound parameter (SQLValue), never inside the SQL
// text. Text is bound as TEXT, so that LIKE can match it (Debian's SQLite
// never matches BLOBs with LIKE); binary data as BLOB. The multi-statement
// text executeQuery is for fixed SQL of the program only.
//
// Threads: the SQLite build is the serialised one, so any thread may use one
// object. The transaction lock (recursive) is held by the thread that opened
// the outermost transaction until its matching commit; statements run outside
// beginTransaction take no lock (one run while another thread's transaction
// is open becomes part of it). A statement never stays in progress between
// two tries of a wait for a lock, so another thread's COMMIT never finds it
// so and gives up. `interrupt` may be called from any thread.
//
// Locks held by others (another program holding the file, another thread's
// statement or transaction on the connection): the window's thread
// (setWindowThread) never waits for one. It takes the connection only when
// no other thread holds it (within a few milliseconds), finds another
// program's lock at once, and begins no transaction while another thread's
// is open. A write of it that cannot run so is handed to the library's own
// thread (LibraryWork), in order with its later writes, and runs there once
// the lock is free; a read that cannot run finds nothing. Every other thread
// waits for such a lock as long as it is held, in steps taken outside the
// connection's own lock (other threads' statements go on meanwhile), until
// the wait is ended: an interrupt of the connection, setWaitForLocks(false),
// stopAllWaits (the library closes), or the thread's WaitWhile condition.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <thread>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_mutex;

// One bound parameter of a statement.
struct SQLValue {
    enum Kind { text, blob, integer, null };
    Kind kind = null;
    std::string bytes;   // text or blob content
    int64_t number = 0;  // integer value

    static SQLValue Text(const std::string& value) { return {text, value, 0}; }
    static SQLValue Blob(const std::string& value) { return {blob, value, 0}; }
    static SQLValue Int(int64_t value) { return {integer, std::string(), value}; }
    // A row ID kept as decimal text ("12"), bound as the integer.
    static SQLValue Id(const std::string& decimal);
};
using SQLValues = std::vector<SQLValue>;

// The integer at the start of a text (after blanks, with a sign), as row
// texts hold them; 0 when there is none. Saturates at the int64 limits.
int64_t textToInt(const std::string& text);

// A LIKE pattern that matches `text` only as itself (ignoring the case of
// ASCII letters), for a comparison written "LIKE ? ESCAPE '*'": every "*" is
// doubled and "_" and "%" are each preceded by "*". Quotes stay as they are:
// the pattern is bound, never put into SQL text.
std::string likePatternFor(const std::string& text);

class SQLDatabase {
public:
    // Opens (creating when missing) the file. A database from outside the
    // program (a removable volume) is opened with `fromOutside` set: SQLite's
    // defensive mode, and schema-stored SQL may not call functions with side
    // effects (trusted_schema off). On failure connection() is null and every
    // operation fails quietly.
    explicit SQLDatabase(const std::string& path, bool fromOutside = false);
    virtual ~SQLDatabase();
    SQLDatabase(const SQLDatabase&) = delete;
    SQLDatabase& operator=(const SQLDatabase&) = delete;

    // Fixed SQL text, several statements separated by ";" allowed, rows
    // ignored. On failure prints "SQL Error: <message>\n  query: <sql>\n" to
    // standard output and returns false.
    bool executeQuery(const std::string& sql);
    // One statement with `value` bound as a BLOB to the first "?". True when
    // the statement ran to its end (SQLITE_DONE). Prints nothing.
    bool executeQuery(const std::string& sql, const std::string& value);
    // One statement with every "?" bound in order. True when it ran to its
    // end. Failures print the "SQL Error" lines (the SQL text, never the
    // values).
    bool executeBound(const std::string& sql, const SQLValues& values);

    // Prepared statement (owned by the caller until closeQuery), or null.
    sqlite3_stmt* initQuery(const std::string& sql);
    sqlite3_stmt* initQuery(const std::string& sql, const SQLValues& values);
    // One statement built from outside text (a smart list, a search): as
    // initQuery, but text after the first statement or a NUL byte refuses
    // it, and a refusal prints the "SQL Error" lines.
    sqlite3_stmt* initSingleQuery(const std::string& sql, const SQLValues& values = {});
    // Next row into `row` (emptied first); false at the end, on an error or
    // for a null statement.
    bool getNextRow(sqlite3_stmt* statement, std::vector<std::string>& row);
    // The same, returning the row; empty means no further row.
    std::vector<std::string> getNextRow(sqlite3_stmt* statement);
    // Steps to the next row without copying it: true while there is one;
    // its columns are then read with the column functions.
    static bool stepRow(sqlite3_stmt* statement);
    static int64_t columnInt(sqlite3_stmt* statement, int column);       // SQLite's integer value
    static std::string columnText(sqlite3_stmt* statement, int column);  // the bytes, as getNextRow gives them
    static bool columnIsNull(sqlite3_stmt* statement, int column);
    void closeQuery(sqlite3_stmt* statement);
    // Runs a statement of initQuery again with new values (reset, rebind,
    // step). True when it ran to its end. For bursts of one statement shape.
    bool rerun(sqlite3_stmt* statement, const SQLValues& values);

    // Column 0 of the first row, or "" (no row, an error). Prints nothing.
    std::string getOneResult(const std::string& sql);
    std::string getOneResult(const std::string& sql, const SQLValues& values);

    // Column 0 of every row (empty on an error).
    std::vector<std::string> getFirstColumn(const std::string& sql, const SQLValues& values = {});
    // The same into `column`; false when the statement could not run to its
    // end (the file locked and the wait ended, the window's thread refused,
    // an error): an answer that was not read, not an empty one.
    bool getFirstColumn(const std::string& sql, const SQLValues& values, std::vector<std::string>& column);

    // Nested transactions: only the outermost begin sends "BEGIN TRANSACTION"
    // and only the commit that brings the depth back to 0 sends "COMMIT
    // TRANSACTION". Another thread's begin waits for that commit.
    void beginTransaction();
    void commitTransaction();

    // True when the calling thread holds an open transaction; then
    // transactionSerial() names it (a number no transaction of any
    // connection of this process had before).
    bool inOwnTransaction() const { return transactionOwner.load() == std::this_thread::get_id(); }
    // True when the calling thread's open transaction began in SQL (its
    // statements are written together or not at all); false also when the
    // begin found the file locked and its wait was ended.
    bool transactionActive() const { return inOwnTransaction() && transactionBegun; }
    uint64_t transactionSerial() const { return serial.load(); }

    // Stops whatever statement runs on this connection now, on any thread.
    void interrupt();

    // While it lives, a statement the constructing thread steps on this
    // connection ends within a few thousand of SQLite's steps once `*stop`
    // is true, as an interrupted one (no further row). A statement must not
    // wait for its first row to see a stop: a search's IN list or sort is
    // made whole before it. Statements of other threads are left alone.
    class StopWhen {
    public:
        StopWhen(SQLDatabase* database, const std::atomic<bool>* stop);
        ~StopWhen();
        StopWhen(const StopWhen&) = delete;
        StopWhen& operator=(const StopWhen&) = delete;

    private:
        static int check(void* self);
        sqlite3* db;
        const std::atomic<bool>* stop;
        std::thread::id owner;
    };

    // While it lives, the constructing thread holds the connection's own
    // lock, which SQLite takes inside every call: a read of many rows then
    // takes it once instead of at each step and column (a sixth of the time
    // of reading 100,000 frames). Other threads' calls on the connection
    // wait meanwhile, so a long read lets them in every few milliseconds
    // (breathe). Nothing else may be waited for while it is held.
    class Hold {
    public:
        explicit Hold(SQLDatabase* database);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // Leaves the lock and takes it again: a thread waiting for it runs
        // its call in between.
        void breathe();

    private:
        sqlite3_mutex* mutex;  // null without a connection
    };

    sqlite3* connection() const { return db; }
    bool isOpen() const { return db != nullptr; }
    // Closes the connection: from then on every operation fails quietly, as
    // after a failed opening. Only while no other thread uses the object.
    void close();

    // Told when a statement fails for a reason outside the program that the
    // performer can mend (the file or its folder read-only, the disk full,
    // an I/O error, the file gone): the database file and the reason, once
    // per file and kind of failure in the process. Process-wide, called on
    // the thread that failed; setting it (null: nobody is told) starts the
    // count afresh.
    using FailureHandler = std::function<void(const std::string& file, const std::string& reason)>;
    static void setWriteFailureHandler(FailureHandler handler);

    // Statements that failed on the calling thread so far, on any
    // connection: a loader compares the count before and after its work to
    // know whether every row it wrote is there.
    static uint64_t failuresOnThisThread();

    // ---- waiting for locks others hold ----
    // The calling thread draws the window: from now on its statements never
    // wait (see the top of this file). One thread per process.
    static void setWindowThread();
    static bool onWindowThread();
    // The calling thread is the window's and may not wait now.
    static bool windowMustNotWait();
    // Whether this connection's statements wait for another program's lock
    // (false: a locked file fails at once, as for a look at a file that
    // another program may hold for good).
    void setWaitForLocks(bool wait);
    // While it lives, the calling thread's waits for a lock end as soon as
    // `keepWaiting` returns false (asked every few milliseconds); nested
    // conditions all count.
    class WaitWhile {
    public:
        explicit WaitWhile(std::function<bool()> keepWaiting);
        ~WaitWhile();
        WaitWhile(const WaitWhile&) = delete;
        WaitWhile& operator=(const WaitWhile&) = delete;

    private:
        std::function<bool()> condition;
    };
    // While it lives, the window's thread waits for locks too, at most
    // `ms` milliseconds for each statement: the program's end, which must
    // store what it holds and has no frames left to draw.
    class WindowMayWait {
    public:
        explicit WindowMayWait(int ms);
        ~WindowMayWait();
        WindowMayWait(const WindowMayWait&) = delete;
        WindowMayWait& operator=(const WindowMayWait&) = delete;

    private:
        int before;
    };
    static constexpr int kEndWaitMs = 10000;  // the end's wait per statement
    // Ends every wait for a lock on every connection now and from now on
    // (true), or lets them wait again (false).
    static void stopAllWaits(bool stop);
    // The same `ms` milliseconds from now (the quit: what waits for another
    // program then fails, and its work stays in the journal).
    static void stopAllWaitsIn(int ms);
    // How long (ms) statements have waited for a lock without pause; 0
    // while none waits.
    static double lockWaitingMs();
    // Time (ms) the window's thread has spent in the song library so far:
    // in statements and in the library's operations (each marked with a
    // LibraryTimer), their locks and waits included. The frame tick tells it.
    static double windowLibraryMs();
    class LibraryTimer {
    public:
        LibraryTimer();
        ~LibraryTimer();
        LibraryTimer(const LibraryTimer&) = delete;
        LibraryTimer& operator=(const LibraryTimer&) = delete;

    private:
        double started = -1;  // ms; -1: not counted (another thread, or an inner timer)
    };
    // Statements that came to run on the window's thread outside the quit
    // (none should: it asks the library's threads for what it reads and
    // hands its writes over); VX_WINDOW_STATEMENTS=log or =abort tells each
    // with its stack on standard error (and ends the program there).
    static uint64_t windowStatements();
    // Writes of the window's thread handed to the library's thread and not
    // yet run, on this connection.
    int writesHandedOver() const { return handedOver.load(); }

private:
    // What a failed call left on the connection, read under the connection's
    // lock right after the call (another thread's next call replaces it).
    struct Failure {
        int primary = 0;  // primary result code (0: none)
        int system = 0;           // the system's errno behind it, 0 if none
        std::string message;
    };
    // Reads the connection's failure; `given` is a message the call handed
    // back itself (sqlite3_exec's). The caller holds the connection's lock.
    Failure readFailure(const char* given = nullptr) const;
    // Hands a failure to the handler when it is one of those kinds and was
    // not told yet for this file. Called without the connection's lock.
    void noteFailure(const Failure& failure);
    bool bindAll(sqlite3_stmt* statement, const SQLValues& values);
    // SQLite's busy handler: a short wait inside the statement (it holds the
    // connection meanwhile), none on the window's thread.
    static int busyHandler(void* self, int count);
    // Runs `attempt` (a SQLite call giving a result code) again while it
    // finds the file locked and the calling thread may wait, sleeping in
    // between without the connection; the last result. `first` is the
    // result of the try already made.
    int retryWhileLocked(int first, const std::function<int()>& attempt);
    // Binds `values` to the statement from its start and steps it to its
    // end, waiting as retryWhileLocked does; SQLITE_DONE when it ran, else
    // the last result with the failure read into `failure`.
    int bindAndRun(sqlite3_stmt* statement, const SQLValues& values, Failure& failure);
    bool mayWait(uint64_t interruptsAtStart, double startedMs) const;
    // Ends a statement whose step failed (see the .cpp).
    static void endFailedStep(sqlite3_stmt* statement, int result);
    // The window's thread hands a write over to the library's thread.
    void handOver(const std::string& sql, const SQLValues& values, bool text);
    // Whether the window's thread must hand its writes over now (earlier
    // ones wait on the library's thread: a later one may not pass them).
    bool windowWritesQueued() const { return handedOver.load() > 0; }
    void printError(const char* message, const std::string& sql);
    // Prepared statements of the run-to-completion calls (executeBound,
    // getOneResult, getFirstColumn) are kept for their next use: a folder
    // load runs the same few statements for every file. A statement is taken
    // out while one thread uses it (another thread prepares its own).
    sqlite3_stmt* takeStatement(const std::string& sql, Failure* failure = nullptr);
    void keepStatement(const std::string& sql, sqlite3_stmt* statement);
    std::mutex keptLock;                                      // guards kept
    std::vector<std::pair<std::string, sqlite3_stmt*>> kept;  // reset, unbound, most recent last

    sqlite3* db = nullptr;                 // null when opening failed
    int transactionDepth = 0;              // begins not yet committed; under transactionLock
    std::recursive_mutex transactionLock;  // held by the thread of the open transaction
    std::atomic<std::thread::id> transactionOwner{};  // that thread, none when idle
    std::atomic<uint64_t> serial{0};       // number of the open (or last) transaction
    bool transactionBegun = false;         // the open transaction began in SQL; under transactionLock
    std::atomic<bool> waitForLocks{true};  // statements wait for other programs' locks
    std::atomic<uint64_t> interrupts{0};   // interrupts so far: a wait ends at the next
    std::atomic<int> handedOver{0};        // window writes handed over and not yet run
    std::atomic<bool> closing{false};      // being destroyed: waits end after kEndWaitMs
    static std::atomic<uint64_t> transactionsBegun;  // all connections: numbers never repeat
};
