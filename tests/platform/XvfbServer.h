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
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    // Sets DISPLAY for this process and the programs it starts.
    void useDisplay() const;

private:
    void start(const std::vector<std::string>& screens);
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vxtest
