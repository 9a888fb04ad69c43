// CDGPlayer: a deck's player for CD+G karaoke tracks. The sound is a
// streaming player's (FModPlayer) reading the track's sound file; beside it
// the CD+G graphics stream of the ".cdg" file is interpreted up to the play
// position into a 300 x 216 colour picture, which drawing fits into a
// rectangle. A track is either "x.cdg" with a sound file of the same base
// name beside it, or a ".zip" holding both; a zip's two members are unpacked
// into a private folder of this player inside the temporary-items folder,
// removed again (with the folder) at close.
//
// Units: play positions are song frames at the file's rate; the graphics
// stream holds 300 packets of 24 bytes a second (96 bytes per 1/75 s), and
// the read position counts the bytes of packets interpreted so far.
// Graphics are only ever read forward: setNextPosition rewinds the stream to
// its start (the next drawing interprets it again up to the new position);
// every other position change (changePosition, loop wraps) leaves the
// pictures as they are until the play position passes the read position.
//
// Threads and locks: init, draw, jumps and close run on the main thread.
// The pictures, colour table and graphics file are guarded by the graphics
// lock (recursive), taken alone by drawing and the rewind, and after the
// player's process and loading locks by close. The sound runs through the
// streaming player's threads and locks.
#pragma once

#include "Picture.h"
#include "VideoPlayer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CDGPlayer : public VideoPlayer {
public:
    static constexpr int kWidth = 300;           // picture pixels
    static constexpr int kHeight = 216;
    static constexpr int kPacketBytes = 24;      // one subcode packet
    static constexpr int kSectorBytes = 96;      // the packets of 1/75 s
    static constexpr int kSectorsPerSecond = 75;
    static constexpr int kTileWidth = 6;         // tile blocks, pixels
    static constexpr int kTileHeight = 12;
    static constexpr int kBorderWidth = 6;       // border preset, pixels
    static constexpr int kBorderHeight = 12;
    static constexpr int kChunkPackets = 1024;   // packets read from the file at once
    // Catching up at least this far first skips to the last memory preset.
    static constexpr long long kSkipScanBytes = 1024LL * kPacketBytes;

    // The colour every table entry holds before the stream's first load:
    // opaque black (0x00BBGGRR).
    static constexpr uint32_t kStartColour = 0x000000;

    enum { CDG_NOT_FOUND = -1 };  // no graphics or sound file, or the graphics cannot be opened

    explicit CDGPlayer(void* drawingContext = nullptr);
    ~CDGPlayer() override;

    // Opens a ".cdg" path (sound beside it) or a ".zip" (both inside):
    // 0 or the streaming player's non-negative result; CDG_NOT_FOUND; or
    // the streaming player's negative result when the sound does not open.
    // A failure leaves the player closed and nothing extracted behind.
    int init(int16_t* ring, int capacity, int filterLength, const std::string& path, int option,
             int exactLength) override;
    using FModPlayer::init;
    int init(const std::string&) override { return 0; }  // nothing to open through this form

    // Interprets the packets up to the play position, then draws the colour
    // picture fitted into (x, y, w, h) when target is given. The picture and
    // display aspect arguments are not used.
    void draw(CPicture* target, float x, float y, float w, float h, float opacity, CPicture* picture,
              float displayAspect) override;
    float getVideoWidth() override { return static_cast<float>(kWidth); }
    float getVideoHeight() override { return static_cast<float>(kHeight); }

    void close() override;
    // The plain player's jump (now, or pending while fading or stuttering);
    // either way the graphics stream is rewound to its start.
    void setNextPosition(double frame) override;

    // Interprets one 24-byte packet into the pictures and the colour table;
    // main thread (it takes no lock: drawing calls it under the graphics lock).
    void handlePacket(const uint8_t* packet);
    // Interprets the packets up to the play position (drawing's first half).
    void interpretToPlayPosition();

    // ---- read by the deck and the tests (main thread) ----
    const CPicture& getColourPicture() const { return colourPicture; }
    const CPicture& getIndexPicture() const { return indexPicture; }
    uint32_t getColour(int index) const { return colourWord[index & 0x0F]; }  // 0x00BBGGRR
    long long getReadPosition() const { return readPosition; }  // bytes of packets interpreted
    long long getGraphicsSize() const { return graphicsSize; }  // bytes; 0 without a graphics file
    const std::string& getSoundPath() const { return soundPath; }
    const std::vector<std::string>& getExtractedFiles() const { return extractedFiles; }
    const std::string& getExtractionFolder() const { return extractionFolder; }

private:
    struct tInstruction {
        uint8_t code;                                // low 6 bits of byte 1
        void (CDGPlayer::*run)(const uint8_t* data); // null: no change of the pictures
        bool marksChanged;                           // the colour picture is uploaded again
    };
    static const tInstruction kInstructions[];

    void lockGraphics() { pthread_mutex_lock(&graphicsLock); }
    void unlockGraphics() { pthread_mutex_unlock(&graphicsLock); }

    bool extractArchive(const std::string& archive, std::string* graphicsPath);
    void removeExtracted();
    void resetGraphics();
    long long targetBytes();
    void interpretUpTo(long long target);
    template <typename Visit>
    void readPackets(long long from, long long to, Visit&& visit);
    void skipToLastPreset(long long target);

    void memoryPreset(const uint8_t* data);
    void borderPreset(const uint8_t* data);
    void tileBlock(const uint8_t* data);
    void tileBlockXor(const uint8_t* data);
    void drawTile(const uint8_t* data, bool exclusiveOr);
    void loadColoursLow(const uint8_t* data);
    void loadColoursHigh(const uint8_t* data);
    void loadColours(const uint8_t* data, int first);
    void setColour(int index, uint32_t word);
    void fillBoth(int x1, int y1, int x2, int y2, int index);

    CRITICAL_SECTION graphicsLock;
    CPicture colourPicture;            // drawn: blue, green, red, alpha
    CPicture indexPicture;             // red byte: the colour index last written there
    uint32_t colourWord[16] = {};      // 0x00BBGGRR, for fills
    uint8_t colourBytes[16][4] = {};   // blue, green, red, alpha, for pixel writes

    FILE* graphicsFile = nullptr;      // the ".cdg" opened "rb"
    long long graphicsSize = 0;        // bytes at the open
    long long readPosition = 0;        // bytes of packets interpreted (or skipped)
    uint8_t chunk[kChunkPackets * kPacketBytes] = {};

    std::string soundPath;
    std::string extractionFolder;      // this player's folder of unpacked members, "" none
    std::vector<std::string> extractedFiles;
    bool keepExtracted = false;        // set while init opens the sound (its close must keep them)
};
