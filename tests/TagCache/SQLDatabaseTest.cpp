// SQLDatabase: nested transactions, waiting threads, interrupts, error
// reports, byte-exact values and bound values that stay data.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SQLDatabase.h"
#include "TagCacheTestUtil.h"

namespace {

using namespace std::chrono_literals;

// Waits (bounded, for a hang only) until the condition holds.
template <typename Condition>
bool waitFor(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int traceStatement(unsigned, void* context, void*, void* sqlText) {
    static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(sqlText));
    return 0;
}

TEST(SQLDatabase, NestedTransactionsSendOneBeginAndOneCommitAtTheOuterCommit) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    ASSERT_TRUE(db.executeQuery("CREATE TABLE t (x INTEGER)"));
    std::vector<std::string> sent;
    sqlite3_trace_v2(db.connection(), SQLITE_TRACE_STMT, traceStatement, &sent);

    db.beginTransaction();
    db.beginTransaction();
    db.executeQuery("INSERT INTO t VALUES (1)");
    db.commitTransaction();
    EXPECT_EQ(std::vector<std::string>({"BEGIN IMMEDIATE TRANSACTION", "INSERT INTO t VALUES (1)"}), sent);
    EXPECT_FALSE(sqlite3_get_autocommit(db.connection()));
    db.commitTransaction();
    EXPECT_EQ(std::vector<std::string>({"BEGIN IMMEDIATE TRANSACTION", "INSERT INTO t VALUES (1)", "COMMIT TRANSACTION"}), sent);
    EXPECT_TRUE(sqlite3_get_autocommit(db.connection()));

    // A stray commit sends nothing and leaves the next transaction whole.
    db.commitTransaction();
    db.beginTransaction();
    db.commitTransaction();
    EXPECT_EQ(5u, sent.size());
}

TEST(SQLDatabase, AnotherThreadsBeginWaitsForTheOutermostCommit) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    std::atomic<bool> entered{false};
    db.beginTransaction();
    db.beginTransaction();  // the owner's nested begin does not block
    std::thread other([&] {
        db.beginTransaction();
        entered = true;
        db.commitTransaction();
    });
    std::this_thread::sleep_for(100ms);  // a negative check: the other thread must still wait
    EXPECT_FALSE(entered);
    db.commitTransaction();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(entered);
    db.commitTransaction();
    EXPECT_TRUE(waitFor([&] { return entered.load(); }));
    other.join();
}

// A write that found the file held by another program and waits to try
// again leaves no statement in progress on the connection meanwhile: a
// transaction another thread begins once the file is free commits at its
// first try. A write left in progress made that COMMIT fail busy, and a
// transaction whose wait had ended (the loader asked for a folder) was rolled
// back, with the writes of other threads that had joined it.
TEST(SQLDatabase, AWriteWaitingForALockedFileLetsAnotherThreadsTransactionCommit) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    ASSERT_TRUE(db.executeQuery("PRAGMA journal_mode=WAL; CREATE TABLE t (x INTEGER)"));
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file("t.db").c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));

    // The writer's first try finds the file held; it then waits to try again
    // until the transaction below is over.
    std::atomic<bool> triedOnce{false}, goOn{false};
    std::atomic<int> written{-1};
    std::thread writer([&] {
        SQLDatabase::WaitWhile paused([&] {
            triedOnce = true;
            while (!goOn) std::this_thread::sleep_for(1ms);
            return true;
        });
        written = db.executeBound("INSERT INTO t VALUES (?)", {SQLValue::Int(2)}) ? 1 : 0;
    });
    ASSERT_TRUE(waitFor([&] { return triedOnce.load(); }));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(other);

    db.beginTransaction();
    EXPECT_TRUE(db.transactionActive());
    db.executeBound("INSERT INTO t VALUES (?)", {SQLValue::Int(1)});
    {
        SQLDatabase::WaitWhile noWait([] { return false; });
        db.commitTransaction();
    }
    EXPECT_EQ(std::vector<std::string>({"1"}), db.getFirstColumn("SELECT x FROM t ORDER BY x"))
        << "the transaction did not commit";
    goOn = true;
    writer.join();
    EXPECT_EQ(1, written.load());
    EXPECT_EQ(std::vector<std::string>({"1", "2"}), db.getFirstColumn("SELECT x FROM t ORDER BY x"));
}

