// Drawing and redraw rules of the skin objects whose pictures are the
// application's: crossfader curves, the turntable disc, the touchpad, the
// cover picture, the deck picture and the video mix, the equaliser response
// and the spectra (the waveform views are in VellmixWaveformObjects.cpp).
// drawObject also lets the song lists follow their folders' loading and
// turns vertical pitch sliders upside down; every other object goes to the
// skin engine.
//
// Redraws: each special object is marked dirty only when its picture can
// have changed (a moved position, a changed stamp or bound number, the
// pointer entering, leaving or pressing it) or when its period has passed;
// the records live in the object's per-instance state.
//
// Threads: main thread only, inside the windows' drawing. Deck positions,
// play states, spectra and crossfader positions are read without a lock
// while the audio side writes them; a value caught mid-update affects one
// frame. Units: positions in ms, rectangles in window pixels, colours
// 0x00BBGGRR, transparencies 0 (opaque) to 255 (invisible).
#include <algorithm>
#include <cmath>

#include "EffectGroup.h"
#include "ID3v2Tag.h"
#include "Picture.h"
#include "PictureSlideShow.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Sampler.h"
#include "SkinImageRef.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "VellmixValueGroups.h"
#include "SkinRect.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixVisuals.h"
#include "WaveForm.h"
#include "modTools.h"

namespace {

// Value codes this file draws or tests.
enum {
    kSpecialValPlaylist = 26,
    kSpecialValFiles = 29,
    kSpecialValCrossfaderType = 67,
    kSpecialValPitch = 71,
    kSpecialValPitchTo = 72,
    kSpecialValDisc = 84,
    kSpecialValTouchpad = 88,
    kSpecialValTimeElapsed = 97,
    kSpecialValSongPicture = 106,
    kSpecialValVstEditor = 138,
    kSpecialValWaveformLocal = 148,
    kSpecialValWaveformComplete = 149,
    kSpecialValWaveformSampler = 150,
    kSpecialValBothWaveforms = 151,
    kSpecialValEqualizerResponse = 154,
    kSpecialValPlayerSpectrum = 155,
    kSpecialValSpectrum = 156,
    kSpecialValPlayerVideo = 167,
    kSpecialValVideoMix = 168,
    kSpecialValHidObjects = 187,
};

constexpr double kSpecialTwoPi = 6.283185307179586;
constexpr uint32_t kSpecialFrameGrey = 0xC0C0C0;
// Below this a crossfader-type frame's fade is 0: its frame is opaque long
// before (1/255), and the object stops being redrawn.
constexpr double kSpecialFadeSnap = 1e-4;
constexpr double kSpecialWaveformPeriod = 1500;  // ms between timed redraws of waveforms and the disc
constexpr double kSpecialSpectrumPeriod = 3000;  // ... of spectra
constexpr double kSpecialCoverPeriod = 3000;     // ... of the cover picture

// Returns null for a null object, for an instance outside 0 to 3 and for an empty slot, so callers
// test the result before they read or write redraw records.
SkinObjectStateInfo* specialStateOf(SkinObject* object, int instance) {
    return object && instance >= 0 && instance < 4 ? object->states[instance] : nullptr;
}

// Player numbers here can also be sampler slots or other values outside the deck range, so an
// index out of range gives null instead of reading past the deck array. An empty deck slot gives
// null too.
VellmixPlayer* specialDeck(Vellmix* app, int deck) {
    return app && deck >= 0 && deck < Vellmix::kNbDecks ? app->decks[deck] : nullptr;
}

// The equaliser-response type of a response object: 15 the filter knob, else 6.
int specialResponseType(const SkinObject* object) { return object->specifier == "filter" ? 15 : 6; }

// A drawing's whole milliseconds as an int, 0 for what is not a number.
int specialWholeMs(double ms) {
    // Converting NaN, an infinity or a number beyond the int range to int is undefined in C++, so
    // non-finite values become 0 and the rest is held to 2.0e9, just inside the limit of
    // 2147483647.
    if (!std::isfinite(ms)) return 0;
    return int(std::clamp(ms, -2.0e9, 2.0e9));
}

} // namespace

// ---------------------------------------------------------------- drawing

