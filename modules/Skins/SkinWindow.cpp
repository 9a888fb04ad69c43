// Skin windows: construction from the window element, edge pieces and icons,
// dirty-only drawing into a persistent target, and the layout pass (see
// SkinWindow.h).
#define GL_GLEXT_PROTOTYPES 1 // first in a unity batch with the framebuffer code
#include "SkinWindow.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "Picture.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinDrawTarget.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinVocabulary.h"
#include "modTools.h"

SkinWindow::SkinWindow(Skin* owner) : skin(owner) {
    SkinTabGroup* own = new SkinTabGroup();
    own->addTab(new SkinTab(own, this));
    tabGroups.push_back(own);
}

SkinWindow::SkinWindow(Skin* owner, std::string* text) { construct(owner, text); }

SkinWindow::SkinWindow(Skin* owner, std::string* text, const std::string& windowName) {
    name = windowName;
    construct(owner, text);
    name = windowName;
}

SkinWindow::~SkinWindow() {
    for (SkinTabGroup* group : tabGroups) delete group;
    for (SkinObject* preset : presets) delete preset;
    for (CPicture* target : drawTargets) delete target;
    for (SkinDrawTarget* target : targets_) delete target;
    delete backgroundColor;
    for (SkinColor* color : playlistColors) delete color;
    std::set<SkinImageRef*> released; // fallbacks share their reference
    for (SkinImageRef* icon : icons)
        if (icon && released.insert(icon).second) delete icon;
}

namespace {

// The playlist colour elements, in field order.
const char* const kPlaylistColorElements[9] = {
    "playlist-background-color",    "playlist-background-color2",  "playlist-side-color",
    "playlist-font-color",          "playlist-selected-font-color", "playlist-selected-back-color",
    "playlist-header-back-color",   "playlist-scrollbar-color",    "playlist-scrollbar-pressed-color"};

struct ScrollPicture {
    const char* element;
    const char* playlistDefault;
};
const ScrollPicture kScrollPictures[4] = {{"image-scrollbar-up", "scrollup"},
                                          {"image-scrollbar-up-selected", "scrollup_sel"},
                                          {"image-scrollbar-down", "scrolldown"},
                                          {"image-scrollbar-down-selected", "scrolldown_sel"}};

// Edge pieces: element, default rectangle in "pl" (w 0: none), and the
// object text that places the piece.
enum EdgeSize { EDGE_BOTH, EDGE_HEIGHT, EDGE_WIDTH };
struct EdgePiece {
    const char* element;
    float x, y, w, h;
    EdgeSize size;
    const char* extra; // position children after the size
};
const EdgePiece kEdges[8] = {
    {"image-edge-lefttop", 0, 0, 79, 17, EDGE_BOTH, ""},
    {"image-edge-righttop", 0, 0, 0, 0, EDGE_BOTH, "<LINKLEFT>rightside</LINKLEFT>"},
    {"image-edge-rightbottom", 0, 17, 20, 20, EDGE_BOTH,
     "<LINKLEFT>rightside</LINKLEFT><LINKTOP>bottomside</LINKTOP>"},
    {"image-edge-leftbottom", 0, 0, 0, 0, EDGE_BOTH, "<LINKTOP>bottomside</LINKTOP>"},
    {"image-edge-top", 81, 0, 33, 17, EDGE_HEIGHT, "<WIDTHPRCNT>100</WIDTHPRCNT>"},
    {"image-edge-left", 81, 17, 5, 20, EDGE_WIDTH, "<HEIGHTPRCNT>100</HEIGHTPRCNT>"},
    {"image-edge-right", 81, 17, 5, 20, EDGE_WIDTH, "<HEIGHTPRCNT>100</HEIGHTPRCNT><LINKLEFT>rightside</LINKLEFT>"},
    {"image-edge-bottom", 26, 17, 33, 4, EDGE_HEIGHT, "<WIDTHPRCNT>100</WIDTHPRCNT><LINKTOP>bottomside</LINKTOP>"},
};

// Icon elements and the icon each falls back to (-1 none), in fallback order.
struct IconElement {
    const char* element;
    int fallback;
};
const IconElement kIcons[ICON_COUNT] = {
    {"icon-file", -1},
    {"icon-file-new", -1},
    {"icon-file-hot", -1},
    {"icon-file-link", -1},
    {"icon-file-played", -1},
    {"icon-file-karaoke", ICON_FILE},
    {"icon-file-karaoke-played", ICON_FILE_PLAYED},
    {"icon-file-video", ICON_FILE},
    {"icon-file-video-played", ICON_FILE_PLAYED},
    {"icon-folder-closed", -1},
    {"icon-folder-open", -1},
    {"icon-folder-autoplay", ICON_FOLDER_CLOSED},
    {"icon-playlist-open", ICON_FOLDER_OPEN},
    {"icon-playlist-closed", ICON_FOLDER_CLOSED},
    {"icon-playlist-autoplay", ICON_FOLDER_AUTOPLAY},
    {"icon-smartlist-open", ICON_PLAYLIST_OPEN},
    {"icon-smartlist-closed", ICON_PLAYLIST_CLOSED},
    {"icon-smartlist-autoplay", ICON_PLAYLIST_AUTOPLAY},
};

std::string element(const std::string& text, std::string& lower, const char* elementName) {
    return getXMLElementCIFast(text, lower, elementName, std::string());
}

} // namespace

