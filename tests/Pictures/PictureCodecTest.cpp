// Loading and saving against real peers: JPEG against djpeg, PNG and BMP
// against ImageMagick, saved files read back by ImageMagick and djpeg; the
// JPEG memory managers; and bad input of every format failing cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>
#include <zlib.h>

#include <atomic>
#include <chrono>

#include "HostilePictures.h"
#include "JpegMemory.h"
#include "Picture.h"
#include "PictureTestUtil.h"
#include "TestSupport.h"

using namespace pictest;

// AddressSanitizer calls these hooks on every allocation (malloc, new, and the
// libraries' own); absent in builds without it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace {

// Atomic because the hooks run on whichever thread allocates. The hostile size test sets it to
// zero just before a load and reads it just after.
std::atomic<size_t> largestAllocation{0};

// Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once this
// size is stored or another thread has stored one at least as large. The hook must not allocate,
// or it would be called again from inside itself.
void noteAllocation(const volatile void*, size_t size) {
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

// The installer takes a pair of hooks. Frees do not matter here, since the largest single request
// is measured and not the memory in use.
void noteFree(const volatile void*) {}

// Installs the hooks once; false when the build has no AddressSanitizer.
bool measuringAllocations() {
    // The weak symbol has a null address when the sanitizer is not linked in, so the address must
    // be tested before the call. The static makes the installation happen on the first call, and
    // later calls return the same answer.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
    return installed;
}

// Returns an empty vector when djpeg fails. The output name is fixed, so each call in the same
// folder overwrites the last result. A grey JPEG comes back with one byte a pixel, a colour one
// with three.
std::vector<uint8_t> djpegPixels(const vxtest::TempDir& dir, const std::string& jpg) {
    const std::string out = dir.file("djpeg.pnm");
    if (!vxtest::runOk({"djpeg", "-pnm", "-outfile", out, jpg})) return {};
    return pnmPixels(vxtest::readBytes(out));
}

// Little-endian BMP writer for fixtures the peers do not make (top-down, 32-bit, RLE8).
std::vector<uint8_t> bmp(int w, int h, int bits, int compression, const std::vector<uint8_t>& palette,
                         const std::vector<uint8_t>& data, int infoSize = 40) {
    // The header is 54 bytes: 14 for the file and 40 for the picture. Fields not set below stay
    // zero, and the caller must supply rows already padded to four bytes.
    std::vector<uint8_t> out(54, 0);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i)); };
    out[0] = 'B';
    out[1] = 'M';
    // The pixels start after the palette: with 256 entries of four bytes the offset is 54 + 1024 =
    // 1078.
    put32(10, uint32_t(54 + palette.size()));
    // Changes just the declared size; the header written is still 40 bytes long. This lets a test
    // declare a header kind that the loader refuses.
    put32(14, uint32_t(infoSize));
    put32(18, uint32_t(w));
    // A negative height keeps its two's complement bits, so -3 is stored as 0xFFFFFFFD and marks
    // the rows as top-down.
    put32(22, uint32_t(h));
    out[26] = 1;
    out[28] = uint8_t(bits);
    put32(30, uint32_t(compression));
    put32(46, uint32_t(palette.size() / 4));
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), data.begin(), data.end());
    // Written last, because the file size is known only once the palette and the rows have been
    // added.
    put32(2, uint32_t(out.size()));
    return out;
}

// Includes the alpha bytes, so two pictures compare equal only if their transparency matches as
// well.
std::vector<uint8_t> bytesOf(const CPicture& p) {
    return std::vector<uint8_t>(p.pixels, p.pixels + size_t(p.width) * p.height * 4);
}

} // namespace

// ---------------------------------------------------------------------------
// JPEG

TEST(PictureJpeg, DecodesLikeDjpeg) {
    if (!vxtest::requireTool("cjpeg") || !vxtest::requireTool("djpeg")) return;
    vxtest::TempDir dir;
    struct Case { const char* name; int w, h, channels; std::vector<std::string> args; };
    // 37 x 23 and 30 x 17 are not whole numbers of JPEG blocks, so the padding columns and rows
    // must be dropped. Progressive and restart files take other paths through the decoder than a
    // plain baseline file.
    const Case cases[] = {
        {"baseline_420", 37, 23, 3, {"-quality", "85"}},
        {"progressive_444", 64, 48, 3, {"-progressive", "-sample", "1x1"}},
        {"grey", 30, 17, 1, {"-grayscale"}},
        {"restart_markers", 40, 40, 3, {"-restart", "1"}},
    };
    for (const Case& c : cases) {
        const std::string ppm = dir.file(std::string(c.name) + ".pnm"), jpg = dir.file(std::string(c.name) + ".jpg");
        vxtest::writeBytes(ppm, pnm(pattern(c.w, c.h, c.channels, 7), c.w, c.h, c.channels));
        std::vector<std::string> argv = {"cjpeg"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"-outfile", jpg, ppm});
        ASSERT_TRUE(vxtest::runOk(argv));
        std::vector<uint8_t> ref = djpegPixels(dir, jpg);
        if (c.channels == 1) { // grey levels go into blue, green and red alike
            std::vector<uint8_t> rgb;
            for (uint8_t v : ref) rgb.insert(rgb.end(), {v, v, v});
            ref = rgb;
        }
        CPicture p;
        ASSERT_TRUE(p.load(jpg)) << c.name;
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_EQ(p.mode, 0);
        // No difference at all is allowed, so the loader has to use the same inverse transform and
        // chroma upsampling as djpeg does by default. A faster, less exact setting would show up
        // here.
        EXPECT_EQ(maxAbsDiff(toRgb(p, 3), ref), 0) << c.name;
        // The same bytes from memory.
        const std::vector<uint8_t> bytes = vxtest::readBytes(jpg);
        CPicture m;
        // The type is given in mixed case on purpose: matching it must not depend on case.
        ASSERT_TRUE(m.loadMemory("image/JPEG", bytes.data(), long(bytes.size())));
        EXPECT_EQ(bytesOf(m), bytesOf(p)) << c.name;
        EXPECT_TRUE(m.fileName.empty());
    }
}

