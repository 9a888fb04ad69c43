// CID3v2Tag: reading the tag of a Windows Media (ASF) file from the objects
// of its header: the Content Description strings, the Extended Content
// Description attributes and the audio stream's byte rate (for the length).
// WMA tags are read only; writing reports failure and leaves the file alone.
//
// ASF integers are little-endian; objects are a 16-byte GUID (first three
// fields little-endian, compared byte for byte), a u64 size counting the
// whole object, and the contents. Every object is read whole, bounded by its
// size and by the file, and every field inside it by the object, so damaged
// sizes end the walk or skip a field, never read beyond the data.
// Runs on the caller's thread on a tag only it uses.
#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstring>
#include <vector>

#include "ChunkFile.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "modTools.h"

using namespace chunkfile;

namespace {

constexpr size_t kObjectHeader = 24;          // GUID, u64 size
constexpr size_t kHeaderObjectFields = 30;    // header object: GUID, size, u32 count, 2 reserved bytes
constexpr uint64_t kMaxObjectSize = 256000;   // an object this large (e.g. a big picture) ends the walk
constexpr size_t kStreamByteRateOffset = 62;  // in a Stream Properties Object's contents (after its GUID and size)

enum enAsfObject { ASF_HEADER, ASF_STREAM_PROPERTIES, ASF_CONTENT_DESCRIPTION, ASF_EXTENDED_CONTENT_DESCRIPTION };

struct tAsfGuid {
    enAsfObject object;
    const char* guid;
};
constexpr tAsfGuid kGuids[] = {
    {ASF_HEADER, "75B22630-668E-11CF-A6D9-00AA0062CE6C"},
    {ASF_STREAM_PROPERTIES, "B7DC0791-A9B7-11CF-8EE6-00C00C205365"},
    {ASF_CONTENT_DESCRIPTION, "75B22633-668E-11CF-A6D9-00AA0062CE6C"},
    {ASF_EXTENDED_CONTENT_DESCRIPTION, "D2D0A440-E307-11D2-97F0-00A0C95EA850"},
};

// The names under which the five Content Description strings are collected.
constexpr const char* kContentDescriptionNames[5] = {"WM/Title", "WM/Author", "WM/Copyright", "WM/Description",
                                                     "WM/Rating"};

// Descriptor value types that are read.
constexpr uint16_t kValueText = 0;   // UTF-16 string
constexpr uint16_t kValueDword = 3;  // u32

// Lower-cased attribute names stored as text frames.
struct tWMAFrame {
    const char* name;
    const char* frame;
};
constexpr tWMAFrame kTextAttributes[] = {
    {"wm/track", "TRCK"}, {"wm/title", "TIT2"},       {"wm/author", "TPE1"}, {"wm/albumtitle", "TALB"},
    {"wm/description", "COMM"}, {"wm/year", "TYER"}, {"wm/genre", "TCON"},  {"wm/bpm", "TBPM"},
};
// The zero-based track number, stored one lower than it is shown.
constexpr const char* kZeroBasedTrack = "wm/track";

using tGuidBytes = std::array<unsigned char, 16>;

// The stored byte layout of a GUID written as text.
tGuidBytes guidBytes(const char* text) {
    std::string hex;
    for (const char* p = text; *p; ++p)
        if (*p != '-')
            hex.push_back(*p);
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    tGuidBytes b{};
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
        b[i] = (unsigned char)(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
    std::swap(b[0], b[3]);  // the first three fields are little-endian
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return b;
}

bool isObject(const unsigned char* guid, enAsfObject object) {
    static const std::array<tGuidBytes, std::size(kGuids)> stored = [] {
        std::array<tGuidBytes, std::size(kGuids)> all{};
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = guidBytes(kGuids[i].guid);
        return all;
    }();
    for (size_t i = 0; i < stored.size(); ++i)
        if (kGuids[i].object == object)
            return std::memcmp(guid, stored[i].data(), 16) == 0;
    return false;
}

// The attributes collected from the header, in file order: values and names
// (UTF-8, trimmed).
struct tWMATag {
    std::vector<std::string> values;
    std::vector<std::string> names;

    void add(const std::string& name, const std::string& value) {
        names.push_back(name);
        values.push_back(value);
    }
};

std::string utf16Text(const std::string& body, size_t offset, size_t length) {
    std::u16string units;
    for (size_t i = 0; i + 1 < length; i += 2)
        units.push_back(char16_t(le16(bytesOf(body, offset + i))));
    return strtrim(strFromUtf16(units.data(), units.size()));
}

// Reads the fields of an object's contents in order; every read is checked
// against the contents, and a failed one stops further reads.
class FieldReader {
public:
    explicit FieldReader(const std::string& body) : body_(body) {}
    bool ok() const { return ok_; }
    uint16_t u16() { return has(2) ? le16(bytesOf(body_, advance(2))) : 0; }
    uint32_t u32() { return has(4) ? le32(bytesOf(body_, advance(4))) : 0; }
    // UTF-8 of `length` bytes of UTF-16 text; empty when they are not there.
    std::string text(size_t length) { return has(length) ? utf16Text(body_, advance(length), length) : std::string(); }
    bool skip(size_t length) { return has(length) && (advance(length), true); }

private:
    bool has(size_t n) {
        ok_ = ok_ && n <= body_.size() - pos_;
        return ok_;
    }
    size_t advance(size_t n) {
        pos_ += n;
        return pos_ - n;
    }
    const std::string& body_;
    size_t pos_ = 0;
    bool ok_ = true;
};

void readContentDescription(const std::string& body, tWMATag& tag) {
    FieldReader r(body);
    uint16_t lengths[5];
    for (uint16_t& length : lengths)
        length = r.u16();
    for (size_t i = 0; i < 5 && r.ok(); ++i) {
        if (lengths[i] == 0)
            continue;
        const std::string value = r.text(lengths[i]);
        if (r.ok())
            tag.add(kContentDescriptionNames[i], value);
    }
}

void readExtendedContentDescription(const std::string& body, tWMATag& tag) {
    FieldReader r(body);
    const uint16_t count = r.u16();
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        const std::string name = r.text(r.u16());
        const uint16_t type = r.u16();
        const uint16_t length = r.u16();
        if (!r.ok())
            break;
        if (type == kValueText) {
            const std::string value = r.text(length);
            if (r.ok())
                tag.add(name, value);
        } else if (type == kValueDword && length >= 4) {
            const uint32_t value = r.u32();
            r.skip(length - 4);
            // Only small numbers are meaningful here (track, tempo, rating).
            if (r.ok() && value < 256)
                tag.add(name, intToStr(int(value) + (strtolower(name) == kZeroBasedTrack ? 1 : 0)));
        } else {
            r.skip(length);
        }
    }
}

} // namespace

