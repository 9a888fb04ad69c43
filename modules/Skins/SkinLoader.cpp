// Loading a skin description file, the built-in windows, and the
// window-loading threads that build and rescale windows and pictures in
// parallel (see Skin.h).
//
// Threads: loadSkin and resizeSkin run on their caller's thread (the main
// thread; at the program's start, the thread that builds the core loads the
// first skin while the window is made, before the main thread takes it);
// window building and rescaling run on a small pool of
// "LoadWindowThread" threads, one per processor at most, which take their
// tasks from one process-wide queue under cs_windowCreation. The callers
// wait on a condition until the pool has ended.
#include "Skin.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>

#include "DesktopServices.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "SkinColor.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinScript.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "modTools.h"

std::string Skin::picCacheDir;
int Skin::nbCores = 2;

namespace {

constexpr size_t kMaxIncludes = 256;
constexpr size_t kMaxSkinText = size_t(16) << 20;

// One task of the window-loading pool.
struct tSkinLoadThreadTask {
    int kind = 0;            // 0 build a window, 1 rescale a window, 2 rescale a picture
    std::string windowText;  // kind 0
    std::string name;        // kind 0: given name, empty when the text names it
    int order = 0;           // kind 0: place in the file
    SkinWindow* window = nullptr; // kind 1
    CPicture* picture = nullptr;  // kind 2
    Skin* skin = nullptr;
};

std::deque<std::unique_ptr<tSkinLoadThreadTask>> skinThreadQueue; // under cs_windowCreation
int skinThreadCount = 0;                                          // under cs_windowCreation
std::condition_variable_any poolEnded;                            // signalled when the count reaches 0

// Windows built by the pool, with their place in the file, until the loader
// puts them into the window list in file order.
struct BuiltWindow {
    Skin* skin;
    int order;
    SkinWindow* window;
};
std::vector<BuiltWindow> builtWindows; // under cs_windowCreation

void rescalePicture(Skin* skin, CPicture* picture);

void* loadWindowThread(void*) {
    for (;;) {
        std::unique_ptr<tSkinLoadThreadTask> task;
        {
            std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
            if (skinThreadQueue.empty()) {
                // Ending and the empty check are one locked step, so a task
                // queued meanwhile either finds this thread or starts another.
                if (--skinThreadCount == 0) poolEnded.notify_all();
                return nullptr;
            }
            task = std::move(skinThreadQueue.front());
            skinThreadQueue.pop_front();
        }
        switch (task->kind) {
        case 0: {
            SkinWindow* window = task->name.empty() ? new SkinWindow(task->skin, &task->windowText)
                                                    : new SkinWindow(task->skin, &task->windowText, task->name);
            std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
            builtWindows.push_back({task->skin, task->order, window});
            break;
        }
        case 1:
            task->window->resizeObjects(task->skin->pendingZoom);
            break;
        case 2:
            rescalePicture(task->skin, task->picture);
            break;
        default:
            break;
        }
    }
}

void addWindowThreadTask(std::unique_ptr<tSkinLoadThreadTask> task) {
    std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
    skinThreadQueue.push_back(std::move(task));
    // With one core a thread would only take turns with the loading thread,
    // which waits for the pool: the queue is carried out in waitForPool.
    if (Skin::nbCores > 1 && skinThreadCount < Skin::nbCores) {
        ++skinThreadCount;
        THREAD_HANDLE handle = createThread(loadWindowThread, nullptr, 0, "LoadWindowThread");
        if (handle) {
            pthread_detach(*handle);
            delete handle;
        } else if (--skinThreadCount == 0) {
            // No thread could start: carry the queue out here.
            ++skinThreadCount;
            loadWindowThread(nullptr);
        }
    }
}

void waitForPool() {
    std::unique_lock<std::recursive_mutex> lock(cs_windowCreation);
    if (skinThreadCount == 0 && !skinThreadQueue.empty()) {
        ++skinThreadCount;
        lock.unlock();
        loadWindowThread(nullptr);
        lock.lock();
    }
    poolEnded.wait(lock, [] { return skinThreadCount == 0; });
}

// Keeps only letters, digits, "_" and "-" (a skin name goes into file names).
std::string fileSafe(const std::string& text) {
    std::string out;
    for (char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            out += c;
    return out;
}

time_t modifiedTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

void rescalePicture(Skin* skin, CPicture* picture) {
    const double z = skin->zoom, p = skin->pendingZoom;
    const std::string source = picture->fileName;
    std::string cacheFile;
    if (!Skin::picCacheDir.empty() && !source.empty()) {
        const std::string key = strreplace(strreplace(strreplace(source, "/", "_"), ":", "_"), ".", "_");
        cacheFile = Skin::picCacheDir + "/" + fileSafe(skin->skinName) + "_resized_" + key +
                    intToStr(int(p * 1024)) + ".bmp";
        if (isRegularFile(cacheFile) && modifiedTime(cacheFile) >= modifiedTime(source)) {
            CPicture cached;
            if (cached.load(cacheFile) && cached.width > 0) {
                const int mode = picture->mode;
                picture->load(cacheFile);
                if (picture->mode == TRANSPARENCY_OPAQUE) picture->mode = mode;
                return;
            }
        }
    }
    const int w = int(picture->width * p / z + 0.5), h = int(picture->height * p / z + 0.5);
    if (picture->width <= 0 || picture->height <= 0 || w <= 0 || h <= 0) return;
    std::unique_ptr<CPicture> scaled(picture->resizeBest(w, h, 2));
    if (!scaled) return;
    const int mode = picture->mode;
    picture->create(scaled->width, scaled->height);
    std::copy(scaled->pixels, scaled->pixels + size_t(w) * size_t(h) * 4, picture->pixels);
    picture->mode = mode;
    picture->fileName.clear();
    picture->uploadPending = true;
    if (!cacheFile.empty()) picture->saveToBMP(cacheFile);
}

// The folder that holds a path's file or folder, with "/".
std::string folderOf(const std::string& path) { return getFilePath(path); }

// The canonical form of a path, "" when it does not exist.
std::string canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out = resolved;
    free(resolved);
    return out;
}

// The path with "." and ".." steps taken out by their names alone (no link
// is followed); "" when ".." climbs above the root.
std::string lexicallyNormal(const std::string& path) {
    std::vector<std::string> kept;
    for (const std::string& part : strsplit(path, "/")) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (kept.empty()) return std::string();
            kept.pop_back();
        } else {
            kept.push_back(part);
        }
    }
    std::string out;
    for (const std::string& part : kept) out += "/" + part;
    return out + "/";
}

