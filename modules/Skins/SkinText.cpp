// Font registry, shaping and glyph rendering of skin text (see SkinText.h).
#include "SkinText.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "Picture.h"
#include "modTools.h"

namespace {

struct FaceEntry {
    std::string path;
    int index = 0;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    long size26 = -1; // size the face is set to, 26.6 points
};

// A rendered upright glyph: coverage rows and the offset of its top-left
// pixel from the pen position.
struct CachedGlyph {
    int left = 0, top = 0;
    int width = 0, rows = 0;
    std::vector<uint8_t> coverage; // width * rows
};

// Process-wide: the FreeType library, its faces and the lookups made so far.
// Entries are never removed, so an id stays valid for the process.
struct Registry {
    std::mutex lock;
    FT_Library library = nullptr;
    bool fontconfigReady = false;
    std::vector<FaceEntry> faces;          // id = index + 1
    std::map<std::string, int> byLookup;   // family|style -> id
    std::map<std::string, int> byFile;     // path|index -> id
    hb_buffer_t* buffer = nullptr;
    // Upright glyphs by face, size, glyph and quarter-pixel phase; emptied
    // when it grows past kMaxCachedGlyphs.
    std::map<std::tuple<int, long, unsigned, int>, CachedGlyph> glyphs;
    static constexpr size_t kMaxCachedGlyphs = 8192;
    // Working memory of shaping and prefix measuring, kept from one call to
    // the next: a text box measures its text at every key, and fresh memory
    // each time (some 40 bytes a character: megabytes for a long pasted
    // text, each page faulted in anew) cost more than the measuring itself.
    // Given back after a text longer than kKeptScratch characters.
    std::vector<uint32_t> codepoints;
    std::vector<size_t> firsts;
    std::vector<double> inLine, alone;
    std::vector<int> glyphsOf;
    static constexpr size_t kKeptScratch = 1 << 16;
    void trimScratch() {
        if (codepoints.capacity() > kKeptScratch) std::vector<uint32_t>().swap(codepoints);
        if (firsts.capacity() > kKeptScratch) std::vector<size_t>().swap(firsts);
        if (inLine.capacity() > kKeptScratch) std::vector<double>().swap(inLine);
        if (alone.capacity() > kKeptScratch) std::vector<double>().swap(alone);
        if (glyphsOf.capacity() > kKeptScratch) std::vector<int>().swap(glyphsOf);
    }

    // At exit: the faces, the library and fontconfig's caches go back.
    ~Registry() {
        for (FaceEntry& entry : faces) {
            hb_font_destroy(entry.font);
            FT_Done_Face(entry.face);
        }
        if (buffer) hb_buffer_destroy(buffer);
        if (library) FT_Done_FreeType(library);
        if (fontconfigReady) FcFini();
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Generic names; a match found only through them is a fallback, not the
// family.
bool isGenericFamily(const std::string& name) {
    static const char* const generic[] = {"sans-serif", "serif", "monospace", "sans", "mono", "cursive",
                                          "fantasy", "system-ui", "emoji", "math"};
    for (const char* g : generic)
        if (strIsEqualCI(name, g)) return true;
    return false;
}

// The font file fontconfig gives for a family. With `mustKnow`, only a file
// of that family or of one of its aliases counts (not the default fallback).
bool matchFamily(const std::string& family, bool bold, bool mustKnow, std::string* path, int* index) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    // The family and its strong aliases ("Arial" brings its metric twins);
    // the generic fallbacks fontconfig adds are bound weakly.
    std::vector<std::string> known;
    FcValue alias;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &alias, &binding) == FcResultMatch; ++i) {
        if (alias.type != FcTypeString || binding == FcValueBindingWeak) continue;
        const std::string name = reinterpret_cast<const char*>(alias.u.s);
        if (!isGenericFamily(name)) known.push_back(name);
    }
    FcChar8* value = nullptr;

    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    bool accepted = !mustKnow;
    for (int i = 0; !accepted && FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        for (const std::string& name : known)
            if (strIsEqualCI(name, reinterpret_cast<const char*>(value))) accepted = true;
    FcChar8* file = nullptr;
    int faceIndex = 0;
    if (accepted && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        *path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) != FcResultMatch) faceIndex = 0;
        *index = faceIndex;
    } else {
        accepted = false;
    }
    FcPatternDestroy(match);
    return accepted;
}

