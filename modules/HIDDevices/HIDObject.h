// HIDObject: one mapped control of a controller: the byte patterns of its
// four alternatives, the skin type and value it drives, the deck it addresses
// and its hold condition. This file holds the object's data, its file form
// (read from and written back to an object block of a mapping file) and the
// byte-pattern reader and writer. The input side (`handleMessage`,
// `handleTrigger`, `setPlayerMap`) is in HIDObjectInput.cpp, the output side
// (`handleOutput`: LEDs, meters, value displays, jog rings, texts) in
// HIDObjectOutput.cpp. The three are virtual so that tests can watch what
// the device offers them.
//
// Deck numbers: every deck an input would act on (channel deck +
// alternative, player + offset, the active deck, a skin variable) must lie
// in 0-3 and every player-map index in 0-15; a message that would address
// any other deck is ignored.
//
// Byte patterns: vectors of int; 0-255 are literal bytes, negative numbers
// are placeholders (the `PATTERN_` codes below). Keyboard patterns are
// [1 press or 0 release, the characters of the key text].
//
// Threads: MIDI messages reach `handleMessage` on the MIDI read thread under
// the application's controls lock; everything else runs on the main thread.
#pragma once

#include <string>
#include <vector>

class HIDCharacter;
class HIDDevice;
class HIDDisplay;
class SkinInterface;

// Placeholder codes of byte patterns.
enum : int {
    PATTERN_VALUE = -1,          // "VV"
    PATTERN_RELATIVE = -2,       // "VS" offset binary
    PATTERN_RELATIVE2 = -3,      // "VT" two's complement
    PATTERN_HIGH = -4,           // "VH"
    PATTERN_LOW = -5,            // "VL"
    PATTERN_LOW_SIGNED = -6,     // "VM"
    PATTERN_ANY = -7,            // "VA"
    PATTERN_MAPPED = -8,         // "X" + shortcut character
    PATTERN_NEGATED = -10,       // "VN"
    PATTERN_NONZERO = -11,       // "NZ"
    PATTERN_STATUS_NIBBLE = -240 // -(240 + x): "xP"
};

enum enHIDCondition { HIDCONDITION_NONE = 0, HIDCONDITION_HOLD_GREATER = 1, HIDCONDITION_HOLD_SMALLER = 2 };
enum enHIDAction { HIDACTION_PRESS = 0, HIDACTION_KEYUP = 1, HIDACTION_CONDITION = 2 };
enum enHIDPlayerKind { HIDPLAYER_NUMBER = 0, HIDPLAYER_VARIABLE = 1, HIDPLAYER_ACTIVE = 2 };

// A hexadecimal digit of a pattern token (either case); 0 for any other character.
int patternHexDigit(char c);

// The pattern language shared by objects and the device (learned messages,
// edit fields). Tokens are two characters, pieces of another length are
// skipped; see HIDObject::hexToIntVector.
std::vector<int> readBytePattern(const std::string& text, bool press, bool keyboard,
                                 const std::vector<HIDCharacter*>* mappings, bool* is14Bit,
                                 HIDCharacter** mapping);
// X tokens take the first character of mapping's shortcut; without a mapping
// (or shortcut) -8 is written as "-08", which reads back as nothing.
std::string writeBytePattern(const std::vector<int>& pattern, bool keyboard, const HIDCharacter* mapping);

class HIDObject {
public:
    static constexpr int alternatives = 4;

    HIDObject(SkinInterface* skinInterface, HIDDevice* device);
    // Reads an object block. The condition block is cut out of *text, so an
    // input_output block's second half is read without it.
    HIDObject(std::string* text, SkinInterface* skinInterface, HIDDevice* device, bool pairHalf);
    virtual ~HIDObject();
    HIDObject(const HIDObject&) = delete;
    HIDObject& operator=(const HIDObject&) = delete;