bool below(const std::string& path, const std::string& root) {
    return !root.empty() && path.compare(0, root.size(), root) == 0;
}

// Where includes may come from: the folder of the skin file and the skin's
// own folder, each as the links they pass through lead (a skin folder that
// is a link to elsewhere is the user's choice). The skin's folder counts only
// when, as named, it lies inside the folder of the skin file: a "folder"
// element cannot widen the roots.
std::vector<std::string> includeRoots(const std::string& skinFileFolder, const std::string& skinFolder) {
    std::vector<std::string> roots;
    for (const std::string& folder : {skinFileFolder, skinFolder}) {
        if (folder == skinFolder) {
            const std::string named = lexicallyNormal(skinFolder), base = lexicallyNormal(skinFileFolder);
            if (named.empty() || !below(named, base)) continue;
        }
        std::string root = canonical(folder);
        if (root.empty()) continue;
        if (root.back() != '/') root += "/";
        roots.push_back(root);
    }
    return roots;
}

// Substitutes every "include" element in document order, nested ones too. A
// missing or unreadable include (an empty element, a folder, a special or
// unreadable file) reads as empty text; one that leaves the roots or whose
// file is damaged (xmlfiles::fileDamage) refuses the skin.
bool substituteIncludes(std::string& text, std::string& lower, const std::string& skinFolder,
                        const std::vector<std::string>& roots, const std::string& skinPath, std::string* error) {
    size_t count = 0;
    size_t position = 0;
    for (;;) {
        size_t end = position;
        const std::string content = getXMLElementCIFast(text, lower, "include", position, &end);
        if (end == position) return true;
        const size_t start = lower.rfind("<include>", end - 1);
        if (++count > kMaxIncludes) {
            *error = "more than 256 includes (or an include cycle) in " + skinPath;
            return false;
        }
        const std::string relative = strreplace(content, "\\", "/");
        const std::string file = skinFolder + relative;
        std::string inserted;
        const std::string resolved = canonical(file);
        if (!resolved.empty()) {
            bool inside = false;
            for (const std::string& root : roots) inside = inside || below(resolved + "/", root);
            if (!inside) {
                *error = "include \"" + relative + "\" lies outside the skin's folder in " + skinPath;
                return false;
            }
            if (isRegularFile(resolved)) inserted = readFileContents(resolved);
            if (const std::string damage = xmlfiles::fileDamage(inserted); !damage.empty()) {
                *error = "the include " + resolved + " of " + skinPath + " " + damage;
                return false;
            }
        }
        if (text.size() - (end - start) + inserted.size() > kMaxSkinText) {
            *error = "more than 16 MiB of skin text with includes in " + skinPath;
            return false;
        }
        text.replace(start, end - start, inserted);
        lower.replace(start, end - start, strtolower(inserted));
        position = start; // the inserted text is searched too: nested includes in document order
    }
}

