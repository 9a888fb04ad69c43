// The desktop services of this platform in one object: questions, cursor,
// screens and clipboard on SDL2, the Trash and the text editor on GIO,
// folders through xdg-open. Constructing it installs every service for the
// core (installDesktopServices); destroying it removes them. The front end
// keeps one for the program's run, on the main thread.
#pragma once

#include "GioTextEditor.h"
#include "GioTrash.h"
#include "SdlDesktop.h"
#include "XdgFileManager.h"

class LinuxDesktop {
public:
    LinuxDesktop();
    ~LinuxDesktop();
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    SdlAlertService alerts;
    GioTrashService trash;
    XdgFileManager fileManager;
    SdlPointerService pointer;
    SdlScreenService screens;
    SdlClipboardService clipboard;
    GioTextEditor textEditor;
};
