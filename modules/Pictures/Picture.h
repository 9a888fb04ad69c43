// CPicture: the one raster type of the program. A width x height array of
// 32-bit pixels stored as the bytes blue, green, red, alpha, top row first
// (pixel (x, y) starts at byte 4 * (y * width + x)), with a transparency mode
// that says how the picture combines with a target.
//
// Threads: a picture carries no lock. It is made and filled on any one thread
// (loaders, worker pools) and handed over complete; every OpenGL upload, blit
// and texture deletion runs on the main thread with the target's context
// current. Positions and sizes are pixels; colours are words 0x00BBGGRR.
//
// Sizes are limited to kMaxPictureSide on each side; every loader checks the
// size a file declares before allocating, so no file can make the picture
// allocate more than kMaxPictureSide^2 * 4 bytes. Beyond kFreePixels a loader
// also checks the declared size against the compressed data present
// (sizeFitsData, with a bound per format that no real file reaches), so a
// small hostile file fails at once instead of allocating up to 1 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How a picture combines with its target (see CPicture::bitblt).
enum TRANSPARENCY_MODE {
    TRANSPARENCY_OPAQUE = 0,         // copy, alpha ignored
    TRANSPARENCY_HOLES = 1,          // copy where alpha is not 0
    TRANSPARENCY_ALPHA = 2,          // straight alpha blend
    TRANSPARENCY_PREMULTIPLIED = 3,  // premultiplied colour, alpha byte = 255 - opacity
    TRANSPARENCY_CG_PREMULTIPLIED = 4 // premultiplied colour, straight alpha (text); screen only
};

// The drawing view over a picture's own pixels that the text layer renders
// into: 8 bits per component, alpha premultiplied and last. It reads the four
// bytes of a pixel in the order red, green, blue, alpha. Valid while the
// picture keeps its pixels; CPicture::close releases it.
struct tPictureContext {
    uint8_t* pixels = nullptr; // first byte of the top row
    int width = 0;             // pixels per row
    int height = 0;            // rows
    int stride = 0;            // bytes per row (4 * width)
};

class CPicture {
public:
    static constexpr int kMaxPictureSide = 16384;     // largest width or height accepted
    static constexpr int64_t kFreePixels = int64_t(1) << 20; // pixels accepted whatever the data (4 MiB)
    static constexpr unsigned kTextureHorizontalStrips = 2000000; // texture name of a picture split into rows
    static constexpr unsigned kTextureVerticalStrips = 2000001;   // texture name of a picture split into columns

    CPicture();
    virtual ~CPicture();
    CPicture(const CPicture&) = delete;
    CPicture& operator=(const CPicture&) = delete;

    // --- buffer ---
    // Discards the pixels (and texture), then makes the picture width x height,
    // each side below 1 taken as 1. The new pixels are opaque black and the mode
    // stays 0. False (and the picture left empty) when a side exceeds
    // kMaxPictureSide or the memory cannot be had.
    bool create(int width, int height);
    // As create, but the pixels are left as the allocator gives them: for a
    // window's frame, the target of GL drawing, of which only the size and the
    // context are used (pages never written cost no time).
    bool createUnset(int width, int height);
    // True when a picture of width x height pixels is within kFreePixels, or
    // within pixelsPerByte pixels for each of the dataBytes bytes present.
    static bool sizeFitsData(int64_t width, int64_t height, uint64_t dataBytes, uint64_t pixelsPerByte);
    // Bytes from a stream's position to its end (0 when unknown).
    static uint64_t bytesLeftIn(std::FILE* file);
    // Frees pixels, drawing view and texture; width, height and mode become 0.
    // File name, marker text and upload-pending flag are kept.
    void close();
    bool isEmpty() const { return pixels == nullptr || width <= 0 || height <= 0; }

    // Fills the rectangle between the corners (any order) with one colour and
    // alpha; the right column and bottom row are not filled.
    void fillRectangle(int x1, int y1, int x2, int y2, uint32_t color, uint8_t alpha);
    void fillRectangle(int x1, int y1, int x2, int y2, uint32_t color);

    // Combines the w x h source rectangle at (sx, sy) into the target at (x, y)
    // by the source's transparency mode (software).
    static void bitblt(CPicture* target, int x, int y, int w, int h, CPicture* source, int sx, int sy);

    // The drawing view over the pixels, made on the first call; null when empty.
    tPictureContext* getCGContextRef();

    // Mode 2 -> mode 3: colour becomes (c * (a + 1)) >> 8, alpha 255 - a.
    void premultiply();
    // Mode 3 -> mode 2: alpha a = 255 - stored, colour min(255, c * 256 / (a + 1)).
    void unpremultiply();

    // --- OpenGL (main thread, target context current) ---
    void generateTextureGL();
    void destroyTextureGL();
    static void bitbltGL(CPicture* target, int x, int y, int w, int h, CPicture* source, int sx, int sy);
    static void bitbltGL(CPicture* target, float x, float y, float w, float h, CPicture* source,
                         float sx1, float sy1, float sx2, float sy2, int fade);

    // The windowing layer tells pictures how to find and switch OpenGL
    // contexts, so a texture can be deleted in the context that owns it.
    using GetCurrentContextFn = void* (*)();
    using MakeCurrentContextFn = void (*)(void* context);
    static void setGLContextFunctions(GetCurrentContextFn getCurrent, MakeCurrentContextFn makeCurrent);
    // The context current on this thread as the windowing layer names it;
    // null when no layer is installed or none is current.
    static void* currentGLContext();
    // Software rasterisers (Mesa's llvmpipe) allocate a 64 KiB block for each
    // change of drawing state and free it when the frame is done; with
    // glibc's defaults the freed heap top goes back to the system at once,
    // so every frame pays page faults on fresh memory for each of them. The
    // window layer calls this once its context is current: with a software
    // renderer the heap then keeps a pad of freed memory at its top.
    static void adaptHeapToRenderer();
    // Mesa's software rasteriser starts one drawing thread per core and wakes
    // them all for every batch of drawing; a skin frame is a few small
    // batches, so most of that is waking. Called before the first GL context
    // is made (the driver reads it then): two threads, unless the user chose.
    static void chooseRendererThreads();