const char* const kTopLevelElements[] = {"folder", "include", "info", "general", "elements", "fonts", "colors",
                                         "songcolors", "playerwindow", "main", "fxwindow", "window", "playlist"};

const char* const kPopupTemplate =
    "<playlist-selected-back-color><r>45</r><g>85</g><b>225</b></playlist-selected-back-color>"
    "<playlist-background-color><r>255</r><g>255</g><b>255</b></playlist-background-color>"
    "<playlist-side-color><r>220</r><g>220</g><b>220</b></playlist-side-color>"
    "<playlist-font-color><r>0</r><g>0</g><b>0</b></playlist-font-color>"
    "<OBJECT><TYPE>ListBox</TYPE><VALUE>popupmenu</VALUE><POSITION><LEFT>0</LEFT><TOP>0</TOP>"
    "<WIDTHPRCNT>100</WIDTHPRCNT><HEIGHTPRCNT>100</HEIGHTPRCNT></POSITION><LEFT-ACTION>default</LEFT-ACTION>"
    "<RIGHT-ACTION>default</RIGHT-ACTION></OBJECT>";

} // namespace

bool Skin::loadSkin(const std::string& path) {
    lastError.clear();
    auto fail = [&](const std::string& message) {
        lastError = message;
        std::fprintf(stderr, "Skin not loaded: %s\n", message.c_str());
        return false;
    };
    if (isRightCI(path, ".zip")) return fail("a zip archive is no skin file: " + path);
    const double startTime = timeGetExactTime();
    if (!isRegularFile(path)) return fail("no such skin file: " + path);
    std::string text = readFileContents(path);
    filePath = path;
    if (text.empty()) return fail("the skin file is empty or unreadable: " + path);
    if (text.size() > kMaxSkinText) return fail("the skin file is larger than 16 MiB: " + path);
    // A skin cut short or with closing tags out of place would load with
    // windows and objects missing or merged, without a word: it is refused,
    // and the caller says what serves instead.
    if (const std::string damage = xmlfiles::fileDamage(text); !damage.empty())
        return fail("the skin file " + path + " " + damage);
    std::string lower = strtolower(text);
    bool anyElement = false;
    for (const char* element : kTopLevelElements)
        if (lower.find(std::string("<") + element + ">") != std::string::npos) anyElement = true;
    if (!anyElement) return fail("no skin elements in " + path);

    skinFolder = path.size() >= 4 ? path.substr(0, path.size() - 4) + "/" : path + "/";
    const std::string folder = getXMLElementCIFast(text, lower, "folder", std::string());
    if (!folder.empty()) skinFolder = getFilePath(path) + folder + "/";
    const std::vector<std::string> roots = includeRoots(folderOf(path).empty() ? "./" : folderOf(path), skinFolder);
    if (roots.empty()) return fail("the skin's folder cannot be resolved: " + path);
    std::string error;
    if (!substituteIncludes(text, lower, skinFolder, roots, path, &error)) return fail(error);

    auto block = [&](const char* name) { return getXMLElementCIFast(text, lower, name, std::string()); };
    auto inBlock = [](const std::string& blockText, const char* name, const char* fallback) {
        std::string blockLower = strtolower(blockText);
        return getXMLElementCIFast(blockText, blockLower, name, std::string(fallback));
    };
    const std::string info = block("info");
    skinName = inBlock(info, "name", "");
    minimalBuild = strToInt(inBlock(info, "minimalbuild", "2000"));
    const std::string general = block("general");
    players = strToInt(inBlock(general, "players", "2"));
    showBackground = strToBool(inBlock(general, "show-background", "true"));
    showEffects = strToBool(inBlock(general, "show-effects", "true"));
    designWidth = strToInt(inBlock(general, "resolution-width", "1024"));
    designHeight = strToInt(inBlock(general, "resolution-height", "768"));
    const std::string background = inBlock(general, "background", "");
    if (!background.empty()) backgroundPicture = loadPicture(background);

    std::string elements = block("elements");
    std::string elementsLower = strtolower(elements);
    CPicture* elementPicture = loadPicture(getXMLElementCIFast(elements, elementsLower, "picture", std::string()));
    if (elementPicture)
        for (const std::string& element : getXMLElementsCIFast(elements, elementsLower, "element"))
            imageElements.push_back(new SkinImageRef(elementPicture, &element));
    std::string fontBlock = block("fonts"), fontLower = strtolower(fontBlock);
    for (const std::string& font : getXMLElementsCIFast(fontBlock, fontLower, "font")) addFont(font);
    std::string colorBlock = block("colors"), colorLower = strtolower(colorBlock);
    for (const std::string& color : getXMLElementsCIFast(colorBlock, colorLower, "color"))
        colors.push_back(new SkinColor(color.c_str()));
    std::string songBlock = block("songcolors"), songLower = strtolower(songBlock);
    for (const std::string& color : getXMLElementsCIFast(songBlock, songLower, "songcolor"))
        songColors.push_back(new SkinColor(color.c_str()));

    // Windows, built in parallel, joined in file order.
    int order = 0;
    auto queueWindow = [&](const std::string& windowText, const std::string& windowName) {
        if (windowText.empty()) return;
        auto task = std::make_unique<tSkinLoadThreadTask>();
        task->kind = 0;
        task->windowText = windowText;
        task->name = windowName;
        task->order = order++;
        task->skin = this;
        addWindowThreadTask(std::move(task));
    };
    // The list is drawn in this order, so the effects windows come after the
    // browser: shown, they open over it (they are the ones shown and hidden
    // while playing; the browser fills the space under them).
    queueWindow(block("playerwindow"), "player");
    queueWindow(block("main"), "main");
    for (const std::string& window : getXMLElementsCIFast(text, lower, "window")) queueWindow(window, "");
    queueWindow(block("playlist"), "playlist");
    queueWindow(block("fxwindow"), "fx");
    waitForPool();
    {
        std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
        std::vector<BuiltWindow> mine;
        for (auto it = builtWindows.begin(); it != builtWindows.end();) {
            if (it->skin == this) {
                mine.push_back(*it);
                it = builtWindows.erase(it);
            } else {
                ++it;
            }
        }
        std::sort(mine.begin(), mine.end(), [](const BuiltWindow& a, const BuiltWindow& b) { return a.order < b.order; });
        for (const BuiltWindow& built : mine) windows.push_back(built.window);
    }

    if (SkinWindow* playlist = getWindow("playlist")) {
        playlist->ownTab()->addObjectFromXML(
            "<OBJECT><TYPE>ResizeWindow</TYPE><POSITION><XPRCNT>100</XPRCNT><YPRCNT>100</YPRCNT><WIDTH>-15</WIDTH>"
            "<HEIGHT>-15</HEIGHT></POSITION><LEFT-ACTION>default</LEFT-ACTION></OBJECT>");
        playlist->resize(playlist->width < 200 ? 1024 : playlist->width, playlist->height < 200 ? 400 : playlist->height);
    }
    createDefaultWindows(path);

    SkinWindow* playerWindow = getWindow("player");
    const int shownPlayers = std::clamp(players, 0, 4);
    for (SkinWindow* window : windows) {
        const std::string windowName = strtolower(window->name);
        if (windowName == "main" || windowName == "mixerwindow-1280" || windowName == "playlist") {
            window->states[0].shown = true;
        } else if (windowName == "player") {
            for (int p = 0; p < shownPlayers; ++p) window->states[p].shown = true;
        } else if (windowName == "fx" && showEffects) {
            for (int p = 0; p < shownPlayers; ++p) {
                SkinWindowStateInfo& state = window->states[p];
                state.separateWindow = true;
                if (state.posX == 0 && state.posY == 0 && playerWindow) {
                    state.posX = playerWindow->states[p].posX;
                    state.posY = playerWindow->states[p].posY + playerWindow->height;
                }
            }
        }
    }
    fixPlaylist();
    for (SkinWindow* window : windows)
        for (SkinTabGroup* group : window->tabGroups) group->setDefaultTab(true);
    if (!deferStartupScripts) runStartupScripts();
    loaded = true;
    std::printf("%.2f ms to load skin from %s\n", timeGetExactTime() - startTime, path.c_str());
    return true;
}