TEST(PictureJpeg, CmykJpegBecomesRgb) {
    vxtest::TempDir dir;
    const int w = 24, h = 16;
    const std::string jpg = dir.file("cmyk.jpg");
    ASSERT_TRUE(magickFromRaw(dir, pattern(w, h, 3, 3), w, h, "rgb", 8, {"-colorspace", "CMYK", "-quality", "95"}, jpg));
    // Checks the fixture first. If ImageMagick had written an ordinary RGB JPEG, the test would
    // pass without touching the CMYK conversion.
    ASSERT_EQ(vxtest::run({kConvert, "-format", "%[colorspace]", jpg + "[0]", "info:"}).out, "CMYK");
    const std::string rgb = dir.file("cmyk.rgb");
    ASSERT_TRUE(vxtest::runOk({kConvert, jpg, "-colorspace", "sRGB", "-depth", "8", "rgb:" + rgb}));
    CPicture p;
    ASSERT_TRUE(p.load(jpg));
    // Two separate conversions from CMYK to RGB may round differently, so a difference of two
    // levels is accepted.
    EXPECT_LE(maxAbsDiff(toRgb(p, 3), vxtest::readBytes(rgb)), 2);
}

TEST(PictureJpeg, SavedFileReadsBackWithItsMarker) {
    if (!vxtest::requireTool("djpeg")) return;
    vxtest::TempDir dir;
    CPicture p;
    ASSERT_TRUE(p.create(50, 30));
    const std::vector<uint8_t> rgb = gradient(50, 30, 3);
    // The picture stores blue first and the reference red first, so the three channels are copied
    // in reverse.
    for (size_t i = 0; i < 50 * 30; ++i) {
        p.pixels[i * 4 + 0] = rgb[i * 3 + 2];
        p.pixels[i * 4 + 1] = rgb[i * 3 + 1];
        p.pixels[i * 4 + 2] = rgb[i * 3 + 0];
        p.pixels[i * 4 + 3] = 0; // alpha is not used
    }
    p.markerText = "Vellmix calibration";
    const std::string jpg = dir.file("saved.jpg");
    ASSERT_TRUE(p.saveToJPG(jpg, 95));
    // ImageMagick estimates the quality from the quantisation tables, so 95 here shows that the
    // argument reached the encoder.
    EXPECT_EQ(vxtest::run({kConvert, "-format", "%w %h %Q", jpg, "info:"}).out, "50 30 95");
    const std::vector<uint8_t> back = djpegPixels(dir, jpg);
    // JPEG loses detail, so the mean difference is bounded instead of asking for equal bytes. A
    // swap of red and blue would go far past 3 on most gradients.
    EXPECT_LT(meanAbsDiff(back, rgb), 3.0);
    const std::string file = vxtest::readFile(jpg);
    // An APP1 segment: FF E1, then a big-endian length that counts its own two bytes, then the
    // text. The 19 characters here give 00 15 hex, that is 21. The high byte is fixed at zero, so
    // this check works for texts of up to 253 bytes.
    const std::string marker = std::string("\xFF\xE1", 2) + '\0' + char(2 + p.markerText.size()) + p.markerText;
    EXPECT_NE(file.find(marker), std::string::npos);
    // A folder that does not exist: false, nothing left behind.
    EXPECT_FALSE(p.saveToJPG(dir.file("missing/x.jpg"), 80));
}

TEST(PictureJpeg, MemoryDestinationGivesExactLengthOrFails) {
    if (!vxtest::requireTool("djpeg")) return;
    vxtest::TempDir dir;
    CPicture p;
    ASSERT_TRUE(p.create(80, 80));
    const std::vector<uint8_t> rgb = gradient(80, 80, 3);
    for (size_t i = 0; i < 80 * 80; ++i)
        for (int c = 0; c < 3; ++c) p.pixels[i * 4 + c] = rgb[i * 3 + 2 - c];
    // The filler byte makes it visible where the encoder stopped writing.
    std::vector<uint8_t> buffer(16000, 0xAA);
    // Goes in as the capacity of the buffer and comes back as the length of the JPEG, so it must
    // be set again before each call.
    long count = long(buffer.size());
    ASSERT_TRUE(p.saveToJPGMemory(buffer.data(), &count, 85));
    ASSERT_GT(count, 100);
    // Has to hold before the lines below, which read the byte just after the JPEG.
    ASSERT_LT(count, 16000);
    EXPECT_EQ(buffer[size_t(count) - 2], 0xFF);
    EXPECT_EQ(buffer[size_t(count) - 1], 0xD9); // ends exactly with the end-of-image marker
    EXPECT_EQ(buffer[size_t(count)], 0xAA);
    const std::string jpg = dir.file("mem.jpg");
    vxtest::writeBytes(jpg, std::vector<uint8_t>(buffer.begin(), buffer.begin() + count));
    EXPECT_LT(meanAbsDiff(djpegPixels(dir, jpg), rgb), 3.0);
    // A buffer of exactly the JPEG's length, one byte shorter, one byte longer.
    const std::vector<uint8_t> jpeg(buffer.begin(), buffer.begin() + count);
    // libjpeg asks for more room as soon as the last free byte is used, even if nothing follows.
    // The exact fit therefore has to be told apart from a real overflow, which the buffer one byte
    // shorter produces.
    for (long extra : {0L, -1L, 1L}) {
        // The 16 extra bytes lie beyond the declared capacity and serve as a guard, so a write
        // past the end is seen by the loop below and does not damage other memory.
        std::vector<uint8_t> fit(size_t(count + extra) + 16, 0x55);
        long fitCount = count + extra;
        const bool saved = p.saveToJPGMemory(fit.data(), &fitCount, 85);
        EXPECT_EQ(saved, extra >= 0) << extra;
        // On failure the count becomes 0, so a caller that looks only at the length does not take
        // a cut JPEG for a whole one.
        EXPECT_EQ(fitCount, extra >= 0 ? count : 0) << extra;
        if (saved) {
            EXPECT_EQ(std::vector<uint8_t>(fit.begin(), fit.begin() + count), jpeg) << extra;
        }
        // The guard starts at the declared capacity. For the longer buffer that is one byte after
        // the end of the JPEG.
        for (size_t i = size_t(count + extra); i < fit.size(); ++i) EXPECT_EQ(fit[i], 0x55) << extra;
    }
    // Too small a buffer: a failure with no length, and no write past the buffer.
    std::vector<uint8_t> small(600 + 16, 0x55);
    long smallCount = 600;
    EXPECT_FALSE(p.saveToJPGMemory(small.data(), &smallCount, 85));
    EXPECT_EQ(smallCount, 0);
    for (size_t i = 600; i < small.size(); ++i) EXPECT_EQ(small[i], 0x55);
}

