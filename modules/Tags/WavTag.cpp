// CID3v2Tag: tags of RIFF WAVE files, kept in the file's own chunks:
//   "LIST" "INFO" items  title INAM, artist IART, comment ICMT, genre IGNR,
//                        web address ISRC (only when it holds one), and NITR
//                        (another DJ program's cue tree, after a "data" mark);
//   "cue "               cue points, the sample-offset field holding the cue's
//                        position as a BYTE offset into the audio data
//                        (ms x bytes per ms), as this program has always written;
//   "acid"               tempo as a 32-bit float at byte 20;
//   "rgad"               the 8 bytes of the tag's "RGAD" frame, as they are.
//
// Writing rebuilds everything before the "data" chunk: chunks this code does
// not own are copied, "cue " and "rgad" are dropped and written anew after
// them, INFO lists are rebuilt from their own items and the tag's texts whose
// items no list holds join the first list (or a new list when the file has
// none, and never a second ISRC item), a 24-byte
// acid chunk gets the tag's tempo. When the new header has the old length it
// is written in place (checked and synced); otherwise the new header and the
// audio from the "data" chunk on go to "<path>_tmp", which is synced and
// renamed over the file, so the file is either the old or the new one.
//
// All integers little-endian; offsets and sizes in bytes, cue times in ms.
// Runs on the caller's thread on a tag only it uses.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "ChunkFile.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "modTools.h"

using namespace chunkfile;

namespace {

constexpr uint32_t kMinReadableRiffSize = 17;     // smaller RIFF sizes hold no chunk
constexpr size_t kChunkHeader = 8;                // id, u32 size
constexpr size_t kFmtFields = 16;                 // format tag … bits per sample
constexpr size_t kCueEntry = 24;                  // one cue point
constexpr size_t kAcidSize = 24;
constexpr size_t kAcidTempoOffset = 20;           // 32-bit float, beats per minute
constexpr size_t kRgadSize = 8;
constexpr uint32_t kKeepOldCueWithin = 250;       // bytes: an old cue this close keeps its name and offset
constexpr size_t kMaxCuePoints = 4096;            // more than any track holds; bounds the work per file
constexpr uint64_t kMaxHeaderBytes = 256u << 20;  // chunks before the audio held in memory while writing
constexpr size_t kCopyPiece = 10u << 20;          // audio copied in pieces of this size

// The INFO items that carry tag frames, in the order a new list gets them.
struct tInfoMapping {
    const char* item;
    const char* frame;
};
constexpr tInfoMapping kInfoItems[] = {
    {"INAM", "TIT2"}, {"IART", "TPE1"}, {"ICMT", "COMM"}, {"IGNR", "TCON"}, {"ISRC", "WOAF"},
};
constexpr const char* kWebItem = "ISRC";  // mapped only when its text is a web address

// The first 20 bytes of a new acid chunk (one-shot flags, root note, beats,
// meter); the tempo follows.
constexpr unsigned char kNewAcidHead[20] = {0x11, 0, 0, 0, 0, 0x30, 0x80, 0, 0, 0,
                                            0,    0, 0, 0, 0, 0,    0,    4, 0, 4};

// The format fields that cue and length computations need; the stand-ins
// hold for files without a "fmt " chunk before the chunks that need them.
struct tWavFormat {
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint32_t byteRate = 0;
    uint16_t bits = 16;