// Registry id of a font file, opening it on first use. Under the lock.
int idForFile(Registry& r, const std::string& path, int index) {
    const std::string key = path + "|" + intToStr(index);
    const auto found = r.byFile.find(key);
    if (found != r.byFile.end()) return found->second;
    if (!r.library && FT_Init_FreeType(&r.library) != 0) return 0;
    FT_Face face = nullptr;
    if (FT_New_Face(r.library, path.c_str(), index, &face) != 0) return 0;
    // Shaping reads the font's own tables through HarfBuzz (unhinted design
    // advances, kerning); FreeType only renders.
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob) {
        FT_Done_Face(face);
        return 0;
    }
    hb_face_t* hbFace = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    FaceEntry entry;
    entry.path = path;
    entry.index = index;
    entry.face = face;
    entry.font = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    r.faces.push_back(entry);
    const int id = int(r.faces.size());
    r.byFile[key] = id;
    return id;
}

// Sets the face to a size (points = pixels at 72 dpi). Under the lock.
void setSize(FaceEntry& entry, double size) {
    long size26 = std::lround(std::fabs(size) * 64.0);
    if (size26 < 64) size26 = 64; // sizes below one point are drawn at one point
    if (entry.size26 == size26) return;
    FT_Set_Char_Size(entry.face, 0, FT_F26Dot6(size26), 72, 72);
    hb_font_set_scale(entry.font, int(size26), int(size26)); // positions in 26.6 pixels
    entry.size26 = size26;
}

// Shapes the text into the registry's buffer. Under the lock.
FaceEntry* shape(Registry& r, const std::string& text, int fontId, double size) {
    if (fontId <= 0 || size_t(fontId) > r.faces.size()) return nullptr;
    std::vector<uint32_t>& codepoints = r.codepoints;
    if (!skinTextDecode(text, &codepoints)) return nullptr;
    FaceEntry& entry = r.faces[size_t(fontId - 1)];
    setSize(entry, size);
    if (!r.buffer) r.buffer = hb_buffer_create();
    hb_buffer_clear_contents(r.buffer);
    hb_buffer_add_codepoints(r.buffer, codepoints.data(), int(codepoints.size()), 0, int(codepoints.size()));
    if (codepoints.capacity() > Registry::kKeptScratch) std::vector<uint32_t>().swap(codepoints);
    hb_buffer_guess_segment_properties(r.buffer);
    hb_shape(entry.font, r.buffer, nullptr, 0);
    return &entry;
}

double lineAdvance(hb_buffer_t* buffer) {
    unsigned count = 0;
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    double advance = 0;
    for (unsigned i = 0; i < count; ++i) advance += positions[i].x_advance / 64.0;
    return advance;
}

// Shapes the text and gives the whole line's metrics. Under the lock.
FaceEntry* shapeLine(Registry& r, const std::string& text, int fontId, double size, tSkinTextMetrics* metrics) {
    FaceEntry* entry = shape(r, text, fontId, size);
    if (!entry) return nullptr;
    hb_font_extents_t extents{};
    hb_font_get_h_extents(entry->font, &extents);
    metrics->advance = lineAdvance(r.buffer);
    metrics->ascent = extents.ascender / 64.0;
    metrics->descent = -extents.descender / 64.0;
    return entry;
}

// Windows-1252 characters of 0x80-0x9F; 0 where the code page has none.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool decodeUtf8(const std::string& text, std::vector<uint32_t>* out) {
    out->clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + size_t(extra) >= n && extra > 0) return false; // cut short
        for (int k = 1; k <= extra; ++k) {
            const unsigned cc = p[i + size_t(k)];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out->push_back(cp);
        i += size_t(extra) + 1;
    }
    return true;
}

} // namespace

bool skinTextIsUtf8(const std::string& text) {
    std::vector<uint32_t> codepoints;
    return decodeUtf8(text, &codepoints);
}

bool skinTextDecode(const std::string& text, std::vector<uint32_t>* codepoints) {
    if (decodeUtf8(text, codepoints)) return true;
    codepoints->clear();
    for (unsigned char c : text) {
        if (c >= 0x80 && c <= 0x9F) {
            const uint16_t cp = kCp1252High[c - 0x80];
            if (!cp) {
                codepoints->clear();
                return false;
            }
            codepoints->push_back(cp);
        } else {
            codepoints->push_back(c);
        }
    }
    return true;
}

int skinFontLookup(const std::string& family, bool bold) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    const std::string key = strtolower(family) + (bold ? "|bold" : "|regular");
    const auto found = r.byLookup.find(key);
    if (found != r.byLookup.end()) return found->second;
    if (!r.fontconfigReady) r.fontconfigReady = FcInit() != 0;
    int id = 0;
    std::string path;
    int index = 0;
    if (r.fontconfigReady && ((!family.empty() && matchFamily(family, bold, true, &path, &index)) ||
                              matchFamily("Arial", bold, true, &path, &index) ||
                              matchFamily("DejaVu Sans", bold, false, &path, &index)))
        id = idForFile(r, path, index);
    r.byLookup[key] = id;
    return id;
}

