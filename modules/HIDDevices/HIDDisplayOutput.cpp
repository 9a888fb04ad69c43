// See HIDDisplay.h. Sending texts: segment displays with scrolling, and the
// raw line-display reports of the cdj, cdj900 and cdj2 families. Main
// thread only.
#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "PlatformIndependent.h"
#include "SkinTextBox.h"
#include "modTools.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The steps of a scrolling text: one per 600 ms for a short overhang, else
// one per 250 ms; it rests 3 steps at its end and 5 at its start.
constexpr double kSlowStepMs = 600.0;
constexpr double kFastStepMs = 250.0;
constexpr int kFastOverhang = 6;
constexpr int kCdj900PauseMs = 30;  // after a cdj900 screen: the player drops reports sent faster

// The first `limit` bytes of text, shortened to a whole UTF-8 character.
std::string cutBytes(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// UTF-16 code units, low byte first.
void appendUtf16(const std::string& text, std::vector<uint8_t>* out) {
    for (char16_t unit : strUtf16FromUtf8(text)) {
        out->push_back(static_cast<uint8_t>(unit & 0xFF));
        out->push_back(static_cast<uint8_t>(unit >> 8));
    }
}

// The segment's part of t: len characters from character pos. A negative
// position or length (outside input) never fits.
std::string segmentPart(const std::string& t, const tHIDDisplaySegment& segment) {
    if (segment.pos >= 0 && segment.len >= 0 && int64_t(segment.pos) <= int64_t(t.size()) - segment.len) {
        const int start = SkinTextBox::strMoveRight(t, 0, segment.pos);
        const int end = SkinTextBox::strMoveRight(t, start, segment.len);
        return t.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    }
    return segment.pos == 0 ? t : std::string();
}

} // namespace

void HIDDisplay::showText(const std::string& text, int slot, int deck) {
    if (slot < 0 || slot >= slots)
        return;
    switch (type) {
    case HIDDISPLAY_CDJ:
    case HIDDISPLAY_CDJ900:
        showLines(text, slot, deck);
        break;
    case HIDDISPLAY_CDJ2:
        showCdj2(text, slot);
        break;
    default:
        showSegments(text, slot);
        break;
    }
}

int HIDDisplay::nameNumber() const {
    if (name.empty())
        return 0;
    const char last = name.back();
    return last >= '0' && last <= '9' ? last - '0' : 0;
}

void HIDDisplay::showSegments(const std::string& text, int slot) {
    const double now = timeGetExactTime();
    if (text != lastGiven[slot]) {
        lastGiven[slot] = text;
        scrollTime[slot] = now;
        scrollPos[slot] = 0;
    }
    std::string shown = text;
    const int length = static_cast<int>(text.size());
    if (allowScrolling && length > width) {
        const int o = length - width;
        double pos = scrollPos[slot] + (now - scrollTime[slot]) / (o < kFastOverhang ? kSlowStepMs : kFastStepMs);
        scrollPos[slot] = pos;
        if (pos > 2.0 * o + 8 || pos < 0) {
            pos = 0;
            scrollPos[slot] = 0;
        }
        if (pos > 2.0 * o + 3)
            shown = text;
        else if (pos > o + 3)
            shown = text.substr(static_cast<size_t>(2.0 * o + 3 - pos));
        else if (pos > o)
            shown = text.substr(static_cast<size_t>(o));
        else
            shown = text.substr(static_cast<size_t>(pos));
        scrollTime[slot] = now;
    }
    if (shown == lastShown[slot])
        return;
    for (const tHIDDisplaySegment& segment : segments) {
        if (segment.player >= 0 && segment.player != slot)
            continue;
        std::string part = segmentPart(shown, segment);
        if (part == segmentPart(lastShown[slot], segment))
            continue;
        if (part.empty())
            part = segment.len == 2 ? "  " : segment.len == 1 ? " " : std::string();
        std::vector<int> message;
        message.reserve(segment.bytes.size());
        size_t k = 0;  // the running index of the -8 codes
        for (int code : segment.bytes) {
            if (code == DISPLAY_MAPPED_SECOND) {
                message.push_back(usedMappings.size() > 1 ? usedMappings[1]->getValue(part) : -1);
            } else if (code == DISPLAY_MAPPED_FIRST) {
                int mapped = usedMappings.empty() ? -1 : usedMappings[0]->getValue(part);
                if (mapped < 0)
                    mapped = k < part.size() ? static_cast<unsigned char>(part[k]) : ' ';
                message.push_back(mapped);
                ++k;
            } else {
                message.push_back(code);
            }
        }
        if (device)
            device->midiSendMessage(message, slot);
    }
    lastShown[slot] = shown;
}

