// Shared by the background worker's tests: waiting by the clock, a gate a
// test double's task waits at, and a secret store in memory.
#pragma once

#include "VellmixBackgroundWorker.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace workertest {

// Polls `condition` until it holds or `seconds` passed; true when it held.
inline bool waitFor(const std::function<bool()>& condition, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A task waits at the gate until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> l(m);
        ++waiting;
        cv.wait(l, [this] { return isOpen; });
    }
    void open() {
        std::lock_guard<std::mutex> l(m);
        isOpen = true;
        cv.notify_all();
    }
    int waiters() {
        std::lock_guard<std::mutex> l(m);
        return waiting;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool isOpen = false;
    int waiting = 0;
};

class MemorySecrets : public WorkerSecretStore {
public:
    std::string get(const std::string& key) override {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    void set(const std::string& key, const std::string& value) override {
        if (value.empty())
            values.erase(key);
        else
            values[key] = value;
    }
    std::map<std::string, std::string> values;
};

// Every task of the worker in list order.
inline std::vector<tBackgroundTask*> allTasks(VellmixBackgroundWorker& w) {
    std::lock_guard<std::recursive_mutex> l(w.lock);
    return w.tasks;
}

// Every task done and the thread gone (so every completion callback ran).
inline bool allDone(VellmixBackgroundWorker& w) {
    std::lock_guard<std::recursive_mutex> l(w.lock);
    for (tBackgroundTask* t : w.tasks)
        if (!t->done)
            return false;
    return w.threadHandle == nullptr;
}

// True once the worker's thread has been asked to stop.
inline bool stopAsked(VellmixBackgroundWorker& w) {
    std::lock_guard<std::recursive_mutex> l(w.lock);
    return w.needsToStop;
}

} // namespace workertest
