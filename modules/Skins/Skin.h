// Skin: one loaded skin. So far it holds its windows (owned) and the
// interface it was created on; the loader and the resources come with the
// skin loader.
#pragma once

#include <vector>

class SkinInterface;
class SkinWindow;

class Skin {
public:
    explicit Skin(SkinInterface* skinInterface);
    virtual ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    std::vector<SkinWindow*> windows;        // every window of the skin, owned
    SkinInterface* skinInterface = nullptr;  // not owned
};
