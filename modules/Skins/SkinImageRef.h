// SkinImageRef: a named rectangle of a skin picture. The picture belongs to
// the skin's picture cache (or to a window), never to the reference; the
// rectangle is owned. constructPicture cuts the rectangle out into a picture
// of the caller's own (list-box icons are made this way).
#pragma once

#include <string>

#include "SkinRect.h"

class CPicture;

class SkinImageRef {
public:
    SkinImageRef();
    // From an image element: rect from its "position" child, name from its
    // "name" child (both found ignoring letter case, texts keep their case).
    SkinImageRef(CPicture* picture, const std::string* element);
    // From a rectangle, copied; the name stays empty.
    SkinImageRef(CPicture* picture, const SkinRect* rect);
    virtual ~SkinImageRef();
    SkinImageRef(const SkinImageRef&) = delete;
    SkinImageRef& operator=(const SkinImageRef&) = delete;

    // A new picture (owned by the caller) of width x height pixels (truncated,
    // each side at least 1) holding the rectangle's pixels copied opaquely
    // from (x1, y1) of the picture, with the picture's transparency mode.
    // Without a picture the new one is transparent black. Null only when the
    // memory cannot be had.
    CPicture* constructPicture() const;

    std::string name;            // element name, case kept; empty for rectangles
    CPicture* picture = nullptr; // not owned; may be null
    SkinRect* rect = nullptr;    // owned, always present
};
