// The program's dialogs (see DialogShell.h).
#include "DialogShell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>

#include "FrontEndBridge.h"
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
#include "VellmixSkinInterface.h"
#include "modTools.h"

// ---- file types, folders, names ----

std::vector<tFileType> parseFileTypes(const std::string& text) {
    std::vector<tFileType> types;
    if (text.empty()) return types;
    const std::vector<std::string> parts = strsplit(text, "|");
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        types.push_back({parts[i], parts[i + 1].size() > 2 ? parts[i + 1].substr(2) : std::string()});
    return types;
}

namespace {

bool isFolderPath(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The extension after the name's last "." (not a leading one), lower case.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string();
    return strtolower(name.substr(dot + 1));
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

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
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.') continue;
            const std::string path = joinPath(folder, name);
            if (isFolderPath(path)) {
                folders.push_back({name, true});
                continue;
            }
            if (foldersOnly || !isRegularFile(path)) continue;
            const std::string extension = extensionOf(name);
            const bool wanted = types.empty() || std::any_of(types.begin(), types.end(), [&](const tFileType& t) {
                                    return strtolower(t.extension) == extension;
                                });
            if (wanted) files.push_back({name, false});
        }
        closedir(dir);
    }
    auto byName = [](const tFolderEntry& a, const tFolderEntry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    std::vector<tFolderEntry> rows;
    if (parentOf(folder) != folder) rows.push_back({"..", true});
    rows.insert(rows.end(), folders.begin(), folders.end());
    rows.insert(rows.end(), files.begin(), files.end());
    return rows;
}

std::string withExtension(const std::string& name, const std::string& extension) {
    if (extension.empty() || !extensionOf(name).empty()) return name;
    return name + "." + extension;
}

namespace {

// The dialog skin's own value words (above every code of the core's).
enum DialogValue {
    kValueMessage = 9001, // the question or prompt
    kValueField,          // the text being typed (input, file name)
    kValueOK,
    kValueCancel,
    kValueFiles,          // the panel's list of the folder
    kValueTypes,          // the file types to choose from
    kValueFolder,         // the folder shown
    kValueLabel,          // a constant caption (the specifier)
};
struct tDialogWord {
    const char* name;
    int code;
};
constexpr tDialogWord kDialogWords[] = {
    {"dialogmessage", kValueMessage}, {"dialogfield", kValueField}, {"dialogok", kValueOK},
    {"dialogcancel", kValueCancel},   {"dialogfiles", kValueFiles}, {"dialogtypes", kValueTypes},
    {"dialogfolder", kValueFolder},   {"dialoglabel", kValueLabel},
};

constexpr int kKeyReturn = 0x24, kKeyEnter = 0x4C, kKeyEscape = 0x35;
constexpr int kButtonDouble = 4;

// The pending action a request's answer runs.
struct tCommand {
    int value = 0;
    std::string specifier;
    int player = 0;
    bool operator==(const tCommand&) const = default;
};

tCommand pendingCommandOf(SkinInterface* core) {
    if (!core) return {};
    const tSkinDialogRequest request = core->pendingDialog();
    return {request.value, request.specifier, request.player};
}

int gRequestId = 0;

// ---- the skin of one dialog window ----

std::string colorXML(const char* element, int r, int g, int b) {
    return std::string("<") + element + "><r>" + std::to_string(r) + "</r><g>" + std::to_string(g) + "</g><b>" +
           std::to_string(b) + "</b></" + element + ">";
}

std::string positionXML(int x, int y, int w, int h) {
    return "<position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height></position>";
}

std::string objectXML(const char* name, const char* type, const char* value, int x, int y, int w, int h,
                      const std::string& extra = "") {
    return std::string("<object><name>") + name + "</name><type>" + type + "</type><value>" + value + "</value>" +
           positionXML(x, y, w, h) + "<font>default</font>" + extra + "</object>";
}

std::string buttonXML(const char* name, const char* value, const char* caption, int x, int y) {
    return objectXML(name, "button", value, x, y, 90, 28,
                     std::string("<drawtype>5</drawtype><tooltip>*-*") + caption +
                         "</tooltip><left-action>default</left-action>" + colorXML("color", 230, 232, 236) +
                         colorXML("color2", 255, 255, 255));
}

std::string textXML(const char* name, const char* value, int x, int y, int w, int h, const std::string& label = "") {
    return objectXML(name, "text", value, x, y, w, h,
                     "<drawtype>0</drawtype>" + colorXML("color", 230, 232, 236) +
                         (label.empty() ? std::string() : "<valuespecifier>" + label + "</valuespecifier>"));
}

// A list takes presses and double clicks.
const char* const kListActions = "<left-action>default</left-action><doubleclick-action>default</doubleclick-action>";

// Kinds: 1 input, 2 save, 3 open, 4 folder.
struct tLayout {
    int width, height;
};

tLayout layoutFor(int kind) { return kind == 1 ? tLayout{440, 130} : tLayout{560, 440}; }

std::string dialogSkinText(int kind, bool withTypes) {
    const tLayout size = layoutFor(kind);
    std::string objects;
    if (kind == 1) {
        objects += textXML("message", "dialogmessage", 12, 10, 416, 40);
        objects += objectXML("field", "textbox", "dialogfield", 12, 54, 416, 24,
                             colorXML("color", 20, 20, 20) + colorXML("color2", 250, 250, 250));
        objects += buttonXML("cancel", "dialogcancel", "Cancel", 242, 92);
        objects += buttonXML("ok", "dialogok", "OK", 338, 92);
    } else {
        const int listWidth = withTypes ? 370 : 536;
        objects += textXML("message", "dialogmessage", 12, 8, 536, 20);
        objects += textXML("folder", "dialogfolder", 12, 30, 536, 18);
        objects += objectXML("files", "listbox", "dialogfiles", 12, 52, listWidth, 300,
                             kListActions);
        if (withTypes)
            objects += objectXML("types", "listbox", "dialogtypes", 390, 52, 158, 300, kListActions);
        if (kind == 2) {
            objects += textXML("namelabel", "dialoglabel", 12, 364, 56, 24, "Name:");
            objects += objectXML("field", "textbox", "dialogfield", 70, 362, 478, 24,
                                 colorXML("color", 20, 20, 20) + colorXML("color2", 250, 250, 250));
        }
        objects += buttonXML("cancel", "dialogcancel", "Cancel", 362, 400);
        objects += buttonXML("ok", "dialogok", "OK", 458, 400);
    }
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
    if (!main) return false;
    SDL_GetWindowPosition(main, x, y);
    SDL_GetWindowSize(main, w, h);
    return *w > 0 && *h > 0;
}

// One open dialog window: its skin, the interface that serves the skin's
// objects, and the request it answers.
class DialogPanel : public SkinInterface {
public:
    DialogPanel(int id, int kind, const std::string& message, const std::string& title,
                const std::string& defaultValue, const std::string& defaultFolder, const std::string& fileTypes,
                tCommand command)
        : id_(id), kind_(kind), message_(message), title_(title), field_(defaultValue),
          types_(parseFileTypes(fileTypes)), command_(std::move(command)) {
        folder_ = defaultFolder;
        if (kind_ == 4 && folder_.empty()) folder_ = defaultValue;
        if (folder_.empty() || !isFolderPath(folder_)) folder_ = homeFolder();
        if (kind_ == 4 || kind_ == 3) field_.clear();
    }
    ~DialogPanel() override {
        if (view_) view_->onStop = nullptr;
        delete skin_;
    }