void HIDDisplay::showLines(const std::string& text, int slot, int deck) {
    if (text == lastGiven[slot])
        return;
    const bool cdj900 = type == HIDDISPLAY_CDJ900;
    const size_t limit = cdj900 ? 63 : 127;
    const int lineCount = cdj900 ? 4 : 6;
    const int highlighted = cdj900 ? 2 : 3;
    const int ownLine = nameNumber() - 1;
    std::vector<std::string> fallback;
    std::vector<std::string>& lines = device ? device->displayLines : fallback;
    if (static_cast<int>(lines.size()) < lineCount)
        lines.resize(static_cast<size_t>(lineCount));
    if (ownLine >= 0 && ownLine < static_cast<int>(lines.size()))
        lines[static_cast<size_t>(ownLine)] = text;

    std::vector<uint8_t> payload;
    for (int n = 0; n < lineCount; ++n) {
        const std::string& line = lines[static_cast<size_t>(n)];
        payload.push_back(static_cast<uint8_t>(n));
        uint8_t attribute = 0;
        if (n == 0)
            attribute = static_cast<uint8_t>(deck + 0x11);
        else if (n == highlighted && !line.empty())
            attribute = 0x80;
        payload.push_back(attribute);
        appendUtf16(cutBytes(line, limit), &payload);
        payload.push_back(0);
        payload.push_back(0);
    }
    constexpr size_t chunk = 58;
    const size_t packets = (payload.size() + chunk - 1) / chunk;
    uint8_t report[reportSize] = {};
    report[1] = 0x11;
    report[2] = 0x70;
    report[6] = static_cast<uint8_t>(packets);
    bool sent = false;
    for (size_t j = 0; j < packets; ++j) {
        report[5] = static_cast<uint8_t>(j + 1);
        const size_t begin = chunk * j, end = std::min(payload.size(), begin + chunk);
        std::memcpy(report + 7, payload.data() + begin, end - begin);  // a short last packet keeps the tail before
        if (device && device->sendRawData(report, reportSize))
            sent = true;
    }
    // The pause paces the player; a display whose reports reach no player
    // (not connected) has nothing to pace.
    if (cdj900 && sent)
        usleep(kCdj900PauseMs * 1000);
    lastGiven[slot] = text;
}

void HIDDisplay::showCdj2(const std::string& text, int slot) {
    if (text == lastGiven[slot])
        return;
    const int number = nameNumber();
    std::vector<uint8_t> payload;
    appendUtf16(text.size() >= 63 ? cutBytes(text, 62) : text, &payload);
    payload.push_back(0);
    payload.push_back(0);
    constexpr size_t chunk = 32;
    const size_t packets = (payload.size() + chunk - 1) / chunk;
    uint8_t report[reportSize] = {};
    report[1] = static_cast<uint8_t>(number + 1);
    report[2] = 0x60;
    int tag = static_cast<int>(packets) + 16;
    for (size_t j = 0; j < packets; ++j) {
        report[3] = static_cast<uint8_t>(tag & 0xFF);
        const size_t begin = chunk * j, end = std::min(payload.size(), begin + chunk);
        std::memcpy(report + 5, payload.data() + begin, end - begin);
        if (device)
            device->sendRawData(report, reportSize);
        tag += 16;
    }
    lastGiven[slot] = text;  // the text as given, so that a long text is not sent again every frame
}
