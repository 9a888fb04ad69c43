// See HIDCharacter.h.
#include "HIDCharacter.h"

#include "modTools.h"

HIDCharacter::HIDCharacter(const std::string& text) {
    std::string lower = strtolower(text);
    name = getXMLElementCIFast(text, lower, "name", std::string());
    shortcut = getXMLElementCIFast(text, lower, "shortcut", std::string());
    for (const std::string& entry : getXMLElementsCIFast(text, lower, "map")) {
        std::string entryLower = strtolower(entry);
        characters.push_back(getXMLElementCIFast(entry, entryLower, "char", std::string()));
        values.push_back(strToInt(getXMLElementCIFast(entry, entryLower, "val", "0")));
    }
}

HIDCharacter::~HIDCharacter() = default;