    // Loads the dialog skin and opens its window; false when it cannot.
    bool open() {
        const std::string folder = getTempItemsFolder();
        if (folder.empty()) return false;
        const std::string path = folder + "dialog" + std::to_string(id_) + ".xml";
        const std::string text = dialogSkinText(kind_, !types_.empty() && kind_ != 4);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !written) return false;
        programFolder = folder; // no support windows of the program in a dialog
        skin_ = new Skin(this);
        const bool loaded = skin_->loadSkin(path);
        std::remove(path.c_str());
        if (!loaded) return false;
        window_ = skin_->getWindow("dialog");
        if (!window_) return false;
        for (SkinWindow* w : skin_->windows)
            for (SkinWindowStateInfo& state : w->states) state.shown = false;
        refill();
        tagRECT visible{};
        getScreenSize(0, true, &visible);
        SkinWindowStateInfo& state = window_->states[0];
        state.separateWindow = true;
        state.shown = true;
        state.posX = float(int(visible.left + (float(visible.right - visible.left) - window_->width) * 0.5f));
        state.posY = float(int((float(visible.bottom - visible.top) - window_->height) * 0.3f));
        // A file panel is a sheet of the main window: it hangs from the
        // window's top edge, centred on it (the text input box stays centred
        // on the screen).
        if (int x = 0, y = 0, w = 0, h = 0; kind_ != 1 && mainWindowPlace(&x, &y, &w, &h)) {
            state.posX = float(x + (w - int(window_->width)) / 2);
            state.posY = float(y - visible.top);
        }
        // The text field (or the list) takes the keys.
        skin_->focusWindow = window_;
        skin_->focusPlayer = 0;
        SkinObject* field = objectNamed("field");
        window_->focusObject[0] = field ? field : objectNamed("files");
        view_ = separatewindows::show(window_, 0, int(state.posX), int(state.posY), int(window_->width),
                                      int(window_->height), true, windowTitle().c_str());
        if (!view_) return false;
        view_->onStop = [this] { finish(); };
        if (field)
            if (SkinTextBox* box = SkinTextBox::obtain(this, field, 0)) box->selectAll();
        return true;
    }

