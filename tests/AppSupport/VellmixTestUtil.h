// Shared by the application object's tests: a private home with the
// per-user data folder in a temporary folder, the time zone fixed to UTC,
// and a test clock for the frame tick.
#pragma once

#include "NoMidiSystem.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "TestSupport.h"
#include "TrackLoading.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace vellmixtest {


// The test clock read by timeGetExactTime (ms).
inline double gNow = 0.0;
inline double testClock() { return gNow; }

// HOME and XDG_DATA_HOME point into a fresh temporary folder and TZ is UTC
// for the fixture's life; the program clock is the test clock.
class HomeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir.path() + "/home";
        data = dir.path() + "/data";
        makeDirectory(home);
        makeDirectory(data);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        gNow = 0.0;
        setExactTimeSource(testClock);
        setMidiSystem(&gNoMidi);  // no machine MIDI in tests
    }
    void TearDown() override {
        setMidiSystem(nullptr);
        setExactTimeSource(nullptr);
    }

    std::string support() const { return data + "/Qelm Oru"; }
    // Today's date in the program's form, in the fixed zone.
    static std::string today(const char* format) {
        char text[32];
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        strftime(text, sizeof text, format, &local);
        return text;
    }

    vxtest::TempDir dir;
    std::string home;
    std::string data;
};

// Loads the song on the deck with the loading thread running and waits (by
// the clock, 30 s at most) until it is decoded; true when it is.
inline bool loadSongDecoded(VellmixPlayer* deck, const std::string& song) {
    if (!trackLoading_Start()) return false;
    deck->loadSong(song, false, false);
    const auto start = std::chrono::steady_clock::now();
    while (deck->player && deck->player->getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    trackLoading_Stop();
    return deck->player && deck->player->getParameter(PLAYERPARAM_FULLY_LOADED) > 0.5;
}

// HomeFixture with an application object made for each test.
class AppFixture : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        app = new Vellmix();
    }
    void TearDown() override {
        delete app;
        app = nullptr;
        HomeFixture::TearDown();
    }

    Vellmix* app = nullptr;
};

}  // namespace vellmixtest
