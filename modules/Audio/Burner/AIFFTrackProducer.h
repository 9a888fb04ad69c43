// The audio of a CD track taken from one AIFF file: the file's parser and
// the producer that delivers its sample frames as 16-bit stereo, mixing
// three, four or six channels down to two. Platform-neutral; the burn itself
// (AudioBurner) calls prepare, produceData and cleanup while it writes.
//
// Samples are read as the signed big-endian values AIFF stores, the top 16
// bits of each; mixing works on signed values and is limited to 16 bits.
// The output is signed 16-bit little-endian left, right (CD audio order);
// kOutputBigEndian tells the burner so.
//
// Units: offsets and lengths in bytes, CD frames of 588 sample frames
// (1/75 s at 44,100 Hz). One thread uses a producer at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What parsing finds in the file. dataStart/dataEnd are file offsets.
struct tAIFFFileInfo {
    uint32_t channels = 0;
    uint32_t sampleRateWord = 0;   // first four bytes of the 80-bit rate, big-endian
    uint32_t bits = 0;             // bits per sample
    uint32_t bytesPerSample = 0;   // (bits + 7) / 8
    uint64_t dataStart = 0;
    uint64_t dataEnd = 0;
};

class AIFFTrackProducer {
public:
    static constexpr uint32_t kFramesPerCDFrame = 588;
    static constexpr uint32_t kRate44100Word = 0x400EAC44;
    static constexpr bool kOutputBigEndian = false;

    explicit AIFFTrackProducer(const std::string& path);
    ~AIFFTrackProducer();
    AIFFTrackProducer(const AIFFTrackProducer&) = delete;
    AIFFTrackProducer& operator=(const AIFFTrackProducer&) = delete;

    // The parser. False for a file that is not a usable AIFF; `message`
    // (when given) receives what was wrong or worth noting, one line each.
    static bool parseFileAtPath(const std::string& path, tAIFFFileInfo* info, std::string* message = nullptr);
    static bool parseFile(int fd, tAIFFFileInfo* info, std::string* message = nullptr);

    bool isValid() const { return valid; }
    const tAIFFFileInfo& getInfo() const { return info; }
    const std::string& getMessage() const { return message; }
    // Whole CD frames of the track.
    uint32_t length() const;
    // Bytes the producer delivers for the whole file (4 per sample frame).
    uint64_t producedBytes() const;

    // Opens the file for the burn (false when it no longer parses).
    bool prepare();
    // Fills up to `length` bytes (length / 4 stereo frames) from the cursor;
    // returns the bytes written, 0 at the end or on a read error.
    uint32_t produceData(uint8_t* buffer, uint32_t length);
    void cleanup();

    // Mixes one source frame of `channels` signed 16-bit values to a stereo
    // pair (the table of the mix-down, exposed for tests).
    static void mixFrame(const int32_t* s, uint32_t channels, int16_t& left, int16_t& right);

private:
    std::string path;
    tAIFFFileInfo info;
    std::string message;
    bool valid = false;
    int fd = -1;                    // open between prepare and cleanup
    uint64_t cursor = 0;            // file offset of the next sample byte
    int32_t mask = -65536;          // keeps the top `bits` bits of a 16-bit word
    std::vector<uint8_t> readBuffer;
};
