// Background task values: song conversions (206 "converttrack"), the
// progress badge of the background work (207 "backgroundworker"), tag
// database builds and clean-ups (216 "buildtagcache") and song analyses
// (217 "analyse").
//
// Conversions and analyses go to the application's background worker as
// tasks; tag-database work goes to the tag database's loading thread.
//
// Threads: main thread (presses); the progress getters are also asked while
// drawing, through the worker's and the tag database's own accessors.
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "Vellmix.h"
#include "VellmixBackgroundWorker.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

#include <algorithm>

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace taskvalues {

constexpr int kConvertTrack = 206, kBackgroundWorker = 207, kBuildTagCache = 216, kAnalyse = 217;
constexpr const char* kConvertFileTypes = "MP3 Files (*.mp3)|*.mp3|WAV Files (*.wav)|*.wav|AIFF Files (*.aiff)|"
                                          "*.aiff|Ogg Files (*.ogg)|*.ogg|FLAC Files (*.flac)|*.flac";
// The question about existing destinations that is waiting for its answer:
// its specifier (an answer to it confirms every destination it named). Main
// thread only. A specifier of the skin's own never confirms anything: only
// the answer to a dialog does, as the interface's dialog-answer flag tells.
std::string askedToReplace;

// ---- 206 "converttrack" ----

// The extension of a path: its last four characters when the fourth from
// the end is ".", else its last five when the fifth is ".", else "".
std::string convertExtension(const std::string& path) {
    const size_t n = path.size();
    if (n >= 4 && path[n - 4] == '.') return path.substr(n - 4);
    if (n >= 5 && path[n - 5] == '.') return path.substr(n - 5);
    return std::string();
}

// A file name without the extension convertExtension finds.
std::string withoutExtension(const std::string& name) {
    return name.substr(0, name.size() - convertExtension(name).size());
}

// A CD track's file name from its tag: "number - artist - title" with
// characters that cannot stand in a file name replaced.
std::string cdTrackName(CID3v2Tag* tag, const std::string& extension) {
    std::string name = tag->getFrameCopy("TRCK") + " - " + tag->getFrameCopy("TPE1") + " - " +
                       tag->getFrameCopy("TIT2") + extension;
    for (char& c : name) {
        if (c == '*' || c == '/' || c == '\\')
            c = '-';
        else if (c == '?')
            c = ' ';
    }
    return name;
}

void queueConversion(Vellmix* app, const std::string& source, const std::string& destination) {
    if (app->worker) app->worker->addTask(TASK_CONVERTSONG, source, destination, std::string());
}

void convertPress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app) return;
    const std::string& spec = c.spec();
    std::string lower;
    const std::vector<std::string> sources = getXMLElementsCIFast(spec, lower, "src");
    if (sources.empty()) return;
    // An element is present when its end was found, also when it is empty.
    size_t end = 0;
    const std::string dstPath = getXMLElementCIFast(spec, lower, "dstpath", 0, &end);
    const bool hasDstPath = end > 0;
    end = 0;
    const std::string dst = getXMLElementCIFast(spec, lower, "dst", 0, &end);
    const bool hasDst = end > 0;

    // What the user confirmed: nothing for a press of the skin, a script or a
    // mapping; the file the save panel itself asked about (its answer); every
    // destination of the question below once it was answered yes.
    const bool answer = ui.isDialogAnswerClick();
    const bool allConfirmed = answer && !askedToReplace.empty() && spec == askedToReplace;
    if (answer) askedToReplace.clear();
    std::vector<std::pair<std::string, std::string>> tasks; // source, destination
    if (hasDstPath) {
        const std::string folder = getFilePath(dstPath);
        const std::string extension = convertExtension(dstPath);
        for (const std::string& source : sources) {
            std::string destination;
            if (isRightCI(source, ".cda")) {
                CID3v2Tag* tag = app->tagCache ? app->tagCache->getTagByFilename(source) : nullptr;
                if (!tag) break; // no name for this track: the rest is not converted
                destination = folder + cdTrackName(tag, extension);
            } else {
                destination = folder + withoutExtension(getFileName(source)) + extension;
            }
            tasks.emplace_back(source, destination);
        }
    } else if (!hasDst) {
        // The save panel picks the folder and the type; its answer comes back
        // here with the dstpath element filled.
        const std::string ask = spec + "<dstpath>%value%</dstpath>";
        ui.showFileDialog(kConvertTrack, &ask, c.player, "Select destination folder", "track name will be ignored", "",
                          0, kConvertFileTypes); // a save panel
        return;
    } else {
        for (const std::string& source : sources) tasks.emplace_back(source, dst);
    }
    // Existing files are replaced only once the user agreed: one question
    // names them all.
    std::vector<std::string> existing;
    for (const auto& task : tasks) {
        const std::string& destination = task.second;
        const bool confirmed = allConfirmed || (answer && hasDstPath && destination == dstPath) ||
                               (answer && !hasDstPath && hasDst);
        if (!confirmed && FileExist(destination) &&
            std::find(existing.begin(), existing.end(), destination) == existing.end())
            existing.push_back(destination);
    }
    if (!existing.empty()) {
        std::string names;
        for (size_t i = 0; i < existing.size() && i < 5; ++i) names += (i ? ", " : "") + existing[i];
        if (existing.size() > 5) names += " and " + std::to_string(existing.size() - 5) + " more";
        askedToReplace = spec;
        ui.showDialogBox(kConvertTrack, &askedToReplace, c.player,
                         existing.size() == 1
                             ? "The file " + names + " already exists. Do you want to replace it?"
                             : "These files already exist: " + names + ". Do you want to replace them?");
        return;
    }
    for (const auto& task : tasks) queueConversion(app, task.first, task.second);
}

