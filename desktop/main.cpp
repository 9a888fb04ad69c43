// The program's entry point: starts SDL on the display (waiting for it while
// its server is still starting: the skin, the scale and the windows' places
// are chosen from the screen it reports), keeps the platform's desktop
// services for the run, opens the main window and runs the frame loop.
//
// The core itself (the application object: decks, tag database, settings,
// worker) is built on a thread of its own while the main thread makes the
// window and its GL context, some hundreds of milliseconds of GL driver work
// in which no other thread of the program has anything to do. The same
// thread then sets up fontconfig and opens the text engine's fallback faces
// (20-30 ms the first frame's text waited for), and makes the skin interface
// and loads the skin: its text, windows and pictures (30-50 ms of the main
// thread before the first frame when it was loaded there). The first frame
// takes the core and its skin from there (waiting for them if they are not
// done), hands the interface to the main thread and draws. Meanwhile the
// thread reads the sound cards' device list: reading it loads ALSA's
// configuration and plug-ins (a sound server's among them), 0.1-0.3 s. The
// sound devices open once the first frame is drawn, before the window shows
// (they wait for the list while it is being read), and the controllers and
// the command line's songs follow as soon as the window is on screen.
// The desktop services run on the main thread: while the core is built, the
// screens' rectangles it asks for (a first start picks its skin by the
// screen's width) are answered from a copy the main thread took before.
//
// The thread starts once the display is open, not before: the dynamic
// loader loads one library at a time, and SDL's own libraries would wait
// for the list's plug-ins (started before the display, the list took
// 0.45-0.6 s instead of 0.15-0.3 s under load and the window came later).
#include <SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AudioLayer.h"
#include "DesktopServices.h"
#include "DialogShell.h"
#include "FrontEndBridge.h"
#include "LinuxDesktop.h"
#include "MainView.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinText.h"
#include "StallReport.h"
#include "Vellmix.h"

namespace {

constexpr double kDisplayWaitSeconds = 30; // for a display server that is still starting

// The screen service while the core is built: the main thread is answered
// by the platform's service itself, any other thread from the rectangles it
// gave when this was made; once the core is taken, every thread by the
// platform's service again.
class ScreensTakenAhead : public ScreenService {
public:
    explicit ScreensTakenAhead(ScreenService* real) : real_(real), mainThread_(std::this_thread::get_id()) {
        count_ = real_->count();
        for (int s = 0; s < kKept; ++s)
            for (int v = 0; v < 2; ++v) known_[s][v] = real_->bounds(s, v != 0, rects_[s][v]);
    }
    void forwardAll() { forwardAll_ = true; }
    int count() override { return forwarded() ? real_->count() : count_; }
    bool bounds(int screen, bool visible, tagRECT& rect) override {
        if (forwarded()) return real_->bounds(screen, visible, rect);
        if (screen < 0 || screen >= kKept || !known_[screen][visible]) return false;
        rect = rects_[screen][visible];
        return true;
    }

private:
    static constexpr int kKept = 4; // screens kept
    bool forwarded() const { return forwardAll_ || std::this_thread::get_id() == mainThread_; }
    ScreenService* real_;
    std::thread::id mainThread_;
    std::atomic<bool> forwardAll_{false};
    int count_ = 0;
    bool known_[kKept][2] = {};
    tagRECT rects_[kKept][2];
};

// Builds the core and loads its skin on a thread of its own, for initVLX to
// take; the thread then reads the sound cards' device list. The services are
// installed before the thread starts and not changed while it runs.
class EarlyCore {
public:
    EarlyCore() {
        const tDesktopServices installed = installedDesktopServices();
        if (!installed.screens) return;
        realScreens_ = installed.screens;
        screens_.emplace(realScreens_);
        tDesktopServices answered = installed;
        answered.screens = &*screens_;
        installDesktopServices(answered);
        std::future<Vellmix*> built = ready_.get_future();
        try {
            thread_ = std::thread([this] {
                // A stall report of the start gives this thread's stack too.
                StallWatch* watch = mainStallWatch();
                if (watch) watch->alsoWhileStarting(pid_t(syscall(SYS_gettid)));
                struct Done {
                    StallWatch* watch;
                    ~Done() {
                        if (watch) watch->alsoWhileStarting(0);
                    }
                } done{watch};
                try {
                    Vellmix* core = new Vellmix();
                    // Fontconfig's set-up and the text engine's fallback
                    // faces, which the first frame's text would otherwise
                    // wait for.
                    skinFontLookup(std::string(), false);
                    skinFontLookup(std::string(), true);
                    frontend::loadSkinAhead(core);
                    ready_.set_value(core);
                } catch (...) {
                    ready_.set_exception(std::current_exception());
                    return;
                }
                // While the first frame is drawn; the sound devices open
                // once it is (they wait for the list if it is not done).
                prepareAudioDevices();
            });
            core_ = std::move(built);
        } catch (const std::system_error&) {
            // No thread to be had: the first frame builds the core itself,
            // and the audio set-up reads the device list itself.
        }
    }
    // The core, once built, with its skin (nullptr when none was started).
    Vellmix* take() {
        if (!core_.valid()) return nullptr;
        Vellmix* core = core_.get();
        screens_->forwardAll();
        return core;
    }
    // After the core is gone. A core that no frame took (the window could
    // not be made) is let go here, with its skin and interface.
    ~EarlyCore() {
        if (Vellmix* core = take()) {
            Skin* skin = core->skin;
            SkinInterface* ui = core->skinInterface;
            delete core;
            delete skin;
            delete ui;
        }
        if (thread_.joinable()) thread_.join();
        if (!screens_) return;
        tDesktopServices services = installedDesktopServices();
        if (services.screens == &*screens_) {
            services.screens = realScreens_;
            installDesktopServices(services);
        }
    }

private:
    ScreenService* realScreens_ = nullptr;
    std::optional<ScreensTakenAhead> screens_;
    std::promise<Vellmix*> ready_;
    std::future<Vellmix*> core_;
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    // From the first moment: a start that stands still is told in the log
    // with where its main thread waits (StallReport.h).
    const std::string support = getUserSupportFolder();
    StallWatch stallWatch(support.empty() ? std::string() : support + Vellmix::kLogFileName);
    setMainStallWatch(&stallWatch);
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
    {
        LinuxDesktop desktop; // questions, cursor, screens, clipboard, Trash for the core
        // The alert service before the core's thread starts: the services
        // are not changed while it runs.
        dialogs::installAlertService();
        EarlyCore core;
        frontend::takeEarlyCore = [&core] { return core.take(); };
        MainView view;
        if (view.awake()) status = view.run();
        stallWatch.phase("quitting");
        frontend::takeEarlyCore = nullptr;
    }
    setMainStallWatch(nullptr);
    SDL_Quit();
    return status;
}
