// Song loading and closing of a deck: the four track kinds (memory,
// streaming, video, CD+G), the shared sample buffer, the tag with its cue
// points, loops and beat marks (also other DJ programs' ones), BPM, replay
// gain, tempo matching and the stored waveform; closing writes changed cue
// data back, records the play and stores the waveform. While a song is
// loaded, the frame keeps the DJ's cue edits (keepCueEdits): the tag takes
// them and the application's save thread writes it to the tag database and
// the song file, so a crash loses no edit older than a second.
//
// A song file that cannot be played (missing, empty, not a file, unreadable,
// or holding nothing the decoder can read) is refused before the deck lets
// go of its song: the deck stays as it was and the performer is told.
//
// Threads: main thread only. An idle player object of the deck becomes its
// `player` under the devices lock so that no mixing pass sees the exchange;
// a new object is stored without it (no pass can know it yet).
//
// Units: cue positions in ms; player lengths in source frames;
// sharedBufferSize in 16-bit samples; memory in MB.
#include "VellmixPlayer.h"

#include "AudioDecoder.h"
#include "CDGPlayer.h"
#include "DeckCueData.h"
#include "DesktopServices.h"
#include "EffectGroup.h"
#include "FModPlayer.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinInterface.h"
#include "Vellmix.h"
#include "VellmixSongLibrary.h"
#include "VideoPlayerAVCodec.h"
#include "WaveForm.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

int (*VellmixPlayer::ramInMB)() = getRAMinMB;
int (*VellmixPlayer::nbCores)() = getNbCores;

namespace {

using namespace vxfx;

constexpr int kFilterLength = 13;                    // resampler size of every deck player
constexpr double kMemoryLimitBytes = 209715200.0;    // larger songs stream
constexpr int kSmartStreamBelowMB = 1200;            // smart mode streams below this memory
constexpr int kDefaultStripes = 300;
constexpr int kDialogValue = 9;                      // the skin interface's yes/no dialog
constexpr int kValueDownloadSong = 227;
constexpr int kBpmFromTag = 200;
constexpr int kMatchConfidence = 16;
constexpr double kPitchTolerance = 0.07;
constexpr time_t kHistorySeconds = 40;

// A song's stored tag (the DJ's edit kept in the library) is read by the
// library's thread, never on the main thread: until it has answered, a deck
// shows the file's tag and keeps nothing into it (that would store the
// file's tag over the edit). Main thread only.
std::set<const CID3v2Tag*> storedTagAwaited;
// Tags the stored tag came into, with the decks that held them then and
// have not taken its cue points and tempo yet.
std::map<const CID3v2Tag*, std::set<const VellmixPlayer*>> storedTagArrived;

// The library's answer for a song's stored tag ("" when none is stored):
// the tag that awaited it takes it, and its decks take its cue data at
// their next frame (keepCueEdits).
void storedTagCame(Vellmix* app, const std::string& path, const std::string& stored) {
    for (CID3v2Tag* t : app->loadedTags) {
        if (!t || t->path != path || !storedTagAwaited.count(t)) continue;
        storedTagAwaited.erase(t);
        if (stored.empty()) continue;  // none stored: the file's tag it is
        t->createFromXML(stored.c_str());
        t->path = path;
        t->modified = false;
        for (VellmixPlayer* deck : app->decks)
            if (deck && deck->tag == t) storedTagArrived[t].insert(deck);
    }
}

// The last waveform each deck asked the library for (restoreWaveForm): an
// answer for an earlier ask is dropped. Main thread.
uint64_t waveFormAsks = 0;
std::map<const VellmixPlayer*, uint64_t> waveFormAsked;

// Shared buffer sizes by memory (MB above which the size is tried, samples).
struct BufferStep {
    int aboveMB;
    long long samples;
};
constexpr BufferStep kBufferSteps[] = {
    {2500, 52428800},
    {1500, 26214400},
    {-1, 11534336},
};

// Video kinds by the last four characters in lower case.
constexpr const char* kVideoExtensions[] = {".avi", ".mov", ".mp4", ".mkv", ".wmv", ".mpg", ".vob", "mpeg", ".ifo",
                                            "divx", "xvid", ".d2v", ".ogm", ".asf", ".avs", ".m4v", ".flv", "webm"};
constexpr const char* kKaraokeExtensions[] = {".cdg", ".zip"};

bool isStorePath(const std::string& path) {
    return path.rfind("moviora:", 0) == 0 || path.rfind("medianet:", 0) == 0;
}

// Characters the skin script of the dialog's action text cannot carry.
bool unsafeForScript(const std::string& path) {
    return path.find_first_of("\"%\\\r\n") != std::string::npos;
}

std::string twoDecimals(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Why a song file cannot be played, "" when it can: the file must be there,
// be a regular file with bytes the program may read, and (for audio and
// video) give the decoder sound at its start. CD+G songs find their sound
// beside the graphics: only the file itself is checked.
std::string whyUnplayable(const std::string& path, int kind) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "the file does not exist (any more)"
                                                   : std::string("the file cannot be reached: ") + strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a song file";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_size == 0) return "the file is empty (0 bytes)";
    if (access(path.c_str(), R_OK) != 0) return std::string("the file cannot be read: ") + strerror(errno);
    if (kind == 4) return std::string();
    AudioDecoder decoder;
    const int opened = decoder.openFile(path);
    if (opened == 0) {
        int16_t first[AudioDecoder::maxReadBytes / 2];
        if (decoder.readData(first, sizeof first) > 0) return std::string();
        return "the decoder finds no sound in it";
    }
    if (kind == 3 && opened == AudioDecoder::FFMPEG_ERR_NO_AUDIO) return std::string();  // a video without sound
    return "it is damaged or not in a format the program can read";
}

}  // namespace

