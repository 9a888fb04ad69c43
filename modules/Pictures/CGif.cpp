// GIF decoder (see CGif.h).
#include "CGif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Picture.h"
#include "PlatformIndependent.h"

namespace {

// The n lowest bits set, for n = 0 .. 12.
constexpr uint16_t MaskFromRight[13] = {0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F,
                                        0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

constexpr int kMaxCodes = 4096;      // 12-bit codes
// A code of at least 12 bits stands for at most about 4093 pixels, so LZW
// data holds at most about 2730 pixels per byte; a canvas larger than
// CPicture::kFreePixels must not exceed 4096 pixels per byte of image data.
constexpr uint64_t kGifPixelsPerByte = 4096;
constexpr int kMaxMinimumCodeSize = 11; // code size m + 1 must stay within 12 bits

// Block introducers and extension labels.
constexpr int kImageIntroducer = 0x2C;
constexpr int kExtensionIntroducer = 0x21;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kApplicationLabel = 0xFF;

// Disposal methods of a graphic control block.
constexpr int kDisposeBackground = 2; // clear the image's area
constexpr int kDisposePrevious = 3;   // put back what was there before

bool readBytes(FILE* file, void* out, size_t n) { return std::fread(out, 1, n, file) == n; }

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

} // namespace

// ---------------------------------------------------------------------------
// GifCodeStripper

GifCodeStripper::GifCodeStripper(FILE* file, int minimumCodeSize) : file_(file) {
    initialCodeSize = minimumCodeSize + 1;
    codeSize = initialCodeSize;
    clearCode = 1 << minimumCodeSize;
    endCode = clearCode + 1;
}

bool GifCodeStripper::nextByte(uint8_t& out) {
    while (blockPos_ >= blockLength_) {
        if (finished_) return false;
        const int length = std::fgetc(file_);
        if (length <= 0) { // 0-length terminator or end of file
            finished_ = true;
            return false;
        }
        blockLength_ = int(std::fread(block_, 1, size_t(length), file_));
        blockPos_ = 0;
        if (blockLength_ < length) finished_ = true; // truncated file: use what came
    }
    out = block_[blockPos_++];
    return true;
}

int GifCodeStripper::GetNextCode() {
    while (bitCount_ < codeSize) {
        uint8_t byte;
        if (!nextByte(byte)) return endCode;
        bitBuffer_ |= uint32_t(byte) << bitCount_;
        bitCount_ += 8;
    }
    const int code = int(bitBuffer_ & MaskFromRight[codeSize]);
    bitBuffer_ >>= codeSize;
    bitCount_ -= codeSize;
    return code;
}

void GifCodeStripper::skipRemainingBlocks() {
    while (!finished_) {
        const int length = std::fgetc(file_);
        if (length <= 0) break;
        if (std::fseek(file_, length, SEEK_CUR) != 0) break;
    }
    finished_ = true;
}

// ---------------------------------------------------------------------------
// CGif

CGif::CGif(const std::string& path) { ReadFile(path); }

CGif::CGif(FILE* file) { ReadStream(file); }

CGif::~CGif() = default;

int CGif::ReadFile(const std::string& path) {
    FILE* file = fileOpen(path, "rb");
    if (file == nullptr) return 0;
    ReadStream(file);
    std::fclose(file);
    return 0;
}

int CGif::ReadStream(FILE* file) {
    lastDelay = 0;
    applicationBuffer.assign(256, 0);
    uint8_t header[13];
    if (!readBytes(file, header, sizeof header)) return 0; // signature and version are not compared
    screenWidth = le16(header + 6);
    screenHeight = le16(header + 8);
    screenPacked = header[10];
    backgroundIndex = header[11];
    aspect = header[12];
    if (screenWidth > CPicture::kMaxPictureSide || screenHeight > CPicture::kMaxPictureSide) {
        failed = true;
        return 0;
    }
    pictureWidth = screenWidth;
    pictureHeight = screenHeight;
    globalTable = (screenPacked & 0x80) != 0;
    colorResolution = ((screenPacked >> 4) & 7) + 1;
    sortFlag = (screenPacked & 0x08) != 0;
    globalTableSize = 2 << (screenPacked & 7);
    if (globalTable) {
        uint8_t rgb[256 * 3] = {};
        readBytes(file, rgb, size_t(globalTableSize) * 3); // a short table keeps zeros
        palette.assign(size_t(globalTableSize) * 4, 0);
        for (int i = 0; i < globalTableSize; ++i) std::memcpy(&palette[size_t(i) * 4], rgb + i * 3, 3);
        paletteCount = globalTableSize;
    }
    if (!scanPictureSize(file)) {
        failed = true;
        return 0;
    }

    for (;;) {
        const int byte = std::fgetc(file);
        if (byte == EOF || failed) break;
        if (byte == kImageIntroducer) {
            readImage(file);
        } else if (byte == kExtensionIntroducer) {
            const int label = std::fgetc(file);
            if (label == EOF) break;
            if (label == kGraphicControlLabel) {
                // Block size, packed byte, 16-bit delay, transparent index; then the terminator.
                const int size = std::fgetc(file);
                if (size == EOF) break;
                uint8_t b[255] = {};
                if (!readBytes(file, b, size_t(size))) break;
                framecontrolblock control;
                control.disposal = (b[0] >> 2) & 7;
                control.userInput = (b[0] & 2) != 0;
                control.transparent = (b[0] & 1) != 0;
                control.delay = le16(b + 1);
                control.transparentIndex = b[3];
                pendingControlBlocks.push_back(control);
                skipSubBlocks(file);
            } else if (label == kApplicationLabel) {
                // The identifier block, then data sub-blocks into the application buffer.
                bool identifier = true;
                for (;;) {
                    const int n = std::fgetc(file);
                    if (n <= 0) break;
                    uint8_t skipped[255];
                    if (!readBytes(file, identifier ? skipped : applicationBuffer.data(), size_t(n))) break;
                    identifier = false;
                }
            } else {
                skipSubBlocks(file); // comment, plain text and unknown extensions
            }
        }
        // anything else (the trailer included) is skipped
    }
    return 0;
}

bool CGif::scanPictureSize(FILE* file) {
    // The picture is the screen raised to the largest image that carries
    // data; finding that first lets the canvas be made once, whatever order
    // the images come in. An image without data draws nothing, so the size
    // it claims does not count.
    const long start = std::ftell(file);
    if (start < 0) return false;
    uint64_t imageData = 0; // bytes of LZW data in all images
    for (;;) {
        const int byte = std::fgetc(file);
        if (byte == EOF) break;
        if (byte == kImageIntroducer) {
            uint8_t d[9];
            if (!readBytes(file, d, sizeof d)) break;
            if ((d[8] & 0x80) != 0 && std::fseek(file, long(3 * (2 << (d[8] & 7))), SEEK_CUR) != 0) break;
            if (std::fgetc(file) == EOF) break; // minimum code size
            const uint64_t data = skipSubBlocks(file);
            if (data > 0) {
                pictureWidth = std::max<int>(pictureWidth, le16(d + 4));
                pictureHeight = std::max<int>(pictureHeight, le16(d + 6));
                imageData += data;
            }
        } else if (byte == kExtensionIntroducer) {
            if (std::fgetc(file) == EOF) break; // label
            skipSubBlocks(file);
        }
    }
    std::clearerr(file);
    if (std::fseek(file, start, SEEK_SET) != 0) return false;
    return CPicture::sizeFitsData(pictureWidth, pictureHeight, imageData, kGifPixelsPerByte);
}

uint64_t CGif::skipSubBlocks(FILE* file) {
    uint64_t skipped = 0;
    for (;;) {
        const int n = std::fgetc(file);
        if (n <= 0) return skipped;
        if (std::fseek(file, n, SEEK_CUR) != 0) return skipped;
        skipped += uint64_t(n);
    }
}

framecontrolblock CGif::GetFrameControlBlock() {
    framecontrolblock block; // all 0: no transparency
    if (pendingControlBlocks.size() == 1) {
        block = pendingControlBlocks[0];
    } else {
        for (const framecontrolblock& b : pendingControlBlocks) {
            if (b.delay != 0) {
                block = b;
                break;
            }
        }
    }
    if (lastDelay == 0) lastDelay = 10;
    if (block.delay < 2) block.delay = lastDelay;
    else lastDelay = block.delay;
    pendingControlBlocks.clear();
    return block;
}

void CGif::SetFramePalette(const imagedescriptorblock& image, framecontrolblock& control, int paletteSize) {
    std::memset(frameColors, 0, sizeof frameColors);
    if (image.localTable) {
        std::vector<uint8_t> merged(size_t(paletteSize) * 4, 0);
        for (int i = 0; i < paletteSize; ++i) {
            const uint8_t* rgb = &image.localColors[size_t(i) * 3];
            frameColors[i * 4 + 0] = rgb[2];
            frameColors[i * 4 + 1] = rgb[1];
            frameColors[i * 4 + 2] = rgb[0];
            if (i < paletteCount) std::memcpy(&merged[size_t(i) * 4], &palette[size_t(i) * 4], 4);
            else std::memcpy(&merged[size_t(i) * 4], rgb, 3);
        }
        palette.swap(merged);
        paletteCount = paletteSize;
    } else {
        for (int i = 0; i < paletteSize && i < paletteCount; ++i) {
            frameColors[i * 4 + 0] = palette[size_t(i) * 4 + 2];
            frameColors[i * 4 + 1] = palette[size_t(i) * 4 + 1];
            frameColors[i * 4 + 2] = palette[size_t(i) * 4 + 0];
        }
    }
    if (!control.transparent) return;
    uint8_t* t = frameColors + control.transparentIndex * 4;
    if (t[0] == 0 && t[1] == 0 && t[2] == 0) {
        // Give the transparent index a dark red no other colour has, so black stays opaque.
        int red = 1;
        if (paletteSize > 0) {
            red = 255;
            for (int r = 1; r <= 254; ++r) {
                bool used = false;
                for (int i = 0; i < paletteSize && !used; ++i)
                    used = frameColors[i * 4 + 2] == r && frameColors[i * 4 + 1] == 0 && frameColors[i * 4] == 0;
                if (!used) {
                    red = r;
                    break;
                }
            }
        }
        t[2] = uint8_t(red);
        if (control.transparentIndex < paletteCount) {
            palette[size_t(control.transparentIndex) * 4 + 0] = uint8_t(red);
            palette[size_t(control.transparentIndex) * 4 + 2] = 0;
        }
    }
    control.transparentBlue = t[0];
    control.transparentGreen = t[1];
    control.transparentRed = t[2];
}

bool CGif::makeCanvas(const uint8_t fill[4]) {
    if (pictureWidth <= 0 || pictureHeight <= 0) return false;
    const size_t bytes = size_t(pictureWidth) * size_t(pictureHeight) * 4; // at most 2^30
    canvas.reset(new (std::nothrow) uint8_t[bytes]);
    if (canvas == nullptr) return false;
    std::memcpy(canvas.get(), fill, 4);
    for (size_t done = 4; done < bytes;) { // doubling copies of the first pixel
        const size_t n = std::min(done, bytes - done);
        std::memcpy(canvas.get() + done, canvas.get(), n);
        done += n;
    }
    canvasBytes = bytes;
    return true;
}

void CGif::touchRow(int y) {
    // Remembers a canvas row the current image draws into, with what it held
    // before when the image is to be undone (disposal 3).
    if (touchedRows_.count(y) != 0) return;
    std::vector<uint8_t>& saved = touchedRows_[y];
    if (disposal_ == kDisposePrevious && spanEnd_ > spanStart_)
        saved.assign(&canvas[(size_t(y) * size_t(pictureWidth) + size_t(spanStart_)) * 4],
                     &canvas[(size_t(y) * size_t(pictureWidth) + size_t(spanEnd_)) * 4]);
}

void CGif::applyDisposal() {
    // Only rows the previous image reached are cleared or restored (all of
    // its rows when it was complete), so the work stays in proportion to the
    // data decoded.
    for (auto& [y, saved] : touchedRows_) {
        uint8_t* row = &canvas[(size_t(y) * size_t(pictureWidth) + size_t(spanStart_)) * 4];
        if (disposal_ == kDisposeBackground) {
            for (int x = spanStart_; x < spanEnd_; ++x) row[size_t(x - spanStart_) * 4 + 3] = 0;
        } else if (disposal_ == kDisposePrevious && !saved.empty()) {
            std::memcpy(row, saved.data(), saved.size());
        }
    }
    touchedRows_.clear();
    disposal_ = 0;
}

void CGif::resetCodeTable(int rootCount) {
    for (int i = 0; i < rootCount; ++i) {
        prefix_[i] = 0;
        suffix_[i] = uint8_t(i);
        first_[i] = uint8_t(i);
        length_[i] = 1;
    }
    // The clear and end codes occupy the next two places.
    tableSize_ = rootCount + 2;
}

void CGif::readImage(FILE* file) {
    framecontrolblock control = GetFrameControlBlock();
    uint8_t d[9];
    if (!readBytes(file, d, sizeof d)) return;
    imagedescriptorblock image;
    image.left = le16(d);
    image.top = le16(d + 2);
    image.width = le16(d + 4);
    image.height = le16(d + 6);
    image.localTable = (d[8] & 0x80) != 0;
    image.interlaced = (d[8] & 0x40) != 0;
    image.sorted = (d[8] & 0x20) != 0;
    if (image.width > CPicture::kMaxPictureSide || image.height > CPicture::kMaxPictureSide) {
        failed = true;
        return;
    }
    int paletteSize = paletteCount;
    if (image.localTable) {
        paletteSize = 2 << (d[8] & 7);
        image.localColors.assign(size_t(paletteSize) * 3, 0);
        readBytes(file, image.localColors.data(), image.localColors.size());
    }
    SetFramePalette(image, control, paletteSize);

    // The first image fixes what uncovered canvas pixels hold: its transparent colour, alpha 0.
    const uint8_t clearPixel[4] = {control.transparentBlue, control.transparentGreen, control.transparentRed, 0};
    if (canvas == nullptr) {
        if (!makeCanvas(clearPixel)) {
            failed = true;
            return;
        }
    } else {
        applyDisposal();
    }
    disposal_ = control.disposal;
    spanStart_ = std::min<int>(image.left, pictureWidth);
    spanEnd_ = std::min<int>(image.left + image.width, pictureWidth);
    int lastRow = -1;

    const int minimumCodeSize = std::fgetc(file);
    imageControlBlocks.push_back(control);
    imageDescriptors.push_back(image);
    if (minimumCodeSize < 0) return;
    if (minimumCodeSize > kMaxMinimumCodeSize) {
        skipSubBlocks(file);
        return;
    }

    GifCodeStripper codes(file, minimumCodeSize);
    const int rootCount = 1 << minimumCodeSize;
    resetCodeTable(rootCount);

    // Pixel placement: sequential rows, or the four interlace passes.
    const int64_t total = int64_t(image.width) * image.height;
    int64_t counter = 0;
    int column = 0, passRow = 0, pass = 1;
    const size_t canvasStride = size_t(pictureWidth) * 4;
    auto place = [&](uint8_t symbol) {
        if (counter >= total) return;
        int row;
        if (!image.interlaced) {
            row = int(counter / image.width);
            column = int(counter % image.width);
        } else {
            if (column >= image.width) {
                column = 0;
                ++passRow;
            }
            static constexpr int kStep[5] = {0, 8, 8, 4, 2}, kStart[5] = {0, 0, 4, 2, 1};
            for (;;) {
                if (pass > 4) { // more pixels than the passes hold
                    counter = total;
                    return;
                }
                row = passRow * kStep[pass] + kStart[pass];
                if (row < image.height) break;
                ++pass;
                passRow = 0;
            }
        }
        const int x = image.left + column, y = image.top + row;
        if (x < pictureWidth && y < pictureHeight && y != lastRow) {
            // Every row the image reaches, transparent pixels included, is
            // part of its rectangle and is disposed of with it.
            lastRow = y;
            if (disposal_ == kDisposeBackground || disposal_ == kDisposePrevious) touchRow(y);
        }
        if (x < pictureWidth && y < pictureHeight && !(control.transparent && symbol == control.transparentIndex)) {
            uint8_t* p = &canvas[size_t(y) * canvasStride + size_t(x) * 4];
            std::memcpy(p, frameColors + symbol * 4, 3);
            p[3] = 255;
        }
        if (image.interlaced) ++column;
        ++counter;
    };
    uint8_t stack[kMaxCodes];
    auto emit = [&](int code) {
        int n = 0;
        for (int c = code; n < length_[code]; c = prefix_[c]) stack[n++] = suffix_[c];
        while (n > 0) place(stack[--n]);
    };

    int previous = -1; // no previous code: right after the start or a clear code
    while (counter < total) {
        int code = codes.GetNextCode();
        if (code == codes.endCode) break;
        if (code == codes.clearCode) {
            resetCodeTable(rootCount);
            codes.codeSize = codes.initialCodeSize;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (code >= tableSize_) code = 0; // a first code past the table counts as 0
            emit(code);
            previous = code;
            continue;
        }
        if (code > tableSize_ || (code == tableSize_ && tableSize_ >= kMaxCodes)) break; // past the table
        const bool known = code < tableSize_;
        const uint8_t firstSymbol = known ? first_[code] : first_[previous];
        if (tableSize_ < kMaxCodes) {
            prefix_[tableSize_] = uint16_t(previous);
            suffix_[tableSize_] = firstSymbol;
            first_[tableSize_] = first_[previous];
            length_[tableSize_] = uint16_t(length_[previous] + 1);
            ++tableSize_;
        }
        emit(code);
        if (tableSize_ >= (1 << codes.codeSize) && codes.codeSize < 12) ++codes.codeSize;
        previous = code;
    }
    codes.skipRemainingBlocks();
}
