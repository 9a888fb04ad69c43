// CID3v2Tag: reading an ID3v2.2, 2.3 or 2.4 tag from the start of a file.
//
// The tag header and every frame size come from an untrusted file: the body
// read is bounded by the file's size and by the format's own limit, every
// frame size is checked against the bytes left, and the walk always advances,
// so malformed tags end the walk early instead of reading past the buffer.
// Offsets and sizes are bytes within the tag body.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "modTools.h"

namespace {

// ID3v2.2 three-character frame ids and their ID3v2.3/2.4 counterparts.
struct tFrameIdMap {
    const char* v22;
    const char* v23;
};
constexpr tFrameIdMap kV22FrameIds[] = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPB", "TPUB"}, {"TCM", "TCOM"}, {"TPA", "TPOS"},
    {"COM", "COMM"}, {"PIC", "APIC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TKE", "TKEY"},
    {"TOT", "TOAL"}, {"TCO", "TCON"}, {"TYE", "TYER"}, {"TLE", "TLEN"}, {"TRK", "TRCK"},
    {"POP", "POPM"}, {"WAF", "WOAF"}, {"WCM", "WCOM"}, {"TXX", "TXXX"}, {"WXX", "WXXX"},
    {"UFI", "UFID"},
};

// Header flags a readable tag may carry: none, footer present, unsynchronised.
constexpr unsigned char kAcceptedHeaderFlags[] = {0x00, 0x10, 0x80};
constexpr unsigned char kUnsyncFlag = 0x80;

// The largest body the 28-bit size field of the format can describe.
constexpr size_t kMaxTagBody = size_t(1) << 28;
// More frames than any real tag holds; the walk stops there so that a body of
// tiny frames cannot make memory grow far beyond the file's size.
constexpr size_t kMaxFrames = 100000;

// Size of four bytes of 7 bits each, most significant first. The bytes are
// taken whole (not masked), as other programs have written them.
size_t sevenBitSize(const unsigned char* b) {
    return (size_t(b[0]) << 21) + (size_t(b[1]) << 14) + (size_t(b[2]) << 7) + size_t(b[3]);
}

// Removes the 00 of every FF 00 pair in place; returns the new length.
size_t undoUnsynchronisation(unsigned char* body, size_t length) {
    size_t out = 0;
    for (size_t in = 0; in < length; ++in) {
        body[out++] = body[in];
        if (body[in] == 0xFF && in + 1 < length && body[in + 1] == 0x00)
            ++in;
    }
    return out;
}

std::string bytes(const unsigned char* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Data cut before its text terminator: the first zero byte for encodings 0
// and 3, the first 00 00 pair at an even offset for the UTF-16 encodings.
// Returns what was cut off.
std::string cutAtTerminator(std::string& data, unsigned char encoding) {
    size_t at = std::string::npos;
    if (encoding == ID3_ENC_UTF16 || encoding == ID3_ENC_UTF16BE) {
        for (size_t i = 0; i + 1 < data.size() && at == std::string::npos; i += 2)
            if (data[i] == 0 && data[i + 1] == 0)
                at = i;
    } else {
        at = data.find('\0');
    }
    if (at == std::string::npos)
        return std::string();
    std::string cut = data.substr(at);
    data.resize(at);
    return cut;
}

// Removes one trailing 00 00 pair; returns what was removed.
std::string removeTrailingPair(std::string& data) {
    if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0)
        return std::string();
    data.resize(data.size() - 2);
    return std::string(2, '\0');
}

