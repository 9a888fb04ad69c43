// The desktop services that SDL2 carries out: modal questions
// (SDL_ShowMessageBox), the cursor shape and the global mouse position, the
// clipboard's text, and the screens' rectangles (SDL_GetDisplayBounds / SDL_GetDisplayUsableBounds,
// already measured from the top left of the main screen).
//
// Main thread only. The pointer, clipboard and screen services start SDL's video
// subsystem for their lifetime (SDL counts the starts, so the front end's own
// SDL_Init is unaffected); without a display they report no screen and no
// position. Questions need no started video subsystem.
#pragma once

#include "DesktopServices.h"

#include <SDL.h>

#include <string>

// Starts SDL's video and events on a driver that shows windows on a screen
// (X11, Wayland, KMS; never SDL's offscreen or dummy drivers, which SDL
// falls back to when the display does not answer and which report an
// invented 1024 x 768 screen), unless SDL_VIDEODRIVER names a driver. A
// display named in the environment that does not accept clients yet (its
// server is still starting) is waited for up to `waitSeconds`, with one line
// on stderr, so that every decision taken from the screen sees the real one.
// False with SDL's reason in *error when no display could be opened.
bool startDesktopVideo(double waitSeconds, std::string* error);

// Holds SDL's video subsystem started for its lifetime (when it can start).
class SdlVideoSubsystem {
public:
    SdlVideoSubsystem();
    ~SdlVideoSubsystem();
    SdlVideoSubsystem(const SdlVideoSubsystem&) = delete;
    SdlVideoSubsystem& operator=(const SdlVideoSubsystem&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

class SdlAlertService : public AlertService {
public:
    // The buttons run left to right; Return and Escape choose the buttons the
    // alert names. -1 when SDL cannot show the box or it is closed.
    int ask(const tAlert& alert) override;
};

class SdlPointerService : public PointerService {
public:
    SdlPointerService() = default;
    ~SdlPointerService() override;
    SdlPointerService(const SdlPointerService&) = delete;
    SdlPointerService& operator=(const SdlPointerService&) = delete;

    void setCursorShape(enCursorKind kind) override;
    bool position(float& x, float& y) override;
    // The SDL cursor of a shape (made on first use; null when SDL has none).
    SDL_Cursor* cursorFor(enCursorKind kind);

private:
    SdlVideoSubsystem video_;
    SDL_Cursor* cursors_[3] = {nullptr, nullptr, nullptr};  // by enCursorKind, freed before video_ stops
};

// The desktop clipboard through SDL (on X11 the CLIPBOARD selection; SDL's
// event pumping answers other programs' requests for it).
class SdlClipboardService : public ClipboardService {
public:
    std::string text() override;
    // True when SDL took the text and reads it back unchanged (a text with a
    // NUL byte, which SDL cuts short, is refused).
    bool setText(const std::string& text) override;

private:
    SdlVideoSubsystem video_;
};

class SdlScreenService : public ScreenService {
public:
    int count() override;
    bool bounds(int screen, bool visible, tagRECT& rect) override;

private:
    SdlVideoSubsystem video_;
};
