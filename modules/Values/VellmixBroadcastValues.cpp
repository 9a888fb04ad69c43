// The broadcast panel (209 "shoutcast"): the server settings of the stream,
// connect and disconnect, the status line and the level of the outgoing
// stream. A broadcast is a recording whose target is the broadcast server;
// the application object starts and stops it (VellmixRecording.cpp).
//
// The source password lives in the credential store; text objects and
// controller displays get it masked (VellmixSecretValues.cpp).
//
// Threads: main thread (presses, setters); the level is read from the
// recorder parameter the recording thread updates, without a lock.
#include "Recorder.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace broadcastvalues {

constexpr int kShoutcast = 209;
constexpr int kBitrates[] = {64, 96, 128, 160, 192, 256};
constexpr const char* kPasswordKey = "SHOUTCASTPASSWORD";

bool broadcastText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    Vellmix* app = ui.app;
    if (!app) return false;
    const std::string& s = c.spec();
    if (s == "server") {
        *out = app->SHOUTCASTSERVER;
    } else if (s == "port") {
        *out = app->SHOUTCASTSERVERPORT;
    } else if (s == "password") {
        // Masked: the same length, never the text.
        std::string secret;
        secretFieldText(ui, c.value, s, &secret);
        out->assign(secret.size(), '*');
    } else if (s == "description") {
        *out = app->SHOUTCASTDESCRIPTION;
    } else if (s == "type") {
        static const char* const kTypes[] = {"Shoutcast", "Icecast", "Live365"};
        if (app->SHOUTCASTTYPE < 0 || app->SHOUTCASTTYPE > 2) return false;
        *out = kTypes[app->SHOUTCASTTYPE];
    } else if (s == "status") {
        *out = app->getRecordingStatus();
    } else if (s == "bitrate") {
        *out = std::to_string(app->SHOUTCASTBITRATE) + " kbps";
    } else if (s == "connect") {
        *out = app->isRecording() ? "Disconnect" : "Connect";
    } else {
        return false;
    }
    return true;
}

bool broadcastLevel(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!ui.app || c.spec() != "vu") return false;
    Recorder* recorder = ui.app->getRecorder();
    if (!recorder) return false;
    *out = recorder->getParameter(7) * 3.0517578125e-05; // 1/32768: full scale is 1
    return true;
}

bool broadcastSetText(VellmixSkinInterface& ui, const tValueCall& c, const std::string& text) {
    Vellmix* app = ui.app;
    if (!app) return false;
    const std::string& s = c.spec();
    if (s == "server")
        app->SHOUTCASTSERVER = text;
    else if (s == "port")
        app->SHOUTCASTSERVERPORT = text;
    else if (s == "password")
        app->setSecret(kPasswordKey, text);
    else if (s == "description")
        app->SHOUTCASTDESCRIPTION = text;
    else
        return false;
    return true;
}

void bitrateMenu(VellmixSkinInterface& ui, const tValueClick& c) {
    SkinListBox* list = ui.popupList();
    if (!list) return;
    std::vector<tMenuRow> rows;
    for (int kbps : kBitrates) {
        tMenuRow row;
        row.text = std::to_string(kbps) + " kbps";
        row.value = "ShoutCast";
        row.specifier = "bitrate:" + std::to_string(kbps);
        row.player = std::to_string(c.player);
        rows.push_back(std::move(row));
    }
    ui.fillPopupList(list, rows, -1);
    SkinWindow* window = c.object->window ? c.object->window : c.window;
    ui.showPopupMenu(window, c.eventPlayer, c.x, c.y, list->getMaxWidth(), list->getTotalHeight(), true);
}

void broadcastPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const std::string& s = c.spec();
    if (strIsEqualCI(s, "connect")) {
        if (app->isRecording())
            app->stopRecording();
        else
            app->startRecording("shoutcast");
    } else if (s == "bitrate") {
        bitrateMenu(ui, c);
    } else if (isLeft(s, "bitrate:")) {
        app->SHOUTCASTBITRATE = strToInt(s.substr(8));
    } else if (s == "type") {
        app->SHOUTCASTTYPE = app->SHOUTCASTTYPE != 0 ? 0 : 1;
    }
}

} // namespace broadcastvalues
} // namespace

void registerBroadcastValues(VellmixValueRegistry& registry) {
    using namespace broadcastvalues;
    tValueHandlers& h = registry.at(kShoutcast);
    h.getStr = broadcastText;
    h.getDbl = broadcastLevel;
    h.setStr = broadcastSetText;
    h.press = broadcastPress;
}