void Skin::runStartupScripts() {
    for (const char* startup : {"startup.djscript", "startup.vlxscript"})
        if (SkinScript* script = getScript(startup)) script->executeScript(false, 0, false, 0, 0);
}

void Skin::closeSkin() {
    if (!loaded) return;
    for (SkinWindow* window : windows) delete window;
    windows.clear();
    for (CPicture* picture : pictureCache) delete picture;
    pictureCache.clear();
    pictureKeys.clear();
    backgroundPicture = nullptr;
    for (auto* list : {&colors, &songColors})
        for (SkinColor* color : *list) delete color;
    colors.clear();
    songColors.clear();
    for (SkinFont* font : fonts) delete font;
    fonts.clear();
    for (SkinImageRef* ref : imageElements) delete ref;
    imageElements.clear();
    focusWindow = nullptr;
    loaded = false;
}

SkinWindow* Skin::getWindow(const std::string& windowName) const {
    for (SkinWindow* window : windows)
        if (window->name == windowName) return window;
    return nullptr;
}

void Skin::getBounds(float* boundsWidth, float* boundsHeight, float* boundsZoom) const {
    float w = 0, h = 0;
    for (SkinWindow* window : windows)
        for (const SkinWindowStateInfo& state : window->states) {
            if (!state.shown || state.separateWindow) continue;
            w = std::max(w, state.posX + window->width);
            h = std::max(h, state.posY + window->height);
            if (boundsZoom) *boundsZoom = float(window->displayZoom);
        }
    if (boundsWidth) *boundsWidth = w;
    if (boundsHeight) *boundsHeight = h;
}

