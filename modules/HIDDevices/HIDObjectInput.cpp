// The input side of a mapped control: matching one message against the
// object's four alternatives and turning a match into the skin actions a
// click or a drag on the screen would cause (press and release, a slider's
// new value, a relative or jog step, a tab switch, a player-map swap), plus
// the hold conditions and their triggers.
//
// Threads: MIDI messages arrive on the MIDI read thread under the
// application's controls lock; HID reports, keyboard messages and
// `handleTrigger` run on the main thread. The skin command layer queues
// every mutating call made off the main thread.
//
// Values: 7-bit values are byte/127 (HID byte/255); 14-bit pairs are
// high/128 + low/16384 (HID /256, /65536); relative values are steps in
// controller units. Times are clock milliseconds (`timeGetExactTime`).
#include "HIDDevice.h"
#include "HIDObject.h"
#include "PlatformIndependent.h"
#include "SkinInterface.h"
#include "modTools.h"

#include <cmath>

namespace {

// These skin value codes need a step on the device, a tab selection or a player-map swap, beside
// or in place of the plain skin call.
constexpr int kValueTabSelect = 2;
constexpr int kValueDevicePlayerMap = 19;
constexpr int kValueTabSelectTemporary = 23;

// These type codes choose how the value and low-byte sections apply a number. A type not listed
// here falls to the default case and is set directly.
constexpr int kTypeSliderRelative = 4;
constexpr int kTypeJogWheel = 5;
constexpr int kTypeRotary = 7;
constexpr int kTypeSlider2 = 16;  // soft takeover
constexpr int kTypeJogWheel2 = 17;  // absolute jog position

// The per-deck arrays have four entries, so a deck number has to pass this test before it indexes
// one.
bool validDeck(int deck) { return deck >= 0 && deck < 4; }

// What one pattern match found.
struct tMatch {
    int expected = 0;         // the expected slot; becomes the alternative on a channel token
    bool channel = false;     // a channel token matched
    int channelDeck = 0;
    // This index is taken before the player map and `channelDeck` after it. The index is what a
    // "P" in a player-map specifier stands for.
    int channelIndex = 0;     // channel + playerOffset
    bool high = false, low = false, lowSigned = false, relative = false, value = false;
    int highByte = 0, lowByte = 0;
    double v = 0.0;
};

}  // namespace

// Matches pattern against message for alternative n; false when any position
// fails (or a channel token names a deck outside 0-3 or another slot).
static bool matchPattern(const HIDObject& object, const std::vector<int>& pattern, const std::vector<int>& message,
                         int n, bool lowSection, bool hid, tMatch& m) {
    // An empty pattern never matches, so an unused section of an alternative stays silent.
    if (pattern.empty() || pattern.size() != message.size())
        return false;
    // Literal bytes first: most patterns fail there, before any map lookup.
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] >= 0 && pattern[i] != message[i])
            return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int code = pattern[i], number = message[i];
        const int b = number & 0xFF;
        if (code >= 0) {
            if (code != number)
                return false;
        } else if (code == PATTERN_NONZERO) {
            // A MIDI note-on with velocity 0 means note-off, so a press pattern with NZ in the
            // velocity place does not react to it.
            if (number == 0)
                return false;
        } else if (code <= PATTERN_STATUS_NIBBLE && code >= PATTERN_STATUS_NIBBLE - 15) {
            // The code carries the wanted high nibble: -249 gives -240 + 249 = 9, so a message
            // byte 0x92 matches, with channel 2 in its low nibble.
            if (((number >> 4) & 0x0F) != PATTERN_STATUS_NIBBLE - code)
                return false;
            const int index = (number & 0x0F) + object.playerOffset;
            if (!lowSection && index > object.maxPlayer)
                return false;
            int deck = 0;
            // A negative offset can push the index below 0. The map is not asked then and the deck
            // stays 0, so only slot 0 can match.
            if (index >= 0) {
                deck = object.device ? object.device->getPlayerMapEntry(index) : index;
                if (!validDeck(deck))  // outside the map, or a map entry that is no deck
                    return false;
            }
            // Up to here `expected` holds the calling slot, so the message is taken only in the
            // call for its own deck. Setting it to n afterwards lets the caller's `expected == n`
            // test pass for whichever alternative is being tried.
            if (deck != m.expected)
                return false;
            m.expected = n;
            m.channel = true;
            m.channelDeck = deck;
            m.channelIndex = index;
        } else {
            switch (code) {
            case PATTERN_VALUE:
                m.v = hid ? b / 255.0 : b / 127.0;
                m.value = true;
                break;
            case PATTERN_NEGATED:
                m.v = -b / 127.0;
                m.value = true;
                break;
            case PATTERN_RELATIVE:
                // The centre byte means no movement: 65 is one step up and 63 one step down, with
                // 128 as the centre for HID.
                m.v = hid ? b - 128 : b - 64;
                m.value = m.relative = true;
                break;
            case PATTERN_RELATIVE2:
                // Small bytes count up and large ones count down from the top: 1 is +1 and 127 is
                // -1, or 255 is -1 for HID.
                m.v = hid ? (b > 128 ? b - 256 : b) : (b > 64 ? b - 128 : b);
                m.value = m.relative = true;
                break;
            case PATTERN_HIGH:
                // The two halves are only collected here. The caller joins them, because the other
                // half may have come in an earlier message.
                m.highByte = b;
                m.high = true;
                break;
            case PATTERN_LOW:
                m.lowByte = b;
                m.low = true;
                break;
            case PATTERN_LOW_SIGNED:
                m.lowByte = b;
                m.low = m.lowSigned = true;
                break;
            default:  // any byte
                break;
            }
        }
    }
    return true;
}

