// The background worker: long jobs (song analysis, song conversion, tag
// database builds, file downloads, store purchases) queued as tasks and run
// one at a time, in the order added, on one thread ("vlx Background  Worker")
// that starts when a task arrives and ends when none is left. Tasks that have
// not run at quit come back as task text, which the settings file keeps and
// hands to the next start.
//
// Threads and locks:
//  - the main thread adds tasks, reads the progress and the message, and
//    stops the worker at quit; the worker thread runs the tasks and the
//    completion callback; a folder analysis adds tasks from the worker thread.
//  - `lock` (recursive) guards the task list, the flags that select a task,
//    the counters, the current task, the thread handle and every task text
//    that another thread may read while the task runs (status, error,
//    destination: set and copied through the task's text accessors).
//  - A task's progress and byte counters are atomics written by the worker
//    thread without the lock and read for display.
//  - The thread's last look for a pending task and the clearing of its
//    handle happen under the lock, and addTask tests the handle under it, so
//    a task added as the thread ends always gets a thread.
//
// Units: progress 0..1; byte counters are bytes; time-outs milliseconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

class TagCache;
class VellmixBackgroundWorker;
struct tStoreSetup;  // VellmixStore.h

// The kinds of task, with the word each has in the task text.
enum enTask : int32_t {
    TASK_MOVIORADOWNLOAD = 0,  // "movioradownload": store purchase and download
    TASK_MEDIANETDOWNLOAD = 1, // "medianetdownload": store purchase
    TASK_CONVERTSONG = 2,      // "convertsong"
    TASK_ANALYZESONG = 3,      // "analyzesong": a song, a folder or a playlist
    TASK_BURNCD = 4,           // "burncd": reports only
    TASK_CONVERTPICTURE = 5,   // "convertpicture": fails at once
    TASK_BUILDTAGCACHE = 6,    // "buildtagcache"
    TASK_GENERICDOWNLOAD = 7,  // "genericdownload"
};

// One queued job. The worker owns it for the worker's whole life.
struct tBackgroundTask {
    enTask kind = TASK_MOVIORADOWNLOAD;
    std::string source;        // a file, folder or address; product ids for store tasks
    std::string settings;      // XML-like ("<nbstripes>300</nbstripes>", a purchase form)
    std::atomic<double> progress{0.0};          // 0..1 while running, 1.0 when done
    std::atomic<bool> done{false};              // executed (successfully or not)
    std::atomic<bool> running{false};
    std::atomic<bool> failed{false};
    std::atomic<uint32_t> bytesReceived{0};     // of a download
    std::atomic<uint32_t> bytesExpected{0};     // Content-Length, 0 when unknown
    FILE* outputFile = nullptr;                 // an open download, worker thread only
    std::string replyText;                      // a store request's answer, worker thread only
    // Download bookkeeping (worker thread only): the file the header
    // callback named already existed, and the file the download created
    // (removed again when the transfer fails).
    bool destinationExisted = false;
    std::string createdFile;
    std::string address;       // the address being downloaded ("" = the source)
    // Never written to the saved task text (a purchase queued with the
    // buyer's card data): at quit an unfinished one is dropped. Set before
    // the task is queued.
    bool neverSaved = false;

    // Texts that the main thread reads while the task runs: set and copied
    // under the worker's lock.
    std::string getDestination() const;
    void setDestination(const std::string& text);
    std::string getStatusText() const;
    void setStatusText(const std::string& text);
    std::string getErrorText() const;
    void setErrorText(const std::string& text);
    // failed flag and error text together.
    void fail(const std::string& errorText);

    std::recursive_mutex* textLock = nullptr;   // the worker's lock (set by addTask)

private:
    std::string destination;   // a file or folder; a download puts the path written here
    std::string errorText;     // shown and logged when the task failed
    std::string statusText;    // shown while the task runs
};

// Where the payment card elements of a saved store purchase are kept between
// runs (the user's credential store): never in the task text.
class WorkerSecretStore {
public:
    virtual ~WorkerSecretStore() = default;
    virtual std::string get(const std::string& key) = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;  // "" removes
};

