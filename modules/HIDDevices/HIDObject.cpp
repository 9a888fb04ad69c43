// See HIDObject.h.
#include "HIDObject.h"

#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "modTools.h"

#include <algorithm>
#include <cstdio>

// Converts between the byte texts of a mapping file and vectors of numbers, and on top of that
// reads an object from XML text and writes it back. The reader and the writer share one token
// table, so both directions stay in step. The HIDObject constructor takes out the condition first,
// then reads the plain settings, then the byte patterns of each alternative; reading these also
// notes 14-bit use and the character mapping on the object. getXML needs that mapping to restore X
// tokens. Keyboard devices take a separate path, where a pattern is a press flag followed by
// characters.
int patternHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Any other character counts as digit 0, so a malformed pair still yields a number: "G5" gives
    // 16 * 0 + 5 = 5.
    return 0;
}

namespace {

// Two-character placeholder tokens, in the reader's order.
struct tPatternToken {
    const char* text;
    int code;
    // Set for the low-byte tokens; reading one raises the caller's is14Bit flag.
    bool marks14Bit;
};
// Looked up before the hex value is accepted, and case-sensitive: "VA" is a token, while "va" is
// read as 0 * 16 + 10 = 10.
constexpr tPatternToken kTokens[] = {
    {"VV", PATTERN_VALUE, false},   {"VN", PATTERN_NEGATED, false},   {"VS", PATTERN_RELATIVE, false},
    {"VT", PATTERN_RELATIVE2, false}, {"VH", PATTERN_HIGH, false},    {"VL", PATTERN_LOW, true},
    {"VM", PATTERN_LOW_SIGNED, true}, {"VA", PATTERN_ANY, false},
};
// "NZ" comes after the status-nibble and X rules ("NP" is a status nibble).
constexpr tPatternToken kNonZero = {"NZ", PATTERN_NONZERO, false};

// Starts at 1 because element 0 is the press flag that readBytePattern puts in front of a keyboard
// pattern. An empty pattern gives an empty text.
std::string keyText(const std::vector<int>& pattern) {
    std::string text;
    for (size_t i = 1; i < pattern.size(); ++i)
        text += static_cast<char>(pattern[i]);
    return text;
}

// Object element names with the alternative's suffix: "" then 2, 3, 4.
std::string suffixOf(int alternative) { return alternative == 0 ? std::string() : intToStr(alternative + 1); }

} // namespace

// Sets is14Bit and mapping only when a token calls for it and never clears them, so one pair of
// variables can gather results over several calls; the caller must initialise both. Either pointer
// may be null, as may mappings.
std::vector<int> readBytePattern(const std::string& text, bool press, bool keyboard,
                                 const std::vector<HIDCharacter*>* mappings, bool* is14Bit,
                                 HIDCharacter** mapping) {
    std::vector<int> out;
    if (text.empty())
        return out;
    if (keyboard) {
        out.reserve(text.size() + 1);
        out.push_back(press ? 1 : 0);
        // The cast fixes the sign on platforms where plain char is unsigned: byte 0xE9 is stored
        // as -23 everywhere, and keyText turns it back into the same byte.
        for (char c : text)
            out.push_back(static_cast<signed char>(c));
        return out;
    }
    size_t start = 0;
    // With <= the loop may run once more at the end of the text; that piece has length 0 and adds
    // nothing, and start then passes the size.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        // Pieces of any other length are dropped, which also makes repeated spaces harmless.
        if (end - start == 2) {
            const char c0 = text[start], c1 = text[start + 1];
            int number = 16 * patternHexDigit(c0) + patternHexDigit(c1);
            bool known = false;
            for (const tPatternToken& token : kTokens)
                if (c0 == token.text[0] && c1 == token.text[1]) {
                    number = token.code;
                    if (token.marks14Bit && is14Bit)
                        *is14Bit = true;
                    known = true;
                    break;
                }
            // The digit is folded into the code by subtraction: "9P" becomes PATTERN_STATUS_NIBBLE
            // - 9, so the sixteen codes downward from that constant belong to this token.
            if (!known && c1 == 'P') {
                number = PATTERN_STATUS_NIBBLE - patternHexDigit(c0);
            } else if (!known && c0 == 'X') {
                // Only the first character of a shortcut is compared, with case, and the first
                // match wins. Without a match the hex value stays, so "XB" gives 11.
                if (mappings)
                    for (HIDCharacter* candidate : *mappings)
                        if (candidate && !candidate->shortcut.empty() && candidate->shortcut[0] == c1) {
                            number = PATTERN_MAPPED;
                            // All mapped positions share one code, so when a pattern names two
                            // mappings only the last one is remembered.
                            if (mapping)
                                *mapping = candidate;
                            break;
                        }
            } else if (!known && c0 == kNonZero.text[0] && c1 == kNonZero.text[1]) {
                number = PATTERN_NONZERO;
            }
            out.push_back(number);
        }
        start = end + 1;
    }
    return out;
}

