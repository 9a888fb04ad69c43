// The application object: one per process. It owns the four decks, the
// master effect chain, the sampler, the tag database, the sound devices, the
// recorder, the lighting link, the background worker and the settings, and
// it is the object through which the skin command layer, the controllers and
// the front end reach all of them.
//
// Life cycle: the front end makes it on its first drawn frame (Vellmix.cpp:
// constructor and destructor in their fixed order), calls `update` once per
// frame (VellmixMixer.cpp) and deletes it when the program quits. The crash
// marker "crashlog.txt" in the support folder exists exactly while the object
// lives (VellmixLog.cpp).
//
// Threads and locks:
//  - `update` runs on the main thread under the controls lock
//    (enterControlsCS / ControlsLock), which the MIDI dispatch and the skin
//    input path take too, so that mixer and deck controls never run at the
//    same time as the frame tick; drawing does not take it. The mixer
//    controls take it themselves (it is recursive).
//  - The audio callbacks read the decks' ramps and players and the mixer
//    values below without a lock: those values are relaxed atomics.
//  - enterAudioDevicesCS / leaveAudioDevicesCS take every device's lock in
//    list order around changes that a mixing pass reads.
//  - `log` is serialised by its own lock (the worker logs from its thread).
//  - Lock order: the controls lock before the device locks; the audio
//    threads never take the controls lock.
//
// Units: volumes and crossfader positions are factors 0..1; times are
// milliseconds of the program clock; rates are frames per second.
#pragma once

#include "SamplerHost.h"
#include "SignalMath.h"
#include "VellmixTypes.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

class VellmixPlayer;
class VellmixAudioDevice;
class VellmixBackgroundWorker;
class EffectGroup;
class Sampler;
class TagCache;
class TagCacheDirectory;
class Recorder;
class NetworkConnection;
class Skin;
class SkinInterface;
class SkinListBox;
class PictureSlideShow;
class CID3v2Tag;
class HIDDevice;
class HIDObject;

// Where edited tags that cannot go into their files are kept for a later
// write: the tag database. Not owned by the application object.
class EditedTagStore {
public:
    virtual ~EditedTagStore() = default;
    virtual void storeTag(CID3v2Tag* tag) = 0;
    virtual void removeStoredTag(const std::string& path) = 0;
};

class Vellmix : public SamplerHost {
public:
    static constexpr int kNbDecks = 4;
    static constexpr const char* kLogFileName = "log_oq.txt";
    static constexpr const char* kCrashMarkerName = "crashlog.txt";
    static constexpr const char* kDatabaseLogName = "dblogfile.txt";

    Vellmix();
    ~Vellmix() override;
    Vellmix(const Vellmix&) = delete;
    Vellmix& operator=(const Vellmix&) = delete;

    // ---- frame tick and mixer controls (VellmixMixer.cpp) ----
    void update();
    void setCrossfader(double position, bool target);
    void setCrossfaderVideo(double position, bool target);
    // Gain of a crossfader side at a position; a negative type means CROSSFADERTYPE.
    double getCrossfaderVolume(int side, double position, int type);
    void setVolumeMaster(double v);
    void setVolumeCueMaster(double v);
    void setVolumeCue(double v);
    void setEQType(int type);

    // ---- accessors (constant time) ----
    double getSamplerate() const { return samplerate; }
    double getVolumeMaster() const { return volumeMaster; }
    double getVolumeCueMaster() const { return volumeCueMaster; }
    double getVolumeCue() const;
    double getCrossfader(bool target) const { return target ? crossfaderTarget.get() : crossfader.get(); }
    double getCrossfaderVideo(bool target) const { return target ? videoCrossfaderTarget.get() : videoCrossfader.get(); }
    // Sum of the connected devices' loads; 1.0 = one device spends its whole buffer period.
    double getCPUUsage();
    bool isAutoMixOn() const { return autoMix; }

    // Home folder: $HOME, else the password database (as the foundation's places).
    static std::string getUserFolder();
    // home + "/Music" when that folder exists, else home.
    static std::string getMusicFolder();

    // ---- crash marker, log, log cleanup (VellmixLog.cpp) ----
    void handleCrashLog();
    void log(const std::string& message);
    void cleanupLogs();
    // Moves history playlists ("yy-mm-dd.m3u") of a folder (ending "/")
    // that are more than 45 days older than `now` into year/month folders.
    static void archiveHistoryPlaylists(const std::string& folder, time_t now);

    // ---- sound devices ----
    void destroyAudio(bool keepRecording);
    void enterAudioDevicesCS();
    void leaveAudioDevicesCS();

