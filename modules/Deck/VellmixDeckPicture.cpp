// What a deck shows on the video output: its video frames, its CD+G karaoke
// screen, or, for an idle first deck in karaoke mode, a picture of the next
// singers and songs of the auto-play list; and the slide show's end.
//
// Threads: main thread only, inside the frame's OpenGL drawing (the skin
// command layer's drawing of video objects). The drawing target `context`
// is the CPicture of the window being drawn.
//
// Units: pixels of the drawing target; times are ms of the program clock.
#include "Vellmix.h"

#include "CDGPlayer.h"
#include "ID3v2Tag.h"
#include "Picture.h"
#include "PictureSlideShow.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "TagCacheDirectory.h"
#include "VellmixPlayer.h"
#include "VellmixVideoRenderer.h"
#include "VideoPlayerAVCodec.h"

#include <algorithm>

namespace {

constexpr int kSingersWidth = 1024, kSingersHeight = 576;
constexpr int kSingersRows = 5;
constexpr int kSingersRowHeight = 64;
constexpr double kSingersRedrawMs = 1000.0;
constexpr uint32_t kSingersBackground = 0x800000;  // 0x00BBGGRR: dark blue
constexpr uint32_t kSingerColour = 0xFFFFFF;
constexpr uint32_t kSongColour = 0xDEDEDE;
constexpr const char* kKaraokeFont =
    "<name>karaokefont</name><size>48</size><face>Arial</face>";

}  // namespace

void Vellmix::PictureDeleter::operator()(CPicture* p) const { delete p; }

void VellmixPlayer::VideoRendererDeleter::operator()(VellmixVideoRenderer* r) const { delete r; }

void VellmixVideoRenderer::draw(void* context, float x, float y, float width, float height, float visibility,
                                double aspect) {
    if (visibility > 0 && player)
        player->draw(static_cast<CPicture*>(context), x, y, width, height, visibility, nullptr, float(aspect));
}

void VellmixPlayer::draw(void* context, float x, float y, float width, float height, float visibility,
                         double aspect) {
    CPicture* target = static_cast<CPicture*>(context);
    // The next singers, on an idle first deck in karaoke mode.
    if (app->karaokeMode && index == 0 && (!player || player->getParameter(PLAYERPARAM_PLAYING) < 0.5)) {
        app->updateKaraokeSingers();
        if (app->karaokePicture)
            drawPictureFitted(target, x, y, width, height, app->karaokePicture.get(), visibility, aspect);
        return;
    }
    if (kind != 3 && kind != 4) return;
    if (kind == 4 && cdgPlayer) {
        cdgPlayer->draw(target, x, y, width, height, visibility, nullptr, float(aspect));
        return;
    }
    if (!videoPlayer) return;
    if (!videoRenderer) videoRenderer.reset(new VellmixVideoRenderer(this, videoPlayer));
    videoRenderer->setPlayer(videoPlayer);
    // Fully shown: black behind the frame, so the picture's margins hide
    // whatever the output showed before.
    if (visibility == 1.0f && app->skinInterface)
        app->skinInterface->fillRectangle(target, int(x), int(y), int(x + width), int(y + height), 0);
    videoRenderer->draw(context, x, y, width, height, visibility, aspect);
}

void Vellmix::updateKaraokeSingers() {
    if (!karaokePicture) {
        karaokePicture.reset(new CPicture());
        karaokePicture->create(kSingersWidth, kSingersHeight);
    }
    // A skin without its own karaoke font gets one.
    SkinFont* font = nullptr;
    if (skin) {
        if (skin->getFontHandle("karaokefont") == skin->getFontHandle("default")) skin->addFont(kKaraokeFont);
        font = skin->getFontHandle("karaokefont");
    }
    const double now = timeGetExactTime();
    if (now - karaokePictureTime < kSingersRedrawMs) return;

    CPicture* picture = karaokePicture.get();
    const int width = picture->width;
    picture->fillRectangle(0, 0, width, picture->height, kSingersBackground);
    std::string song = decks[0]->tag ? decks[0]->tag->path : std::string();
    int n = autoPlayPosition;
    CID3v2Tag* tag = nullptr;
    tAdditionalTagInfo* info = nullptr;
    song = getNextSong(song, false, &tag, &info, 1, true, &n);
    for (int row = 0; row < kSingersRows && !song.empty(); ++row) {
        const float y = float(row * kSingersRowHeight);
        float w = 0;
        if (info && info->singer && skinInterface) {
            float h = 0;
            skinInterface->getTextSize(picture, *info->singer, &w, &h, font);
            w = std::min(w, float(width - 50));
            skinInterface->drawTextOnPic(picture, *info->singer, float(width - 10) - w, y, float(width - 10),
                                         y + kSingersRowHeight, kSingerColour, font, nullptr, 0, 2);
        }
        if (tag && skinInterface) {
            const std::string text = tag->getFrameCopy("TPE1") + " - " + tag->getFrameCopy("TIT2");
            skinInterface->drawTextOnPic(picture, text, 10.0f, y, 10.0f + float(width - 30) - w, y + kSingersRowHeight,
                                         kSongColour, font, nullptr, 1, 0);
        }
        song = getNextSong(song, false, &tag, &info, 1, true, &n);
    }
    picture->uploadPending = true;
    karaokePictureTime = now;
}

void Vellmix::deleteSlideShow() {
    delete slideShow;
    slideShow = nullptr;
}
