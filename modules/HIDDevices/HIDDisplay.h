// HIDDisplay: a controller's character display (block CHARACTER-DISPLAY of a
// mapping file), to which mapped text outputs send their texts.
//
// This file holds what the mapping file and the tab refresh use: the display
// is found by name, and a tab change clears it when refreshontabchange is
// set. Segments, scrolling and the media-player reports come with the
// controller output work, which fills in `showText` (virtual so that tests
// can watch what it is given). Main thread only.
#pragma once

#include <string>

class HIDDevice;

class HIDDisplay {
public:
    // From the text between the block's tags.
    HIDDisplay(HIDDevice* device, const std::string& text);
    virtual ~HIDDisplay();

    // Shows text for the device's deck slot 0-3; deck is the program deck
    // the slot drives. The controller output work fills this in.
    virtual void showText(const std::string& text, int slot, int deck);

    HIDDevice* device;  // the owning device, not owned
    std::string name;
    bool refreshOnTabChange = false;
};