void Skin::createDefaultWindows(const std::string& path) {
    std::string popupText = kPopupTemplate;
    SkinWindow* popup = new SkinWindow(this, &popupText, "_popupwindow");
    popup->states[0].separateWindow = true;
    windows.push_back(popup);

    // The "support" folder beside the folder that holds the skin file.
    std::string skinSide = getFilePath(path);
    while (!skinSide.empty() && skinSide.back() == '/') skinSide.pop_back();
    skinSide = getFilePath(skinSide) + "support/";
    const std::string programSide =
        (skinInterface ? skinInterface->programFolder : SkinInterface::getCurDir()) + "/support/";
    struct BuiltIn {
        const char* name;
        const char* file;
        bool programSupport;
    };
    const BuiltIn builtIns[] = {{"_options", "optionswindow.xml", true},
                                {"_tageditor", "tageditor.xml", true},
                                {"_purchasewindow", "purchasewindow.xml", false},
                                {"_shoutcast", "shoutcast.xml", true}};
    for (const BuiltIn& builtIn : builtIns) {
        if (SkinWindow* own = getWindow(builtIn.name)) {
            own->states[0].separateWindow = true;
            continue;
        }
        std::string file = skinSide + builtIn.file;
        if (!isRegularFile(file)) {
            if (!builtIn.programSupport) continue;
            file = programSide + builtIn.file;
            if (!isRegularFile(file)) continue;
        }
        std::string windowText = readFileContents(file);
        SkinWindow* window = new SkinWindow(this, &windowText, builtIn.name);
        window->states[0].separateWindow = true;
        windows.push_back(window);
    }
}