bool HIDObject::isConditionTrue(int deck) const {
    if (!validDeck(deck))
        return false;
    // The time counts from the last press and is not reset by a release, so the release section
    // can still ask how long the key was held.
    const double held = timeGetExactTime() - keyDownTime[deck];
    switch (conditionType) {
    case HIDCONDITION_HOLD_GREATER:
        return held >= conditionValue;
    case HIDCONDITION_HOLD_SMALLER:
        return held < conditionValue;
    default:
        return true;
    }
}

void HIDObject::setPlayerMap(const std::string& specifier, int number) {
    if (!device)
        return;
    const size_t dash = specifier.find('-');
    // Exactly one dash is accepted, which also rules out negative numbers such as "-1-2".
    if (dash == std::string::npos || specifier.find('-', dash + 1) != std::string::npos)
        return;
    std::string parts[2] = {specifier.substr(0, dash), specifier.substr(dash + 1)};
    int ab[2];
    for (int i = 0; i < 2; ++i) {
        if (parts[i].empty())
            return;
        // Only a part that is exactly "P" is replaced. Both numbers are range-checked before the
        // map is touched, so a bad specifier changes nothing.
        ab[i] = parts[i] == "P" ? number : strToInt(parts[i]);
        if (ab[i] < 0 || ab[i] >= HIDDevice::playerMapSize)
            return;
    }
    const int a = ab[0], b = ab[1];
    // Entry a alone tells whether the swap is in force. With "0-1" on an untouched map, the first
    // call sets 0 to 1 and 1 to 0, and the second finds entry 0 equal to 1 and puts both back to
    // themselves.
    if (device->getPlayerMapEntry(a) == b) {
        device->setPlayerMapEntry(a, a);
        device->setPlayerMapEntry(b, b);
    } else {
        device->setPlayerMapEntry(a, b);
        device->setPlayerMapEntry(b, a);
    }
}

