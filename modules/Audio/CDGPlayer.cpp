// CD+G karaoke player: opening (".cdg" beside its sound, or a ".zip" of
// both), the packet interpreter, drawing, the rewind and close. See
// CDGPlayer.h for the threads, locks and units.
#include "CDGPlayer.h"

#include "PlatformIndependent.h"
#include "ZipArchive.h"
#include "modTools.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kGraphicsCommand = 9;  // low 6 bits of byte 0 of a graphics packet
constexpr int kMask = 0x3F;          // command and instruction bits
constexpr int kDataOffset = 4;       // data bytes 0 to 15 start here
constexpr int kMemoryPreset = 1;     // instructions that skipping ahead looks at
constexpr int kLoadColoursLow = 30;
constexpr int kLoadColoursHigh = 31;

// Sound members of an archive, by the last four characters lower-cased; an
// ".mp4" member serves only when none of these is present.
const char* const kSoundMembers[] = {".mp3", ".ogg", ".wma", ".m4a", ".wav", "flac", ".aif"};
const char* const kVideoMember = ".mp4";
const char* const kGraphicsMember = ".cdg";

// Endings tried after the graphics file's base name ("song." of "song.cdg"),
// in this order, each in lower and then in upper case (karaoke files often
// carry upper-case names, which a case-blind file system finds either way).
// "aif" closes the list so that an archive's ".aif" member, which the member
// search accepts, is also found.
const char* const kSoundEndings[][2] = {{"mp3", "MP3"}, {"wma", "WMA"}, {"ogg", "OGG"},   {"mp4", "MP4"},
                                        {"m4a", "M4A"}, {"wav", "WAV"}, {"flac", "FLAC"}, {"aif", "AIF"}};

bool isSoundMember(const std::string& ending) {
    for (const char* e : kSoundMembers)
        if (ending == e) return true;
    return false;
}