    // Offers one message for player slot 0-3; true when a value was applied.
    virtual bool handleMessage(const std::vector<int>& message, int slot, double time);
    // Builds and sends this object's outputs for player slot 0-3: only what
    // changed since the object last sent for that deck (`lastOutput`).
    // Main thread only; decks outside 0-3 are never served.
    virtual void handleOutput(int slot);
    // Serves pending hold triggers (once per frame while listed by the device).
    virtual void handleTrigger();
    bool hasTriggerActive() const;
    // Hold condition of deck d (0-3) at the clock's now.
    bool isConditionTrue(int deck) const;
    // Swaps (or, when already swapped, restores) two entries of the
    // device's player map: specifier "a-b", a part "P" standing for number.
    void setPlayerMap(const std::string& specifier, int number);

    // The first alternative's down (up) pattern through the device's
    // `midiSendMessage` (pattern, 0), when not empty.
    void sendBytesDown();
    void sendBytesUp();

    // The object's deck: the active deck, the skin variable's number, or
    // player + playerOffset (at least 0), through the device's player map
    // unless raw. -1 when the map has no such entry.
    int getPlayer(bool raw) const;

    // The pattern reader: clears out and fills it from text; sets is14Bit
    // for VL and VM and characterMapping for an X token.
    void hexToIntVector(const std::string& text, std::vector<int>* out, bool press);
    // The pattern writer; the flag does not change the text.
    std::string intVectorToHex(const std::vector<int>& pattern, bool flag) const;
    // The object block's text (Part of a tab's text).
    std::string getXML() const;

    double lastValue[4] = {-1.0, -1.0, -1.0, -1.0};  // per deck; -1 none seen yet
    int* ledStates[4] = {nullptr, nullptr, nullptr, nullptr};  // per deck, 60 jog-ring LEDs, made on first use
    double scale = 0.0;        // typevariable; 0 becomes 1.0 on first use; also a temporary tab's time-out (ms)
    double flashLength = 0.0;  // ms
    double flashRatio = 0.0;   // lit fraction of the period
    double flashOffset = 0.0;  // ms
    HIDDevice* device;                  // the owner's device, not owned
    SkinInterface* skinInterface;       // not owned
    bool triggerPending[4] = {false, false, false, false};  // per deck: a hold trigger waits
    HIDObject* partner = nullptr;       // targetbytehigh "previous": also gets the high byte
    int lowByte[4] = {0, 0, 0, 0};
    int highByte[4] = {0, 0, 0, 0};
    bool is14Bit = false;
    bool pairHalf = false;              // read from an input_output block
    std::vector<int> upPatterns[alternatives];     // bytes_up, bytes2_up ...
    std::vector<int> downPatterns[alternatives];   // bytes_down ...
    std::vector<int> valuePatterns[alternatives];  // bytes ...
    std::vector<int> lowPatterns[alternatives];    // bytes_low ...
    int type = 0;   // skin object type code
    int mode = 0;   // kept for the file only
    int value = 0;  // skin value code
    std::string specifier;
    int player = 0;
    int maxPlayer = 3;  // highest controller deck a channel token may address
    bool playerGiven = false;
    std::string playerVariable;
    int playerOffset = 0;
    int playerKind = HIDPLAYER_NUMBER;
    bool invert = false;
    int lastOutput[4] = {-1, -1, -1, -1};  // per deck; -1 until the first send
    HIDDisplay* display = nullptr;          // one of the device's displays
    HIDCharacter* characterMapping = nullptr;  // one of the device's mappings, set by an X token
    int switchOutput = 0;                   // 1: outputmode switch
    bool keyDown[4] = {false, false, false, false};
    double keyDownTime[4] = {0, 0, 0, 0};   // clock ms of the last press
    int conditionType = HIDCONDITION_NONE;
    double conditionValue = 0.0;            // ms
    int action = HIDACTION_PRESS;
    bool targetByteHigh = false;            // targetbytehigh "previous" was given (kept when saved)

private:
    // The output kinds of `handleOutput` for controller deck p (program deck
    // deck), alternative a, channel c and the calling slot k.
    void outputButton(int p, int deck, int a, int c);
    void outputValue(int p, int deck, int a, int k);
    void outputLadder(int p, int deck, int a);
    void outputJogRing(int p, int deck, int a);
};
