// HIDCharacter: a controller's character mapping (block CHARACTER-MAPPING of
// a mapping file): character texts and the byte codes the controller's
// display understands for them. X tokens of byte patterns name a mapping by
// the first character of its shortcut.
//
// This file reads the block (name, shortcut and the `map` entries in file
// order); lookups and the "ASCII" rule come with the controller output work.
// Built while the device loads its mapping file; read on the main thread.
#pragma once

#include <string>
#include <vector>

class HIDCharacter {
public:
    // From the text between the block's tags.
    explicit HIDCharacter(const std::string& text);
    virtual ~HIDCharacter();

    std::string name;
    std::string shortcut;
    std::vector<std::string> characters;  // `char` of each entry, file order
    std::vector<int> values;              // `val` of each entry, parallel to characters
};
