// Colours in the two forms of the program: the word 0x00BBGGRR (red in the
// low byte) used by skins, pictures and settings, and ColorFloat, four doubles
// from 0 to 1 kept by the particle visuals. No shared state; any thread.
#pragma once

#include <cstdint>

class ColorFloat {
public:
    ColorFloat() = default; // opaque black
    ColorFloat(double r, double g, double b, double a) : red(r), green(g), blue(b), alpha(a) {}
    virtual ~ColorFloat() = default;

    // The word 0x00BBGGRR; each channel rounded to 0..255; alpha is not part of it.
    uint32_t getColorRef() const;

    double red = 0;   // 0 to 1
    double green = 0; // 0 to 1
    double blue = 0;  // 0 to 1
    double alpha = 1; // 0 to 1, 1 opaque
};

// Blends two colour words channel by channel: a * (1 - x) + b * x, in single
// precision and truncated. The top bytes are ignored; the result's is 0. A mix
// outside 0..1 is clamped to 0..1 so every channel stays a byte.
uint32_t getColorMix(uint32_t a, uint32_t b, float x);