void VellmixSkinInterface::drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window) {
    // The state is picked by the window's player number, so an instance without a state is not
    // drawn at all. The code below relies on this check when it clears the dirty mark.
    SkinObjectStateInfo* state = specialStateOf(object, windowPlayer);
    if (!state) return;
    // Two numbers travel on from here: windowPlayer selects the per-instance state, while player
    // selects whose values are shown. They can differ when an object is tied to a player of its
    // own, so they must not be swapped.
    const int player = valuePlayerOf(object, windowPlayer);
    // In a partial redraw only objects marked by updateDirty, or by another setDirty call, are
    // painted again. In a full redraw everything is painted whatever its mark.
    if (partialRedraw && !state->dirty) return;
    switch (object->type) {
    case SKINTYPE_SPECIAL:
        drawSpecial(target, object, windowPlayer, player, window);
        break;
    case SKINTYPE_LISTBOX:
        // A list shown busy follows its folder's loading (VellmixBrowserValues.cpp).
        if ((object->value == kSpecialValPlaylist || object->value == kSpecialValFiles) &&
            followBrowserListLoading(*this, object))
            object->setDirty(windowPlayer);
        SkinInterface::drawObject(target, object, windowPlayer, window);
        break;
    // The inversion is written into the object itself and stays set after this draw. It must be
    // set before the skin engine draws the slider.
    case SKINTYPE_SLIDER:
        // A vertical pitch slider reads top = fastest whatever its skin says.
        if (object->rect->direction == 1 && (object->value == kSpecialValPitch || object->value == kSpecialValPitchTo))
            object->invert = true;
        SkinInterface::drawObject(target, object, windowPlayer, window);
        break;
    default:
        SkinInterface::drawObject(target, object, windowPlayer, window);
        break;
    }
    // The mark is cleared after the picture is done, so a partial redraw skips this instance until
    // something marks it again.
    state->dirty = false;
}

// Picks the drawing by value code. The deck is null for a player outside the deck range or an
// empty slot, so the cases that use it directly test it first, and the others pass on the player
// number and do their own lookup.
void VellmixSkinInterface::drawSpecial(CPicture* target, SkinObject* object, int instance, int player,
                                       SkinWindow* window) {
    VellmixPlayer* deck = specialDeck(app, player);
    const SkinRect& r = *object->rect;
    switch (object->value) {
    case kSpecialValCrossfaderType:
        drawCrossfaderType(target, object, instance);
        break;
    case kSpecialValDisc:
        drawDisc(target, object, instance, player);
        break;
    case kSpecialValTouchpad:
        drawTouchpad(target, object, instance, player, window);
        break;
    case kSpecialValSongPicture:
        drawCover(target, object, instance, player);
        break;
    case kSpecialValWaveformLocal:
        drawWaveFormLocal(target, object, player);
        break;
    case kSpecialValWaveformComplete:
        drawWaveFormComplete(target, object, deck ? deck->player : nullptr, player, instance);
        // Raises the shared stripe count to the longest side of the whole-track views drawn so
        // far; this line does not lower it. A view of 800 by 60 pixels after a count of 500 makes
        // it 800.
        app->waveformStripes = std::max({app->waveformStripes.load(), int(r.width), int(r.height)});
        break;
    case kSpecialValWaveformSampler:
        // Here the player number is a sampler slot, not a deck. The index -1 says so to the
        // drawing, and state 0 is used whatever the window's instance.
        drawWaveFormComplete(target, object, app->sampler ? app->sampler->getPlayer(player) : nullptr, -1, 0);
        break;
    case kSpecialValBothWaveforms:
        drawBothWaveForms(target, object, player);
        break;
    case kSpecialValEqualizerResponse:
        if (deck && deck->effects) {
            const int type = specialResponseType(object);
            skinDrawSpecialEqualizerResponse(target, this, deck->effects, type, object, instance, 10.0, 17000.0,
                                             object->colors[0], object->drawType);
            // The stamp is taken right after drawing, with the same type as the drawing used.
            // updateDirty compares it with a fresh one to find out whether the curve has changed,
            // so both must ask for the same type.
            object->states[instance]->responseStamp = skinGetEqualizerResponseParamOverview(deck->effects, type);
        }
        break;
    case kSpecialValPlayerSpectrum:
        if (deck && deck->effects) skinDrawPlayerSpectrum(target, this, object, player, deck);
        break;
    case kSpecialValSpectrum:
        if (deck && deck->effects) skinDrawSpectrum(target, this, object, app);
        break;
    case kSpecialValPlayerVideo:
        if (deck) deckDrawPicture(player, target, r.x1, r.y1, r.width, r.height, 1.0, 0.0);
        break;
    case kSpecialValVideoMix:
        drawVideoMix(target, object, instance, window);
        break;
    default:  // 138 "vsteditor" and values without a picture
        break;
    }
}

