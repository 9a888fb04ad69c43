// Colour element reading (see SkinColor.h).
#include "SkinColor.h"

#include "modTools.h"

// Turns one colour element into a name and a packed colour word, with missing components counting
// as 0. Red 255, green 128 and blue 0 give 0x000080FF, while a green of 256 sets the lowest blue
// bit.
SkinColor::SkinColor(const char* text) {
    const std::string content = text ? text : "";
    if (content.empty()) {
        name = "empty";
        return;
    }
    std::string lower = strtolower(content);
    name = getXMLElementCIFast(content, lower, "name", std::string());
    const int r = strToInt(getXMLElementCIFast(content, lower, "r", std::string("0")));
    const int g = strToInt(getXMLElementCIFast(content, lower, "g", std::string("0")));
    const int b = strToInt(getXMLElementCIFast(content, lower, "b", std::string("0")));
    color = (uint32_t(b) << 16) | (uint32_t(g) << 8) | uint32_t(r);
}
