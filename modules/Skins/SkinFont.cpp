// Font elements and font sizes (see SkinFont.h).
#include "SkinFont.h"

#include "SkinText.h"
#include "modTools.h"

// Reads a font's settings from its element text, converts the given size to the one used for
// drawing, and resolves the face to registry ids on demand. The regular and bold ids are cached
// separately, each behind its own flag. Once an id is cached, changing face no longer affects it.
SkinFont::SkinFont(const std::string& element) {
    std::string lower = strtolower(element);
    name = getXMLElementCIFast(element, lower, "name", std::string());
    bold = strToBool(getXMLElementCIFast(element, lower, "bold", std::string())) ? 1.0f : 0.0f;

    const double pointSize = strToDbl(getXMLElementCIFast(element, lower, "pointsize", std::string()));
    const std::string macSize = getXMLElementCIFast(element, lower, "macsize", std::string());
    // The first usable size wins: pointsize above 1, then macsize, then size. A pointsize of 12
    // gives about 16.96, a macsize of 13 gives 12, and the default size of 14 gives 12.74.
    if (pointSize > 1) {
        size = float(1.4533 * pointSize - 0.0033 * pointSize * pointSize);
    } else if (!macSize.empty()) {
        size = float(strToDbl(macSize) - 1);
    } else {
        const double s = strToDbl(getXMLElementCIFast(element, lower, "size", std::string("14")));
        size = float(0.84 * s + 0.005 * s * s);
    }

    std::string clear = strtolower(getXMLElementCIFast(element, lower, "cleartype", std::string("auto")));
    if (clear == "auto") clear = "yes";
    cleartype = strToBool(clear);
    face = getXMLElementCIFast(element, lower, "face", std::string("Arial"));
    angle = strToInt(getXMLElementCIFast(element, lower, "angle", std::string("0")));
}

// Works on the magnitude, so negative sizes keep their sign when growing: step 2 turns 12 into 14
// and -12 into -14. Sizes from -2 to 2 are not reduced.
void SkinFont::changeFontSize(int step) {
    if (step > 0) {
        size = size > 0 ? size + float(step) : size - float(step);
    } else if (step < 0) {
        if (size > 2)
            size += float(step);
        else if (size < -2)
            size -= float(step);
    }
}

int SkinFont::getATSUFontID() {
    if (resolved.load(std::memory_order_acquire)) return fontId.load(std::memory_order_relaxed);
    const int id = skinFontLookup(face, false);
    fontId.store(id, std::memory_order_relaxed);
    // Stored last with release order, so a thread that sees the flag through the acquire load also
    // sees the id. A lookup that gave 0 is cached too.
    resolved.store(true, std::memory_order_release);
    return id;
}

int SkinFont::getBoldFontID() {
    if (boldResolved_.load(std::memory_order_acquire)) return boldFontId_.load(std::memory_order_relaxed);
    const int id = skinFontLookup(face, true);
    boldFontId_.store(id, std::memory_order_relaxed);
    boldResolved_.store(true, std::memory_order_release);
    return id;
}
