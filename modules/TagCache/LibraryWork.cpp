// LibraryWork: one queue and one thread for the whole process (see
// LibraryWork.h). The state is made at the first use and never destroyed:
// the thread may still wait for a job while the process ends.
#include "LibraryWork.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Queue {
    std::mutex lock;
    std::condition_variable changed;   // a job queued or ended
    std::deque<std::pair<const void*, LibraryWork::Job>> jobs;  // under lock
    const void* running = nullptr;     // the owner of the job that runs now; under lock
    bool busy = false;                 // a job runs now; under lock
    bool started = false;              // under lock
    std::thread::id worker;
};

Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

void work() {
    Queue& q = queue();
    pthread_setname_np(pthread_self(), "Library work");
    std::unique_lock<std::mutex> lock(q.lock);
    for (;;) {
        q.changed.wait(lock, [&] { return !q.jobs.empty(); });
        auto [owner, job] = std::move(q.jobs.front());
        q.jobs.pop_front();
        q.running = owner;
        q.busy = true;
        lock.unlock();
        job();
        job = nullptr;  // what it holds goes before it counts as ended
        lock.lock();
        q.running = nullptr;
        q.busy = false;
        q.changed.notify_all();
    }
}

}  // namespace

void LibraryWork::post(const void* owner, Job job) {
    Queue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.jobs.emplace_back(owner, std::move(job));
    if (!q.started) {
        q.started = true;
        std::thread thread(work);
        q.worker = thread.get_id();
        thread.detach();
    }
    q.changed.notify_all();
}

void LibraryWork::finish(const void* owner) {
    Queue& q = queue();
    std::vector<Job> left;
    {
        std::unique_lock<std::mutex> lock(q.lock);
        if (std::this_thread::get_id() != q.worker)
            q.changed.wait(lock, [&] { return !(q.busy && q.running == owner); });
        for (auto it = q.jobs.begin(); it != q.jobs.end();) {
            if (it->first == owner) {
                left.push_back(std::move(it->second));
                it = q.jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Job& job : left)
        job();
}

size_t LibraryWork::pending() {
    Queue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.jobs.size() + (q.busy ? 1 : 0);
}

bool LibraryWork::waitIdle(int ms) {
    Queue& q = queue();
    std::unique_lock<std::mutex> lock(q.lock);
    auto idle = [&] { return q.jobs.empty() && !q.busy; };
    if (ms < 0) {
        q.changed.wait(lock, idle);
        return true;
    }
    return q.changed.wait_for(lock, std::chrono::milliseconds(ms), idle);
}

bool LibraryWork::onWorkThread() {
    Queue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.started && std::this_thread::get_id() == q.worker;
}