    // ---- controls lock ----
    void enterControlsCS() { pthread_mutex_lock(&csControls); }
    void leaveControlsCS() { pthread_mutex_unlock(&csControls); }
    class ControlsLock {
    public:
        explicit ControlsLock(Vellmix* app) : app(app) { app->enterControlsCS(); }
        ~ControlsLock() { app->leaveControlsCS(); }
        ControlsLock(const ControlsLock&) = delete;
        ControlsLock& operator=(const ControlsLock&) = delete;
    private:
        Vellmix* app;
    };

    // ---- SamplerHost: what the sampler reads of the decks ----
    bool isExternalMixer() override { return USEEXTERNALMIXER; }
    double getDeckFinalVolume(int deck) override;
    double getDeckVolumeCue(int deck) override;
    double getDeckLimiterGain(int deck) override;

    // ---- folders and names ----
    static constexpr const char* kProductName = "Qelm Oru";
    std::string appFolder;           // read-only "skins", "devices", "settings", "support"
    std::string supportFolder;       // per-user folder for every file the program writes (no "/" at the end)
    std::string playlistsFolder;
    std::string logsFolder;          // daily history playlists
    std::string vinylControlFolder;  // downloaded timecode tables
    std::string historyPath;         // today's history playlist

    // ---- owned objects ----
    VellmixPlayer* decks[kNbDecks] = {};
    EffectGroup* effects = nullptr;                 // master effect chain
    Sampler* sampler = nullptr;                     // eight slots; slot 7 pre-listens
    TagCache* tagCache = nullptr;                   // "tagcache.db"
    TagCacheDirectory* historyFolder = nullptr;     // today's history playlist as a browser folder
    EditedTagStore* editedTagStore = nullptr;       // where unwritable edited tags go (not owned)
    VellmixBackgroundWorker* worker = nullptr;
    std::vector<VellmixAudioDevice*> devices;       // made by initAudio, in creation order
    Recorder* recorder = nullptr;
    NetworkConnection* lightingLink = nullptr;
    Skin* skin = nullptr;                           // set by the front end; not owned
    SkinInterface* skinInterface = nullptr;         // the skin command layer; set by the front end; not owned
    void* movioraDatabase = nullptr;                // the store purchases database
    PictureSlideShow* slideShow = nullptr;
    FILE* logFile = nullptr;
    std::vector<CID3v2Tag*> editedTags;             // tags opened for editing; may repeat
    std::vector<CID3v2Tag*> loadedTags;             // tags of songs loaded in this run
    std::vector<CID3v2Tag*> playedTags;             // songs played for more than 40 s
    int waveformStripes = 0;
    std::vector<HIDDevice*> controllers;
    std::vector<tHIDConfig> controllerAssignments;
    static pthread_mutex_t csGetPicture;            // serialises the list boxes' row pictures

    // ---- mixer state (read by the audio thread: atomics) ----
    Relaxed<double> crossfader{0.5};
    Relaxed<double> crossfaderTarget{0.5};
    Relaxed<double> videoCrossfader{0.5};
    Relaxed<double> videoCrossfaderTarget{0.5};
    Relaxed<double> volumeMaster{1.0};
    Relaxed<double> volumeCueMaster{0.0};
    Relaxed<bool> crossfadersLinked{true};          // the video crossfader follows the audio one
    Relaxed<bool> autoStopPending{false};
    double lastUpdateTime = 0.0;                    // ms
    Relaxed<double> hyperdrive{0.0};                // ms the cue bus hears ahead
    Relaxed<double> samplerate{48000.0};
    Relaxed<double> deckSamplerate[kNbDecks] = {48000.0, 48000.0, 48000.0, 48000.0};
    double audioStartTime = 0.0;                    // ms
    int recordInput = -1;
    Relaxed<bool> autoMix{false};
    float masterSpectrumBands[16] = {};
    float masterSpectrumBandMax = 0.00001f;

    // ---- settings (defaults before the settings file is read) ----
    std::string SKIN = "dozezu";
    Relaxed<double> CROSSFADERSPEED{1.0};           // seconds for a whole sweep
    Relaxed<int> CROSSFADERTYPE{0};
    Relaxed<double> CROSSFADERCURVE{0.0};
    Relaxed<bool> DISABLECROSSFADER{false};
    Relaxed<int> EQTYPE{1};
    Relaxed<bool> CUEPREFX{false};
    Relaxed<bool> USEEXTERNALMIXER{false};
    int BUFFERSIZE = 0;
    int OUTPUTDEVICE[4] = {0, 0, 0, 0};
    int OUTPUTCHANNELS[4][2] = {{0, 1}, {2, 3}, {-1, -1}, {-1, -1}};
    int INPUTDEVICE[4] = {0, 0, 0, 0};
    int INPUTCHANNELS[4][2] = {{0, 1}, {-1, -1}, {-1, -1}, {-1, -1}};
    bool TEMPOCONTROL_ENABLEONSTARTUP = false;
    double SKINRESIZE = -1.0;
    Relaxed<double> REPLAYGAIN_PREAMP{0.0};         // dB
    bool WRITETAGS = true;
    bool READLENGTHWHILEBROWSING = false;
    std::string PURCHASE_OUTPUTDIR;
    std::string BACKGROUNDWORKERTASKS;
    bool LOADSAMPLESETONSTARTUP = false;
    std::string SAMPLESET;
    std::string COPIEDSONGS;                        // names followed by one blank each

