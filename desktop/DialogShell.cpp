// The program's dialogs (see DialogShell.h).
#include "DialogShell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <set>

#include "DesktopServices.h"
#include "FrontEndBridge.h"
#include "InputBridge.h"
#include "MainView.h"
#include "PlatformIndependent.h"
#include "SdlDesktop.h"
#include "SeparateWindows.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

// ---- file types, folders, names ----

std::vector<tFileType> parseFileTypes(const std::string& text) {
    // The text is a flat list of pairs, a shown name and a pattern, all split by "|".
    // "Mix|*.mp3|Wave|*.wav" gives {Mix, mp3} and {Wave, wav}.
    std::vector<tFileType> types;
    if (text.empty()) return types;
    const std::vector<std::string> parts = strsplit(text, "|");
    // The pattern loses its first two characters ("*."), and one of two characters or fewer leaves
    // an empty extension. The bound i + 1 drops a last name that has no pattern after it.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        types.push_back({parts[i], parts[i + 1].size() > 2 ? parts[i + 1].substr(2) : std::string()});
    return types;
}

namespace {

bool isFolderPath(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as a folder and can be entered in
    // the panel. A path that does not exist gives false.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The extension after the name's last "." (not a leading one), lower case.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    // "Set.MP3" gives "mp3"; ".config", "name." and "name" give an empty string.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string();
    return strtolower(name.substr(dot + 1));
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // A folder that ends in "/" gets no second one: "/" and "music" give "/music". An empty folder
    // leaves the name as it is.
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "/music/sets/" first loses its last slash and then gives "/music"; "/music" gives "/". The root
// gives itself, and listFolder uses that to leave out the ".." row. A path without a slash comes
// back unchanged.
std::string parentOf(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return folder;
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::vector<tFolderEntry> listFolder(const std::string& folder, const std::vector<tFileType>& types,
                                     bool foldersOnly) {
    std::vector<tFolderEntry> folders, files;
    // A folder that cannot be opened is no error: the result then holds just the ".." row, so the
    // user can still go back up.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Hidden entries are skipped here, and with them the system's own "." and ".."; the
            // ".." row is added by hand further down.
            if (name.empty() || name[0] == '.') continue;
            const std::string path = joinPath(folder, name);
            // Folders are kept whatever the file types are, since the user must be able to walk
            // through them to reach a file.
            if (isFolderPath(path)) {
                folders.push_back({name, true});
                continue;
            }
            if (foldersOnly || !isRegularFile(path)) continue;
            const std::string extension = extensionOf(name);
            // Without types each regular file is wanted. Otherwise one matching type is enough,
            // and both sides are in lower case, so "A.WAV" matches the type "wav".
            const bool wanted = types.empty() || std::any_of(types.begin(), types.end(), [&](const tFileType& t) {
                                    return strtolower(t.extension) == extension;
                                });
            if (wanted) files.push_back({name, false});
        }
        closedir(dir);
    }
    // Names are compared byte by byte, so capitals come before small letters: "Zoo" stands before
    // "abc".
    auto byName = [](const tFolderEntry& a, const tFolderEntry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    std::vector<tFolderEntry> rows;
    // Row order is "..", then the folders, then the files. The panel's list is filled in this same
    // order, so a row number is also an index into this result.
    if (parentOf(folder) != folder) rows.push_back({"..", true});
    rows.insert(rows.end(), folders.begin(), folders.end());
    rows.insert(rows.end(), files.begin(), files.end());
    return rows;
}

std::string withExtension(const std::string& name, const std::string& extension) {
    // A name that already has an extension keeps it, even another one: with "xml", "set" becomes
    // "set.xml" but "set.txt" stays.
    if (extension.empty() || !extensionOf(name).empty()) return name;
    return name + "." + extension;
}

// Wraps the text greedily: words go on the current line while they fit, and each "\n" starts a new
// line. The number of lines returned sets the height of the message window, which is why maxLines
// exists.
std::vector<std::string> messageLines(const std::string& text, size_t width, size_t maxLines) {
    std::vector<std::string> lines;
    if (width == 0 || maxLines == 0) return lines;
    for (const std::string& paragraph : strsplit(text, "\n")) {
        std::string line;
        for (const std::string& word : strsplit(paragraph, " ")) {
            std::string rest = word;
            while (!rest.empty()) {
                // The room left for a word, less one for the space before it. With width 10 and
                // "hello" on the line, 4 are left, so "world" does not fit. The inner test keeps
                // the unsigned subtraction from wrapping round when the line is full.
                const size_t room = line.empty() ? width : (line.size() + 1 < width ? width - line.size() - 1 : 0);
                if (rest.size() <= room) {
                    line += (line.empty() ? "" : " ") + rest;
                    rest.clear();
                } else if (!line.empty()) {
                    // The word is not used up here: the loop runs again with an empty line, where
                    // the full width is free.
                    lines.push_back(line);
                    line.clear();
                } else {
                    // Reached just when the line is empty and the word is still longer than the
                    // full width, so it is cut into pieces. Each pass shortens the rest, which
                    // lets the loop end.
                    lines.push_back(rest.substr(0, width));
                    rest.erase(0, width);
                }
            }
        }
        // Pushed even when empty, so a blank line between two paragraphs of the message stays
        // visible.
        lines.push_back(line);
    }
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    if (lines.size() > maxLines) {
        lines.resize(maxLines);
        std::string& last = lines.back();
        // Makes room for the dots within the width: at width 76, a last line of 75 is cut to 73
        // and ends at 76 with "...", while one of 20 just gets the dots added.
        if (last.size() + 3 > width) last.resize(width > 3 ? width - 3 : 0);
        last += "...";
    }
    return lines;
}

namespace {

// The dialog skin's own value words (above every code of the core's).
enum DialogValue {
    // The codes run on from here without gaps. getValueBool tests the range from kValueMessage to
    // kValueButton, so a new code belongs between these two.
    kValueMessage = 9001, // the question or prompt
    kValueField,          // the text being typed (input, file name)
    kValueOK,
    kValueCancel,
    kValueFiles,          // the panel's list of the folder
    kValueTypes,          // the file types to choose from
    kValueFolder,         // the folder shown
    kValueLabel,          // a constant caption (the specifier)
    kValueHeading,        // a message's title (with its repeats)
    kValueLine,           // a line of a message (the specifier: its index)
    kValueButton,         // a message's button (the specifier: its index)
};
struct tDialogWord {
    const char* name;
    int code;
};
// Links the value words written by dialogSkinText to the codes that getValueStr and the click
// handlers use. The names must be in lower case, because getValue lowers the name it looks for
// before it compares.
constexpr tDialogWord kDialogWords[] = {
    {"dialogmessage", kValueMessage}, {"dialogfield", kValueField},     {"dialogok", kValueOK},
    {"dialogcancel", kValueCancel},   {"dialogfiles", kValueFiles},     {"dialogtypes", kValueTypes},
    {"dialogfolder", kValueFolder},   {"dialoglabel", kValueLabel},     {"dialogheading", kValueHeading},
    {"dialogline", kValueLine},       {"dialogbutton", kValueButton},
};

constexpr int kKeyReturn = 0x24, kKeyEnter = 0x4C, kKeyEscape = 0x35;
// The button number with which handleItemClick is told of a double click.
constexpr int kButtonDouble = 4;
// The numbers matter: windowTitle uses them as an index into its titles, and shellShowDialog
// accepts the range from kKindInput to kKindFolder for a DialogPanel of its own.
constexpr int kKindQuestion = 0, kKindInput = 1, kKindSave = 2, kKindOpen = 3, kKindFolder = 4;
constexpr int kKindMessage = 5; // a notice, a request's question or a core's question

// A message window's shape: characters per line and lines at most.
constexpr size_t kMessageLineWidth = 76, kMessageMaxLines = 16;
constexpr int kMessageWidth = 600, kMessageLineHeight = 18, kMessageButtonWidth = 100;

// The pending action a request's answer runs.
struct tCommand {
    // Together the three fields identify the action that waits in the core. answerRequest compares
    // them with what the core has pending at the time of the answer.
    int value = 0;
    std::string specifier;
    int player = 0;
    bool operator==(const tCommand&) const = default;
};

// Without a core the result is an empty command.
tCommand pendingCommandOf(SkinInterface* core) {
    if (!core) return {};
    const tSkinDialogRequest request = core->pendingDialog();
    return {request.value, request.specifier, request.player};
}

// The core's handleInputBox for the answer of request `id`, unless a newer
// request or a newer pending action replaced it.
void answerRequest(int id, const tCommand& command, const std::string& answer);

// Number of the newest request, raised by shellShowDialog. An answer that carries an older number
// is dropped.
int gRequestId = 0;

// A message window: its texts and buttons, and what its answer does.
struct tMessage {
    std::string title, text;
    std::vector<std::string> buttons;        // left to right
    int returnButton = 0, escapeButton = 0;  // chosen by Return and by Escape
    bool notice = false;                     // other keys go on to the main window
    std::function<void(int button)> answered; // the button chosen, -1 when closed without one
};

// ---- the skin of one dialog window ----

std::string xmlText(const std::string& text) {
    std::string out;
    // One pass over the characters, so the "&" of an entity just written is not escaped again.
    // Quotes stay as they are, since the text is put between tags and not into attributes.
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string colorXML(const char* element, int r, int g, int b) {
    return std::string("<") + element + "><r>" + std::to_string(r) + "</r><g>" + std::to_string(g) + "</g><b>" +
           std::to_string(b) + "</b></" + element + ">";
}

std::string positionXML(int x, int y, int w, int h) {
    return "<position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height></position>";
}

// Nothing is escaped here: name, value and extra go in as they are, and extra is markup already. A
// caller with free text must pass it through xmlText first, as buttonXML does with its caption.
std::string objectXML(const std::string& name, const char* type, const char* value, int x, int y, int w, int h,
                      const std::string& extra = "", const char* font = "default") {
    return "<object><name>" + name + "</name><type>" + type + "</type><value>" + value + "</value>" +
           positionXML(x, y, w, h) + "<font>" + font + "</font>" + extra + "</object>";
}

std::string buttonXML(const std::string& name, const char* value, const std::string& caption, int x, int y,
                      int width = 90, const std::string& specifier = "") {
    // The caption can come from the caller of a message box, so it is escaped. The specifier holds
    // the button's index, which comes back in handleMouseClick to tell the buttons of a message
    // apart.
    return objectXML(name, "button", value, x, y, width, 28,
                     "<drawtype>5</drawtype><tooltip>*-*" + xmlText(caption) +
                         "</tooltip><left-action>default</left-action>" + colorXML("color", 230, 232, 236) +
                         colorXML("color2", 255, 255, 255) +
                         (specifier.empty() ? std::string() : "<valuespecifier>" + specifier + "</valuespecifier>"));
}

std::string textXML(const std::string& name, const char* value, int x, int y, int w, int h,
                    const std::string& label = "", const char* font = "default") {
    // The label becomes the value specifier. getValueStr returns it as the text itself for a
    // caption and reads it as the line's index for a message line.
    return objectXML(name, "text", value, x, y, w, h,
                     "<drawtype>0</drawtype>" + colorXML("color", 230, 232, 236) +
                         (label.empty() ? std::string() : "<valuespecifier>" + label + "</valuespecifier>"),
                     font);
}

// A list takes presses and double clicks.
const char* const kListActions = "<left-action>default</left-action><doubleclick-action>default</doubleclick-action>";

struct tLayout {
    int width, height;
};

// A message window: the heading, the lines, the buttons right-aligned below.
int messageButtonsTop(size_t lines) { return 40 + int(lines) * kMessageLineHeight + 12; }
// Below the buttons' top come their height of 28 and a margin of 14. Three lines give a top of 40
// + 54 + 12 = 106 and a height of 148; the full 16 lines give 340 and 382.
tLayout messageLayout(size_t lines) { return {kMessageWidth, messageButtonsTop(lines) + 28 + 14}; }

tLayout layoutFor(int kind, size_t lines) {
    if (kind == kKindMessage) return messageLayout(lines);
    // The fixed coordinates in dialogSkinText belong to these sizes: OK in the input window ends
    // at 338 + 90 = 428, and in a file panel at 458 + 90 = 548, each 12 short of the right edge.
    // Change both together.
    return kind == kKindInput ? tLayout{440, 130} : tLayout{560, 440};
}

// Builds a whole skin with one window as text. Messages, folder and field contents are not written
// into it: the objects carry value words, and DialogPanel delivers the texts through getValueStr.
// So these texts need no escaping here.
std::string dialogSkinText(int kind, bool withTypes, size_t lines, const std::vector<std::string>& buttons) {
    const tLayout size = layoutFor(kind, lines);
    std::string objects;
    if (kind == kKindMessage) {
        objects += textXML("heading", "dialogheading", 14, 12, kMessageWidth - 28, 20, "", "defaultbold");
        for (size_t i = 0; i < lines; ++i)
            objects += textXML("line" + std::to_string(i), "dialogline", 14, 40 + int(i) * kMessageLineHeight,
                               kMessageWidth - 28, kMessageLineHeight, std::to_string(i));
        const int top = messageButtonsTop(lines);
        // Right-aligns the row; the last + 8 takes back the gap that no button follows. With two
        // buttons x is 600 - 14 - 216 + 8 = 378, so they cover 378 to 478 and 486 to 586, 14 from
        // the edge.
        int x = kMessageWidth - 14 - int(buttons.size()) * (kMessageButtonWidth + 8) + 8;
        for (size_t i = 0; i < buttons.size(); ++i, x += kMessageButtonWidth + 8)
            objects += buttonXML("button" + std::to_string(i), "dialogbutton", buttons[i], x, top,
                                 kMessageButtonWidth, std::to_string(i));
    } else if (kind == kKindInput) {
        objects += textXML("message", "dialogmessage", 12, 10, 416, 40);
        objects += objectXML("field", "textbox", "dialogfield", 12, 54, 416, 24,
                             colorXML("color", 20, 20, 20) + colorXML("color2", 250, 250, 250));
        objects += buttonXML("cancel", "dialogcancel", "Cancel", 242, 92);
        objects += buttonXML("ok", "dialogok", "OK", 338, 92);
    } else {
        // With types the file list ends at 382 and the list of types covers 390 to 548; without
        // them the file list itself reaches 548.
        const int listWidth = withTypes ? 370 : 536;
        objects += textXML("message", "dialogmessage", 12, 8, 536, 20);
        objects += textXML("folder", "dialogfolder", 12, 30, 536, 18);
        objects += objectXML("files", "listbox", "dialogfiles", 12, 52, listWidth, 300,
                             kListActions);
        if (withTypes)
            objects += objectXML("types", "listbox", "dialogtypes", 390, 52, 158, 300, kListActions);
        // Among the file panels just the save panel has a text field. open() looks for an object
        // named "field" to choose where the keys go, and takes "files" when there is none.
        if (kind == kKindSave) {
            objects += textXML("namelabel", "dialoglabel", 12, 364, 56, 24, "Name:");
            objects += objectXML("field", "textbox", "dialogfield", 70, 362, 478, 24,
                                 colorXML("color", 20, 20, 20) + colorXML("color2", 250, 250, 250));
        }
        objects += buttonXML("cancel", "dialogcancel", "Cancel", 362, 400);
        objects += buttonXML("ok", "dialogok", "OK", 458, 400);
    }
    // The names here are looked up elsewhere: open() asks for the window "dialog", and getListBox
    // asks for the fonts "default" and "defaultbold".
    return "<skin><general><players>1</players></general><info><name>Vellmix dialog</name></info>"
           "<fonts><font><name>default</name><face>DejaVu Sans</face><size>13</size></font>"
           "<font><name>defaultbold</name><face>DejaVu Sans</face><size>13</size><bold>yes</bold></font></fonts>"
           "<window><name>dialog</name><startposition_1><x>0</x><y>0</y><width>" +
           std::to_string(size.width) + "</width><height>" + std::to_string(size.height) +
           "</height></startposition_1>" + colorXML("window-background-color", 52, 56, 64) +
           colorXML("playlist-background-color", 255, 255, 255) +
           colorXML("playlist-selected-back-color", 45, 85, 225) + colorXML("playlist-side-color", 220, 220, 220) +
           colorXML("playlist-font-color", 0, 0, 0) + objects + "</window></skin>";
}

// The main window's place on the screen (pixels from the screen's top
// left): the first window the program opened. False without one.
bool mainWindowPlace(int* x, int* y, int* w, int* h) {
    SDL_Window* main = SDL_GetWindowFromID(1);
    // A hidden main window counts as none, and the dialog then takes its place from the screen.
    if (!main || !(SDL_GetWindowFlags(main) & SDL_WINDOW_SHOWN)) return false;
    SDL_GetWindowPosition(main, x, y);
    SDL_GetWindowSize(main, w, h);
    return *w > 0 && *h > 0;
}

class DialogPanel;
DialogPanel* livePanel(int id);

// Raised before use, so the first panel has id 1 and 0 is free to mean "no panel".
int gNextPanelId = 0;

// One open dialog window: its skin, the interface that serves the skin's
// objects, and the request or message it answers.
class DialogPanel : public SkinInterface {
public:
    // A request's input window or file panel (kinds 1 to 4).
    DialogPanel(int requestId, int kind, const std::string& message, const std::string& title,
                const std::string& defaultValue, const std::string& defaultFolder, const std::string& fileTypes,
                tCommand command)
        : id_(++gNextPanelId), requestId_(requestId), kind_(kind), message_(message), title_(title),
          field_(defaultValue), types_(parseFileTypes(fileTypes)), command_(std::move(command)) {
        folder_ = defaultFolder;
        // A folder panel may get its starting folder as the default value. Whatever was given, a
        // path that is empty or not a folder is replaced by the home folder.
        if (kind_ == kKindFolder && folder_.empty()) folder_ = defaultValue;
        if (folder_.empty() || !isFolderPath(folder_)) folder_ = homeFolder();
        // These two kinds have no text field; their answer comes from the list or from the folder
        // shown.
        if (kind_ == kKindFolder || kind_ == kKindOpen) field_.clear();
    }
    // A message window: a notice or a question.
    explicit DialogPanel(tMessage message)
        : id_(++gNextPanelId), kind_(kKindMessage), message_(message.text), title_(message.title),
          lines_(messageLines(message.text, kMessageLineWidth, kMessageMaxLines)),
          buttons_(std::move(message.buttons)), returnButton_(message.returnButton),
          escapeButton_(message.escapeButton), forwardKeys_(message.notice), answered_(std::move(message.answered)) {
        // At least one line is kept, so the window has a text row even for an empty message.
        if (lines_.empty()) lines_.push_back(std::string());
    }
    ~DialogPanel() override {
        // The callback holds this panel's address. It is cleared before the skin is closed, so
        // that closing the view cannot call finish on an object being destroyed.
        if (view_) view_->onStop = nullptr;
        // The window's view goes first: a panel left open at the process's
        // end (Xlib ends it when the display goes) is deleted among the
        // static objects, and the view would reach into its deleted window.
        if (skin_) separatewindows::closeSkin(skin_);
        delete skin_;
    }

    // Loads the dialog skin and opens its window; false when it cannot.
    bool open() {
        const std::string folder = getTempItemsFolder();
        if (folder.empty()) return false;
        // The panel's id is in the file name, so two dialogs opened one within the other do not
        // overwrite each other's skin.
        const std::string path = folder + "dialog" + std::to_string(id_) + ".xml";
        // A folder panel lists no files, so it gets no list of types even when the request names
        // some.
        const std::string text = dialogSkinText(kind_, !types_.empty() && kind_ != kKindFolder, lines_.size(), buttons_);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose comes first in the test, so the file is closed even after a short write. Its
        // result counts too, because buffered data may fail to reach the disk only at this point.
        if (std::fclose(file) != 0 || !written) return false;
        programFolder = folder; // no support windows of the program in a dialog
        skin_ = new Skin(this);
        const bool loaded = skin_->loadSkin(path);
        // The file is needed just for loading, so it is removed whether or not the skin could be
        // read.
        std::remove(path.c_str());
        if (!loaded) return false;
        window_ = skin_->getWindow("dialog");
        if (!window_) return false;
        // Everything is hidden first, so that the one state set up below is the one shown.
        for (SkinWindow* w : skin_->windows)
            for (SkinWindowStateInfo& state : w->states) state.shown = false;
        // Reads the folder before the window is shown. List boxes made later by getListBox then
        // find their rows ready in entries_.
        refill();
        tagRECT visible{};
        getScreenSize(0, true, &visible);
        SkinWindowStateInfo& state = window_->states[0];
        state.separateWindow = true;
        state.shown = true;
        state.posX = float(int(visible.left + (float(visible.right - visible.left) - window_->width) * 0.5f));
        // The place used without a main window: centred, with three tenths of the free height
        // above. A visible height of 1080 and a panel of 440 leave 640, so the panel starts 192
        // down.
        state.posY = float(int((float(visible.bottom - visible.top) - window_->height) * 0.3f));
        if (int x = 0, y = 0, w = 0, h = 0; mainWindowPlace(&x, &y, &w, &h)) {
            // Centred over the main window: at x 100 with a width of 1280, a panel of 560 starts
            // at 100 + 360 = 460.
            state.posX = float(x + (w - int(window_->width)) / 2);
            // A file panel is a sheet of the main window: it hangs from the
            // window's top edge; the other windows stand over its middle.
            const bool sheet = kind_ == kKindSave || kind_ == kKindOpen || kind_ == kKindFolder;
            // posY is counted from the top of the visible area, as in the fallback above, hence
            // the subtraction; posX is counted from the screen's left edge.
            state.posY = float(sheet ? y - visible.top : y - visible.top + (h - int(window_->height)) / 2);
        }
        // The text field (or the list) takes the keys.
        skin_->focusWindow = window_;
        skin_->focusPlayer = 0;
        SkinObject* field = objectNamed("field");
        // A message window has neither object, so its focus is null. Its keys are handled in
        // handleKeyPress without an object.
        window_->focusObject[0] = field ? field : objectNamed("files");
        view_ = separatewindows::show(window_, 0, int(state.posX), int(state.posY), int(window_->width),
                                      int(window_->height), true, windowTitle().c_str());
        if (!view_) return false;
        // Covers the ways of closing that do not come through this class, such as the window's own
        // close button. finish acts once, so it does no harm when close() calls it as well.
        view_->onStop = [this] { finish(); };
        if (field)
            if (SkinTextBox* box = SkinTextBox::obtain(this, field, 0)) box->selectAll();
        return true;
    }

    // Closes the window without an answer.
    void close() {
        // Stopping the view may already run finish through onStop; the call below then returns at
        // once. On a finished panel view_ is null, so closing twice is harmless, and closeAll
        // relies on that.
        if (view_) view_->stopDrawing();
        finish();
    }
    bool finished() const { return finished_; }
    int id() const { return id_; }
    SkinWindow* window() const { return window_; }
    unsigned windowId() const { return view_ ? view_->id() : 0; }
    // The same notice came again: the heading counts it.
    void repeated() {
        // The count starts at 1 for the first showing, so the first repeat makes the heading read
        // "(2 times)".
        ++repeats_;
        if (window_) window_->setDirty(0, true);
    }
    int repeats() const { return repeats_; }
    bool titled(const std::string& title) const { return kind_ == kKindMessage && title_ == title; }
    bool shows(const std::string& title, const std::string& text) const {
        return kind_ == kKindMessage && title_ == title && message_ == text;
    }

    // ---- the dialog skin's values ----
    int getValue(const std::string& name) override {
        // The dialog's own words are tried first; other names go to the base class, so the usual
        // value words of a skin keep working.
        const std::string lower = strtolower(name);
        for (const tDialogWord& word : kDialogWords)
            if (lower == word.name) return word.code;
        return SkinInterface::getValue(name);
    }
    std::string getValueStr(int value, const std::string* specifier, int player) override {
        // A missing or negative specifier counts as index 0. An index past the end gives an empty
        // text below.
        const size_t index = specifier ? size_t(std::max(0, strToInt(*specifier))) : 0;
        switch (value) {
        case kValueMessage: return message_;
        case kValueField: return field_;
        case kValueFolder: return folder_;
        case kValueLabel: return specifier ? *specifier : std::string();
        case kValueOK: return "OK";
        case kValueCancel: return "Cancel";
        case kValueHeading:
            return repeats_ > 1 ? title_ + " (" + std::to_string(repeats_) + " times)" : title_;
        case kValueLine: return index < lines_.size() ? lines_[index] : std::string();
        case kValueButton: return index < buttons_.size() ? buttons_[index] : std::string();
        default: return SkinInterface::getValueStr(value, specifier, player);
        }
    }
    bool getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) override {
        // The dialog's values have no on or off state. They are answered here so that the base
        // class is not asked about codes it does not have.
        if (value >= kValueMessage && value <= kValueButton) return false;
        return SkinInterface::getValueBool(value, specifier, player, window);
    }
    void setValueStr(int value, const std::string* specifier, int player, const std::string& text) override {
        if (value == kValueField) {
            // The typed text is kept here, and accept() reads field_ instead of asking the text
            // box.
            field_ = text;
            return;
        }
        SkinInterface::setValueStr(value, specifier, player, text);
    }
    SkinListBox* getListBox(SkinObject* object) override {
        if (!object || (object->value != kValueFiles && object->value != kValueTypes))
            return SkinInterface::getListBox(object);
        SkinObjectStateInfo* state = object->states[0];
        if (!state) return nullptr;
        // The list is made once per object; later calls get the same one back.
        if (state->control) return dynamic_cast<SkinListBox*>(state->control);
        auto* list = new SkinListBox(this, object->rect, object);
        state->control = list; // the object owns it
        list->setColumns({"Name"});
        if (skin) {
            list->setFont(skin->getFontHandle("default"));
            list->setFontBold(skin->getFontHandle("defaultbold"));
        }
        (object->value == kValueFiles ? files_ : typesList_) = list;
        // Must come after the pointer is stored above, since fillList finds the list through
        // files_ or typesList_.
        fillList(object->value);
        return list;
    }

    // ---- input ----
    void handleMouseClick(SkinObject* object, float x, float y, int action, int button, int modifiers,
                          SkinWindow* window, int eventPlayer, bool up) override {
        SkinInterface::handleMouseClick(object, x, y, action, button, modifiers, window, eventPlayer, up);
        // The dialog acts when the mouse button is released. accept, close and answer just mark
        // the panel finished and leave deleting to collect, so the object can still be read in the
        // lines that follow.
        if (!object || !up || object->type != SKINTYPE_BUTTON) return;
        if (object->value == kValueOK) accept();
        if (object->value == kValueCancel) close();
        if (object->value == kValueButton) answer(strToInt(object->specifier));
    }
    bool handleKeyPress(SkinObject* object, int keyCode, const std::string& characters, bool up,
                        int player) override {
        // With a list in focus, Return is left to the base class and does not accept the dialog
        // directly.
        const bool onList = object && object->type == SKINTYPE_LISTBOX;
        if (kind_ == kKindMessage) {
            if (keyCode == kKeyReturn || keyCode == kKeyEnter || keyCode == kKeyEscape) {
                // Acts on the press; the release is swallowed too, so it does not reach another
                // handler.
                if (!up) answer(keyCode == kKeyEscape ? escapeButton_ : returnButton_);
                return true;
            }
            if (forwardKeys_) forwardKey(keyCode, characters, up);
            // A message window takes all keys, also those it does nothing with, so the base class
            // never handles them.
            return true;
        }
        if (keyCode == kKeyEscape) {
            if (!up) close();
            return true;
        }
        if ((keyCode == kKeyReturn || keyCode == kKeyEnter) && !onList) {
            if (!up) accept();
            return true;
        }
        return SkinInterface::handleKeyPress(object, keyCode, characters, up, player);
    }
    void handleItemClick(SkinObject* list, const std::vector<int>& rows, int button, int offsetX) override {
        if (!list || rows.empty()) return SkinInterface::handleItemClick(list, rows, button, offsetX);
        const int row = rows.front();
        if (list->value == kValueTypes) {
            if (row >= 0 && row < int(types_.size())) {
                // The chosen type decides which extension accept() adds to a name typed without
                // one.
                chosenType_ = row;
                refill();
            }
            return;
        }
        if (list->value != kValueFiles || row < 0 || row >= int(entries_.size())) return;
        // A copy, because refill replaces entries_ and a reference into it would then dangle.
        const tFolderEntry entry = entries_[size_t(row)];
        // A single click on a file offers its name for saving; the rest of this method needs a
        // double click.
        if (!entry.folder && kind_ == kKindSave) field_ = entry.name;
        if (button != kButtonDouble) return;
        if (entry.folder) {
            // ".." is worked out and not appended, so the path stays short: from "/music/sets" it
            // leads to "/music".
            folder_ = entry.name == ".." ? parentOf(folder_) : joinPath(folder_, entry.name);
            refill();
            return;
        }
        accept();
    }

    // The answer of an input window or file panel: OK, Return or a double
    // click on a file.
    void accept() {
        // While the question about replacing a file is open, a second OK or Return must not ask
        // again.
        if (finished_ || asking_) return;
        std::string answer;
        switch (kind_) {
        case kKindInput:
            answer = field_;
            break;
        case kKindSave: {
            const std::string name = strtrim(field_);
            // Names that would lead out of the shown folder or name no file are refused. The panel
            // stays open, so the user can correct the name.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
            const std::string extension =
                chosenType_ >= 0 && chosenType_ < int(types_.size()) ? types_[size_t(chosenType_)].extension : "";
            // With the type "xml" chosen, "set1" in "/music" becomes "/music/set1.xml". The tests
            // for a folder or file of that name come after this, so they see the final name.
            answer = joinPath(folder_, withExtension(name, extension));
            if (isFolderPath(answer)) return;
            if (FileExist(answer)) {
                // Asked without waiting: the panel stays until the answer.
                if (!dialogs::hooks().ask) return;
                // Set before asking, because the answer may arrive within the call: if the
                // question's window cannot open, it answers "no" at once and clears the flag
                // again.
                asking_ = true;
                // The callback keeps the id and not the panel's address. The panel may be closed
                // or deleted before the answer comes, and livePanel then returns null.
                const int id = id_;
                questionId_ = dialogs::hooks().ask(
                    windowTitle(), "\"" + getFileName(answer) + "\" already exists. Do you want to replace it?",
                    [id, answer](bool yes) {
                        DialogPanel* panel = livePanel(id);
                        if (!panel) return;
                        panel->asking_ = false;
                        panel->questionId_ = 0;
                        if (yes) panel->answerWith(answer);
                    });
                return;
            }
            break;
        }
        case kKindOpen: {
            const tFolderEntry* entry = selectedEntry();
            if (!entry) return;
            if (entry->folder) {
                // The entry is read before refill, which replaces entries_ and leaves the pointer
                // invalid.
                folder_ = entry->name == ".." ? parentOf(folder_) : joinPath(folder_, entry->name);
                refill();
                return;
            }
            answer = joinPath(folder_, entry->name);
            break;
        }
        case kKindFolder:
            // The answer is the folder now shown, not a row that is merely selected. To choose a
            // subfolder, the user opens it first.
            answer = folder_;
            break;
        default:
            return;
        }
        answerWith(answer);
    }

private:
    static std::string homeFolder() {
        const char* home = std::getenv("HOME");
        // An unset or empty HOME leads to the root.
        return home && *home ? std::string(home) : std::string("/");
    }
    std::string windowTitle() const {
        if (!title_.empty()) return title_;
        // File panels without a title use their message as one; otherwise the kind picks a fixed
        // title. A message window without a title falls through to the program's name.
        if (kind_ != kKindInput && kind_ != kKindMessage && !message_.empty()) return message_;
        static const char* const kTitles[] = {"Question", "Input", "Save", "Open", "Choose a folder"};
        return kind_ >= 0 && kind_ <= kKindFolder ? kTitles[kind_] : "Vellmix";
    }
    SkinObject* objectNamed(const char* name) const {
        if (!window_) return nullptr;
        SkinObject* found = nullptr;
        for (SkinTabGroup* group : window_->tabGroups)
            for (SkinTab* tab : group->tabs)
                for (SkinObject* object : tab->objects)
                    if (!found && object->name == name) found = object;
        return found;
    }
    // The pointer returned leads into entries_ and holds until the next refill. Rows are added in
    // the order of entries_, so a row's index finds its entry; the range test covers an index that
    // does not fit.
    const tFolderEntry* selectedEntry() {
        if (!files_) return nullptr;
        std::lock_guard<std::recursive_mutex> guard(files_->lock);
        SkinListItem* row = files_->getSelectedItem(0);
        if (!row || row->index < 0 || row->index >= int(entries_.size())) return nullptr;
        return &entries_[size_t(row->index)];
    }
    void refill() {
        if (kind_ == kKindMessage) return;
        // entries_ must be renewed before the lists are filled, as fillList copies its rows from
        // there.
        entries_ = listFolder(folder_, types_, kind_ == kKindFolder);
        if (window_) window_->setDirty(0, true);
        fillList(kValueFiles);
        fillList(kValueTypes);
    }
    void fillList(int value) {
        SkinListBox* list = value == kValueFiles ? files_ : typesList_;
        // Before the skin has asked for the list there is nothing to fill; getListBox fills it
        // when it is made.
        if (!list) return;
        // Held from clearing to the last row, so no other holder of the lock sees a half-filled
        // list.
        std::lock_guard<std::recursive_mutex> guard(list->lock);
        list->clear();
        if (value == kValueFiles) {
            // The "/" after a folder is added just to the shown text. entries_ keeps the plain
            // name, which joinPath needs.
            for (const tFolderEntry& entry : entries_)
                list->addRow({entry.folder && entry.name != ".." ? entry.name + "/" : entry.name}, nullptr);
        } else {
            for (const tFileType& type : types_) list->addRow({type.name}, nullptr);
            // The index is tested because it starts at 0 even when there are no types.
            if (chosenType_ >= 0 && chosenType_ < list->getNbItems())
                list->selectItem(list->getRow(unsigned(chosenType_)), false);
        }
        list->setDirty(true);
    }
    // Closes the window and hands the request's answer to the core.
    void answerWith(const std::string& answer) {
        // Copied first, since the action run by the answer may open or collect panels, and
        // answerRequest keeps a reference to the command. The window is closed before the core
        // acts.
        const int requestId = requestId_;
        const tCommand command = command_;
        close();
        answerRequest(requestId, command, answer);
    }
    // A message's button (Return, Escape, a click): the window closes, then
    // the answer runs.
    void answer(int button) {
        if (finished_) return;
        // Taken out before closing, because finish would otherwise report -1 through the same
        // callback. It is set to null as well, since a moved-from std::function has no defined
        // content.
        std::function<void(int)> answered = std::move(answered_);
        answered_ = nullptr;
        close();
        if (answered) answered(button);
    }
    // A notice's other keys go to the main window, a held key once: its
    // auto-repeats (which separate windows pass on) are dropped.
    void forwardKey(int keyCode, const std::string& characters, bool up) {
        // insert reports whether the key was new. Press, press, press and release of one key thus
        // go on as one press and one release.
        if (!up && !forwardedDown_.insert(keyCode).second) return;
        if (up) forwardedDown_.erase(keyCode);
        frontend::doKeyPress(keyCode, characters.c_str(), up);
    }
    void finish() {
        if (finished_) return;
        // Set before anything else is called. The question closed below answers "no", and its
        // callback looks for this panel with livePanel, finds it finished and does nothing.
        finished_ = true;
        view_ = nullptr;
        // A save panel's question goes with it.
        if (DialogPanel* question = livePanel(questionId_)) question->close();
        questionId_ = 0;
        // Still set just when no button was chosen, for example when the window was closed. The
        // one who asked then gets -1 and is not left waiting.
        if (answered_) {
            std::function<void(int)> answered = std::move(answered_);
            answered_ = nullptr;
            answered(-1);
        }
    }

    int id_;            // the window's, unique
    int requestId_ = 0; // the request it answers (kinds 0 to 4)
    int kind_;
    std::string message_, title_, field_, folder_;
    std::vector<tFileType> types_;
    int chosenType_ = 0;
    // The rows of the file list, in the same order; rows are looked up here by their index.
    std::vector<tFolderEntry> entries_;
    tCommand command_;
    std::vector<std::string> lines_, buttons_;
    int returnButton_ = 0, escapeButton_ = 0;
    bool forwardKeys_ = false;
    std::function<void(int)> answered_;
    // Keys whose press was passed on and whose release has not come yet.
    std::set<int> forwardedDown_;
    int repeats_ = 1;
    bool asking_ = false; // a save panel's question waits for its answer
    int questionId_ = 0;  // that question's window
    Skin* skin_ = nullptr;
    SkinWindow* window_ = nullptr;
    SkinListBox* files_ = nullptr;     // owned by its object
    SkinListBox* typesList_ = nullptr; // owned by its object
    // Null before open and again after finish, so it also tells whether there is a window to stop.
    ListBoxView* view_ = nullptr;
    // A finished panel stays in gPanels until collect, since finish can run inside the panel's own
    // event handlers.
    bool finished_ = false;
};

std::vector<std::unique_ptr<DialogPanel>> gPanels; // open and finished (collect deletes the finished)
// This id and the notice's may belong to a panel that has closed meanwhile, so they are read
// through livePanel.
int gRequestPanel = 0;                              // the window of the newest request
int gNoticePanel = 0;                               // the notice on screen
// While it is above 0, collect deletes nothing.
int gWaiting = 0;                                   // questions waiting for their answer (nested)

struct tWaitingNotice {
    std::string title, text;
    int repeats = 1;
};
std::vector<tWaitingNotice> gNotices; // oldest first, at most dialogs::kWaitingNoticesKept
long gNoticesNotShown = 0;             // pushed out of the queue by newer ones, since the start

DialogPanel* livePanel(int id) {
    if (id == 0) return nullptr;
    // A finished panel counts as gone even while it is still in gPanels. Callbacks therefore hold
    // ids and ask here before they touch a panel.
    for (const auto& panel : gPanels)
        if (panel->id() == id && !panel->finished()) return panel.get();
    return nullptr;
}

// Opens a panel and keeps it; its id, or 0 when it cannot open (it then
// finishes at once: a message's answer is -1).
int openPanel(std::unique_ptr<DialogPanel> panel) {
    const bool opened = panel->open();
    // The address stays valid after the move: the vector moves the owning pointers, not the
    // panels.
    DialogPanel* kept = panel.get();
    gPanels.push_back(std::move(panel));
    if (opened) return kept->id();
    std::fprintf(stderr, "vellmix: cannot open the dialog window\n");
    // Closing runs the callback with -1, so the one who asked gets an answer even though no window
    // appeared. collect deletes the panel later.
    kept->close();
    return 0;
}

void retireRequestPanel() {
    // A question closed this way counts as "no", which runs no action.
    if (DialogPanel* panel = livePanel(gRequestPanel)) panel->close();
    gRequestPanel = 0;
}

void answerRequest(int id, const tCommand& command, const std::string& answer) {
    SkinInterface* core = dialogs::hooks().core ? dialogs::hooks().core() : nullptr;
    // A newer request replaced this one: its answer would run the newer
    // request's action.
    if (!core || id != gRequestId || pendingCommandOf(core) != command) return;
    core->handleInputBox(answer);
}

int askInWindow(const std::string& title, const std::string& message, std::function<void(bool)> answered) {
    // Return chooses button 1, "Yes", and Escape button 0, "No". A window closed without a choice
    // gives -1, which the callback below also reports as no.
    tMessage question{title, message, {"No", "Yes"}, 1, 0, false, nullptr};
    question.answered = [answered = std::move(answered)](int button) {
        if (answered) answered(button == 1);
    };
    return openPanel(std::make_unique<DialogPanel>(std::move(question)));
}

// The desktop's message boxes as our windows: one button is a notice (shown
// without waiting: "Ok" is the answer at once), more are a question waited
// for in frames of its own; SDL's modal box where frames cannot run.
class ShellAlerts : public AlertService {
public:
    bool replaceNotice(const std::string& title, const std::string& newTitle, const std::string& text) override {
        return dialogs::replaceNotice(title, newTitle, text);
    }
    int ask(const tAlert& alert) override {
        if (alert.buttons.size() <= 1) {
            // The caller goes on at once with answer 0 while the notice still waits in the queue
            // to be shown.
            dialogs::notify(alert.title, alert.text);
            return 0;
        }
        // Differs from the button indexes, which start at 0, and from -1, which means closed
        // without a choice.
        int chosen = -2; // still waiting
        tMessage question{alert.title, alert.text, alert.buttons, alert.returnButton, alert.escapeButton, false,
                          [&chosen](int button) { chosen = button; }};
        const int id = openPanel(std::make_unique<DialogPanel>(std::move(question)));
        // Null when the window could not open. chosen is then already -1, but waited stays false,
        // so the SDL box asks instead.
        DialogPanel* panel = livePanel(id);
        // Counted round the wait, so that a collect during those frames does not delete the panel
        // being waited for. A counter, not a flag, because one question can come up within
        // another.
        ++gWaiting;
        const bool waited = panel && dialogs::hooks().waitFor &&
                            dialogs::hooks().waitFor([&chosen] { return chosen != -2; }, panel->windowId());
        --gWaiting;
        // Unanswered (the program quits, or frames cannot run here): the
        // window closes, which answers -1 while `chosen` still exists.
        if (DialogPanel* open = livePanel(id)) open->close();
        // The result can be -1 here, when the user closed the window without a button.
        if (waited) return chosen;
        SdlAlertService box;
        return box.ask(alert);
    }
};

ShellAlerts gShellAlerts;
AlertService* gDesktopAlerts = nullptr; // the service ours replaced

} // namespace

namespace dialogs {

tHooks& hooks() {
    // The defaults, which callers can replace through the returned reference. waitFor starts
    // empty, so until it is set a question with several buttons goes to the SDL box.
    static tHooks installed{[]() -> SkinInterface* { return frontend::interface; }, askInWindow, nullptr,
                            [](const std::string& line) {
                                if (frontend::vlx) frontend::vlx->log(line);
                            }};
    return installed;
}

int currentRequest() { return gRequestId; }

void closeAll() {
    // Waiting notices are dropped first, so none of them can come up after the windows are closed.
    // Open questions are answered with -1 by finish.
    gNotices.clear();
    for (const auto& panel : gPanels) panel->close();
    gRequestPanel = gNoticePanel = 0;
    collect();
}

void collect() {
    if (gWaiting > 0) return; // the waiting question's panel stays
    // Panels are deleted here and not in finish, because finish may be running inside a handler of
    // the very panel.
    gPanels.erase(std::remove_if(gPanels.begin(), gPanels.end(), [](const auto& p) { return p->finished(); }),
                  gPanels.end());
}

SkinWindow* openPanelWindow() {
    DialogPanel* panel = livePanel(gRequestPanel);
    return panel ? panel->window() : nullptr;
}

void notify(const std::string& title, const std::string& text) {
    // The same notice is counted and not queued again, first against the one on screen and then
    // against those waiting. Title and text must both match.
    if (DialogPanel* shown = livePanel(gNoticePanel); shown && shown->shows(title, text)) {
        shown->repeated();
        return;
    }
    for (tWaitingNotice& waiting : gNotices)
        if (waiting.title == title && waiting.text == text) {
            ++waiting.repeats;
            return;
        }
    // Only queued here; showWaitingNotice opens the window.
    gNotices.push_back({title, text, 1});
    // A flood of different notices would keep the DJ closing boxes long
    // after the cause: the newest few wait, the oldest goes to the log only.
    while (gNotices.size() > kWaitingNoticesKept) {
        // Copied before it is erased, because the log line below still needs its texts.
        const tWaitingNotice dropped = gNotices.front();
        gNotices.erase(gNotices.begin());
        ++gNoticesNotShown;
        if (hooks().log)
            hooks().log("Notice not shown (" + std::to_string(gNoticesNotShown) +
                        " so far: more came at once than are kept on screen): " + dropped.title +
                        (dropped.repeats > 1 ? " (" + std::to_string(dropped.repeats) + " times)" : "") + ": " +
                        dropped.text);
    }
}

bool replaceNotice(const std::string& title, const std::string& newTitle, const std::string& text) {
    if (newTitle.empty()) {
        // Withdrawn: what it told is over, and nothing takes its place.
        const size_t before = gNotices.size();
        // An empty new title means withdrawal: all waiting notices of the title go, whatever their
        // text. The result tells whether there was anything to take back.
        gNotices.erase(std::remove_if(gNotices.begin(), gNotices.end(),
                                      [&](const tWaitingNotice& n) { return n.title == title; }),
                       gNotices.end());
        bool withdrawn = gNotices.size() != before;
        if (DialogPanel* shown = livePanel(gNoticePanel); shown && shown->titled(title)) {
            shown->close();
            gNoticePanel = 0;
            withdrawn = true;
        }
        return withdrawn;
    }
    // The first waiting one takes the new text; later ones of the title go,
    // and so does the first when the new notice is on screen or waits already.
    DialogPanel* onScreen = livePanel(gNoticePanel);
    bool replaced = false;
    bool there = onScreen && onScreen->shows(newTitle, text);
    for (const tWaitingNotice& n : gNotices) there = there || (n.title == newTitle && n.text == text);
    // With A, B, A waiting and A replaced by C, the first A becomes C, B stays and the second A
    // goes, which leaves C, B. If C is on screen or waiting already, each A is just removed.
    for (auto it = gNotices.begin(); it != gNotices.end();) {
        if (it->title != title) {
            ++it;
        } else if (replaced || there) {
            it = gNotices.erase(it);
            replaced = true;
        } else {
            *it = {newTitle, text, 1};
            replaced = true;
            ++it;
        }
    }
    // One on screen closes, and the new one is the next shown.
    if (DialogPanel* shown = livePanel(gNoticePanel); shown && shown->titled(title)) {
        shown->close();
        gNoticePanel = 0;
        // The loop above may have put the new notice into the queue already. It is taken out and
        // put at the front, so it appears once and next: with A on screen and B, A waiting, the
        // queue goes from B, C to C, B.
        gNotices.erase(std::remove_if(gNotices.begin(), gNotices.end(),
                                      [&](const tWaitingNotice& n) { return n.title == newTitle && n.text == text; }),
                       gNotices.end());
        gNotices.insert(gNotices.begin(), {newTitle, text, 1});
        replaced = true;
    }
    return replaced;
}

void showWaitingNotice() {
    // One notice is on screen at a time; the next waits until that window is closed.
    if (livePanel(gNoticePanel) || gNotices.empty()) return;
    const tWaitingNotice next = gNotices.front();
    gNotices.erase(gNotices.begin());
    // The single button answers both Return and Escape. The flag marks a notice, so its other keys
    // go on to the main window.
    tMessage notice{next.title, next.text, {"OK"}, 0, 0, true, nullptr};
    gNoticePanel = openPanel(std::make_unique<DialogPanel>(std::move(notice)));
    if (DialogPanel* shown = livePanel(gNoticePanel))
        for (int i = 1; i < next.repeats; ++i) shown->repeated();
}

SkinWindow* noticeWindow() {
    DialogPanel* panel = livePanel(gNoticePanel);
    return panel ? panel->window() : nullptr;
}

int noticeRepeats() {
    DialogPanel* panel = livePanel(gNoticePanel);
    return panel ? panel->repeats() : 0;
}

size_t waitingNotices() { return gNotices.size(); }

void installAlertService() {
    tDesktopServices services = installedDesktopServices();
    // A second installation would store our own service as the one replaced, and
    // removeAlertService could then no longer bring back the earlier one.
    if (services.alerts == &gShellAlerts) return;
    gDesktopAlerts = services.alerts;
    // Only the alerts are exchanged; the other services are put back as they were read.
    services.alerts = &gShellAlerts;
    installDesktopServices(services);
}

void removeAlertService() {
    tDesktopServices services = installedDesktopServices();
    // If another service has taken our place since, it is left alone.
    if (services.alerts != &gShellAlerts) return;
    services.alerts = gDesktopAlerts;
    installDesktopServices(services);
}

} // namespace dialogs

void shellShowDialog(const tSkinDialogRequest& request) {
    // Raised before the old panel is closed, so an answer which that panel still gives carries an
    // outdated number and is refused.
    const int id = ++gRequestId;
    retireRequestPanel(); // a newer request replaces an unanswered one
    SkinInterface* core = dialogs::hooks().core ? dialogs::hooks().core() : nullptr;
    if (!core) return;
    const tCommand command{request.value, request.specifier, request.player};
    if (request.kind == kKindQuestion) {
        if (!dialogs::hooks().ask) return;
        gRequestPanel = dialogs::hooks().ask(request.title, request.message, [id, command](bool yes) {
            // "No" and closing the window send nothing to the core; its action simply does not
            // run.
            if (yes) answerRequest(id, command, "Yes");
        });
        return;
    }
    // Other kinds open nothing, though the earlier request's window is already closed by then.
    if (request.kind < kKindInput || request.kind > kKindFolder) return;
    // 0 when the window cannot open; no answer is sent to the core then.
    gRequestPanel = openPanel(std::make_unique<DialogPanel>(id, request.kind, request.message, request.title,
                                                            request.defaultValue, request.defaultFolder,
                                                            request.fileTypes, command));
}