// Splits a "COMM" body of n >= 5 bytes into additional header (encoding,
// language, description and terminator) and data (the comment text).
void splitComment(CID3Frame& f, const unsigned char* body, size_t n) {
    const unsigned char enc = body[0];
    const std::string lang = bytes(body + 1, 3);
    std::string d = bytes(body + 4, n - 4);
    const std::string zeroPair("\0\0", 2);
    if (enc == ID3_ENC_LATIN1 || enc == ID3_ENC_UTF8) {
        f.ah = std::string(1, char(enc)) + lang;
        const size_t p = d.find('\0');
        if (p != std::string::npos && p + 1 != d.size()) {
            f.ah += d.substr(0, p + 1);
            f.data = d.substr(p + 1);
        } else {
            f.ah.push_back('\0');
            f.data = d;
        }
        while (!f.data.empty() && f.data.back() == 0) {
            f.data.pop_back();
            f.tail.push_back('\0');
        }
    } else if (enc == ID3_ENC_UTF16 && n >= 6) {
        f.ah = std::string(1, char(enc)) + lang;
        const unsigned char d0 = (unsigned char)d[0], d1 = (unsigned char)d[1];
        if ((d0 == 0xFF && d1 == 0xFE) || (d0 == 0xFE && d1 == 0xFF)) {
            f.ah += d.substr(0, 2);
            d.erase(0, 2);
        } else if (d0 == 0) {
            // The form this program once wrote: one zero byte as description.
            f.ah.push_back('\0');
            d.erase(0, 1);
        }
        size_t p = d.find(zeroPair);
        if (p != std::string::npos && p + 2 != d.size()) {
            p += (p % 2 == 0) ? 2 : 3;
            f.ah += d.substr(0, p);
            d.erase(0, p);
        } else {
            f.ah += zeroPair;
        }
        f.tail = removeTrailingPair(d);
        f.data = d;
    } else if (enc == ID3_ENC_UTF16BE) {
        f.ah = std::string(1, char(enc)) + lang;
        const size_t p = d.find(zeroPair);
        if (p != std::string::npos && p + 2 != d.size()) {
            f.ah += d.substr(0, p + 2);
            d.erase(0, p + 2);
        } else {
            f.ah += zeroPair;
        }
        f.tail = removeTrailingPair(d);
        f.data = d;
    } else {
        // No usable encoding byte (or a UTF-16 comment too short for a mark).
        f.ah = std::string("\0eng", 4);
        std::string data = bytes(body + 1, n - 1);
        if (data.compare(0, 3, "eng") == 0)
            data.erase(0, 3);
        const size_t p = data.find('\0');
        if (p != std::string::npos && p + 1 != data.size()) {
            if (data[p + 1] == 0) {
                f.tail = data.substr(p);
                data.resize(p);
            } else {
                f.ah += data.substr(0, p + 1);
                data.erase(0, p + 1);
            }
        } else {
            f.ah.push_back('\0');
        }
        if (f.tail.empty() && !data.empty() && data.back() == 0) {
            data.pop_back();
            f.tail = std::string(1, '\0');
        }
        f.data = data;
    }
}

// Replaces a numeric ID3v1 genre ("(17)", "17") by its name.
void mapGenre(CID3Frame& f) {
    const std::vector<std::string>& genres = CID3v2Tag::id3v1Genres;
    if (genres.empty())
        return;
    const std::string text = *f.getString();
    bool numeric = false;
    int number = 0;
    if (text.size() > 2 && text.front() == '(' && text.back() == ')') {
        numeric = true;
        number = strToInt(text.substr(1, text.size() - 2));
    } else if (text.size() == 1 || text.size() == 2) {
        numeric = std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
        number = numeric ? strToInt(text) : 0;
    }
    if (!numeric || number <= 0 || size_t(number) >= genres.size())
        return;
    f.data = genres[size_t(number)];
    f.textCache.clear();
    f.tail.clear();
    f.ah = std::string(1, '\0');
}

// Splits a frame body into additional header and data by frame kind.
void splitBody(CID3Frame& f, const unsigned char* body, size_t n) {
    if (n == 0)
        return;
    const std::string& id = f.id;
    const bool keepsTerminators = id.size() > 1 && id[1] == 'X';
    if (isUrlFrameId(id)) {
        // No encoding byte: the body is the URL, kept byte for byte so that a
        // rewrite gives it back unchanged. A leading 0 or 3 is an encoding
        // byte that older writers (this program's among them) put in front.
        const size_t skip = (body[0] == ID3_ENC_LATIN1 || body[0] == ID3_ENC_UTF8) ? 1 : 0;
        f.data = bytes(body + skip, n - skip);
    } else if (id[0] == 'T' || id[0] == 'W') {
        if (body[0] > 3) {
            f.data = bytes(body, n);
            if (!keepsTerminators)
                f.tail = cutAtTerminator(f.data, ID3_ENC_LATIN1);
            f.ah = std::string(1, '\0');
        } else {
            f.ah = std::string(1, char(body[0]));
            f.data = bytes(body + 1, n - 1);
            if (!keepsTerminators)
                f.tail = cutAtTerminator(f.data, body[0]);
        }
        if (id == "TCON")
            mapGenre(f);
    } else if (id == "COMM") {
        if (n >= 5) {
            splitComment(f, body, n);
        } else {
            f.ah = std::string(1, char(body[0])) + "eng" + std::string(1, '\0');
            f.data = bytes(body + 1, n - 1);
        }
    } else {
        f.data = bytes(body, n);
    }
}

