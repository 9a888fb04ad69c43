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
    // Compared by address only. `busy` is kept apart from it because a null owner would look the
    // same as no job running.
    const void* running = nullptr;     // the owner of the job that runs now; under lock
    bool busy = false;                 // a job runs now; under lock
    bool started = false;              // under lock
    std::thread::id worker;
};

// Lane 0: the work, in the order handed over; lane 1: reads.
constexpr int kLanes = 2;
// Linux allows thread names of at most 15 characters; a longer one makes pthread_setname_np fail
// and leaves the name unchanged.
const char* const kLaneNames[kLanes] = {"Library work", "Library reads"};

Queue& queue(int lane) {
    static Queue* q = new Queue[kLanes];
    return q[lane];
}

void work(int lane) {
    Queue& q = queue(lane);
    pthread_setname_np(pthread_self(), kLaneNames[lane]);
    std::unique_lock<std::mutex> lock(q.lock);
    for (;;) {
        q.changed.wait(lock, [&] { return !q.jobs.empty(); });
        auto [owner, job] = std::move(q.jobs.front());
        q.jobs.pop_front();
        q.running = owner;
        q.busy = true;
        // The job runs without the lock, so other threads, and the job itself, can queue more work
        // meanwhile.
        lock.unlock();
        job();
        job = nullptr;  // what it holds goes before it counts as ended
        lock.lock();
        q.running = nullptr;
        q.busy = false;
        // Wakes those waiting in finish and waitIdle. They share this condition variable with the
        // worker, so a single notify could reach a thread whose condition is still false.
        q.changed.notify_all();
    }
}

void postTo(int lane, const void* owner, LibraryWork::Job job) {
    Queue& q = queue(lane);
    std::lock_guard<std::mutex> guard(q.lock);
    q.jobs.emplace_back(owner, std::move(job));
    if (!q.started) {
        q.started = true;
        std::thread thread(work, lane);
        // The new thread blocks on q.lock until this function returns, so `worker` is set before
        // any job runs. The ID must be read before detach, after which the thread object no longer
        // has it.
        q.worker = thread.get_id();
        thread.detach();
    }
    q.changed.notify_all();
}

}  // namespace

void LibraryWork::post(const void* owner, Job job) {
    postTo(0, owner, std::move(job));
}

void LibraryWork::postRead(const void* owner, Job job) {
    postTo(1, owner, std::move(job));
}

void LibraryWork::finish(const void* owner) {
    // Counts down, so the owner's reads in lane 1 are finished before its work in lane 0.
    for (int lane = kLanes; lane-- > 0;) {
        Queue& q = queue(lane);
        std::vector<Job> left;
        {
            std::unique_lock<std::mutex> lock(q.lock);
            // A job that calls finish on its own lane's thread must not wait for itself to end.
            // For others, the wait returns with the lock held, so the worker cannot take another
            // of the owner's jobs before they are collected.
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
        // Run after the lock is released, since a job may call post, which takes the same lock.
        for (Job& job : left)
            job();
    }
}

size_t LibraryWork::pending() {
    size_t count = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        Queue& q = queue(lane);
        std::lock_guard<std::mutex> guard(q.lock);
        count += q.jobs.size() + (q.busy ? 1 : 0);
    }
    return count;
}

bool LibraryWork::waitIdle(int ms) {
    // One deadline for both lanes: with 100 ms, a lane 0 that needs 70 leaves 30 for lane 1. Zero
    // only checks the present state.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (int lane = 0; lane < kLanes; ++lane) {
        Queue& q = queue(lane);
        std::unique_lock<std::mutex> lock(q.lock);
        auto idle = [&] { return q.jobs.empty() && !q.busy; };
        if (ms < 0)
            q.changed.wait(lock, idle);
        else if (!q.changed.wait_until(lock, end, idle))
            return false;
    }
    return true;
}

bool LibraryWork::onWorkThread() {
    Queue& q = queue(0);
    std::lock_guard<std::mutex> guard(q.lock);
    // Only lane 0 counts: on the "Library reads" thread this is false.
    return q.started && std::this_thread::get_id() == q.worker;
}