    // Closes the window without an answer.
    void close() {
        if (view_) view_->stopDrawing();
        finish();
    }
    bool finished() const { return finished_; }
    int id() const { return id_; }
    SkinWindow* window() const { return window_; }

    // ---- the dialog skin's values ----
    int getValue(const std::string& name) override {
        const std::string lower = strtolower(name);
        for (const tDialogWord& word : kDialogWords)
            if (lower == word.name) return word.code;
        return SkinInterface::getValue(name);
    }
    std::string getValueStr(int value, const std::string* specifier, int player) override {
        switch (value) {
        case kValueMessage: return message_;
        case kValueField: return field_;
        case kValueFolder: return folder_;
        case kValueLabel: return specifier ? *specifier : std::string();
        case kValueOK: return "OK";
        case kValueCancel: return "Cancel";
        default: return SkinInterface::getValueStr(value, specifier, player);
        }
    }
    bool getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) override {
        if (value >= kValueMessage && value <= kValueLabel) return false;
        return SkinInterface::getValueBool(value, specifier, player, window);
    }
    void setValueStr(int value, const std::string* specifier, int player, const std::string& text) override {
        if (value == kValueField) {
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
        if (state->control) return dynamic_cast<SkinListBox*>(state->control);
        auto* list = new SkinListBox(this, object->rect, object);
        state->control = list; // the object owns it
        list->setColumns({"Name"});
        if (skin) {
            list->setFont(skin->getFontHandle("default"));
            list->setFontBold(skin->getFontHandle("defaultbold"));
        }
        (object->value == kValueFiles ? files_ : typesList_) = list;
        fillList(object->value);
        return list;
    }

    // ---- input ----
    void handleMouseClick(SkinObject* object, float x, float y, int action, int button, int modifiers,
                          SkinWindow* window, int eventPlayer, bool up) override {
        SkinInterface::handleMouseClick(object, x, y, action, button, modifiers, window, eventPlayer, up);
        if (!object || !up || object->type != SKINTYPE_BUTTON) return;
        if (object->value == kValueOK) accept();
        if (object->value == kValueCancel) close();
    }
    bool handleKeyPress(SkinObject* object, int keyCode, const std::string& characters, bool up,
                        int player) override {
        const bool onList = object && object->type == SKINTYPE_LISTBOX;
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
                chosenType_ = row;
                refill();
            }
            return;
        }
        if (list->value != kValueFiles || row < 0 || row >= int(entries_.size())) return;
        const tFolderEntry entry = entries_[size_t(row)];
        if (!entry.folder && kind_ == 2) field_ = entry.name;
        if (button != kButtonDouble) return;
        if (entry.folder) {
            folder_ = entry.name == ".." ? parentOf(folder_) : joinPath(folder_, entry.name);
            refill();
            return;
        }
        accept();
    }

    // The answer: OK, Return or a double click on a file.
    void accept() {
        if (finished_) return;
        std::string answer;
        switch (kind_) {
        case 1:
            answer = field_;
            break;
        case 2: {
            const std::string name = strtrim(field_);
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
            const std::string extension =
                chosenType_ >= 0 && chosenType_ < int(types_.size()) ? types_[size_t(chosenType_)].extension : "";
            answer = joinPath(folder_, withExtension(name, extension));
            if (isFolderPath(answer)) return;
            if (FileExist(answer) &&
                !(dialogs::hooks().askYesNo &&
                  dialogs::hooks().askYesNo(windowTitle(), "\"" + getFileName(answer) +
                                                               "\" already exists. Do you want to replace it?")))
                return;
            break;
        }
        case 3: {
            const tFolderEntry* entry = selectedEntry();
            if (!entry) return;
            if (entry->folder) {
                folder_ = entry->name == ".." ? parentOf(folder_) : joinPath(folder_, entry->name);
                refill();
                return;
            }
            answer = joinPath(folder_, entry->name);
            break;
        }
        case 4:
            answer = folder_;
            break;
        default:
            return;
        }
        const int id = id_;
        const tCommand command = command_;
        close();
        SkinInterface* core = dialogs::hooks().core ? dialogs::hooks().core() : nullptr;
        // A newer request replaced this one: its answer would run the newer
        // request's action.
        if (!core || id != gRequestId || pendingCommandOf(core) != command) return;
        core->handleInputBox(answer);
    }

