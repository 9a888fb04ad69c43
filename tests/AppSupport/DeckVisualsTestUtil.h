// Shared by the deck visuals tests: a skin interface that records the
// drawing primitives it is asked for, and a player double whose parameters
// are a table (parameter 10, the overview stripe, from a function).
#pragma once

#include "Player.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "WaveForm.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace visualstest {

struct Call {
    std::string op;  // "fill", "fillBegin", "fillEnd", "line", "lineBegin", "lineEnd", "blit", "transparent"
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint32_t color = 0;
    double extra = 0;  // blit: source x; transparent: transparency
    int extra2 = 0;    // blit: source y
};

class RecordingUI : public SkinInterface {
public:
    void fillRectangle(CPicture*, int x1, int y1, int x2, int y2, uint32_t c) override {
        calls.push_back({"fill", x1, y1, x2, y2, c});
    }
    void fillRectangleBegin(CPicture*, bool) override { calls.push_back({"fillBegin"}); }
    void fillRectangleEnd(CPicture*, bool) override { calls.push_back({"fillEnd"}); }
    void drawLine(CPicture*, int x1, int y1, int x2, int y2, float, uint32_t c, float) override {
        calls.push_back({"line", x1, y1, x2, y2, c});
    }
    void drawLineBegin(CPicture*, float) override { calls.push_back({"lineBegin"}); }
    void drawLineEnd(CPicture*) override { calls.push_back({"lineEnd"}); }
    void bitblt(CPicture*, int x, int y, int w, int h, CPicture*, int sx, int sy) override {
        calls.push_back({"blit", x, y, x + w, y + h, 0, double(sx), sy});
    }
    void fillTransparent(CPicture*, float x1, float y1, float x2, float y2, uint32_t c, int t) override {
        calls.push_back({"transparent", int(x1), int(y1), int(x2), int(y2), c, double(t)});
    }
    double getValueDblRelative(int value, const std::string*, int) override { return value == 91 ? vu : 0; }
    std::string getValueStr(int value, const std::string* spec, int player) override {
        return value == 164 && spec && *spec == "key" ? "Am deck " + std::to_string(player) : std::string();
    }

    std::vector<Call> only(const std::string& op) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }
    std::vector<Call> calls;
    double vu = 0;
};

class TablePlayer : public Player {
public:
    double getParameter(int id, int index = 0) override {
        if (id == PLAYERPARAM_STRIPE && stripe) return stripe(index);
        auto it = params.find(id);
        return it == params.end() ? 0.0 : it->second;
    }
    double getWaveFormPos() override { return analysed; }
    // Replaces the player's own analysis record (the player owns it).
    void setWaveForm(WaveForm* w) {
        delete waveform;
        waveform = w;
    }
    std::map<int, double> params;
    std::function<double(int)> stripe;
    double analysed = 0;
};

// Detailed stripes of a constant level for `seconds` (and overview stripes).
inline WaveForm* steadyWaveForm(double rate, double seconds, float level) {
    auto* w = new WaveForm(rate, rate * seconds);
    std::vector<float> l(size_t(rate * seconds), level), r(l);
    for (size_t i = 0; i < l.size(); i += 2) {
        l[i] = -level;
        r[i] = -level;
    }
    w->processBlock(0, l.data(), r.data(), unsigned(l.size()), false);
    return w;
}

// Sets an object's rectangle (window pixels).
inline void place(SkinObject& o, float x, float y, float w, float h) {
    o.rect->x1 = x;
    o.rect->y1 = y;
    o.rect->width = w;
    o.rect->height = h;
    o.rect->x2 = x + w;
    o.rect->y2 = y + h;
}

// Coarse bands for every overview stripe as the analyser writes them.
inline void fillBands(WaveForm* w, double length, float low, float mid, float high) {
    const unsigned n = w->getNbStripes();
    for (unsigned i = 0; i < n; ++i) w->processSpectrum(length * i / n, low, mid, high);
}

}  // namespace visualstest