    bool read(const std::string& body) {
        if (body.size() < kFmtFields)
            return false;
        const unsigned char* b = bytesOf(body);
        channels = le16(b + 2);
        sampleRate = le32(b + 4);
        byteRate = le32(b + 8);
        bits = le16(b + 14);
        return true;
    }
    // Bytes of audio per millisecond; 0 when the fields cannot give one.
    double bytesPerMs() const { return bits * 0.125 * (channels * double(sampleRate) / 1000.0); }
};

// One cue point of the file's old "cue " chunk, kept while writing.
struct tWavCuePoint {
    uint32_t position;
    uint32_t name;
    uint32_t sampleOffset;  // bytes into the audio data
};

// The cue points of a "cue " chunk body, bounded by the body's size.
std::vector<tWavCuePoint> readCuePoints(const std::string& body) {
    std::vector<tWavCuePoint> points;
    if (body.size() < 4)
        return points;
    const int32_t count = int32_t(le32(bytesOf(body)));
    const size_t fits = std::min((body.size() - 4) / kCueEntry, kMaxCuePoints);
    const size_t n = count > 0 ? std::min(size_t(count), fits) : 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* p = bytesOf(body, 4 + i * kCueEntry);
        points.push_back({le32(p + 4), le32(p), le32(p + 20)});
    }
    return points;
}

float tempoField(const unsigned char* b) {
    const uint32_t bits = le32(b);
    float tempo;
    std::memcpy(&tempo, &bits, 4);
    return tempo;
}

void putTempoField(std::string& out, size_t offset, float tempo) {
    uint32_t bits;
    std::memcpy(&bits, &tempo, 4);
    std::string field;
    appendLe32(field, bits);
    out.replace(offset, 4, field);
}

// id, u32 size, contents and a zero pad byte after an odd size.
void appendChunk(std::string& out, const std::string& id, const std::string& contents) {
    out += id;
    appendLe32(out, uint32_t(contents.size()));
    out += contents;
    if (contents.size() & 1)
        out.push_back('\0');
}

// Calls visit(id, size, bytes) for each item of an INFO list (`list` starts
// with the list type). bytes is the item's contents with its pad byte, cut at
// the end of the list.
template <typename Visit>
void forEachInfoItem(const std::string& list, Visit visit) {
    size_t pos = 4;
    while (pos + kChunkHeader <= list.size()) {
        const std::string id = list.substr(pos, 4);
        const uint32_t size = le32(bytesOf(list, pos + 4));
        const uint64_t rounded = uint64_t(size) + (size & 1);
        const size_t start = pos + kChunkHeader;
        const size_t take = size_t(std::min<uint64_t>(rounded, list.size() - start));
        visit(id, size, list.substr(start, take));
        pos = start + take;
    }
}

const tInfoMapping* infoMapping(const std::string& item) {
    for (const tInfoMapping& m : kInfoItems)
        if (item == m.item)
            return &m;
    return nullptr;
}

