// See HIDObject.h.
#include "HIDObject.h"

#include "HIDDevice.h"

HIDObject::HIDObject(SkinInterface* skinInterface_, HIDDevice* device_)
    : device(device_), skinInterface(skinInterface_) {}

HIDObject::~HIDObject() = default;

// Mapped control input fills this in.
bool HIDObject::handleMessage(const std::vector<int>&, int, double) { return false; }

// Mapped control output fills this in.
void HIDObject::handleOutput(int) {}

// Mapped control input (hold conditions) fills this in.
void HIDObject::handleTrigger() {}

bool HIDObject::hasTriggerActive() const {
    for (bool pending : triggerPending)
        if (pending)
            return true;
    return false;
}

void HIDObject::sendBytesDown() {
    if (device && !downPatterns[0].empty())
        device->midiSendMessage(downPatterns[0], 0);
}

void HIDObject::sendBytesUp() {
    if (device && !upPatterns[0].empty())
        device->midiSendMessage(upPatterns[0], 0);
}
