// The background worker's queue, thread, task text, progress and message
// (see VellmixBackgroundWorker.h for threads and locks).
#include "VellmixBackgroundWorker.h"

#include "PlatformIndependent.h"
#include "modTools.h"

#include <chrono>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The words of the task text, indexed by kind.
const char* const kTaskWords[] = {
    "movioradownload", "medianetdownload", "convertsong",   "analyzesong",
    "burncd",          "convertpicture",   "buildtagcache", "genericdownload",
};
constexpr int kNbTaskKinds = int(sizeof kTaskWords / sizeof kTaskWords[0]);

// The payment card elements of a store purchase's settings. The first three
// go to the secret store for a saved task; the security code never does.
struct tCardElement {
    const char* name;
    bool kept;
};
const tCardElement kCardElements[] = {
    {"PURCHASE_CREDITCARDNUMBER", true},
    {"PURCHASE_CREDITEXPIREMONTH", true},
    {"PURCHASE_CREDITEXPIREYEAR", true},
    {"PURCHASE_CCV", false},
};

bool isPurchase(enTask kind) {
    return kind == TASK_MOVIORADOWNLOAD || kind == TASK_MEDIANETDOWNLOAD;
}

// Cuts every element of that name out of the text; returns the content of
// the first one ("" when none).
std::string cutElement(std::string& text, const std::string& name) {
    std::string lower;
    const std::string lowerName = strtolower(name);
    std::string first;
    bool found = false;
    for (;;) {
        const size_t before = text.size();
        const std::string content = getXMLElementCIFastAndRemove(text, lower, lowerName);
        if (text.size() == before)
            break;
        if (!found)
            first = content;
        found = true;
    }
    return first;
}

} // namespace

// ---------------------------------------------------------------------------
// Task texts under the worker's lock
// ---------------------------------------------------------------------------

namespace {
template <typename F>
auto underLock(std::recursive_mutex* lock, F f) {
    if (!lock)
        return f();
    Guard guard(*lock);
    return f();
}
} // namespace

std::string tBackgroundTask::getDestination() const {
    return underLock(textLock, [&] { return destination; });
}
void tBackgroundTask::setDestination(const std::string& text) {
    underLock(textLock, [&] { destination = text; });
}
std::string tBackgroundTask::getStatusText() const {
    return underLock(textLock, [&] { return statusText; });
}
void tBackgroundTask::setStatusText(const std::string& text) {
    underLock(textLock, [&] { statusText = text; });
}
std::string tBackgroundTask::getErrorText() const {
    return underLock(textLock, [&] { return errorText; });
}
void tBackgroundTask::setErrorText(const std::string& text) {
    underLock(textLock, [&] { errorText = text; });
}
void tBackgroundTask::fail(const std::string& text) {
    setErrorText(text);
    failed = true;
}

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

VellmixBackgroundWorker::VellmixBackgroundWorker() {
    init(tWorkerSetup());
}

VellmixBackgroundWorker::VellmixBackgroundWorker(const std::string& savedTasks, const tWorkerSetup& setup) {
    init(setup);
    readSavedTasks(savedTasks);
}

void VellmixBackgroundWorker::init(const tWorkerSetup& setup) {
    doneCount = 0;
    addedCount = 0;
    currentTask = nullptr;
    callback = setup.callback;
    callbackArgument = setup.callbackArgument;
    tagCache = setup.tagCache;
    secrets = setup.secrets;
    workOverride = setup.work;
    stopTimeoutMs = setup.stopTimeoutMs;
    store = setup.store;
}

VellmixBackgroundWorker::~VellmixBackgroundWorker() {
    {
        Guard guard(lock);
        stopped = true;  // nothing may start a thread any more
    }
    // A running task is never cut short here: its thread still uses this object.
    vellmixBackgroundWorkerThread_Stop(this, -1.0);
    Guard guard(lock);  // no other thread holds it any more
    joinEndedThread();
    for (tBackgroundTask* task : tasks) {
        if (task->outputFile)
            fclose(task->outputFile);
        delete task;
    }
    tasks.clear();
}

// ---------------------------------------------------------------------------
// Adding tasks and the task text
// ---------------------------------------------------------------------------

const char* VellmixBackgroundWorker::taskWord(enTask kind) {
    return kind >= 0 && kind < kNbTaskKinds ? kTaskWords[kind] : "";
}

std::string VellmixBackgroundWorker::secretKey(int n, const std::string& element) {
    return "BACKGROUNDWORKERTASK" + intToStr(n) + "_" + element;
}

