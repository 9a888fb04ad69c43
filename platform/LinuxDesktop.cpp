// Installing the platform's desktop services (see LinuxDesktop.h).
#include "LinuxDesktop.h"

LinuxDesktop::LinuxDesktop() {
    installDesktopServices({&alerts, &trash, &fileManager, &pointer, &screens, &clipboard, &textEditor});
}

LinuxDesktop::~LinuxDesktop() { installDesktopServices(tDesktopServices()); }
