// PictureSlideShow: the pictures of a folder shown one after the other on the
// video output, switching every `period` ms. A loader thread of its own
// ("PictureSlideShow") decodes the picture due next while the current one is
// shown, so drawing never waits for a file: a picture not loaded yet is
// simply switched to at a later draw.
//
// Threads and locks:
//  - main thread: construction, destruction, setFolder and draw (inside the
//    frame's OpenGL drawing: every texture upload and deletion happens here).
//  - loader thread: walks `preloaded`, deletes retired pictures (whose
//    textures draw already released) and appends newly decoded pictures.
//  - `lock` (recursive) guards preloaded, retired, previous, current, index
//    and folder; decoding a file runs outside it.
//  - stop and running are the two flags of the stop handshake (atomics, one
//    writer each).
// Invariant: a picture is deleted only while it is neither `previous` nor
// `current`; the loader keeps the previous, the current and the next picture
// plus retired ones not yet deleted.
//
// Units: times are ms of the program clock.
#pragma once

#include "PlatformIndependent.h"

#include <atomic>
#include <list>
#include <string>

class CPicture;
class TagCacheDirectory;

class PictureSlideShow {
public:
    static constexpr double kDefaultPeriodMs = 3000.0;
    static constexpr int kLoaderSleepMs = 50;

    // Makes the lock and starts the loader thread (`running` stays false
    // when the thread cannot start; the show then never switches).
    PictureSlideShow();
    virtual ~PictureSlideShow();
    PictureSlideShow(const PictureSlideShow&) = delete;
    PictureSlideShow& operator=(const PictureSlideShow&) = delete;

    // The picture folder (null: none); the show goes on from its first file.
    void setFolder(TagCacheDirectory* folder);
    // Switches to the next picture when `period` has passed and it is loaded,
    // then paints the current one fitted and centred into the rectangle of
    // the drawing target `context` (a CPicture*) with alpha = visibility.
    // aspect above 0.1: the output's width / height. picture: where to paint
    // instead of the context (null: the context).
    void draw(void* context, float x, float y, float width, float height, float visibility, CPicture* picture,
              double aspect);

    // ---- read by tests (take `lock` around them) ----
    std::list<CPicture*> preloaded;  // decoded pictures, each knowing its file; owned
    std::list<CPicture*> retired;    // no longer shown, for the loader to delete
    CPicture* previous = nullptr;    // shown before current (an entry of preloaded)
    CPicture* current = nullptr;     // shown now (an entry of preloaded)
    CRITICAL_SECTION lock;
    int index = 0;                   // folder file of the next picture to show
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    double lastSwitch = 0.0;         // ms of the last switch
    double period = kDefaultPeriodMs;
    TagCacheDirectory* folder = nullptr;

private:
    static void* loaderThread(void* show);
    void loaderLoop();
    // The path of the folder's file `index`, "" when there is none (under lock).
    std::string pathAt(int i);
    THREAD_HANDLE thread = nullptr;
};

// Draws `source` fitted into the rectangle (x, y, width, height) of the
// drawing target and centred in it: r = source width / height, times
// (width / height) / aspect when aspect is above 0.1; the full width when
// width / r fits the height, else the full height. Alpha = visibility (fade
// (1 - visibility) x 255, truncated). Main thread, GL context current.
void drawPictureFitted(CPicture* target, float x, float y, float width, float height, CPicture* source,
                       float visibility, double aspect);
