// CGif: reads a GIF file (GIF87a or GIF89a) in one pass at construction:
// logical screen, global and local colour tables, graphic control, comment and
// application extensions, and every image with its LZW data (codes from the
// minimum code size + 1 up to 12 bits, sequential or interlaced rows).
//
// Each image is drawn in file order onto a canvas of the picture size
// (blue, green, red, alpha bytes, top row first) at its left/top position,
// honouring the previous image's disposal, so the canvas ends as the last
// frame of an animation. Pixels of an image's transparent index are not
// drawn; canvas pixels no image covered have alpha 0.
//
// Untrusted input: sizes above CPicture::kMaxPictureSide, or out of proportion
// to the image data present (CPicture::sizeFitsData), fail the read before
// the canvas is made; images without data do not enlarge it; image parts
// outside the canvas are clipped; codes past the table end the image; memory
// is bounded by the canvas. Disposal 2 clears every row of the image's
// rectangle that its decoding reached (the whole rectangle for a complete
// image), transparent rows included. One CGif per load, on the loading thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct framecontrolblock {
    int disposal = 0;           // (packed >> 2) & 7
    uint16_t delay = 0;         // hundredths of a second
    bool userInput = false;     // packed bit 1
    bool transparent = false;   // packed bit 0
    uint8_t transparentIndex = 0;
    uint8_t transparentRed = 0, transparentGreen = 0, transparentBlue = 0; // filled when given to an image
};

struct imagedescriptorblock {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool localTable = false;    // packed bit 7
    bool interlaced = false;    // packed bit 6
    bool sorted = false;        // packed bit 5
    std::vector<uint8_t> localColors; // red, green, blue per entry (3 bytes each)
};

// Reads the LZW codes of one image, least significant bit first, from its
// data sub-blocks.
class GifCodeStripper {
public:
    GifCodeStripper(FILE* file, int minimumCodeSize);
    int GetNextCode();          // the end code when the data runs out
    void skipRemainingBlocks(); // reads up to and including the 0-length block

    int initialCodeSize;        // minimum code size + 1
    int codeSize;               // bits of the next code (up to 12)
    int clearCode;
    int endCode;

private:
    bool nextByte(uint8_t& out);
    FILE* file_;
    uint8_t block_[256] = {};   // current data sub-block
    int blockLength_ = 0;       // bytes in block_
    int blockPos_ = 0;          // next byte of block_
    uint32_t bitBuffer_ = 0;    // gathered bits, lowest first
    int bitCount_ = 0;          // valid bits in bitBuffer_
    bool finished_ = false;     // the 0-length block (or the file end) was reached
};

class CGif {
public:
    explicit CGif(const std::string& path);
    explicit CGif(FILE* file); // reads from an open stream; the caller closes it
    virtual ~CGif();
    CGif(const CGif&) = delete;
    CGif& operator=(const CGif&) = delete;

    int ReadFile(const std::string& path);
    int ReadStream(FILE* file);

    // The control block for the next image, chosen from the pending ones
    // (first with a non-zero delay); empties the pending list.
    framecontrolblock GetFrameControlBlock();
    // Frame colours (blue, green, red, 0 per index) of the current image;
    // merges a local table into the palette and gives a black transparent
    // colour a unique dark red so black pixels stay opaque.
    void SetFramePalette(const imagedescriptorblock& image, framecontrolblock& control, int paletteSize);

    bool valid() const { return !imageDescriptors.empty() && canvas != nullptr; }

    std::vector<imagedescriptorblock> imageDescriptors;  // one per image, file order
    std::vector<framecontrolblock> imageControlBlocks;   // the block that applied to each image
    std::vector<framecontrolblock> pendingControlBlocks; // read since the last image
    uint16_t lastDelay = 0;
    uint16_t screenWidth = 0, screenHeight = 0;
    uint8_t screenPacked = 0, backgroundIndex = 0, aspect = 0;
    int pictureWidth = 0, pictureHeight = 0; // screen size raised to any larger image
    bool globalTable = false;
    int colorResolution = 0;
    bool sortFlag = false;
    int globalTableSize = 0;                 // entries
    std::vector<uint8_t> palette;            // red, green, blue, 0 per entry
    int paletteCount = 0;
    uint8_t frameColors[256 * 4] = {};       // blue, green, red, 0 per index of the current image
    std::unique_ptr<uint8_t[]> canvas;       // pictureWidth x pictureHeight, B G R A, top row first (new[])
    size_t canvasBytes = 0;                  // 4 * pictureWidth * pictureHeight once made
    std::vector<uint8_t> applicationBuffer;  // 256 bytes of application-extension data
    bool failed = false;                     // the file declared an unacceptable size

private:
    void readImage(FILE* file);
    bool scanPictureSize(FILE* file);
    bool makeCanvas(const uint8_t fill[4]);
    void touchRow(int y);
    void applyDisposal();
    void resetCodeTable(int rootCount);
    uint64_t skipSubBlocks(FILE* file); // returns the data bytes skipped

    // LZW code table as prefix links: each code is its prefix code plus one symbol.
    uint16_t prefix_[4096] = {};
    uint8_t suffix_[4096] = {};
    uint8_t first_[4096] = {};   // first symbol of each code's string
    uint16_t length_[4096] = {}; // string length of each code
    int tableSize_ = 0;          // next free code

    // Disposal of the previous image, applied before the next one is drawn:
    // its method, its columns on the canvas, and the rows it drew into (with
    // their former contents for disposal 3).
    int disposal_ = 0;
    int spanStart_ = 0, spanEnd_ = 0;
    std::map<int, std::vector<uint8_t>> touchedRows_;
};