TEST(SQLDatabase, InterruptFromAnotherThreadStopsARunningStatement) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    std::atomic<bool> finished{false};
    std::string result = "unset";
    std::thread runner([&] {
        // Counts forever unless interrupted.
        result = db.getOneResult(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
        finished = true;
    });
    EXPECT_TRUE(waitFor([&] {
        db.interrupt();
        return finished.load();
    }));
    runner.join();
    EXPECT_EQ("", result);
    EXPECT_EQ("1", db.getOneResult("SELECT 1"));  // the connection stays usable
}

// A stop ends the owner's statement before its first row (an aggregate
// yields it only at the end), set before the step or while it runs; other
// threads' statements and the owner's after the StopWhen run to the end.
TEST(SQLDatabase, StopWhenEndsOnlyTheOwnersStatementsWhileItLives) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    const std::string counted =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT count(*) FROM c";
    std::atomic<bool> stop{true};
    {
        SQLDatabase::StopWhen stopping(&db, &stop);
        EXPECT_EQ("", db.getOneResult(counted)) << "a stop set before the step";
        std::string elsewhere;
        std::thread([&] { elsewhere = db.getOneResult(counted); }).join();
        EXPECT_EQ("200000", elsewhere) << "another thread's statement was stopped";
    }
    EXPECT_EQ("200000", db.getOneResult(counted)) << "the owner's statement after the StopWhen";

    stop = false;
    std::atomic<bool> started{false}, finished{false};
    std::string result = "unset";
    std::thread runner([&] {
        SQLDatabase::StopWhen stopping(&db, &stop);
        started = true;
        // Counts forever unless stopped.
        result = db.getOneResult("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
        finished = true;
    });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    std::this_thread::sleep_for(20ms);
    stop = true;
    const bool stopped = waitFor([&] { return finished.load(); });
    while (!finished) db.interrupt();  // ends it for the join when the stop failed
    runner.join();
    EXPECT_TRUE(stopped) << "a stop while the statement runs";
    EXPECT_EQ("", result);
}

// A long read holds the connection's lock; another thread's statement gets
// in when the read breathes, not only when the hold ends.
TEST(SQLDatabase, AHoldLetsOtherThreadsInWhenItBreathes) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    std::atomic<bool> waiting{false}, answered{false};
    std::thread other;
    bool inWhileHeld = false, inAtBreath = false;
    {
        SQLDatabase::Hold held(&db);
        other = std::thread([&] {
            waiting = true;
            db.getOneResult("SELECT 1");
            answered = true;
        });
        ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
        std::this_thread::sleep_for(20ms);
        inWhileHeld = answered;
        // The read goes on between breaths (2 ms of rows each).
        for (int i = 0; i < 200 && !answered; ++i) {
            held.breathe();
            std::this_thread::sleep_for(2ms);
        }
        inAtBreath = answered;
    }
    other.join();
    EXPECT_FALSE(inWhileHeld) << "another thread's statement ran while the lock was held";
    EXPECT_TRUE(inAtBreath) << "another thread's statement waited for the end of the hold";
}

