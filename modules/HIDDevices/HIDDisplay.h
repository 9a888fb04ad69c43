// HIDDisplay: a controller's character display (block CHARACTER-DISPLAY of a
// mapping file), to which mapped text outputs send their texts once per
// frame. Two kinds:
// - segment displays: runs of characters, each sent through a byte template
//   whose X codes take mapped character codes; a text longer than the
//   display scrolls (one character per 600 ms, or 250 ms when it is 6 or
//   more characters too long), rests at its end, runs back and rests at its
//   start. Only segments whose part of the shown text changed are sent.
// - the line-display reports of three media-player families ("cdj",
//   "cdj2", "cdj900"): the text as UTF-16 in 65-byte raw reports through
//   `HIDDevice::sendRawData`; cdj and cdj900 displays of one device share
//   the device's line list and each resends the whole screen.
//
// Reading and the tab refresh are in HIDDisplay.cpp, `showText` in
// HIDDisplayOutput.cpp. Main thread only (mapping load, frame update, tab
// changes). Times are ms of `timeGetExactTime`.
#pragma once

#include <string>
#include <vector>

class HIDCharacter;
class HIDDevice;

enum enHIDDisplayType { HIDDISPLAY_SEGMENTS = 0, HIDDISPLAY_CDJ = 1, HIDDISPLAY_CDJ2 = 2, HIDDISPLAY_CDJ900 = 3 };

// Template codes of mapped characters: the display's first and second used
// mapping.
enum : int { DISPLAY_MAPPED_FIRST = -8, DISPLAY_MAPPED_SECOND = -9 };

struct tHIDDisplaySegment {
    int pos = 0;             // first character of the text shown (UTF-8 characters)
    int len = 1;             // characters shown
    int player = -1;         // deck slot served; -1 every slot
    std::vector<int> bytes;  // the message template
};

class HIDDisplay {
public:
    static constexpr int slots = 4;
    static constexpr int reportSize = 65;  // raw report buffer, byte 0 dropped on sending

    // From the text between the block's tags; X tokens of the segment
    // templates look up the device's character mappings.
    HIDDisplay(HIDDevice* device, const std::string& text);
    virtual ~HIDDisplay();

    // Shows text for the device's deck slot 0-3 (other slots do nothing);
    // deck is the program deck the slot drives (the cdj line header).
    // Virtual so that tests can watch what it is given.
    virtual void showText(const std::string& text, int slot, int deck);

    // Clears out and fills it from a segment template text.
    void hexToIntVector(const std::string& text, std::vector<int>* out);

    HIDDevice* device;                       // the owning device, not owned
    std::vector<HIDCharacter*> usedMappings; // the device's, not owned; -8 the first, -9 the second
    int type = HIDDISPLAY_SEGMENTS;
    std::string lastShown[slots];            // per slot, the text last sent by a segment display
    std::string lastGiven[slots];            // per slot, the text last given to showText
    bool allowScrolling = false;
    double scrollTime[slots] = {0, 0, 0, 0}; // ms of the last scroll step
    double scrollPos[slots] = {0, 0, 0, 0};  // character steps
    int width = 0;                           // the largest pos + len of the segments
    std::string name;                        // its last character: the line (cdj, cdj900) or display (cdj2) number
    bool refreshOnTabChange = false;
    int playerCount = 0;                     // the largest player + 1 of the segments
    std::vector<tHIDDisplaySegment> segments;

private:
    void showSegments(const std::string& text, int slot);
    void showLines(const std::string& text, int slot, int deck);
    void showCdj2(const std::string& text, int slot);
    int nameNumber() const;
};
