// Shared by the application object's tests: a private home with the
// per-user data folder in a temporary folder, the time zone fixed to UTC,
// and a test clock for the frame tick.
#pragma once

#include "NoMidiSystem.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"
#include "Vellmix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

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