int VellmixPlayer::kindForPath(const std::string& path, bool stream) {
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (!ext.empty()) {
        for (const char* v : kVideoExtensions)
            if (ext == v) return 3;
        for (const char* k : kKaraokeExtensions)
            if (ext == k) return 4;
    }
    return stream ? 2 : 1;
}

void VellmixPlayer::logStep(double& mark, const std::string& text) {
    if (!app->logAll) return;
    const double now = timeGetExactTime();
    app->log(twoDecimals(now - mark) + text);
    mark = now;
}

bool VellmixPlayer::allocateSharedBuffer(long long samples) {
    delete[] sharedBuffer;
    sharedBuffer = new (std::nothrow) int16_t[static_cast<size_t>(samples)];
    sharedBufferSize = sharedBuffer ? static_cast<int>(samples) : 0;
    return sharedBuffer != nullptr;
}

void VellmixPlayer::loadSong(const std::string& requested, bool force, bool stream) {
    // The dialog's action text names a path it could not carry by the token.
    std::string path = requested;
    if (path == kPendingLoadToken && !pendingLoad.empty()) path = pendingLoad;

    // 1. Log mark.
    double mark = timeGetExactTime();
    if (app->logAll) app->log("--- LoadSong " + std::to_string(index) + ": " + path);

    // 2. Store paths: the purchased file, or the purchase.
    if (isStorePath(path)) {
        const std::string file = getStorePurchase(path);
        if (!file.empty() && FileExist(file)) {
            loadSong(file, force, stream);
            return;
        }
        if (app->skinInterface) {
            app->skinInterface->handleMouseClickSimple(kValueDownloadSong, &path, 0, false, 1);
            app->skinInterface->handleMouseClickSimple(kValueDownloadSong, &path, 0, true, 1);
        }
        return;
    }

    // A song that cannot be played is refused here, before anything of the
    // deck changes (also before the question of step 3).
    if (const std::string why = whyUnplayable(path, kindForPath(path, false)); !why.empty()) {
        const std::string deck = index >= 0 ? "deck " + std::to_string(index + 1) : "the deck";
        app->tellPerformer("Song not loaded", "\"" + path + "\" cannot be loaded on " + deck + ": " + why +
                                                  ". The deck keeps what it had.");
        return;
    }

    // 3. Already playing: ask first.
    if (app->WARNWHENLOADINGTRACK && !force && player && player->getParameter(PLAYERPARAM_PLAYING) > 0.5 &&
        index >= 0) {
        std::string target = path;
        if (unsafeForScript(path)) {
            pendingLoad = path;
            target = kPendingLoadToken;
        }
        // The script runs for the player the request carries (this deck), so
        // "%player%" becomes this deck's index.
        const std::string action = "script:click forceloadsong,\"" + target + "\" %player%";
        if (app->skinInterface)
            app->skinInterface->showDialogBox(kDialogValue, &action, index,
                                              "A song is already playing, are you sure you want to load a new song?");
        return;
    }
    pendingLoad.clear();

    // 4. Close the previous song.
    // The closed song's tag is let go here, so that a fall-back load to
    // streaming (which re-enters) does not record the same play twice.
    if (tag) closeSong();
    tag = nullptr;
    firstPlayed = false;
    if (player) player->updateBuffer(nullptr, 0);
    logStep(mark, " ms after closeSong");

    // 5-6. Streaming decision.
    bool streaming = stream || app->STREAMINGMODE == 1;
    if (!streaming && app->STREAMINGMODE == 2) {
        if (ramInMB() < kSmartStreamBelowMB) {
            streaming = true;
        } else if (app->songLibrary) {
            int n = player ? static_cast<int>(player->getParameter(PLAYERPARAM_NB_STRIPES)) : 0;
            if (n == 0) n = app->waveformStripes;
            if (n == 0) n = kDefaultStripes;
            // As far as the library knows without a read (the window's
            // thread reads nothing of it): a waveform read or stored in this
            // run; a song not known yet loads into memory, where its
            // waveform is measured.
            streaming = app->songLibrary->knownWaveForm(path, n) == 1;
        }
        logStep(mark, " ms after check mode");
    }

    // 7-8. Kind and its playback object.
    const int newKind = kindForPath(path, streaming);
    Player* existing = newKind == 1   ? memoryPlayer
                       : newKind == 2 ? static_cast<Player*>(streamPlayer)
                       : newKind == 3 ? static_cast<Player*>(videoPlayer)
                                      : static_cast<Player*>(cdgPlayer);
    if (existing) {
        app->enterAudioDevicesCS();
        player = existing;
        app->leaveAudioDevicesCS();
    } else {
        Player* made = nullptr;
        switch (newKind) {
        case 1: made = memoryPlayer = new Player(); break;
        case 2: made = streamPlayer = new FModPlayer(); break;
        case 3: made = videoPlayer = new VideoPlayerAVCodec(app->drawingContext); break;
        default: made = cdgPlayer = new CDGPlayer(nullptr); break;
        }
        // Handed to the mixing pass under the devices lock, as above.
        app->enterAudioDevicesCS();
        player = made;
        app->leaveAudioDevicesCS();
    }
    kind = newKind;

    // 9. Shared buffer, sized by the machine's memory, once per deck.
    if (kind >= 2 && !sharedBuffer) {
        const int ram = ramInMB();
        for (const BufferStep& step : kBufferSteps)
            if (ram > step.aboveMB && allocateSharedBuffer(step.samples)) break;
        if (!sharedBuffer) app->log("Error: Unable to allocate memory!");
    }

    // 10. Live input off, output rate.
    liveInput = false;
    liveInputRecording = false;
    const double outputRate = index >= 0 && index < Vellmix::kNbDecks ? app->deckSamplerate[index].get()
                                                                        : app->getSamplerate();
    player->setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, outputRate);
    logStep(mark, " ms after create objects");

    // 11. Open.
    const int accurate = app->ACCURATEMP3TIME ? 1 : 0;
    const int capacity = sharedBufferSize / 2;  // frames
    double result = 0;
    switch (kind) {
    case 1: {
        const double bytes = memoryPlayer->init(path, kFilterLength, 0, accurate);
        if (bytes > kMemoryLimitBytes) {
            memoryPlayer->close();
            loadSong(path, force, true);
            return;
        }
        result = bytes;
        if (bytes >= 0) {
            const long long samples = static_cast<long long>(bytes / 2);
            if ((!sharedBuffer || sharedBufferSize < samples) && !allocateSharedBuffer(samples)) {
                memoryPlayer->close();
                loadSong(path, force, true);
                return;
            }
            memoryPlayer->updateBuffer(sharedBuffer, 2u * static_cast<unsigned>(sharedBufferSize));
            result = 0;
        }
        break;
    }
    case 2: result = streamPlayer->init(sharedBuffer, capacity, kFilterLength, path, 0, accurate); break;
    case 3:
        videoPlayer->init(sharedBuffer, capacity, kFilterLength, "", 0, accurate);
        result = videoPlayer->init(path);
        if (result == VideoPlayerAVCodec::VIDEO_ERR_NO_VIDEO)
            result = videoPlayer->FModPlayer::init(sharedBuffer, capacity, kFilterLength, path, 0, accurate);
        break;
    default: result = cdgPlayer->init(sharedBuffer, capacity, kFilterLength, path, 0, accurate); break;
    }
    logStep(mark, " ms after opening song (pt=" + std::to_string(kind) + ", result=" +
                      std::to_string(static_cast<long long>(result)) + ")");

    // 12. Tag: one object per file for every deck of this run.
    for (CID3v2Tag* t : app->loadedTags)
        if (t && t->path == path) {
            tag = t;
            break;
        }
    if (!tag) {
        bool later = false;
        if (app->songLibrary) {
            Vellmix* owner = app;
            tag = app->songLibrary->askStoredTag(path, &later, [owner, path](const std::string& stored) {
                storedTagCame(owner, path, stored);
            });
        }
        if (!tag) {
            tag = new CID3v2Tag();
            tag->readFromFile(path);
            tag->path = path;
            // Names the reader filled in from the file name are for showing:
            // only real edits make the quit write the file.
            tag->modified = false;
            if (later) storedTagAwaited.insert(tag);
        }
        app->loadedTags.push_back(tag);
        app->editedTags.push_back(tag);  // the quit writes it when changed, and frees it
    }

    // 13. BPM from the tag.
    if (!tag->getFrameCopy("TBPM").empty()) setBPMLocked(tag->getBPM(), kBpmFromTag, false);
    else setBPMLocked(bpm, 0, false);

    // 14. Cue points, loops and beat marks.
    readCueData();
    noteCueDataKept();

    // 15. Reset the song state.
    firstPlayed = false;
    loadTime = time(nullptr);
    autoCueDone = autoEndDone = false;
    autoCue = 0.0;
    songEnd = player->getParameter(PLAYERPARAM_LENGTH) / (getSamplerate() / 1000.0);
    cuePoint = 0.0;
    if (app->LOADFIRSTCUEPOINTONLOAD && !cuePoints.empty() && cuePoints[0].valid) {
        setPosition(cuePoints[0].position, false);
        cuePoint = cuePoints[0].position;
    }
    replayGain = 1.0;

    // 16-19.
    applyReplayGain();
    matchTempoOnLoad();
    player->setParameter(PLAYERPARAM_BANDS_OVERVIEW, app->WAVEFORMOVERVIEWCOLORED ? 1.0 : 0.0);
    player->setParameter(PLAYERPARAM_BANDS_DETAILED, app->WAVEFORMCOLORED ? 1.0 : 0.0);
    if (app->waveformStripes > 0) player->setParameter(PLAYERPARAM_NB_STRIPES, app->waveformStripes);
    if (nbCores() > 2) player->setParameter(PLAYERPARAM_SPEED_LOADING, 1.0);
    restoreWaveForm();

    // 20. Browser rows.
    markBrowserRows(tag->path);

    // 21.
    effects->prepareBuffers();
    songLoaded = true;
    if (index >= 0 && index < Vellmix::kNbDecks && app->skinInterface) app->skinInterface->activeDeck = index;
    logStep(mark, " ms at end of loadSong");
}

