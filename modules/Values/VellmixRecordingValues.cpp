// The record button and the recording displays: one value under the names
// "record_quick", "record_record" and "record_stop". Its release starts a
// recording of the mix when none runs (to the file its specifier names, or
// to one chosen in a save panel) and stops the running one otherwise; its
// texts and its number show the status, the file, the time, the size and
// the level of what is being recorded or broadcast. The value is global: the
// player is ignored.
//
// Threads: the release on the main thread; the getters are asked while the
// windows draw, on the main thread, which alone starts and stops recordings.
// Units: the recorder's time in ms, its size in bytes, its level at 16-bit
// scale.
#include <string>

#include "PlatformIndependent.h"
#include "Recorder.h"
#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

// Named so that its helpers never meet another value group's in a unity batch.
namespace vx_recording_values {
namespace {

enum {
    kRecord = 160,
    kRecorderTime = 4,  // recorder parameters
    kRecorderSize = 5,
    kRecorderPeak = 7,
    kRecorderWaiting = 8,
};

constexpr double kPeakScale = 0.000030517578125; // 1 / 32768
constexpr const char* kFileTypes =
    "AIFF files (*.aif)|*.aif|MP3 Files (*.mp3)|*.mp3|Wave files (*.wav)|*.wav|Ogg files (*.ogg)|*.ogg|"
    "FLAC files (*.flac)|*.flac";

Recorder* recorderOf(VellmixSkinInterface& ui) { return ui.app ? ui.app->getRecorder() : nullptr; }

bool recordFlag(VellmixSkinInterface& ui, const tValueCall&, bool* out) {
    if (!ui.app) return false;
    *out = ui.app->isRecording();
    return true;
}

bool recordText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    if (!ui.app) return false;
    Recorder* r = recorderOf(ui);
    const std::string& spec = c.spec();
    if (spec == "recording") {
        *out = !r ? "Idle" : r->getParameter(kRecorderWaiting) > 0.5 ? "Waiting..." : "Recording";
    } else if (spec == "start") {
        *out = r ? "Stop recording" : "Start recording...";
    } else if (r && spec == "filename") {
        *out = getFileName(r->getFileName());
    } else if (r && spec == "time") {
        *out = strFromTime(r->getParameter(kRecorderTime) / 1000.0, 0);
    } else if (r && spec == "size") {
        *out = strFromSize(static_cast<int64_t>(r->getParameter(kRecorderSize)), 1);
    } else {
        *out = ui.app->getRecordingStatus();
    }
    return true;
}

bool recordNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    Recorder* r = recorderOf(ui);
    if (!r || c.spec() != "vu") return false;
    *out = r->getParameter(kRecorderPeak) * kPeakScale;
    return true;
}

// Starts or stops. A path named by a skin object, a script or a controller
// mapping would overwrite whatever file it names, so an existing file is
// first asked about; the answer of a dialog (the save panel's, or yes to
// that question) records at once.
bool recordRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    Vellmix* app = ui.app;
    if (!app || c.action != SKINACTION_DEFAULT) return false;
    if (app->isRecording()) {
        app->stopRecording();
        return true;
    }
    const std::string& target = c.spec();
    if (!target.empty()) {
        if (FileExist(target) && !ui.isDialogAnswerClick()) {
            ui.showDialogBox(kRecord, &target, 0,
                             "The file " + getFileName(target) + " exists already. Do you want to overwrite it?");
            return true;
        }
        app->startRecording(target);
        return true;
    }
    const std::string pending = "%value%";
    ui.showFileDialog(kRecord, &pending, 0, "Select name for new mix", "default.aif", "", 0, kFileTypes);
    return true;
}

} // namespace
} // namespace vx_recording_values

void registerRecordingValues(VellmixValueRegistry& registry) {
    using namespace vx_recording_values;
    tValueHandlers& h = registry.at(kRecord);
    h.getBool = recordFlag;
    h.getStr = recordText;
    h.getDbl = recordNumber;
    h.release = recordRelease;
}
