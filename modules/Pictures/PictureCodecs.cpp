// CPicture loading (JPEG, BMP, GIF, PNG) and saving (JPEG, BMP).
//
// Files are untrusted: every size a file declares is checked against
// CPicture::kMaxPictureSide before allocating, reads past the data stop the
// decoder, and libjpeg/libpng errors return through setjmp/longjmp into the
// loader (nothing calls exit). A loader that fails leaves the picture empty.
// Saving replaces the target atomically (writeFileAtomic): a failed save
// leaves the old file as it was.
#include "Picture.h"

#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "CGif.h"
#include "CPng.h"
#include "JpegMemory.h"
#include "PlatformIndependent.h"
#include "modTools.h"

namespace {

// ---------------------------------------------------------------------------
// libjpeg error manager that returns control to the loader or saver.

struct tJpegError {
    jpeg_error_mgr pub;     // the library's fields, first
    jmp_buf jump;           // where error_exit returns to
    bool dataEnded = false; // the source ran out and supplied a made-up end of image
};

void jpegErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<tJpegError*>(cinfo->err)->jump, 1);
}

void jpegSilent(j_common_ptr) {} // warnings and traces are not printed

// Counts warnings as the library does, without printing, and notes those
// that say the data ran out: the decoder would otherwise go on making rows of
// nothing for whatever size the header declared. That is the end of the
// file, or a marker (the end of image) in the middle of a scan that has no
// restart markers, after which nothing more of the scan can be decoded.
void jpegNoteMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // traces
    auto* err = reinterpret_cast<tJpegError*>(cinfo->err);
    ++err->pub.num_warnings;
    const bool noRestarts = cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->restart_interval == 0;
    if (err->pub.msg_code == JWRN_JPEG_EOF || (err->pub.msg_code == JWRN_HIT_MARKER && noRestarts))
        err->dataEnded = true;
}

// Huffman-coded JPEG spends at least one bit on every 8 x 8 block, so it holds
// at most 512 pixels per byte; 4096 leaves room for arithmetic coding of
// ordinary pictures and still refuses a small file declaring a huge size.
constexpr uint64_t kJpegPixelsPerByte = 4096;

constexpr long kJpegDecoderMemory = 768L << 20; // bytes the decoder itself may hold

void installJpegError(tJpegError& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.output_message = jpegSilent;
    err.pub.emit_message = jpegNoteMessage;
}

// Decodes from a stdio stream or from memory (count bytes either way) into
// the picture. Runs entirely in C-style code between setjmp and the cleanup,
// so a longjmp skips no destructor. A sequential file whose data ends early
// keeps the rows decoded so far; the others stay as created.
bool decodeJpeg(CPicture& picture, FILE* file, const uint8_t* bytes, size_t count) {
    jpeg_decompress_struct cinfo;
    tJpegError err;
    cinfo.err = &err.pub;
    installJpegError(err);
    uint8_t* volatile cmykRow = nullptr;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        std::free(cmykRow);
        picture.close();
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Progressive files keep every coefficient in memory; past this bound the
    // library reports an error rather than take more.
    cinfo.mem->max_memory_to_use = kJpegDecoderMemory;
    if (file != nullptr) jpeg_stdio_src(&cinfo, file);
    else jpeg_memory_src(&cinfo, bytes, count);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width == 0 || cinfo.image_height == 0 ||
        cinfo.image_width > unsigned(CPicture::kMaxPictureSide) ||
        cinfo.image_height > unsigned(CPicture::kMaxPictureSide) ||
        !CPicture::sizeFitsData(cinfo.image_width, cinfo.image_height, count, kJpegPixelsPerByte)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Colour JPEGs decode straight into the picture's blue, green, red, alpha
    // rows; CMYK (Adobe, stored inverted) is converted row by row.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    if (!picture.create(int(cinfo.output_width), int(cinfo.output_height))) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (cmyk) cmykRow = static_cast<uint8_t*>(std::malloc(size_t(cinfo.output_width) * 4));
    // A multi-scan file has read all its data by now; rows then come from
    // what was decoded. Otherwise the end of the data ends the rows.
    const bool dataEndedBeforeRows = err.dataEnded;
    bool complete = true;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (err.dataEnded && !dataEndedBeforeRows) {
            complete = false;
            break;
        }
        uint8_t* row = picture.pixels + size_t(cinfo.output_scanline) * size_t(picture.width) * 4;
        JSAMPROW target = cmyk ? cmykRow : row;
        if (target == nullptr || jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            complete = false;
            break;
        }
        if (cmyk) {
            for (size_t x = 0; x < cinfo.output_width; ++x) {
                const uint8_t* c = cmykRow + x * 4;
                row[x * 4 + 0] = uint8_t(c[2] * c[3] / 255);
                row[x * 4 + 1] = uint8_t(c[1] * c[3] / 255);
                row[x * 4 + 2] = uint8_t(c[0] * c[3] / 255);
            }
        }
    }
    if (complete) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo); // also ends a decompression stopped early
    std::free(cmykRow);
    return true;
}

