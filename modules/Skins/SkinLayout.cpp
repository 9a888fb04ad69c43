// The skin layout the performer arranged, kept across runs: current tabs and
// tab order of every group, the positions of moveable objects and the window
// sizes, as one flat text of upper-case elements that the application keeps
// in its settings file (as the content of "SKINTABORDER") and hands back
// right after the skin is loaded, before its start-up scripts.
//
// The text is written for the skin it was taken from ("SKINNAME", escaped so
// a skin name cannot add elements) and read only by a skin of exactly that
// name. Window elements are named after the windows ("playerTABORDER"); a
// window whose name cannot be an element name is left out, so the text stays
// well-formed inside a root element.
//
// Threads: main thread. Units: skin pixels divided by the window's object
// scale when written, applied as read (the skin is still at scale 1 then).
#include <algorithm>
#include <cmath>

#include "Skin.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "modTools.h"

namespace {

// Saved window sizes above this (no screen is that large, and the window's
// drawing target would not fit in memory) are left unread.
constexpr float kMaxLayoutWindowSize = 65536;

std::string element(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

std::string escapeText(const std::string& text) {
    return strreplace(strreplace(strreplace(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

std::string unescapeText(const std::string& text) {
    return strreplace(strreplace(strreplace(text, "&lt;", "<"), "&gt;", ">"), "&amp;", "&");
}

double scaleOf(const SkinWindow* window) {
    return window && window->objectScale > 0 && std::isfinite(window->objectScale) ? window->objectScale : 1.0;
}

// A number of the saved text as a float held to [-limit, limit]; 0 when it is
// not finite as a float. Positions get the bounds of skin positions, so the
// restored edges convert to int for drawing and write back as they read.
float heldNumber(double number, double limit) {
    const float value = float(number);
    return std::isfinite(value) ? float(std::clamp(double(value), -limit, limit)) : 0.0f;
}

// One restored edge of a moveable: a saved percentage above 0 sets the
// percentage and places the edge from it; else the edge takes the saved
// position and a percentage in use follows it (within the same bounds as a
// saved one, so that it reads back as written).
void restoreEdge(float position, float percentage, float windowSize, float* edge, float* edgePercentage) {
    if (percentage > 0) {
        *edgePercentage = percentage;
        *edge = percentage * windowSize;
    } else {
        *edge = position;
        if (*edgePercentage > 0)
            *edgePercentage = std::min(position / std::max(1.0f, windowSize), float(SkinRect::kMaxFraction));
    }
}

} // namespace

bool isLayoutElementName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && (i == 0 || !later)) return false;
    }
    return true;
}

// ---- writing ----

std::string SkinTab::getMoveablesXML() {
    std::string text;
    const double scale = scaleOf(window);
    for (size_t k = 0; k < objects.size(); ++k) {
        const SkinObject* object = objects[k];
        if (!object || object->type != SKINTYPE_MOVEABLE) continue;
        const SkinRect* r = object->rect;
        text += "<MOVEABLE>" + element("NR", intToStr(int(k)));
        text += r->xPrcnt > 0 ? element("LEFTPRCNT", dblToStr(r->xPrcnt)) : element("LEFT", dblToStr(r->x1 / scale));
        text += r->yPrcnt > 0 ? element("TOPPRCNT", dblToStr(r->yPrcnt)) : element("TOP", dblToStr(r->y1 / scale));
        text += "</MOVEABLE>";
    }
    return text;
}

std::string SkinTabGroup::getTabOrderXML() {
    std::string text;
    for (size_t t = 0; t < tabs.size(); ++t) {
        const std::string index = intToStr(int(t));
        text += element("TABORDER_" + index, intToStr(getTabOrder(int(t))));
        const std::string moveables = tabs[t]->getMoveablesXML();
        if (!moveables.empty()) text += element("MOVEABLES_" + index, moveables);
    }
    for (int j = 0; j < 4; ++j) text += element("CURTAB_" + intToStr(j), intToStr(curTab[j]));
    return text;
}

std::string SkinWindow::getTabOrderXML() {
    std::string text;
    for (size_t i = 0; i < tabGroups.size(); ++i)
        text += element("TABGROUP_" + intToStr(int(i)), tabGroups[i]->getTabOrderXML());
    const double scale = scaleOf(this);
    const std::string w = intToStr(int(std::min(width / scale, double(kMaxLayoutWindowSize))));
    const std::string h = intToStr(int(std::min(height / scale, double(kMaxLayoutWindowSize))));
    for (int j = 0; j < 4; ++j) {
        if (j != 0 && !states[j].shown) continue;
        text += element("WINDOW_WIDTH_" + intToStr(j), w) + element("WINDOW_HEIGHT_" + intToStr(j), h);
    }
    return text;
}

std::string Skin::getTabOrderXML() {
    std::string text = element("SKINNAME", escapeText(skinName));
    for (SkinWindow* window : windows) {
        if (!window || !isLayoutElementName(window->name)) continue;
        text += element(window->name + "TABORDER", window->getTabOrderXML());
    }
    return text;
}

// ---- reading ----

void SkinTab::initMoveablesFromXML(const std::string& text) {
    std::string lower = strtolower(text);
    const float W = window ? window->width : 1, H = window ? window->height : 1;
    // The writer gives each object one entry; a later entry for an object
    // already restored is ignored, so that what was applied is what the
    // text written next describes.
    std::vector<bool> restored(objects.size());
    for (const std::string& moveable : getXMLElementsCIFast(text, lower, "moveable")) {
        std::string ml = strtolower(moveable);
        const int nr = strToInt(getXMLElementCIFast(moveable, ml, "nr", ""));
        if (nr < 0 || nr >= getNbObjs() || objects[size_t(nr)]->type != SKINTYPE_MOVEABLE || restored[size_t(nr)])
            continue;
        restored[size_t(nr)] = true;
        SkinRect* r = objects[size_t(nr)]->rect;
        auto number = [&](const char* name, double limit) {
            return heldNumber(strToDbl(getXMLElementCIFast(moveable, ml, name, "")), limit);
        };
        const double position = SkinRect::kMaxCoordinate, fraction = SkinRect::kMaxFraction;
        restoreEdge(number("left", position), number("leftprcnt", fraction), W, &r->x1, &r->xPrcnt);
        restoreEdge(number("top", position), number("topprcnt", fraction), H, &r->y1, &r->yPrcnt);
        r->x2 = r->x1 + r->width;
        r->y2 = r->y1 + r->height;
    }
}

void SkinTabGroup::initTabOrderFromXML(const std::string& text) {
    std::string lower = strtolower(text);
    for (size_t t = 0; t < tabs.size(); ++t) {
        const std::string index = intToStr(int(t));
        const std::string order = getXMLElementCIFast(text, lower, "taborder_" + index, "");
        if (!order.empty()) setTabOrder(int(t), strToInt(order));
        const std::string moveables = getXMLElementCIFast(text, lower, "moveables_" + index, "");
        if (!moveables.empty()) tabs[t]->initMoveablesFromXML(moveables);
    }
    for (int j = 0; j < 4; ++j) {
        const std::string current = getXMLElementCIFast(text, lower, "curtab_" + intToStr(j), "");
        if (!current.empty()) setCurTab(j, strToInt(current));
    }
}

void SkinWindow::initTabOrderFromXML(const std::string& text) {
    std::string lower = strtolower(text);
    for (size_t i = 0; i < tabGroups.size(); ++i)
        tabGroups[i]->initTabOrderFromXML(getXMLElementCIFast(text, lower, "tabgroup_" + intToStr(int(i)), ""));
    bool sized = false;
    float newWidth = 0, newHeight = 0;
    for (int j = 0; j < 4; ++j) {
        const std::string w = getXMLElementCIFast(text, lower, "window_width_" + intToStr(j), "");
        const std::string h = getXMLElementCIFast(text, lower, "window_height_" + intToStr(j), "");
        if (w.empty() || h.empty()) continue;
        const float wn = float(strToDbl(w)), hn = float(strToDbl(h));
        if (!(wn <= kMaxLayoutWindowSize && hn <= kMaxLayoutWindowSize)) continue; // also NaN
        newWidth = wn;
        newHeight = hn;
        sized = true;
    }
    if (sized) resize(newWidth, newHeight);
}

std::string Skin::getTabOrderSettingsElement() { return element("SKINTABORDER", getTabOrderXML()) + "\n"; }

void Skin::initTabOrderFromSettings(const std::string& settingsText) {
    std::string lower = strtolower(settingsText);
    initTabOrderFromXML(getXMLElementCIFast(settingsText, lower, "skintaborder", ""));
}

void Skin::initTabOrderFromXML(const std::string& text) {
    std::string lower = strtolower(text);
    if (unescapeText(getXMLElementCIFast(text, lower, "skinname", "")) != skinName) return;
    const std::vector<SkinWindow*> list = windows;
    for (SkinWindow* window : list) {
        if (!window || !isLayoutElementName(window->name)) continue;
        window->initTabOrderFromXML(getXMLElementCIFast(text, lower, strtolower(window->name) + "taborder", ""));
    }
}
