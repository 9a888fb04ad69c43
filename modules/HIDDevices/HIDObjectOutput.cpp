// See HIDObject.h. The output side of a mapped object: each frame the device
// asks the output objects of the current tabs to bring the controller in line
// with the program's state. An object sends only when what it shows changed
// since it last sent for that deck (`lastOutput`), measured in the output's
// own resolution: on/off for buttons, 0-127 (or 14-bit) steps for values and
// LED ladders, 60 positions for jog rings. Texts go to the object's display,
// which decides itself what changed.
//
// Decks: a call for slot k serves the controller decks p from..to-1 (see
// `handleOutput`); the program deck asked is playerMap[p]. Only p in 0-3 with
// a map entry in 0-3 is served, since `lastOutput` and `ledStates` keep four.
//
// Main thread only (the frame tick, under the application's controls lock).
// The values read may be changed meanwhile by MIDI input; for a display that
// is harmless. `midiOutDelay` (ms) sleeps on this thread after each button
// LED message, for controllers that drop fast messages.
#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"
#include "SkinVocabulary.h"
#include "modTools.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRingLeds = 60;
constexpr double kRingTurnMs = 1800.0;     // one platter turn of the ring's marker
constexpr double kRingMarker = 0.05;       // the marker's length, part of a turn
constexpr double kRingPosition = 1.0 / 30; // the track position's length
constexpr int kRingTickEvery = 6;          // progress ticks
constexpr double kKeyTolerance = 0.01;     // mapping keys compared with 100·v

bool startsWithStatusNibble(const std::vector<int>& pattern) {
    return !pattern.empty() && pattern[0] <= PATTERN_STATUS_NIBBLE && pattern[0] >= PATTERN_STATUS_NIBBLE - 15;
}

// The mapping entries as {key read as a number, byte}, file order.
double entryKey(const HIDCharacter* mapping, size_t i) { return strToDbl(mapping->characters[i]); }

// The X code of a value output: the byte of the last entry before the first
// whose key is above 100·v.
int mappedByte(const HIDCharacter* mapping, double v) {
    if (!mapping)
        return 0;
    const double w = 100.0 * v;
    int byte = 0;
    for (size_t i = 0; i < mapping->characters.size(); ++i) {
        if (entryKey(mapping, i) > w + kKeyTolerance)
            break;
        byte = mapping->values[i];
    }
    return byte;
}

} // namespace

void HIDObject::handleOutput(int k) {
    if (!device || !skinInterface || k < 0 || k > 3)
        return;
    int from = getPlayer(true);
    int to = from + 1;
    int a = 0;
    int c = k;
    const bool displayAddressed =
        display && (display->playerCount > k ||
                    (!display->segments.empty() && startsWithStatusNibble(display->segments[0].bytes)));
    const bool channelAddressed =
        startsWithStatusNibble(downPatterns[0]) || startsWithStatusNibble(valuePatterns[0]) || displayAddressed;
    if (channelAddressed) {
        if (!playerGiven) {
            from = k;
            to = k + 1;
        }
    } else if (k == 0) {
        c = from;
    } else {
        if (downPatterns[k].empty() && valuePatterns[k].empty())
            return;
        if (!playerGiven) {
            a = k;
            from = k;
            to = k + 1;
        }
    }
    // Controller decks beyond the four that the per-deck state keeps, and
    // map entries that are no program deck, are left out.
    from = std::max(from, 0);
    to = std::min(to, 4);
    for (int p = from; p < to; ++p) {
        const int deck = device->getPlayerMapEntry(p);
        if (deck < 0 || deck > 3)
            continue;
        switch (type) {
        case SKINTYPE_TEXT:
            if (display)
                display->showText(skinInterface->getValueStr(value, &specifier, deck), c, deck);
            break;
        case SKINTYPE_BUTTON:
            outputButton(p, deck, a, c);
            break;
        case SKINTYPE_SLIDER:
        case SKINTYPE_KNOB:
            if (!valuePatterns[a].empty())
                outputValue(p, deck, a, k);
            else if (!downPatterns[a].empty() && !upPatterns[a].empty())
                outputLadder(p, deck, a);
            break;
        case SKINTYPE_JOGWHEEL:
            if (downPatterns[a].size() >= 3 && upPatterns[a].size() >= 3)
                outputJogRing(p, deck, a);
            break;
        case SKINTYPE_SPECIAL:
            skinInterface->handleSpecialHIDOutput(device, this, deck, c);
            break;
        default:
            break;  // sliderrelative, rotary, onload and the rest show nothing
        }
    }
}

void HIDObject::outputButton(int p, int deck, int a, int c) {
    bool on = skinInterface->getValueBool(value, &specifier, deck, nullptr);
    if (!on && value == SKINVALUE_TABSELECTTEMPORARY)
        on = device->isActiveTab(specifier, deck, true);
    if (!on && value == SKINVALUE_TABSELECT)
        on = device->isActiveTab(specifier, deck, false);
    if (!on && flashLength > 0) {
        // Blinks while the value is off: lit for the first flashRatio of each period.
        const double t = timeGetExactTime() + flashOffset;
        on = t - flashLength * std::floor(t / flashLength) < flashRatio * flashLength;
    }
    if (switchOutput) {
        // A toggling LED: the same message switches it on and off.
        if (on ? lastOutput[p] != 1 : lastOutput[p] == 1) {
            device->midiSendMessage(downPatterns[a], c);
            lastOutput[p] = on ? 1 : 0;
        }
        return;
    }
    const int wanted = on ? 1 : 0;
    if (lastOutput[p] == wanted)
        return;
    const std::vector<int>& message = on ? downPatterns[a] : upPatterns[a];
    if (device->midiSendMessage(message, c))
        lastOutput[p] = wanted;  // a failed send is tried again next frame
    if (device->midiOutDelay > 0)
        usleep(static_cast<useconds_t>(device->midiOutDelay) * 1000);
}