void VellmixBackgroundWorker::addTask(enTask kind, const std::string& source, const std::string& destination,
                                      const std::string& settings, bool neverSaved) {
    tBackgroundTask* task = new tBackgroundTask();
    task->kind = kind;
    task->neverSaved = neverSaved;
    task->source = source;
    task->settings = settings;
    task->textLock = &lock;
    task->setDestination(destination);
    Guard guard(lock);
    tasks.push_back(task);
    ++addedCount;
    vellmixBackgroundWorkerThread_Start(this);
}

void VellmixBackgroundWorker::addTask(const std::string& taskText) {
    // The settings are XML-like themselves: they are cut out first, so that
    // elements inside them are never taken for the task's own.
    std::string text = taskText;
    const std::string settings = cutElement(text, "settings");
    std::string lower;
    const std::string word = getXMLElementCIFast(text, lower, "type", 0);
    int kind = -1;
    for (int k = 0; k < kNbTaskKinds; ++k)
        if (word == kTaskWords[k])
            kind = k;
    if (kind < 0)
        return;  // unknown, also upper-case spellings
    const std::string destination = getXMLElementCIFast(text, lower, "dst", 0);
    const std::string source = getXMLElementCIFast(text, lower, "src", 0);
    addTask(enTask(kind), source, destination, settings);
}

void VellmixBackgroundWorker::readSavedTasks(const std::string& savedTasks) {
    std::string lower;
    for (const std::string& taskText : getXMLElementsCIFast(savedTasks, lower, "task")) {
        if (taskText.empty())
            break;
        std::string text = taskText;
        std::string settingsLower;
        std::string typeText = text;
        const std::string settings = cutElement(typeText, "settings");
        const std::string word = getXMLElementCIFast(typeText, settingsLower, "type", 0);
        if ((word == kTaskWords[TASK_MOVIORADOWNLOAD] || word == kTaskWords[TASK_MEDIANETDOWNLOAD]) && secrets) {
            // The card data of the n-th saved purchase comes back from the
            // secret store into its settings; the entries go.
            const int n = savedPurchases++;
            std::string restored = settings;
            for (const tCardElement& e : kCardElements) {
                if (!e.kept)
                    continue;
                const std::string key = secretKey(n, e.name);
                const std::string value = secrets->get(key);
                if (!value.empty()) {
                    restored += std::string("<") + e.name + ">" + value + "</" + e.name + ">";
                    secrets->set(key, "");
                }
            }
            text = "<type>" + word + "</type><src>" + getXMLElementCIFast(typeText, settingsLower, "src", 0) +
                   "</src><dst>" + getXMLElementCIFast(typeText, settingsLower, "dst", 0) + "</dst><settings>" +
                   restored + "</settings>";
        }
        addTask(text);
    }
}

std::string VellmixBackgroundWorker::getTaskXML(tBackgroundTask* task) {
    return std::string("<task><type>") + taskWord(task->kind) + "</type><src>" + task->source + "</src><dst>" +
           task->getDestination() + "</dst><settings>" + task->settings + "</settings></task>";
}