// Drives the source manager by hand, calling its functions as libjpeg would. That shows the size
// of each refill and the end of the data, which a normal decode hides.
TEST(JpegMemory, SourceFillsInPiecesThenEndsTheImage) {
    std::vector<uint8_t> data(10000, 0x42);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    // Keeps the end-of-data warning off stderr. libjpeg still counts it in num_warnings, which is
    // checked below.
    err.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&cinfo);
    jpeg_memory_src(&cinfo, data.data(), data.size());
    // Nothing is offered until the first refill; an empty buffer is what makes libjpeg ask for
    // one.
    EXPECT_EQ(cinfo.src->bytes_in_buffer, 0u);
    // The data is handed out in blocks of at most 4096 bytes: 10000 = 4096 + 4096 + 1808.
    for (size_t expect : {4096u, 4096u, 1808u}) {
        ASSERT_TRUE(cinfo.src->fill_input_buffer(&cinfo));
        EXPECT_EQ(cinfo.src->bytes_in_buffer, expect);
        EXPECT_EQ(cinfo.src->next_input_byte[0], 0x42);
    }
    EXPECT_EQ(err.num_warnings, 0);
    // Once the data is used up, a refill supplies a made-up end-of-image marker, FF D9, and raises
    // a warning. A cut file thus ends the decode instead of leaving it waiting for bytes.
    ASSERT_TRUE(cinfo.src->fill_input_buffer(&cinfo));
    ASSERT_EQ(cinfo.src->bytes_in_buffer, 2u);
    EXPECT_EQ(cinfo.src->next_input_byte[0], 0xFF);
    EXPECT_EQ(cinfo.src->next_input_byte[1], 0xD9);
    EXPECT_EQ(err.num_warnings, 1);
    EXPECT_EQ(err.msg_code, int(JWRN_JPEG_EOF));

    // Skipping 5000 with 100 bytes left refills twice and leaves 3292 of the second refill.
    std::vector<uint8_t> counted(20000);
    // The values change from byte to byte, so landing one position off in the skip below gives a
    // different value.
    for (size_t i = 0; i < counted.size(); ++i) counted[i] = uint8_t(i * 7);
    jpeg_memory_src(&cinfo, counted.data(), counted.size());
    ASSERT_TRUE(cinfo.src->fill_input_buffer(&cinfo));
    // Moves the read position by hand to byte 3996 of the first block, which leaves 4096 - 3996 =
    // 100 bytes. Pointer and count must change together.
    cinfo.src->next_input_byte += 3996;
    cinfo.src->bytes_in_buffer = 100;
    // The 100 bytes left leave 4900 to skip. One whole refill of 4096 is passed over, and 804
    // bytes of the next one: 4096 - 804 = 3292 remain, and the position is 8192 + 804 = 8996.
    cinfo.src->skip_input_data(&cinfo, 5000);
    EXPECT_EQ(cinfo.src->bytes_in_buffer, 3292u);
    EXPECT_EQ(cinfo.src->next_input_byte[0], uint8_t((3996 + 5000) * 7)); // byte 8996 of the data
    cinfo.src->skip_input_data(&cinfo, 0);
    // The count is signed. Turned into an unsigned size, -5 would become a huge skip, so zero and
    // negative counts have to change nothing.
    cinfo.src->skip_input_data(&cinfo, -5);
    EXPECT_EQ(cinfo.src->bytes_in_buffer, 3292u);
    jpeg_destroy_decompress(&cinfo);
}

// ---------------------------------------------------------------------------
// PNG