// Draws both sides' volume curves column by column and fades the frame that marks the type. The
// fade is kept in the instance's state, and updateDirty watches it to keep the animation going.
void VellmixSkinInterface::drawCrossfaderType(CPicture* target, SkinObject* object, int instance) {
    SkinObjectStateInfo* state = specialStateOf(object, instance);
    if (!state) return;
    // An empty or negative specifier gives -1, which is passed on as the curve type and also rules
    // out the pointer highlight below.
    int type = object->specifier.empty() ? -1 : strToInt(object->specifier);
    if (type < 0) type = -1;
    // This is a reference to the object's own rectangle, so the rounding down to whole pixels
    // stays in the object after the draw.
    SkinRect& r = *object->rect;
    r.y1 = std::floor(r.y1);
    r.y2 = std::floor(r.y2);
    r.height = std::floor(r.height);
    const float w = r.width, h = r.height;
    const float bottom = r.y1 + h;
    const int currentType = app->CROSSFADERTYPE;
    fillRectangleBegin(target, true);
    // Columns run at f = i / (w - 5) from 0 to 1; up to 5 pixels there is no
    // column span to divide, and nothing is drawn.
    if (w > 5) {
        float previous1 = 0, previous2 = 0;
        for (int i = 0; i + 2 < w - 2; ++i) {
            const float f = float(i) / (w - 5);
            // Turns a volume into a height above the bottom edge, with 2 pixels left free at each
            // end. For h = 44 a volume of 0 gives 2, 0.5 gives 22 and 1 gives 42. The inner max
            // keeps the upper bound at 2 or more, because std::clamp is undefined when its bounds
            // are reversed, as they would be for h below 4.
            auto height = [&](int side) {
                const double g = app->getCrossfaderVolume(side, f, type);
                return std::clamp(float((h - 4) * g + 2), 2.0f, std::max(2.0f, h - 2));
            };
            const float u1 = height(1), u2 = height(2);
            // The first column has no left neighbour, so it starts from its own height. Otherwise
            // a vertical line would rise from 0 at the left edge.
            if (i == 0) {
                previous1 = u1;
                previous2 = u2;
            }
            const float x = r.x1 + float(i) + 2;
            // Each column fills the span between the previous height and this one, so steep parts
            // of the curve stay joined. The extra pixel keeps a flat part visible: heights 10 and
            // 14 fill 5 pixels, equal heights fill 1.
            fillTransparent(target, x, bottom - std::max(previous1, u1), x + 1, bottom - std::min(previous1, u1) + 1,
                            object->colors[1], 0);
            fillTransparent(target, x, bottom - std::max(previous2, u2), x + 1, bottom - std::min(previous2, u2) + 1,
                            object->colors[2], 0);
            previous1 = u1;
            previous2 = u2;

            // The fade is the frame's transparency, from 0 opaque to 1 invisible. It sinks to 0
            // for the type in use, settles near 0.6 under the pointer (0.0003 / 0.0005) and
            // returns towards 1 otherwise. It moves one step per column, so a wide object settles
            // in fewer redraws than a narrow one.
            double& fade = state->crossfaderFade;
            if (type == currentType)
                fade *= 0.9995;
            else if (state->mouseOver && type >= 0)
                fade = fade * 0.9995 + 0.0003;
            else
                fade = fade * 0.99 + 0.01;
            if (fade < kSpecialFadeSnap) fade = 0;
            // A frame this close to invisible is left out. Otherwise the fade is scaled to the 0
            // to 255 transparency of the fill calls, so 0.5 becomes 127, and the four edges are
            // drawn as strips 2 pixels thick.
            if (fade < 0.99) {
                const int t = int(fade * 255);
                const float fx2 = std::floor(r.x2), fy2 = std::floor(r.y2);
                fillTransparent(target, r.x1, r.y1, fx2, r.y1 + 2, kSpecialFrameGrey, t);
                fillTransparent(target, r.x1, r.y1, r.x1 + 2, fy2, kSpecialFrameGrey, t);
                fillTransparent(target, r.x1, r.y2 - 2, fx2, fy2, kSpecialFrameGrey, t);
                fillTransparent(target, r.x2 - 2, r.y1, fx2, fy2, kSpecialFrameGrey, t);
            }
        }
    }
    // The width test sits inside the begin and end pair, so the pair is closed even when the
    // object is too narrow for any column.
    fillRectangleEnd(target, true);
}

