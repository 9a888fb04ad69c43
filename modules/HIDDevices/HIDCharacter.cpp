// See HIDCharacter.h.
#include "HIDCharacter.h"

#include "modTools.h"

// Fills characters and values in step, so one index addresses a pair in both; a map without val
// gets 0.
HIDCharacter::HIDCharacter(const std::string& text) {
    std::string lower = strtolower(text);
    name = getXMLElementCIFast(text, lower, "name", std::string());
    shortcut = getXMLElementCIFast(text, lower, "shortcut", std::string());
    for (const std::string& entry : getXMLElementsCIFast(text, lower, "map")) {
        std::string entryLower = strtolower(entry);
        characters.push_back(getXMLElementCIFast(entry, entryLower, "char", std::string()));
        values.push_back(strToInt(getXMLElementCIFast(entry, entryLower, "val", "0")));
    }
    // The built-in table applies only when no map was given: each single byte stands for its code,
    // so "A" gives 65.
    if (name == "ASCII" && characters.empty())
        for (int code = 0; code < 256; ++code) {
            characters.push_back(std::string(1, static_cast<char>(code)));
            values.push_back(code);
        }
}

HIDCharacter::~HIDCharacter() = default;

// Compares bytes exactly, case included; the first of duplicate entries wins, and no match gives
// -1.
int HIDCharacter::getValue(const std::string& text) const {
    for (size_t i = 0; i < characters.size(); ++i)
        if (characters[i] == text)
            return values[i];
    return -1;
}
