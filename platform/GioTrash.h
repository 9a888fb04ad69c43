// Moving a file to the user's Trash with GIO (g_file_trash): the Trash in the
// freedesktop.org Trash layout under $XDG_DATA_HOME/Trash, or the volume's
// own .Trash folder for files on another volume. No file is deleted when it
// cannot be trashed. Any thread; used from the main thread.
#pragma once

#include "DesktopServices.h"

class GioTrashService : public TrashService {
public:
    // True once the file is in the Trash; false (and the file where it was)
    // when it is missing or its volume has no usable Trash.
    bool moveToTrash(const std::string& path) override;
};
