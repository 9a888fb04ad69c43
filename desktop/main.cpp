// The program's entry point: starts SDL on the display (waiting for it while
// its server is still starting: the skin, the scale and the windows' places
// are chosen from the screen it reports), keeps the platform's desktop
// services for the run, opens the main window and runs the frame loop. The
// core is created by the first frame.
//
// The sound cards' device list, which the core's audio set-up asks for
// before the first frame, is read on a thread of its own from the moment
// the window's GL context is made, while the core is being built: reading it
// loads ALSA's configuration and plug-ins (a sound server's among them),
// about a tenth of a second that the audio set-up then finds done (it waits
// for the list while it is being read). Not earlier: the dynamic loader
// loads one library at a time, and the GL driver's load would wait for it.
#include <SDL.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndBridge.h"
#include "LinuxDesktop.h"
#include "MainView.h"
#include "Vellmix.h"

namespace {

constexpr double kDisplayWaitSeconds = 30; // for a display server that is still starting

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    frontend::setCommandLineArguments(arguments);
    // The settings file is read and indexed beside the display's and the
    // window's set-up; the core takes the result at the first frame.
    Vellmix::readSettingsEarly();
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
    std::thread audioDevices;
    {
        LinuxDesktop desktop; // questions, cursor, screens, clipboard, Trash for the core
        MainView view;
        if (view.awake()) {
            try {
                audioDevices = std::thread(prepareAudioDevices);
            } catch (const std::system_error&) {
                // No thread to be had: the audio set-up reads the list itself.
            }
            status = view.run();
        }
    }
    if (audioDevices.joinable()) audioDevices.join();
    SDL_Quit();
    return status;
}