TEST(PicturePng, DecodesLikeImageMagick) {
    vxtest::TempDir dir;
    const int w = 19, h = 11;
    std::vector<uint8_t> rgba = pattern(w, h, 4, 1);
    for (size_t i = 0; i < size_t(w) * h; ++i) rgba[i * 4 + 3] = (i % 5 == 0) ? 0 : 255; // holes only
    std::vector<uint8_t> soft = pattern(w, h, 4, 2);                                      // any alpha
    std::vector<uint8_t> deep = pattern(w, h, 8, 3);                                      // 16-bit RGBA
    struct Case { const char* name; const std::vector<uint8_t>* raw; const char* format; int depth;
                  std::vector<std::string> args; int colorType; int bitDepth; int mode; };
    // The last argument of each case is the format prefix that gets joined to the file name. The
    // expected mode is 0 without transparency, 1 when the alpha is only 0 or 255, and 2 when
    // values in between occur.
    const Case cases[] = {
        {"rgba_soft", &soft, "rgba", 8, {"PNG32:"}, 6, 8, 2},
        {"rgb", &soft, "rgba", 8, {"-alpha", "off", "PNG24:"}, 2, 8, 0},
        {"palette_trns", &rgba, "rgba", 8, {"-colors", "12", "PNG8:"}, 3, 8, 1},
        {"palette_4bit", &soft, "rgba", 8, {"-alpha", "off", "-colors", "9", "-define", "png:bit-depth=4", "-define", "png:color-type=3", "PNG:"}, 3, 4, 0},
        {"grey", &soft, "rgba", 8, {"-alpha", "off", "-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8", "PNG:"}, 0, 8, 0},
        {"grey_2bit", &soft, "rgba", 8, {"-alpha", "off", "-colorspace", "Gray", "-depth", "2", "-define", "png:color-type=0", "-define", "png:bit-depth=2", "PNG:"}, 0, 2, 0},
        {"grey_alpha", &soft, "rgba", 8, {"-colorspace", "Gray", "-define", "png:color-type=4", "PNG:"}, 4, 8, 2},
        {"rgba16", &deep, "rgba", 16, {"PNG64:"}, 6, 16, 2},
        {"interlaced", &soft, "rgba", 8, {"-interlace", "PNG", "PNG32:"}, 6, 8, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string out = dir.file(std::string(c.name) + ".png");
        const std::string target = args.back() + out;
        // The prefix is already part of the target, so it must not be passed a second time as an
        // option.
        args.pop_back();
        ASSERT_TRUE(magickFromRaw(dir, *c.raw, w, h, c.format, c.depth, args, target)) << c.name;
        const std::vector<uint8_t> file = vxtest::readBytes(out);
        ASSERT_GT(file.size(), 26u);
        // Bytes 24 and 25 of a PNG are the bit depth and colour type: 8 bytes of signature, 8 of
        // chunk length and type, 8 of width and height come first. The check proves that
        // ImageMagick wrote the layout the case is named after.
        EXPECT_EQ(file[25], c.colorType) << c.name;
        EXPECT_EQ(file[24], c.bitDepth) << c.name;
        CPicture p;
        // The PNG decoder is called directly because its alpha is still straight, as in
        // ImageMagick's raw output. After load() the colours would already be scaled by alpha.
        ASSERT_TRUE(p.loadFromPNG(out)) << c.name;
        EXPECT_EQ(p.width, w);
        EXPECT_EQ(p.height, h);
        EXPECT_EQ(p.mode, c.mode) << c.name;
        // Reducing 16 bits to 8 can round either way, so those samples may differ by one; the
        // 8-bit and smaller depths must match exactly.
        EXPECT_LE(maxAbsDiff(toRgb(p, 4), magickRaw(dir, out, "rgba")), c.bitDepth == 16 ? 1 : 0) << c.name;
        // load() premultiplies straight alpha into mode 3.
        CPicture loaded;
        ASSERT_TRUE(loaded.load(out));
        EXPECT_EQ(loaded.mode, c.mode == 2 ? 3 : c.mode) << c.name;
        if (c.mode == 2) {
            // Running the separate step on the straight picture must give the same bytes as
            // load(), which ties the two ways together.
            p.premultiply();
            EXPECT_EQ(bytesOf(loaded), bytesOf(p)) << c.name;
        }
    }
}

// Grey and truecolour PNGs whose transparency is one colour named in tRNS.
TEST(PicturePng, TrnsColourOfGreyAndRgbBecomesHoles) {
    vxtest::TempDir dir;
    struct Case { const char* name; std::vector<std::string> args; int colorType; };
    const Case cases[] = {
        {"grey_trns", {"gradient:white-black", "-depth", "8", "-transparent", "white", "-define", "png:color-type=0",
                       "-define", "png:bit-depth=8"}, 0},
        {"rgb_trns", {"gradient:red-blue", "-depth", "8", "-transparent", "red", "-define", "png:color-type=2"}, 2},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file(std::string(c.name) + ".png");
        std::vector<std::string> argv = {kConvert, "-size", "9x7"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("PNG:" + out);
        ASSERT_TRUE(vxtest::runOk(argv));
        const std::string file = vxtest::readFile(out);
        // Colour types 4 and 6 carry a full alpha channel. If ImageMagick had chosen one of them,
        // the single transparent colour would not be tested, so type and chunk are both checked
        // first.
        ASSERT_EQ(file[25], c.colorType) << c.name;
        ASSERT_NE(file.find("tRNS"), std::string::npos) << c.name;
        CPicture p;
        ASSERT_TRUE(p.load(out)) << c.name;
        EXPECT_EQ(p.mode, 1) << c.name;
        EXPECT_EQ(toRgb(p, 4), magickRaw(dir, out, "rgba")) << c.name;
        EXPECT_EQ(p.pixels[3], 0) << c.name; // the top row is the transparent colour
    }
}

// ---------------------------------------------------------------------------
// BMP

TEST(PictureBmp, DecodesEveryLayout) {
    vxtest::TempDir dir;
    const int w = 5, h = 3;
    const std::vector<uint8_t> rgb = pattern(w, h, 3, 4);
    // 24-bit, bottom-up, written by ImageMagick (rows padded to 16 bytes).
    const std::string im24 = dir.file("im24.bmp");
    // BMP3 asks for the 40-byte picture header. The loader refuses one declared as 124 bytes, as a
    // later test shows.
    ASSERT_TRUE(magickFromRaw(dir, rgb, w, h, "rgb", 8, {"-type", "TrueColor"}, "BMP3:" + im24));
    CPicture p;
    ASSERT_TRUE(p.load(im24));
    EXPECT_EQ(p.mode, 0);
    EXPECT_EQ(toRgb(p, 3), rgb);

    // Top-down 24-bit and 32-bit from our own writer.
    std::vector<uint8_t> rows24, rows32;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &rgb[(size_t(y) * w + x) * 3];
            rows24.insert(rows24.end(), {s[2], s[1], s[0]});
            // Only the left column gets alpha 0, which makes this a picture with holes and leads
            // to mode 1 below.
            rows32.insert(rows32.end(), {s[2], s[1], s[0], uint8_t(x == 0 ? 0 : 255)});
        }
        // Five pixels of three bytes make 15, so one byte pads the row to 16. The 32-bit rows are
        // 20 bytes and need no padding.
        rows24.insert(rows24.end(), {0});
    }
    const std::string td24 = dir.file("topdown24.bmp"), td32 = dir.file("topdown32.bmp");
    vxtest::writeBytes(td24, bmp(w, -h, 24, 0, {}, rows24));
    vxtest::writeBytes(td32, bmp(w, -h, 32, 0, {}, rows32));
    ASSERT_TRUE(p.load(td24));
    EXPECT_EQ(toRgb(p, 3), rgb);
    // The same picture object is loaded again, so this also covers replacing an earlier picture.
    // The colour under the transparent column must survive, since all of it is compared.
    ASSERT_TRUE(p.load(td32));
    EXPECT_EQ(toRgb(p, 3), rgb);
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.pixels[3], 0);
    EXPECT_EQ(p.pixels[7], 255);
    // ImageMagick agrees on the top-down files.
    EXPECT_EQ(magickRaw(dir, td24, "rgb"), rgb);
}

