// Test doubles of the desktop services: they record what the core asks of
// the desktop and answer as the test sets them. DesktopDoubles installs all
// of them for its lifetime (and removes them again), so core tests run
// without a display, a Trash or a file manager.
#pragma once

#include "DesktopServices.h"

#include <deque>
#include <string>
#include <vector>

namespace vxtest {

class FakeAlerts : public AlertService {
public:
    std::vector<tAlert> asked;  // every question, in order
    std::deque<int> answers;    // the next answers; -1 (closed) when none is left
    int ask(const tAlert& alert) override {
        asked.push_back(alert);
        if (answers.empty()) return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class FakeTrash : public TrashService {
public:
    std::vector<std::string> trashed;
    bool result = true;
    bool moveToTrash(const std::string& path) override {
        trashed.push_back(path);
        return result;
    }
};

class FakeFileManager : public FileManagerService {
public:
    std::vector<std::string> shown;
    bool showFolder(const std::string& path) override {
        shown.push_back(path);
        return true;
    }
};

class FakePointer : public PointerService {
public:
    std::vector<enCursorKind> shapes;  // every shape set, in order
    float x = 0, y = 0;
    bool known = true;
    void setCursorShape(enCursorKind kind) override { shapes.push_back(kind); }
    bool position(float& outX, float& outY) override {
        if (!known) return false;
        outX = x;
        outY = y;
        return true;
    }
};

class FakeScreens : public ScreenService {
public:
    struct Screen {
        tagRECT whole;
        tagRECT visible;
    };
    std::vector<Screen> screens;
    int count() override { return static_cast<int>(screens.size()); }
    bool bounds(int screen, bool visible, tagRECT& rect) override {
        if (screen < 0 || screen >= count()) return false;
        rect = visible ? screens[screen].visible : screens[screen].whole;
        return true;
    }
};

struct DesktopDoubles {
    FakeAlerts alerts;
    FakeTrash trash;
    FakeFileManager fileManager;
    FakePointer pointer;
    FakeScreens screens;

    DesktopDoubles() { installDesktopServices({&alerts, &trash, &fileManager, &pointer, &screens}); }
    ~DesktopDoubles() { installDesktopServices(tDesktopServices()); }
    DesktopDoubles(const DesktopDoubles&) = delete;
    DesktopDoubles& operator=(const DesktopDoubles&) = delete;
};

}  // namespace vxtest
