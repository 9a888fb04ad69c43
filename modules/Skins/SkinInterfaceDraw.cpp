// Drawing primitives and text of the base skin interface.
//
// Primitives: immediate-mode OpenGL into the window frame whose context is
// current, one unit per pixel, origin top left. Between brackets the GL state
// is: both texture targets enabled, blending off, current colour white, so a
// blit that follows a fill or a line is never tinted. Transparency: 0 opaque,
// the maximum invisible; fills hand the transparency to GL as alpha with the
// blend (1 - src alpha, src alpha), lines hand 1 - transparency with
// (src alpha, 1 - src alpha); both give colour * (1 - t) + old * t.
//
// The quads of a fill batch are collected and drawn at its end, in their
// order; a flat quad leaves out the parts that a later quad of the batch
// covers with a colour of alpha 0 (which sets colour and alpha whatever lies
// below, with either blending), as those pixels end up the same without it.
// Plain fills inside a fill batch are collected and drawn at its end. A
// rasteriser without a GPU pays for every small quad, and a batch of many
// (an overview draws one per pixel column) costs milliseconds that way; so a
// batch of at least kSoftwareFillBatch rectangles is painted into a scratch
// picture (transparent outside the rectangles) and put on the frame by one
// nearest-texel blit, which covers exactly the pixels the quads would cover.
//
// Every primitive notes the rectangle it covers (CPicture::noteDrawn): a
// window's draw collects them as the areas its frame changed.
//
// Text: rendered with the text engine (SkinText.h) into an off-screen
// picture in premultiplied colour (transparency mode 4), then blitted. The
// rectangle form keeps one rendered picture per object and player and only
// renders again when the text or the colour changes; overlong text scrolls on
// the program clock.
//
// Threads: the primitives and drawText run on the main thread while a window
// draws; getTextSize also runs on the list-refresh thread.
#include "SkinInterface.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Picture.h"
#include "PlatformIndependent.h"
#include "SkinFont.h"
#include "SkinLineCache.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinText.h"

namespace {

void setColor(uint32_t color, float alpha) {
    glColor4f(float(color & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f, float((color >> 16) & 0xFF) / 255.0f,
              alpha);
}

void enableTextures(bool on) {
    if (on) {
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_TEXTURE_RECTANGLE_ARB);
    } else {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_RECTANGLE_ARB);
    }
}