using tTaskFinishedCallback = void (*)(tBackgroundTask* task, void* argument);

// What the worker is given before it reads its saved tasks, so that the
// first saved task already runs with the tag database and the callback.
struct tWorkerSetup {
    TagCache* tagCache = nullptr;                 // tasks needing it do nothing or fail without it
    tTaskFinishedCallback callback = nullptr;     // called on the worker thread after each task
    void* callbackArgument = nullptr;
    WorkerSecretStore* secrets = nullptr;         // card data of saved purchases (may be null)
    // Test double for the work: when set and it returns true the task's work
    // was done by it (it runs on the worker thread in place of the kind's work).
    std::function<bool(VellmixBackgroundWorker*, tBackgroundTask*)> work;
    // How long stopProcessing waits for the running task before it asks it to
    // give up (ms).
    double stopTimeoutMs = 100000.0;
    // The stores' addresses, keys and calls (VellmixStore.h); null: store
    // purchases fail at once.
    std::shared_ptr<const tStoreSetup> store;
};

class VellmixBackgroundWorker {
public:
    // An empty worker.
    VellmixBackgroundWorker();
    // Reads every "task" element of the saved text and adds it; the thread
    // starts at once when the text holds any known task.
    explicit VellmixBackgroundWorker(const std::string& savedTasks, const tWorkerSetup& setup = tWorkerSetup());
    // Stops the thread (waiting for the running task) and frees the tasks.
    virtual ~VellmixBackgroundWorker();
    VellmixBackgroundWorker(const VellmixBackgroundWorker&) = delete;
    VellmixBackgroundWorker& operator=(const VellmixBackgroundWorker&) = delete;

    // Whether an analysis may make a read-only song writable to store its
    // tag (the application's setting when the analysis was asked for).
    void setOverwriteReadOnlyFiles(bool allowed) { overwriteReadOnlyFiles.store(allowed); }
    // Queues a task and starts the thread when none runs; a task marked
    // neverSaved is left out of stopProcessing's text.
    void addTask(enTask kind, const std::string& source, const std::string& destination,
                 const std::string& settings, bool neverSaved = false);
    // Queues the task of one task text (unknown kinds add nothing).
    void addTask(const std::string& taskText);
    // The task text of one task.
    static std::string getTaskXML(tBackgroundTask* task);
    // Under the lock: the first task of that kind after `after` (from the
    // start when null), or null.
    tBackgroundTask* getNextTask(enTask kind, tBackgroundTask* after);
    // Stops the thread and returns the task text of every task not done and
    // not marked neverSaved (a purchase's card elements go to the secret
    // store instead). Afterwards
    // no thread starts again.
    std::string stopProcessing();
    // Runs the next pending task; false when there was none.
    bool executeNextTask();
    // Overall progress 0..1 (see the .cpp).
    double getProgress();
    // The current task's status text while it runs, else its error text
    // when it failed, else "" (also "" when nothing was added since the
    // counters were last reset).
    std::string getMessage();

    // ---- the work of each kind (VellmixWorkerTasks.cpp, VellmixWorkerDownload.cpp) ----
    void executeAnalyzeSong(tBackgroundTask* task);
    void executeAnalyzeSong(tBackgroundTask* task, const std::string& folder);
    void executeConvertSong(tBackgroundTask* task);
    void executeBuildTagCache(tBackgroundTask* task);
    void executeGenericDownload(tBackgroundTask* task);
    void executeBurnCD(tBackgroundTask* task);
    // Kinds 0 and 1: the store purchases (VellmixStore.cpp).
    void executeStorePurchase(tBackgroundTask* task);
    void executeMovioraDownload(tBackgroundTask* task);
    void executeMediaNetDownload(tBackgroundTask* task);
    std::shared_ptr<const tStoreSetup> store;  // set before the thread starts

    // True once stopProcessing gave up waiting: the running task ends early.
    bool abortRequested() const { return abortFlag.load(std::memory_order_acquire); }

    // The words of the task text, by kind ("" for an unknown kind).
    static const char* taskWord(enTask kind);
    // Keys of the secret store for element `element` of the n-th saved purchase.
    static std::string secretKey(int n, const std::string& element);