// Reads up to `bytes` bytes at `offset`; the count read.
size_t readAt(int fd, uint8_t* into, size_t bytes, long long offset) {
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, into + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

// The instruction table: the low 6 bits of byte 1 of a graphics packet.
// Scroll presets and copies are recognised but not drawn; every other
// instruction (28, define transparent colour, among them) is ignored.
const CDGPlayer::tInstruction CDGPlayer::kInstructions[] = {
    {kMemoryPreset, &CDGPlayer::memoryPreset, true},
    {2, &CDGPlayer::borderPreset, true},
    {6, &CDGPlayer::tileBlock, true},
    {38, &CDGPlayer::tileBlockXor, true},
    {kLoadColoursLow, &CDGPlayer::loadColoursLow, false},
    {kLoadColoursHigh, &CDGPlayer::loadColoursHigh, false},
    {20, nullptr, true},  // scroll preset
    {24, nullptr, true},  // scroll copy
};

CDGPlayer::CDGPlayer(void* context) : VideoPlayer(context) {
    InitializeCriticalSection(&graphicsLock);
    colourPicture.create(kWidth, kHeight);
    indexPicture.create(kWidth, kHeight);
    resetGraphics();
}

CDGPlayer::~CDGPlayer() {
    // Out of the loading thread's reach first; then the sound, the graphics
    // file and the unpacked members.
    withdrawFromLoading();
    close();
    pthread_mutex_destroy(&graphicsLock);
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

int CDGPlayer::init(int16_t* ring, int capacity, int filterLength, const std::string& path, int option,
                    int exactLength) {
    // The previous track's graphics and unpacked members go first.
    close();
    std::string graphicsPath = path;
    if (isRightCI(path, ".zip") && !extractArchive(path, &graphicsPath)) {
        close();
        return CDG_NOT_FOUND;
    }
    // The sound has the graphics file's base name: "song." of "song.cdg".
    std::string sound;
    if (graphicsPath.size() >= 3) {
        const std::string base = graphicsPath.substr(0, graphicsPath.size() - 3);
        for (const auto& endings : kSoundEndings) {
            for (const char* ending : endings) {
                if (sound.empty() && FileExist(base + ending)) sound = base + ending;
            }
        }
    }
    if (sound.empty()) {
        close();
        return CDG_NOT_FOUND;
    }
    // The streaming player closes this player first: the members stay.
    keepExtracted = true;
    const int opened = FModPlayer::init(ring, capacity, filterLength, sound, option, exactLength);
    keepExtracted = false;
    if (opened < 0) {
        close();
        return opened;
    }
    int64_t size = 0;
    FILE* file = fileOpen(graphicsPath, "rb", &size);
    if (!file) {
        close();
        return CDG_NOT_FOUND;
    }
    lockGraphics();
    graphicsFile = file;
    graphicsSize = size;
    readPosition = 0;
    resetGraphics();
    unlockGraphics();
    soundPath = sound;
    return opened;
}

bool CDGPlayer::extractArchive(const std::string& archive, std::string* graphicsPath) {
    const std::vector<std::string> entries = zipGetFileListing(archive);
    std::string graphics, sound, video;
    for (const std::string& name : entries) {
        if (name.size() < 4) continue;
        const std::string ending = strtolower(name.substr(name.size() - 4));
        if (ending == kGraphicsMember)
            graphics = name;  // the last one
        else if (sound.empty() && isSoundMember(ending))
            sound = name;     // the first one
        else if (sound.empty() && ending == kVideoMember)
            video = name;     // the last one before a sound member
    }
    if (sound.empty()) sound = video;
    if (entries.size() < 2 || graphics.empty()) return false;

    extractionFolder = zipMakeExtractionFolder();
    if (extractionFolder.empty()) return false;
    std::vector<std::string> wanted = {graphics};
    if (!sound.empty()) wanted.push_back(sound);
    zipExtract(archive, wanted, extractionFolder);
    for (const std::string& name : wanted)
        extractedFiles.push_back(extractionFolder + zipFlatName(name));
    *graphicsPath = extractedFiles.front();
    return true;
}

void CDGPlayer::removeExtracted() {
    for (const std::string& file : extractedFiles)
        if (FileExist(file)) deleteFile(file);
    extractedFiles.clear();
    // The private folder goes too, with anything a failed extraction left.
    zipRemoveExtractionFolder(extractionFolder);
    extractionFolder.clear();
}

void CDGPlayer::close() {
    FModPlayer::close();
    lockGraphics();
    if (graphicsFile) std::fclose(graphicsFile);
    graphicsFile = nullptr;
    graphicsSize = 0;
    readPosition = 0;
    unlockGraphics();
    soundPath.clear();
    if (!keepExtracted) removeExtracted();
}

void CDGPlayer::resetGraphics() {
    colourPicture.fillRectangle(0, 0, kWidth, kHeight, 0xFFFFFF, 255);
    indexPicture.fillRectangle(0, 0, kWidth, kHeight, 0xFFFFFF, 255);
    colourPicture.uploadPending = true;
    for (int i = 0; i < 16; ++i) setColour(i, kStartColour);
}

// ---------------------------------------------------------------------------
// Drawing and jumps
// ---------------------------------------------------------------------------

long long CDGPlayer::targetBytes() {
    const double rate = getParameter(PLAYERPARAM_SAMPLERATE);
    const double position = getParameter(PLAYERPARAM_POSITION);
    if (!(rate > 0) || !(position > 0)) return 0;
    const double bytes = std::floor(position * kSectorsPerSecond / rate) * kSectorBytes;
    return bytes >= static_cast<double>(graphicsSize) ? graphicsSize : static_cast<long long>(bytes);
}

// Reads the whole packets of [from, to) a chunk at a time (only the file's
// own bytes) and hands each chunk to visit(offset of its first byte, bytes
// of the whole packets read).
template <typename Visit>
void CDGPlayer::readPackets(long long from, long long to, Visit&& visit) {
    const int fd = fileno(graphicsFile);
    for (long long at = from; at < to;) {
        const long long packets = std::min<long long>((to - at + kPacketBytes - 1) / kPacketBytes, kChunkPackets);
        const long long bytes = packets * kPacketBytes;
        const long long inFile = std::clamp<long long>(graphicsSize - at, 0, bytes);
        const size_t got = readAt(fd, chunk, static_cast<size_t>(inFile), at);
        visit(at, got - got % kPacketBytes);
        at += bytes;
    }
}

void CDGPlayer::interpretUpTo(long long target) {
    if (!graphicsFile || readPosition >= target) return;
    if (target - readPosition >= kSkipScanBytes) skipToLastPreset(target);
    // A packet cut short (or a read that fails) is skipped, and the read
    // position passes it anyway.
    readPackets(readPosition, target, [&](long long, size_t whole) {
        for (size_t at = 0; at < whole; at += kPacketBytes) handlePacket(chunk + at);
    });
    readPosition += (target - readPosition + kPacketBytes - 1) / kPacketBytes * kPacketBytes;
}

// Catching up far (after a rewind): a memory preset paints over every pixel
// of both pictures, so of what comes before the last one in the way only the
// colour loads matter. One pass finds that preset and the colour table in
// force there; interpretation then starts at the preset, with the pictures
// coming out the same as interpreting every packet.
void CDGPlayer::skipToLastPreset(long long target) {
    uint32_t before[16], atPreset[16];
    std::memcpy(before, colourWord, sizeof before);
    long long preset = -1;
    readPackets(readPosition, target, [&](long long offset, size_t whole) {
        for (size_t at = 0; at < whole; at += kPacketBytes) {
            const uint8_t* p = chunk + at;
            if ((p[0] & kMask) != kGraphicsCommand) continue;
            const int code = p[1] & kMask;
            if (code == kMemoryPreset && (p[kDataOffset + 1] & 0x0F) == 0) {
                preset = offset + static_cast<long long>(at);
                std::memcpy(atPreset, colourWord, sizeof atPreset);
            } else if (code == kLoadColoursLow || code == kLoadColoursHigh) {
                handlePacket(p);  // changes the table only
            }
        }
    });
    const uint32_t* table = preset >= 0 ? atPreset : before;
    for (int i = 0; i < 16; ++i) setColour(i, table[i]);
    if (preset >= 0) readPosition = preset;
}

void CDGPlayer::interpretToPlayPosition() {
    lockGraphics();
    interpretUpTo(targetBytes());
    unlockGraphics();
}

void CDGPlayer::draw(CPicture* target, float x, float y, float w, float h, float opacity, CPicture*, float) {
    lockGraphics();
    interpretUpTo(targetBytes());
    if (target && w > 0 && h > 0 && !colourPicture.isEmpty())
        drawFitted(target, x, y, w, h, &colourPicture, 1.0, opacity);
    unlockGraphics();
}

void CDGPlayer::setNextPosition(double frame) {
    FModPlayer::setNextPosition(frame);
    // Now or pending, the graphics start again from the stream's start.
    lockGraphics();
    readPosition = 0;
    unlockGraphics();
}

// ---------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------

void CDGPlayer::handlePacket(const uint8_t* packet) {
    if ((packet[0] & kMask) != kGraphicsCommand) return;
    if (colourPicture.isEmpty() || indexPicture.isEmpty()) return;
    const int code = packet[1] & kMask;
    for (const tInstruction& instruction : kInstructions) {
        if (instruction.code != code) continue;
        if (instruction.run) (this->*instruction.run)(packet + kDataOffset);
        if (instruction.marksChanged) colourPicture.uploadPending = true;
        return;
    }
}

void CDGPlayer::fillBoth(int x1, int y1, int x2, int y2, int index) {
    colourPicture.fillRectangle(x1, y1, x2, y2, colourWord[index]);
    indexPicture.fillRectangle(x1, y1, x2, y2, static_cast<uint32_t>(index));  // red byte := index
}

void CDGPlayer::memoryPreset(const uint8_t* data) {
    // Only the first of a run of repeated presets (repeat 0) draws.
    if ((data[1] & 0x0F) != 0) return;
    fillBoth(0, 0, kWidth, kHeight, data[0] & 0x0F);
}

void CDGPlayer::borderPreset(const uint8_t* data) {
    const int index = data[0] & 0x0F;
    fillBoth(0, 0, kBorderWidth, kHeight, index);
    fillBoth(kWidth - kBorderWidth, 0, kWidth, kHeight, index);
    fillBoth(0, 0, kWidth, kBorderHeight, index);
    fillBoth(0, kHeight - kBorderHeight, kWidth, kHeight, index);
}

void CDGPlayer::tileBlock(const uint8_t* data) { drawTile(data, false); }
void CDGPlayer::tileBlockXor(const uint8_t* data) { drawTile(data, true); }

void CDGPlayer::drawTile(const uint8_t* data, bool exclusiveOr) {
    const int row = data[2] & 0x1F;
    const int column = data[3] & 0x3F;
    // Only blocks that lie inside the picture (rows 0-17, columns 0-49).
    if (row >= kHeight / kTileHeight || column >= kWidth / kTileWidth) return;
    const uint8_t colours[2] = {static_cast<uint8_t>(data[0] & 0x0F), static_cast<uint8_t>(data[1] & 0x0F)};
    const size_t rowBytes = static_cast<size_t>(kWidth) * 4;
    const size_t first = (static_cast<size_t>(row) * kTileHeight * kWidth + static_cast<size_t>(column) * kTileWidth) * 4;
    uint8_t* colourLine = colourPicture.pixels + first;
    uint8_t* indexLine = indexPicture.pixels + first + 2;  // the red bytes
    for (int y = 0; y < kTileHeight; ++y, colourLine += rowBytes, indexLine += rowBytes) {
        const int bits = data[4 + y];
        for (int x = 0; x < kTileWidth; ++x) {
            const uint8_t colour = colours[(bits >> (kTileWidth - 1 - x)) & 1];  // bit 5 is the leftmost pixel
            const uint8_t index = exclusiveOr ? static_cast<uint8_t>(indexLine[x * 4] ^ colour) : colour;
            indexLine[x * 4] = index;
            std::memcpy(colourLine + x * 4, colourBytes[index & 0x0F], 4);
        }
    }
}

void CDGPlayer::loadColoursLow(const uint8_t* data) { loadColours(data, 0); }
void CDGPlayer::loadColoursHigh(const uint8_t* data) { loadColours(data, 8); }

void CDGPlayer::loadColours(const uint8_t* data, int first) {
    // Four bits per component in two bytes: --RRRRGG --GGBBBB.
    for (int i = 0; i < 8; ++i) {
        const uint32_t high = data[2 * i], low = data[2 * i + 1];
        const uint32_t red = (high << 2) & 0xF0;
        const uint32_t green = ((high << 6) & 0xC0) | (low & 0x30);
        const uint32_t blue = (low << 4) & 0xF0;
        setColour(first + i, red | (green << 8) | (blue << 16));
    }
}

void CDGPlayer::setColour(int index, uint32_t word) {
    colourWord[index] = word;
    colourBytes[index][0] = static_cast<uint8_t>(word >> 16);  // blue
    colourBytes[index][1] = static_cast<uint8_t>(word >> 8);   // green
    colourBytes[index][2] = static_cast<uint8_t>(word);        // red
    colourBytes[index][3] = 255;
}
