// Image references of a skin (see SkinImageRef.h).
#include "SkinImageRef.h"

#include "Picture.h"
#include "modTools.h"

SkinImageRef::SkinImageRef() : rect(new SkinRect()) {}

// A null element is read as empty text, so both lookups fall back to their empty defaults. The
// lower-case copy is made once and serves both searches.
SkinImageRef::SkinImageRef(CPicture* pic, const std::string* element) : picture(pic) {
    const std::string text = element ? *element : std::string();
    std::string lower = strtolower(text);
    const std::string position = getXMLElementCIFast(text, lower, "position", std::string());
    rect = new SkinRect(&position);
    name = getXMLElementCIFast(text, lower, "name", std::string());
}

SkinImageRef::SkinImageRef(CPicture* pic, const SkinRect* source) : picture(pic), rect(new SkinRect()) {
    rect->initFromRect(source);
}

SkinImageRef::~SkinImageRef() { delete rect; }

CPicture* SkinImageRef::constructPicture() const {
    const int w = int(rect->width);
    const int h = int(rect->height);
    CPicture* result = new CPicture();
    if (!result->create(w, h)) {
        delete result;
        return nullptr;
    }
    if (!picture || !picture->pixels) {
        // The fill uses the size the new picture really has, not w and h: a rectangle 0.6 wide
        // truncates to w = 0, yet the picture is 1 wide.
        result->fillRectangle(0, 0, result->width, result->height, 0, 0);
        return result;
    }
    const int sourceMode = picture->mode;
    // The source is switched to opaque for the copy, so its transparent pixels are carried over as
    // they are instead of being left out. The picture is shared with other users, so its mode must
    // be put back before returning, even though this method is const.
    picture->mode = TRANSPARENCY_OPAQUE;
    CPicture::bitblt(result, 0, 0, result->width, result->height, picture, int(rect->x1), int(rect->y1));
    picture->mode = sourceMode;
    // The cut-out takes the source's mode so that later drawing treats its transparent pixels
    // alike.
    result->mode = sourceMode;
    return result;
}
