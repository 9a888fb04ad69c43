// Recording control and now-playing: starting and stopping the one recording
// or broadcast of the mix, its status text for the skin, and the now-playing
// service that sends titles to a broadcast and keeps a CUE sheet beside a
// file recording.
//
// Threads: everything here runs on the main thread. The mixing pass of a
// device reads that device's `recorder` under the device's lock: the master
// device records the master bus, an input device (external mixer) its
// recording input. startRecording hands the recorder to them, stopRecording
// takes it out under every device's lock and deletes it after.
// A broadcast logs in on its recorder's connect thread; watchRecording, once
// per frame, shows the outcome, and stops a recording whose file could not be
// written at once. Every message also goes to the log.
// Times are milliseconds of the program clock; the recorder's elapsed time
// (parameter 4) is milliseconds of recorded audio.
#include "Vellmix.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"

#include "DesktopServices.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Recorder.h"
#include "SkinInterface.h"
#include "modTools.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

constexpr double kMSNPeriodMs = 2000.0;

// Format and quality by the last four characters of the name (lower case).
struct tRecordingEnding {
    const char* ending;
    int format;
    float quality;
};
constexpr tRecordingEnding kEndings[] = {
    {".mp3", Recorder::FORMAT_MP3, 192.0f}, {".ogg", Recorder::FORMAT_OGG, 0.5f},
    {".wav", Recorder::FORMAT_WAV, 1.0f},   {"wave", Recorder::FORMAT_WAV, 1.0f},
    {".aif", Recorder::FORMAT_AIFF, 1.0f},  {"aiff", Recorder::FORMAT_AIFF, 1.0f},
    {"flac", Recorder::FORMAT_FLAC, 1.0f},
};
constexpr tRecordingEnding kOtherEnding = {"", Recorder::FORMAT_MP3, 160.0f};

// Channel counts by the beginning of the file name (lower case).
struct tChannelPrefix {
    const char* prefix;
    int channels;
};
constexpr tChannelPrefix kChannelPrefixes[] = {{"4ch_", 4}, {"6ch_", 6}};

std::string quoted(const std::string& text) {
    // A double quote inside would end the CUE field early.
    std::string out = text;
    for (char& c : out)
        if (c == '"')
            c = '\'';
    return "\"" + out + "\"";
}

// The CUE sheet's performer: the name of the user's account (the full name
// it gives, else the login name), whatever the home folder is called.
std::string accountName() {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::string();
    const std::string full = found->pw_gecos ? std::string(found->pw_gecos).substr(0, std::strcspn(found->pw_gecos, ","))
                                             : std::string();
    return strtrim(full).empty() ? std::string(found->pw_name ? found->pw_name : "") : strtrim(full);
}

// The CUE sheet's title: when the recording began, as local date and time
// ("2026-12-15 20:43").
std::string recordingTitle() {
    const time_t now = time(nullptr);
    struct tm local;
    char text[32];
    if (!localtime_r(&now, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) return std::string();
    return text;
}

// The CUE file type of a recording by its ending: the sheet's FILE line
// names the kind of audio file it describes.
std::string cueFileType(const std::string& path) {
    if (isRightCI(path, ".mp3")) return "MP3";
    if (isRightCI(path, ".aif") || isRightCI(path, ".aiff")) return "AIFF";
    return "WAVE";
}

} // namespace