// Turns the elapsed time into the disc's angle. drawDisc and the stillness test in updateDirty
// both use it, so they agree on where the picture stands.
double VellmixSkinInterface::discAngle(SkinObject* object, int player) {
    const double elapsed = getValueDbl(kSpecialValTimeElapsed, nullptr, player);
    // One turn at 33 1/3 or at 45 revolutions per minute.
    const double period = object->specifier == "33" ? 1800.0 : 1333.3333333333333;
    // With "33", 2250 ms leaves 450 ms of the current turn, and 450 / 1800 is a quarter turn,
    // about 1.57. A negative time gives a negative remainder, which the loop below lifts into the
    // range from 0 to one turn.
    double angle = double(specialWholeMs(elapsed) % int(period)) / period * kSpecialTwoPi;
    while (angle < 0) angle += kSpecialTwoPi;
    return angle;
}

// The draw type selects the look: 1 to 3 turn a knob picture, 4 draws a single dot, 0 a dot with a
// fading trail, and other types draw nothing. Only type 0 updates discSpeed and discMoving.
void VellmixSkinInterface::drawDisc(CPicture* target, SkinObject* object, int instance, int player) {
    SkinObjectStateInfo* state = specialStateOf(object, instance);
    if (!state) return;
    VellmixPlayer* deck = specialDeck(app, player);
    double angle = discAngle(object, player);

    const SkinRect& r = *object->rect;
    const double cx = r.x1 + r.width * 0.5, cy = r.y1 + r.height * 0.5;
    // The dots lie on an ellipse at 80 percent of the half width and half height. Angle 0 is at
    // the right, and because y grows downwards a growing angle turns clockwise.
    auto dotX = [&](double a) { return int(cx + r.width * 0.5 * std::cos(a) * 0.8); };
    auto dotY = [&](double a) { return int(cy + r.height * 0.5 * std::sin(a) * 0.8); };
    switch (object->drawType) {
    case 1:
    case 2:
    case 3:
        // The knob drawing takes the turn as a fraction from 0 to 1, not in radians.
        drawObjectKnob(target, object, player, player, angle / kSpecialTwoPi);
        break;
    case 4: {
        const int X = dotX(angle), Y = dotY(angle);
        fillRectangle(target, X - 2, Y - 2, X + 2, Y + 2, object->colors[0]);
        break;
    }
    case 0: {
        fillRectangleBegin(target, true);
        // The target is the spacing between trail dots in radians: 0.2 at a pitch of 1, and 0 for
        // a stopped or absent deck, which gathers all the dots in one place.
        const double speed = deck && deck->getParam(PLAYERPARAM_PLAYING) >= 0.5 ? deck->getPitch(false) * 0.2 : 0.0;
        // Each draw moves the spacing a tenth of the way to the target, so the trail grows and
        // shrinks smoothly. From 0 towards 0.2 it goes 0.02, 0.038 and so on.
        state->discSpeed = state->discSpeed * 0.9 + speed * 0.1;
        // The flag is up while the trail is still longer than the target, as after a stop. The
        // position then stands still, so updateDirty needs the flag to go on redrawing until the
        // trail has run in: from 0.2 to 0 it drops at the 29th draw.
        state->discMoving = state->discSpeed - speed >= 0.01 ? 1.0f : 0.0f;
        for (int k = 0; k < 10; ++k) {
            const int X = dotX(angle), Y = dotY(angle);
            // The first dot is opaque and each later one is fainter, up to 255 * 9 / 11 = 208 for
            // the tenth. Stepping the angle back after each dot puts the trail behind the
            // direction of play.
            fillTransparent(target, float(X - 2), float(Y - 2), float(X + 2), float(Y + 2), object->colors[0],
                            255 * k / 11);
            angle -= state->discSpeed;
        }
        fillRectangleEnd(target, true);
        break;
    }
    default:
        break;
    }
}

