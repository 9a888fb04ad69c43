// PNG decoding through libpng (see CPng.h).
#include "CPng.h"

#include <csetjmp>
#include <png.h>

#include "Picture.h"

namespace {

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Deflate gives at most 1032 bytes for one, and a 1-bit picture packs 8
// pixels into a byte: no PNG holds more than about 8256 pixels per byte.
constexpr uint64_t kPngPixelsPerByte = 16384;

// Reads the header and sets the transformations; the picture's size goes to
// width/height. Runs under the caller's setjmp. False for a size we refuse:
// above the side limit or out of proportion to the dataBytes of the file.
bool readHeader(png_structp png, png_infop info, uint64_t dataBytes, int& width, int& height) {
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > png_uint_32(CPicture::kMaxPictureSide) || h > png_uint_32(CPicture::kMaxPictureSide) ||
        !CPicture::sizeFitsData(w, h, dataBytes, kPngPixelsPerByte))
        return false;
    const int colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (png_get_bit_depth(png, info) < 8) png_set_expand(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_scale_16(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) return false;
    width = int(w);
    height = int(h);
    return true;
}

} // namespace

bool CPng::decode(FILE* file) {
    width = height = 0;
    rgba.clear();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Memory for the pixels and row pointers is reserved before setjmp, so the
    // longjmp of an error skips no destructor.
    std::vector<png_bytep> rows;
    const uint64_t dataBytes = CPicture::bytesLeftIn(file);
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_user_limits(png, CPicture::kMaxPictureSide, CPicture::kMaxPictureSide);
        png_set_chunk_malloc_max(png, 8u << 20);
        // Ancillary chunks other than tRNS change nothing we read (no gamma or
        // colour management is applied); skipping them unread also keeps a
        // text or profile chunk that claims gigabytes from being allocated.
        static const png_byte kIgnored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                           "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt\0";
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnored, int(sizeof kIgnored / 5));
        png_init_io(png, file);
        int w = 0, h = 0;
        if (readHeader(png, info, dataBytes, w, h)) {
            rgba.resize(size_t(w) * size_t(h) * 4);
            rows.resize(size_t(h));
            for (int y = 0; y < h; ++y) rows[size_t(y)] = rgba.data() + size_t(y) * size_t(w) * 4;
            png_read_image(png, rows.data());
            png_read_end(png, nullptr);
            width = w;
            height = h;
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        width = height = 0;
        rgba.clear();
    }
    return ok;
}