TEST(SQLDatabase, TextQueryErrorsArePrintedOtherFailuresAreQuiet) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    ASSERT_TRUE(db.executeQuery("CREATE TABLE t (x INTEGER); CREATE TABLE empty (x INTEGER)"));
    ASSERT_TRUE(db.executeQuery("INSERT INTO t VALUES (1)"));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.executeQuery("SELECT nosuch FROM t"));
    EXPECT_EQ("SQL Error: no such column: nosuch\n  query: SELECT nosuch FROM t\n",
              testing::internal::GetCapturedStdout());

    testing::internal::CaptureStdout();
    EXPECT_EQ("", db.getOneResult("SELECT x FROM empty"));   // no row
    EXPECT_EQ("", db.getOneResult("SELEC x FROM t"));    // syntax error
    EXPECT_EQ(nullptr, db.initQuery("SELEC 1"));
    EXPECT_FALSE(db.executeQuery("SELECT x FROM t", std::string("v")));  // yields rows: not done
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// Threads share one connection (the loading thread, the main thread): each
// failure is told with its own statement's message. The message SQLite hands
// out is replaced, and its memory freed, by the next failure of any thread.
TEST(SQLDatabase, FailuresOnThreadsSharingTheConnectionAreToldWithTheirOwnMessage) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    ASSERT_TRUE(db.executeQuery("CREATE TABLE t (x INTEGER); CREATE TABLE u (x INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(db.executeBound("INSERT INTO u VALUES (?)", {SQLValue::Int(1)}));
    const std::string insert = "INSERT INTO u VALUES (?)";
    const std::string select = "SELECT nosuch FROM t";
    constexpr int kRounds = 3000;
    testing::internal::CaptureStdout();
    std::thread inserter([&] {
        for (int i = 0; i < kRounds; ++i)
            db.executeBound(insert, {SQLValue::Int(1)});
    });
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(db.initSingleQuery(select, {}), nullptr);
    inserter.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string insertTold = "SQL Error: UNIQUE constraint failed: u.x\n  query: " + insert + "\n";
    const std::string selectTold = "SQL Error: no such column: nosuch\n  query: " + select + "\n";
    int inserts = 0, selects = 0, others = 0;
    for (size_t at = 0; at < printed.size();) {
        if (printed.compare(at, insertTold.size(), insertTold) == 0) {
            ++inserts;
            at += insertTold.size();
        } else if (printed.compare(at, selectTold.size(), selectTold) == 0) {
            ++selects;
            at += selectTold.size();
        } else {
            ++others;
            const size_t next = printed.find("SQL Error: ", at + 1);
            ADD_FAILURE() << "told wrongly: " << printed.substr(at, next == std::string::npos ? 200 : next - at);
            at = next == std::string::npos ? printed.size() : next;
            if (others > 5)
                break;
        }
    }
    EXPECT_EQ(inserts, kRounds);
    EXPECT_EQ(selects, kRounds);
}

// A write the database refuses for a reason the performer can mend is
// handed to the handler once per file and kind of failure, whichever call
// made it; other failures (a mistake in the SQL) are not.
TEST(SQLDatabase, WriteFailuresAreHandedOverOncePerFileAndKind) {
    vxtest::TempDir dir;
    std::vector<std::pair<std::string, std::string>> told;
    SQLDatabase::setWriteFailureHandler(
        [&](const std::string& file, const std::string& reason) { told.emplace_back(file, reason); });
    SQLDatabase db(dir.file("t.db"));
    ASSERT_TRUE(db.executeQuery("CREATE TABLE t (x INTEGER)"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.executeQuery("SELECT nosuch FROM t"));
    ASSERT_TRUE(db.executeQuery("PRAGMA query_only = 1"));  // writes now fail as on a read-only file
    EXPECT_FALSE(db.executeBound("INSERT INTO t VALUES (?)", {SQLValue::Int(1)}));
    EXPECT_FALSE(db.executeQuery("INSERT INTO t VALUES (2)"));
    sqlite3_stmt* insert = db.initQuery("INSERT INTO t VALUES (?)");
    EXPECT_FALSE(db.rerun(insert, {SQLValue::Int(3)}));
    db.closeQuery(insert);
    SQLDatabase other(dir.file("u.db"));
    ASSERT_TRUE(other.executeQuery("CREATE TABLE t (x INTEGER); PRAGMA query_only = 1"));
    EXPECT_FALSE(other.executeQuery("INSERT INTO t VALUES (1)"));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], std::make_pair(dir.file("t.db"), std::string("attempt to write a readonly database")));
    EXPECT_EQ(told[1].first, dir.file("u.db"));
    // Setting the handler again starts afresh.
    SQLDatabase::setWriteFailureHandler(
        [&](const std::string& file, const std::string& reason) { told.emplace_back(file, reason); });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.executeQuery("DELETE FROM t"));
    testing::internal::GetCapturedStdout();
    SQLDatabase::setWriteFailureHandler(nullptr);
    EXPECT_EQ(told.size(), 3u);
}