// Encodes the picture as JPEG into memory: either the caller's fixed buffer
// (capacity > 0) or a growing buffer from libjpeg (*grown, freed by the caller).
bool encodeJpeg(const CPicture& picture, int quality, uint8_t* buffer, size_t capacity, long* sizeOut,
                unsigned char** grown, unsigned long* grownSize) {
    jpeg_compress_struct cinfo;
    tJpegError err;
    cinfo.err = &err.pub;
    installJpegError(err);
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    if (grown != nullptr) jpeg_mem_dest(&cinfo, grown, grownSize);
    else jpeg_memory_dest(&cinfo, buffer, capacity, sizeOut);
    cinfo.image_width = JDIMENSION(picture.width);
    cinfo.image_height = JDIMENSION(picture.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX; // the picture's bytes; alpha unused
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 0, 100), TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    if (!picture.markerText.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(picture.markerText.data()),
                          unsigned(picture.markerText.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = picture.pixels + size_t(cinfo.next_scanline) * size_t(picture.width) * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// The mode that alpha bytes call for: 2 with any alpha from 1 to 254, else 1
// with any alpha 0, else 0.
int modeFromAlpha(const CPicture& picture) {
    bool anyZero = false;
    const size_t n = size_t(picture.width) * size_t(picture.height);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t a = picture.pixels[i * 4 + 3];
        if (a != 0 && a != 255) return TRANSPARENCY_ALPHA;
        if (a == 0) anyZero = true;
    }
    return anyZero ? TRANSPARENCY_HOLES : TRANSPARENCY_OPAQUE;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

constexpr size_t kBmpFileHeader = 14;
constexpr size_t kBmpInfoHeader = 40;
constexpr uint32_t kBmpRgb = 0;   // no compression
constexpr uint32_t kBmpRle8 = 1;  // 8-bit run-length
// Two bytes of RLE8 paint at most 255 pixels, or end a row of at most 16384
// pixels; only a file that jumps over most of its picture with delta escapes
// could hold more than 8192 pixels per byte, and such a file is refused.
constexpr uint64_t kBmpRle8PixelsPerByte = 8192;

// Lower-cased last four characters of a path ("" when shorter).
std::string lastFour(const std::string& path) {
    return path.size() < 4 ? std::string() : strtolower(path.substr(path.size() - 4));
}

} // namespace

// ---------------------------------------------------------------------------
// Loading

uint64_t CPicture::bytesLeftIn(FILE* file) {
    struct stat st {};
    const off_t at = ftello(file);
    if (fstat(fileno(file), &st) != 0 || at < 0 || st.st_size < at) return 0;
    return uint64_t(st.st_size - at);
}

bool CPicture::isValidFileType(const std::string& path) {
    static const char* const kEndings[] = {".jpg", "jpeg", ".bmp", ".gif", ".png"};
    if (path.size() <= 3) return false;
    const std::string end = lastFour(path);
    return std::any_of(std::begin(kEndings), std::end(kEndings), [&](const char* e) { return end == e; });
}

bool CPicture::finishLoad(bool loaded) {
    if (loaded && mode == TRANSPARENCY_ALPHA) premultiply();
    return loaded;
}

bool CPicture::load(const std::string& path) {
    using Loader = bool (CPicture::*)(const std::string&);
    static const struct { const char* ending; Loader loader; } kLoaders[] = {
        {".jpg", &CPicture::loadFromJPG}, {"jpeg", &CPicture::loadFromJPG}, {".bmp", &CPicture::loadFromBMP},
        {".gif", &CPicture::loadFromGIF}, {".png", &CPicture::loadFromPNG},
    };
    fileName = path;
    const std::string end = lastFour(path);
    for (const auto& entry : kLoaders)
        if (end == entry.ending) return finishLoad((this->*entry.loader)(path));
    return false;
}

bool CPicture::loadMemory(const std::string& type, const uint8_t* bytes, long count) {
    const std::string t = strtolower(type);
    if (t != "image/jpeg" && t != "image/jpg" && t != "jpg" && t != "jpeg") return false;
    return finishLoad(loadFromJPGMemory(bytes, count));
}

bool CPicture::loadFromJPG(const std::string& path) {
    close();
    FILE* file = fileOpen(path, "rb");
    if (file == nullptr) return false;
    const bool ok = decodeJpeg(*this, file, nullptr, size_t(bytesLeftIn(file)));
    std::fclose(file);
    return ok;
}

bool CPicture::loadFromJPGMemory(const uint8_t* bytes, long count) {
    close();
    if (bytes == nullptr || count <= 0) return false;
    return decodeJpeg(*this, nullptr, bytes, size_t(count));
}

bool CPicture::loadFromBMP(const std::string& path) {
    close();
    FILE* file = fileOpen(path, "rb");
    if (file == nullptr) return false;
    const bool ok = loadBMPFile(file);
    std::fclose(file);
    return ok;
}

bool CPicture::loadBMPFile(void* stream) {
    close();
    FILE* file = static_cast<FILE*>(stream);
    uint8_t h[kBmpFileHeader + kBmpInfoHeader];
    if (std::fread(h, 1, sizeof h, file) != sizeof h || h[0] != 'B' || h[1] != 'M') return false;
    if (le32(h + 14) != kBmpInfoHeader) return false;
    const uint32_t pixelOffset = le32(h + 10);
    const int32_t w = int32_t(le32(h + 18));
    const int32_t hSigned = int32_t(le32(h + 22));
    const uint16_t bits = le16(h + 28);
    const uint32_t compression = le32(h + 30);
    const uint32_t colorsUsed = le32(h + 46);
    // A negative height stores the rows top-down.
    const bool topDown = hSigned < 0;
    const int64_t hh = topDown ? -int64_t(hSigned) : int64_t(hSigned);
    if (w <= 0 || hh <= 0 || w > kMaxPictureSide || hh > kMaxPictureSide) return false;

    const bool rgb = compression == kBmpRgb && (bits == 24 || bits == 32);
    const bool rle8 = compression == kBmpRle8 && bits == 8 && !topDown;
    if (!rgb && !rle8) return false;
    // The rows must be in the file (the last one may lack its padding); runs
    // of RLE8 are checked against their proportion to the data.
    const uint64_t dataBytes = bytesLeftIn(file);
    if (rgb) {
        const uint64_t skip = pixelOffset > kBmpFileHeader + kBmpInfoHeader ? pixelOffset - (kBmpFileHeader + kBmpInfoHeader) : 0;
        const uint64_t rowBytes = (uint64_t(w) * (bits / 8) + 3) & ~uint64_t(3);
        if (dataBytes < skip || dataBytes - skip < uint64_t(hh - 1) * rowBytes + uint64_t(w) * (bits / 8)) return false;
    } else if (!sizeFitsData(w, hh, dataBytes, kBmpRle8PixelsPerByte)) {
        return false;
    }
    if (!create(int(w), int(hh))) return false;
    const size_t stride = size_t(width) * 4;
    auto rowFromFile = [&](int64_t r) { return pixels + size_t(topDown ? r : height - 1 - r) * stride; };

    if (rgb) {
        const size_t bpp = bits / 8;
        const size_t rowBytes = (size_t(width) * bpp + 3) & ~size_t(3);
        if (pixelOffset > kBmpFileHeader + kBmpInfoHeader &&
            std::fseek(file, long(pixelOffset - (kBmpFileHeader + kBmpInfoHeader)), SEEK_CUR) != 0)
            return true; // no pixel data: rows stay as created
        std::vector<uint8_t> row(rowBytes);
        for (int64_t r = 0; r < height; ++r) {
            if (std::fread(row.data(), 1, rowBytes, file) != rowBytes) break; // short file
            uint8_t* out = rowFromFile(r);
            if (bpp == 4) {
                std::memcpy(out, row.data(), stride);
            } else {
                for (int x = 0; x < width; ++x) std::memcpy(out + size_t(x) * 4, &row[size_t(x) * 3], 3);
            }
        }
        mode = bpp == 4 ? modeFromAlpha(*this) : TRANSPARENCY_OPAQUE;
        return true;
    }

    // RLE8: a palette of colorsUsed entries (0 meaning 256), then the runs.
    uint8_t paletteBytes[256 * 4] = {};
    const uint32_t entries = (colorsUsed == 0 || colorsUsed > 256) ? 256 : colorsUsed;
    if (std::fread(paletteBytes, 4, entries, file) != entries) return true;
    const uint32_t afterPalette = uint32_t(kBmpFileHeader + kBmpInfoHeader) + entries * 4;
    if (pixelOffset > afterPalette && std::fseek(file, long(pixelOffset - afterPalette), SEEK_CUR) != 0) return true;
    int x = 0;
    int64_t r = 0; // row counted from the bottom
    auto put = [&](uint8_t index) {
        if (x < width && r < height) std::memcpy(rowFromFile(r) + size_t(x) * 4, paletteBytes + index * 4, 4);
        ++x;
    };
    for (;;) {
        const int count = std::fgetc(file);
        if (count == EOF) break;
        if (count > 0) {
            const int index = std::fgetc(file);
            if (index == EOF) break;
            for (int i = 0; i < count; ++i) put(uint8_t(index));
            continue;
        }
        const int escape = std::fgetc(file);
        if (escape == EOF || escape == 1) break; // end of bitmap
        if (escape == 0) {                        // end of line
            x = 0;
            ++r;
        } else if (escape == 2) {                 // delta: move right and up
            const int dx = std::fgetc(file), dy = std::fgetc(file);
            if (dx == EOF || dy == EOF) break;
            x += dx;
            r += dy;
        } else {                                  // absolute run of `escape` indices
            bool truncated = false;
            for (int i = 0; i < escape; ++i) {
                const int index = std::fgetc(file);
                if (index == EOF) { truncated = true; break; }
                put(uint8_t(index));
            }
            if (truncated) break;
            if (escape & 1) std::fgetc(file); // runs are padded to whole 16-bit words
        }
        if (r >= height) break;
        x = std::min(x, width); // keeps x bounded on long runs
    }
    mode = TRANSPARENCY_OPAQUE;
    return true;
}

bool CPicture::loadFromGIF(const std::string& path) {
    close();
    FILE* file = fileOpen(path, "rb");
    if (file == nullptr) return false;
    CGif gif(file);
    std::fclose(file);
    if (!gif.valid() || gif.failed) return false;
    // Transparent when the first image names a transparent colour or some
    // part of the screen stayed uncovered.
    bool anyHole = gif.imageControlBlocks.front().transparent;
    for (size_t i = 3; i < gif.canvasBytes && !anyHole; i += 4) anyHole = gif.canvas[i] == 0;
    // The canvas becomes the picture's pixels (both are new[] arrays).
    pixels = gif.canvas.release();
    width = gif.pictureWidth;
    height = gif.pictureHeight;
    mode = anyHole ? TRANSPARENCY_HOLES : TRANSPARENCY_OPAQUE;
    return true;
}

bool CPicture::loadFromPNG(const std::string& path) {
    close();
    FILE* file = fileOpen(path, "rb");
    if (file == nullptr) return false;
    CPng png;
    const bool decoded = png.decode(file);
    std::fclose(file);
    if (!decoded || !create(png.width, png.height)) return false;
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = &png.rgba[i * 4];
        uint8_t* d = pixels + i * 4;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
    }
    mode = modeFromAlpha(*this);
    return true;
}

// ---------------------------------------------------------------------------
// Saving

bool CPicture::saveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeFileAtomic(path, bytes.data(), bytes.size());
}