void beginFills(bool blended) {
    CPicture::flushBlitsGL();
    enableTextures(false);
    if (blended) {
        glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    glBegin(GL_QUADS);
}

void endFills(bool blended) {
    glEnd();
    if (blended) glDisable(GL_BLEND);
    glColor3f(1, 1, 1);
    enableTextures(true);
}

void beginLines(float lineWidth) {
    CPicture::flushBlitsGL();
    enableTextures(false);
    glEnable(GL_LINE_SMOOTH);
    if (SkinLineCache::painting())
        SkinLineCache::blendLinesKeepingCoverage();
    else
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glLineWidth(lineWidth);
    glBegin(GL_LINES);
}

void endLines() {
    glEnd();
    glDisable(GL_BLEND);
    glColor3f(1, 1, 1);
    enableTextures(true);
}

void quad(float x1, float y1, float x2, float y2) {
    glVertex3f(x1, y1, 0);
    glVertex3f(x2, y1, 0);
    glVertex3f(x2, y2, 0);
    glVertex3f(x1, y2, 0);
}

// Width of the open line batch: its lines are drawn with it whatever they ask.
float gLineBatchWidth = 1.0f;

// Plain fills in one batch from which on they are painted in software and blitted.
constexpr size_t kSoftwareFillBatch = 64;
// Scratch pictures per GL context for those batches.
constexpr int kFillScratchRing = 8;

// Batches of more quads are sent without leaving covered parts out (the
// search grows with the square of the count).
constexpr size_t kMaxClippedBatch = 64;

using tRectF = std::array<float, 4>; // left, top, right, bottom

// Appends the parts of r outside c (at most four) to out; r itself when
// they do not meet.
void subtractRect(const tRectF& r, const tRectF& c, std::vector<tRectF>& out) {
    if (c[0] >= r[2] || c[2] <= r[0] || c[1] >= r[3] || c[3] <= r[1]) {
        out.push_back(r);
        return;
    }
    if (c[1] > r[1]) out.push_back({r[0], r[1], r[2], c[1]});                 // above
    if (c[3] < r[3]) out.push_back({r[0], c[3], r[2], r[3]});                 // below
    const float top = std::max(r[1], c[1]), bottom = std::min(r[3], c[3]);
    if (c[0] > r[0]) out.push_back({r[0], top, c[0], bottom});                // left
    if (c[2] < r[2]) out.push_back({c[2], top, r[2], bottom});                // right
}

// Whole pixels, halves upwards.
double roundHalfUp(double v) { return std::floor(v + 0.5); }

// The font's face for its style; 0 when there is none.
int fontIdOf(SkinFont* font) { return font->isBold() ? font->getBoldFontID() : font->getATSUFontID(); }

double flushOf(int alignment) { return alignment == 1 ? 0.5 : alignment == 2 ? 1.0 : 0.0; }

// Length in bytes of the text cut by `count` bytes from its end, moved back
// to the start of a character when the text is UTF-8.
size_t cutLength(const std::string& text, size_t count, bool utf8) {
    size_t length = count >= text.size() ? 0 : text.size() - count;
    if (utf8)
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

} // namespace

// ---- primitives ----

void SkinInterface::bitblt(CPicture* target, int x, int y, int width, int height, CPicture* source, int sourceX,
                           int sourceY) {
    CPicture::bitbltGL(target, x, y, width, height, source, sourceX, sourceY);
}

void SkinInterface::fillRectangleBegin(CPicture* target, bool blended) {
    if (fillBatchOpen) fillRectangleEnd(target, pendingFillsBlended);
    pendingFills.clear();
    batchQuads.clear();
    pendingFillsBlended = blended;
    fillBatchOpen = true;
}

void SkinInterface::fillRectangleEnd(CPicture* target, bool) {
    flushPendingFills(target);
    drawBatchQuads();
    fillBatchOpen = false;
}

// Sends the batch's collected quads as one run of GL quads.
void SkinInterface::drawBatchQuads() {
    if (batchQuads.empty()) return;
    // What each flat quad still shows: found from the last quad back, with
    // the covering quads met so far.
    thread_local std::vector<std::vector<tRectF>> parts;
    thread_local std::vector<char> clipped;
    thread_local std::vector<tRectF> covers, scratch;
    const bool clip = CPicture::gathering() && batchQuads.size() <= kMaxClippedBatch;
    if (clip) {
        parts.resize(batchQuads.size());
        clipped.assign(batchQuads.size(), 0);
        covers.clear();
        for (size_t i = batchQuads.size(); i-- > 0;) {
            const tBatchQuad& q = batchQuads[i];
            if (!std::isfinite(q.x1) || !std::isfinite(q.y1) || !std::isfinite(q.x2) || !std::isfinite(q.y2))
                continue; // sent as it is, and covers nothing
            const tRectF whole{std::min(q.x1, q.x2), std::min(q.y1, q.y2), std::max(q.x1, q.x2), std::max(q.y1, q.y2)};
            if (q.kind == 0) {
                std::vector<tRectF>& shown = parts[i];
                shown.assign(1, whole);
                for (const tRectF& c : covers) {
                    scratch.clear();
                    for (const tRectF& r : shown) subtractRect(r, c, scratch);
                    shown.swap(scratch);
                    if (shown.empty()) break;
                }
                clipped[i] = 1;
            }
            if (q.alpha1 == 0.0f && q.alpha2 == 0.0f) covers.push_back(whole);
        }
    }
    beginFills(pendingFillsBlended);
    for (size_t i = 0; i < batchQuads.size(); ++i) {
        const tBatchQuad& q = batchQuads[i];
        if (q.kind == 0) {
            setColor(q.color1, q.alpha1);
            if (clip && clipped[i])
                for (const tRectF& r : parts[i]) quad(r[0], r[1], r[2], r[3]);
            else
                quad(q.x1, q.y1, q.x2, q.y2);
            continue;
        }
        const bool horizontal = q.kind == 1;
        setColor(q.color1, q.alpha1);
        glVertex3f(q.x1, q.y1, 0);
        if (horizontal) setColor(q.color2, q.alpha2);
        glVertex3f(q.x2, q.y1, 0);
        setColor(q.color2, q.alpha2);
        glVertex3f(q.x2, q.y2, 0);
        if (horizontal) setColor(q.color1, q.alpha1);
        glVertex3f(q.x1, q.y2, 0);
    }
    endFills(pendingFillsBlended);
    batchQuads.clear();
}

void SkinInterface::fillRectangle(CPicture* target, int x1, int y1, int x2, int y2, uint32_t color) {
    (void)target;
    CPicture::noteDrawn(float(x1), float(y1), float(x2), float(y2));
    if (fillBatchOpen) {
        pendingFills.push_back({x1, y1, x2, y2, color});
        return;
    }
    beginFills(false);
    setColor(color, 0.0f);
    quad(float(x1), float(y1), float(x2), float(y2));
    endFills(false);
}

void SkinInterface::flushPendingFills(CPicture* target) {
    if (pendingFills.empty()) return;
    // The rectangles' bounds, clipped to the frame.
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    if (target && !target->isEmpty()) {
        left = target->width;
        top = target->height;
        for (const tPendingFill& f : pendingFills) {
            const int l = std::max(std::min(f.x1, f.x2), 0), r = std::min(std::max(f.x1, f.x2), target->width);
            const int t = std::max(std::min(f.y1, f.y2), 0), b = std::min(std::max(f.y1, f.y2), target->height);
            if (l >= r || t >= b) continue;
            left = std::min(left, l);
            top = std::min(top, t);
            right = std::max(right, r);
            bottom = std::max(bottom, b);
            any = true;
        }
    }
    CPicture* scratch = nullptr;
    const int bounds[4] = {left, top, right, bottom};
    if (any && pendingFills.size() >= kSoftwareFillBatch) {
        // A scratch picture that already shows this batch is blitted as it is.
        for (tFillScratch& s : fillScratch) {
            if (s.context != target->textureContext || s.drawn.size() != pendingFills.size() ||
                std::memcmp(s.drawnBounds, bounds, sizeof bounds) != 0 ||
                std::memcmp(s.drawn.data(), pendingFills.data(), pendingFills.size() * sizeof(tPendingFill)) != 0)
                continue;
            CPicture* shown = s.picture;
            if (shown->textureName == 0 || !shown->strips.empty() || shown->textureContext != target->textureContext ||
                shown->uploadPending || !glIsTexture(shown->textureName))
                break;
            drawBatchQuads(); // the quads before this batch
            s.lastUse = ++fillBatchesDrawn;
            CPicture::bitbltGL(target, left, top, right - left, bottom - top, shown, 0, 0);
            glDisable(GL_BLEND);
            glColor3f(1, 1, 1);
            pendingFills.clear();
            return;
        }
        // The context's least recently used scratch picture, or a new one
        // while the context has fewer than kFillScratchRing.
        void* context = target->textureContext;
        tFillScratch* slot = nullptr;
        int owned = 0;
        for (tFillScratch& s : fillScratch)
            if (s.context == context) {
                ++owned;
                if (!slot || s.lastUse < slot->lastUse) slot = &s;
            }
        if (owned < kFillScratchRing) {
            fillScratch.push_back({context, new CPicture(), 0});
            slot = &fillScratch.back();
        }
        slot->lastUse = ++fillBatchesDrawn;
        scratch = slot->picture;
        slot->drawn.clear();  // filled in once the texture holds the batch
        const int w = right - left, h = bottom - top;
        if ((scratch->width < w || scratch->height < h) &&
            !scratch->create(std::max(scratch->width, w), std::max(scratch->height, h)))
            scratch = nullptr;
    }
    if (scratch) {
        drawBatchQuads(); // the quads before this batch
        scratch->fillRectangle(0, 0, right - left, bottom - top, 0, 0);
        for (const tPendingFill& f : pendingFills)
            scratch->fillRectangle(f.x1 - left, f.y1 - top, f.x2 - left, f.y2 - top, f.color, 255);
        scratch->mode = TRANSPARENCY_HOLES;
        scratch->textureContext = target->textureContext;
        if (scratch->textureName != 0 && !glIsTexture(scratch->textureName)) {
            // A context of the same handle as one that has gone: a new texture.
            scratch->textureName = 0;
            scratch->textureWidth = scratch->textureHeight = 0;
        }
        scratch->uploadPending = true;
        scratch->generateTextureGL();
        if (scratch->textureName != 0 && scratch->strips.empty()) {
            // Texel for pixel, also when the frame is zoomed: the blit then
            // covers what the quads would.
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, scratch->textureName);
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        if (scratch->textureName != 0 && scratch->strips.empty() && !scratch->uploadPending)
            for (tFillScratch& s : fillScratch)
                if (s.picture == scratch) {
                    s.drawn = pendingFills;
                    std::memcpy(s.drawnBounds, bounds, sizeof bounds);
                }
        CPicture::bitbltGL(target, left, top, right - left, bottom - top, scratch, 0, 0);
        glDisable(GL_BLEND);
        glColor3f(1, 1, 1);
    } else {
        for (const tPendingFill& f : pendingFills)
            batchQuads.push_back({float(f.x1), float(f.y1), float(f.x2), float(f.y2), f.color, f.color, 0.0f, 0.0f, 0});
    }
    pendingFills.clear();
}

void SkinInterface::fillRectangleGradient(CPicture* target, int x1, int y1, int x2, int y2, uint32_t color1,
                                          uint32_t color2, bool horizontal) {
    if (x2 <= x1 || y2 <= y1) return;
    CPicture::noteDrawn(float(x1), float(y1), float(x2), float(y2));
    const float a1 = float(color1 >> 24) / 255.0f;
    const float a2 = float(color2 >> 24) / 255.0f;
    const bool own = !fillBatchOpen;
    if (own) {
        beginFills(true);
    } else {
        flushPendingFills(target);
        batchQuads.push_back({float(x1), float(y1), float(x2), float(y2), color1, color2, a1, a2, horizontal ? 1 : 2});
        return;
    }
    setColor(color1, a1);
    glVertex3f(float(x1), float(y1), 0);
    if (horizontal) setColor(color2, a2);
    glVertex3f(float(x2), float(y1), 0);
    setColor(color2, a2);
    glVertex3f(float(x2), float(y2), 0);
    if (horizontal)
        setColor(color1, a1);
    glVertex3f(float(x1), float(y2), 0);
    if (own) endFills(true);
}

void SkinInterface::fillTransparent(CPicture* target, float x1, float y1, float x2, float y2, uint32_t color,
                                    int transparency) {
    CPicture::noteDrawn(x1, y1, x2, y2);
    const float alpha = float(transparency) / 255.0f;
    if (fillBatchOpen) {
        flushPendingFills(target);
        batchQuads.push_back({x1, y1, x2, y2, color, color, alpha, alpha, 0});
        return;
    }
    beginFills(true);
    setColor(color, alpha);
    quad(x1, y1, x2, y2);
    endFills(true);
}

void SkinInterface::drawLineBegin(CPicture*, float lineWidth) {
    if (lineBatchOpen) endLines();
    beginLines(lineWidth);
    gLineBatchWidth = lineWidth;
    lineBatchOpen = true;
}

void SkinInterface::drawLineEnd(CPicture*) {
    endLines();
    lineBatchOpen = false;
}

void SkinInterface::drawLine(CPicture*, int x1, int y1, int x2, int y2, float lineWidth, uint32_t color,
                             float transparency) {
    // A smoothed line reaches half its width and a pixel of coverage beyond
    // its ends and sides.
    const float reach = (lineBatchOpen ? gLineBatchWidth : lineWidth) * 0.5f + 1.0f;
    CPicture::noteDrawn(float(std::min(x1, x2)) - reach, float(std::min(y1, y2)) - reach,
                        float(std::max(x1, x2)) + reach, float(std::max(y1, y2)) + reach);
    const bool own = !lineBatchOpen;
    if (own) beginLines(lineWidth);
    setColor(color, 1.0f - transparency);
    glVertex3f(float(x1), float(y1), 0);
    glVertex3f(float(x2), float(y2), 0);
    if (own) endLines();
}

// ---- text ----

void SkinInterface::drawText(CPicture* target, const std::string& text, SkinObject* object, int player,
                             uint32_t color, SkinFont* font) {
    if (text.empty() || !object) return;
    int alignment = 0;
    switch (object->drawType) {
    case 1:
    case 2:
    case 7:
    case 8:
        alignment = 1;
        break;
    case 4:
    case 9:
        alignment = 2;
        break;
    case 5:
        alignment = object->type == SKINTYPE_BUTTON ? 1 : 0;
        break;
    default:
        break;
    }
    const bool scroll = object->drawType == 3 || object->drawType == 8 || object->drawType == 9;
    const int slot = player >= 0 && player < 4 ? player : 0;
    const SkinRect* r = object->rect;
    drawText(target, text, r->x1, r->y1, r->x2, r->y2, color, font, alignment, object->states[slot], scroll);
}

void SkinInterface::drawText(CPicture* target, const std::string& text, float x1, float y1, float x2, float y2,
                             uint32_t color, SkinFont* font, int alignment, SkinObjectStateInfo* state,
                             bool scroll) {
    if (!state || !font) return;
    const int w = int(x2 - x1);
    const int h = int(y2 - y1);
    const int bx = int(x1), by = int(y1);

    CPicture* cached = state->cachedPicture;
    if (cached && state->cachedText == text && state->textColor == color) {
        if (!scroll) {
            bitblt(target, bx, by, w, h, cached, 0, 0);
            return;
        }
        const double now = timeGetExactTime();
        const double overlong = std::max(0.0, state->textWidth - w);
        double offset = state->scrollOffset + (now - state->scrollTime) / (overlong > 30 ? 33.3 : 66.6);
        if (offset > 50 + 2 * overlong || offset < 0) offset = 0;
        state->scrollOffset = offset;
        double sourceX;
        if (offset > 2 * overlong + 25)
            sourceX = 0;
        else if (offset > overlong + 25)
            sourceX = 2 * overlong + 25 - offset;
        else
            sourceX = std::min(offset, overlong);
        bitblt(target, bx, by, w, h, cached, int(sourceX), 0);
        state->scrollTime = now;
        return;
    }

    state->cachedText = text;
    state->textColor = color;
    state->scrollOffset = 0;
    // Only a scrolling text needs its width (its picture holds all of it);
    // a fixed one is drawn into the rectangle whatever its length, and
    // measuring shapes the text once more.
    double textWidth = w;
    if (scroll) {
        float measured = 0;
        getTextSize(target, text, &measured, nullptr, font);
        textWidth = std::max(double(measured), double(w));
    }
    const int pictureWidth = scroll ? int(textWidth) : w;
    if (!cached) {
        cached = new CPicture();
        state->cachedPicture = cached;
        cached->create(pictureWidth, h);
    } else if (scroll && textWidth > cached->width) {
        cached->create(int(textWidth), h);
    } else if (w > cached->width || h > cached->height) {
        cached->create(w, h);
    }
    state->textWidth = textWidth;
    if (!cached->pixels) return;
    cached->fillRectangle(0, 0, cached->width, cached->height, 0, 0);
    cached->mode = TRANSPARENCY_CG_PREMULTIPLIED;
    cached->uploadPending = true;

    // The baseline lies one ascent below the top; a rotated line starts one
    // ascent in from the left and up from the bottom.
    const int id = fontIdOf(font);
    if (id)
        skinTextDraw(cached->getCGContextRef(), text, id, font->size, color, 0,
                     font->angle ? double(cached->height) : 0.0,
                     font->angle ? SKINTEXT_ROTATED_FROM_BOTTOM : SKINTEXT_FROM_TOP, double(w), flushOf(alignment),
                     double(font->angle));
    bitblt(target, bx, by, w, h, cached, 0, 0);
}

void SkinInterface::drawTextOnPic(CPicture* picture, const std::string& text, float x, float y, float width,
                                  float height, uint32_t color, SkinFont* font, tPictureContext* context,
                                  int drawMode, int alignment) {
    if (!picture || !font || height <= 0 || width <= 0 || text.empty()) return;
    tPictureContext* target = context ? context : picture->getCGContextRef();
    if (!target) return;

    const std::string line = (drawMode & 1) ? shortenText(picture, text, width, font) : text;

    const int id = fontIdOf(font);
    if (id)
        skinTextDraw(target, line, id, std::trunc(font->size), color, double(int(x)), double(y), SKINTEXT_FROM_TOP,
                     double(int(width)), flushOf(alignment), 0.0);
}

std::string SkinInterface::shortenText(CPicture* picture, const std::string& text, float width, SkinFont* font) {
    // Cuts keep whole characters: UTF-8 text is cut before a lead byte,
    // Windows-1252 text has one byte per character.
    const bool utf8 = skinTextIsUtf8(text);
    std::string line = text;
    float measured = 0;
    getTextSize(picture, line, &measured, nullptr, font);
    const double limit = 1.04 * width;
    bool cut = false;
    while (!line.empty() && measured > limit) {
        const double excess = (measured - width) / (measured / double(line.size()));
        const size_t count = excess > 4 ? size_t(0.7 * excess) : 1;
        line.resize(cutLength(line, std::max<size_t>(count, 1), utf8));
        cut = true;
        measured = 0;
        getTextSize(picture, line, &measured, nullptr, font);
    }
    if (cut) line += "...";
    return line;
}

namespace {

// The widths of the prefixes of a text (suffixes false) or of its suffixes,
// as getTextSize measures each: the rounded advance and one pixel; a rotated
// line is as wide as it is high. All 0 when the text cannot be measured.
void measureParts(const std::string& text, bool suffixes, std::vector<float>* widths, SkinFont* font) {
    widths->assign(text.size() + 1, 0.0f);
    if (!font) return;
    const int id = fontIdOf(font);
    // Kept from one call to the next (a text box measures at every key):
    // fresh memory for a long text cost more than the measuring. Given back
    // after a text longer than kKept bytes.
    constexpr size_t kKept = 1 << 16;
    thread_local std::vector<double> advances, starts;
    struct Trim {
        ~Trim() {
            if (advances.capacity() > kKept) std::vector<double>().swap(advances);
            if (starts.capacity() > kKept) std::vector<double>().swap(starts);
        }
    } trim;
    tSkinTextMetrics metrics;
    if (!id || !skinTextPrefixAdvances(text, id, std::trunc(font->size), &advances, suffixes ? &starts : nullptr,
                                       &metrics))
        return;
    const float across = float(roundHalfUp(metrics.ascent) + roundHalfUp(metrics.descent));
    const size_t size = text.size();
    for (size_t b = suffixes ? 0 : 1; b < (suffixes ? size : size + 1); ++b) {
        const double advance = suffixes ? advances[size] - starts[b] : advances[b];
        (*widths)[b] = font->angle != 0 ? across : float(roundHalfUp(advance) + 1);
    }
}

} // namespace

void SkinInterface::getTextPrefixWidths(CPicture*, const std::string& text, std::vector<float>* widths,
                                        SkinFont* font) {
    measureParts(text, false, widths, font);
}

void SkinInterface::getTextSuffixWidths(CPicture*, const std::string& text, std::vector<float>* widths,
                                        SkinFont* font) {
    measureParts(text, true, widths, font);
}

void SkinInterface::getTextSize(CPicture*, const std::string& text, float* width, float* height, SkinFont* font) {
    if (!font) return;
    const int id = fontIdOf(font);
    tSkinTextMetrics metrics;
    if (!id || !skinTextMeasure(text, id, std::trunc(font->size), &metrics)) return;
    const double advance = roundHalfUp(metrics.advance);
    const double ascent = roundHalfUp(metrics.ascent);
    const double descent = roundHalfUp(metrics.descent);
    float w = float(advance + 1), h = float(ascent + descent);
    if (font->angle != 0) {
        w = float(ascent + descent);
        h = float(advance);
    }
    if (width) *width = w;
    if (height) *height = h;
}