// The reverse of readBytePattern. The mapping must be the one the reader reported, since the
// pattern itself does not say which character followed the X.
std::string writeBytePattern(const std::vector<int>& pattern, bool keyboard, const HIDCharacter* mapping) {
    if (keyboard)
        return keyText(pattern);
    std::string text;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int number = pattern[i];
        if (i > 0)
            text += ' ';
        const char* token = nullptr;
        for (const tPatternToken& candidate : kTokens)
            if (candidate.code == number)
                token = candidate.text;
        if (number == PATTERN_NONZERO)
            token = kNonZero.text;
        // The longest output is a minus sign and eight hex digits, which fits with room to spare.
        char buffer[24];
        if (token) {
            text += token;
        } else if (number == PATTERN_MAPPED && mapping && !mapping->shortcut.empty()) {
            // One character is enough, because the reader looks only at the first one of a
            // shortcut.
            text += 'X';
            text += mapping->shortcut[0];
        } else if (number <= PATTERN_STATUS_NIBBLE && number >= PATTERN_STATUS_NIBBLE - 15) {
            // The distance from the base code is the digit again, 0 to 15, so it prints as one hex
            // digit: base - 9 gives "9P".
            std::snprintf(buffer, sizeof buffer, "%xP", PATTERN_STATUS_NIBBLE - number);
            text += buffer;
        } else if (number >= 0 && number <= 255) {
            // The zero padding matters: 5 must become "05", as the reader drops a single "5".
            std::snprintf(buffer, sizeof buffer, "%02x", number);
            text += buffer;
        } else if (number < 0) {
            // Negating as unsigned avoids overflow for the smallest int. A value of -3 prints as
            // "-03", which has three characters and is skipped when read back.
            std::snprintf(buffer, sizeof buffer, "-%02x", -static_cast<unsigned>(number));
            text += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer, "%02x", number);  // above 255: never read back as such
            text += buffer;
        }
    }
    return text;
}

HIDObject::HIDObject(SkinInterface* skinInterface_, HIDDevice* device_)
    : device(device_), skinInterface(skinInterface_) {}