bool CPicture::saveToJPG(const std::string& path, int quality) {
    if (isEmpty()) return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool encoded = encodeJpeg(*this, quality, nullptr, 0, nullptr, &jpeg, &size);
    std::vector<uint8_t> bytes;
    if (encoded && jpeg != nullptr) bytes.assign(jpeg, jpeg + size);
    std::free(jpeg);
    return encoded && saveFile(path, bytes);
}

bool CPicture::saveToJPGMemory(uint8_t* buffer, long* count, int quality) {
    if (count == nullptr) return false;
    const long capacity = *count;
    *count = 0;
    if (isEmpty() || buffer == nullptr || capacity <= 0) return false;
    if (!encodeJpeg(*this, quality, buffer, size_t(capacity), count, nullptr, nullptr)) {
        *count = 0;
        return false;
    }
    return true;
}

bool CPicture::saveToBMP(const std::string& path) {
    if (isEmpty()) return false;
    if (mode == TRANSPARENCY_PREMULTIPLIED) unpremultiply();
    const bool opaque = mode == TRANSPARENCY_OPAQUE;
    const size_t rowBytes = opaque ? (size_t(width) * 3 + 3) & ~size_t(3) : size_t(width) * 4;
    const size_t headers = kBmpFileHeader + kBmpInfoHeader;
    std::vector<uint8_t> bytes(headers + rowBytes * size_t(height), 0);
    uint8_t* h = bytes.data();
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, uint32_t(bytes.size()));
    put32(h + 10, uint32_t(headers));
    put32(h + 14, uint32_t(kBmpInfoHeader));
    put32(h + 18, uint32_t(width));
    put32(h + 22, uint32_t(height));
    put16(h + 26, 1);
    put16(h + 28, opaque ? 24 : 32);
    uint8_t* out = h + headers;
    for (int y = height - 1; y >= 0; --y, out += rowBytes) {
        const uint8_t* row = pixels + size_t(y) * size_t(width) * 4;
        if (!opaque) {
            std::memcpy(out, row, rowBytes);
            continue;
        }
        for (int x = 0; x < width; ++x) std::memcpy(out + size_t(x) * 3, row + size_t(x) * 4, 3);
    }
    return saveFile(path, bytes);
}
