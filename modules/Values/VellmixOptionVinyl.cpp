// The timecode vinyl keys of value 21 "option": each deck's timecode type
// with the menu of the installed timecode tables and the download of the
// missing ones, the calibration button, the relative and super-relative
// modes, the timecode gain, pitch variance and speed multiplier, the signal
// strength meter and what a deck under timecode control does with loops.
//
// Settings: the per-deck type, relative mode and super-relative mode live in
// the application's settings members (DEFAULTVINYL, VC_RELATIVEMODE,
// VC_SUPERRELATIVE) and are handed to the deck when they change; gain,
// pitch variance and multiplier are the deck's own numbers, mirrored into
// the settings members for the settings file.
//
// The table download: the list of tables is fetched on a thread of its own
// with the HTTP client's time-outs and body cap, so the interface keeps
// drawing; its outcome (queued downloads or a message box) is handled on the
// main thread at a later frame. Every listed name is checked before it
// becomes a path in the timecode folder; the files themselves are fetched
// by the background worker, which unpacks ".zip" archives when they arrive.
//
// Threads: as VellmixOptionKeys.h; the fetch thread only fetches and queues
// its outcome for the main thread.
#include "DesktopServices.h"
#include "PageFetch.h"
#include "PlatformIndependent.h"
#include "Vellmix.h"
#include "VellmixBackgroundWorker.h"
#include "VellmixOptionKeys.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

// The running fetch of the plug-in list (VellmixSkinInterface.h).
struct VellmixSkinInterface::VinylPluginFetch {
    std::atomic<bool> cancel{false};
    std::thread thread;
};

void VellmixSkinInterface::VinylPluginFetchDeleter::operator()(VinylPluginFetch* fetch) const {
    fetch->cancel = true;
    if (fetch->thread.joinable()) fetch->thread.join();
    delete fetch;
}