// Changes the caller's string, because the condition element is cut out of it. A null text leaves
// the object with its defaults.
HIDObject::HIDObject(std::string* text, SkinInterface* skinInterface_, HIDDevice* device_, bool pairHalf_)
    : device(device_), skinInterface(skinInterface_), pairHalf(pairHalf_) {
    if (!text)
        return;
    std::string lower = strtolower(*text);
    // The condition's own type and value must not be taken for the object's.
    std::string conditionLower;
    const std::string condition = getXMLElementCIFastAndRemove(*text, lower, "condition", &conditionLower);
    const std::string conditionType = getXMLElementCIFast(condition, conditionLower, "type", std::string());
    // The local string hides the field of the same name, hence this-> in the assignments. Any
    // other text leaves the field at its default.
    if (conditionType == "keyholdtime_greater")
        this->conditionType = HIDCONDITION_HOLD_GREATER;
    else if (conditionType == "keyholdtime_smaller")
        this->conditionType = HIDCONDITION_HOLD_SMALLER;
    conditionValue = strToDbl(getXMLElementCIFast(condition, conditionLower, "value", "0"));

    // Captures text and lower by reference, so it must be used only after the condition has been
    // removed. An absent element comes back empty.
    auto element = [&](const char* name) { return getXMLElementCIFast(*text, lower, name, std::string()); };

    // The display is found by name, ignoring case, so the device's displays must be in its list
    // before its objects are read.
    const std::string displayName = element("display");
    if (device && !displayName.empty())
        for (HIDDisplay* candidate : device->displays)
            if (candidate && strIsEqualCI(candidate->name, displayName)) {
                display = candidate;
                break;
            }
    flashLength = strToDbl(element("flash_length"));
    flashOffset = strToDbl(element("flash_offset"));
    flashRatio = strToDbl(element("flash_ratio"));
    const std::string actionText = element("action");
    if (actionText == "onkeyup")
        action = HIDACTION_KEYUP;
    else if (actionText == "oncondition")
        action = HIDACTION_CONDITION;
    if (element("outputmode") == "switch")
        switchOutput = 1;
    // Type and value names can only be resolved through the skin interface; without it both fields
    // keep their defaults.
    if (skinInterface) {
        type = skinInterface->getType(element("type"));
        value = skinInterface->getValue(element("value"));
    }
    specifier = element("valuespecifier");
    invert = strToBool(element("invert"));
    // "typevariable" takes precedence and "scale" is read only when it is empty; getXML writes the
    // result as typevariable in both cases.
    std::string scaleText = element("typevariable");
    if (scaleText.empty())
        scaleText = element("scale");
    scale = strToDbl(scaleText);

    const std::string playerText = element("player");
    // "%deck%" gives the variable name "deck". The length check sends a lone "%" on to the number
    // branch.
    if (playerText.size() >= 2 && playerText.front() == '%' && playerText.back() == '%') {
        playerKind = HIDPLAYER_VARIABLE;
        playerVariable = playerText.substr(1, playerText.size() - 2);
        playerGiven = true;
    } else if (strIsEqualCI(playerText, "active") || playerText == "-1") {
        playerKind = HIDPLAYER_ACTIVE;
        playerGiven = true;
    } else if (!playerText.empty()) {
        player = strToInt(playerText);
        // Only a one-character number counts as given: "2" does, while "12" sets player to 12 but
        // leaves playerGiven unchanged.
        playerGiven = playerText.size() == 1;
    }
    const std::string maxPlayerText = element("maxplayer");
    // Tested for empty so that an absent element keeps the preset limit.
    if (!maxPlayerText.empty())
        maxPlayer = strToInt(maxPlayerText);
    playerOffset = strToInt(element("playeroffset"));
    mode = strToInt(element("mode"));
    targetByteHigh = element("targetbytehigh") == "previous";

    const bool keyboard = device && device->kind == HIDTYPE_KEYBOARD;
    for (int n = 0; n < alternatives; ++n) {
        const std::string suffix = suffixOf(n);
        const std::string both = element(("bytes" + suffix).c_str());
        // For a keyboard one element fills both directions: "a" gives up {0, 97} and down {1, 97}.
        // The other elements of this alternative are then not read.
        if (keyboard && !both.empty()) {
            hexToIntVector(both, &upPatterns[n], false);
            hexToIntVector(both, &downPatterns[n], true);
            continue;
        }
        // The press argument matters only for keyboards, where it becomes the first element; byte
        // patterns ignore it.
        hexToIntVector(element(("bytes" + suffix + "_up").c_str()), &upPatterns[n], false);
        hexToIntVector(element(("bytes" + suffix + "_down").c_str()), &downPatterns[n], true);
        hexToIntVector(both, &valuePatterns[n], true);
        hexToIntVector(element(("bytes" + suffix + "_low").c_str()), &lowPatterns[n], true);
    }
}

HIDObject::~HIDObject() {
    // Taken by reference so that the null lands in the member array. The entries must come from
    // new[] or be null.
    for (int*& states : ledStates) {
        delete[] states;
        states = nullptr;
    }
}

// Replaces out, but is14Bit and characterMapping belong to the whole object: a "VL" in one pattern
// marks the object, and the last mapping found in any pattern is the one kept.
void HIDObject::hexToIntVector(const std::string& text, std::vector<int>* out, bool press) {
    if (!out)
        return;
    const bool keyboard = device && device->kind == HIDTYPE_KEYBOARD;
    *out = readBytePattern(text, press, keyboard, device ? &device->characterMappings : nullptr, &is14Bit,
                           &characterMapping);
}

// The unnamed second parameter has no effect; the device kind alone selects the keyboard form.
std::string HIDObject::intVectorToHex(const std::vector<int>& pattern, bool) const {
    return writeBytePattern(pattern, device && device->kind == HIDTYPE_KEYBOARD, characterMapping);
}

// The active deck and a skin variable are returned directly, without playerOffset or the device's
// player map; raw therefore matters only for a fixed number.
int HIDObject::getPlayer(bool raw) const {
    if (playerKind == HIDPLAYER_ACTIVE)
        return skinInterface ? skinInterface->activeDeck.load() : 0;
    if (playerKind == HIDPLAYER_VARIABLE)
        return skinInterface && skinInterface->skin ? strToInt(skinInterface->skin->getVariable(playerVariable)) : 0;
    // Never below 0: player 0 with offset -1 gives 0, while player 1 with offset 2 gives 3, which
    // the device's map then translates.
    const int deck = std::max(0, player + playerOffset);
    if (raw || !device)
        return deck;
    return device->getPlayerMapEntry(deck);
}

