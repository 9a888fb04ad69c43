// The application's side of the background worker: made at start with the
// saved task text, the tag database, the completion callback and the
// credential store; stopped at quit, handing back its unfinished tasks; and
// the completion handling, which runs on the worker thread (it writes only
// to the log, the tag database's queue, the worker's own queue and the
// hand-over calls below, all of which take calls from any thread).
#include "Vellmix.h"

#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixBackgroundWorker.h"
#include "ZipArchive.h"
#include "modTools.h"

namespace {

// The card data of saved purchases in the user's credential store (main
// thread: the worker uses it when it reads its saved tasks and when it
// stops).
class AppWorkerSecrets : public WorkerSecretStore {
public:
    explicit AppWorkerSecrets(Vellmix* app) : app(app) {}
    std::string get(const std::string& key) override { return app->getSecret(key); }
    void set(const std::string& key, const std::string& value) override {
        if (value != app->getSecret(key))
            app->setSecret(key, value);
    }

private:
    Vellmix* app;
};

} // namespace

void Vellmix::startWorker() {
    if (!workerSecrets)
        workerSecrets = new AppWorkerSecrets(this);
    tWorkerSetup setup;
    setup.tagCache = tagCache;
    setup.callback = &Vellmix::backgroundTaskFinishedCallback;
    setup.callbackArgument = this;
    setup.secrets = workerSecrets;
    setup.store = makeStoreSetup();
    worker = new VellmixBackgroundWorker(BACKGROUNDWORKERTASKS, setup);
}

std::string Vellmix::stopWorker() {
    return worker ? worker->stopProcessing() : BACKGROUNDWORKERTASKS;
}

void Vellmix::deleteWorker() {
    delete worker;
    worker = nullptr;
    delete workerSecrets;
    workerSecrets = nullptr;
}

void Vellmix::backgroundTaskFinishedCallback(tBackgroundTask* task, void* application) {
    static_cast<Vellmix*>(application)->backgroundTaskFinished(task);
}

void Vellmix::backgroundTaskFinished(tBackgroundTask* task) {
    const std::string destination = task->getDestination();
    const bool succeeded = task->done && !task->failed;
    switch (task->kind) {
    case TASK_MOVIORADOWNLOAD: {
        if (!succeeded) {
            log(task->getErrorText());
            return;
        }
        std::string lower;
        for (const std::string& id : getXMLElementsCIFast(task->source, lower, "id"))
            recordStorePurchase("moviora:" + id.substr(0, id.find(':')), destination);
        if (tagCache)
            tagCache->getFolder(getFilePath(destination), true, false, true, 0);
        break;
    }
    case TASK_CONVERTSONG:
        if (succeeded && FileExist(destination) && worker)
            worker->addTask(TASK_ANALYZESONG, destination, std::string(),
                            "<nbstripes>" + intToStr(waveformStripes) + "</nbstripes>");
        break;
    case TASK_BUILDTAGCACHE: {
        if (!succeeded || !tagCache)
            break;
        refreshListsShowingFolder(tagCache->getFolder(task->source, false, true, false, 0));
        if (TagCacheDirectory* recursive = tagCache->getFolderFromCacheOnly("recurse:" + task->source))
            refreshListsShowingFolder(recursive);
        break;
    }
    case TASK_GENERICDOWNLOAD: {
        if (!succeeded || !isLeftCI(destination, supportFolder + "/vinylcontrol/"))
            break;
        if (isRightCI(destination, ".zip")) {
            // Timecode plug-ins come zipped: their files go beside the
            // archive (flattened, never outside the folder), the archive goes.
            zipExtract(destination, zipGetFileListing(destination), getFilePath(destination));
            deleteFile(destination);
        }
        if (tagCache)
            tagCache->getFolder(supportFolder + "/vinylcontrol", true, false, true, 1);
        break;
    }
    default:
        break;
    }
}