std::string textUpToZero(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// The NITR item's payload: the bytes after the first "data" mark and its
// u32 length, as far as they reach; empty when the item holds none.
std::string nitrPayload(const std::string& bytes, uint32_t size) {
    const uint64_t rounded = uint64_t(size) + (size & 1);
    const size_t p = bytes.find("data");
    if (p == std::string::npos || rounded < kChunkHeader || p >= rounded - kChunkHeader ||
        p + kChunkHeader > bytes.size())
        return std::string();
    const uint32_t length = le32(bytesOf(bytes, p + 4));
    if (length == 0 || p + uint64_t(length) >= rounded)
        return std::string();
    return bytes.substr(p + kChunkHeader, length);
}

bool isWebAddress(const std::string& text, bool ignoreCase) {
    if (ignoreCase)
        return isLeftCI(text, "http") || isLeftCI(text, "www");
    return isLeft(text, "http") || isLeft(text, "www");
}

bool syncAndClose(FILE* file) {
    bool ok = std::fflush(file) == 0;
    ok = fsync(fileno(file)) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

} // namespace

bool CID3v2Tag::readFromWAV(const std::string& filePath) {
    path = filePath;
    ChunkFile in(filePath);
    if (!in.isOpen())
        return false;
    fileSize = (unsigned long)in.size();
    unsigned char head[12];
    if (!in.read(0, head, 8) || std::memcmp(head, "RIFF", 4) != 0)
        return false;
    if (le32(head + 4) < kMinReadableRiffSize)
        return true;
    if (!in.read(8, head + 8, 4) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;

    tWavFormat format;
    // INFO lists behind the audio (other programs put them there) only fill
    // frames that the lists before it left empty: a list this writer added in
    // front of the audio holds the newer texts.
    bool afterAudio = false;
    std::vector<std::string> framesBeforeAudio;
    for (uint64_t offset = 12; offset + kChunkHeader <= in.size();) {
        unsigned char ch[kChunkHeader];
        if (!in.read(offset, ch, kChunkHeader))
            break;
        const std::string id(reinterpret_cast<const char*>(ch), 4);
        const uint32_t chunkSize = le32(ch + 4);
        const uint64_t contents = offset + kChunkHeader;
        if (id == "fmt ") {
            if (format.read(in.bytes(contents, std::min<uint32_t>(chunkSize, kFmtFields)))) {
                const double frameBytes = format.bits * 0.125 * format.channels;
                double lengthMs = -1;
                if (frameBytes != 0 && format.sampleRate != 0)
                    lengthMs = double(in.size()) / frameBytes / (format.sampleRate / 1000.0);
                else if (frameBytes == 0 && format.byteRate != 0)
                    lengthMs = double(in.size()) * 1000.0 / format.byteRate;
                if (lengthMs >= 0 && lengthMs < 2147483648.0)
                    setFrame("TLEN", intToStr(int(lengthMs)), ID3_ENC_LATIN1);
            }
        } else if (id == "cue ") {
            const double bytesPerMs = format.bytesPerMs();
            const uint64_t wanted = std::min<uint64_t>(chunkSize, 4 + kMaxCuePoints * kCueEntry);
            if (bytesPerMs > 0)
                for (const tWavCuePoint& cue : readCuePoints(in.bytes(contents, wanted)))
                    addToETCO(std::floor(cue.sampleOffset / bytesPerMs), ETCO_CUE);
        } else if (id == "acid" && chunkSize == kAcidSize) {
            unsigned char tempo[4];
            if (in.read(contents + kAcidTempoOffset, tempo, 4)) {
                const float bpm = tempoField(tempo);
                if (bpm > 50 && bpm < 300)
                    setFrame("TBPM", dblToStr(bpm, 2), ID3_ENC_LATIN1);
            }
        } else if (id == "rgad" && chunkSize == kRgadSize) {
            const std::string gain = in.bytes(contents, kRgadSize);
            if (gain.size() == kRgadSize)
                setFrame("RGAD", gain, ID3_ENC_LATIN1);
        } else if (id == "LIST") {
            const std::string list = in.bytes(contents, std::min<uint64_t>(chunkSize, kMaxHeaderBytes));
            if (list.compare(0, 4, "INFO") == 0)
                forEachInfoItem(list, [&](const std::string& item, uint32_t itemSize, const std::string& bytes) {
                    if (item == "NITR") {
                        const std::string tree = nitrPayload(bytes, itemSize);
                        if (!tree.empty())
                            setFrameTraktor(std::string(), tree);
                        return;
                    }
                    const tInfoMapping* m = infoMapping(item);
                    const std::string text = strtrim(textUpToZero(bytes));
                    if (!m || text.empty() || (item == kWebItem && !isWebAddress(text, false)))
                        return;
                    const bool shadowed = afterAudio && std::find(framesBeforeAudio.begin(), framesBeforeAudio.end(),
                                                                  m->frame) != framesBeforeAudio.end();
                    if (shadowed)
                        return;
                    setFrame(m->frame, text, ID3_ENC_LATIN1);
                    if (!afterAudio)
                        framesBeforeAudio.push_back(m->frame);
                });
        } else if (id == "data") {
            afterAudio = true;
        }
        offset = contents + chunkSize + (chunkSize & 1);
    }
    return true;
}

bool CID3v2Tag::writeToWavTag(const std::string& filePath) {
    ChunkFile in(filePath);
    if (!in.isOpen())
        return false;
    unsigned char head[12];
    if (!in.read(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0)
        return false;
    // A RIFF size of 16 or less leaves no room for a chunk: nothing sound to walk.
    if (le32(head + 4) < kMinReadableRiffSize || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;

    std::string header(reinterpret_cast<const char*>(head), 12);
    tWavFormat format;
    bool acidSeen = false;
    bool infoWritten = false;
    size_t firstInfoAt = 0;                 // where the first INFO list begins in the header
    std::string firstInfoItems;             // its items as rebuilt
    std::vector<std::string> itemsInFile;   // the mapped items the INFO lists hold
    std::vector<tWavCuePoint> oldCues;
    const float tempo = float(getBPM());

    // Walk the chunks before the audio; O is where the "data" chunk (or the
    // end of the walk) starts, D the bytes of the "data" chunk's header and
    // contents that the RIFF size counts.
    uint64_t offset = 12;
    uint64_t dataChunkBytes = 0;
    while (offset + kChunkHeader <= in.size()) {
        unsigned char ch[kChunkHeader];
        if (!in.read(offset, ch, kChunkHeader))
            return false;
        const std::string id(reinterpret_cast<const char*>(ch), 4);
        const uint32_t chunkSize = le32(ch + 4);
        const uint64_t contents = offset + kChunkHeader;
        if (chunkSize > in.size() - contents)
            return false;  // the chunk claims more than the file holds
        if (id == "data") {
            dataChunkBytes = uint64_t(chunkSize) + kChunkHeader;
            break;
        }
        if (header.size() + chunkSize > kMaxHeaderBytes)
            return false;
        std::string body = in.bytes(contents, chunkSize);
        if (body.size() != chunkSize)
            return false;
        if (id == "fmt ") {
            format.read(body);
            appendChunk(header, id, body);
        } else if (id == "acid") {
            if (body.size() == kAcidSize)
                putTempoField(body, kAcidTempoOffset, tempo);
            appendChunk(header, id, body);
            acidSeen = true;
        } else if (id == "rgad") {
            // Written anew after the other chunks.
        } else if (id == "cue ") {
            oldCues = readCuePoints(body);
        } else if (id == "LIST" && body.compare(0, 4, "INFO") == 0) {
            std::string items;
            forEachInfoItem(body, [&](const std::string& item, uint32_t itemSize, const std::string& bytes) {
                const tInfoMapping* m = infoMapping(item);
                if (m)
                    itemsInFile.push_back(item);
                std::string value;
                if (m && (item != kWebItem || isWebAddress(bytes, true)))
                    value = getFrameCopy(m->frame) + std::string(1, '\0');
                else
                    value = bytes.substr(0, std::min<size_t>(itemSize, bytes.size()));
                if (value.size() >= 2)
                    appendChunk(items, item, value);
            });
            if (!infoWritten) {
                firstInfoAt = header.size();
                firstInfoItems = items;
            }
            appendChunk(header, "LIST", "INFO" + items);
            infoWritten = true;
        } else {
            appendChunk(header, id, body);  // other lists and every other chunk, unchanged
        }
        offset = contents + chunkSize + (chunkSize & 1);
    }
    const uint64_t dataOffset = std::min<uint64_t>(offset, in.size());

    if (!acidSeen) {
        std::string acid(reinterpret_cast<const char*>(kNewAcidHead), sizeof kNewAcidHead);
        acid.append(4, '\0');
        putTempoField(acid, kAcidTempoOffset, tempo);
        appendChunk(header, "acid", acid);
    }
    // The tag's texts whose items no INFO list holds join the first list (an
    // ffmpeg file's list holds only the encoder), or a new list: a title
    // that is not written would be reported saved and lost. A file whose
    // ISRC item holds a real code keeps it and gets no web address.
    std::string missing;
    for (const tInfoMapping& m : kInfoItems) {
        if (std::find(itemsInFile.begin(), itemsInFile.end(), m.item) != itemsInFile.end())
            continue;
        const std::string value = getFrameCopy(m.frame) + std::string(1, '\0');
        if (value.size() >= 2)
            appendChunk(missing, m.item, value);
    }
    if (!infoWritten) {
        // Also when the file has only lists of other types.
        appendChunk(header, "LIST", "INFO" + missing);
    } else if (!missing.empty()) {
        std::string old;
        appendChunk(old, "LIST", "INFO" + firstInfoItems);
        std::string grown;
        appendChunk(grown, "LIST", "INFO" + firstInfoItems + missing);
        if (header.size() - old.size() + grown.size() > kMaxHeaderBytes)
            return false;
        header.replace(firstInfoAt, old.size(), grown);
    }
    const std::string* gain = getFrame("RGAD", true, 0);
    if (gain && gain->size() == kRgadSize)
        appendChunk(header, "rgad", *gain);

    const double bytesPerMs = format.bytesPerMs();
    std::string cues;
    size_t cueCount = 0;
    auto appendCue = [&](const tWavCuePoint& point) {
        appendLe32(cues, point.name);
        appendLe32(cues, point.position);
        cues += "data";
        cues.append(8, '\0');  // chunk start, block start
        appendLe32(cues, point.sampleOffset);
        ++cueCount;
    };
    if (bytesPerMs > 0) {
        for (size_t n = 0; n < kMaxCuePoints; ++n) {
            const double t = getFromETCO(ETCO_CUE, int(n));
            if (t < 0)
                break;
            const double bytes = std::floor(t) * bytesPerMs;
            if (!(bytes < 4294967296.0))
                continue;  // beyond what the 32-bit field can hold
            tWavCuePoint point{uint32_t(n), uint32_t(n), uint32_t(bytes)};
            for (const tWavCuePoint& old : oldCues) {
                if (std::llabs(int64_t(old.sampleOffset) - int64_t(point.sampleOffset)) < kKeepOldCueWithin)
                    point = old;
            }
            appendCue(point);
        }
    } else {
        // Without usable format fields the tag's times cannot be placed: the
        // file's own cue points stay as they were.
        for (const tWavCuePoint& old : oldCues)
            appendCue(old);
    }
    if (cueCount > 0) {
        std::string chunk;
        appendLe32(chunk, uint32_t(cueCount));
        appendChunk(header, "cue ", chunk + cues);
    }

    if (header.size() == dataOffset) {
        // Same length: the old RIFF size stays right; only the header is rewritten.
        in.close();
        FILE* out = fileOpen(filePath, "r+b");
        if (!out)
            return false;
        const bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
        return syncAndClose(out) && written;
    }

    // The RIFF size keeps covering what it covered, moved by the change of the
    // header's length, so chunks behind the audio (an "id3 " chunk, a late
    // INFO list) stay inside the RIFF chunk. A size that did not reach the end
    // of the audio or claimed more than the file is made to end with the
    // "data" chunk's contents.
    const uint64_t oldRiffEnd = uint64_t(le32(head + 4)) + 8;
    const uint64_t riffSize = oldRiffEnd >= dataOffset + dataChunkBytes && oldRiffEnd <= in.size() + 1
                                  ? oldRiffEnd - dataOffset + header.size() - 8
                                  : header.size() - 8 + dataChunkBytes;
    if (riffSize > 0xFFFFFFFFu)
        return false;
    std::string field;
    appendLe32(field, uint32_t(riffSize));
    header.replace(4, 4, field);

    AtomicFileWriter out(filePath, "_tmp", true);
    if (!out.write(header.data(), header.size()))
        return false;
    std::vector<char> piece(size_t(std::min<uint64_t>(kCopyPiece, std::max<uint64_t>(in.size() - dataOffset, 1))));
    for (uint64_t at = dataOffset; at < in.size();) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), in.size() - at));
        if (!in.read(at, piece.data(), n) || !out.write(piece.data(), n))
            return false;
        at += n;
    }
    in.close();
    return out.commit();
}
