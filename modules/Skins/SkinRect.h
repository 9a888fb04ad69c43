// SkinRect: the rectangle of a skin object or of a picture cut-out, read from
// a POSITION element. Besides the edges and the size it keeps what the
// window's layout pass needs on a resize: sizes and positions as fractions of
// the window (negative = not set), the values as read (the bases that links
// and percentage sizes measure from) and a direction for sliders.
//
// Units: skin pixels from the window's left and top sides. Plain value type,
// no lock; used on the main thread and on the window-loading threads while a
// window is built.
#pragma once

#include <string>

class SkinRect {
public:
    // Edges and sizes 0, percentages -1 (not set); bases equal to the edges
    // and sizes, direction horizontal.
    SkinRect();
    // Reads the content of a POSITION element (null reads as empty text).
    explicit SkinRect(const std::string* position);
    virtual ~SkinRect() = default;

    // Numbers read from text are held to these bounds (a skin file is outside
    // input): edges and sizes to +-kMaxCoordinate skin pixels, percentages to
    // +-kMaxFraction of the window. Whatever the layout makes of them then
    // stays finite and converts to int for drawing.
    static constexpr int kMaxCoordinate = 1 << 20;
    static constexpr double kMaxFraction = 100;

    // Copies every field of the other rectangle except the direction.
    void initFromRect(const SkinRect* other);
    // The two share interior area (rectangles that only touch do not).
    bool hasOverlapWith(const SkinRect* other) const;
    // This lies strictly inside the other (a shared edge is not inside).
    bool isContainedIn(const SkinRect* other) const;

    float x1 = 0;           // left edge
    float x2 = 0;           // right edge
    float y1 = 0;           // top edge
    float y2 = 0;           // bottom edge
    float width = 0;        // never negative once constructed
    float height = 0;       // never negative once constructed
    float widthPrcnt = -1;  // width as a fraction of the window width; < 0 not set
    float heightPrcnt = -1; // height as a fraction of the window height; < 0 not set
    float xPrcnt = -1;      // left edge as a fraction of the window width; < 0 not set
    float yPrcnt = -1;      // top edge as a fraction of the window height; < 0 not set
    float baseX = 0;        // left edge as read
    float baseWidth = 0;    // width as read (may be negative)
    float baseY = 0;        // top edge as read
    float baseHeight = 0;   // height as read (may be negative)
    int direction = 0;      // 0 horizontal, 1 vertical
};
