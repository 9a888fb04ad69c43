// VideoPlayer: the abstract base of the players that also deliver a picture
// (the FFmpeg video player and the CD+G karaoke player). Their sound is a
// streaming player's (FModPlayer); on top of it they draw the picture that
// belongs to the play position into a rectangle of a drawing target.
//
// Threads: init, draw and the jumps run on the main thread; the sound is the
// streaming player's (audio thread and track-loading thread).
#pragma once

#include "FModPlayer.h"

#include <string>

class CPicture;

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
    void* drawingContext = nullptr;  // given at construction, kept for the drawing code
};