void SkinWindow::construct(Skin* owner, std::string* textIn) {
    skin = owner;
    objectScale = 1.0;
    std::string empty;
    std::string& text = textIn ? *textIn : empty;
    std::string lower = strtolower(text);
    if (name.empty()) name = element(text, lower, "name");

    auto picture = [&](const char* elementName) -> CPicture* {
        const std::string pictureName = element(text, lower, elementName);
        return pictureName.empty() || !skin ? nullptr : skin->loadPicture(pictureName);
    };
    backgroundPicture = picture("background");
    selectedPicture = picture("selected");
    activePicture = picture("active");
    mouseOverPicture = picture("mouseover");

    width = 100;
    height = 100;
    minWidth = minHeight = 0;
    if (backgroundPicture) {
        width = float(std::max(1, backgroundPicture->width));
        height = float(std::max(1, backgroundPicture->height));
    }
    const bool separate = strToBool(getXMLElementCIFast(text, lower, "showinseparatewindow", std::string("no")));
    for (int slot = 0; slot < 4; ++slot) {
        states[slot].separateWindow = separate;
        const std::string startName = "startposition_" + std::to_string(slot + 1);
        const std::string start = element(text, lower, startName.c_str());
        if (start.empty()) continue;
        std::string startLower = strtolower(start);
        auto number = [&](const char* child, const std::string& fallback) {
            return strToInt(getXMLElementCIFast(start, startLower, child, fallback));
        };
        states[slot].posX = float(number("x", "0"));
        states[slot].posY = float(number("y", "0"));
        const int w = number("width", "0"), h = number("height", "0");
        if (w > 0) width = float(w);
        if (h > 0) height = float(h);
        minWidth = float(number("minwidth", intToStr(int(minWidth))));
        minHeight = float(number("minheight", intToStr(int(minHeight))));
    }

    std::string presetText = getXMLElementCIFastAndRemove(text, lower, "presets");
    std::string presetLower = strtolower(presetText);
    for (const std::string& preset : getXMLElementsCIFast(presetText, presetLower, "preset"))
        presets.push_back(new SkinObject(preset, this, nullptr));

    SkinTabGroup* own = new SkinTabGroup();
    own->addTab(new SkinTab(own, this));
    tabGroups.push_back(own);
    for (;;) {
        const size_t before = text.size();
        if (lower.find("<tabs>") == std::string::npos) break;
        const std::string tabsText = getXMLElementCIFastAndRemove(text, lower, "tabs");
        if (text.size() == before) break; // an opening tag without its end
        tabGroups.push_back(new SkinTabGroup(tabsText, this));
    }
    for (const std::string& objectText : getXMLElementsCIFast(text, lower, "object"))
        own->tabs[0]->addObjectFromXML(objectText);

    if (!backgroundPicture) backgroundColor = new SkinColor(element(text, lower, "window-background-color").c_str());
    for (int i = 0; i < 9; ++i) {
        const std::string colorText = element(text, lower, kPlaylistColorElements[i]);
        if (!colorText.empty()) playlistColors[i] = new SkinColor(colorText.c_str());
    }
    if (skin) {
        const std::string font = element(text, lower, "playlist-font");
        if (!font.empty()) playlistFont = skin->getFontHandle(font);
        const std::string fontSelected = element(text, lower, "playlist-font-selected");
        if (!fontSelected.empty()) playlistFontSelected = skin->getFontHandle(fontSelected);
        for (int i = 0; i < 4; ++i) {
            const std::string refText = element(text, lower, kScrollPictures[i].element);
            if (!refText.empty()) {
                SkinImageRef* ref = skin->getImageRef(refText);
                if (ref) scrollPictures[i] = ref->picture;
                delete ref;
            } else if (name == "playlist") {
                scrollPictures[i] = skin->loadPicture(kScrollPictures[i].playlistDefault);
            }
        }
    }
    readEdges(text, lower);
    if (lower.find("<icon") != std::string::npos) readIcons(text, lower);
    resize(width, height);
}

