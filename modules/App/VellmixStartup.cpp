// Start-up of the application object once a skin is loaded: the skin's saved
// state, genre colours, scale, the built-in video output window and the
// start-up scripts; then the command line with its song and playlist
// arguments and switches.
//
// Threads: main thread only (the front end's skin set-up and command line).
// Screen rectangles come from the desktop services (points, origin at the
// top left of the main screen).
#include "Vellmix.h"

#include "DesktopServices.h"
#include "NetworkConnection.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinScript.h"
#include "SkinTab.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr const char* kVideoOutputWindow = "_videooutput";
constexpr const char* kGenreColorsFile = "genrecolors.xml";
constexpr const char* kStartupScripts[] = {"startup.djscript", "startup.vlxscript"};

// The one-screen window's click target that hides the window again.
std::string videoOutputHideObject(int width, int height) {
    return "<object><type>button</type><value>ShowWindow</value><valuespecifier>_videooutput</valuespecifier>"
           "<drawtype>-1</drawtype><left-action>default</left-action><position><x>0</x><y>0</y><width>" +
           intToStr(width) + "</width><height>" + intToStr(height) + "</height></position></object>";
}

// A first start (no settings file, no columns file): the settings and
// columns the start ends with, the skin's own layout and its start-up
// scripts' work included, count as written, so that the first check does
// not write what nobody changed (the quit writes the files); a change from
// here on is written at the next check. A file that exists keeps counting
// as what it held at start (loadSettings, loadPlaylistColumns).
void takeFirstStartBaseline(Vellmix& app) {
    if (app.supportFolder.empty()) return;
    if (app.settingsBaselineTaken && !FileExist(app.supportFolder + "/" + Vellmix::kSettingsFileName))
        app.settingsWritten = app.getSettingsText();
    if (!FileExist(app.supportFolder + "/" + Vellmix::kColumnsFileName))
        app.columnsWritten = app.getPlaylistColumnsText();
}

int screenRectWidth(const tagRECT& r) { return int(r.right - r.left); }
int screenRectHeight(const tagRECT& r) { return int(r.bottom - r.top); }

} // namespace

// ---------------------------------------------------------------------------
// Skin set-up
// ---------------------------------------------------------------------------

void Vellmix::skinSet() {
    if (!skin) {
        skinReady = true;
        takeFirstStartBaseline(*this);
        return;
    }
    skin->initTabOrderFromXML(SKINTABORDER);
    skin->initVariablesFromXML(VARIABLES);
    if (skin->genreColors.empty()) {
        const std::string own = supportFolder + "/" + kGenreColorsFile;
        const std::string shipped = appFolder + "/settings/" + kGenreColorsFile;
        if (FileExist(own))
            skin->readGenreColors(own);
        else if (FileExist(shipped))
            skin->readGenreColors(shipped);
    }
    updateAfterSkinLoad();
    // The user's scripts first, then the program's; a missing file is skipped.
    for (const std::string& folder : {supportFolder, appFolder}) {
        if (folder.empty()) continue;
        for (const char* name : kStartupScripts) {
            const std::string path = folder + "/" + name;
            if (!FileExist(path)) continue;
            if (SkinScript* script = skin->getScript(path)) script->executeScript(false, 0, false, 0.0, 0);
        }
    }
    takeFirstStartBaseline(*this);
}

void Vellmix::updateAfterSkinLoad() {
    // A list fill must not run on while the skin's objects change. The list
    // boxes themselves were let go of the old skin by the front end
    // (releaseListBoxesFromSkin) and bind to the new skin's objects when it
    // next asks for them.
    stopPlaylistUpdateThread();
    if (skin) {
        const double zoom = skinZoomFor(SKINRESIZE, skin->designWidth, skin->designHeight);
        skin->resizeSkin(zoom);
        updateAfterSkinLoad_VideoOutput(true);
    }
    skinReady = true;
}

double Vellmix::skinZoomFor(double s, double designWidth, double designHeight) {
    if (s > 0.05) return s;
    if (designWidth <= 0) return 1.0;
    tagRECT visible;
    if (!getScreenSize(0, true, &visible)) return 1.0;
    const double w = screenRectWidth(visible);
    if (std::fabs(s + 1.0) < 0.1) {
        double z = std::min(1.0, w / designWidth);
        tagRECT full;
        if (getScreenSize(0, false, &full) && designHeight * z > screenRectHeight(full) && designHeight > 0)
            z = screenRectHeight(full) / designHeight;
        return z;
    }
    if (std::fabs(s + 2.0) < 0.1) return w / designWidth;
    return 1.0;
}