void VellmixPlayer::readCueData() {
    cuePoints.clear();
    for (int n = 0;; ++n) {
        const double at = tag->getFromETCO(ETCO_CUE, n);
        if (at < 0) break;
        tCuePoint cue;
        cue.position = at;
        cue.valid = true;
        cuePoints.push_back(cue);
    }
    loops.clear();
    for (int i = 0;; ++i) {
        const double start = tag->getFromETCO(ETCO_LOOP_START, i);
        if (start < 0) break;
        const double end = tag->getFromETCO(ETCO_LOOP_END, i);
        if (!(end > start)) continue;
        tCuePoint loop;
        loop.position = start;
        loop.end = end;
        loop.kind = 1;
        loop.valid = true;
        loops.push_back(loop);
    }
    if (cuePoints.empty()) cuePoints = parsePEUCCues(tag->getFrameTraktor("PEUC"));
    if (cuePoints.empty()) parseSeratoMarkers(tag->getFrameGEOB("Serato Markers_"), cuePoints, loops);
    beatMarks.clear();
    for (int n = 0;; ++n) {
        const double at = tag->getFromETCO(ETCO_BEAT_MARK, n);
        if (at < 0) break;
        beatMarks.push_back(at);
    }
}

void VellmixPlayer::applyReplayGain() {
    if (app->REPLAYGAIN) {
        float peak = 0, gain = 0, album = 0;
        tag->getReplayGain(&peak, &gain, &album);
        if (peak == 0 || gain == 0) {
            effects->setParameter(kLimiter, 0, 1.0);
            player->setParameter(PLAYERPARAM_REPLAYGAIN, 1.0);  // measure while loading
            replayGainSet = false;
        } else {
            player->setParameter(PLAYERPARAM_REPLAYGAIN, 0.0);
            setReplayGain(gain, peak);
            replayGainSet = true;
        }
    } else {
        replayGainSet = true;
        player->setParameter(PLAYERPARAM_REPLAYGAIN, 0.0);
    }
    player->setParameter(PLAYERPARAM_SPECTRUM, 1.0);
}