void SkinWindow::readEdges(const std::string& text, std::string& lower) {
    CPicture* pl = name == "playlist" && skin ? skin->loadPicture("pl") : nullptr;
    SkinImageRef* refs[8] = {};
    for (int i = 0; i < 8; ++i) {
        const EdgePiece& piece = kEdges[i];
        const std::string refText = element(text, lower, piece.element);
        if (!refText.empty() && skin) {
            refs[i] = skin->getImageRef(refText);
        } else if (pl && piece.w > 0) {
            SkinRect r;
            r.x1 = piece.x;
            r.y1 = piece.y;
            r.width = piece.w;
            r.height = piece.h;
            r.x2 = piece.x + piece.w;
            r.y2 = piece.y + piece.h;
            refs[i] = new SkinImageRef(pl, &r);
        }
    }
    SkinTab* tab = ownTab();
    for (int i = 0; i < 8; ++i) {
        SkinImageRef* ref = refs[i];
        if (!ref) continue;
        const EdgePiece& piece = kEdges[i];
        const std::string h = intToStr(int(ref->rect->height)), w = intToStr(int(ref->rect->width));
        std::string size;
        if (piece.size == EDGE_BOTH)
            size = i == 0 ? "<HEIGHT>" + h + "</HEIGHT><WIDTH>" + w + "</WIDTH>"
                          : "<WIDTH>" + w + "</WIDTH><HEIGHT>" + h + "</HEIGHT>";
        else if (piece.size == EDGE_HEIGHT)
            size = "<HEIGHT>" + h + "</HEIGHT>";
        else
            size = "<WIDTH>" + w + "</WIDTH>";
        const std::string objectText = "<OBJECT><TYPE>Button</TYPE><DRAWTYPE>100</DRAWTYPE><POSITION><LEFT>0</LEFT>"
                                       "<TOP>0</TOP>" + size + piece.extra +
                                       "</POSITION><MOVETOBOTTOM>yes</MOVETOBOTTOM></OBJECT>";
        tab->addObjectFromXML(objectText);
        SkinObject* object = tab->objects.front();
        delete object->additionalPics[0];
        object->additionalPics[0] = ref;
        if (ref->picture && ref->picture->mode == TRANSPARENCY_OPAQUE) object->opaque = true;
    }
}