    // The area a drawing touches: while a recorder is set (main thread), every
    // GL blit of a picture and every primitive of the skin drawing adds the
    // rectangle it covers, in the units of the target's projection.
    struct tDrawnArea {
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool any = false;
        void add(float left, float top, float right, float bottom);
    };
    static tDrawnArea* setDrawnAreaRecorder(tDrawnArea* area); // null: none; returns the one before

    // Texture uploads (whole or in part) since start, main thread (benchmarks).
    static long texturesUploaded;
    // Draw calls the blits handed GL since start, main thread (benchmarks).
    static long blitDrawCalls;
    static void noteDrawn(float x1, float y1, float x2, float y2);

    // Gathered blits. Between begin and end (a window copy drawing into its
    // own surface) the 1:1 blits are not sent one by one: a blit joins the
    // last pending batch of the same texture and blending when no blit of a
    // later batch overlaps it, so every pixel still sees its blits in order,
    // and each batch goes to GL as one vertex array at the next flush. Any
    // other GL drawing or change of GL state (scissor, matrices, framebuffer,
    // texture environment), and an upload or deletion of a texture a pending
    // blit uses, must flush first. Main thread, one context at a time.
    // pixelExact: one unit of the target is one pixel, whole pixels apart;
    // a blit then leaves out the picture's border that blending leaves
    // unchanged (transparent rows and columns around what it shows).
    static void beginGatheredBlits(bool pixelExact);
    static void endGatheredBlits();
    static void flushBlitsGL();
    // Off: every blit goes to GL at once, as outside a gathering, and the
    // skin drawing sends every primitive as it comes (the reference the
    // gathered frames are compared with). On by default.
    static void setGathering(bool on);
    static bool gathering();

    // Tests force a small strip size; 0 (the default) queries GL_MAX_TEXTURE_SIZE.
    static void setMaxTextureSizeOverride(int size);
    static int maxTextureSize(); // the strip size M in use now (needs a current context)

    // --- loading and saving ---
    bool load(const std::string& path);
    bool loadMemory(const std::string& type, const uint8_t* bytes, long count);
    bool loadFromJPG(const std::string& path);
    bool loadFromJPGMemory(const uint8_t* bytes, long count);
    bool loadFromBMP(const std::string& path);
    bool loadFromGIF(const std::string& path);
    bool loadFromPNG(const std::string& path);
    bool saveToJPG(const std::string& path, int quality);
    // Encodes into buffer; *count is its capacity on entry and the JPEG length
    // on return. False (count 0) when the JPEG does not fit or encoding fails.
    bool saveToJPGMemory(uint8_t* buffer, long* count, int quality);
    bool saveToBMP(const std::string& path);
    static bool isValidFileType(const std::string& path);

    // --- resizing and rotation ---
    static void resizeStatic(CPicture* source, CPicture* target, int filter);
    CPicture* resize(int width, int height, int filter, bool keepAspect);
    CPicture* resizeBest(int width, int height, int filter);
    static void rotate(CPicture* source, CPicture* target, double angle, int circle);

    // Fields read and written directly by the owners.
    std::string fileName;      // path given to load(); empty otherwise
    uint8_t* pixels = nullptr; // width * height * 4 bytes, B G R A, top row first
    int width = 0;             // pixels per row
    int height = 0;            // rows
    int mode = TRANSPARENCY_OPAQUE; // a TRANSPARENCY_MODE value
    std::string markerText;    // written as an APP1 marker into saved JPEG files
    float textureWidth = 0;    // size given to the texture at its first upload
    float textureHeight = 0;
    unsigned textureName = 0;  // GL texture, 0 none, or one of the strip names
    std::vector<CPicture*> strips; // owned strips of a split picture, top/left first
    void* textureContext = nullptr; // GL context the texture lives in
    bool uploadPending = true; // pixels changed since the last upload
    // Uploads after the first send only the rows that differ from the last
    // upload (a copy of it is kept): for large pictures that are redrawn
    // whole while little of them changes, such as a list's.
    bool uploadChangedRowsOnly = false;

private:
    bool finishLoad(bool loaded); // premultiplies a mode-2 result
    bool loadBMPFile(void* file);
    bool saveFile(const std::string& path, const std::vector<uint8_t>& bytes);
    void makeCurrentForBlit(CPicture* target);
    void flushIfPending() const; // flushes when a gathered blit uses this texture
    void noteShownBounds();      // finds shown_ for the pixels being uploaded
    // What of the texture a blend can change the target with: left, top,
    // right, bottom; the whole picture for opaque modes.
    int shown_[4] = {0, 0, 0, 0};
    int shownMode_ = -1; // the mode shown_ was found for
    static void drawStrips(CPicture* target, int x, int y, int w, int h, CPicture* source, int sx, int sy);

    tPictureContext* context_ = nullptr; // drawing view, made on demand
    std::vector<uint8_t> uploaded_;      // the pixels of the last upload (uploadChangedRowsOnly)
    void uploadChangedRows();
};

// Lanczos weight with a = 8 of a distance in pixels.
float visGetLanczos8(float x);
