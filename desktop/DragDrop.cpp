// Drag and drop of the program windows (see DragDrop.h).
#include "DragDrop.h"

#include <cstdio>
#include <map>

#include "FrontEndBridge.h"
#include "InputBridge.h"
#include "SdlGLWindow.h"
#include "SeparateWindows.h"
#include "Skin.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

namespace {

const char* const kLocalFileUrl = "file://localhost";
const char* const kDeckWindowName = "player";
constexpr size_t kMaxDroppedUrl = 16 * 1024;

std::vector<std::string> gDragPaths; // the drag of files in progress; empty: none

void replaceEvery(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A digit of a percent escape: capital hex digits only, anything else 0.
int escapeDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Calls visit(window, player, x, y) for every copy drawn in the main view
// whose rectangle holds the main-view point (x, y from the top left), with
// the point relative to the copy (pixels; the window divides by its zoom).
template <class Visit> void forCopiesAt(double x, double y, Visit visit) {
    if (!frontend::vlx || !frontend::vlx->skin) return;
    frontend::forEachCopy(frontend::vlx->skin, x, y, [&](SkinWindow* w, int p, float rx, float ry, bool inside) {
        if (inside) visit(w, p, rx, ry);
    });
}

// The global pointer position relative to a window's top left.
void pointerIn(SDL_Window* window, float* x, float* y) {
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    if (window) SDL_GetWindowPosition(window, &wx, &wy);
    *x = float(gx - wx);
    *y = float(gy - wy);
}

// Per window: a drop opened by SDL_DROPBEGIN and whether its first file was used.
struct tDropState {
    bool used = false;
};
std::map<Uint32, tDropState> gDrops;

} // namespace

namespace frontend {

std::string decodeDragLocation(const std::string& location) {
    std::string text = location;
    replaceEvery(text, "%20", " ");
    if (!isLeft(text, kLocalFileUrl)) return text;
    text.erase(0, std::char_traits<char>::length(kLocalFileUrl));
    replaceEvery(text, "%20", " ");
    replaceEvery(text, "\\", "/");
    // Decimal character references: "&#38;" is "&"; written otherwise
    // ("&#038;", "&#x26;") the reference is not the text of its number and stays.
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 1)) {
        const size_t end = text.find(';', at + 2);
        if (end == std::string::npos) break;
        const int n = strToInt(text.substr(at + 2, end - at - 2));
        replaceEvery(text, "&#" + std::to_string(n) + ";", std::string(1, char(n & 0xFF)));
    }
    // Percent escapes; "%25" waits until the end so that it cannot start a new escape.
    bool percent = false;
    for (size_t at = text.find('%'); at != std::string::npos && at + 2 < text.size(); at = text.find('%', at + 1)) {
        const int v = 16 * escapeDigit(text[at + 1]) + escapeDigit(text[at + 2]);
        if (v == '%') {
            percent = true;
            continue;
        }
        replaceEvery(text, text.substr(at, 3), std::string(1, char(v)));
    }
    if (percent) replaceEvery(text, "%25", "%");
    return text;
}

void loadSong(const char* path, float x, float y) {
    if (!path || !vlx) return;
    const std::string file = path;
    forCopiesAt(x, y, [&](SkinWindow* window, int player, float rx, float ry) {
        if (strtolower(window->name) == kDeckWindowName) {
            if (VellmixPlayer* deck = vlx->decks[player]) deck->loadSong(file, false, false);
        } else {
            window->handleFileDrop(rx, ry, player, {file});
        }
    });
}

void startFileDrag(const char* const* paths, int count) {
    if (!vlx || !paths || count <= 0) return;
    gDragPaths.clear();
    for (int i = 0; i < count; ++i)
        if (paths[i]) gDragPaths.emplace_back(paths[i]);
}

const std::vector<std::string>& fileDragPaths() { return gDragPaths; }

} // namespace frontend