void SkinWindow::readIcons(const std::string& text, std::string& lower) {
    for (int i = 0; i < ICON_COUNT; ++i) {
        const std::string refText = element(text, lower, kIcons[i].element);
        if (!refText.empty() && skin) icons[i] = skin->getImageRef(refText);
    }
    // In table order, so a fallback already has its own fallback applied.
    for (int i = 0; i < ICON_COUNT; ++i)
        if (!icons[i] && kIcons[i].fallback >= 0) icons[i] = icons[kIcons[i].fallback];
}

SkinTab* SkinWindow::ownTab() const {
    if (tabGroups.empty() || tabGroups[0]->tabs.empty()) return nullptr;
    return tabGroups[0]->tabs[0];
}

SkinDrawTarget* SkinWindow::drawTarget(int player) const {
    return player >= 0 && player < 4 ? targets_[player] : nullptr;
}

void SkinWindow::setDirty(int player, bool objects) {
    if (player < 0 || player > 3) return;
    states[player].dirty = true;
    if (!objects) return;
    SkinInterface* skinInterface = skin ? skin->skinInterface : nullptr;
    for (SkinTabGroup* group : tabGroups) {
        SkinTab* tab = group->getCurrentTab(player);
        if (!tab) continue;
        for (SkinObject* object : tab->objects)
            if (!skinInterface || skinInterface->canGetDirty(object)) object->setDirty(player);
    }
}

SkinObject* SkinWindow::getObject(const std::string& objectName) const {
    for (SkinTabGroup* group : tabGroups)
        for (SkinTab* tab : group->tabs)
            for (SkinObject* object : tab->objects)
                if (object->name == objectName) return object;
    return nullptr;
}

bool SkinWindow::draw(int player) {
    if (player < 0 || player > 3) return false;
    if (!targets_[player]) targets_[player] = new SkinDrawTarget();
    SkinDrawTarget* target = targets_[player];
    const int pixelsWide = std::max(1, int(width * displayZoom + 0.5));
    const int pixelsHigh = std::max(1, int(height * displayZoom + 0.5));
    if (target->width() != pixelsWide || target->height() != pixelsHigh) {
        if (!target->ensure(pixelsWide, pixelsHigh)) return false;
        states[player].dirty = true; // a new surface holds nothing yet
    }
    CPicture*& frame = drawTargets[player];
    if (!frame) frame = new CPicture();
    // The frame gives the GL drawing its size and context; its pixels are never read.
    if (frame->width != int(width) || frame->height != int(height)) frame->createUnset(int(width), int(height));
    frame->textureContext = CPicture::currentGLContext();
    target->bind(width, height);
    const bool drawn = draw(frame, player);
    target->unbind();
    return drawn;
}