void VellmixPlayer::matchTempoOnLoad() {
    pitchMode = PITCHMODE_NORMAL;
    for (VellmixPlayer* d : app->decks)
        if (d && d->followDeck == this) d->followDeck = nullptr;
    if (app->AUTOMATCHBPM && bpmConfidence >= kMatchConfidence) {
        matchBPM(app->decks[matchPartner(index)], false, false, 4);
        const double effective = pitchMode != PITCHMODE_NORMAL ? storedPitch : pitch.get();
        if (std::fabs(effective - 1.0) > kPitchTolerance) setPitch(1.0, true);
    } else {
        followDeck = nullptr;
        setPitch(1.0, true);
    }
}

void VellmixPlayer::restoreWaveForm() {
    if (app->songLibrary) {
        // Asked of the library's reading thread; the answer is taken between
        // frames while the deck still holds this load (a later load asks
        // anew, and the earlier answer is dropped).
        const int n = static_cast<int>(player->getParameter(PLAYERPARAM_NB_STRIPES));
        const uint64_t ask = ++waveFormAsks;
        waveFormAsked[this] = ask;
        VellmixPlayer* deck = this;
        Player* loaded = player;
        const std::string path = tag->path;
        app->songLibrary->askWaveForm(path, n, [deck, ask, loaded, path](const StoredWaveForm& w) {
            const auto at = waveFormAsked.find(deck);
            if (at == waveFormAsked.end() || at->second != ask || deck->player != loaded || !deck->tag ||
                deck->tag->path != path || w.stripes.empty())
                return;
            for (size_t j = 0; j < w.stripes.size(); ++j)
                loaded->setParameter(PLAYERPARAM_STRIPE, w.maxHeight * static_cast<unsigned char>(w.stripes[j]) / 255.0,
                                     static_cast<double>(j));
            if (loaded->waveform && w.mid.size() >= w.low.size() && w.high.size() >= w.low.size()) {
                for (size_t j = 0; j < w.low.size(); ++j)
                    loaded->waveform->setCoarseFrequencyStripe(static_cast<unsigned>(j),
                                                               static_cast<unsigned char>(w.low[j]) / 255.0f,
                                                               static_cast<unsigned char>(w.mid[j]) / 255.0f,
                                                               static_cast<unsigned char>(w.high[j]) / 255.0f);
            }
            deck->updateUserBeats();
        });
    }
    updateUserBeats();
}

