// The program's dialogs: the core's questions, text inputs and file panels.
//
// The frame tick hands each dialog request (SkinFrontEnd.h) to
// shellShowDialog. A question (kind 0) is SDL's message box with "Yes"
// (Return) and "No" (Escape), modal like the rest of the tick. A text input
// (kind 1) and the save, open and folder panels (kinds 2 to 4) are our own
// windows, built as a small skin of their own (text, text box, buttons and
// the skin engine's list box) and shown as separate windows
// (SeparateWindows.h), so they run wherever SDL runs and take xdotool's
// keys and clicks like every other window. The file panels hang from the
// main window's top edge, centred on it, as sheets of that window; the text
// input is centred on the screen.
//
// A positive answer goes to the core's handleInputBox, which runs the
// request's pending action with the answer in place of "%value%". Every
// request gets an id: a newer request closes the window of an unanswered
// one, and the answer of a replaced request (or of one whose pending action
// the core has since replaced) is dropped, so that it can never run another
// value's action.
//
// Texts are UTF-8 std::strings of any length; file types any number of
// "name|*.ext" pairs. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SkinInterface;
class SkinWindow;
struct tSkinDialogRequest;

// One file type of a request: its display name and extension (no dot).
struct tFileType {
    std::string name;
    std::string extension;
};
// "Name|*.ext|Name|*.ext..." into types; the pattern's first two characters
// ("*.") dropped; a trailing name without a pattern ignored.
std::vector<tFileType> parseFileTypes(const std::string& text);

// One row of a file panel.
struct tFolderEntry {
    std::string name;
    bool folder = false;
};
// A folder's rows: ".." (except at "/"), then its sub-folders, then (unless
// foldersOnly) its files whose extension is one of the types (any file when
// there are none), each group by name; hidden entries are left out.
std::vector<tFolderEntry> listFolder(const std::string& folder, const std::vector<tFileType>& types,
                                     bool foldersOnly);
// The name with "." + extension added when it has no extension of its own.
std::string withExtension(const std::string& name, const std::string& extension);

namespace dialogs {

// Where answers go (the core's handleInputBox) and the question box; tests
// replace the question box.
struct tHooks {
    std::function<SkinInterface*()> core;
    // Title and message; true for "Yes".
    std::function<bool(const std::string& title, const std::string& message)> askYesNo;
};
tHooks& hooks();

// The id of the newest request (0 before the first).
int currentRequest();
// Closes an open panel (no answer) and deletes finished ones.
void closeAll();
// Deletes the panels that finished (called once per tick, after drawing).
void collect();
// The open panel's window (the dialog skin's window), or null.
SkinWindow* openPanelWindow();

} // namespace dialogs

// Shows the dialog request the tick took from the core.
void shellShowDialog(const tSkinDialogRequest& request);