TEST(PictureBmp, AlphaChoosesTheMode) {
    vxtest::TempDir dir;
    struct Case { std::vector<uint8_t> alphas; int decoded; int loaded; };
    // The alphas decide the mode: all 255 gives 0, a mix of 0 and 255 gives 1, and a value in
    // between, such as 128, gives 2. load() then turns 2 into 3 and leaves the other two alone.
    const Case cases[] = {{{255, 255}, 0, 0}, {{0, 255}, 1, 1}, {{128, 255}, 2, 3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rows = {100, 50, 200, c.alphas[0], 1, 2, 3, c.alphas[1]};
        const std::string path = dir.file("a.bmp");
        vxtest::writeBytes(path, bmp(2, 1, 32, 0, {}, rows));
        CPicture p;
        ASSERT_TRUE(p.loadFromBMP(path));
        EXPECT_EQ(p.mode, c.decoded);
        ASSERT_TRUE(p.load(path));
        EXPECT_EQ(p.mode, c.loaded);
        if (c.loaded == 3) {
            // From 100, 50, 200 with alpha 128: each level is multiplied by 129 and shifted right
            // by 8, giving 50, 25 and 100. The alpha is stored as 255 - 128 = 127.
            EXPECT_EQ(std::vector<uint8_t>(p.pixels, p.pixels + 4), (std::vector<uint8_t>{50, 25, 100, 127}));
        }
    }
}

TEST(PictureBmp, Rle8RunsEscapesAndPalette) {
    vxtest::TempDir dir;
    std::vector<uint8_t> palette(256 * 4, 0);
    for (int i = 0; i < 256; ++i) {
        palette[size_t(i) * 4 + 0] = uint8_t(i);       // blue
        palette[size_t(i) * 4 + 1] = uint8_t(255 - i); // green
        palette[size_t(i) * 4 + 2] = uint8_t(i * 3);   // red
        palette[size_t(i) * 4 + 3] = 0;                // reserved
    }
    // Compared with all four bytes, so a decoded pixel carries the palette's reserved zero as its
    // alpha, while a pixel the data skips keeps 0, 0, 0, 255.
    auto entry = [&](int i) { return std::vector<uint8_t>(palette.begin() + i * 4, palette.begin() + i * 4 + 4); };
    auto px = [](const CPicture& p, int x, int y) {
        return std::vector<uint8_t>(p.pixels + (size_t(y) * p.width + x) * 4, p.pixels + (size_t(y) * p.width + x) * 4 + 4);
    };
    const std::string path = dir.file("rle.bmp");
    // Three of entry 7 on the bottom row, two of entry 1 on the row above.
    vxtest::writeBytes(path, bmp(4, 2, 8, 1, palette, {0x03, 0x07, 0x00, 0x00, 0x02, 0x01, 0x00, 0x01}));
    CPicture p;
    ASSERT_TRUE(p.load(path));
    // The zero alpha bytes from the palette do not count as transparency: the picture stays in
    // mode 0.
    EXPECT_EQ(p.mode, 0);
    // The height is positive, so the first row in the data is the bottom one, y = 1. The pair 03
    // 07 fills three pixels, 00 00 ends the row, 02 01 fills two above it, and 00 01 ends the
    // picture.
    EXPECT_EQ(px(p, 0, 1), entry(7));
    EXPECT_EQ(px(p, 2, 1), entry(7));
    EXPECT_EQ(px(p, 0, 0), entry(1));
    EXPECT_EQ(px(p, 1, 0), entry(1));
    // An odd absolute run with its padding byte, end of line, a delta one column
    // right, a single pixel, and a run of nine that is cut at the row's end.
    vxtest::writeBytes(path, bmp(4, 3, 8, 1, palette,
                                 {0x00, 0x03, 5, 6, 9, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x01, 0x04,
                                  0x09, 0x08, 0x00, 0x01}));
    // The run of nine starts at column 2 of a row four wide, after the delta to column 1 and one
    // single pixel. Only columns 2 and 3 take it, and the other seven pixels must be dropped.
    ASSERT_TRUE(p.load(path));
    EXPECT_EQ(px(p, 0, 2), entry(5));
    EXPECT_EQ(px(p, 1, 2), entry(6));
    EXPECT_EQ(px(p, 2, 2), entry(9));
    EXPECT_EQ(px(p, 0, 1), (std::vector<uint8_t>{0, 0, 0, 255})); // skipped by the delta
    EXPECT_EQ(px(p, 1, 1), entry(4));
    EXPECT_EQ(px(p, 2, 1), entry(8));
    EXPECT_EQ(px(p, 3, 1), entry(8));
    EXPECT_EQ(px(p, 0, 0), (std::vector<uint8_t>{0, 0, 0, 255})); // the cut run does not wrap
    // ImageMagick's reading of an RLE8 file it wrote itself.
    const std::string im = dir.file("im_rle.bmp");
    ASSERT_TRUE(magickFromRaw(dir, pattern(13, 6, 3, 8), 13, 6, "rgb", 8,
                              {"-colors", "16", "-type", "Palette", "-compress", "RLE"}, "BMP3:" + im));
    const std::vector<uint8_t> file = vxtest::readBytes(im);
    // Byte 30 is the compression field, where 1 means RLE8. An uncompressed file would load as
    // well and prove nothing about the run decoder.
    ASSERT_EQ(file[30], 1) << "ImageMagick did not write RLE8";
    ASSERT_TRUE(p.load(im));
    EXPECT_EQ(toRgb(p, 3), magickRaw(dir, im, "rgb"));
}

TEST(PictureBmp, SavedFilesReadBackInImageMagick) {
    vxtest::TempDir dir;
    CPicture p;
    ASSERT_TRUE(p.create(5, 2));
    const std::vector<uint8_t> rgb = pattern(5, 2, 3, 6);
    for (size_t i = 0; i < 10; ++i)
        for (int c = 0; c < 3; ++c) p.pixels[i * 4 + c] = rgb[i * 3 + 2 - c];
    const std::string path = dir.file("saved.bmp");
    ASSERT_TRUE(p.saveToBMP(path));
    const std::vector<uint8_t> file = vxtest::readBytes(path);
    // 54 header bytes plus two rows of 15 bytes padded to 16 make 86. Without transparency the
    // file has 24 bits a pixel.
    EXPECT_EQ(file.size(), 86u);
    EXPECT_EQ(file[28], 24);
    EXPECT_EQ(magickRaw(dir, path, "rgb"), rgb);
    CPicture back;
    ASSERT_TRUE(back.load(path));
    EXPECT_EQ(toRgb(back, 3), rgb);

    // A mode-3 pixel goes out as straight alpha in a 32-bit file; the picture is left in mode 2.
    CPicture a;
    ASSERT_TRUE(a.create(1, 1));
    const uint8_t premultiplied[4] = {50, 25, 100, 127};
    std::memcpy(a.pixels, premultiplied, 4);
    a.mode = 3;
    ASSERT_TRUE(a.saveToBMP(path));
    // Saving is not read-only for a mode 3 picture: the alpha is made straight in place and stays
    // so. Code that needs mode 3 afterwards has to call premultiply() again.
    EXPECT_EQ(a.mode, 2);
    const std::vector<uint8_t> file32 = vxtest::readBytes(path);
    ASSERT_EQ(file32.size(), 58u);
    EXPECT_EQ(file32[28], 32);
    // The stored 127 becomes alpha 255 - 127 = 128. Each colour is multiplied by 256 and divided
    // by 129 with the fraction dropped: 50 gives 99, 25 gives 49, 100 gives 198.
    EXPECT_EQ(std::vector<uint8_t>(file32.begin() + 54, file32.end()), (std::vector<uint8_t>{99, 49, 198, 128}));
    EXPECT_FALSE(a.saveToBMP(dir.file("no/such/folder.bmp")));
}

// ---------------------------------------------------------------------------
// Dispatch by name and type

TEST(PictureLoad, ChoosesTheDecoderByEnding) {
    vxtest::TempDir dir;
    const std::string jpg = dir.file("x.JPEG");
    // The prefix fixes the format for ImageMagick, so the file is a JPEG whatever its ending. The
    // upper-case ending is there to test the loader's matching.
    ASSERT_TRUE(magickFromRaw(dir, pattern(4, 4, 3, 1), 4, 4, "rgb", 8, {}, "JPEG:" + jpg));
    CPicture p;
    EXPECT_TRUE(p.load(jpg));
    EXPECT_EQ(p.width, 4);
    EXPECT_EQ(p.fileName, jpg);
    EXPECT_FALSE(p.load(dir.file("x.tiff")));
    EXPECT_EQ(p.width, 4); // an unknown ending leaves the picture as it was
    // The name is stored even though the load is refused, so after a failure fileName can name a
    // file other than the one whose pixels are held.
    EXPECT_EQ(p.fileName, dir.file("x.tiff"));
    // A path of three characters is shorter than a dot and a three-letter ending, so taking the
    // ending must not reach before the start of the string.
    EXPECT_FALSE(p.load("a.b"));
    EXPECT_EQ(p.width, 4);
    CPicture fresh;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(fresh.loadMemory("image/png", bytes, 4));
    EXPECT_TRUE(fresh.isEmpty());
    EXPECT_FALSE(p.load(dir.file("missing.png")));
    EXPECT_TRUE(p.isEmpty()); // a known ending that fails empties the picture

    struct Case { const char* path; bool valid; };
    // The ending has to include its dot: a bare .png counts although it has no name before it, and
    // jpg alone does not.
    const Case cases[] = {{"abc", false}, {".png", true}, {"a.PNG", true}, {"cover.jpeg", true}, {"x.Gif", true},
                          {"x.bmp", true}, {"x.tif", false}, {"jpg", false}};
    for (const Case& c : cases) EXPECT_EQ(CPicture::isValidFileType(c.path), c.valid) << c.path;
}

// ---------------------------------------------------------------------------
// Bad input

TEST(PictureBadInput, TruncatedAndCorruptFilesFailCleanly) {
    vxtest::TempDir dir;
    const int w = 40, h = 30;
    const std::vector<uint8_t> rgb = pattern(w, h, 3, 2);
    const char* formats[] = {"jpg", "png", "gif", "bmp"};
    for (const char* fmt : formats) {
        const std::string good = dir.file(std::string("good.") + fmt);
        // Only BMP needs a prefix, to get the 40-byte header that the loader reads; for the others
        // the ending selects the format.
        ASSERT_TRUE(magickFromRaw(dir, rgb, w, h, "rgb", 8, {}, (std::string(fmt) == "bmp" ? "BMP3:" : "") + good));
        const std::vector<uint8_t> bytes = vxtest::readBytes(good);
        // Every truncation length up to the whole file in steps, and a few corruptions.
        for (size_t cut = 0; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 61)) {
            const std::string bad = dir.file(std::string("bad.") + fmt);
            vxtest::writeBytes(bad, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
            CPicture p;
            // Both results are allowed, since a decoder may keep the rows it got before the cut.
            // What is not allowed is a half state: a success must have the size from the header, a
            // failure must leave the picture empty.
            if (p.load(bad)) {
                EXPECT_EQ(p.width, w) << fmt << " cut " << cut;
                EXPECT_EQ(p.height, h) << fmt << " cut " << cut;
            } else {
                EXPECT_TRUE(p.isEmpty()) << fmt << " cut " << cut;
            }
        }
        // The damage comes from a simple generator with fixed seeds, so a failure can be repeated
        // from its seed alone.
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            std::vector<uint8_t> corrupt = bytes;
            uint32_t s = seed;
            for (int k = 0; k < 4; ++k) {
                s = s * 1103515245u + 12345u;
                // The lowest bit of the mask is set, so the XOR changes the byte even when the top
                // bits of s are zero.
                corrupt[(s >> 8) % corrupt.size()] ^= uint8_t(s >> 24 | 1);
            }
            const std::string bad = dir.file(std::string("corrupt.") + fmt);
            vxtest::writeBytes(bad, corrupt);
            CPicture p;
            // Damage may hit the size fields and still give a readable file, so the original size
            // cannot be expected here, only one within the limit.
            if (!p.load(bad)) EXPECT_TRUE(p.isEmpty()) << fmt;
            else EXPECT_LE(p.width, CPicture::kMaxPictureSide);
        }
    }
    // Bytes that are no JPEG at all, from a file and from memory.
    const std::string junk = dir.file("junk.jpg");
    vxtest::writeFile(junk, "this is not a picture at all");
    CPicture p;
    EXPECT_FALSE(p.load(junk));
    EXPECT_TRUE(p.isEmpty());
    // A start-of-image marker and the first byte of another, then nothing: it looks like a JPEG
    // but has no frame. The next two calls pass a null pointer and a length of zero.
    EXPECT_FALSE(p.loadMemory("jpg", reinterpret_cast<const uint8_t*>("\xFF\xD8\xFF"), 3));
    EXPECT_FALSE(p.loadMemory("jpg", nullptr, 10));
    EXPECT_FALSE(p.loadMemory("jpg", reinterpret_cast<const uint8_t*>("x"), 0));
}

