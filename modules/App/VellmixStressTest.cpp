// The stability test ("-stability"): the program is driven at random, as a
// restless DJ would: a search for a random word of the tag database in
// browser 0, a random song of browser 0's folder loaded on deck 0 or 1,
// play/pause, and jumps to random positions.
//
// Threads: the thread "stressTest" only draws the random numbers and sleeps;
// the actions it picks are handed over under a lock and carried out by the
// frame tick on the main thread (runStressTestActions), so they never overlap
// the main thread's own use of the browser and the decks. The random numbers
// come from a seeded engine whose seed goes to the log, so a run can be
// repeated. stopStressTest wakes and joins the thread; the destructor calls
// it before the decks go.
#include "Vellmix.h"

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixBrowser.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace {

enum enStressAction { STRESS_SEARCH, STRESS_LOAD, STRESS_PLAYPAUSE, STRESS_SEEK };

struct tStressAction {
    enStressAction kind;
    int deck;         // 0 or 1
    uint32_t random;  // picks the song or the position
};

constexpr size_t kMaxPendingActions = 64;  // a stalled frame tick does not make the list grow
constexpr const char* kRandomWordQuery =
    "SELECT value FROM frames WHERE length(value) > 3 ORDER BY RANDOM() LIMIT 1";

} // namespace

struct Vellmix::StressTest {
    std::mt19937 random;
    unsigned seed = 0;
    std::mutex lock;                      // guards stop and pending
    std::condition_variable wake;
    bool stop = false;
    std::vector<tStressAction> pending;
    THREAD_HANDLE thread = nullptr;

    void push(const tStressAction& action) {
        std::lock_guard<std::mutex> hold(lock);
        if (pending.size() < kMaxPendingActions) pending.push_back(action);
    }
};

namespace {

void* stressTestThread_Proc(void* arg) {
    auto* test = static_cast<Vellmix::StressTest*>(arg);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(test->lock);
            if (test->stop) break;
        }
        std::mt19937& r = test->random;
        if (r() % 60 == 0) test->push({STRESS_SEARCH, 0, 0});
        if (r() % 20 == 0) test->push({STRESS_LOAD, int(r() % 2), uint32_t(r())});
        if (r() % 10 == 0) test->push({STRESS_PLAYPAUSE, int(r() % 2), 0});
        if (r() % 8 == 0) test->push({STRESS_SEEK, int(r() % 2), uint32_t(r())});
        const auto pause = std::chrono::microseconds((r() % 150) * 1000 + 10);
        std::unique_lock<std::mutex> hold(test->lock);
        test->wake.wait_for(hold, pause, [test] { return test->stop; });
        if (test->stop) break;
    }
    return nullptr;
}

} // namespace

void Vellmix::startStressTest(unsigned seed) {
    if (stressTest) return;
    auto* test = new StressTest();
    test->seed = seed != 0 ? seed : std::random_device{}();
    test->random.seed(test->seed);
    test->thread = createThread(stressTestThread_Proc, test, 0, "stressTest");
    if (!test->thread) {
        log("The stability test could not start its thread");
        delete test;
        return;
    }
    stressTest = test;
    log("Stability test started with seed " + std::to_string(test->seed));
}

void Vellmix::stopStressTest() {
    StressTest* test = stressTest;
    if (!test) return;
    {
        std::lock_guard<std::mutex> hold(test->lock);
        test->stop = true;
    }
    test->wake.notify_all();
    pthread_join(*test->thread, nullptr);
    delete test->thread;
    stressTest = nullptr;
    delete test;
}

bool Vellmix::stressTestRunning() const { return stressTest != nullptr; }

void Vellmix::runStressTestActions() {
    if (!stressTest) return;
    std::vector<tStressAction> actions;
    {
        std::lock_guard<std::mutex> hold(stressTest->lock);
        actions.swap(stressTest->pending);
    }
    ControlsLock controls(this);
    for (const tStressAction& a : actions) {
        VellmixPlayer* deck = decks[a.deck];
        switch (a.kind) {
            case STRESS_SEARCH: {
                SQLDatabase* database = nullptr;
                if (tagCache) {
                    std::lock_guard<std::recursive_mutex> loading(TagCache::cs_tagCacheLoading);
                    if (!tagCache->databases.empty()) database = tagCache->databases.front();
                }
                const std::string word = database ? database->getOneResult(kRandomWordQuery) : std::string();
                if (!word.empty()) changeFolder(0, "search:" + word);
                break;
            }
            case STRESS_LOAD: {
                BrowserFolderSource* source = folderSource();
                if (!deck || !source || CURRENTFOLDER[0].empty()) break;
                TagCacheDirectory* folder = source->getFolder(CURRENTFOLDER[0], true, false, false, 2);
                if (!folder || folder->getProgress() != 1.0) break;
                std::string path;
                {
                    TagCacheDirectory::EntryLock entries(folder->entryLock());
                    const unsigned count = folder->getNbTags();
                    if (count == 0) break;
                    if (CID3v2Tag* tag = folder->getTag(a.random % count)) path = tag->path;
                }
                if (!path.empty()) deck->loadSong(path, true, false);
                break;
            }
            case STRESS_PLAYPAUSE:
                if (deck) deck->playPause();
                break;
            case STRESS_SEEK: {
                if (!deck) break;
                const double length = deck->getLength();
                if (length > 1.0) deck->setPosition(length * (double(a.random) / 4294967296.0), false);
                break;
            }
        }
    }
}
