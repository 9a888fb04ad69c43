// The deck drawings in a real offscreen OpenGL context: each frame read back
// is compared, with a tolerance, with the same primitive calls rasterised in
// software (fills and blits of CPicture), which is exact for axis-aligned
// fills. Line drawings (circle, response) are checked at the pixels they
// must light.
#include "DeckVisualsTestUtil.h"
#include "GLSuite.h"

#include "EffectGroup.h"
#include "Picture.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "VellmixVisuals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace visualstest;

namespace {

constexpr int kW = 200, kH = 100;
constexpr double kRate = 44100;

// Draws through the skin interface's OpenGL primitives and the same fills and
// blits into a software reference picture.
class TeeUI : public SkinInterface {
public:
    void fillRectangle(CPicture* t, int x1, int y1, int x2, int y2, uint32_t c) override {
        SkinInterface::fillRectangle(t, x1, y1, x2, y2, c);
        reference.fillRectangle(x1, y1, x2, y2, c);
    }
    void bitblt(CPicture* t, int x, int y, int w, int h, CPicture* s, int sx, int sy) override {
        SkinInterface::bitblt(t, x, y, w, h, s, sx, sy);
        CPicture::bitblt(&reference, x, y, w, h, s, sx, sy);
    }
    CPicture reference;
};

class VisualsGL : public GLSuite<kW, kH> {
protected:
    // Share of pixels whose colour differs by more than 8 in any channel.
    double mismatch(const std::vector<uint8_t>& px, const CPicture& ref) {
        int bad = 0;
        for (int i = 0; i < kW * kH; ++i)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(px[size_t(i) * 4 + c]) - int(ref.pixels[size_t(i) * 4 + c])) > 8) {
                    ++bad;
                    break;
                }
        return double(bad) / (kW * kH);
    }
    // Clears the frame and the reference, draws, and compares.
    double frameMatch(const std::function<void(CPicture*, TeeUI&)>& draw, int* lit = nullptr) {
        CPicture frame;
        if (!openFrame(frame)) return 1.0;
        TeeUI ui;
        ui.reference.create(kW, kH);  // opaque black
        gl->clear(0, 0, 0, 255);
        draw(&frame, ui);
        const auto px = gl->readPixels();
        if (lit) {
            *lit = 0;
            for (int i = 0; i < kW * kH; ++i) *lit += px[size_t(i) * 4] + px[size_t(i) * 4 + 1] + px[size_t(i) * 4 + 2] > 60;
        }
        return mismatch(px, ui.reference);
    }
};

void setUp(TablePlayer& p, double seconds) {
    p.setWaveForm(steadyWaveForm(kRate, seconds, 0.5f));
    p.params[PLAYERPARAM_LENGTH] = kRate * seconds;
    p.params[PLAYERPARAM_LOADED] = kRate * seconds / 2;
    p.params[PLAYERPARAM_SAMPLERATE] = kRate;
    p.params[PLAYERPARAM_DETAILED_PER_SECOND] = 40;
    p.params[PLAYERPARAM_NB_STRIPES] = p.waveform->getNbStripes();
    p.params[PLAYERPARAM_LOOP_ON] = 1;
    p.params[PLAYERPARAM_LOOP_START] = kRate * seconds * 0.1;
    p.params[PLAYERPARAM_LOOP_END] = kRate * seconds * 0.2;
    p.analysed = kRate * seconds;
    p.stripe = [](int i) { return (i % 10) / 10.0; };
}

}  // namespace

TEST_F(VisualsGL, FilledDrawingsMatchTheirSoftwareRendering) {
    TablePlayer p;
    setUp(p, 20);
    SkinObject object;
    double peak = 0;
    const std::pair<const char*, std::function<void(CPicture*, TeeUI&)>> drawings[] = {
        {"overview bars",
         [&](CPicture* t, TeeUI& ui) {
             skinDrawWaveFormComplete(t, &ui, p.waveform, &p, nullptr, 10, 10, 180, 80, 0, false, 0x30A0FF, 0);
         }},
        {"overview leds",
         [&](CPicture* t, TeeUI& ui) {
             p.params[PLAYERPARAM_POSITION] = kRate * 5;
             skinDrawWaveFormComplete(t, &ui, p.waveform, &p, nullptr, 0, 0, 200, 100, 4, false, 0x0000FF, 0x00FF00);
         }},
        {"scrolling, rendered",
         [&](CPicture* t, TeeUI& ui) {
             skinDrawWaveFormLocalResampled2(t, &object, 0, &ui, &p, 180, 60, 10, 20, 3, false, 0xFFFFFF, 0x808080,
                                             0x00FFFF, p.waveform, 100, 40, &peak);
         }},
        {"scrolling, blitted",
         [&](CPicture* t, TeeUI& ui) {
             skinDrawWaveFormLocalResampled2(t, &object, 0, &ui, &p, 180, 60, 10, 20, 3, false, 0xFFFFFF, 0x808080,
                                             0x00FFFF, p.waveform, 150, 40, &peak);
         }},
        {"scrolling, uncached",
         [&](CPicture* t, TeeUI& ui) {
             skinDrawWaveFormLocalResampled(t, &ui, &p, 180, 60, 10, 20, 0, true, 0xFFFFFF, 0, 0, 100, 40, &peak);
         }},
        {"two decks",
         [&](CPicture* t, TeeUI& ui) {
             Player* players[2] = {&p, &p};
             VellmixPlayer* decks[2] = {nullptr, nullptr};
             skinDrawBothWaveFormsLocal(t, &ui, players, decks, 0, 0, 100, 200, 200, 100, false, 30, 0xFF0000,
                                        0x00FF00, 0);
         }},
    };
    for (const auto& [name, draw] : drawings) {
        int lit = 0;
        const double bad = frameMatch(draw, &lit);
        EXPECT_LT(bad, 0.01) << name;
        EXPECT_GT(lit, 500) << name;  // the drawing shows
    }
}

TEST_F(VisualsGL, LineDrawingsLightTheirPixels) {
    TablePlayer p;
    setUp(p, 20);
    int lit = 0;
    // The overview circle: a ring of spokes around the centre, nothing at the centre itself.
    frameMatch(
        [&](CPicture* t, TeeUI& ui) {
            double peak = 0;
            skinDrawWaveFormCompleteCircle(t, &ui, &p, 100, 100, 50, 0, 0, false, 0xFFFFFF, 0, 0, 0, 40, &peak, 45);
        },
        &lit);
    EXPECT_GT(lit, 2000);
    // The equaliser at unity: one line along the middle row.
    EffectGroup fx(kRate);
    fx.setEffectState(6, 1);
    SkinObject o;
    place(o, 0, 0, kW, kH);
    CPicture frame;
    ASSERT_TRUE(openFrame(frame));
    gl->clear(0, 0, 0, 255);
    TeeUI ui;
    skinDrawSpecialEqualizerResponse(&frame, &ui, &fx, 6, &o, 0, 10, 17000, 0xFFFFFF, 0);
    const auto px = gl->readPixels();
    int middle = 0, elsewhere = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 2; x < kW - 2; ++x) {
            const bool on = px[(size_t(y) * kW + size_t(x)) * 4 + 1] > 100;
            if (std::abs(y - 50) <= 1)
                middle += on;
            else
                elsewhere += on;
        }
    EXPECT_GT(middle, kW - 10);
    EXPECT_EQ(0, elsewhere);
}