private:
    static std::string homeFolder() {
        const char* home = std::getenv("HOME");
        return home && *home ? std::string(home) : std::string("/");
    }
    std::string windowTitle() const {
        if (!title_.empty()) return title_;
        if (kind_ != 1 && !message_.empty()) return message_;
        static const char* const kTitles[] = {"Question", "Input", "Save", "Open", "Choose a folder"};
        return kind_ >= 0 && kind_ <= 4 ? kTitles[kind_] : "Vellmix";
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
    const tFolderEntry* selectedEntry() {
        if (!files_) return nullptr;
        std::lock_guard<std::recursive_mutex> guard(files_->lock);
        SkinListItem* row = files_->getSelectedItem(0);
        if (!row || row->index < 0 || row->index >= int(entries_.size())) return nullptr;
        return &entries_[size_t(row->index)];
    }
    void refill() {
        entries_ = listFolder(folder_, types_, kind_ == 4);
        if (window_) window_->setDirty(0, true);
        fillList(kValueFiles);
        fillList(kValueTypes);
    }
    void fillList(int value) {
        SkinListBox* list = value == kValueFiles ? files_ : typesList_;
        if (!list) return;
        std::lock_guard<std::recursive_mutex> guard(list->lock);
        list->clear();
        if (value == kValueFiles) {
            for (const tFolderEntry& entry : entries_)
                list->addRow({entry.folder && entry.name != ".." ? entry.name + "/" : entry.name}, nullptr);
        } else {
            for (const tFileType& type : types_) list->addRow({type.name}, nullptr);
            if (chosenType_ >= 0 && chosenType_ < list->getNbItems())
                list->selectItem(list->getRow(unsigned(chosenType_)), false);
        }
        list->setDirty(true);
    }
    void finish() {
        if (finished_) return;
        finished_ = true;
        view_ = nullptr;
    }

    int id_;
    int kind_;
    std::string message_, title_, field_, folder_;
    std::vector<tFileType> types_;
    int chosenType_ = 0;
    std::vector<tFolderEntry> entries_;
    tCommand command_;
    Skin* skin_ = nullptr;
    SkinWindow* window_ = nullptr;
    SkinListBox* files_ = nullptr;     // owned by its object
    SkinListBox* typesList_ = nullptr; // owned by its object
    ListBoxView* view_ = nullptr;
    bool finished_ = false;
};

std::unique_ptr<DialogPanel> gPanel;
std::vector<std::unique_ptr<DialogPanel>> gFinished;

void retirePanel() {
    if (!gPanel) return;
    gPanel->close();
    gFinished.push_back(std::move(gPanel));
}

bool askWithMessageBox(const std::string& title, const std::string& message) {
    tAlert alert;
    alert.title = title;
    alert.text = message; // plain text: never read as a format
    alert.buttons = {"No", "Yes"};
    alert.returnButton = 1;
    alert.escapeButton = 0;
    SdlAlertService box;
    return box.ask(alert) == 1;
}

} // namespace

namespace dialogs {

tHooks& hooks() {
    static tHooks installed{[]() -> SkinInterface* { return frontend::interface; }, askWithMessageBox};
    return installed;
}

int currentRequest() { return gRequestId; }

void closeAll() {
    retirePanel();
    collect();
}

void collect() {
    if (gPanel && gPanel->finished()) gFinished.push_back(std::move(gPanel));
    gFinished.clear();
}

SkinWindow* openPanelWindow() { return gPanel && !gPanel->finished() ? gPanel->window() : nullptr; }

} // namespace dialogs

void shellShowDialog(const tSkinDialogRequest& request) {
    const int id = ++gRequestId;
    retirePanel(); // a newer request replaces an unanswered one
    SkinInterface* core = dialogs::hooks().core ? dialogs::hooks().core() : nullptr;
    if (!core) return;
    const tCommand command{request.value, request.specifier, request.player};
    if (request.kind == 0) {
        const bool yes = dialogs::hooks().askYesNo && dialogs::hooks().askYesNo(request.title, request.message);
        if (yes && id == gRequestId && pendingCommandOf(core) == command) core->handleInputBox("Yes");
        return;
    }
    if (request.kind < 1 || request.kind > 4) return;
    auto panel = std::make_unique<DialogPanel>(id, request.kind, request.message, request.title,
                                               request.defaultValue, request.defaultFolder, request.fileTypes,
                                               command);
    if (!panel->open()) {
        std::fprintf(stderr, "vellmix: cannot open the dialog window\n");
        gFinished.push_back(std::move(panel));
        return;
    }
    gPanel = std::move(panel);
}
