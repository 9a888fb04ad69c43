// The program's entry point: starts SDL on the display (waiting for it while
// its server is still starting: the skin, the scale and the windows' places
// are chosen from the screen it reports), keeps the platform's desktop
// services for the run, opens the main window and runs the frame loop. The
// core is created by the first frame.
#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FrontEndBridge.h"
#include "LinuxDesktop.h"
#include "MainView.h"

namespace {

constexpr double kDisplayWaitSeconds = 30; // for a display server that is still starting

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    frontend::setCommandLineArguments(arguments);
    // The first click on an inactive window also reaches the skin.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // A held button keeps the pointer with the window it was pressed in
    // through the display server's own grab. SDL's capture would grab it
    // for the window with the keyboard focus instead: while a separate window
    // (the sampler) had the focus, a drag from the browser's list sent its
    // moves there and never started.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    std::string error;
    if (!startDesktopVideo(kDisplayWaitSeconds, &error)) {
        std::fprintf(stderr, "vellmix: cannot start: %s\n", error.c_str());
        return 1;
    }
    int status = 1;
    {
        LinuxDesktop desktop; // questions, cursor, screens, clipboard, Trash for the core
        MainView view;
        if (view.awake()) status = view.run();
    }
    SDL_Quit();
    return status;
}
