// VideoPlayer: the abstract base of the players that also deliver a picture
// (the FFmpeg video player and the CD+G karaoke player). Their sound is a
// streaming player's (FModPlayer); on top of it they draw the picture that
// belongs to the play position into a rectangle of a drawing target.
//
// Threads: init, draw and the jumps run on the main thread; the sound is the
// streaming player's (audio thread and track-loading thread).
#pragma once

#include "FModPlayer.h"
#include "Picture.h"

#include <algorithm>
#include <string>

class VideoPlayer : public FModPlayer {
public:
    explicit VideoPlayer(void* drawingContext) : drawingContext(drawingContext) {}

    // Opens path; 0 on success, negative on failure (0 also when this kind
    // of player has nothing to open there).
    virtual int init(const std::string& path) = 0;
    // Draws the picture for the current play position fitted into the
    // rectangle (x, y, w, h) of target: opacity 0 to 1; displayAspect above
    // 0.1 is the width / height the rectangle stands for on screen.
    virtual void draw(CPicture* target, float x, float y, float w, float h, float opacity, CPicture* picture,
                      float displayAspect) = 0;
    virtual float getVideoWidth() = 0;
    virtual float getVideoHeight() = 0;

    using FModPlayer::init;

protected:
    // Draws `picture` into the rectangle (x, y, w, h) of target, centred:
    // the full width, or the full height when that would be too tall.
    // aspect: the width of one picture pixel over its height on screen.
    // Opacity 1 is fully visible (fade (1 - opacity) x 255).
    static void drawFitted(CPicture* target, float x, float y, float w, float h, CPicture* picture, double aspect,
                           float opacity) {
        double drawnW = w;
        double drawnH = picture->height * static_cast<double>(w) / (picture->width * aspect);
        if (drawnH > h) {
            drawnH = h;
            drawnW = picture->width * static_cast<double>(h) * aspect / picture->height;
        }
        const float dx = x + static_cast<float>((w - drawnW) / 2.0);
        const float dy = y + static_cast<float>((h - drawnH) / 2.0);
        const int fade = static_cast<int>((1.0f - std::clamp(opacity, 0.0f, 1.0f)) * 255.0f);
        CPicture::bitbltGL(target, dx, dy, static_cast<float>(drawnW), static_cast<float>(drawnH), picture, 0.0f,
                           0.0f, static_cast<float>(picture->width), static_cast<float>(picture->height), fade);
    }

    void* drawingContext = nullptr;  // given at construction, kept for the drawing code
};