void VellmixSkinInterface::drawTouchpad(CPicture* target, SkinObject* object, int instance, int player,
                                        SkinWindow* window) {
    SkinObjectStateInfo* state = specialStateOf(object, instance);
    VellmixPlayer* deck = specialDeck(app, player);
    if (!state || !deck) return;
    const SkinImageRef* handle = object->additionalPics[0];
    const bool pictured = handle && handle->picture;
    // A caller may pass no window; the object's own window then supplies the scale, and without
    // that the scale is 1.
    if (!window) window = object->window;
    const double scale = window ? window->objectScale : 1.0;
    // Half the handle picture's width, or without a picture a square scaled with the window: a
    // scale of 1.5 gives int(3.5) = 3.
    const int radius = pictured ? int(handle->rect->width * 0.5) : int(2 * scale + 0.5);
    // The values and specifiers come from the deck, not from the object, so the pad shows whatever
    // the deck's two axes are set to control.
    const double rx = getValueDblRelative(deck->touchpadXValue, &deck->touchpadXSpecifier, player);
    const double ry = getValueDblRelative(deck->touchpadYValue, &deck->touchpadYSpecifier, player);
    const SkinRect& r = *object->rect;
    // The travel is shortened by the handle's size so that it stays inside the pad. With x1 = 10,
    // width 101 and radius 5 the centre runs from 15 to 105 as rx goes from 0 to 1.
    const int X = int((r.width - 2 * radius - 1) * rx + r.x1 + radius);
    // Screen y grows downwards, so the relative value is reversed to put its highest setting at
    // the top.
    const int Y = int(r.y1 + radius + (1 - ry) * (r.height - 2 * radius - 1));
    if (pictured) {
        const SkinRect& e = *handle->rect;
        bitblt(target, int(X - e.width / 2), int(Y - e.height / 2), int(e.width), int(e.height), handle->picture,
               int(e.x1), int(e.y1));
    } else {
        fillRectangle(target, X - radius, Y - radius, X + radius, Y + radius, object->colors[0]);
    }
    // Records the absolute values just shown, narrowed to float. updateDirty narrows its fresh
    // values the same way; comparing a double with the stored float would report a change for most
    // fractions.
    state->touchpadX = float(getValueDbl(deck->touchpadXValue, &deck->touchpadXSpecifier, player));
    state->touchpadY = float(getValueDbl(deck->touchpadYValue, &deck->touchpadYSpecifier, player));
}

void VellmixSkinInterface::drawCover(CPicture* target, SkinObject* object, int instance, int player) {
    SkinObjectStateInfo* state = specialStateOf(object, instance);
    if (!state) return;
    VellmixPlayer* deck = specialDeck(app, player);
    // The tag editor's cover follows the tag being edited and needs no deck. Any other cover
    // follows the deck's tag, or nothing when there is no deck.
    CID3v2Tag* tag = object->specifier == "tageditor" ? app->tagUnderEdit : deck ? deck->tag : nullptr;
    const SkinRect& r = *object->rect;
    if (tag) {
        // The picture belongs to the tag's (or its folder's) picture cache: a
        // new tag object, even of the same file, means a new fetch.
        if (tag->path != state->coverPath || tag->serial != state->coverTagSerial || state->coverWidth != r.width) {
            const std::string cacheFolder = app->supportFolder + "/piccache";
            // The tag's own picture comes first. The folder's picture is only a fallback, and only
            // when the folder is already in the cache, so drawing does not start a folder scan.
            CPicture* picture = tag->getPicture(int(r.width), int(r.height), cacheFolder);
            if (!picture && app->tagCache)
                if (TagCacheDirectory* folder = app->tagCache->getFolderFromCacheOnly(getFilePath(tag->path)))
                    picture = folder->getPicture(int(r.width), int(r.height), cacheFolder);
            // A null result is recorded as well, together with the path and serial, so a song
            // without a cover is not searched for again at every redraw.
            state->coverPicture = picture;
            state->coverPath = tag->path;
            state->coverTagSerial = tag->serial;
            state->coverWidth = r.width;
        }
    } else if (state->coverPicture || !state->coverPath.empty()) {
        // The picture is borrowed, so the pointer is dropped once no tag stands behind it.
        // Clearing the path and serial as well makes the next tag fetch its picture afresh.
        state->coverPicture = nullptr;
        state->coverPath.clear();
        state->coverTagSerial = 0;
    }
    // The picture is copied at its own size from the top left corner; the size was asked for at
    // the fetch, and nothing is scaled here.
    CPicture* picture = state->coverPicture;
    if (picture && picture->width > 0)
        bitblt(target, int(r.x1), int(r.y1), picture->width, picture->height, picture, 0, 0);
}

