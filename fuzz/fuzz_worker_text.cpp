// Fuzz target of what the background worker reads from outside: a server's
// header lines (the download's file name and length) and the saved task
// text. A name that comes out must stay inside the download folder.
#include "VellmixBackgroundWorker.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkName(const std::string& name) {
    if (name.empty())
        return;
    if (name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        abort();
}

// A worker that never starts a thread: tasks are only parsed and written.
VellmixBackgroundWorker* stoppedWorker() {
    static VellmixBackgroundWorker* worker = [] {
        auto* w = new VellmixBackgroundWorker();
        w->stopProcessing();
        return w;
    }();
    return worker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkName(downloadNameFromContentDisposition(text));
    checkName(downloadNameFromAddress(text));

    tBackgroundTask task;  // no destination: nothing is created
    std::string line = text;
    moviora2_header_song(line.data(), 1, line.size(), &task);
    if (task.outputFile)
        abort();

    VellmixBackgroundWorker* worker = stoppedWorker();
    worker->addTask(text);
    {
        std::lock_guard<std::recursive_mutex> lock(worker->lock);
        for (tBackgroundTask* t : worker->tasks) {
            (void)VellmixBackgroundWorker::getTaskXML(t);
            delete t;
        }
        worker->tasks.clear();
    }
    return 0;
}
