// The cover report of controllers with displays (VellmixControllerDisplays.cpp).
// Main thread.
#pragma once

#include <cstdint>
#include <vector>

class CPicture;
class HIDDevice;

// The cover as JPEG at the first quality (85 first, then lower) whose
// payload, the 2 length bytes and the JPEG, fits the 255 chunks of 58 bytes
// that the report can count. Empty when it never fits (*tooLarge set) or
// when it cannot be encoded (*tooLarge clear).
std::vector<uint8_t> controllerCoverJpeg(CPicture* picture, bool* tooLarge);
// Sends the cover in reports 0x12 0x30; without a picture, or when the
// picture never fits, one report with chunk 1 of 1 and no payload (the
// display clears its picture).
void sendControllerCover(HIDDevice* device, CPicture* picture);