void VellmixSkinInterface::drawVideoMix(CPicture* target, SkinObject* object, int instance, SkinWindow* window) {
    if (!window) window = object->window;
    // An aspect of 0 stands for automatic and is used when there is no window to ask.
    const double aspect = window && instance >= 0 && instance < 4 ? window->states[instance].aspectRatio : 0.0;
    const SkinRect& r = *object->rect;
    bool videoShown = false;
    for (int i = 0; i < Vellmix::kNbDecks; ++i) {
        VellmixPlayer* deck = app->decks[i];
        if (!deck) continue;
        const int side = deck->getVideoCrossfaderSide();
        // The deck's opacity is its side's volume at the video crossfader's position, using curve
        // type 1 whatever type the audio crossfader has. A deck on side 0 is hidden while it is
        // not playing.
        double alpha = app->getCrossfaderVolume(side, app->getCrossfaderVideo(false), 1);
        if (side == 0 && deck->getParam(PLAYERPARAM_PLAYING) < 0.5) alpha = 0;
        // Decks are painted in index order, so a higher deck lies over a lower one.
        deckDrawPicture(i, target, r.x1, r.y1, r.width, r.height, alpha, aspect);
        // Only a deck of kind 3 or 4 with some opacity counts as a picture. If none does, the
        // slide show fills the rectangle, and the visuals do so only when no slide show is
        // available.
        if (alpha > 0 && (deck->kind == 3 || deck->kind == 4)) videoShown = true;
    }
    if (videoShown) return;
    if (slideShowShown()) {
        slideShowDraw(target, r.x1, r.y1, r.width, r.height, aspect);
    } else if (app->visualsOn) {
        // The renderer is made at the first draw that needs it and is then kept by the
        // application, so later draws reuse it.
        if (!app->visualsRenderer) app->visualsRenderer.reset(new VellmixVisualsRenderer(app));
        app->visualsRenderer->draw(target, object);
    }
}

// ---------------------------------------------------------------- redraws