void HIDObject::outputValue(int p, int deck, int a, int k) {
    double v = skinInterface->getValueDblRelative(value, &specifier, deck);
    if (invert)
        v = 1.0 - v;
    v = std::clamp(v, 0.0, 1.0);  // a data byte above 127 would be read as a status byte
    int hi = 0, lo = 0;
    const bool fourteenBit = !lowPatterns[k].empty() || is14Bit;
    if (fourteenBit) {
        hi = static_cast<int>(128.0 * v);
        lo = static_cast<int>((128.0 * v - hi) * 127.0 + 0.5);
        if (hi > 127) {  // v = 1: the top of the 14-bit range
            hi = 127;
            lo = 127;
        }
    } else {
        hi = static_cast<int>(127.0 * v + 0.5);
    }
    const int code = hi * 128 + lo;
    if (code == lastOutput[p])
        return;
    lastOutput[p] = code;
    if (scale == 0)
        scale = 1.0;  // for good, as the input side does

    std::vector<int> message;
    message.reserve(valuePatterns[a].size());
    for (int number : valuePatterns[a]) {
        switch (number) {
        case PATTERN_VALUE:
        case PATTERN_HIGH:
            message.push_back(hi);
            break;
        case PATTERN_LOW:
            message.push_back(lo);
            break;
        case PATTERN_LOW_SIGNED: {
            // The value as a 16-bit two's-complement number: this code takes
            // its low byte, a later VH or VV its high byte.
            double x = skinInterface->getValueDbl(value, &specifier, deck) * scale;
            if (x < 0)
                x += 65536.0;
            x = x / 65536.0 * 256.0;
            hi = static_cast<int>(x);
            lo = static_cast<int>((x - hi) * 256.0 + 0.5);
            message.push_back(lo);
            break;
        }
        case PATTERN_ANY: {
            // The value itself in the device's range; negative values as two's
            // complement of 7 (or, 14-bit, 14) bits.
            const double range = device->valueRange;
            double x = skinInterface->getValueDbl(value, &specifier, deck) * scale;
            if (x < 0)
                x += fourteenBit ? range * range : range;
            hi = static_cast<int>(x / range);
            lo = static_cast<int>((x / range - hi) * range + 0.5);
            message.push_back(lowPatterns[a].empty() ? static_cast<int>(x) : hi);
            break;
        }
        case PATTERN_MAPPED:
            message.push_back(mappedByte(characterMapping, v));
            break;
        default:
            message.push_back(number);
            break;
        }
    }
    device->midiSendMessage(message, p);
    if (lowPatterns[a].empty())
        return;
    message.clear();
    for (int number : lowPatterns[a])
        message.push_back(number == PATTERN_LOW || number == PATTERN_ANY ? lo : number);
    device->midiSendMessage(message, p);
}

void HIDObject::outputLadder(int p, int deck, int a) {
    double v = skinInterface->getValueDblRelative(value, &specifier, deck);
    if (invert)
        v = 1.0 - v;
    const int code = static_cast<int>(127.0 * v + 0.5);
    if (code == lastOutput[p])
        return;
    lastOutput[p] = code;
    if (!characterMapping)
        return;
    const bool bar = std::fabs(scale) < 0.1;
    const bool centre = std::fabs(scale - 1.0) < 0.1;
    std::vector<int> message;
    for (size_t i = 0; i < characterMapping->characters.size(); ++i) {
        const double key = entryKey(characterMapping, i) - kKeyTolerance;
        bool lit = false;
        if (bar)
            lit = key <= 100.0 * v;
        else if (centre)
            lit = v > 0.5 ? key <= 100.0 * (v - 0.5) : (i == 0 || 100.0 * (v + 0.5) <= key);
        message = lit ? downPatterns[a] : upPatterns[a];
        for (int& number : message)
            if (number == PATTERN_MAPPED)
                number = characterMapping->values[i];
        device->midiSendMessage(message, p);  // every entry, on every change
    }
}

void HIDObject::outputJogRing(int p, int deck, int a) {
    const double x = skinInterface->getValueDbl(value, &specifier, deck);  // the platter position, ms
    if (!ledStates[p]) {
        ledStates[p] = new int[kRingLeds];
        std::fill(ledStates[p], ledStates[p] + kRingLeds, -1);
    }
    const double r = (x - kRingTurnMs * std::trunc(x / kRingTurnMs)) / kRingTurnMs;
    const int n = static_cast<int>(kRingLeds * r);
    if (n == lastOutput[p])
        return;
    lastOutput[p] = n;
    const std::string noSpecifier;
    const double e = skinInterface->getValueDblRelative(skinInterface->getValue("timeelapsed"), &noSpecifier, deck);

    std::vector<int> message(downPatterns[a].begin(), downPatterns[a].begin() + 3);
    int* states = ledStates[p];
    for (int i = 0; i < kRingLeds; ++i, ++message[1]) {
        const double f = double(i) / kRingLeds;
        const bool lit = (r <= f && f <= r + kRingMarker) || (e <= f && f <= e + kRingPosition) ||
                         (i % kRingTickEvery == 0 && f < e);
        if (lit && states[i] != 1) {
            message[2] = downPatterns[a][2];
            device->midiSendMessage(message, p);
            states[i] = 1;
        } else if (!lit && states[i] != 0) {
            message[2] = upPatterns[a][2];
            device->midiSendMessage(message, p);
            states[i] = 0;
        }
    }
}