// An ID3v2.2 picture (encoding, three-letter format, type, description,
// picture) in the ID3v2.3 layout (encoding, MIME type, 0, type, …).
void convertV22Picture(CID3Frame& f) {
    if (f.data.size() <= 5)
        return;
    const std::string format = f.data.substr(1, 3);
    std::string mime;
    if (strIsEqualCI(format, "jpg"))
        mime = "image/jpeg";
    else if (strIsEqualCI(format, "png"))
        mime = "image/png";
    else if (format == "-->")
        mime = "-->";
    else
        mime = "image/" + format;
    f.data = f.data.substr(0, 1) + mime + std::string(1, '\0') + f.data.substr(4);
}

} // namespace

std::string CID3v2Tag::getID3v24From23Frame(const std::string& id) {
    if (id.size() != 3)
        return id;
    if (id == std::string(3, '\0'))
        return std::string(4, '\0');
    for (const tFrameIdMap& m : kV22FrameIds)
        if (id == m.v22)
            return m.v23;
    return id + " ";
}

bool CID3v2Tag::readFromID3v2(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* file = fileOpen(filePath, "rb", &size);
    if (!file)
        return false;
    fileSize = (unsigned long)size;
    unsigned char header[10];
    if (size < 10 || std::fread(header, 1, 10, file) != 10 || std::memcmp(header, "ID3", 3) != 0 ||
        header[3] < 2 || header[3] > 4 ||
        std::find(std::begin(kAcceptedHeaderFlags), std::end(kAcceptedHeaderFlags), header[5]) ==
            std::end(kAcceptedHeaderFlags)) {
        std::fclose(file);
        return false;
    }
    version = header[3];
    headerFlags = header[5];
    // A size past the end of the file is cut to the bytes present.
    const size_t bodySize = std::min(sevenBitSize(header + 6), size_t(size - 10));
    if (bodySize > kMaxTagBody) {
        std::fclose(file);
        return false;
    }
    std::vector<unsigned char> body(bodySize);
    const size_t got = bodySize ? std::fread(body.data(), 1, bodySize, file) : 0;
    std::fclose(file);
    size_t length = got;
    if (headerFlags & kUnsyncFlag)
        length = undoUnsynchronisation(body.data(), length);
    return readFromID3v2(body.data(), length);
}

bool CID3v2Tag::readFromID3v2(const unsigned char* body, size_t length) {
    tagLength = (int)std::min(length, size_t(INT32_MAX));
    const size_t headerLength = version == 2 ? 6 : 10;
    size_t offset = 0;
    // The walk goes on while a frame header and at least one body byte fit
    // (six-byte headers in version 2.2, ten bytes otherwise).
    size_t count = 0;
    while (body && offset + headerLength < length && count++ < kMaxFrames) {
        const unsigned char* h = body + offset;
        std::string id = version == 2 ? getID3v24From23Frame(bytes(h, 3)) : bytes(h, 4);
        if (id == std::string(4, '\0'))
            break;  // padding
        const unsigned char* sizeBytes = h + (version == 2 ? 3 : 4);
        if (sizeBytes[0] & 0x80)
            break;
        size_t frameSize;
        int frameFlags = 0;
        if (version == 2) {
            frameSize = (size_t(sizeBytes[0]) << 16) | (size_t(sizeBytes[1]) << 8) | sizeBytes[2];
        } else {
            frameSize = version == 4 ? sevenBitSize(sizeBytes)
                                     : (size_t(sizeBytes[0]) << 24) | (size_t(sizeBytes[1]) << 16) |
                                           (size_t(sizeBytes[2]) << 8) | sizeBytes[3];
            frameFlags = h[8] * 256 + h[9];
        }
        if (frameSize > length - offset - headerLength)
            break;  // runs past the body: dropped
        auto* f = new CID3Frame;
        f->id = std::move(id);
        f->flags = frameFlags;
        splitBody(*f, h + headerLength, frameSize);
        if (version == 2 && f->id == "APIC")
            convertV22Picture(*f);
        frames.push_back(f);
        offset += headerLength + frameSize;
    }
    const std::string* title = getFrame("TIT2");
    const std::string* artist = getFrame("TPE1");
    return title && !title->empty() && artist && !artist->empty();
}