namespace dragdrop {

std::string pathOfDroppedText(const char* text) {
    if (!text) return std::string();
    std::string line = text;
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) line.resize(end);
    // No path is longer than PATH_MAX (4096 bytes), three times that escaped;
    // a longer text names no file and is not worth the decoder's passes.
    if (line.size() > kMaxDroppedUrl) return std::string();
    // "file:///path" names this machine as "file://localhost/path" does.
    if (isLeft(line, "file:///")) line = std::string(kLocalFileUrl) + line.substr(7);
    if (!isLeft(line, std::string(kLocalFileUrl) + "/")) return std::string();
    const std::string path = frontend::decodeDragLocation(line);
    if (path.find('\0') != std::string::npos) return std::string();
    return path;
}

bool handleDropEvent(const SDL_Event& event, const tDropTarget& target) {
    switch (event.type) {
    case SDL_DROPBEGIN:
        gDrops[event.drop.windowID] = tDropState();
        return true;
    case SDL_DROPFILE:
    case SDL_DROPTEXT: {
        std::string path;
        if (event.drop.file) {
            if (event.type == SDL_DROPFILE) {
                path = event.drop.file;
            } else {
                path = pathOfDroppedText(event.drop.file);
                if (!path.empty()) std::printf("Loadsong: %s \n", path.c_str());
            }
            SDL_free(event.drop.file);
        }
        float x = 0, y = 0;
        pointerIn(target.window, &x, &y);
        const auto open = gDrops.find(event.drop.windowID);
        const bool first = open == gDrops.end() || !open->second.used;
        if (first && !path.empty() && target.drop) target.drop(path.c_str(), x, y);
        if (open == gDrops.end()) {
            // A file without a drop around it is a drop of its own.
            if (target.release) target.release(x, y);
        } else if (!path.empty()) {
            open->second.used = true;
        }
        return true;
    }
    case SDL_DROPCOMPLETE: {
        float x = 0, y = 0;
        pointerIn(target.window, &x, &y);
        gDrops.erase(event.drop.windowID);
        if (target.release) target.release(x, y);
        return true;
    }
    default:
        return false;
    }
}

void beforeRelease(const SDL_Event& event, SdlGLWindow* mainWindow) {
    if (event.type != SDL_MOUSEBUTTONUP || gDragPaths.empty()) return;
    VellmixSkinInterface* ui = frontend::interface;
    if (!frontend::vlx || !ui || !ui->dragging) return;
    const std::vector<std::string> paths = gDragPaths;
    // The release belongs to the window where the press was (the pointer is
    // grabbed while a button is held); the point is made global.
    int gx = event.button.x, gy = event.button.y;
    if (SDL_Window* from = SDL_GetWindowFromID(event.button.windowID)) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(from, &wx, &wy);
        gx += wx;
        gy += wy;
    }
    for (ListBoxView* view : separatewindows::views()) {
        SDL_Window* w = view->window.sdlWindow();
        if (!w || !view->skinWindow || !(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN)) continue;
        int wx = 0, wy = 0, ww = 0, wh = 0;
        SDL_GetWindowPosition(w, &wx, &wy);
        SDL_GetWindowSize(w, &ww, &wh);
        if (gx < wx || gx >= wx + ww || gy < wy || gy >= wy + wh) continue;
        view->skinWindow->handleFileDrop(float(gx - wx), float(gy - wy), view->skinPlayer, paths);
        return;
    }
    SDL_Window* main = mainWindow ? mainWindow->sdlWindow() : nullptr;
    if (!main) return;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetWindowPosition(main, &wx, &wy);
    SDL_GetWindowSize(main, &ww, &wh);
    if (gx < wx || gx >= wx + ww || gy < wy || gy >= wy + wh) return;
    forCopiesAt(double(gx - wx), double(gy - wy), [&](SkinWindow* window, int player, float rx, float ry) {
        window->handleFileDrop(rx, ry, player, paths);
    });
}

void endFileDrag() { gDragPaths.clear(); }

} // namespace dragdrop