std::string HIDObject::getXML() const {
    std::string xml;
    // The pointer is looked up in the device's list before its name is read, so a display that is
    // no longer listed is left out without being dereferenced.
    if (display && device)
        for (HIDDisplay* own : device->displays)
            if (own == display) {
                xml += "\t\t\t<display>" + display->name + "</display>\n";
                break;
            }
    if (conditionType != HIDCONDITION_NONE) {
        xml += "\t\t\t<condition>\n";
        xml += conditionType == HIDCONDITION_HOLD_SMALLER ? "\t\t<type>keyholdtime_smaller</type>\n"
                                                          : "\t\t<type>keyholdtime_greater</type>\n";
        xml += "\t\t<value>" + dblToStr(conditionValue, 4) + "</value>\n";
        xml += "\t\t\t</condition>\n";
    }
    // Offset and ratio are written only along with a positive length; without one they are
    // dropped.
    if (flashLength > 0)
        xml += "\t\t\t<flash_length>" + dblToStr(flashLength, 4) + "</flash_length><flash_offset>" +
               dblToStr(flashOffset, 4) + "</flash_offset><flash_ratio>" + dblToStr(flashRatio, 4) +
               "</flash_ratio>";
    if (action == HIDACTION_CONDITION)
        xml += "\t\t\t<action>oncondition</action>\n";
    else if (action == HIDACTION_KEYUP)
        xml += "\t\t\t<action>onkeyup</action>\n";
    if (switchOutput)
        xml += "\t\t\t<outputmode>switch</outputmode>\n";
    // Without a skin interface the plain numbers are written in place of names.
    const std::string typeName = skinInterface ? skinInterface->objGetTypeName(type) : intToStr(type);
    const std::string valueName = skinInterface ? skinInterface->objGetValueName(value) : intToStr(value);
    xml += "\t\t\t<type>" + typeName + "</type>\n";
    xml += "\t\t\t<value>" + valueName + "</value>\n";
    if (!specifier.empty())
        xml += "\t\t\t<valuespecifier>" + specifier + "</valuespecifier>\n";
    if (invert)
        xml += "\t\t\t<invert>yes</invert>\n";
    if (scale != 0)
        xml += "\t\t\t<typevariable>" + dblToStr(scale, 4) + "</typevariable>\n";
    if (playerKind == HIDPLAYER_VARIABLE)
        xml += "\t\t\t<player>%" + playerVariable + "%</player>\n";
    else if (playerKind == HIDPLAYER_ACTIVE)
        xml += "\t\t\t<player>active</player>\n";
    else if (playerGiven || player != 0)  // a number that counts as not given is kept too
        xml += "\t\t\t<player>" + intToStr(player) + "</player>\n";
    if (maxPlayer != 3)
        xml += "\t\t\t<maxplayer>" + intToStr(maxPlayer) + "</maxplayer>\n";
    if (playerOffset != 0)
        xml += "\t\t\t<playeroffset>" + intToStr(playerOffset) + "</playeroffset>\n";
    if (mode != 0)
        xml += "\t\t\t<mode>" + intToStr(mode) + "</mode>\n";
    if (targetByteHigh)
        xml += "\t\t\t<targetbytehigh>previous</targetbytehigh>\n";
    for (int n = 0; n < alternatives; ++n) {
        const std::string bytes = "bytes" + suffixOf(n);
        // Holds references, so the patterns are not copied; the order of the entries is the order
        // of the written elements.
        struct {
            const std::vector<int>& pattern;
            const char* ending;
        } parts[] = {{upPatterns[n], "_up"}, {downPatterns[n], "_down"}, {valuePatterns[n], ""},
                     {lowPatterns[n], "_low"}};
        // A keyboard's "bytes" element comes out as separate _up and _down elements, since reading
        // filled both patterns. Reading these back gives the same two patterns, as the press flag
        // is added again by direction.
        for (const auto& part : parts)
            if (!part.pattern.empty())
                xml += "\t\t\t<" + bytes + part.ending + ">" + intVectorToHex(part.pattern, false) + "</" + bytes +
                       part.ending + ">\n";
    }
    return xml;
}

// True as soon as one entry is pending, whichever it is.
bool HIDObject::hasTriggerActive() const {
    for (bool pending : triggerPending)
        if (pending)
            return true;
    return false;
}

// Sends the first alternative only, and nothing when that pattern is empty. Placeholder codes are
// passed on unresolved.
void HIDObject::sendBytesDown() {
    if (device && !downPatterns[0].empty())
        device->midiSendMessage(downPatterns[0], 0);
}

// Counterpart of sendBytesDown, under the same conditions, for the release pattern.
void HIDObject::sendBytesUp() {
    if (device && !upPatterns[0].empty())
        device->midiSendMessage(upPatterns[0], 0);
}
