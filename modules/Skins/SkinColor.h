// SkinColor: a named colour of a skin file as one 0x00BBGGRR word (red in
// bits 0-7, green 8-15, blue 16-23). Components are combined as whole
// integers without clamping, so a component outside 0-255 spills into its
// neighbours, as skins written for the program expect.
#pragma once

#include <cstdint>
#include <string>

struct SkinColor {
    SkinColor() = default;
    // Reads one colour element's content: children "name", "r", "g", "b".
    // An empty text gives the name "empty" and the colour 0.
    explicit SkinColor(const char* text);

    std::string name;   // as written in the file, case kept
    uint32_t color = 0; // 0x00BBGGRR
};