// ---- closing ----

namespace {

// Compares the deck's positions with the tag's events of one type; true
// when they differ (a pair unequal, or one more event above 0 in the tag).
bool differsFromTag(CID3v2Tag* tag, const std::vector<double>& positions, int type) {
    size_t k = 0;
    for (; k < positions.size(); ++k)
        if (positions[k] != tag->getFromETCO(type, static_cast<int>(k))) return true;
    return tag->getFromETCO(type, static_cast<int>(k)) > 0;
}

void removeEvents(CID3v2Tag* tag, int type, double above) {
    for (double at = tag->getFromETCO(type, 0); at > above; at = tag->getFromETCO(type, 0))
        tag->removeFromETCO(at, type);
}

// The times as the tag keeps them: whole milliseconds in ascending order,
// each once. The tag's event list holds one event of a type at a given time,
// so two cue points (or two loops' starts or ends) at the same millisecond,
// set in one frame or while the deck stands still, would become one, and a
// hot cue or a stored loop would be gone after the next load: the later one
// is kept a millisecond after the one before instead.
std::vector<double> storedTimes(std::vector<double> ms) {
    for (double& at : ms) at = std::trunc(at);
    std::sort(ms.begin(), ms.end());
    for (size_t k = 1; k < ms.size(); ++k) ms[k] = std::max(ms[k], ms[k - 1] + 1);
    return ms;
}

// The song's events of one type (those above `above`) that this deck did not
// keep there: another deck playing the same song shares its tag and wrote
// them since this deck last kept its list. `kept` holds the times as the tag
// keeps them. Each kept time accounts for one event of the tag.
std::vector<double> othersTimes(CID3v2Tag* tag, int type, double above, std::vector<double> kept) {
    std::vector<double> others;
    for (int n = 0;; ++n) {
        const double at = tag->getFromETCO(type, n);
        if (at < 0) break;
        if (!(at > above)) continue;
        const auto known = std::find(kept.begin(), kept.end(), at);
        if (known != kept.end()) kept.erase(known);
        else others.push_back(at);
    }
    return others;
}

std::vector<double> withOthers(std::vector<double> own, const std::vector<double>& others) {
    own.insert(own.end(), others.begin(), others.end());
    return own;
}

}  // namespace