void VellmixSkinInterface::updateDirty(SkinObject* object, int windowPlayer) {
    SkinObjectStateInfo* state = specialStateOf(object, windowPlayer);
    if (!state) return;
    // An object tied to deck 0 to 3 is judged by that deck, any other by the window's player. The
    // redraw records still belong to the window's instance.
    const int d = object->player >= 0 && object->player <= 3 ? object->player : windowPlayer;
    VellmixPlayer* deck = specialDeck(app, d);
    // True for the one call after the pointer enters, leaves, presses or releases. The old values
    // are overwritten at once, before any return below, so one change is not counted twice.
    const bool changed = state->pressed != state->lastPressed || state->mouseOver != state->lastMouseOver;
    state->lastPressed = state->pressed;
    state->lastMouseOver = state->mouseOver;

    const double now = timeGetExactTime();
    auto redraw = [&] { object->setDirty(windowPlayer); };
    // Notes the position and time that later calls measure from. It must go with each timed
    // redraw, or the period would count as passed on every call.
    auto record = [&] {
        state->recordedPosition = deck ? deck->getPosition() : 0.0;
        state->lastRedrawTime = now;
    };
    // A redraw caused by the pointer leaves the record alone, so it does not delay the next timed
    // one.
    auto timed = [&](double period) {
        if (now - state->lastRedrawTime > period) {
            record();
            redraw();
        } else if (changed) {
            redraw();
        }
    };
    // Compares with the position at the last recorded redraw, not at the last call, so slow
    // movement adds up until it passes the threshold.
    auto movedOrTimed = [&](double threshold, double period) {
        const double position = deck ? deck->getPosition() : 0.0;
        if (std::fabs(position - state->recordedPosition) > threshold) {
            record();
            redraw();
        } else {
            timed(period);
        }
    };

    if (object->type == SKINTYPE_SPECIAL) {
        switch (object->value) {
        case kSpecialValWaveformLocal:
            movedOrTimed(1.0, kSpecialWaveformPeriod);
            return;
        case kSpecialValWaveformComplete: {
            // Half a stripe of the whole-track view: one column of the drawing.
            double threshold = 1.0;
            WaveForm* waveform = deck && deck->player ? deck->player->waveform : nullptr;
            // A track of 300000 ms in 1000 stripes gives a threshold of 150 ms. Without stripes
            // the threshold stays at 1 ms, which also avoids a division by zero.
            if (waveform && waveform->getNbStripes() > 0) threshold = deck->getLength() * 0.5 / waveform->getNbStripes();
            movedOrTimed(threshold, kSpecialWaveformPeriod);
            return;
        }
        case kSpecialValPlayerSpectrum:
            movedOrTimed(1.0, kSpecialSpectrumPeriod);
            return;
        case kSpecialValBothWaveforms: {
            // Two scrolling waveforms: as one scrolling waveform, for both of
            // its decks and its zoom (a still view is not drawn every frame).
            int numbers[2];
            bothWaveFormsDecks(object->specifier, d, numbers);
            VellmixPlayer* a = app->decks[numbers[0]];
            VellmixPlayer* b = app->decks[numbers[1]];
            const double positionA = a ? a->getPosition() : 0.0, positionB = b ? b->getPosition() : 0.0;
            // Packs the ordered pair into one number, so swapping the two decks also counts as a
            // change. With four decks, 2 and 3 give 11 while 3 and 2 give 14.
            const int which = numbers[0] * Vellmix::kNbDecks + numbers[1];
            // The zoom is compared in thousandths as a whole number: 1.25 becomes 1250. The clamp
            // keeps the product within 1e9, which fits an int.
            const int zoom = int(std::lround(std::clamp(double(app->bothWaveformsZoom), -1e6, 1e6) * 1000));
            if (std::fabs(positionA - state->recordedPosition) > 1 || std::fabs(positionB - state->lastNumber) > 1 ||
                state->extraState != which || state->extraInt != zoom) {
                state->recordedPosition = positionA; // the two positions, the decks and the zoom drawn
                state->lastNumber = positionB;
                state->extraState = which;
                state->extraInt = zoom;
                state->lastRedrawTime = now;
                redraw();
            } else if (now - state->lastRedrawTime > kSpecialWaveformPeriod) {
                state->lastRedrawTime = now;
                redraw();
            } else if (changed) {
                redraw();
            }
            return;
        }
        case kSpecialValSpectrum: {
            bool live = false;
            // This spectrum is not tied to one deck, so any playing deck or live input makes it
            // redraw on every call. Otherwise the slow timer is enough.
            for (VellmixPlayer* each : app->decks)
                if (each && (each->getParam(PLAYERPARAM_PLAYING) > 0.5 || each->liveInput)) live = true;
            if (live) {
                record();
                redraw();
            } else {
                timed(kSpecialSpectrumPeriod);
            }
            return;
        }
        case kSpecialValDisc: {
            // Starting or stopping shifts the key by 10, well over the threshold of 1, so the
            // change is noticed even if the position has not moved.
            const double key = deck ? 10 * deck->getParam(PLAYERPARAM_PLAYING) + deck->getPosition() : 0.0;
            const bool timedOut = now - state->lastRedrawTime > kSpecialWaveformPeriod;
            if (std::fabs(key - state->recordedPosition) > 1 || timedOut) {
                state->recordedPosition = key;
                // A turning picture is turned again only every 10 degrees or
                // so: a move that leaves it as it stands draws nothing new.
                const int player = valuePlayerOf(object, windowPlayer);
                // Returning here leaves lastRedrawTime alone, so the timed redraw still comes one
                // period after the last real one, even if the picture seems still throughout.
                if (!timedOut && !changed && knobPictureStill(object, player, discAngle(object, player) / kSpecialTwoPi))
                    return;
                state->lastRedrawTime = now;
                redraw();
            } else if (state->discMoving > 0.5f || changed) {
                redraw();
            }
            return;
        }
        case kSpecialValCrossfaderType: {
            const int type = app->CROSSFADERTYPE;
            // One number stands for both fade and curve. The comparison is exact, so the object is
            // redrawn as long as drawing still moves the fade, and rests once the fade stops
            // changing.
            const double fadeAndCurve = state->crossfaderFade + app->CROSSFADERCURVE;
            if (state->recordedCrossfaderType != type || state->recordedPosition != fadeAndCurve) {
                state->recordedCrossfaderType = type;
                state->recordedPosition = fadeAndCurve;
                redraw();
            } else if (changed) {
                redraw();
            }
            return;
        }
        // These pictures can change at any moment without a stamp to compare, so they are redrawn
        // on every call.
        case kSpecialValVstEditor:
        case kSpecialValPlayerVideo:
        case kSpecialValVideoMix:
            redraw();
            return;
        case kSpecialValEqualizerResponse:
            if (changed || (deck && deck->effects &&
                            state->responseStamp !=
                                skinGetEqualizerResponseParamOverview(deck->effects, specialResponseType(object))))
                redraw();
            return;
        case kSpecialValSongPicture:
            // A new tag is only noticed inside drawCover, so this timer is what brings up a new
            // song's cover when nothing else causes a redraw, a little over 3 seconds late at
            // most.
            if (now - state->lastRedrawTime > kSpecialCoverPeriod) {
                state->lastRedrawTime = now;
                redraw();
            } else if (changed) {
                redraw();
            }
            return;
        case kSpecialValTouchpad:
            if (changed ||
                (deck && (state->touchpadX != float(getValueDbl(deck->touchpadXValue, &deck->touchpadXSpecifier, d)) ||
                          state->touchpadY != float(getValueDbl(deck->touchpadYValue, &deck->touchpadYSpecifier, d)))))
                redraw();
            return;
        // Codes without a rule here, such as the sampler waveform, leave the switch and follow the
        // skin engine's rules at the end.
        default:
            break;
        }
    }
    if (object->type == SKINTYPE_LISTBOX && object->value == kSpecialValHidObjects) {
        SkinObjectStateInfo* listState = object->states[d];
        // The list is refilled once when another controller is chosen for learning, before the
        // engine checks it for changes. Recording the controller keeps the refill from running on
        // every call.
        if (listState && listState->control && listState->recordedController != app->learnDevice) {
            app->updateHIDDeviceObjectsLB();
            listState->recordedController = app->learnDevice;
        }
        SkinInterface::updateDirty(object, windowPlayer);
        if (changed) redraw();
        return;
    }
    // A pointer change on an object that cannot get dirty ends here. Without such a change the
    // skin engine decides alone; with one, the object is marked in any case.
    if (changed && !canGetDirty(object)) return;
    SkinInterface::updateDirty(object, windowPlayer);
    if (changed) redraw();
}

// ---- pictures of other classes that the special objects draw: the deck's
// video, CD+G or next-singers picture and the picture slide show ----
void VellmixSkinInterface::deckDrawPicture(int deck, CPicture* target, float x, float y, float w, float h,
                                           double alpha, double aspect) {
    // drawVideoMix and drawSpecial call this for decks they have found present, but it checks
    // again because it is a virtual entry of its own and indexes the deck array directly.
    if (deck < 0 || deck >= Vellmix::kNbDecks || !app->decks[deck]) return;
    app->decks[deck]->draw(target, x, y, w, h, float(alpha), aspect);
}

bool VellmixSkinInterface::slideShowShown() { return app->slideShow && app->slideShow->folder; }

// The video mix asks for the show without a fade: the picture is painted
// fully opaque.
void VellmixSkinInterface::slideShowDraw(CPicture* target, float x, float y, float w, float h, double aspect) {
    if (app->slideShow) app->slideShow->draw(target, x, y, w, h, 1.0f, nullptr, aspect);
}
