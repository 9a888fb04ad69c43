// The bridge between the desktop shell and the core (see FrontEndBridge.h).
#include "FrontEndBridge.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>

#include "PlatformIndependent.h"
#include "modTools.h"
#include "Scripts/SkinScript.h"
#include "Skin.h"
#include "SkinDrawTarget.h"
#include "SeparateWindows.h"
#include "SQLDatabase.h"
#include "DialogShell.h"
#include "SkinFrontEnd.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "Picture.h"

namespace frontend {

Vellmix* vlx = nullptr;
VellmixSkinInterface* interface = nullptr;
Skin* skin = nullptr;
float boundWidth = 640, boundHeight = 480;
float zoomFactor = 1.0f;
float screenWidth = 640, screenHeight = 480;
double prevProgress = -1.0;
std::function<VellmixSkinInterface*(Vellmix*)> makeSkinInterface;
std::function<void(VellmixSkinInterface*)> interfaceReady;
std::function<Vellmix*()> takeEarlyCore;
long fullRedraws = 0;
std::vector<tDrawnCopy> drawnCopies;

namespace {

constexpr int kValueBackgroundWorker = 207; // "backgroundworker": progress 0..1
constexpr int kCommandLineBuffer = 1024;

std::vector<std::string> gArguments;

// A copy drawn inside the main window: shown and not in a window of its own.
bool attached(const SkinWindowStateInfo& state) { return state.shown && !state.separateWindow; }

// The first ".xml" file of a folder in name order; "" when none.
std::string firstSkinIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && strtolower(name.substr(name.size() - 4)) == ".xml" &&
                isRegularFile(folder + name))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string() : folder + names.front();
}

} // namespace

// Puts a copy's offscreen target on the bound framebuffer at (0, 0) in the
// current skin-unit projection, width x height units.
void presentTarget(SkinDrawTarget* target, float width, float height) {
    if (!target || !target->texture()) return;
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT);
    // The skin's pictures leave rectangle textures on, which would take
    // precedence over the target's 2D texture.
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, target->texture());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    // The target's first row is the copy's bottom (it was drawn y-down).
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1); glVertex2f(0, 0);
    glTexCoord2f(1, 1); glVertex2f(width, 0);
    glTexCoord2f(1, 0); glVertex2f(width, height);
    glTexCoord2f(0, 0); glVertex2f(0, height);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopAttrib();
}

void setCommandLineArguments(const std::vector<std::string>& arguments) { gArguments = arguments; }

std::string setCurDir() { return SkinInterface::getCurDir(); }

std::string chooseSkinFile(const std::string& supportFolder, const std::string& appFolder,
                           const std::string& skinName) {
    const std::string supportSkin = supportFolder + "/skins/" + skinName + ".xml";
    if (!skinName.empty() && FileExist(supportSkin)) return supportSkin;
    const std::string appSkin = appFolder + "/skins/" + skinName + ".xml";
    if (!skinName.empty() && FileExist(appSkin)) return appSkin;
    // The fallback: the program's own skin, else the small skin of the tests.
    const std::string shipped = firstSkinIn(appFolder + "/skins/");
    if (!shipped.empty()) return shipped;
#ifdef VX_FALLBACK_SKIN
    return VX_FALLBACK_SKIN;
#else
    return appSkin;
#endif
}

int getCommandLine(char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    int used = 0;
    for (size_t i = 1; i < gArguments.size(); ++i) {
        const std::string& argument = gArguments[i];
        const size_t n = argument.size();
        if (size_t(used) + n + 4 > size_t(size)) break;
        if (n == 0) continue;
        if (argument.find('"') != std::string::npos) {
            // Quotes delimit the arguments in the text: one inside could
            // smuggle a switch ("x\" \"-cleanup").
            std::fprintf(stderr, "vellmix: argument refused, it holds a double quote: %s\n", argument.c_str());
            continue;
        }
        buffer[used++] = '"';
        std::memcpy(buffer + used, argument.data(), n);
        used += int(n);
        buffer[used++] = '"';
        buffer[used++] = ' ';
    }
    buffer[used] = 0;
    return used;
}

