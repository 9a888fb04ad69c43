// See HIDDisplay.h. Reading a display block and its segment templates.
#include "HIDDisplay.h"

#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDObject.h"
#include "modTools.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Turns the text of one display block into the settings that showText later works from. The
// constructor reads the block's options, then its segments in order, and keeps the overall width
// and player count up to date as it goes. Each segment's byte text passes through hexToIntVector,
// which swaps placeholders for codes and collects the character mappings they name in
// usedMappings. That list is shared by all segments, so reading order decides which mapping is the
// first and which the second.
const char* const kNoText = "  x x x no text x x x ";  // differs from any first text

// Template placeholders, compared exactly in this order.
struct tDisplayToken {
    const char* text;
    int code;
};
// Pairs not listed here fall through to the rules below: "VN" reads as hex 0 and "VA" as 10,
// unlike in the reader of HIDObject.cpp.
constexpr tDisplayToken kTokens[] = {{"VV", PATTERN_VALUE},
                                     {"VS", PATTERN_RELATIVE},
                                     {"VT", PATTERN_RELATIVE2},
                                     {"VH", PATTERN_HIGH},
                                     {"VL", PATTERN_LOW}};

} // namespace

HIDDisplay::HIDDisplay(HIDDevice* device_, const std::string& text) : device(device_) {
    std::string lower = strtolower(text);
    name = getXMLElementCIFast(text, lower, "name", std::string());
    const std::string typeText = strtolower(getXMLElementCIFast(text, lower, "type", std::string()));
    if (typeText == "cdj")
        type = HIDDISPLAY_CDJ;
    else if (typeText == "cdj2")
        type = HIDDISPLAY_CDJ2;
    else if (typeText == "cdj900")
        type = HIDDISPLAY_CDJ900;
    allowScrolling = strToBool(getXMLElementCIFast(text, lower, "allowscrolling", "no"));
    refreshOnTabChange = strToBool(getXMLElementCIFast(text, lower, "refreshontabchange", "no"));
    for (const std::string& block : getXMLElementsCIFast(text, lower, "segment")) {
        std::string blockLower = strtolower(block);
        tHIDDisplaySegment segment;
        segment.pos = strToInt(getXMLElementCIFast(block, blockLower, "pos", "0"));
        segment.len = strToInt(getXMLElementCIFast(block, blockLower, "len", "1"));
        // A segment for every slot has player -1, which counts as 0 and leaves playerCount as it
        // is.
        segment.player = strToInt(getXMLElementCIFast(block, blockLower, "player", "-1"));
        // Outside input: the sums are taken wide so that no number overflows.
        playerCount = static_cast<int>(std::max<int64_t>(playerCount, int64_t(segment.player) + 1));
        // The default "0" is a single character, which the reader skips, so a segment without
        // bytes gets an empty template.
        hexToIntVector(getXMLElementCIFast(block, blockLower, "bytes", "0"), &segment.bytes);
        // The lower bound is the width so far, so it never shrinks: pos 0 len 8, then pos 8 len 8,
        // give 8 and then 16.
        width = static_cast<int>(
            std::clamp<int64_t>(int64_t(segment.pos) + segment.len, width, std::numeric_limits<int>::max()));
        segments.push_back(std::move(segment));
    }
    // An empty start value would equal an empty first text, and showSegments would return without
    // sending it.
    for (std::string& shown : lastShown)
        shown = kNoText;
}

HIDDisplay::~HIDDisplay() = default;

void HIDDisplay::hexToIntVector(const std::string& text, std::vector<int>* out) {
    if (!out)
        return;
    out->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        if (end - start == 2) {
            const char c0 = text[start], c1 = text[start + 1];
            int number = 16 * patternHexDigit(c0) + patternHexDigit(c1);
            bool known = false;
            for (const tDisplayToken& token : kTokens)
                if (c0 == token.text[0] && c1 == token.text[1]) {
                    number = token.code;
                    known = true;
                    break;
                }
            // Tested before the X rule, so "XP" is a status nibble with digit 0 and not a mapping.
            if (!known && c1 == 'P') {
                number = PATTERN_STATUS_NIBBLE - patternHexDigit(c0);
            } else if (!known && c0 == 'X') {
                number = patternHexDigit(c1);
                const std::string wanted(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c1))));
                bool found = false;
                // A mapping already in use keeps its code: after "XA XB" gave -8 and -9, "XB" in a
                // later segment is -9 again. Mappings after the second have no code and leave the
                // digit's value.
                for (size_t i = 0; i < usedMappings.size(); ++i)
                    if (strtolower(usedMappings[i]->shortcut) == wanted) {
                        if (i == 0)
                            number = DISPLAY_MAPPED_FIRST;
                        else if (i == 1)
                            number = DISPLAY_MAPPED_SECOND;
                        found = true;
                        break;
                    }
                if (!found && device)
                    for (HIDCharacter* mapping : device->characterMappings)
                        if (mapping && strtolower(mapping->shortcut) == wanted) {
                            usedMappings.push_back(mapping);
                            if (usedMappings.size() == 1)
                                number = DISPLAY_MAPPED_FIRST;
                            else if (usedMappings.size() == 2)
                                number = DISPLAY_MAPPED_SECOND;
                        }
            }
            out->push_back(number);
        }
        start = end + 1;
    }
}
