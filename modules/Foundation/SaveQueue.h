// A thread of its own that saves in the background: jobs run one at a time,
// in the order their keys were first handed over. A job handed for a key
// whose earlier job still waits replaces that job in its place, so a burst of
// edits becomes one save of the newest state, and two jobs of one key never
// run at once nor overtake each other.
//
// Threads: hand, waitUntilIdle and the destructor from any thread except the
// queue's own; jobs run on the queue's thread, started by the first hand.
// The destructor runs what still waits before it returns.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class SaveQueue {
public:
    explicit SaveQueue(std::string threadName);
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // Queues the job under its key (replacing a job of that key that still waits).
    void hand(const std::string& key, std::function<void()> job);
    // Waits until no job waits or runs: true, or false once `ms` passed (negative: no limit).
    bool waitUntilIdle(int ms = -1);

private:
    void run();

    std::string name;                                                // the thread's name
    std::mutex lock;
    std::condition_variable wake;                                    // a job came, or the end
    std::condition_variable idle;                                    // the last job ended
    std::deque<std::pair<std::string, std::function<void()>>> jobs;  // waiting, oldest first; under lock
    bool busy = false;                                               // a job runs; under lock
    bool stopping = false;                                           // under lock
    std::thread thread;
};