namespace {

// Notes what the drawing between its construction and take() touched: the
// area of one object, or of one background restore.
class AreaRecorder {
public:
    AreaRecorder() : outer_(CPicture::setDrawnAreaRecorder(&area_)) {}
    ~AreaRecorder() { CPicture::setDrawnAreaRecorder(outer_); }
    AreaRecorder(const AreaRecorder&) = delete;
    AreaRecorder& operator=(const AreaRecorder&) = delete;
    // Adds the area drawn since the last take to the damage, within the window
    // and within the clip box (left, top, right, bottom) the drawing had.
    void take(SkinDamage& damage, float width, float height, const float* box = nullptr) {
        if (area_.any) {
            float x1 = std::max(0.0f, area_.x1), y1 = std::max(0.0f, area_.y1);
            float x2 = std::min(width, area_.x2), y2 = std::min(height, area_.y2);
            if (box) {
                x1 = std::max(x1, box[0]);
                y1 = std::max(y1, box[1]);
                x2 = std::min(x2, box[2]);
                y2 = std::min(y2, box[3]);
            }
            if (x2 > x1 && y2 > y1) damage.add(x1, y1, x2, y2);
        }
        area_ = CPicture::tDrawnArea();
    }

private:
    CPicture::tDrawnArea area_;
    CPicture::tDrawnArea* outer_;
};

// Window units a changed object's clip reaches beyond its rectangle: a
// smoothed line or a rounded edge may touch the next pixel.
constexpr float kClipMargin = 2;

// Whether drawing the object only puts pixels, leaving nothing behind that a
// later frame would see: texts, buttons, sliders and knobs draw from their
// values and from caches that hold what they show now (a knob turns its
// picture only when its value moved, which marks it changed). Scrolling
// texts move on with the time of each draw, and special objects, lists and
// text boxes keep state as they draw (smoothed motion, decaying peaks,
// animations, rows): they are always drawn when dirty.
bool drawsOnlyPixels(const SkinObject* object) {
    switch (object->type) {
    case SKINTYPE_TEXT:
    case SKINTYPE_TEXTPERCENTAGE:
        return object->drawType != 3 && object->drawType != 8 && object->drawType != 9;
    case SKINTYPE_BUTTON:
    case SKINTYPE_SLIDER:
    case SKINTYPE_KNOB:
        return true;
    default:
        return false;
    }
}

// Clips the drawing of a partial frame to the changed areas with the
// scissor. Every pixel inside an area must see the whole stack of dirty
// objects drawn again and every pixel outside none of it, so an object is
// drawn clipped to the one area it meets; areas that one dirty object meets
// together are first merged into one (the scissor is one rectangle). The
// scissor is in the bound framebuffer's pixels, mapped from window units
// through the current projection, so it holds for any target.
class ClippedDrawing {
public:
    using tRect = SkinDamage::tRect;

    ClippedDrawing(const SkinDamage& areas, float width, float height)
        : areas_(areas.rects()), width_(width), height_(height), mapping_(SkinDrawTarget::currentMapping()) {
        // Gathered blits are drawn under the scissor they were queued with.
        CPicture::flushBlitsGL();
        glPushAttrib(GL_SCISSOR_BIT);
        GLboolean on = GL_FALSE;
        glGetBooleanv(GL_SCISSOR_TEST, &on);
        if (on) glGetIntegerv(GL_SCISSOR_BOX, outer_);
        outerOn_ = on == GL_TRUE;
        glEnable(GL_SCISSOR_TEST);
    }
    ~ClippedDrawing() {
        CPicture::flushBlitsGL();
        glPopAttrib();
    }
    ClippedDrawing(const ClippedDrawing&) = delete;
    ClippedDrawing& operator=(const ClippedDrawing&) = delete;

    // Merges the areas each of the rectangles meets, until each meets one.
    void settle(const std::vector<tRect>& drawn) {
        for (bool merged = true; merged;) {
            merged = false;
            for (const tRect& r : drawn) {
                std::vector<size_t> met;
                for (size_t i = 0; i < areas_.size(); ++i)
                    if (meets(areas_[i], r)) met.push_back(i);
                if (met.size() < 2) continue;
                tRect joined = areas_[met[0]];
                for (size_t k = met.size(); k-- > 1;) {
                    const tRect& a = areas_[met[k]];
                    joined = {std::min(joined.x1, a.x1), std::min(joined.y1, a.y1), std::max(joined.x2, a.x2),
                              std::max(joined.y2, a.y2)};
                    areas_.erase(areas_.begin() + long(met[k]));
                }
                areas_[met[0]] = joined;
                merged = true;
            }
        }
    }

    // Sets the scissor for a drawing within the rectangle: its part in the
    // area it meets; false (nothing can be drawn) when it meets none.
    bool clipTo(const tRect& r) {
        for (const tRect& a : areas_)
            if (meets(a, r)) return scissor({std::max(r.x1, a.x1), std::max(r.y1, a.y1), std::min(r.x2, a.x2),
                                             std::min(r.y2, a.y2)});
        scissor({0, 0, 0, 0});
        return false;
    }
    // An object that became dirty while the frame draws is drawn whole.
    void drawWhole(const tRect& r) { scissor(r); }
    // The last clip box in window units (left, top, right, bottom).
    const float* box() const { return box_; }

private:
    static bool meets(const tRect& a, const tRect& b) {
        return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
    }