void Skin::fixPlaylist() {
    SkinInterface* ui = skinInterface;
    if (!ui) return;
    bool titleBar = false;
    struct MenuButton {
        const char* value;
        const char* tooltip;
    };
    const MenuButton menus[] = {{"addtoplaylistmenu", "*-*Add"},  {"playlistmenu", "*-*Playlist"},
                                {"cases", "*-*Case"},            {"autoadvance", "*-*AutoAdvance"},
                                {"modemenu", "*-*Mode"},         {"selectdrive", "*-*Select Drive..."},
                                {"favouritedirectories", "*-*Favourites..."}, {"sortmenu", "*-*Sort"}};
    const int searchField = ui->getValue("searchfield");
    for (SkinWindow* window : windows) {
        if (strtolower(window->name) != "playlist") continue;
        for (SkinTabGroup* group : window->tabGroups)
            for (SkinTab* tab : group->tabs)
                for (SkinObject* o : tab->objects) {
                    if (o->type == SKINTYPE_MOVEWINDOW) titleBar = true;
                    if (o->type == SKINTYPE_TEXT && searchField != 0 && o->value == searchField) {
                        o->type = SKINTYPE_TEXTBOX;
                        if (o->drawType < 0) o->drawType = 0;
                        o->leftAction = o->rightAction = o->doubleClickAction = SKINACTION_DEFAULT;
                    } else if (o->type == SKINTYPE_BUTTON && (o->drawType == -1 || o->drawType == 0)) {
                        o->drawType = 5;
                    } else if (o->type == SKINTYPE_PLAYLIST) {
                        o->leftAction = o->centerAction = o->rightAction = o->doubleClickAction = SKINACTION_DEFAULT;
                        if (o->value == SKINVALUE_MOVEABLE) {
                            o->type = SKINTYPE_MOVEABLE;
                        } else if (o->value == SKINVALUE_PLAYLIST || o->value == SKINVALUE_FOLDERSANDCASES ||
                                   o->value == SKINVALUE_FOLDERS || o->value == SKINVALUE_FILES) {
                            o->type = SKINTYPE_LISTBOX;
                        } else {
                            for (const MenuButton& menu : menus)
                                if (o->value == ui->getValue(menu.value)) {
                                    o->type = SKINTYPE_BUTTON;
                                    o->drawType = 5;
                                    o->tooltip = menu.tooltip;
                                }
                        }
                    }
                }
        if (!titleBar && strtolower(skinName) != "osla") {
            window->tabGroups[0]->tabs[0]->addObjectFromXML(
                "<OBJECT><TYPE>MoveWindow</TYPE><POSITION><X>0</X><Y>0</Y><WIDTHPRCNT>100</WIDTHPRCNT>"
                "<HEIGHT>25</HEIGHT></POSITION><LEFT-ACTION>default</LEFT-ACTION></OBJECT>");
            window->resize(window->width, window->height);
            titleBar = true;
        }
    }
}

void Skin::resizeSkin(double newZoom) {
    if (std::abs(newZoom - zoom) < 0.01) return;
    pendingZoom = newZoom;
    for (SkinWindow* window : windows) {
        auto task = std::make_unique<tSkinLoadThreadTask>();
        task->kind = 1;
        task->window = window;
        task->skin = this;
        addWindowThreadTask(std::move(task));
    }
    std::vector<CPicture*> pictures;
    {
        std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
        pictures = pictureCache;
    }
    for (CPicture* picture : pictures) {
        auto task = std::make_unique<tSkinLoadThreadTask>();
        task->kind = 2;
        task->picture = picture;
        task->skin = this;
        addWindowThreadTask(std::move(task));
    }
    for (SkinFont* font : fonts) {
        const double s = font->size, t = newZoom * s / zoom;
        font->changeFontSize(s > 0 ? int(t - s) : int(s - t));
    }
    waitForPool();
    zoom = newZoom;
}

Skin* Skin::loadNewSkin(SkinInterface* ui, const std::string& path, std::string* error) {
    Skin* current = ui ? ui->skin : nullptr;
    Skin* fresh = new Skin(ui); // makes itself the interface's skin while it loads
    const bool ok = fresh->loadSkin(path);
    if (ui) ui->skin = current;
    if (!ok) {
        if (error) *error = fresh->lastError;
        fresh->skinInterface = nullptr; // leave the interface's current skin alone
        delete fresh;
        return nullptr;
    }
    if (ui) ui->pendingSkin = fresh;
    return fresh;
}