TEST(PictureBadInput, OversizedDimensionsAreRefusedBeforeAllocating) {
    vxtest::TempDir dir;
    CPicture p;
    // BMP: sizes that overflow 32 bits, negative width, and just past the limit.
    struct BmpCase { int32_t w, h; };
    // 65536 x 65536 is 2 to the power 32, which wraps to 0 in 32 bits and would look like an empty
    // picture. A negative height is legal, but a negative width is not. Zero width is refused
    // here, although create() would raise it to 1.
    for (const BmpCase& c : {BmpCase{0x7FFFFFFF, 0x7FFFFFFF}, BmpCase{-4, 4}, BmpCase{16385, 1},
                             BmpCase{1, -16385}, BmpCase{0, 5}, BmpCase{65536, 65536}}) {
        const std::string path = dir.file("big.bmp");
        vxtest::writeBytes(path, bmp(c.w, c.h, 24, 0, {}, std::vector<uint8_t>(64, 1)));
        EXPECT_FALSE(p.load(path)) << c.w << "x" << c.h;
        EXPECT_TRUE(p.isEmpty());
    }
    // Other info-header sizes and depths are not read.
    const std::string v5 = dir.file("v5.bmp");
    // Everything but the declared header size matches a readable 24-bit file, so that field is
    // what this case tests.
    vxtest::writeBytes(v5, bmp(2, 2, 24, 0, {}, std::vector<uint8_t>(16, 1), 124));
    EXPECT_FALSE(p.load(v5));
    vxtest::writeBytes(v5, bmp(2, 2, 16, 0, {}, std::vector<uint8_t>(16, 1)));
    EXPECT_FALSE(p.load(v5));

    // JPEG whose frame header claims 20000 x 20000.
    const std::string jpg = dir.file("big.jpg");
    ASSERT_TRUE(magickFromRaw(dir, pattern(8, 8, 3, 1), 8, 8, "rgb", 8, {}, "JPEG:" + jpg));
    std::vector<uint8_t> bytes = vxtest::readBytes(jpg);
    // Finds the baseline frame header, FF C0. Two bytes of length and one of precision follow, so
    // the height is at offsets 5 and 6 and the width at 7 and 8. The loop bound keeps offset 8
    // inside the file.
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = 20000 >> 8;
            bytes[i + 6] = 20000 & 0xFF;
            bytes[i + 7] = 20000 >> 8;
            bytes[i + 8] = 20000 & 0xFF;
            break;
        }
    vxtest::writeBytes(jpg, bytes);
    EXPECT_FALSE(p.load(jpg));
    EXPECT_TRUE(p.isEmpty());
    EXPECT_FALSE(p.loadMemory("jpeg", bytes.data(), long(bytes.size())));

    // A progressive JPEG claiming 16000 x 16000 would need its coefficients in memory: refused.
    const std::string prog = dir.file("big_progressive.jpg");
    ASSERT_TRUE(magickFromRaw(dir, pattern(8, 8, 3, 1), 8, 8, "rgb", 8, {"-interlace", "JPEG"}, "JPEG:" + prog));
    bytes = vxtest::readBytes(prog);
    // FF C2 starts a progressive frame, with the same layout as FF C0. 16000 is below the side
    // limit, so the size alone would pass. At two bytes a coefficient, one full-size component
    // needs 512 million bytes.
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
            bytes[i + 5] = bytes[i + 7] = 16000 >> 8;
            bytes[i + 6] = bytes[i + 8] = 16000 & 0xFF;
            break;
        }
    EXPECT_FALSE(p.loadMemory("jpeg", bytes.data(), long(bytes.size())));
    EXPECT_TRUE(p.isEmpty());

    // PNG whose header (with a correct CRC) claims 20000 x 20000.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0};
    // A PNG checksum covers the chunk type and data but not the length: 4 + 13 = 17 bytes from
    // offset 12. With a wrong value the file could be refused for its checksum and not for its
    // size.
    const uLong crc = crc32(0, png.data() + 12, 17);
    for (int i = 3; i >= 0; --i) png.push_back(uint8_t(crc >> (8 * i)));
    const std::string pngPath = dir.file("big.png");
    vxtest::writeBytes(pngPath, png);
    EXPECT_FALSE(p.load(pngPath));
    EXPECT_TRUE(p.isEmpty());
}