bool skinTextMeasure(const std::string& text, int fontId, double size, tSkinTextMetrics* metrics) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    return shapeLine(r, text, fontId, size, metrics) != nullptr;
}

bool skinTextPrefixAdvances(const std::string& text, int fontId, double size, std::vector<double>* advances,
                            std::vector<double>* starts, tSkinTextMetrics* metrics) {
    advances->assign(text.size() + 1, 0.0);
    if (starts) starts->assign(text.size() + 1, 0.0);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    struct Trim {
        Registry& r;
        ~Trim() { r.trimScratch(); }
    } trim{r};
    // Where each character starts, as shape() decodes the text: UTF-8 when
    // valid, else one byte per character.
    std::vector<size_t>& first = r.firsts;
    first.clear();
    const bool utf8 = decodeUtf8(text, &r.codepoints);
    for (size_t b = 0; b < text.size(); ++b)
        if (!utf8 || (uint8_t(text[b]) & 0xC0) != 0x80) first.push_back(b);
    const size_t count = first.size();
    first.push_back(text.size());

    FaceEntry* entry = shapeLine(r, text, fontId, size, metrics);
    if (!entry) return false;

    // Each cluster's advance in the line, and the advance its one glyph has
    // alone; clusters are numbered by their first character.
    unsigned glyphCount = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(r.buffer, &glyphCount);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(r.buffer, &glyphCount);
    std::vector<double>& inLine = r.inLine;
    std::vector<double>& alone = r.alone;
    std::vector<int>& glyphsOf = r.glyphsOf;
    inLine.assign(count + 1, 0.0);
    alone.assign(count + 1, 0.0);
    glyphsOf.assign(count + 1, 0);
    for (unsigned g = 0; g < glyphCount; ++g) {
        const size_t cluster = std::min(size_t(glyphs[g].cluster), count);
        inLine[cluster] += positions[g].x_advance / 64.0;
        alone[cluster] = hb_font_get_glyph_h_advance(entry->font, glyphs[g].codepoint) / 64.0;
        ++glyphsOf[cluster];
    }
    double pen = 0;
    for (size_t cluster = 0; cluster < count;) {
        size_t end = cluster + 1; // the cluster holds the characters cluster .. end - 1
        while (end < count && glyphsOf[end] == 0) ++end;
        const double own = glyphsOf[cluster] == 1 ? alone[cluster] : inLine[cluster];
        for (size_t k = cluster; k < end; ++k) {
            const double before = k == cluster ? pen : (*advances)[first[k]];
            const double share = double(k - cluster) / double(end - cluster);
            for (size_t b = first[k] + 1; b < first[k + 1]; ++b) (*advances)[b] = before;
            (*advances)[first[k + 1]] = pen + own * double(k + 1 - cluster) / double(end - cluster);
            if (starts)
                for (size_t b = first[k]; b < first[k + 1]; ++b) (*starts)[b] = pen + inLine[cluster] * share;
        }
        pen += inLine[cluster];
        cluster = end;
    }
    if (starts) (*starts)[text.size()] = pen;
    return true;
}