std::string Vellmix::videoOutputWindowText(int x, int y, int width, int height, bool twoScreens) {
    std::string text = "<window><name>_videooutput</name><startposition_1><x>" + intToStr(x) + "</x><y>" +
                       intToStr(y) + "</y></startposition_1>";
    text += "<object><type>special</type><value>VideoMix</value><position><x>0</x><y>0</y><widthprcnt>100"
            "</widthprcnt><heightprcnt>100</heightprcnt></position></object>";
    if (twoScreens) {
        text += "<object><type>button</type><value>VideoOutputAspectRatio</value><drawtype>-1</drawtype>"
                "<right-action>default</right-action><position><x>0</x><y>0</y><width>" +
                intToStr(width) + "</width><height>" + intToStr(height) + "</height></position></object>";
    } else {
        text += "<object><type>button</type><value>VideoOutputAspectRatio</value><drawtype>-1</drawtype>"
                "<right-action>default</right-action><position><x>0</x><y>0</y><widthprcnt>100</widthprcnt>"
                "<heightprcnt>100</heightprcnt></position></object>";
        text += videoOutputHideObject(width, height);
    }
    text += "</window>";
    return text;
}

void Vellmix::updateAfterSkinLoad_VideoOutput(bool hide) {
    if (!skin) return;
    // The second screen when there is one; a second screen that claims the
    // main screen's origin is not trusted for the place (screen 0's is
    // used), but the window keeps its two-screen form.
    tagRECT r;
    const bool twoScreens = getScreenSize(1, false, &r);
    if (!twoScreens || (r.left == 0 && r.top == 0)) {
        r = tagRECT();
        getScreenSize(0, false, &r);
    }
    const int x = int(r.left - skin->screenOriginX), y = int(r.top - skin->screenOriginY);
    const int width = screenRectWidth(r), height = screenRectHeight(r);

    SkinWindow* window = skin->getWindow(kVideoOutputWindow);
    if (!window) {
        std::string text = videoOutputWindowText(x, y, width, height, twoScreens);
        window = new SkinWindow(skin, &text, kVideoOutputWindow);
        window->resize(float(width), float(height));
        window->displayZoom = 1.0;
        window->states[0].shown = false;
        window->states[0].separateWindow = true;
        window->states[0].posX = float(x);
        window->states[0].posY = float(y);
        std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
        skin->windows.push_back(window);
        return;
    }
    window->displayZoom = 1.0;
    window->states[0].posX = float(x);
    window->states[0].posY = float(y);
    window->resize(float(width), float(height));
    if (twoScreens) {
        if (hide) window->states[0].shown = false;
        return;
    }
    SkinTab* tab = window->ownTab();
    if (!tab) return;
    const int showWindow = skin->skinInterface ? skin->skinInterface->getValue("showwindow") : 0;
    for (int i = 0; i < tab->getNbObjs(); ++i)
        if (SkinObject* object = tab->getObj(i); object && showWindow != 0 && object->value == showWindow) return;
    tab->addObjectFromXML(videoOutputHideObject(width, height));
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

void Vellmix::handleCommandLine(const std::string& line) {
    if (line.empty()) return;
    for (const std::string& item : strsplitquotes(line, " ", "\"", false, true)) {
        if (item.empty()) continue;
        if (item[0] != '-') {
            if (TagCacheDirectory::isValidFileType(item) && FileExist(item)) {
                VellmixPlayer* target = nullptr;
                for (int d = 0; d < 2 && !target; ++d)
                    if (decks[d] && !decks[d]->tag) target = decks[d];
                if (target) {
                    ControlsLock hold(this);
                    target->loadSong(item, false, false);
                } else {
                    addFileToPlaylist(0, item, -1);
                }
            } else if (TagCacheDirectory::isValidPlaylistType(item) && FileExist(item)) {
                CURRENTPLAYLIST[0] = item;
                updatePlaylist(0);
            }
            continue;
        }
        const std::string option = strtolower(item);
        if (option == "-lumatrix") {
            deleteLightingLink();
            lightingLink = new NetworkConnection();
            lightingLink->setKeepListening(true);   // a waiting client may take an idle one's place
            for (std::string& path : lightingLinkAnnounced) path.clear();
            lightingLinkCarry.clear();
            const std::string address = LUMATRIXADDRESS.empty() ? std::string("127.0.0.1") : LUMATRIXADDRESS;
            const int result = lightingLink->startServer(kLightingLinkPort, address);
            if (result != 0)
                log("The lighting link cannot listen on " + address + " port " + kLightingLinkPort + " (" +
                    intToStr(result) + ")");
        } else if (option == "-logall") {
            logAll = true;
            if (tagCache) tagCache->logEnabled = true;
        } else if (option == "-stability") {
            startStressTest();
        } else if (option == "-cleanup") {
            // On the tag database's loading thread: a large library would
            // hold the first frames for as long as the cleanup takes.
            if (tagCache) tagCache->cueCleanup();
        } else if (option == "-quit") {
            if (skinInterface) skinInterface->requestQuit();
        }
    }
}
