// HIDCharacter: a controller's character mapping (block CHARACTER-MAPPING of
// a mapping file): character texts and the byte codes the controller's
// display understands for them. X tokens of byte patterns name a mapping by
// its shortcut; LED ladders and the X code of value outputs read the entries
// as {key read as a number, byte}, in file order.
//
// A mapping named exactly "ASCII" without entries maps the one-character
// text of each code 0-255 to that code.
// Built while the device loads its mapping file; read on the main thread.
#pragma once

#include <string>
#include <vector>

class HIDCharacter {
public:
    // From the text between the block's tags.
    explicit HIDCharacter(const std::string& text);
    virtual ~HIDCharacter();

    // The value of the first entry whose character text equals text (whole
    // text, case-sensitive); -1 when none does.
    int getValue(const std::string& text) const;

    std::string name;
    std::string shortcut;
    std::vector<std::string> characters;  // `char` of each entry, file order
    std::vector<int> values;              // `val` of each entry, parallel to characters
};
