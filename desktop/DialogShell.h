// The program's dialogs: the core's questions, text inputs, file panels and
// notices, none of which stops the program.
//
// Every dialog is a window of our own, built as a small skin (text, text
// box, buttons and the skin engine's list box) and shown as a separate
// window (SeparateWindows.h) that the main frame loop draws after the main
// window: while one is open the main window keeps drawing every frame, the
// decks, mixer, sampler and effects keep answering the mouse and the
// controllers keep working. They take xdotool's keys and clicks like every
// other window.
//
// - The frame tick hands each dialog request (SkinFrontEnd.h) to
//   shellShowDialog: a question (kind 0) with "No" and "Yes" (Return chooses
//   Yes, Escape No), a text input (kind 1), the save, open and folder panels
//   (kinds 2 to 4). The file panels hang from the main window's top edge,
//   centred on it, as sheets of that window; the other windows are centred
//   on the main window (on the screen while there is none). A positive answer
//   goes to the core's handleInputBox, which runs the request's pending
//   action with the answer in place of "%value%". Every request gets an id: a
//   newer request closes the window of an unanswered one, and the answer of
//   a replaced request (or of one whose pending action the core has since
//   replaced) is dropped, so that it can never run another value's action.
// - Notices (what the core tells the performer: messageBox with one button,
//   Vellmix::tellPerformer) show one at a time, titled with their title, and
//   are answered with a click on OK, Return or Escape; the other keys typed
//   into a notice go on to the main window (keyboard commands, a focused text
//   box). The same notice again (same title and text) while it waits or is
//   shown is not shown twice: its heading counts the repeats. The first
//   notice waits until the main window has been drawn.
// - A question the core must have answered before it goes on (messageBox
//   with two buttons: replace a file, burn a disc) waits for its answer in
//   a frame loop of its own (the main view's waitFor): frames, the audio,
//   controllers and notices keep running; only the question's window takes
//   the mouse and the keys meanwhile.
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

// A message's lines as a dialog window shows them: its own lines, each
// broken at blanks into lines of at most `width` characters (a longer word,
// a path, at the width itself); at most maxLines, the last of a longer text
// ending in "...".
std::vector<std::string> messageLines(const std::string& text, size_t width, size_t maxLines);

namespace dialogs {

// Where answers go (the core's handleInputBox), how a yes/no question is
// asked, and how a question is waited for; tests replace them.
struct tHooks {
    std::function<SkinInterface*()> core;
    // Asks title and message with "No" and "Yes" without waiting; answered
    // gets true for "Yes", false for "No" or a closed window, at most once.
    // Returns the id of the window it opened (0: none).
    std::function<int(const std::string& title, const std::string& message, std::function<void(bool yes)> answered)>
        ask;
    // Runs the program's frames until done() says so, taking input only for
    // the window `windowId` (SDL window id); false when frames cannot run
    // here (the question then falls back to SDL's modal box). The main view
    // installs it.
    std::function<bool(const std::function<bool()>& done, unsigned windowId)> waitFor;
    // Writes a line to the program's log (by default the application's).
    std::function<void(const std::string& line)> log;
};
tHooks& hooks();

// The id of the newest request (0 before the first).
int currentRequest();
// Closes every dialog window and forgets the waiting notices (the program quits).
void closeAll();
// Deletes the windows that finished (called once per tick, after drawing;
// not while a question waits).
void collect();
// The open request window (question, input or panel; the dialog skin's
// window), or null.
SkinWindow* openPanelWindow();

// A notice: shown when no other notice is, once the main window is drawn.
// At most kWaitingNoticesKept different notices wait behind the one on
// screen: a newer one pushes the oldest waiting one out, and the log keeps
// each notice so left unshown, with its text and a count since the start.
constexpr size_t kWaitingNoticesKept = 5;
void notify(const std::string& title, const std::string& text);
// Shows the oldest waiting notice when none is on screen (the main view
// calls it once per tick once its window has been drawn).
void showWaitingNotice();
// A notice titled `title`, on screen or waiting, says `text` under
// `newTitle` instead: one on screen closes and the new one is shown next.
// False when there is none (it was answered). An empty newTitle withdraws
// the notice: it goes and nothing takes its place.
bool replaceNotice(const std::string& title, const std::string& newTitle, const std::string& text);
// The notice on screen (the dialog skin's window), or null; its repeats.
SkinWindow* noticeWindow();
int noticeRepeats();
// Notices waiting behind the one on screen.
size_t waitingNotices();

// Puts our questions and notices in place of the desktop's message boxes
// (DesktopServices.h: messageBox and deleteFileAsking come here), and the
// desktop's back.
void installAlertService();
void removeAlertService();

} // namespace dialogs

// Shows the dialog request the tick took from the core.
void shellShowDialog(const tSkinDialogRequest& request);
