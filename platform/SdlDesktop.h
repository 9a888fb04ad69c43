// The desktop services that SDL2 carries out: modal questions
// (SDL_ShowMessageBox), the cursor shape and the global mouse position, and
// the screens' rectangles (SDL_GetDisplayBounds / SDL_GetDisplayUsableBounds,
// already measured from the top left of the main screen).
//
// Main thread only. The pointer and screen services start SDL's video
// subsystem for their lifetime (SDL counts the starts, so the front end's own
// SDL_Init is unaffected); without a display they report no screen and no
// position. Questions need no started video subsystem.
#pragma once

#include "DesktopServices.h"

#include <SDL.h>

class SdlAlertService : public AlertService {
public:
    // The buttons run left to right; Return and Escape choose the buttons the
    // alert names. -1 when SDL cannot show the box or it is closed.
    int ask(const tAlert& alert) override;
};

class SdlPointerService : public PointerService {
public:
    SdlPointerService();
    ~SdlPointerService() override;
    SdlPointerService(const SdlPointerService&) = delete;
    SdlPointerService& operator=(const SdlPointerService&) = delete;

    void setCursorShape(enCursorKind kind) override;
    bool position(float& x, float& y) override;
    // The SDL cursor of a shape (made on first use; null when SDL has none).
    SDL_Cursor* cursorFor(enCursorKind kind);

private:
    bool video_ = false;                   // this object started the video subsystem
    SDL_Cursor* cursors_[3] = {nullptr, nullptr, nullptr};  // by enCursorKind
};

class SdlScreenService : public ScreenService {
public:
    SdlScreenService();
    ~SdlScreenService() override;
    SdlScreenService(const SdlScreenService&) = delete;
    SdlScreenService& operator=(const SdlScreenService&) = delete;

    int count() override;
    bool bounds(int screen, bool visible, tagRECT& rect) override;

private:
    bool video_ = false;  // this object started the video subsystem
};
