// Fuzz target for the XML-like element search. Input: an element name up to
// the first line break, then the text searched. Every form is run, and the
// walks over repeated elements must end with positions inside the text.
#include "modTools.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineBreak = input.find('\n');
    if (lineBreak == std::string::npos || lineBreak > 64) return 0;
    const std::string name = input.substr(0, lineBreak);
    const std::string lowerName = strtolower(name);
    std::string text = input.substr(lineBreak + 1);

    std::string lower;
    size_t pos = 0;
    for (;;) {
        size_t end = pos;
        const std::string content = getXMLElementCIFast(text, lower, lowerName, pos, &end);
        if (end == pos) break;
        if (end < pos || end > text.size() || content.size() > text.size()) __builtin_trap();
        pos = end;
    }
    (void)getXMLElementCIFast(text, lower, lowerName, std::string("default"));
    (void)getXMLElementCIFast(text, lower, lowerName, text.size() + 5, nullptr);

    size_t end = 0;
    (void)getXMLElementCI(text, name, false, text.size() / 2, &end);
    if (end > text.size()) __builtin_trap();

    std::string removable = text, removableLower;
    for (;;) {
        const size_t before = removable.size();
        std::string lowerContent;
        (void)getXMLElementCIFastAndRemove(removable, removableLower, lowerName, &lowerContent);
        if (removable.size() == before) break;
        if (removable.size() > before || removableLower != strtolower(removable)) __builtin_trap();
    }
    std::string part = text;
    for (;;) {
        const size_t before = part.size();
        (void)getXMLPart(part, name, "fallback", true);
        if (part.size() == before) break;
        if (part.size() > before) __builtin_trap();
    }
    return 0;
}
