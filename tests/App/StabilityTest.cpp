// The stability test drives a real application object for 10 s against a
// small library of tagged songs: searches, loads, play/pause and jumps, all
// carried out by the frame tick (under ASan in the test build), and it ends
// on request, also from the destructor.
#include "VellmixTestUtil.h"

#include "ID3v2Tag.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "TrackLoading.h"
#include "VellmixBrowser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

using vellmixtest::gNow;

namespace {

class StabilityTest : public vellmixtest::AppFixture {};

bool waitSeconds(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST_F(StabilityTest, DrivesTheDecksForTenSecondsAndStopsOnRequest) {
    const std::string library = dir.path() + "/library";
    makeDirectory(library);
    const char* titles[] = {"Morning Drive", "Night Shift", "Golden Hour"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "--comment", std::string("TITLE=") + titles[i], "-r", "44100", "-c", "2",
                                   "-b", "16", library + "/song" + std::to_string(i) + ".flac", "synth", "3", "sine",
                                   std::to_string(300 + 100 * i)}));
    app->STREAMINGMODE = 0;
    app->CURRENTFOLDER[0] = library;
    TagCacheDirectory* folder = app->folderSource()->getFolder(library, false, true, false, 0);
    ASSERT_NE(nullptr, folder);
    ASSERT_TRUE(waitSeconds([&] { return folder->getProgress() == 1.0; }, 30));
    ASSERT_TRUE(trackLoading_Start());

    gNow = 1000.0;
    app->startStressTest(20261214);
    ASSERT_TRUE(app->stressTestRunning());
    std::set<std::string> loaded;
    bool played = false;
    int searches = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        app->update();
        for (int d = 0; d < 2; ++d) {
            if (app->decks[d]->tag) loaded.insert(app->decks[d]->tag->path);
            played = played || app->decks[d]->isPlaying();
        }
        // A search shows its results in the browser; here nothing lists
        // them, so the browser goes back to the library for the next load.
        if (app->CURRENTFOLDER[0].rfind("search:", 0) == 0) {
            ++searches;
            app->CURRENTFOLDER[0] = library;
        }
        gNow += 33.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    // On average a search every 4.5 s, a load every 1.5 s and a play/pause
    // press every 0.75 s.
    EXPECT_GE(searches, 1);
    EXPECT_GE(loaded.size(), 2u);
    EXPECT_TRUE(played);

    const auto asked = std::chrono::steady_clock::now();
    app->stopStressTest();
    EXPECT_FALSE(app->stressTestRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    app->update();   // nothing is left to run

    // Running when the application goes: the destructor ends it first.
    app->startStressTest(7);
    ASSERT_TRUE(app->stressTestRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app->update();
    delete app;
    app = nullptr;
    trackLoading_Stop();
}