namespace {

// Composites one coverage bitmap at (left, top) of the picture.
void blendCoverage(tPictureContext* context, const uint8_t* coverage, int pitch, int width, int rows, int left,
                   int top, const int colorBytes[3]) {
    for (int row = 0; row < rows; ++row) {
        const int y = top + row;
        if (y < 0 || y >= context->height) continue;
        const uint8_t* source = coverage + ptrdiff_t(row) * pitch;
        uint8_t* line = context->pixels + ptrdiff_t(y) * context->stride;
        for (int col = 0; col < width; ++col) {
            const int xx = left + col;
            const int a = source[col];
            if (xx < 0 || xx >= context->width || a == 0) continue;
            uint8_t* pixel = line + xx * 4;
            for (int k = 0; k < 3; ++k) pixel[k] = uint8_t((colorBytes[k] * a + pixel[k] * (255 - a) + 127) / 255);
            pixel[3] = uint8_t((255 * a + pixel[3] * (255 - a) + 127) / 255);
        }
    }
}

// Renders a glyph at a fractional offset (26.6, y up) with a transform.
const FT_Bitmap* renderGlyph(FaceEntry& entry, unsigned glyph, FT_Matrix* matrix, FT_Vector delta) {
    FT_Set_Transform(entry.face, matrix, &delta);
    const FT_Error error = FT_Load_Glyph(entry.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
    FT_Set_Transform(entry.face, nullptr, nullptr);
    if (error || entry.face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return nullptr;
    return &entry.face->glyph->bitmap;
}

} // namespace

bool skinTextDraw(tPictureContext* context, const std::string& text, int fontId, double size, uint32_t color,
                  double x, double y, SkinTextOrigin origin, double lineWidth, double flush, double angle) {
    if (!context || !context->pixels || context->width <= 0 || context->height <= 0) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    FaceEntry* entry = shape(r, text, fontId, size);
    if (!entry) return false;

    hb_font_extents_t extents{};
    hb_font_get_h_extents(entry->font, &extents);
    const double ascent = std::floor(extents.ascender / 64.0 + 0.5);
    double baseX = x, baseY = y + ascent;
    if (origin == SKINTEXT_ROTATED_FROM_BOTTOM) {
        baseX = x + ascent;
        baseY = y - ascent;
    }

    unsigned count = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(r.buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(r.buffer, &count);
    const double free = lineWidth - lineAdvance(r.buffer);
    const double shift = free > 0 ? free * flush : 0;

    const double radians = angle * M_PI / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    const bool upright = angle == 0;
    FT_Matrix matrix;
    matrix.xx = FT_Fixed(std::lround(c * 65536.0));
    matrix.xy = FT_Fixed(std::lround(-s * 65536.0));
    matrix.yx = FT_Fixed(std::lround(s * 65536.0));
    matrix.yy = matrix.xx;

    // The colour word's red, green and blue into the picture's bytes of the
    // same names (blue first in memory).
    const int colorBytes[3] = {int((color >> 16) & 0xFF), int((color >> 8) & 0xFF), int(color & 0xFF)};
    double pen = shift;
    for (unsigned g = 0; g < count; ++g) {
        // Glyph origin along the line (y up), rotated, then into picture space.
        const double gx = pen + positions[g].x_offset / 64.0;
        const double gy = positions[g].y_offset / 64.0;
        pen += positions[g].x_advance / 64.0;
        const double px = baseX + gx * c - gy * s;
        const double py = baseY - (gx * s + gy * c);
        if (upright) {
            // Upright glyphs come from the cache at a quarter-pixel phase.
            const double qx = std::floor(px * 4 + 0.5) / 4, qy = std::floor(py * 4 + 0.5) / 4;
            const double ix = std::floor(qx), iy = std::floor(qy);
            const int phaseX = int((qx - ix) * 4), phaseY = int((qy - iy) * 4);
            const auto key = std::make_tuple(fontId, long(entry->size26), unsigned(glyphs[g].codepoint),
                                             phaseX << 2 | phaseY);
            auto found = r.glyphs.find(key);
            if (found == r.glyphs.end()) {
                FT_Vector delta{FT_Pos(phaseX * 16), FT_Pos(-phaseY * 16)};
                const FT_Bitmap* bitmap = renderGlyph(*entry, glyphs[g].codepoint, nullptr, delta);
                if (!bitmap) continue;
                if (r.glyphs.size() >= Registry::kMaxCachedGlyphs) r.glyphs.clear();
                CachedGlyph cached;
                cached.left = entry->face->glyph->bitmap_left;
                cached.top = entry->face->glyph->bitmap_top;
                cached.width = int(bitmap->width);
                cached.rows = int(bitmap->rows);
                cached.coverage.resize(size_t(cached.width) * size_t(cached.rows));
                for (int row = 0; row < cached.rows; ++row)
                    std::memcpy(cached.coverage.data() + size_t(row) * size_t(cached.width),
                                bitmap->buffer + ptrdiff_t(row) * bitmap->pitch, size_t(cached.width));
                found = r.glyphs.emplace(key, std::move(cached)).first;
            }
            const CachedGlyph& glyph = found->second;
            blendCoverage(context, glyph.coverage.data(), glyph.width, glyph.width, glyph.rows,
                          int(ix) + glyph.left, int(iy) - glyph.top, colorBytes);
            continue;
        }
        const double ix = std::floor(px), iy = std::floor(py);
        FT_Vector delta{FT_Pos(std::lround((px - ix) * 64.0)), FT_Pos(std::lround(-(py - iy) * 64.0))};
        const FT_Bitmap* bitmap = renderGlyph(*entry, glyphs[g].codepoint, &matrix, delta);
        if (!bitmap) continue;
        blendCoverage(context, bitmap->buffer, bitmap->pitch, int(bitmap->width), int(bitmap->rows),
                      int(ix) + entry->face->glyph->bitmap_left, int(iy) - entry->face->glyph->bitmap_top,
                      colorBytes);
    }
    return true;
}