TEST(SQLDatabase, ValuesComeBackByteForByte) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    ASSERT_TRUE(db.executeQuery("CREATE TABLE t (ID INTEGER PRIMARY KEY, v BLOB, n INTEGER, r REAL)"));
    const std::string bytes("a\0b\0\xff\x01", 6);
    ASSERT_TRUE(db.executeQuery("INSERT INTO t (v, n, r) VALUES (?, 42, 1.5)", bytes));
    ASSERT_TRUE(db.executeQuery("INSERT INTO t (v) VALUES (NULL)"));

    sqlite3_stmt* rows = db.initQuery("SELECT v, n, r FROM t ORDER BY ID");
    std::vector<std::string> row;
    ASSERT_TRUE(db.getNextRow(rows, row));
    EXPECT_EQ(std::vector<std::string>({bytes, "42", "1.5"}), row);
    ASSERT_TRUE(db.getNextRow(rows, row));
    EXPECT_EQ(std::vector<std::string>({"", "", ""}), row);
    EXPECT_FALSE(db.getNextRow(rows, row));
    EXPECT_TRUE(row.empty());
    db.closeQuery(rows);
    EXPECT_EQ("blob", db.getOneResult("SELECT typeof(v) FROM t WHERE n=42"));
}

TEST(SQLDatabase, BoundTextStaysDataAndIsMatchedByLike) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("t.db"));
    ASSERT_TRUE(db.executeQuery("CREATE TABLE files (ID INTEGER PRIMARY KEY, name TEXT)"));
    const std::vector<std::string> values = {
        "'; DROP TABLE files; --", "O'Brien's \"quoted\"", std::string("nul\0inside", 10), "50% _off_ *star*"};
    for (const std::string& v : values)
        ASSERT_TRUE(db.executeBound("INSERT INTO files (name) VALUES (?)", {SQLValue::Text(v)}));
    for (const std::string& v : values) {
        EXPECT_EQ(v, db.getOneResult("SELECT name FROM files WHERE name=?", {SQLValue::Text(v)}));
        EXPECT_EQ("text", db.getOneResult("SELECT typeof(name) FROM files WHERE name=?", {SQLValue::Text(v)}));
    }
    EXPECT_EQ("4", db.getOneResult("SELECT count(*) FROM files"));
    EXPECT_EQ("1", db.getOneResult("SELECT count(*) FROM files WHERE name LIKE '%brien%'"));
    // A LIKE pattern made for a text finds only that text, in any ASCII case.
    EXPECT_EQ("1", db.getOneResult("SELECT count(*) FROM files WHERE name LIKE ? ESCAPE '*'",
                                   {SQLValue::Text(likePatternFor("50% _OFF_ *STAR*"))}));
    EXPECT_EQ("0", db.getOneResult("SELECT count(*) FROM files WHERE name LIKE ? ESCAPE '*'",
                                   {SQLValue::Text(likePatternFor("50% xoffx *star*"))}));
}

TEST(SQLDatabase, LikePatternEscapesOnlyTheWildcardsAndTheEscape) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"}, {"a_b", "a*_b"}, {"50%", "50*%"}, {"st*r", "st**r"}, {"O'Brien", "O'Brien"}, {"", ""}};
    for (const auto& [text, pattern] : cases)
        EXPECT_EQ(pattern, likePatternFor(text)) << text;
}

TEST(SQLDatabase, DestroyingFinalisesOpenStatementsAndClosesTheFile) {
    vxtest::TempDir dir;
    const std::string path = dir.file("t.db");
    {
        SQLDatabase db(path);
        ASSERT_TRUE(db.executeQuery("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"));
        sqlite3_stmt* open = db.initQuery("SELECT x FROM t");
        ASSERT_NE(nullptr, open);
        EXPECT_EQ(std::vector<std::string>({"1"}), db.getNextRow(open));
    }
    // Closed: an outside writer gets the file at once.
    EXPECT_EQ("0\n", tctest::sqlite(path, "PRAGMA busy_timeout=0; INSERT INTO t VALUES (3);"));
    EXPECT_EQ("3\n", tctest::sqlite(path, "SELECT count(*) FROM t"));
}

TEST(SQLDatabase, AFileThatCannotBeOpenedFailsQuietly) {
    vxtest::TempDir dir;
    SQLDatabase db(dir.file("missing-folder/t.db"));
    EXPECT_FALSE(db.isOpen());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.executeQuery("CREATE TABLE t (x)"));
    EXPECT_FALSE(db.executeBound("SELECT ?", {SQLValue::Int(1)}));
    EXPECT_EQ("", db.getOneResult("SELECT 1"));
    EXPECT_EQ(nullptr, db.initQuery("SELECT 1"));
    EXPECT_TRUE(db.getNextRow(nullptr).empty());
    db.beginTransaction();
    db.commitTransaction();
    db.interrupt();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

} // namespace