    bool scissor(tRect r) {
        CPicture::flushBlitsGL();
        r.x1 = std::max(r.x1, 0.0f);
        r.y1 = std::max(r.y1, 0.0f);
        r.x2 = std::min(r.x2, width_);
        r.y2 = std::min(r.y2, height_);
        if (r.x2 <= r.x1 || r.y2 <= r.y1) {
            std::fill(box_, box_ + 4, 0.0f);
            glScissor(0, 0, 0, 0);
            return false;
        }
        box_[0] = r.x1;
        box_[1] = r.y1;
        box_[2] = r.x2;
        box_[3] = r.y2;
        double ax = 0, ay = 0, bx = 0, by = 0;
        mapping_.toPixels(r.x1, r.y1, &ax, &ay);
        mapping_.toPixels(r.x2, r.y2, &bx, &by);
        int px1 = int(std::floor(std::min(ax, bx))), py1 = int(std::floor(std::min(ay, by)));
        int px2 = int(std::ceil(std::max(ax, bx))), py2 = int(std::ceil(std::max(ay, by)));
        if (outerOn_) {
            px1 = std::max(px1, outer_[0]);
            py1 = std::max(py1, outer_[1]);
            px2 = std::min(px2, outer_[0] + outer_[2]);
            py2 = std::min(py2, outer_[1] + outer_[3]);
        }
        glScissor(px1, py1, std::max(0, px2 - px1), std::max(0, py2 - py1));
        return true;
    }

    std::vector<tRect> areas_;
    float width_, height_;
    SkinDrawTarget::tFrameMapping mapping_;
    GLint outer_[4] = {0, 0, 0, 0};
    bool outerOn_ = false;
    float box_[4] = {0, 0, 0, 0};
};

} // namespace

