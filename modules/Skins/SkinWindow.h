// SkinWindow: one window of a skin. So far it carries what the skin
// interface reads of it: its name. Layout, drawing and input come with the
// window itself.
#pragma once

#include <string>

class SkinWindow {
public:
    SkinWindow() = default;
    virtual ~SkinWindow() = default;
    SkinWindow(const SkinWindow&) = delete;
    SkinWindow& operator=(const SkinWindow&) = delete;

    std::string name; // the window's name from the skin file
};