namespace {

// Loads the configured skin into a new skin of the core's interface; a skin
// that cannot be used gives way to the program's own, and the performer is
// told (the setting keeps the performer's choice). With `ahead`, the skin's
// start-up scripts wait for the main thread (Skin::runStartupScripts).
void loadCoreSkin(Vellmix* core, VellmixSkinInterface* ui, bool ahead) {
    Skin* loading = new Skin(ui);
    loading->deferStartupScripts = ahead;
    core->skin = loading;
    const std::string path = chooseSkinFile(core->supportFolder, core->appFolder, core->SKIN);
    if (loading->loadSkin(path)) return;
    const std::string why = loading->lastError;
    const std::string shipped = chooseSkinFile(core->appFolder, core->appFolder, Vellmix::kDefaultSkin);
    std::string text = "The skin " + path + " cannot be loaded: " + why + ".";
    if (shipped != path) {
        delete loading;
        loading = new Skin(ui);
        loading->deferStartupScripts = ahead;
        core->skin = loading;
        if (loading->loadSkin(shipped))
            text += " The program's own skin " + shipped + " is used instead.";
        else
            text += " The program's own skin " + shipped + " cannot be loaded either: " + loading->lastError + ".";
    }
    core->tellPerformer("Skin not loaded", text);
}

// The controllers and the command line, once the skin is set.
void connectAndOpenCommandLine() {
    coreConnectHIDs(vlx);
    // Room for every argument: none is dropped for want of space.
    size_t room = kCommandLineBuffer;
    for (const std::string& argument : gArguments) room += argument.size() + 3;
    std::vector<char> text(room + 1);
    const int length = getCommandLine(text.data(), int(text.size()));
    if (length > 0 && interface) interface->handleCommandLine(std::string(text.data(), size_t(length)));
}

// Set by initVLX when it took a core whose skin was loaded ahead: the sound
// devices wait for openDeferredSound, the controllers and the command line
// for finishStart.
bool gSoundToOpen = false;
bool gStartToFinish = false;

} // namespace

void loadSkinAhead(Vellmix* core) {
    setCurDir();
    VellmixSkinInterface* ui = makeSkinInterface ? makeSkinInterface(core) : new VellmixSkinInterface(core);
    core->skinInterface = ui;
    loadCoreSkin(core, ui, true);
}

void initVLX() {
    if (vlx) return;
    if (takeEarlyCore) {
        vlx = takeEarlyCore();
        takeEarlyCore = nullptr;
    }
    if (!vlx) vlx = new Vellmix();
    // This thread draws the window: from now on no statement of the song
    // library that it runs waits for a lock (another program holding it).
    SQLDatabase::setWindowThread();
    // A core built ahead comes with its skin loaded (loadSkinAhead): the
    // first frame draws it first; the sound devices open once it is drawn
    // (openDeferredSound), the controllers and the command line follow once
    // the window is on screen (finishStart), in their usual order.
    const bool skinAhead = vlx->skin != nullptr;
    if (!skinAhead) coreInitAudio(vlx);
    setCurDir();
    if (skinAhead) {
        interface = static_cast<VellmixSkinInterface*>(vlx->skinInterface);
        skin = vlx->skin;
        interface->takeMainThread();
        if (interfaceReady) interfaceReady(interface);
        if (skin->loaded) skin->runStartupScripts();
    } else {
        interface = makeSkinInterface ? makeSkinInterface(vlx) : new VellmixSkinInterface(vlx);
        vlx->skinInterface = interface;
        if (interfaceReady) interfaceReady(interface);
        loadCoreSkin(vlx, interface, false);
        skin = vlx->skin;
    }
    coreSkinSet(vlx);
    skin->getBounds(&boundWidth, &boundHeight, &zoomFactor);
    for (SkinWindow* window : vlx->skin->windows)
        for (int p = 0; p < 4; ++p) {
            const SkinWindowStateInfo& state = window->states[p];
            if (state.shown && state.separateWindow)
                myLBShow(window, p, int(state.posX), int(state.posY), int(window->width), int(window->height), false,
                         nullptr);
        }
    if (skinAhead) gSoundToOpen = gStartToFinish = true;
    else connectAndOpenCommandLine();
    setVLXDirty(nullptr);
}

void openDeferredSound() {
    if (!gSoundToOpen || !vlx) return;
    gSoundToOpen = false;
    coreInitAudio(vlx);
}

void finishStart() {
    if (!gStartToFinish || !vlx) return;
    openDeferredSound();
    gStartToFinish = false;
    connectAndOpenCommandLine();
}

bool setVLXDirty(void* glContext) {
    if (!vlx || !vlx->skin) return false;
    for (SkinWindow* window : vlx->skin->windows)
        for (int p = 0; p < 4; ++p) {
            if (!attached(window->states[p])) continue;
            if (glContext) {
                if (!window->drawTargets[p]) window->drawTargets[p] = new CPicture();
                window->drawTargets[p]->textureContext = glContext;
            }
            window->setDirty(p, false);
        }
    return true;
}