bool SkinWindow::draw(CPicture* target, int player) {
    if (player < 0 || player > 3 || !skin || !skin->skinInterface) return false;
    SkinInterface* ui = skin->skinInterface;
    SkinWindowStateInfo& state = states[player];
    SkinDamage& changed = damage[player];
    changed.clear();
    AreaRecorder recorder;
    bool full = !ui->partialRedraw;
    if (ui->partialRedraw) {
        if (width != state.lastWidth || height != state.lastHeight) {
            state.lastWidth = width;
            state.lastHeight = height;
            state.dirty = true;
        }
        if (state.dirty) {
            setDirty(player, true);
            state.dirty = false;
            full = true;
        }
    }
    std::vector<SkinObject*> objects; // the current tabs' objects in drawing order
    for (SkinTabGroup* group : tabGroups)
        if (SkinTab* tab = group->getCurrentTab(player))
            objects.insert(objects.end(), tab->objects.begin(), tab->objects.end());
    if (full) {
        changed.addAll();
        SkinDrawTarget* surface = targets_[player];
        if (backgroundPicture) {
            if (surface && surface->fresh() && surface->bound() && target == drawTargets[player]) surface->clear(0);
            ui->bitblt(target, 0, 0, backgroundPicture->width, backgroundPicture->height, backgroundPicture, 0, 0);
        } else if (backgroundColor && target == drawTargets[player] && surface && surface->bound() &&
                   width == std::floor(width) && height == std::floor(height) && CPicture::gathering()) {
            // The fill would cover the whole surface: cleared instead, the same pixels.
            surface->clear(backgroundColor->color);
            CPicture::noteDrawn(0, 0, width, height);
        } else {
            // A new surface is cleared to transparent black before anything
            // that may not cover all of it.
            if (surface && surface->fresh() && surface->bound() && target == drawTargets[player]) surface->clear(0);
            if (backgroundColor) ui->fillRectangle(target, 0, 0, int(width), int(height), backgroundColor->color);
        }
        for (SkinObject* object : objects) ui->drawObject(target, object, player, this);
        return true;
    }

    // Which objects changed by themselves: those marked before this frame
    // and those their own test marks now. The others that are dirty only
    // follow an overlapping changed one; they are drawn as the engine asks,
    // but clipped to the changed objects' areas, so their pixels elsewhere
    // (which would come out the same) are not sent through the driver again.
    // What an object may draw: its rectangle and the clip margin.
    auto reach = [](const SkinObject* object) {
        const SkinRect* r = object->rect;
        return SkinDamage::tRect{r->x1 - kClipMargin, r->y1 - kClipMargin, r->x2 + kClipMargin, r->y2 + kClipMargin};
    };
    SkinDamage clip;
    std::vector<char> earlier(objects.size()), marked(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) earlier[i] = objects[i]->states[player]->dirty;
    for (size_t i = 0; i < objects.size(); ++i) {
        SkinObjectStateInfo* s = objects[i]->states[player];
        const bool before = s->dirty; // marked before this frame, or by a changed object before it
        s->dirty = false;             // so that this object's own test shows
        ui->updateDirty(objects[i], player);
        if (s->dirty || earlier[i]) {
            const SkinDamage::tRect r = reach(objects[i]);
            clip.add(r.x1, r.y1, r.x2, r.y2);
        }
        if (!s->dirty) s->dirty = before;
    }
    int dirtyCount = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        marked[i] = objects[i]->states[player]->dirty;
        if (marked[i]) ++dirtyCount;
    }
    if (dirtyCount == 0) return false;

    ClippedDrawing clipping(clip, width, height);
    std::vector<SkinDamage::tRect> dirtyReach;
    for (size_t i = 0; i < objects.size(); ++i)
        if (marked[i]) dirtyReach.push_back(reach(objects[i]));
    clipping.settle(dirtyReach);
    for (size_t i = 0; i < objects.size(); ++i) {
        SkinObject* object = objects[i];
        if (!marked[i] || object->opaque) continue;
        const SkinRect* r = object->rect;
        if (!clipping.clipTo({r->x1, r->y1, r->x2, r->y2})) continue;
        if (backgroundPicture)
            ui->bitblt(target, int(r->x1), int(r->y1), int(r->width + 0.5f), int(r->height + 0.5f), backgroundPicture,
                       int(r->x1), int(r->y1));
        else if (backgroundColor)
            ui->fillRectangle(target, int(r->x1), int(r->y1), int(r->x2), int(r->y2), backgroundColor->color);
        recorder.take(changed, width, height, clipping.box());
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        SkinObject* object = objects[i];
        if (!object->states[player]->dirty) {
            ui->drawObject(target, object, player, this); // returns at once
            continue;
        }
        if (marked[i]) {
            // Dirty only because it overlaps a changed object, and outside
            // every changed area: the scissor would keep every pixel of its
            // drawing out, so an object whose drawing only puts pixels is
            // not drawn at all (the others are, for what their drawing keeps).
            if (!clipping.clipTo(reach(object)) && drawsOnlyPixels(object)) {
                object->states[player]->dirty = false;
                continue;
            }
        } else {
            clipping.drawWhole(reach(object)); // marked while this frame draws: it changed too
        }
        ui->drawObject(target, object, player, this);
        recorder.take(changed, width, height, clipping.box());
    }
    return true;
}

