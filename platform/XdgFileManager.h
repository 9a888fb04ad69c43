// Showing a folder in the user's file manager: `xdg-open FOLDER`, started
// with posix_spawnp and an argument array (no shell ever sees the path), its
// standard input from /dev/null and no other descriptor of the program
// inherited. The call does not wait: a detached thread reaps the opener when
// it ends. Main thread.
#pragma once

#include "DesktopServices.h"

class XdgFileManager : public FileManagerService {
public:
    // True when xdg-open was started; false for an empty path or when it
    // cannot start. A path beginning with "-" is passed as "./" + path, so it
    // never reads as an option.
    bool showFolder(const std::string& path) override;
};
