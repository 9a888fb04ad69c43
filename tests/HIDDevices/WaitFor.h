// Waits (polling every millisecond) until a condition holds, at most the given
// seconds; the condition's last answer.
#pragma once

#include <chrono>
#include <thread>

template <class Condition>
bool waitFor(Condition condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}
