// Opening a text file in the desktop's editor for plain text: the default
// application for "text/plain" as GIO finds it (mimeapps.list and the
// installed .desktop files). The file's own name decides nothing: a smart
// list's ".spl" ending is also another program's file type. GIO starts the
// editor from its .desktop entry with an argument array (no shell) and does
// not wait for it. Main thread.
#pragma once

#include "DesktopServices.h"

class GioTextEditor : public TextEditorService {
public:
    // True when the editor was started; false for an empty path or a path
    // that is not a regular file, when no editor for plain text is set up, or
    // when it cannot start.
    bool editText(const std::string& path) override;
};