void Vellmix::startRecording(const std::string& requested) {
    if (requested.size() < 4)
        return;
    if (recorder)
        stopRecording();
    std::string name = requested;
    const std::string ending = strtolower(name.substr(name.size() - 4));
    tRecordingEnding choice = kOtherEnding;
    for (const tRecordingEnding& e : kEndings)
        if (ending == e.ending)
            choice = e;
    int format = choice.format;
    float quality = choice.quality;

    const std::string filePart = getFileName(name);
    int channels = 2;
    bool broadcast = false;
    for (const tChannelPrefix& p : kChannelPrefixes)
        if (channels == 2 && isLeftCI(filePart, p.prefix))
            channels = p.channels;
    // Names the file or server in a message (never the broadcast configuration,
    // which holds the password).
    std::string shownName = name;
    if (channels == 2 && isLeftCI(filePart, "shoutcast")) {
        broadcast = true;
        name = "<URL>" + SHOUTCASTSERVER + "</URL><PORT>" + SHOUTCASTSERVERPORT + "</PORT><PASSWORD>" +
               getSecret("SHOUTCASTPASSWORD") + "</PASSWORD><SERVERNAME>" + SHOUTCASTDESCRIPTION + "</SERVERNAME><TYPE>" +
               intToStr(SHOUTCASTTYPE) + "</TYPE>" + ".shoutcast";
        format = Recorder::FORMAT_BROADCAST;
        quality = static_cast<float>(SHOUTCASTBITRATE);
        shownName = SHOUTCASTSERVER + ":" + SHOUTCASTSERVERPORT;
    }

    Recorder* made = new Recorder(format, quality, static_cast<int>(getSamplerate()), name, channels);
    if (made->isFailed()) {
        // Nothing would ever be written: the recorder is not kept. The
        // notice says why, as the other recording notices do.
        const std::string why = made->getOpenFailure().empty() ? "" : " (" + made->getOpenFailure() + ")";
        delete made;
        if (broadcast)
            tellPerformer("Broadcast not started", "The broadcast to " + shownName + " could not be set up" + why + ".");
        else
            tellPerformer("Recording not started",
                          "The recording file " + shownName + " could not be written" + why + ".");
        return;
    }
    recordingShownName = shownName;
    broadcastLiveLogged = false;
    log((broadcast ? "Connecting to the broadcast server " : "Recording to ") + shownName);
    if (!broadcast)
        made->setParameter(8, 1.0);   // a file recording begins with the first sound
    recorder = made;

    if (USEEXTERNALMIXER) {
        recordInput = 3;
        if (INPUTCHANNELS[3][0] < 0) {
            messageBox(false, "No recording input selected",
                       "To record from an external mixer, connect the mixer to an available input, and configure "
                       "this input as input channel 4");
            if (skinInterface) {
                const std::string options = "_options";
                skinInterface->handleMouseClickSimple(3, &options, 0, false, 1);
                skinInterface->handleMouseClickSimple(3, &options, 0, true, 1);
            }
            delete recorder;
            recorder = nullptr;
            recordInput = -1;
            return;
        }
        updateAudioInputs();
    } else {
        recordInput = -1;
        setMasterRecorder(recorder);
    }
    cueTrackCount = 0;
    cueSheetText.clear();
    msnPreviousPath.clear();
    msnLastPath.clear();
}

void Vellmix::stopRecording() {
    if (Recorder* own = takeRecorder())
        finishRecording(own);
}

Recorder* Vellmix::takeRecorder() {
    enterAudioDevicesCS();
    for (VellmixAudioDevice* d : devices) {
        d->recorder = nullptr;
        d->recordInput = -1;
    }
    Recorder* own = recorder;
    recorder = nullptr;
    recordInput = -1;
    leaveAudioDevicesCS();
    return own;
}

void Vellmix::finishRecording(Recorder* taken) {
    const bool broadcast = taken->getParameter(3) == Recorder::FORMAT_BROADCAST;
    const bool failedWhileRecording = taken->hasWriteError();
    // What reached the encoder before writing stopped (the clock stops there).
    const std::string length = strFromTime(taken->getParameter(4) / 1000.0, 0);
    const std::string target = taken->getFileName();
    // Beside the target when the target existed; a failed finish leaves it there.
    const std::string written = taken->getWritingPath();
    // The destructor drains and closes the output; finish does it first so
    // that its outcome is known.
    const bool complete = taken->finish();
    const int error = taken->getWriteErrno();
    delete taken;
    if (broadcast) {
        log("Broadcast to " + recordingShownName + " ended");
        return;
    }
    if (complete) {
        log("Recording finished: " + target + " (" + length + ")");
        return;
    }
    struct stat st;
    std::string kept;
    if (written != target && ::stat(written.c_str(), &st) == 0)
        kept = "What was recorded is kept in " + written + "; the older " + getFileName(target) +
               " was not replaced.";
    else if (::stat(target.c_str(), &st) == 0)
        kept = getFileName(target) + " keeps what was written (" + strFromSize(int64_t(st.st_size), 1) + ", up to " +
               length + ").";
    else
        kept = "Nothing could be kept: the file is gone (was its drive removed?).";
    const std::string reason = error != 0 ? std::strerror(error) : "the file could not be completed";
    if (failedWhileRecording)
        tellPerformer("Recording stopped", "Writing " + target + " failed after " + length + " (" + reason +
                                                "). The recording was stopped. " + kept);
    else
        tellPerformer("Recording not finished",
                      "The recording " + target + " could not be completed (" + reason + "). " + kept);
}

