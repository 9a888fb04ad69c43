// VellmixVideoRenderer: what draws a deck's video player onto the video
// output. One per deck, made by the deck's first video draw and deleted with
// the deck. Main thread only, inside the frame's OpenGL drawing.
#pragma once

class VellmixPlayer;
class VideoPlayer;

class VellmixVideoRenderer {
public:
    VellmixVideoRenderer(VellmixPlayer* deck, VideoPlayer* player) : deck(deck), player(player) {}
    virtual ~VellmixVideoRenderer() = default;
    VellmixVideoRenderer(const VellmixVideoRenderer&) = delete;
    VellmixVideoRenderer& operator=(const VellmixVideoRenderer&) = delete;

    void setPlayer(VideoPlayer* videoPlayer) { player = videoPlayer; }
    VideoPlayer* getPlayer() const { return player; }
    // Decodes and paints the frame at the player's position into the
    // rectangle of the drawing target `context` (a CPicture*) when
    // visibility is above 0 (alpha = visibility); aspect above 0.1 is the
    // output's width / height.
    void draw(void* context, float x, float y, float width, float height, float visibility, double aspect);

    VellmixPlayer* deck;  // the deck it belongs to
private:
    VideoPlayer* player;  // the deck's video player (owned by the deck)
};
