// A program clock for tests: the monotonic clock plus an offset the test
// moves forward; installed for the object's lifetime. Any thread may read it.
#pragma once

#include "PlatformIndependent.h"

#include <atomic>
#include <chrono>

namespace vxtest {

class TestClock {
public:
    TestClock() { setExactTimeSource(&TestClock::now); }
    ~TestClock() {
        setExactTimeSource(nullptr);
        offset() = 0;
    }
    void advance(double ms) { offset() = offset() + ms; }

private:
    static std::atomic<double>& offset() {
        static std::atomic<double> value{0};
        return value;
    }
    static double now() {
        using namespace std::chrono;
        static const steady_clock::time_point start = steady_clock::now();
        return 1.0 + duration<double, std::milli>(steady_clock::now() - start).count() + offset().load();
    }
};

}  // namespace vxtest