void Vellmix::watchRecording() {
    Recorder* r = recorder;
    if (!r)
        return;
    if (r->hasWriteError()) {
        finishRecording(takeRecorder());
        return;
    }
    switch (r->getBroadcastState()) {
    case Recorder::BROADCAST_FAILED: {
        const std::string why = r->getBroadcastFailure();
        delete takeRecorder();
        tellPerformer("Broadcast not started", "The broadcast server " + recordingShownName + " " + why + ".");
        break;
    }
    case Recorder::BROADCAST_LIVE:
        if (!broadcastLiveLogged)
            log("Broadcasting to " + recordingShownName);
        broadcastLiveLogged = true;
        break;
    default:
        break;
    }
}

Recorder* Vellmix::getRecorder() { return recorder; }

std::string Vellmix::getRecordingStatus() {
    Recorder* r = getRecorder();
    if (!r)
        return "Idle";
    const int broadcast = r->getBroadcastState();
    if (broadcast == Recorder::BROADCAST_CONNECTING)
        return "Connecting to " + recordingShownName + "...";
    const std::string status =
        recordingStatusText(static_cast<int>(r->getParameter(3)), r->getParameter(8) > 0.5, r->getParameter(4));
    return broadcast == Recorder::BROADCAST_LOST ? status + " (reconnecting)" : status;
}

std::string Vellmix::recordingStatusText(int format, bool waiting, double elapsedMs) {
    if (format == Recorder::FORMAT_FAILED)
        return "Idle";
    if (format == Recorder::FORMAT_BROADCAST)
        return "Broadcasting " + strFromTime(elapsedMs / 1000.0, 0);
    if (waiting)
        return "Waiting for sound...";
    return "Recording " + strFromTime(elapsedMs / 1000.0, 1);
}

void Vellmix::updateMSN() {
    const double now = timeGetExactTime();
    if (now - lastMSNCheck < kMSNPeriodMs)
        return;
    lastMSNCheck = now;
    for (int i = 0; i < kNbDecks; ++i) {
        VellmixPlayer* deck = decks[i];
        VellmixPlayer* other = decks[i == 0 ? 1 : 0];
        if (!deck || !other || !deck->tag || deck->getParam(0) <= 0.5)
            continue;
        const bool louder = deck->getFinalVolume() > other->getFinalVolume() || other->getParam(0) < 0.5;
        if (louder && deck->getVolume(0) > 0.0)
            updateNowPlaying(deck->tag);
    }
}

void Vellmix::updateNowPlaying(CID3v2Tag* tag) {
    if (!tag || tag->path == msnLastPath || tag->path == msnPreviousPath)
        return;
    msnPreviousPath = msnLastPath;
    msnLastPath = tag->path;
    Recorder* r = getRecorder();
    if (!r || r != recorder)
        return;
    const std::string artist = tag->getFrameCopy("TPE1");
    const std::string title = tag->getFrameCopy("TIT2");
    r->updateTitle(artist + " - " + title);

    const std::string path = r->getFileName();
    if (r->getParameter(3) == Recorder::FORMAT_BROADCAST || path.size() < 4)
        return;
    std::string index = "00:00:00";
    if (cueTrackCount == 0) {
        // Who recorded it and when, readable in any CUE reader (the home
        // folder's name and a count of seconds since 1970 said neither).
        cueSheetText = "PERFORMER " + quoted(accountName()) + "\n";
        cueSheetText += "TITLE " + quoted(recordingTitle()) + "\n";
        cueSheetText += "FILE " + quoted(getFileName(path)) + " " + cueFileType(path) + "\n";
    } else {
        const int64_t seconds = static_cast<int64_t>(r->getParameter(4) / 1000.0);
        index = prePad(std::to_string(seconds / 60), 2, "0") + ":" + prePad(std::to_string(seconds % 60), 2, "0") +
                ":00";
    }
    const std::string number = prePad(intToStr(cueTrackCount + 1), 2, "0");
    std::string track = "  TRACK " + number + " AUDIO\n";
    track += "    TITLE " + quoted(title) + "\n";
    track += "    PERFORMER " + quoted(artist) + "\n";
    track += "    INDEX 01 " + index + "\n";
    // The whole sheet is rewritten, so a crash never leaves half a track.
    AtomicFileWriter out(getCueSheetPath(path));
    if (!out.write(cueSheetText.data(), cueSheetText.size()) || !out.write(track.data(), track.size()) ||
        !out.commit())
        return;   // the track is skipped; the recording goes on
    cueSheetText += track;
    ++cueTrackCount;
}

std::string Vellmix::getCueSheetPath(const std::string& path) {
    if (path.size() < 4)
        return path + ".cue";
    const size_t cut = path.size() >= 5 && path[path.size() - 5] == '.' ? 4 : 3;
    return path.substr(0, path.size() - cut) + "cue";
}