void SkinWindow::layoutObject(SkinObject* object) {
    SkinRect* r = object->rect;
    const float W = width, H = height;
    bool changed = false;
    if (r->xPrcnt >= 0) {
        r->x1 = r->xPrcnt * W;
        r->x2 = r->x1 + r->width + r->baseWidth;
        changed = true;
    }
    if (r->widthPrcnt >= 0) {
        r->width = r->widthPrcnt * W;
        r->x2 = r->x1 + r->width + r->baseWidth;
        changed = true;
    }
    if (r->yPrcnt >= 0) {
        r->y1 = r->yPrcnt * H;
        r->y2 = r->y1 + r->height + r->baseHeight;
        changed = true;
    }
    if (r->heightPrcnt >= 0) {
        r->height = r->heightPrcnt * H;
        r->y2 = r->y1 + r->height + r->baseHeight;
        changed = true;
    }
    switch (object->linkTop) {
    case 1:
        if (object->linkTopObject) {
            r->y1 = object->linkTopObject->rect->y2 + r->baseY;
            r->y2 = r->y1 + r->height;
            changed = true;
        }
        break;
    case 2:
        r->y1 = r->baseY;
        r->y2 = r->y1 + r->height + r->baseHeight;
        break;
    case 4:
        r->y1 = H - r->baseHeight - r->baseY;
        r->y2 = r->y1 + r->height;
        changed = true;
        break;
    default:
        break;
    }
    if (object->linkBottom == 1 || object->linkBottom == 2) {
        if (object->linkBottom == 1 && object->linkBottomObject)
            r->height = object->linkBottomObject->rect->y1 - r->y1 - r->baseHeight;
        else if (object->linkBottom == 2)
            r->height = H - r->y1 - r->baseHeight;
        r->y2 = r->y1 + r->height;
        if (r->height < 0) {
            r->height = 0;
            r->y2 = r->y1;
        }
        changed = true;
    }
    switch (object->linkLeft) {
    case 1:
        if (object->linkLeftObject) {
            r->x1 = object->linkLeftObject->rect->x2 + r->baseX;
            r->x2 = r->x1 + r->width;
            changed = true;
        }
        break;
    case 2:
        r->x1 = r->baseX;
        r->x2 = r->x1 + r->width + r->baseWidth;
        break;
    case 3:
        r->x1 = W - r->baseWidth - r->baseX;
        r->x2 = r->x1 + r->width;
        changed = true;
        break;
    default:
        break;
    }
    if (object->linkRight == 1 || object->linkRight == 2) {
        if (object->linkRight == 1 && object->linkRightObject)
            r->width = object->linkRightObject->rect->x1 - r->x1 - r->baseWidth;
        else if (object->linkRight == 2)
            r->width = W - r->x1 - r->baseWidth;
        r->x2 = r->x1 + r->width + r->baseWidth;
        changed = true;
    }
    if (r->x1 > r->x2) std::swap(r->x1, r->x2);
    if (r->y1 > r->y2) std::swap(r->y1, r->y2);
    if (changed) object->resetOverLappingObjects();
}

void SkinWindow::resize(float newWidth, float newHeight) {
    width = std::max(1.0f, newWidth);
    height = std::max(1.0f, newHeight);
    for (CPicture* frame : drawTargets)
        if (frame && (std::abs(frame->width - width) > 0.5f || std::abs(frame->height - height) > 0.5f))
            frame->create(int(width), int(height));
    for (SkinTabGroup* group : tabGroups)
        for (SkinTab* tab : group->tabs)
            for (SkinObject* object : tab->objects) layoutObject(object);
    for (int player = 0; player < 4; ++player) setDirty(player, false);
}

void SkinWindow::resizeObjects(double scale) {
    if (scale == objectScale || objectScale == 0) return;
    const double r = scale / objectScale;
    for (SkinTabGroup* group : tabGroups) group->resizeTabGroup(r);
    resize(float(width * r), float(height * r));
    minWidth = float(minWidth * r);
    minHeight = float(minHeight * r);
    for (SkinWindowStateInfo& state : states) {
        state.posX = float(state.posX * r);
        state.posY = float(state.posY * r);
    }
    objectScale = scale;
}
