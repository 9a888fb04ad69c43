// SkinFont: one font of a skin, read from a "font" element: face, size in
// points (one point is one pixel), bold, angle. The face is looked up once
// in the process-wide font registry (SkinText.h) on first use; the lookup
// may happen on the list-refresh thread as well as on the main thread, so
// its result is published through atomics (two threads that race compute
// the same id).
#pragma once

#include <atomic>
#include <string>

class SkinFont {
public:
    // Reads a font element's content (element names ignoring letter case).
    explicit SkinFont(const std::string& element);
    virtual ~SkinFont() = default;
    SkinFont(const SkinFont&) = delete;
    SkinFont& operator=(const SkinFont&) = delete;

    // Changes the size by whole points (see the rules in the source).
    void changeFontSize(int step);
    // Registry id of the face (falling back to "Arial", then the default
    // sans face); 0 when none could be found. Looked up once.
    int getATSUFontID();
    // The same for the face's bold style.
    int getBoldFontID();
    bool isBold() const { return bold > 0.5f; }

    std::atomic<bool> resolved{false}; // the registry id has been looked up
    std::string name;                  // the font's name in the skin
    std::string face = "Arial";        // family name
    float bold = 0;                    // 1.0 bold, 0.0 regular
    float size = 0;                    // points (= pixels)
    bool cleartype = true;             // kept with the font; drawing ignores it
    int angle = 0;                     // rotation in degrees, counter-clockwise
    std::atomic<int> fontId{0};        // registry id, 0 none

private:
    std::atomic<bool> boldResolved_{false};
    std::atomic<int> boldFontId_{0};
};
