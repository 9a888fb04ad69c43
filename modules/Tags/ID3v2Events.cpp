// CID3v2Tag: the program's cue points, saved loops and user beat marks as
// events of the "ETCO" frame.
//
// Frame data: one time-stamp format byte (2 = milliseconds; 1 = MPEG frames,
// which is left alone), then events of 5 bytes: type, time as unsigned 32-bit
// big-endian milliseconds. Events added here stay in ascending time order;
// equal times keep the order in which they were added.
#include <cmath>

#include "ID3v2Tag.h"

namespace {

constexpr unsigned char kFormatMpegFrames = 1;
constexpr unsigned char kFormatMilliseconds = 2;
constexpr size_t kEventSize = 5;

uint32_t eventTime(const std::string& data, size_t offset) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data()) + offset + 1;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// A time in milliseconds as the frame's 32-bit field (negative and NaN give 0).
uint32_t toEventTime(double ms) {
    if (!(ms > 0))
        return 0;
    if (ms >= 4294967295.0)
        return 0xFFFFFFFFu;
    return uint32_t(ms);
}

std::string makeEvent(int type, uint32_t time) {
    std::string e(kEventSize, '\0');
    e[0] = char(type);
    e[1] = char(time >> 24);
    e[2] = char(time >> 16);
    e[3] = char(time >> 8);
    e[4] = char(time);
    return e;
}

} // namespace

double CID3v2Tag::getFromETCO(int type, int n) {
    int index = -1;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i]->id == "ETCO") {
            index = int(i);
            break;
        }
    if (index < 0)
        return -1;
    std::string& data = frames[index]->data;
    if (data.size() < 2 || (unsigned char)data[0] == kFormatMpegFrames)
        return -1;
    if ((unsigned char)data[0] == ETCO_CUE)
        data.insert(data.begin(), char(kFormatMilliseconds));  // frame written without its format byte
    for (size_t offset = 1; offset + 4 < data.size(); offset += kEventSize) {
        if ((unsigned char)data[offset] != (unsigned char)type)
            continue;
        if (n-- == 0)
            return double(eventTime(data, offset));
    }
    return -1;
}

void CID3v2Tag::addToETCO(double timeMs, int type) {
    const std::string* current = getFrame("ETCO", true, 0);
    std::string data = current ? *current : std::string();
    const uint32_t time = toEventTime(timeMs);
    const std::string event = makeEvent(type, time);
    if (data.size() < 2) {
        data = std::string(1, char(kFormatMilliseconds)) + event;
    } else if ((unsigned char)data[0] == kFormatMpegFrames) {
        return;
    } else {
        bool inserted = false;
        size_t offset = 1;
        for (; offset + 4 < data.size(); offset += kEventSize) {
            const uint32_t t = eventTime(data, offset);
            if (t == time && (unsigned char)data[offset] == (unsigned char)type)
                return;
            if (t > time) {
                data.insert(offset, event);
                inserted = true;
                break;
            }
        }
        if (!inserted) {
            if (offset < data.size())  // stray bytes that form no whole event
                data = std::string(1, char(kFormatMilliseconds)) + event;
            else
                data += event;
        }
    }
    setFrame("ETCO", &data);
}

void CID3v2Tag::removeFromETCO(double timeMs, int type) {
    for (CID3Frame* f : frames) {
        if (f->id != "ETCO")
            continue;
        std::string& data = f->data;
        if (data.size() <= 1 || (unsigned char)data[0] == kFormatMpegFrames)
            return;
        const uint32_t time = toEventTime(timeMs);
        for (size_t offset = 1; offset + 4 < data.size(); offset += kEventSize) {
            if ((unsigned char)data[offset] == (unsigned char)type && eventTime(data, offset) == time) {
                data.erase(offset, kEventSize);
                modified = true;
                return;
            }
        }
        return;
    }
}
