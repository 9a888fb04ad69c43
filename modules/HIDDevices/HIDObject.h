// HIDObject: one mapped control of a controller. This file holds what the
// controller device's dispatch, HID report diffing and output walk use: the
// byte patterns of the four alternatives, the pending hold triggers and the
// connect message's sends. Reading an object from a mapping file, matching a
// message and producing outputs come with the mapped input and output; until
// then `handleMessage`, `handleOutput` and `handleTrigger` do nothing (they
// are virtual so that tests can watch what the device offers them).
//
// Threads: MIDI messages reach `handleMessage` on the MIDI read thread under
// the application's controls lock; everything else runs on the main thread.
#pragma once

#include <string>
#include <vector>

class HIDDevice;
class SkinInterface;

class HIDObject {
public:
    HIDObject(SkinInterface* skinInterface, HIDDevice* device);
    virtual ~HIDObject();

    // Offers one message for player slot 0-3; true when a value was applied.
    virtual bool handleMessage(const std::vector<int>& message, int slot, double time);
    // Builds and sends this object's outputs for player slot 0-3.
    virtual void handleOutput(int slot);
    // Serves pending hold triggers (once per frame while listed by the device).
    virtual void handleTrigger();
    bool hasTriggerActive() const;

    // The first alternative's down (up) pattern through the device's
    // `midiSendMessage` (pattern, 0), when not empty.
    void sendBytesDown();
    void sendBytesUp();

    HIDDevice* device;
    SkinInterface* skinInterface;
    bool triggerPending[4] = {false, false, false, false};  // per deck: a hold trigger waits
    std::vector<int> upPatterns[4];     // bytes_up, bytes_up2 ...
    std::vector<int> downPatterns[4];   // bytes_down ...
    std::vector<int> valuePatterns[4];  // bytes ...
    std::vector<int> lowPatterns[4];    // bytes_low ...
    int type = 0;   // skin object type code
    int value = 0;  // skin value code
    std::string specifier;
};
