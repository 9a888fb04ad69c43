// The program a program test starts, and a wait by the clock.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace programtest {

// VELLMIX_PROGRAM, or the program VX_PROGRAM names (a copy for a long run,
// or a wrapper that starts it with a library preloaded).
inline const char* programUnderTest() {
    const char* other = std::getenv("VX_PROGRAM");
    return other && *other ? other : VELLMIX_PROGRAM;
}

// Polls `done` every 100 ms until it holds (true) or `seconds` passed.
inline bool pollUntil(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace programtest