bool VellmixPlayer::writeCueData() {
    bool changed = false;
    // Each list is the deck's own with what another deck with the same song
    // (and tag) put there meanwhile: the deck's save would drop those
    // otherwise. What this deck had kept and took away stays away.
    auto validCues = [](const std::vector<tCuePoint>& list) {
        std::vector<double> at;
        for (const tCuePoint& c : list)
            if (c.valid && c.position >= 0) at.push_back(c.position);
        return storedTimes(at);
    };
    // Cue points (one before the song's start is not kept).
    std::vector<double> cues =
        storedTimes(withOthers(validCues(cuePoints), othersTimes(tag, ETCO_CUE, -1.0, validCues(keptCuePoints))));
    if (differsFromTag(tag, cues, ETCO_CUE)) {
        removeEvents(tag, ETCO_CUE, -1.0);  // every type-224 event, also those at 0
        for (double at : cues) tag->addToETCO(at, ETCO_CUE);
        changed = true;
    }
    // Beat marks above 0.
    auto validMarks = [](const std::vector<double>& list, bool whole) {
        std::vector<double> at;
        for (double mark : list)
            if (mark > 0) at.push_back(whole ? std::trunc(mark) : mark);
        return at;
    };
    std::vector<double> marks = validMarks(beatMarks, false);
    if (const std::vector<double> others = othersTimes(tag, ETCO_BEAT_MARK, 0.0, validMarks(keptBeatMarks, true));
        !others.empty()) {
        marks = withOthers(marks, others);
        std::sort(marks.begin(), marks.end());
    }
    if (differsFromTag(tag, marks, ETCO_BEAT_MARK)) {
        removeEvents(tag, ETCO_BEAT_MARK, 0.0);
        for (double at : marks) tag->addToETCO(std::trunc(at), ETCO_BEAT_MARK);
        changed = true;
    }
    // Loops: the n-th start pairs with the n-th end, each in time order.
    auto loopTimes = [](const std::vector<tCuePoint>& list, bool end) {
        std::vector<double> at;
        for (const tCuePoint& l : list)
            if (l.valid) at.push_back(end ? l.end : l.position);
        return storedTimes(at);
    };
    const std::vector<double> starts = storedTimes(
        withOthers(loopTimes(loops, false), othersTimes(tag, ETCO_LOOP_START, 0.0, loopTimes(keptLoops, false))));
    const std::vector<double> ends = storedTimes(
        withOthers(loopTimes(loops, true), othersTimes(tag, ETCO_LOOP_END, 0.0, loopTimes(keptLoops, true))));
    if (differsFromTag(tag, starts, ETCO_LOOP_START) || differsFromTag(tag, ends, ETCO_LOOP_END)) {
        removeEvents(tag, ETCO_LOOP_START, 0.0);
        removeEvents(tag, ETCO_LOOP_END, 0.0);
        for (size_t k = 0; k < std::min(starts.size(), ends.size()); ++k) {   // pairs only
            tag->addToETCO(starts[k], ETCO_LOOP_START);
            tag->addToETCO(ends[k], ETCO_LOOP_END);
        }
        changed = true;
    }
    return changed;
}

