// The song library's own thread for work that threads which must never wait
// (the window's) hand over: a statement that found the library held by
// another connection or program, and whole operations on the library (a song
// added to a playlist, a folder's open state, a play recorded). The jobs run
// one at a time, in the order they were handed over, on the "Library work"
// thread; each waits for locks as long as it must (SQLDatabase), so the work
// is done once the library is free and nothing is lost.
//
// Every job names an owner (the object whose members it uses: a database, the
// tag cache); an owner that goes away first finishes its jobs (finish), so no
// job outlives what it works on. Any thread may hand work over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class LibraryWork {
public:
    using Job = std::function<void()>;
    // Queues the job behind the others (the thread starts with the first).
    static void post(const void* owner, Job job);
    // A read that must not wait behind the work (which may wait for a
    // program holding the library, where a read of a write-ahead-logged
    // library need not): queued for the "Library reads" thread, in order.
    // A read of what queued work changes is answered from that work.
    static void postRead(const void* owner, Job job);
    // The owner's jobs: those still queued run here and now, in their order,
    // after the one of them that runs on the thread, if any, has ended.
    static void finish(const void* owner);
    // Jobs queued or running (reads too).
    static size_t pending();
    // Waits until no job is queued or running, at most `ms` milliseconds
    // (negative: as long as it takes); true when none is left.
    static bool waitIdle(int ms);
    // Whether the calling thread is the library's work thread.
    static bool onWorkThread();
};

// The library's work that must outlive a kill or a quit that could not wait
// for it (another program holding the library): each piece of work is
// written to a small file beside the database when it is handed over (a
// record: a few texts) and marked done once it ran without a failed
// statement. A record never marked done is found by the next start, which
// does the work again (TagCache). The file is one line per record
// ("+<id> <hex text>...") and per end ("-<id>"); it is emptied whenever no
// record is left open. Any thread; nothing is flushed to the disk (a killed
// process leaves what it wrote to the system).
class WorkJournal {
public:
    using Record = std::vector<std::string>;
    // Opens the journal file (made when missing); the records an earlier
    // run left open are kept open under new numbers (leftOver).
    explicit WorkJournal(const std::string& path);
    ~WorkJournal();
    WorkJournal(const WorkJournal&) = delete;
    WorkJournal& operator=(const WorkJournal&) = delete;
    // Records left open by an earlier run, with their numbers here; taken once.
    std::vector<std::pair<uint64_t, Record>> takeLeftOver();
    // Writes a record; its number (0: the file could not be written).
    uint64_t open(const Record& record);
    // The record's work is done.
    void close(uint64_t id);
    // Records open now.
    size_t openRecords();
    const std::string& path() const { return file; }
    // The open records of a journal file as another run left them.
    static std::vector<Record> read(const std::string& path);

private:
    void append(const std::string& line);  // under lock
    std::string file;
    std::mutex lock;
    int fd = -1;                   // under lock
    uint64_t next = 1;             // under lock
    std::vector<uint64_t> opened;  // open records; under lock
    std::vector<std::pair<uint64_t, Record>> leftOver;
};