namespace {
namespace optionvinyl {

// Decoder parameters.
constexpr int kDecoderLevel = 13, kDecoderType = 20;
constexpr int kValueCalibrate = 181;
constexpr const char* kTypeKey = "DefaultVinylType:";
constexpr size_t kTypeKeyLength = 17;

// Type numbers and their labels; 5 has none.
struct tTypeLabel {
    int type;
    const char* label;
};
constexpr tTypeLabel kTypeLabels[] = {
    {0, "Final Scratch"}, {1, "VirtualDJ"}, {2, "Serato Scratch Live"}, {3, "MsPinky"},
    {4, "Vellmix"},       {6, "Traktor Scratch"}, {7, "Serato Scratch Live CD"},
};

// The table files the type menu offers, in menu order, with their labels.
struct tTableFile {
    const char* file;
    const char* label;
};
constexpr tTableFile kTableFiles[] = {
    {"finalscratch_binary.dat", "Final Scratch"},
    {"ssl_binary.dat", "Serato Scratch Live"},
    {"ssl_binary_cd.dat", "Serato Scratch Live CD"},
    {"traktorscratch_binary.dat", "Traktor Scratch"},
    {"virtualdj_binary.dat", "VirtualDJ"},
    {"vellmix_vc.dat", "Vellmix"},
};

constexpr const char* kFailedTitle = "Failed to download vinyl control plugins";
constexpr const char* kFailedText =
    "The vinyl control plugins could not be downloaded. Make sure you are connected to the internet.";

VellmixPlayer* deckOf(const tOptionCall& c) { return optionSlot(c.player) ? c.app.decks[c.player] : nullptr; }

std::string fixedText(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// ---- "DefaultVinylType" and "DefaultVinylType:" + label ----

bool typeText(const tOptionCall& c, std::string* out) {
    if (!optionSlot(c.player)) return false;
    const int type = c.app.DEFAULTVINYL[c.player];
    for (const tTypeLabel& t : kTypeLabels)
        if (t.type == type) {
            *out = t.label;
            return true;
        }
    *out = std::to_string(type);
    return true;
}

// The download row of the type menu: the progress of the first running
// table download, a note while downloads wait, else the download button.
tOptionRow downloadRow(Vellmix& app) {
    const std::string folder = app.vinylControlFolder + "/";
    bool pending = false;
    VellmixBackgroundWorker* worker = app.worker;
    for (tBackgroundTask* t = worker ? worker->getNextTask(TASK_GENERICDOWNLOAD, nullptr) : nullptr; t;
         t = worker->getNextTask(TASK_GENERICDOWNLOAD, t)) {
        if (t->done || t->failed) continue;
        const std::string destination = t->getDestination();
        if (!isLeftCI(destination, folder)) continue;
        if (t->running) {
            const int percent = int(t->progress.load() * 100.0);
            return {"Downloading " + getFileName(destination) + "... " + std::to_string(percent) + "%", ""};
        }
        pending = true;
    }
    if (pending) return {"Download pending, please wait...", ""};
    return {"Download plugins...", "DownloadVinylPlugins"};
}

void typeMenu(const tOptionCall& c) {
    std::vector<tOptionRow> rows;
    for (const tTableFile& t : kTableFiles)
        if (FileExist(c.app.vinylControlFolder + "/" + t.file))
            rows.push_back({t.label, std::string(kTypeKey) + t.label});
    rows.push_back({"---", "", 0x808080, true});
    rows.push_back(downloadRow(c.app));
    showOptionMenu(c, rows, -1);
}

// An unknown label keeps the type; in every case the type goes to the
// decoder and a running timecode control restarts with its table.
void chooseType(const tOptionCall& c) {
    VellmixPlayer* deck = deckOf(c);
    if (!deck) return;
    const std::string label = c.spec.substr(kTypeKeyLength);
    int& type = c.app.DEFAULTVINYL[c.player];
    for (const tTypeLabel& t : kTypeLabels)
        if (label == t.label) type = t.type;
    if (label == "Qelm") type = 3;
    deck->vinylControlType = type;
    if (deck->vinylControl) deck->setVCParam(kDecoderType, double(type));
    if (deck->vinylControlOn) {
        deck->setVinylControl(false, c.player);
        deck->setVinylControl(true, c.player);
    }
}

// ---- "Callibrate": a click of value 181 for the same deck ----

void calibratePress(const tOptionCall& c) {
    if (!optionSlot(c.player)) return;
    const std::string none;
    c.ui.handleMouseClickSimple(kValueCalibrate, &none, c.player, false, SKINBUTTON_LEFT);
    c.ui.handleMouseClickSimple(kValueCalibrate, &none, c.player, true, SKINBUTTON_LEFT);
}

// ---- modes ----

bool relativeFlag(const tOptionCall& c) { return optionSlot(c.player) && c.app.VC_RELATIVEMODE[c.player]; }
bool relativeText(const tOptionCall& c, std::string* out) {
    if (!optionSlot(c.player)) return false;
    *out = relativeFlag(c) ? "Relative mode" : "Absolute mode";
    return true;
}
void relativePress(const tOptionCall& c) {
    VellmixPlayer* deck = deckOf(c);
    if (!deck) return;
    bool& mode = c.app.VC_RELATIVEMODE[c.player];
    mode = !mode;
    deck->vcRelativePreferred = mode;
}

// All decks share one super-relative mode here: deck 0's is read, and a
// press copies the flipped mode to every deck.
bool superRelativeFlag(const tOptionCall& c) { return c.app.VC_SUPERRELATIVE[0]; }
bool superRelativeText(const tOptionCall& c, std::string* out) {
    *out = superRelativeFlag(c) ? "Yes" : "No";
    return true;
}
void superRelativePress(const tOptionCall& c) {
    const bool mode = !c.app.VC_SUPERRELATIVE[0];
    for (bool& deckMode : c.app.VC_SUPERRELATIVE) deckMode = mode;
}

// ---- gain, pitch variance, speed multiplier ----

double gainGet(const tOptionCall& c) {
    VellmixPlayer* deck = deckOf(c);
    return deck ? deck->vcGain : 0.0;
}
void gainSet(const tOptionCall& c, double v) {
    if (VellmixPlayer* deck = deckOf(c)) {
        deck->setVCGain(v);
        c.app.VC_GAIN[c.player] = float(v);
    }
}
void gainReset(const tOptionCall& c) { c.ui.setValueDbl(SKINVALUE_OPTION, &c.spec, c.player, 1.0); }
bool gainText(const tOptionCall& c, std::string* out) {
    if (!deckOf(c)) return false;
    *out = fixedText(20.0 * std::log10(gainGet(c)), 1) + " dB";
    return true;
}
constexpr tOptionNumber kGain{gainGet, 0.1, 100.0, gainSet, nullptr, nullptr, gainReset};

double varianceGet(const tOptionCall& c) {
    VellmixPlayer* deck = deckOf(c);
    return deck ? deck->vcPitchVariance : 0.0;
}
void varianceSet(const tOptionCall& c, double v) {
    if (VellmixPlayer* deck = deckOf(c)) {
        deck->setVCPitchVariance(v);
        c.app.VC_PITCHVARIANCE[c.player] = float(v);
    }
}
void varianceReset(const tOptionCall& c) { c.ui.setValueDbl(SKINVALUE_OPTION, &c.spec, c.player, 0.0003); }
bool varianceText(const tOptionCall& c, std::string* out) {
    if (!deckOf(c)) return false;
    *out = fixedText(varianceGet(c) * 100.0, 3) + "%";
    return true;
}
constexpr tOptionNumber kVariance{varianceGet, 0.0, 0.1, varianceSet, nullptr, nullptr, varianceReset};

double multiplierGet(const tOptionCall& c) {
    VellmixPlayer* deck = deckOf(c);
    return deck ? deck->vcSpeedMultiplier : 0.0;
}
void multiplierSet(const tOptionCall& c, double v) {
    if (VellmixPlayer* deck = deckOf(c)) deck->setVCSpeedMultiplier(v);
}
bool multiplierText(const tOptionCall& c, std::string* out) {
    if (!deckOf(c)) return false;
    *out = fixedText(multiplierGet(c), 3);
    return true;
}
// The reset is the skin engine's: it sets 0.
constexpr tOptionNumber kMultiplier{multiplierGet, 0.1, 3.0, multiplierSet};

// ---- signal strength: the decoder's level, 0 without a decoder ----

double strengthGet(const tOptionCall& c) {
    VellmixPlayer* deck = deckOf(c);
    return deck ? deck->getVCParam(kDecoderLevel) : 0.0;
}
void strengthSet(const tOptionCall&, double) {}
// Each bound belongs to the verdict above it.
const char* strengthVerdict(double level) {
    if (level < 5000) return " - Too Low!";
    if (level < 8500) return " - Low";
    if (level < 15500) return " - Perfect";
    if (level < 25000) return " - Good";
    if (level < 40000) return " - High";
    return " - Too High!";
}
// The whole level (cut, not rounded, so the number agrees with its verdict).
bool strengthText(const tOptionCall& c, std::string* out) {
    if (!deckOf(c)) return false;
    const double level = strengthGet(c);
    *out = fixedText(std::trunc(level), 0) + strengthVerdict(level);
    return true;
}
constexpr tOptionNumber kStrength{strengthGet, 0.0, 65536.0, strengthSet};

// ---- loop behaviour: 0 stay, 1 switch to relative mode, 2 exit ----

bool loopText(const tOptionCall& c, std::string* out) {
    switch (c.app.VC_LOOPBEHAVIOR) {
    case 0: *out = "Stay in current mode"; return true;
    case 1: *out = "Switch to relative mode"; return true;
    case 2: *out = "Exit Vinyl Control"; return true;
    default: return false;
    }
}
void loopPress(const tOptionCall& c) {
    const int mode = c.app.VC_LOOPBEHAVIOR;
    c.app.VC_LOOPBEHAVIOR = mode == 0 ? 2 : mode == 2 ? 1 : mode == 1 ? 0 : 1;
}

// ---- the table download ----

// A listed name that may become a file of the timecode folder: letters,
// digits, "_", "-" and "." only, not starting with ".", ending in ".dat" or
// ".zip". Anything else could name a path outside the folder or a hidden file.
bool usableTableName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (const char ch : name) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           ch == '_' || ch == '-' || ch == '.';
        if (!plain) return false;
    }
    return isRightCI(name, ".dat") || isRightCI(name, ".zip");
}

// The server's address of a path below "/vinylcontrol/".
std::string pluginAddress(std::string server, const std::string& name) {
    while (!server.empty() && server.back() == '/') server.pop_back();
    return server + "/vinylcontrol/" + name;
}

// A table download of that destination is queued and not yet done.
bool downloadWaiting(VellmixBackgroundWorker* worker, const std::string& destination) {
    for (tBackgroundTask* t = worker->getNextTask(TASK_GENERICDOWNLOAD, nullptr); t;
         t = worker->getNextTask(TASK_GENERICDOWNLOAD, t))
        if (!t->done && !t->failed && t->getDestination() == destination) return true;
    return false;
}

// On the main thread: queues a download for every listed table that is
// neither installed nor already on its way, or says why nothing was queued.
void handlePluginList(VellmixSkinInterface& ui, const std::string& server, const std::string& list) {
    ui.vinylPluginFetch.reset();  // the thread has ended its work: join it
    Vellmix* app = ui.app;
    if (!app) return;
    if (list.empty() || !app->worker) {
        messageBox(false, kFailedTitle, kFailedText);
        return;
    }
    std::string lower;
    bool queued = false;
    for (const std::string& plugin : getXMLElementsCIFast(list, lower, "plugin")) {
        std::string pluginLower;
        const std::string name = getXMLElementCIFast(plugin, pluginLower, "file", "");
        if (!usableTableName(name)) {
            app->log("Timecode table list: the name \"" + name + "\" is not a table file name; skipped");
            continue;
        }
        const std::string destination = app->vinylControlFolder + "/" + name;
        const std::string unpacked =
            isRightCI(name, ".zip") ? destination.substr(0, destination.size() - 3) + "dat" : destination;
        if (FileExist(destination) || FileExist(unpacked)) continue;
        if (!downloadWaiting(app->worker, destination))
            app->worker->addTask(TASK_GENERICDOWNLOAD, pluginAddress(server, name), destination, "");
        queued = true;
    }
    if (!queued) messageBox(false, "Vinyl Control plugins", "You already have all available plugins installed");
}

// Starts the fetch of the table list; a press while one runs does nothing
// (its outcome comes).
void downloadPress(const tOptionCall& c) {
    VellmixSkinInterface& ui = c.ui;
    if (ui.vinylPluginFetch) return;
    const std::string server = c.app.VC_PLUGINSERVER;
    auto* fetch = new VellmixSkinInterface::VinylPluginFetch;
    ui.vinylPluginFetch.reset(fetch);
    try {
        fetch->thread = std::thread([&ui, fetch, server] {
            std::string list;
            if (!httpGet(pluginAddress(server, "plugins.xml"), &list, &fetch->cancel)) list.clear();
            if (fetch->cancel) return;
            ui.postToMainThread([&ui, server, list] { handlePluginList(ui, server, list); });
        });
    } catch (const std::system_error&) {
        ui.vinylPluginFetch.reset();
        c.app.log("Error: the timecode table list could not be fetched (no thread)");
        messageBox(false, kFailedTitle, kFailedText);
    }
}

constexpr tOptionKey kVinylKeys[] = {
    {"DefaultVinylType", typeText, nullptr, typeMenu},
    {"DefaultVinylType:", nullptr, nullptr, chooseType},
    {"Callibrate", nullptr, nullptr, calibratePress},
    {"DownloadVinylPlugins", nullptr, nullptr, downloadPress},
    {"vc_relativemode", relativeText, relativeFlag, relativePress},
    {"vc_superrelativemode", superRelativeText, superRelativeFlag, superRelativePress},
    {"vc_gain", gainText, nullptr, nullptr, nullptr, &kGain},
    {"vc_pitchvariance", varianceText, nullptr, nullptr, nullptr, &kVariance},
    {"vc_speedmultiplier", multiplierText, nullptr, nullptr, nullptr, &kMultiplier},
    {"vc_signalstrength", strengthText, nullptr, nullptr, nullptr, &kStrength},
    {"vc_loopbehavior", loopText, nullptr, loopPress},
};

} // namespace optionvinyl
} // namespace

std::span<const tOptionKey> vinylOptionKeys() { return optionvinyl::kVinylKeys; }

void Vellmix::applyTimecodeSettings() {
    for (int k = 0; k < kNbDecks; ++k) {
        VellmixPlayer* deck = decks[k];
        if (!deck) continue;
        deck->vinylControlType = DEFAULTVINYL[k];
        deck->vcRelativePreferred = VC_RELATIVEMODE[k];
        deck->setVCGain(VC_GAIN[k]);
        deck->setVCPitchVariance(VC_PITCHVARIANCE[k]);
    }
}