// For each small file, loading must fail quickly and without a large allocation. The loaders
// therefore have to weigh the declared size against the data before they make the pixel buffer.
TEST(PictureBadInput, HostileSizesFailAtOnceWithBoundedMemory) {
    if (!measuringAllocations()) GTEST_SKIP() << "allocation sizes are measured through AddressSanitizer's hooks";
    vxtest::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t size;
    } cases[] = {
        {"hostile.bmp", hostile::bmp(), 54},
        {"hostile.jpg", hostile::jpeg(), 159},
        {"hostile.gif", hostile::gif(), 41},
        {"hostile.png", hostile::png(), 69},
    };
    // 16 MiB. The full buffer for 16384 x 16384 pixels at four bytes each would be 1 GiB, so
    // allocating it cannot go unnoticed.
    constexpr size_t kMemoryBound = size_t(16) << 20;
    for (const Case& c : cases) {
        // Guards the fixtures: a change in how the files are built would otherwise alter the test
        // without a sign.
        EXPECT_EQ(c.bytes.size(), c.size) << c.name;
        const std::string path = dir.file(c.name);
        vxtest::writeBytes(path, c.bytes);
        for (bool fromMemory : {false, true}) {
            if (fromMemory && std::string(c.name) != "hostile.jpg") continue; // only JPEG covers load from memory
            CPicture p;
            // Reset just before the load, so that building the fixture and writing the file do not
            // count.
            largestAllocation = 0;
            const auto start = std::chrono::steady_clock::now();
            const bool loaded = fromMemory ? p.loadMemory("image/jpeg", c.bytes.data(), long(c.bytes.size()))
                                           : p.load(path);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // Read before the checks and the printing, which may allocate for themselves.
            const size_t largest = largestAllocation.load();
            EXPECT_FALSE(loaded) << c.name;
            EXPECT_TRUE(p.isEmpty()) << c.name;
            EXPECT_LT(largest, kMemoryBound) << c.name;
            EXPECT_LT(ms, 2000.0) << c.name;  // catches a runaway decode; bench_picture prints the figure
            std::printf("%s%s: %zu bytes declaring %dx%d refused in %.3f ms, largest allocation %zu bytes\n", c.name,
                        fromMemory ? " (memory)" : "", c.bytes.size(), hostile::kSide, hostile::kSide, ms, largest);
        }
    }
}

