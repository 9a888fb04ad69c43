// Moving files to the Trash with GIO (see GioTrash.h).
#include "GioTrash.h"

#include <gio/gio.h>

bool GioTrashService::moveToTrash(const std::string& path) {
    if (path.empty()) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error) != FALSE;
    if (error) g_error_free(error);
    g_object_unref(file);
    return trashed;
}