// ---- 207 "backgroundworker" ----

// The tag database's progress, an idle database counting as done.
double tagCacheProgress(Vellmix* app) {
    if (!app->tagCache) return 1.0;
    const double p = app->tagCache->getProgress();
    return p <= 0.0 ? 1.0 : std::min(p, 1.0);
}

bool workerText(VellmixSkinInterface& ui, const tValueCall&, std::string* out) {
    Vellmix* app = ui.app;
    if (!app) return false;
    out->clear();
    if (app->worker) *out = app->worker->getMessage();
    if (out->empty() && app->tagCache) {
        const double p = app->tagCache->getProgress();
        if (p > 0.0 && p < 1.0) *out = "Tag Database working...";
    }
    return true;
}

bool workerProgress(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    Vellmix* app = ui.app;
    if (!app) return false;
    const double worker = app->worker ? app->worker->getProgress() : 1.0;
    *out = std::clamp(std::min(worker, tagCacheProgress(app)), 0.0, 1.0);
    return true;
}

// ---- 216 "buildtagcache", 217 "analyse" ----

void buildTagCachePress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app || !ui.app->tagCache) return;
    if (c.spec() == "cleanup")
        ui.app->tagCache->cueCleanup();
    else
        ui.app->tagCache->buildTagCache(c.spec());
}

void analysePress(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app || !app->worker) return;
    app->worker->setOverwriteReadOnlyFiles(app->OVERWRITEREADONLYFILES);
    app->worker->addTask(TASK_ANALYZESONG, c.spec(), std::string(),
                         "<nbstripes>" + std::to_string(app->waveformStripes) + "</nbstripes>");
}

} // namespace taskvalues
} // namespace

void registerTaskValues(VellmixValueRegistry& registry) {
    using namespace taskvalues;
    registry.at(kConvertTrack).press = convertPress;
    registry.at(kBackgroundWorker).getStr = workerText;
    registry.at(kBackgroundWorker).getDbl = workerProgress;
    registry.at(kBuildTagCache).press = buildTagCachePress;
    registry.at(kAnalyse).press = analysePress;
}
