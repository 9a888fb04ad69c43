// The desktop's text editor through GIO (see GioTextEditor.h).
#include "GioTextEditor.h"

#include <sys/stat.h>

#include <gio/gio.h>

// Launches the default plain-text application on one existing regular file; the list given to GIO
// is a single node on the stack, and both references are released whether or not the launch
// succeeds.
bool GioTextEditor::editText(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!editor) return false;
    GFile* file = g_file_new_for_path(path.c_str());
    GList files = {file, nullptr, nullptr};
    GError* error = nullptr;
    const bool started = g_app_info_launch(editor, &files, nullptr, &error) != FALSE;
    if (error) g_error_free(error);
    g_object_unref(file);
    g_object_unref(editor);
    return started;
}