tBackgroundTask* VellmixBackgroundWorker::getNextTask(enTask kind, tBackgroundTask* after) {
    Guard guard(lock);
    size_t i = 0;
    if (after) {
        while (i < tasks.size() && tasks[i] != after)
            ++i;
        ++i;
    }
    for (; i < tasks.size(); ++i)
        if (tasks[i]->kind == kind)
            return tasks[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// Running, progress and message
// ---------------------------------------------------------------------------

bool VellmixBackgroundWorker::executeNextTask() {
    tBackgroundTask* task = nullptr;
    {
        Guard guard(lock);
        for (tBackgroundTask* t : tasks) {
            if (!t->running && !t->done) {
                task = t;
                break;
            }
        }
        if (!task)
            return false;
        task->running = true;
        task->progress = 0.0;
        currentTask = task;
    }
    runWork(task);
    {
        Guard guard(lock);
        task->done = true;
        task->running = false;
        task->progress = 1.0;
    }
    if (callback)
        callback(task, callbackArgument);
    Guard guard(lock);
    ++doneCount;
    return true;
}

void VellmixBackgroundWorker::runWork(tBackgroundTask* task) {
    if (workOverride && workOverride(this, task))
        return;
    switch (task->kind) {
    case TASK_MOVIORADOWNLOAD:
    case TASK_MEDIANETDOWNLOAD:
        executeStorePurchase(task);
        break;
    case TASK_CONVERTSONG:
        executeConvertSong(task);
        break;
    case TASK_ANALYZESONG:
        executeAnalyzeSong(task);
        break;
    case TASK_BURNCD:
        executeBurnCD(task);
        break;
    case TASK_CONVERTPICTURE:
        task->failed = true;  // no work: fails at once, with no text
        break;
    case TASK_BUILDTAGCACHE:
        executeBuildTagCache(task);
        break;
    case TASK_GENERICDOWNLOAD:
        executeGenericDownload(task);
        break;
    }
}

// Tasks done / tasks added, plus the running task's share. Once nothing
// runs and every added task is done the counters start again (the call that
// finds this still answers the full value, the next one 1.0).
double VellmixBackgroundWorker::getProgress() {
    Guard guard(lock);
    if (addedCount <= 0)
        return 1.0;
    double p = double(doneCount) / addedCount;
    if (currentTask && currentTask->running) {
        p += currentTask->progress.load() / addedCount;
        return p;
    }
    if (doneCount == addedCount) {
        doneCount = 0;
        addedCount = 0;
    }
    return p;
}

std::string VellmixBackgroundWorker::getMessage() {
    Guard guard(lock);
    if (addedCount <= 0 || !currentTask)
        return std::string();
    if (currentTask->running)
        return currentTask->getStatusText();
    if (currentTask->failed)
        return currentTask->getErrorText();
    return std::string();
}

// ---------------------------------------------------------------------------
// Stopping and saving
// ---------------------------------------------------------------------------

std::string VellmixBackgroundWorker::stopProcessing() {
    {
        Guard guard(lock);
        stopped = true;  // tasks added from now on wait for the next run
    }
    const int stop = vellmixBackgroundWorkerThread_Stop(this, stopTimeoutMs);
    std::string text;
    {
        Guard guard(lock);
        int n = 0;
        for (tBackgroundTask* task : tasks) {
            if (task->done || task->neverSaved)
                continue;
            if (!isPurchase(task->kind)) {
                text += getTaskXML(task);
                continue;
            }
            // No card data goes into the settings file: the number and the
            // expiry go to the secret store, the security code nowhere.
            tBackgroundTask copy;
            copy.kind = task->kind;
            copy.source = task->source;
            copy.settings = task->settings;
            copy.setDestination(task->getDestination());
            for (const tCardElement& e : kCardElements) {
                const std::string value = cutElement(copy.settings, e.name);
                if (e.kept && secrets)
                    secrets->set(secretKey(n, e.name), value);
            }
            ++n;
            text += getTaskXML(&copy);
        }
    }
    if (stop < 0) {
        // The running task did not end in time: it was saved with the
        // others above; now it is asked to give up, and the thread is
        // waited for, since it still uses this worker and the tag database.
        abortFlag.store(true, std::memory_order_release);
        vellmixBackgroundWorkerThread_Stop(this, -1.0);
    }
    return text;
}

// ---------------------------------------------------------------------------
// The thread
// ---------------------------------------------------------------------------

void VellmixBackgroundWorker::joinEndedThread() {
    if (!endedThread)
        return;
    pthread_join(*endedThread, nullptr);
    delete endedThread;
    endedThread = nullptr;
}

int vellmixBackgroundWorkerThread_Start(VellmixBackgroundWorker* worker) {
    Guard guard(worker->lock);
    if (worker->threadHandle || worker->stopped)
        return 0;
    worker->joinEndedThread();
    worker->needsToStop = false;
    worker->threadHandle = createThread(&vellmixBackgroundWorkerThread_Proc, worker, -1, "vlx Background  Worker");
    // A thread that cannot start leaves the task pending: the next addTask
    // tries again, and quitting saves it.
    return worker->threadHandle ? 1 : 0;
}

void* vellmixBackgroundWorkerThread_Proc(void* argument) {
    VellmixBackgroundWorker* worker = static_cast<VellmixBackgroundWorker*>(argument);
    for (;;) {
        {
            Guard guard(worker->lock);
            bool pending = false;
            for (tBackgroundTask* t : worker->tasks)
                pending = pending || (!t->running && !t->done);
            if (worker->needsToStop || !pending) {
                // The last look and the clearing of the handle happen under
                // the lock that addTask tests the handle under.
                worker->endedThread = worker->threadHandle;
                worker->threadHandle = nullptr;
                worker->needsToStop = false;
                worker->threadEnded.notify_all();
                return nullptr;
            }
        }
        worker->executeNextTask();
    }
}

int vellmixBackgroundWorkerThread_Stop(VellmixBackgroundWorker* worker, double timeoutMs) {
    std::unique_lock<std::recursive_mutex> guard(worker->lock);
    if (!worker->threadHandle) {
        worker->joinEndedThread();
        return 0;
    }
    worker->needsToStop = true;
    const auto ended = [worker] { return worker->threadHandle == nullptr; };
    if (timeoutMs < 0)
        worker->threadEnded.wait(guard, ended);
    else if (!worker->threadEnded.wait_for(guard, std::chrono::duration<double, std::milli>(timeoutMs), ended))
        return -1;
    worker->joinEndedThread();
    return 1;
}