// ---- WorkJournal ----

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Makes each text one word without blanks or line breaks, which the journal's line format depends
// on: "Az" becomes "x417a".
std::string toHex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2 + 1);
    hex += 'x';  // an empty text is still a word
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool fromHex(const std::string& word, std::string& text) {
    // The "x" plus two digits per byte always gives an odd length: "x417a" has 5 characters and
    // "x" alone is the empty text.
    if (word.empty() || word[0] != 'x' || word.size() % 2 != 1)
        return false;
    text.clear();
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 1; i + 1 < word.size(); i += 2) {
        const int high = value(word[i]), low = value(word[i + 1]);
        if (high < 0 || low < 0)
            return false;
        text += char(high * 16 + low);
    }
    return true;
}

}  // namespace

// Replays the lines: "+1 x61", "+2 x62", "-1" leaves one record holding "b". A file that cannot be
// opened gives an empty list.
std::vector<WorkJournal::Record> WorkJournal::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::map<uint64_t, Record> open;  // by number: the order they were written
    std::string line;
    // A line cut short by a kill has no line break: it is left out.
    while (std::getline(in, line)) {
        if (in.eof())
            break;
        if (line.size() < 2 || (line[0] != '+' && line[0] != '-'))
            continue;
        std::istringstream words(line.substr(1));
        uint64_t id = 0;
        if (!(words >> id))
            continue;
        if (line[0] == '-') {
            open.erase(id);
            continue;
        }
        Record record;
        std::string word, text;
        bool good = true;
        while (words >> word) {
            if (!fromHex(word, text)) {
                // One unreadable word drops the whole record, so no work is repeated with some of
                // its texts missing.
                good = false;
                break;
            }
            record.push_back(text);
        }
        if (good && !record.empty())
            open[id] = std::move(record);
    }
    std::vector<Record> records;
    for (auto& [id, record] : open)
        records.push_back(std::move(record));
    return records;
}

WorkJournal::WorkJournal(const std::string& path) : file(path) {
    const std::vector<Record> left = read(path);
    // Written anew whole beside the old one, then put in its place: a kill
    // meanwhile leaves either file, each complete.
    const std::string fresh = path + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        for (const Record& record : left) {
            // Numbering starts again at 1: records left open as 5 and 9 become 1 and 2, and the
            // next new one gets 3. Callers must close them by these new numbers.
            std::string line = "+" + std::to_string(next);
            for (const std::string& text : record)
                line += " " + toHex(text);
            out << line << "\n";
            opened.push_back(next);
            leftOver.emplace_back(next++, record);
        }
    }
    if (std::rename(fresh.c_str(), path.c_str()) != 0)
        std::remove(fresh.c_str());
    // Opened after the rename, since a descriptor taken earlier would still write to the replaced
    // file. O_APPEND makes the first write after close() has emptied the file land at its start.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

WorkJournal::~WorkJournal() {
    if (fd >= 0)
        ::close(fd);
}

std::vector<std::pair<uint64_t, WorkJournal::Record>> WorkJournal::takeLeftOver() {
    std::lock_guard<std::mutex> guard(lock);
    // The move leaves the member empty, so a second call returns nothing. The records still count
    // as open until close is called for each.
    return std::move(leftOver);
}

void WorkJournal::append(const std::string& line) {
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < line.size()) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
        const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
        if (wrote <= 0)
            return;
        done += size_t(wrote);
    }
}

uint64_t WorkJournal::open(const Record& record) {
    std::lock_guard<std::mutex> guard(lock);
    // Numbers start at 1, which leaves 0 free to mean that nothing was recorded; close ignores it.
    if (fd < 0)
        return 0;
    const uint64_t id = next++;
    std::string line = "+" + std::to_string(id);
    for (const std::string& text : record)
        line += " " + toHex(text);
    append(line + "\n");
    opened.push_back(id);
    return id;
}

void WorkJournal::close(uint64_t id) {
    std::lock_guard<std::mutex> guard(lock);
    const auto at = std::find(opened.begin(), opened.end(), id);
    // An unknown number or a second close for the same record changes nothing.
    if (id == 0 || at == opened.end())
        return;
    opened.erase(at);
    // With 1 and 2 open, closing 1 appends "-1" and closing 2 empties the file. If emptying fails,
    // the "-" line is written instead, so the next start does not repeat the work.
    if (opened.empty() && fd >= 0) {
        // Nothing left open: the file starts empty again (it stays small).
        if (::ftruncate(fd, 0) != 0)
            append("-" + std::to_string(id) + "\n");
        return;
    }
    append("-" + std::to_string(id) + "\n");
}

// Includes records carried over from an earlier run until they are closed.
size_t WorkJournal::openRecords() {
    std::lock_guard<std::mutex> guard(lock);
    return opened.size();
}