    // ---- logging ----
    Relaxed<bool> logAll{false};                    // "-logall", and after a crash
    int64_t logFileSize = 0;                        // the log's size when this run opened it

    // ---- controller learn state ----
    HIDDevice* learnDevice = nullptr;
    HIDObject* learnObject = nullptr;
    bool clickLearn = false;
    SkinListBox* learnListBox = nullptr;
    bool learnActive = false;

    // ---- "playlistUpdate" thread flags ----
    std::atomic<bool> playlistUpdateRunning{false};
    std::atomic<bool> playlistUpdateStop{false};

    bool skinReady = false;   // false from the end of the constructor until the skin is set

    // ---- recording control and now-playing (VellmixRecording.cpp) ----
    // Starts a file recording or, for a name whose file part begins with
    // "shoutcast", a broadcast with the SHOUTCAST* settings. A recorder that
    // cannot open is not kept: a message box names the file or server.
    void startRecording(const std::string& name);
    void stopRecording();
    Recorder* getRecorder();
    bool isRecording() { return getRecorder() != nullptr; }
    // "Idle", "Waiting for sound...", "Recording 03:07.5" or "Broadcasting 01:02:03".
    std::string getRecordingStatus();
    // The status of a recorder of that format (0 none), waiting for sound or
    // with that much recorded (ms).
    static std::string recordingStatusText(int format, bool waiting, double elapsedMs);
    // Every 2 s: the deck the audience hears becomes the now-playing song.
    void updateMSN();
    // A song the audience now hears (also called by song loading when a
    // track starts): unless it is one of the last two, its title goes to a
    // broadcast and it becomes the next track of the CUE sheet.
    void updateNowPlaying(CID3v2Tag* tag);
    // The CUE sheet beside a recording file ("mix.mp3" -> "mix.cue").
    static std::string getCueSheetPath(const std::string& recordingPath);

    // The recorder the mixing pass of the master device feeds (none: null).
    // The pass reads it under its device's lock; stopRecording takes it out
    // under every device's lock before deleting it.
    std::atomic<Recorder*> masterRecorder{nullptr};
    // Broadcast settings.
    std::string SHOUTCASTSERVER = "127.0.0.1";
    std::string SHOUTCASTSERVERPORT;
    std::string SHOUTCASTDESCRIPTION = std::string(kProductName) + " broadcast";
    std::string SHOUTCASTPASSWORD;   // never logged, shown or written by recording control
    int SHOUTCASTBITRATE = 128;
    int SHOUTCASTTYPE = 0;
    // Now-playing state.
    double lastMSNCheck = 0.0;       // ms
    std::string msnPreviousPath, msnLastPath;
    int cueTrackCount = 0;
    std::string cueSheetText;        // the whole sheet, rewritten at each track

private:
    // Routes the fourth input into the recorder in external-mixer mode (the
    // sound device's input routing; empty until it is wired).
    void updateAudioInputs();
    void moveSongsThatComeWithTheProgram();
    void writeEditedTags();
    void clearMasterSpectrum();
    void stopPlaylistUpdateThread();

    // ---- steps whose work comes with later parts of the program
    //      (VellmixPending.cpp: empty until they are wired) ----
    void openMediaLibrary();          // the tag database on "tagcache.db", with logAll
    void openHistoryFolder();         // historyFolder = the database's folder of historyPath
    void applyMediaLibrarySettings(); // READLENGTHWHILEBROWSING into the database
    void closeMediaLibrary();         // deletes the tag database and historyFolder's owner
    void initBrowsers(const std::string& waitList, const std::string& karaokeList);
    void loadSettings();
    void writeSettings();
    void startWorker();               // with BACKGROUNDWORKERTASKS and the task callback
    std::string stopWorker();         // stops processing, returns the unfinished tasks as text
    void deleteWorker();
    void loadSampleSet(const std::string& name);
    void logMidiDevices();
    void disconnectHIDs();
    void writePlaylists();
    void closeStoreDatabase();
    void deleteLightingLink();
    void deleteSlideShow();
    void updateControllers();         // HIDDevice::update of every controller
    bool controllerLearnViewShown();  // the learn list box was drawn in the last second
    void setControllerLearnMode(HIDDevice* device, bool on);
    void updateAutoMix();
    void updateLumatrixServer();

    pthread_mutex_t csControls;
    std::mutex logLock;
};
