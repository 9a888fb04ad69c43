// The program's frame loop as a bench drives it in its own process: events
// and frame ticks of a MainView for a while, at the view's own interval.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <chrono>

#include "MainView.h"
#include "PlatformIndependent.h"

namespace benchloop {

// Events and ticks of the loop for `ms`, noting when a button-down is taken
// from the queue (when `pressed` is given).
inline void pump(MainView& view, double ms, std::chrono::steady_clock::time_point* pressed = nullptr) {
    const double end = timeGetExactTime() + ms;
    double nextTick = timeGetExactTime();
    while (timeGetExactTime() < end) {
        SDL_Event event;
        const int wait = std::max(1, int(nextTick - timeGetExactTime()));
        if (SDL_WaitEventTimeout(&event, wait)) {
            do {
                if (event.type == SDL_MOUSEBUTTONDOWN && pressed) *pressed = std::chrono::steady_clock::now();
                view.handleEvent(event);
            } while (SDL_PollEvent(&event));
        }
        if (timeGetExactTime() >= nextTick) {
            view.singleStep();
            nextTick += view.intervalMs();
        }
    }
}

}  // namespace benchloop