bool HIDObject::handleMessage(const std::vector<int>& message, int slot, double time) {
    if (!skinInterface)
        return false;
    // Nothing to do unless some pattern has the message's length.
    bool sized = false;
    for (int n = 0; n < alternatives && !sized; ++n)
        sized = upPatterns[n].size() == message.size() || downPatterns[n].size() == message.size() ||
                valuePatterns[n].size() == message.size() || lowPatterns[n].size() == message.size();
    if (!sized)
        return false;
    // Without a device the MIDI scaling is used.
    const bool hid = device && device->kind == HIDTYPE_HID;
    const std::string* spec = &specifier;
    auto press = [&](int d) { skinInterface->handleMouseClickSimple(value, spec, d, false, 1); };
    auto release = [&](int d) { skinInterface->handleMouseClickSimple(value, spec, d, true, 1); };
    auto selectTabTemporary = [&](int d, bool back, double timeout) {
        if (device)
            device->selectTabTemporary(specifier, d, back, timeout);
    };
    auto selectTab = [&](int d) {
        if (device)
            device->selectTab(specifier, d);
    };
    // The deck a section acts on; -1 when it is no deck 0-3.
    auto deckOf = [&](const tMatch& m, int n, bool firstForm) {
        int d;
        // A given player fixes the deck whatever the channel or alternative. Otherwise the
        // alternative is added to the base: channel deck 1 with n = 2 acts on deck 3, while deck 2
        // with n = 2 gives 4 and is ignored.
        if (playerGiven && !firstForm)
            d = getPlayer(false);
        else {
            const int base = m.channel ? m.channelDeck : getPlayer(false);
            d = validDeck(base) ? base + n : -1;
        }
        return validDeck(d) ? d : -1;
    };
    // The first value for a deck: the centre positions (and 65/66 of a
    // relative slider) count as the centre, anything else as itself.
    // The 65/66 positions are looked for in the value before the 7-bit
    // rescale (unscaled), which would otherwise move 66 out of reach.
    auto firstValue = [&](int d, double v, double unscaled) {
        // A first value stored as itself makes the first difference 0, so a relative slider does
        // not jump when its control is first touched. Byte 66 is stored as 0.5 although it
        // rescales to about 0.516.
        if (lastValue[d] < 0) {
            const bool centre = std::fabs(v - 0.5) < 0.01 || std::fabs(127 * unscaled - 65) < 0.01 ||
                                std::fabs(127 * unscaled - 66) < 0.01;
            lastValue[d] = centre ? 0.5 : v;
        }
        return lastValue[d];
    };
    auto softTakeover = [&](int d, double v, double z) {
        // The skin value x follows only once the controller's move from z to v passes over it,
        // within 0.001. With x at 0.80, a move from 0.30 to 0.40 does nothing, and one from 0.78
        // to 0.82 takes hold.
        const double x = skinInterface->getValueDblRelative(value, spec, d);
        if ((x <= v + 0.001 && x >= z - 0.001) || (x >= v - 0.001 && x <= z + 0.001))
            skinInterface->setValueDblRelative(value, spec, d, v);
    };

    bool result = false;
    // The gate affects the release section alone. It closes when a low-byte pattern of the
    // message's length fails to match, and the next alternative opens it again at the latest when
    // it ends without such a failure.
    bool gate = true;
    const size_t length = message.size();
    for (int n = 0; n < alternatives; ++n) {
        // An alternative without a pattern of this length does nothing but
        // open the gate (its low pattern's length differs).
        if (upPatterns[n].size() != length && downPatterns[n].size() != length &&
            valuePatterns[n].size() != length && lowPatterns[n].size() != length) {
            gate = true;
            continue;
        }
        // 1. Release.
        if (gate) {
            tMatch m;
            m.expected = slot;
            // Without a channel token `expected` is still the slot, so alternative n answers only
            // to slot n. With one it has become n.
            if (matchPattern(*this, upPatterns[n], message, n, false, hid, m) && m.expected == n) {
                const int d = deckOf(m, n, false);
                if (d >= 0) {
                    const int w = m.channel ? m.channelIndex : slot;
                    // The key counts as up even when the condition below fails, which makes
                    // `handleTrigger` drop a trigger still waiting for this deck.
                    keyDown[d] = false;
                    if (isConditionTrue(d)) {
                        // With no down pattern, or with the key-up action, nothing was pressed
                        // earlier, so the press is made here and the release below completes the
                        // click.
                        const bool pressNow = downPatterns[n].empty() || action == HIDACTION_KEYUP;
                        if (pressNow) {
                            press(d);
                            if (value == kValueTabSelectTemporary)
                                selectTabTemporary(d, false, scale);
                        }
                        // A temporary tab with a positive `scale` is left to its time-out. With 0
                        // or less it lasts as long as the key is held and is sent back here.
                        if (value != kValueTabSelectTemporary)
                            release(d);
                        else if (scale <= 0)
                            selectTabTemporary(d, true, 0);
                        // The map is changed after the click. The deck d was fixed before that, so
                        // press and release reach the same deck.
                        if (pressNow && value == kValueDevicePlayerMap)
                            setPlayerMap(specifier, w);
                        if (pressNow && value == kValueTabSelect)
                            selectTab(d);
                    }
                }
            }
        }
        // 2. Press.
        {
            tMatch m;
            m.expected = slot;
            if (matchPattern(*this, downPatterns[n], message, n, false, hid, m) && m.expected == n) {
                const int d = deckOf(m, n, false);
                if (d >= 0) {
                    const int w = m.channel ? m.channelIndex : slot;
                    keyDown[d] = true;
                    // The time must be set before the condition is tested. The hold time is then
                    // about 0, so a "greater than 500 ms" condition fails at first and a "smaller"
                    // one passes at once.
                    keyDownTime[d] = timeGetExactTime();
                    if (isConditionTrue(d)) {
                        if (action != HIDACTION_KEYUP && value != kValueTabSelectTemporary)
                            press(d);
                        // Without an up pattern no release message is expected, so the release
                        // follows straight away and the skin control does not stay pressed.
                        if (upPatterns[n].empty() && value != kValueTabSelectTemporary)
                            release(d);
                        if (action != HIDACTION_KEYUP) {
                            if (value == kValueTabSelectTemporary)
                                selectTabTemporary(d, false, scale);
                            else if (value == kValueDevicePlayerMap)
                                setPlayerMap(specifier, w);
                            else if (value == kValueTabSelect)
                                selectTab(d);
                        }
                    } else if (action == HIDACTION_CONDITION) {
                        // The hold has only begun. `handleTrigger` acts later if the key stays
                        // down long enough.
                        triggerPending[d] = true;
                    }
                }
            }
        }
        // 3. Value.
        {
            tMatch m;
            m.expected = slot;
            // If the second alternative has no value pattern, the first serves every slot: slot 2
            // with n = 0 is accepted although `expected` is 2. The button sections have no such
            // exception.
            if (matchPattern(*this, valuePatterns[n], message, n, false, hid, m) &&
                (m.expected == n || valuePatterns[1].empty())) {
                const int d = deckOf(m, n, false);
                if (d >= 0) {
                    if (m.high) {
                        // The high byte is kept per deck, because the low byte may come in its own
                        // message or belong to the partner object.
                        highByte[d] = m.highByte;
                        if (partner)
                            partner->highByte[d] = m.highByte;
                    }
                    if (m.low)
                        lowByte[d] = m.lowByte;
                    // The default is stored in the member, so later messages and the other
                    // sections see 1.0 as well.
                    if (scale == 0)
                        scale = 1.0;
                    double v = m.v;
                    if (m.high || m.low) {
                        // A half that this message lacks comes from the last one stored for the
                        // deck. MIDI bytes 64 and 0 give 0.5.
                        v = hid ? highByte[d] / 256.0 + lowByte[d] / 65536.0
                                : highByte[d] / 128.0 + lowByte[d] / 16384.0;
                        // The upper half of the range stands for negative moves, and the result is
                        // centred on 0.5. With `scale` 1, a joined 0.75 becomes -0.25 and then
                        // 0.0, while 0.25 becomes 1.0. If a low pattern exists, the function
                        // returns true after this block with only the bytes stored and no skin
                        // call made.
                        if (m.lowSigned) {
                            if (v > 0.5)
                                v -= 1.0;
                            v = 2 * v * scale + 0.5;
                        }
                        // The low-byte message completes the value.
                        if (!lowPatterns[n].empty())
                            return true;
                    }
                    double unscaled = v;
                    // The type-5 jog wheel is left out, so its steps reach the skin unstretched.
                    if (v > 0.5 && type != kTypeJogWheel)
                        v = ((v * 127 - 64) * 0.5) / 63 + 0.5;  // byte 64 at 0.5, 127 at 1.0
                    // A relative step changes its sign, while a position is mirrored, 0.25
                    // becoming 0.75. The unscaled copy is turned the same way so that the centre
                    // test sees the same direction.
                    if (invert) {
                        v = m.relative ? -v : 1 - v;
                        unscaled = m.relative ? -unscaled : 1 - unscaled;
                    }
                    // z is the deck's previous value. It has to be read before `lastValue` is
                    // overwritten at the end of this section.
                    const double z = firstValue(d, v, unscaled);
                    switch (type) {
                    case kTypeSliderRelative:
                        skinInterface->handleSliderRelative(value, spec, d, v - z);
                        break;
                    case kTypeJogWheel:
                        skinInterface->handleJogWheel(value, spec, d, v, scale, time);
                        break;
                    case kTypeRotary: {
                        // One step at `scale` 1 moves the control by 1/64 of its range, counted
                        // from its present skin value. The clamp holds it at the ends.
                        double x = skinInterface->getValueDblRelative(value, spec, d) + scale * v / 64;
                        x = x < 0 ? 0 : (x > 1 ? 1 : x);
                        skinInterface->setValueDblRelative(value, spec, d, x);
                        break;
                    }
                    case kTypeJogWheel2: {
                        // A jump across the ends is taken as the short way round: from 0.05 to
                        // 0.95 gives 0.9 - 1 = -0.1, and from 0.95 to 0.05 gives +0.1. A step of 0
                        // sends nothing.
                        double step = v - z;
                        if (v > 0.75 && z < 0.25)
                            step = (v - z) - 1;
                        else if (v < 0.25 && z > 0.75)
                            step = 1 - (z - v);
                        if (step != 0) {
                            skinInterface->handleJogWheel(value, spec, d, step, scale, time);
                            if (value == kValueTabSelectTemporary)
                                selectTabTemporary(d, false, scale);
                        }
                        break;
                    }
                    case kTypeSlider2:
                        softTakeover(d, v, z);
                        break;
                    default:
                        skinInterface->setValueDblRelative(value, spec, d, scale * v);
                        break;
                    }
                    // The value is remembered even when the soft takeover refused it, since the
                    // next crossing test starts from where the controller now stands.
                    lastValue[d] = v;
                    result = true;
                }
            }
        }
        // 4. Low byte of a 14-bit pair.
        if (!lowPatterns[n].empty()) {
            // A low pattern of another length cannot belong to this message, so it does not count
            // as a failed match.
            if (lowPatterns[n].size() != message.size()) {
                gate = true;
                continue;
            }
            tMatch m;
            m.expected = slot;
            if (!matchPattern(*this, lowPatterns[n], message, n, true, hid, m)) {
                gate = false;  // the next alternative's release section is skipped
                continue;
            }
            gate = true;
            // As in the value section, a lone first alternative serves every slot.
            if (m.expected != n && !lowPatterns[1].empty())
                continue;
            const int d = deckOf(m, n, true);
            if (d < 0)
                continue;
            lowByte[d] = m.lowByte;
            // The high byte comes from an earlier message to this object or to the one naming it
            // as partner, so a controller has to send the high byte first. High 64 with low 0
            // gives 0.5.
            double v = lowByte[d] / 16256.0 + highByte[d] / 128.0;  // 127, 127 gives exactly 1.0
            if (invert)
                v = 1 - v;
            const double z = firstValue(d, v, v);
            switch (type) {
            case kTypeRotary:
                if (scale == 0)
                    scale = 1.0;
                skinInterface->setValueDblRelative(value, spec, d,
                                                   skinInterface->getValueDblRelative(value, spec, d) + scale * v / 64);
                break;
            case kTypeJogWheel:
                skinInterface->handleJogWheel(value, spec, d, v, scale, time);
                break;
            case kTypeSliderRelative:
                skinInterface->handleSliderRelative(value, spec, d, v - z);
                break;
            case kTypeSlider2:
                softTakeover(d, v, z);
                break;
            default:
                skinInterface->setValueDblRelative(value, spec, d, v);
                break;
            }
            lastValue[d] = v;
            result = true;
        } else {
            gate = true;
        }
    }
    return result;
}

void HIDObject::handleTrigger() {
    for (int d = 0; d < 4; ++d) {
        if (!triggerPending[d])
            continue;
        // A key let go before its time cancels the trigger without any action.
        if (!keyDown[d]) {
            triggerPending[d] = false;
            continue;
        }
        if (!isConditionTrue(d))
            continue;
        // Clearing the flag first makes the trigger fire once per hold. With a limit of 500 ms and
        // a press at 1000, calls up to 1499 wait and the first one from 1500 on acts.
        triggerPending[d] = false;
        if (skinInterface) {
            // Press and release go out together as one full click, although the key is still down.
            skinInterface->handleMouseClickSimple(value, &specifier, d, false, 1);
            skinInterface->handleMouseClickSimple(value, &specifier, d, true, 1);
        }
        // A negative time-out is passed as 0. The tab then stays until the release section sends
        // it back.
        if (device && value == kValueTabSelectTemporary)
            device->selectTabTemporary(specifier, d, false, scale > 0 ? scale : 0);
        if (device && value == kValueTabSelect)
            device->selectTab(specifier, d);
    }
}
