// The picture slide show's switching and its loader thread, without any
// drawing (visibility 0 paints nothing, so no OpenGL is involved): pictures
// made by ImageMagick, a folder object holding their names, and a test clock.
// Built under AddressSanitizer by default and also under ThreadSanitizer
// (a separate tree with VX_TSAN=ON): a picture deleted while it is still
// shown, or a list touched outside the lock, fails there.
#include "PictureSlideShow.h"

#include "Picture.h"
#include "PlatformIndependent.h"
#include "TagCacheDirectory.h"
#include "TestSupport.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>

namespace {

std::atomic<double> gClock{1.0};
double slideClock() { return gClock.load(); }

// Waits (by the real clock, 30 s at most) until the condition holds.
template <class Condition>
bool waitFor(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SlideShowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gClock = 1.0;
        setExactTimeSource(slideClock);
    }
    void TearDown() override {
        show.reset();
        setExactTimeSource(nullptr);
    }
    // n pictures "p0.png" ... of 8 x 8 pixels in distinct colours, in a
    // folder of their own, as the folder's files.
    void pictures(int n, const std::string& sub = "pictures") {
        static const char* const colours[] = {"red", "lime", "blue", "yellow"};
        const std::string path = dir.path() + "/" + sub + "/";
        ASSERT_TRUE(makeDirectory(path));
        folder = std::make_unique<TagCacheDirectory>("", nullptr, nullptr, true, false, true);
        folder->path = path;
        TagCacheDirectory::EntryLock entries(folder->entryLock());
        for (int i = 0; i < n; ++i) {
            const std::string name = "p" + std::to_string(i) + ".png";
            ASSERT_TRUE(vxtest::runOk({"convert", "-size", "8x8", std::string("xc:") + colours[i], path + name}));
            folder->files.push_back(name);
        }
    }
    std::string fileOf(CPicture* p) { return p ? getFileName(p->fileName) : std::string("-"); }
    // Under the show's lock: whether the picture of that file is loaded.
    bool loaded(const std::string& name) {
        pthread_mutex_lock(&show->lock);
        bool found = false;
        for (CPicture* p : show->preloaded) found = found || getFileName(p->fileName) == name;
        pthread_mutex_unlock(&show->lock);
        return found;
    }
    // One draw at the clock's time; returns "current/previous" and checks that
    // both are still whole pictures.
    std::string drawAndLook() {
        show->draw(nullptr, 0, 0, 100, 100, 0.0f, nullptr, 0.0);
        pthread_mutex_lock(&show->lock);
        std::string seen = fileOf(show->current) + "/" + fileOf(show->previous);
        for (CPicture* p : {show->current, show->previous})
            if (p) EXPECT_EQ(p->width * p->height, 64) << "a shown picture was freed or emptied";
        pthread_mutex_unlock(&show->lock);
        return seen;
    }

    vxtest::TempDir dir;
    std::unique_ptr<TagCacheDirectory> folder;
    std::unique_ptr<PictureSlideShow> show;
};

TEST_F(SlideShowTest, SwitchesEvery3000MsThroughOneTwoAndThreePictures) {
    struct Case {
        int pictures;
        std::vector<std::string> seen;  // "current/previous" after each switch
    } cases[] = {
        {1, {"p0.png/-", "p0.png/p0.png", "p0.png/p0.png", "p0.png/p0.png"}},
        {2, {"p0.png/-", "p1.png/p0.png", "p0.png/p1.png", "p1.png/p0.png", "p0.png/p1.png"}},
        {3, {"p0.png/-", "p1.png/p0.png", "p2.png/p1.png", "p0.png/p2.png", "p1.png/p0.png", "p2.png/p1.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictures);
        pictures(c.pictures, "show" + std::to_string(c.pictures));
        gClock = 1.0;
        show = std::make_unique<PictureSlideShow>();
        ASSERT_TRUE(show->running);
        show->setFolder(folder.get());
        for (size_t k = 0; k < c.seen.size(); ++k) {
            const std::string next = "p" + std::to_string(k % size_t(c.pictures)) + ".png";
            ASSERT_TRUE(waitFor([&] { return loaded(next); })) << next;
            gClock = gClock + 3000.0;  // not yet: the period has to be exceeded
            if (k > 0) EXPECT_EQ(drawAndLook(), c.seen[k - 1]);
            gClock = gClock + 1.0;
            EXPECT_EQ(drawAndLook(), c.seen[k]);
            // Give the loader several turns at its retired pictures.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_EQ(drawAndLook(), c.seen[k]);
        }
        // The loader keeps previous, current and next, and deletes what was retired.
        ASSERT_TRUE(waitFor([&] {
            pthread_mutex_lock(&show->lock);
            const bool settled = show->retired.empty() && show->preloaded.size() <= 3;
            pthread_mutex_unlock(&show->lock);
            return settled;
        }));
        show.reset();
    }
}

TEST_F(SlideShowTest, APictureNotYetLoadedIsNotWaitedFor) {
    // A picture that takes a while to decode: 2000 x 2000 pixels of noise.
    pictures(0, "slow");
    const std::string big = folder->path + "big.png";
    ASSERT_TRUE(vxtest::runOk({"convert", "-size", "2000x2000", "xc:gray", "+noise", "Random", big}));
    {
        TagCacheDirectory::EntryLock entries(folder->entryLock());
        folder->files = {"big.png"};
    }
    show = std::make_unique<PictureSlideShow>();
    show->setFolder(folder.get());
    gClock = gClock + 5000.0;
    // Draws while the loader decodes: none waits, none switches.
    int unloadedDraws = 0;
    double slowest = 0;
    while (!loaded("big.png")) {
        const auto before = std::chrono::steady_clock::now();
        show->draw(nullptr, 0, 0, 100, 100, 0.0f, nullptr, 0.0);
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        pthread_mutex_lock(&show->lock);
        const bool switched = show->current != nullptr;
        pthread_mutex_unlock(&show->lock);
        if (switched) break;  // loaded between the two looks
        ++unloadedDraws;
        EXPECT_EQ(show->lastSwitch, 0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("%d draws while the picture decoded, the slowest %.2f ms\n", unloadedDraws, slowest);
    EXPECT_GT(unloadedDraws, 0) << "the decode finished before the first draw";
    ASSERT_TRUE(waitFor([&] { return loaded("big.png"); }));
    show->draw(nullptr, 0, 0, 100, 100, 0.0f, nullptr, 0.0);
    pthread_mutex_lock(&show->lock);
    EXPECT_EQ(fileOf(show->current), "big.png") << "a later draw takes it";
    pthread_mutex_unlock(&show->lock);
}

}  // namespace