void VellmixPlayer::noteCueDataKept() {
    keptCuePoints = cuePoints;
    keptLoops = loops;
    keptBeatMarks = beatMarks;
    cueEditSeenMs = -1.0;
}

namespace {

bool sameEntries(const std::vector<tCuePoint>& a, const std::vector<tCuePoint>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const tCuePoint& x, const tCuePoint& y) {
        return x.position == y.position && x.end == y.end && x.kind == y.kind && x.name == y.name &&
               x.color == y.color && x.valid == y.valid;
    });
}

}  // namespace

void VellmixPlayer::keepCueEdits(double nowMs) {
    if (!tag || storedTagAwaited.count(tag)) return;
    if (const auto came = storedTagArrived.find(tag); came != storedTagArrived.end() && came->second.erase(this)) {
        if (came->second.empty()) storedTagArrived.erase(came);
        // The stored tag's cue points, loops, beat marks and tempo, unless
        // the DJ set some meanwhile (those are kept into it as edits).
        if (sameEntries(cuePoints, keptCuePoints) && sameEntries(loops, keptLoops) && beatMarks == keptBeatMarks) {
            readCueData();
            noteCueDataKept();
            if (!tag->getFrameCopy("TBPM").empty()) setBPMLocked(tag->getBPM(), kBpmFromTag, false);
        }
    }
    if (sameEntries(cuePoints, keptCuePoints) && sameEntries(loops, keptLoops) && beatMarks == keptBeatMarks) {
        cueEditSeenMs = -1.0;
        return;
    }
    if (cueEditSeenMs < 0) cueEditSeenMs = nowMs;
    if (nowMs - cueEditSeenMs < kCueKeepDelayMs) return;
    // Kept now: a crash loses nothing of it (the tag database has it, and
    // the song file too where the settings say so).
    if (writeCueData()) app->keepTag(tag);
    noteCueDataKept();
}

