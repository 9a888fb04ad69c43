// See HIDDisplay.h.
#include "HIDDisplay.h"

#include "modTools.h"

HIDDisplay::HIDDisplay(HIDDevice* device_, const std::string& text) : device(device_) {
    std::string lower = strtolower(text);
    name = getXMLElementCIFast(text, lower, "name", std::string());
    refreshOnTabChange = strToBool(getXMLElementCIFast(text, lower, "refreshontabchange", "no"));
}

HIDDisplay::~HIDDisplay() = default;

// The controller output work fills this in.
void HIDDisplay::showText(const std::string&, int, int) {}