void drawVLX(float width, float height, void* view, float* moveLeft, float* moveTop) {
    screenWidth = width;
    screenHeight = height;
    if (!vlx) initVLX();
    (void)view; // the main view's handle: the core keeps none on this platform yet

    // A skin picked in the options replaces the current one in this frame.
    if (interface && interface->pendingSkin) {
        Skin* old = interface->skin;
        if (old)
            for (SkinWindow* window : old->windows)
                for (int p = 0; p < 4; ++p)
                    if (window->states[p].shown && window->states[p].separateWindow) myLBHide(window, p);
        separatewindows::closeSkin(old); // no view may outlive its skin
        Skin* fresh = interface->pendingSkin;
        // The browser's lists outlive the skin: they let go of its objects,
        // fonts and pictures while those still exist.
        if (old && old != fresh) vlx->releaseListBoxesFromSkin();
        interface->skin = fresh;
        vlx->skin = fresh;
        interface->pendingSkin = nullptr;
        if (old && old != fresh) delete old; // the interface already names the new skin
        skin = fresh;
        // The skin's start-up scripts already ran once when it was loaded;
        // running them again here would repeat whatever they do.
        coreUpdateAfterSkinLoad(vlx);
    }

    drawnCopies.clear();
    Skin* current = vlx->skin;
    if (current) {
        for (SkinWindow* window : current->windows)
            for (int p = 0; p < 4; ++p) {
                SkinWindowStateInfo& state = window->states[p];
                if (!attached(state)) continue;
                const double zoom = window->displayZoom > 0 ? window->displayZoom : 1.0;
                glMatrixMode(GL_PROJECTION);
                glLoadIdentity();
                glOrtho(0, screenWidth / zoom, screenHeight / zoom, 0, -1, 1);
                glMatrixMode(GL_MODELVIEW);
                glLoadIdentity();
                glPushMatrix();
                glTranslatef(state.posX, state.posY, 0);
                if (state.dirty) ++fullRedraws;
                window->draw(p);
                drawnCopies.push_back({window, p, state.posX, state.posY, zoom}); // presented after the frame
                glPopMatrix();
                if (state.moveDeltaX != 0 || state.moveDeltaY != 0) {
                    if (moveLeft) *moveLeft = state.moveDeltaX;
                    if (moveTop) *moveTop = state.moveDeltaY;
                    state.lastX -= state.moveDeltaX;
                    state.lastY -= state.moveDeltaY;
                    state.moveDeltaX = state.moveDeltaY = 0;
                }
            }
    }
    vlx->update();
    vlx->afterFrame(); // changed settings to disk, messages for the performer
    if (vlx && vlx->skin) vlx->skin->getBounds(&boundWidth, &boundHeight, &zoomFactor);
}

void destroyStuff() {
    if (!vlx) return;
    // The separate windows and dialogs show copies of the skin deleted below.
    dialogs::closeAll();
    separatewindows::closeAll();
    Vellmix* app = vlx;
    vlx = nullptr;
    delete app; // writes the settings and stops the core
    Skin* current = interface ? interface->skin : skin;
    if (interface && interface->pendingSkin && interface->pendingSkin != current) delete interface->pendingSkin;
    delete current;
    skin = nullptr;
    delete interface;
    interface = nullptr;
}

float getBoundWidth() { return boundWidth; }
float getBoundHeight() { return boundHeight; }
float getZoomFactor() { return zoomFactor; }

bool needsToQuit() {
    if (!vlx || !::needsToQuit(interface)) return false;
    destroyStuff();
    return true;
}

bool needsToMinimize() { return vlx && ::needsToMinimize(interface); }

bool getBadgeInfo(char* text, double* value) {
    if (!vlx || !interface) return false;
    const double progress = interface->getValueDblRelative(kValueBackgroundWorker, nullptr, 0);
    if (value) *value = progress;
    if (progress == prevProgress) return false;
    if (progress >= 0 && progress < 1)
        std::snprintf(text, 8, "%d%%", int(progress * 100));
    else
        text[0] = 0;
    prevProgress = progress;
    return true;
}

void reducePlaylist(float reduceWidth, float reduceHeight, float totalWidth, float totalHeight) {
    if (!vlx || !vlx->skin) return;
    SkinWindow* playlist = vlx->skin->getWindow("playlist");
    if (!playlist || !playlist->states[0].shown) return;
    if (totalWidth > 0 || totalHeight > 0) {
        const float zoom = playlist->displayZoom > 0 ? float(playlist->displayZoom) : 1.0f;
        const SkinWindowStateInfo& state = playlist->states[0];
        if (totalWidth / zoom > state.posX + playlist->width) reduceWidth = 0;
        if (totalHeight / zoom > state.posY + playlist->height) reduceHeight = 0;
    }
    playlist->resize(playlist->width - reduceWidth, playlist->height - reduceHeight);
}

bool handleFileOpen(const char* path) {
    if (!vlx) initVLX();
    if (path && std::strchr(path, '"')) {
        std::fprintf(stderr, "vellmix: file refused, its name holds a double quote: %s\n", path);
        return true;
    }
    if (interface && path) interface->handleCommandLine("\"" + std::string(path) + "\"");
    return true;
}

// ---- the application's steps of start-up, called in their fixed places ----

// Vellmix::initAudio: the sound devices (PortAudio, else the null device).
void coreInitAudio(Vellmix* app) { app->initAudio(); }

// Vellmix::skinSet: the saved tab order and variables, genre colours, scale,
// the video output window and start-up scripts of the new skin.
void coreSkinSet(Vellmix* app) { app->skinSet(); }

// Vellmix::updateAfterSkinLoad after a skin change.
void coreUpdateAfterSkinLoad(Vellmix* app) { app->updateAfterSkinLoad(); }

// The configured controllers, once the skin and its interface are set.
void coreConnectHIDs(Vellmix* app) { app->connectHIDs(); }

} // namespace frontend