void VellmixPlayer::recordPlay() {
    if (!firstPlayed || time(nullptr) - firstPlayedTime <= kHistorySeconds) return;
    const std::string path = tag->path;
    if (app->songLibrary) {
        app->songLibrary->addToHistory(tag, firstPlayedTime);
        app->songLibrary->addPlayLog(path, firstPlayedTime);
    }
    app->playedTags.push_back(tag);
    if (app->DELETEFROMWAITLISTONLOAD && app->songLibrary) {
        app->songLibrary->removeFromWaitList(path, app->autoMix ? app->autoPlayPosition - 2 : -1);
        if (app->songLibrary->autoPlayFromWaitList()) app->autoPlayPosition = app->autoPlayPosition - 1;
    }
    markPlayedRows(path, firstPlayedTime);
}

void VellmixPlayer::storeWaveForm() {
    if (!app->songLibrary || !tag) return;
    const int n = static_cast<int>(player->getParameter(PLAYERPARAM_NB_STRIPES));
    if (n <= 0) return;
    auto toByte = [](double v) { return static_cast<char>(static_cast<unsigned char>(
                                     std::clamp(v, 0.0, 1.0) * 254.0 + 1.0)); };
    StoredWaveForm w;
    w.stripes.resize(n);
    w.low.resize(n);
    w.mid.resize(n);
    w.high.resize(n);
    for (int j = 0; j < n; ++j) {
        w.stripes[j] = toByte(player->getParameter(PLAYERPARAM_STRIPE, j));
        float low = 0, mid = 0, high = 0;
        if (player->waveform) player->waveform->getCoarseFrequencyStripe(static_cast<unsigned>(j), &low, &mid, &high);
        w.low[j] = toByte(low);
        w.mid[j] = toByte(mid);
        w.high[j] = toByte(high);
    }
    w.maxHeight = player->getParameter(PLAYERPARAM_STRIPE_MAX);
    app->songLibrary->setWaveForm(tag->path, n, w, 1);
}

void VellmixPlayer::closeSong() {
    if (tag) {
        // Kept at once, as the frame keeps edits while the song is loaded
        // (not into a tag whose stored copy is still to come).
        if (!storedTagAwaited.count(tag) && writeCueData()) app->keepTag(tag);
        noteCueDataKept();
        recordPlay();
    }
    if (player && player->getParameter(PLAYERPARAM_LENGTH) > 0) storeWaveForm();
    if (tag && player && !tag->getFrame("TLEN")) {
        const double rate = player->getParameter(PLAYERPARAM_SAMPLERATE);
        const double length = player->getParameter(PLAYERPARAM_LENGTH);
        // A player that could not open the file reports a length of one
        // frame: no length of 0 ms goes into the tag.
        const long long ms = rate > 0 ? static_cast<long long>(length * 1000.0 / rate) : 0;
        if (ms > 0) tag->setFrame("TLEN", std::to_string(ms));
    }
    if (player) {
        player->setParameter(PLAYERPARAM_PLAYING, 0.0);
        player->close();
    }
    if (liveInput || liveInputRecording) {
        liveInput = false;
        liveInputRecording = false;
        app->updateAudioInputs();
    }
}
