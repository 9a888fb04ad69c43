// The background save thread (see SaveQueue.h).
#include "SaveQueue.h"

#include <pthread.h>

#include <chrono>

// Runs handed jobs on one thread, which starts with the first job. hand puts work into jobs and
// signals wake; run takes it out, calls it with the lock released and signals idle once nothing is
// left, which is what waitUntilIdle waits for. jobs, busy and stopping are shared between the
// threads and touched under lock.
SaveQueue::SaveQueue(std::string threadName) : name(std::move(threadName)) {}

SaveQueue::~SaveQueue() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();  // what waits is run first
}

void SaveQueue::hand(const std::string& key, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(lock);
        bool replaced = false;
        for (auto& waiting : jobs)
            if (waiting.first == key) {
                waiting.second = std::move(job);
                replaced = true;
                break;
            }
        if (!replaced) jobs.emplace_back(key, std::move(job));
        if (!thread.joinable()) {
            thread = std::thread([this] { run(); });
            // Linux refuses a thread name of more than 16 bytes, closing NUL included, so 15 are
            // kept.
            pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
        }
    }
    wake.notify_one();
}

bool SaveQueue::waitUntilIdle(int ms) {
    std::unique_lock<std::mutex> guard(lock);
    auto done = [this] { return jobs.empty() && !busy; };
    if (ms < 0) {
        idle.wait(guard, done);
        return true;
    }
    return idle.wait_for(guard, std::chrono::milliseconds(ms), done);
}

void SaveQueue::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;  // stopping, and nothing waits
        std::function<void()> job = std::move(jobs.front().second);
        jobs.pop_front();
        busy = true;
        // Released so that hand can queue meanwhile. The running job has left jobs, so a new one
        // of its key waits behind it.
        guard.unlock();
        job();
        job = nullptr;  // what it holds goes before the queue counts as idle
        guard.lock();
        busy = false;
        if (jobs.empty()) idle.notify_all();
    }
}
