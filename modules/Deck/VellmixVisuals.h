// What the skin shows of a deck: the waveform drawings (overview as bars,
// LED columns or a platter circle, the scrolling waveform with its per-player
// cache, the two-deck view), the master and deck spectrum bars, the
// equaliser response curve and the particle visuals.
//
// Threads: everything here runs on the main thread inside the skin's drawing
// pass. Waveforms and players are read without locks while the loading and
// audio threads write them (the readers are atomics).
//
// Units: positions and lengths are source frames unless named otherwise;
// x, y, W and H are window pixels; colours are words 0x00BBGGRR.
#pragma once

#include <cstdint>
#include <list>

#include "ColorFloat.h"

class CPicture;
class EffectGroup;
class Player;
class SkinInterface;
class SkinObject;
class Vellmix;
class VellmixPlayer;
class WaveForm;

// ---- colour rules shared by the waveform drawings ----
// Low band blue, middle green, high red, scaled so the strongest is 255.
uint32_t vxFrequencyColor(float low, float mid, float high);
// Smoothing level for r detailed stripes per pixel: 2 above 4, 1 above 2, else 0.
int vxSmoothingLevel(double stripesPerPixel);

// ---- waveforms ----
void skinDrawWaveFormComplete(CPicture* target, SkinInterface* ui, WaveForm* waveform, Player* player,
                              CPicture* picture, int x, int y, int W, int H, int drawType, bool vertical,
                              uint32_t color, uint32_t color2);
void skinDrawWaveFormCompleteCircle(CPicture* target, SkinInterface* ui, Player* player, int W, int H, int x, int y,
                                    int drawType, bool vertical, uint32_t color, uint32_t color2, uint32_t color3,
                                    double start, double pixelsPerSecond, double* peak, double rpm);
void skinDrawWaveFormLocalResampled2(CPicture* target, SkinObject* object, int slot, SkinInterface* ui,
                                     Player* player, int W, int H, int x, int y, int drawType, bool vertical,
                                     uint32_t color, uint32_t color2, uint32_t color3, WaveForm* waveform,
                                     double start, double pixelsPerSecond, double* peak);
void skinDrawWaveFormLocalResampledRT(CPicture* target, SkinObject* object, int slot, SkinInterface* ui,
                                      Player* player, int W, int H, int x, int y, int drawType, bool vertical,
                                      uint32_t color, uint32_t color2, uint32_t color3, WaveForm* waveform,
                                      double start, double pixelsPerSecond, double* peak);
void skinDrawWaveFormLocalResampled(CPicture* target, SkinInterface* ui, Player* player, int W, int H, int x,
                                    int y, int drawType, bool vertical, uint32_t color, uint32_t color2,
                                    uint32_t color3, double start, double pixelsPerSecond, double* peak);
void skinDrawWaveFormLocalResampledCircle(CPicture* target, SkinInterface* ui, Player* player, int W, int H, int x,
                                          int y, int drawType, bool vertical, uint32_t color, uint32_t color2,
                                          uint32_t color3, double start, double pixelsPerSecond, double* peak,
                                          double rpm);
// players/decks: the two decks' players (null: that deck is skipped).
void skinDrawBothWaveFormsLocal(CPicture* target, SkinInterface* ui, Player* const players[2],
                                VellmixPlayer* const decks[2], int x, int y, int y2, int x2, int W, int H,
                                bool vertical, double zoom, uint32_t color, uint32_t color2, int drawType);

// ---- spectra and equaliser response ----
void skinDrawSpectrum(CPicture* target, SkinInterface* ui, SkinObject* object, Vellmix* app);
void skinDrawPlayerSpectrum(CPicture* target, SkinInterface* ui, SkinObject* object, int player,
                            VellmixPlayer* deck);
// The stamp the skin's dirty check compares: changes whenever the response of
// effect type 15 (filter knob) or 6 (equaliser) changes.
double skinGetEqualizerResponseParamOverview(EffectGroup* effects, int type);
// A measured response gain squeezed for the display: above 1 by 1/8, below
// 1 towards 0.95 (1.0 stays 1.0).
float vxCompressResponse(float v);
void skinDrawSpecialEqualizerResponse(CPicture* target, SkinInterface* ui, EffectGroup* effects, int type,
                                      SkinObject* object, int player, double minHz, double maxHz, uint32_t color,
                                      int filled);
// The master spectrum sum of four decks with their heard gains (the body of
// Vellmix::getSpectrum): buffer of 66 floats, lastTime the ms of its last
// computation.
float* vxComputeMasterSpectrum(float* buffer, double* lastTime, VellmixPlayer* const decks[4], const double gains[4]);

// ---- particle visuals ----
enum enVRPartType { VR_PART_RECT = 0 };

struct tVRParticle {
    float x = 0, y = 0;   // top-left corner
    float w = 0, h = 0;
    float vx = 0, vy = 0; // movement per frame
    float growth = 1.01f; // size factor per frame
    ColorFloat color;     // alpha is the transparency: 0 opaque, 1 invisible
    enVRPartType kind = VR_PART_RECT;
    bool dead = false;
};

class VellmixVisualsRenderer {
public:
    explicit VellmixVisualsRenderer(Vellmix* app);
    virtual ~VellmixVisualsRenderer();
    VellmixVisualsRenderer(const VellmixVisualsRenderer&) = delete;
    VellmixVisualsRenderer& operator=(const VellmixVisualsRenderer&) = delete;

    void draw(CPicture* target, SkinObject* object);
    tVRParticle* addParticle(float x, float y, float w, float h, float vx, float vy, ColorFloat color,
                             enVRPartType kind);
    void updateParticle(tVRParticle* particle, SkinObject* object);
    void drawParticle(tVRParticle* particle, CPicture* target, SkinObject* object);

    const std::list<tVRParticle*>& getParticles() const { return particles; }

private:
    Vellmix* app;
    SkinInterface* ui = nullptr;
    std::list<tVRParticle*> particles;
    double lastBeat = 0;
};