bool CID3v2Tag::readFromWMA(const std::string& filePath) {
    path = filePath;
    ChunkFile in(filePath);
    if (!in.isOpen())
        return false;
    fileSize = (unsigned long)in.size();
    unsigned char head[kHeaderObjectFields];
    if (!in.read(0, head, 16) || !isObject(head, ASF_HEADER))
        return false;

    tWMATag attributes;
    uint32_t bytesPerSecond = 0;
    if (in.read(16, head + 16, kHeaderObjectFields - 16)) {
        const uint32_t count = le32(head + 24);
        uint64_t offset = kHeaderObjectFields;
        for (uint32_t i = 0; i < count; ++i) {
            unsigned char object[kObjectHeader];
            if (!in.read(offset, object, kObjectHeader))
                break;
            const uint64_t objectSize = le64(object + 16);
            if (objectSize == 0 || objectSize >= kMaxObjectSize || objectSize < kObjectHeader)
                break;
            const std::string body = in.bytes(offset + kObjectHeader, objectSize - kObjectHeader);
            if (isObject(object, ASF_CONTENT_DESCRIPTION))
                readContentDescription(body, attributes);
            else if (isObject(object, ASF_EXTENDED_CONTENT_DESCRIPTION))
                readExtendedContentDescription(body, attributes);
            else if (isObject(object, ASF_STREAM_PROPERTIES) && body.size() >= kStreamByteRateOffset + 4)
                bytesPerSecond = le32(bytesOf(body, kStreamByteRateOffset));
            offset += objectSize;
        }
    }
    in.close();

    float trackGain = 0, albumGain = 0, peak = 0;
    for (size_t i = 0; i < attributes.names.size(); ++i) {
        const std::string name = strtolower(attributes.names[i]);
        const std::string& value = attributes.values[i];
        bool stored = false;
        for (const tWMAFrame& m : kTextAttributes)
            if (name == m.name) {
                setFrame(m.frame, value, ID3_ENC_UTF8);
                stored = true;
            }
        if (stored)
            continue;
        if (name == "wm/replaygain_track_gain")
            trackGain = float(strToDbl(value));
        else if (name == "wm/replaygain_album_gain")
            albumGain = float(strToDbl(value));
        else if (name == "wm/replaygain_track_peak")
            peak = float(strToDbl(value));
        else if (name == "wm/shareduserrating")
            setRating(int(std::clamp<int64_t>(int64_t(strToInt(value)) * 255 / 99, 0, 255)));
    }
    if (bytesPerSecond != 0) {
        const float lengthMs = float(fileSize) / (float(bytesPerSecond) / 1000.0f);
        if (lengthMs < 2147483648.0f)
            setFrame("TLEN", intToStr(int(lengthMs)), ID3_ENC_UTF8);
    }
    if (trackGain != 0 || albumGain != 0 || peak != 0)
        setReplayGainTag(peak, trackGain, albumGain);
    modified = false;
    return true;
}

bool CID3v2Tag::writeToWMATag(const std::string& filePath) {
    return false;  // WMA tags are read only; the file is not touched
}
