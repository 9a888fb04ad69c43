// A private X server for tests that need a display: Xvfb picks a free display
// number itself (-displayfd) and is stopped when the object goes. The test
// then points DISPLAY at it (useDisplay()) before SDL or xdotool connect.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest {

class XvfbServer {
public:
    // Starts Xvfb with one screen of the given geometry ("WxHxDEPTH") and
    // waits (at most 10 s) until it accepts clients.
    explicit XvfbServer(const std::string& screen = "1280x1024x24");
    // The same with one X screen per entry (screen 0 first).
    explicit XvfbServer(const std::vector<std::string>& screens);
    // The same on a given display (":N"), e.g. one a program was pointed at
    // before its server started; not running when the display is taken.
    XvfbServer(const std::string& screen, const std::string& display);
    // A display number no X server holds now (":N" from 600 up, picked at
    // random so that tests running side by side take different ones).
    static std::string unusedDisplay();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    pid_t pid() const { return pid_; }
    // Sets DISPLAY for this process and the programs it starts.
    void useDisplay() const;

private:
    void start(const std::vector<std::string>& screens, const std::string& display = std::string());
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vxtest
