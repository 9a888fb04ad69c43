// The program's entry point: starts SDL, keeps the platform's desktop
// services for the run, opens the main window and runs the frame loop. The
// core is created by the first frame.
#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FrontEndBridge.h"
#include "LinuxDesktop.h"
#include "MainView.h"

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
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "vellmix: cannot start SDL: %s\n", SDL_GetError());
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