    // ---- fields ----
    std::vector<tBackgroundTask*> tasks;     // in the order added; owned; under lock
    mutable std::recursive_mutex lock;
    int doneCount = 0;                       // under lock
    int addedCount = 0;                      // under lock
    tBackgroundTask* currentTask = nullptr;  // most recently started; under lock
    tTaskFinishedCallback callback = nullptr;
    void* callbackArgument = nullptr;
    TagCache* tagCache = nullptr;

    // The worker thread (VellmixWorker.cpp).
    pthread_t* threadHandle = nullptr;       // the running thread; under lock
    pthread_t* endedThread = nullptr;        // a thread that ended, to be joined; under lock
    bool needsToStop = false;                // the thread stops after its task; under lock
    bool stopped = false;                    // stopProcessing ran: no new thread; under lock
    std::condition_variable_any threadEnded; // signalled when the thread clears its handle

private:
    std::atomic<bool> overwriteReadOnlyFiles{false};
    void init(const tWorkerSetup& setup);
    void readSavedTasks(const std::string& savedTasks);
    // Runs the work of the task's kind.
    void runWork(tBackgroundTask* task);
    // Joins a thread that ended (under lock).
    void joinEndedThread();

    WorkerSecretStore* secrets = nullptr;
    std::function<bool(VellmixBackgroundWorker*, tBackgroundTask*)> workOverride;
    double stopTimeoutMs = 100000.0;
    int savedPurchases = 0;                  // purchases read from the saved text so far
    std::atomic<bool> abortFlag{false};

    friend int vellmixBackgroundWorkerThread_Start(VellmixBackgroundWorker* worker);
    friend int vellmixBackgroundWorkerThread_Stop(VellmixBackgroundWorker* worker, double timeoutMs);
    friend void* vellmixBackgroundWorkerThread_Proc(void* worker);
};

// The worker thread. Start: 0 when a thread runs (or none may start, or none
// could), 1 when it started one (under the worker's lock). Stop: 0 when none
// ran; otherwise asks the thread to stop after its task and waits up to
// timeoutMs (negative: without limit) for it: 1 when it ended, -1 when it
// still runs its task.
int vellmixBackgroundWorkerThread_Start(VellmixBackgroundWorker* worker);
int vellmixBackgroundWorkerThread_Stop(VellmixBackgroundWorker* worker, double timeoutMs);
void* vellmixBackgroundWorkerThread_Proc(void* worker);

// ---- download callbacks (libcurl), given the task as user pointer ----
size_t moviora2_write_songdata(void* data, size_t size, size_t count, void* task);
size_t moviora2_header_song(char* line, size_t size, size_t count, void* task);
int moviora2_songprogress_callback(void* task, double total, double now, double uploadTotal, double uploadNow);

// The file name a Content-Disposition header line names (filename= with or
// without quotes), reduced to its base name; "" when the line names none or
// the name is unusable ("/", "\", "..", ".", a NUL, nothing left).
std::string downloadNameFromContentDisposition(const std::string& line);
// The last path part of an address (without query or fragment), checked as
// above; "" when unusable.
std::string downloadNameFromAddress(const std::string& url);

// Download options shared by the generic and the store download: only http
// and https, no redirect, the limits below, FAILONERROR, the download
// callbacks with the task and the quit's abort check. `address` is what the
// header callback names a file from when the server names none.
void setDownloadOptions(void* curl, VellmixBackgroundWorker* worker, tBackgroundTask* task,
                        const std::string& address);
// libcurl transfer callback (the worker as user pointer): ends the transfer
// once a quit can wait no longer for the running task.
int workerAbortCheck(void* worker, int64_t, int64_t, int64_t, int64_t);

// After a download: closes the task's file (a close error fails the task)
// and removes the file it created when the task failed.
void finishDownloadFile(tBackgroundTask* task);

// Download limits (tests may lower them; 0 restores the default).
void setDownloadLimits(uint64_t maxBytes, long connectTimeoutMs, long stallTimeoutMs);