// The counterpart to the hostile files: the limit on pixels per byte must be loose enough for real
// pictures of one flat colour. Tightening it in a loader can make this test fail.
TEST(PictureLoad, HighlyCompressedRealFilesStillLoad) {
    // Flat pictures are the most compressed real files; ImageMagick's stay far
    // inside the bounds the loaders put on pixels per byte.
    vxtest::TempDir dir;
    struct Case {
        const char* format;
        const char* ending;
    } cases[] = {{"PNG", "png"}, {"GIF", "gif"}, {"JPEG", "jpg"}, {"BMP3", "bmp"}};
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string("flat.") + c.ending);
        ASSERT_TRUE(vxtest::runOk({kConvert, "-size", "1536x1024", "xc:#336699", c.format + std::string(":") + path}));
        CPicture p;
        EXPECT_TRUE(p.load(path)) << c.format;
        EXPECT_EQ(p.width, 1536) << c.format;
        EXPECT_EQ(p.height, 1024) << c.format;
        const size_t bytes = vxtest::readBytes(path).size();
        // Shows how close each format comes to the limit. The picture has 1,572,864 pixels, so a
        // file of 5,000 bytes would print about 315.
        std::printf("%s: %zu bytes, %.0f pixels per byte\n", c.format, bytes, 1536.0 * 1024.0 / double(bytes));
    }
}

TEST(PictureJpeg, DecodingStopsWhereTheDataEnds) {
    // The 8 x 8 grey JPEG declaring 1024 x 1024 (small enough to be tried):
    // the first block row is decoded; the rows after the data ended stay as
    // made (opaque black) instead of being decoded from nothing (mid-grey).
    std::vector<uint8_t> bytes = hostile::jpeg();
    // Replaces the 16384 that hostile::jpeg() wrote with 1024, which is 04 00 in the two bytes of
    // each side.
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = bytes[i + 7] = 1024 >> 8;
            bytes[i + 6] = bytes[i + 8] = 1024 & 0xFF;
            break;
        }
    CPicture p;
    // Unlike the larger declaration, this one has to succeed: data that ends early is accepted,
    // and the picture keeps its declared size.
    ASSERT_TRUE(p.loadMemory("image/jpeg", bytes.data(), long(bytes.size())));
    ASSERT_EQ(p.width, 1024);
    const uint8_t* first = p.pixels;
    // The source picture is an even grey of 128, and the lossy coding may shift it a little.
    EXPECT_NEAR(first[0], 128, 2);
    // The last pixel of the last row, far below the only block row that has data.
    const uint8_t* last = p.pixels + (size_t(1023) * 1024 + 1023) * 4;
    EXPECT_EQ(std::vector<uint8_t>(last, last + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
}
