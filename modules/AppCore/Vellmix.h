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
#include "SaveQueue.h"
#include "SignalMath.h"
#include "VellmixSongLibrary.h"
#include "VellmixTypes.h"

#include "CredentialStore.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

class VellmixPlayer;
class VellmixAudioDevice;
class VellmixBackgroundWorker;
class EffectGroup;
class VellmixVisualsRenderer;
class Sampler;
class TagCache;
class TagCacheDirectory;
class Recorder;
class AudioSetup;
class VellmixAudioHost;
class SQLDatabase;
struct tStoreSetup;
class NetworkConnection;
class Skin;
class SkinInterface;
class SkinListBox;
class SkinScript;
class PictureSlideShow;
class CID3v2Tag;
class HIDDevice;
class HIDObject;
struct tBackgroundTask;
class WorkerSecretStore;
class BrowserFolderSource;
class CPicture;
struct tAdditionalTagInfo;
class SkinFont;
class SkinImageRef;
class SkinObject;
class SkinRect;
class SkinWindow;

// Where edited tags that cannot go into their files are kept for a later
// write: the tag database. Not owned by the application object.
class EditedTagStore {
public:
    virtual ~EditedTagStore() = default;
    virtual void storeTag(CID3v2Tag* tag) = 0;
    virtual void removeStoredTag(const std::string& path) = 0;
};

// The browser folders of the tag database's folder cache, as the quit
// writes the edited playlists among them. Not owned by the application
// object; null writes nothing.
class PlaylistFolderCache {
public:
    virtual ~PlaylistFolderCache() = default;
    virtual int getNbFolders() = 0;
    virtual std::string getPath(int index) = 0;        // the folder's path
    virtual int getNbEntries(int index) = 0;           // songs listed
    virtual double getProgress(int index) = 0;         // 1 when completely loaded
    // TagCacheDirectory::storeToM3u of that folder: false, with the reason,
    // when the file could not be written.
    virtual bool storeToM3u(int index, const std::string& path, bool relative, std::string* why) = 0;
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

    // ---- settings file, song-list columns (VellmixSettings.cpp) ----
    static constexpr const char* kSettingsFileName = "config.xml";
    static constexpr const char* kColumnsFileName = "playlistcolumns.xml";
    static constexpr const char* kDefaultSkin = "dozezu";          // the skin when none is set
    static constexpr const char* kSmallScreenSkin = "dozezu_small"; // ... on screens under 1280 pixels
    // Read once by the constructor, written by the destructor and, while the
    // program runs, by saveSettingsIfChanged (public for measurements).
    void loadSettings();
    void writeSettings();
    // The whole settings file as writeSettings writes it.
    std::string getSettingsText();
    // Takes every setting from a settings file's text (loadSettings without the file).
    void readSettingsText(const std::string& text);
    // The skin for an empty SKIN setting on a main screen `screenWidth`
    // pixels wide (negative: unknown).
    static std::string defaultSkinName(int screenWidth, const std::string& normal, const std::string& small);
    // What the skin and the browser's list boxes give the settings file;
    // the held texts until those owners exist (false: no such list box).
    std::string getSkinVariablesXML();
    std::string getSkinTabOrderXML();
    bool getFileListSettings(int browser, std::string& xml, std::string& sortOrder);
    bool getPlaylistListSettings(int browser, std::string& xml);
    void refreshPlaylistFontSizeInc();
    std::string getPlaylistColumnsText() const;
    void readPlaylistColumnsText(const std::string& text);
    void loadPlaylistColumns();
    void writePlaylistColumns();
    // Secrets of the credential store (the settings file never holds them).
    std::string getSecret(const std::string& key);
    void setSecret(const std::string& key, const std::string& value);

    // ---- controller assignments, sample sets, playlists (VellmixSettings.cpp) ----
    // The first assignment of that device (a stored number "0" also answers
    // an empty number) and the first connected controller of that name and
    // number; true when either was found. Outs may be null.
    bool getHIDConfig(const std::string& name, const std::string& number, tHIDConfig** config,
                      HIDDevice** device);
    // Sets the mapping file of the device's assignment, appending one (offset
    // 0) when there is none. Valid until the next assignment is appended.
    tHIDConfig& setHIDConfig(const std::string& name, const std::string& number, const std::string& mapping);
    // The name of the index-th shipped mapping file (sorted), "" past the end.
    std::string getControllerConfigName(unsigned index);
    void loadSampleSet(const std::string& name);
    void saveSampleSet(const std::string& folder);
    // Writes the edited playlists of the folder cache at the quit; returns
    // the folders cached. Lists that could not be written are told (after
    // the last frame the log keeps it).
    int writePlaylists();
    std::string getVariable(const std::string& name);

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

    // ---- sound devices (VellmixAudio.cpp: the audio set-up answers here) ----
    // Builds the sound devices from the audio settings and starts them
    // (again: the old ones go first, a running recording stays when the rate
    // stays).
    void initAudio();
    void destroyAudio(bool keepRecording);
    // The frame tick's device check: every device's watchdog, and the
    // performer told at once when a device is lost (its return is logged).
    void checkAudioDevices();
    // A device learned its rate: the decks it plays, the master chain and
    // the sampler follow (also from a device's thread, under the devices lock).
    void setSamplerate(double rate, VellmixAudioDevice* device);
    void enterAudioDevicesCS();
    void leaveAudioDevicesCS();

    // ---- pre-listen on sampler slot 7 (VellmixPreview.cpp) ----
    static constexpr int kPreviewSlot = 7;
    // Plays path on the headphones (or an idle deck's output with an
    // external mixer); stops it when that file is already playing.
    void previewTrackStart(const std::string& path);
    void previewTrackStop();
    // Moves the pre-listen position by seconds (negative: back).
    void previewTrackSeek(double seconds);

    // ---- controls lock ----
    void enterControlsCS() { pthread_mutex_lock(&csControls); }
    void leaveControlsCS() { pthread_mutex_unlock(&csControls); }
    // Takes it only when it is free (drawing: an earlier frame's copy serves).
    bool tryEnterControlsCS() { return pthread_mutex_trylock(&csControls) == 0; }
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

    // ---- what the skin shows of the decks (VellmixDeckSpectrum.cpp,
    // VellmixMusicalKeys.cpp, VellmixVisualsRenderer.cpp) ----
    // The master spectrum (66 floats: 32 values, 16 bands, 16 holds, band
    // maximum, spectrum maximum), recomputed when 10 ms old or older.
    float* getSpectrum();
    // Musical keys: key 0 C .. 11 B; scale 1 minor, else major.
    static std::string getMusicKeyName(int key, int scale);
    static int getMusicKeyCamelotScale(int key, int scale);
    static std::string getMusicKeyCamelotName(int key, int scale);
    static int getMusicKeyNumber(const std::string& text, int* scale);
    float masterSpectrum[66] = {};
    double masterSpectrumTime = 0;  // ms of the last computation
    // ---- the waveform views' zooms (values 152 and 153, VellmixMeterValues.cpp) ----
    // Pixels per second of track of the scrolling waveform and of the
    // two-deck view; 40 at start, not kept in the settings file.
    Relaxed<double> waveformZoom{40.0};
    Relaxed<double> bothWaveformsZoom{40.0};
    struct VisualsDeleter { void operator()(VellmixVisualsRenderer* r) const; };
    std::unique_ptr<VellmixVisualsRenderer, VisualsDeleter> visualsRenderer; // made by the first visuals frame

    // ---- what the skin's special objects read (VellmixSpecialObjects.cpp,
    // VellmixWaveformObjects.cpp; main thread) ----
    bool visualsOn = false;            // the video mix shows the particle visuals when no deck shows video

    // ---- what the skin shows about each sampler slot's sample (VellmixSamplerValues.cpp) ----
    // The file the sample came from and the texts of its tag, kept as copies
    // so that no tag of a deck or a list is pointed at after it goes.
    struct tSamplerSlotText {
        std::string path;    // the source file ("" when unknown)
        bool tagged = false; // artist, title and bpm were taken from a tag
        std::string artist, title;
        double bpm = 0.0;    // the tag's BPM
    };
    tSamplerSlotText samplerSlotTexts[8];

    // ---- owned objects ----
    VellmixPlayer* decks[kNbDecks] = {};
    EffectGroup* effects = nullptr;                 // master effect chain
    Sampler* sampler = nullptr;                     // eight slots; slot 7 pre-listens
    TagCache* tagCache = nullptr;                   // "tagcache.db"
    TagCacheDirectory* historyFolder = nullptr;     // today's history playlist as a browser folder
    EditedTagStore* editedTagStore = nullptr;       // where unwritable edited tags go (not owned)
    SongLibrary* songLibrary = nullptr;             // stored tags, waveforms, history, wait list (not owned)
    int autoPlayPosition = -1;                      // auto-mix's entry last taken (list or shuffle order); may be stale
    void* drawingContext = nullptr;                 // the front end's drawing context, for video players
    std::unique_ptr<EditedTagStore> tagCacheTagStore; // the store on tagCache (set by openMediaLibrary)
    std::unique_ptr<SongLibrary> tagCacheSongLibrary; // songLibrary on tagCache (set by openMediaLibrary)
    std::unique_ptr<PlaylistFolderCache> tagCachePlaylists; // tagCache's folders for the quit's playlist writes
    VellmixBackgroundWorker* worker = nullptr;
    std::vector<VellmixAudioDevice*> devices;       // made by initAudio, in creation order
    AudioSetup* audioSetup = nullptr;               // made by the first initAudio
    VellmixAudioHost* audioHost = nullptr;          // what the set-up asks of this object
    Recorder* recorder = nullptr;
    NetworkConnection* lightingLink = nullptr;
    Skin* skin = nullptr;                           // set by the front end; not owned
    SkinInterface* skinInterface = nullptr;         // the skin command layer; set by the front end; not owned
    // Asks the front end for a frame at once (any thread): a song list
    // filled on its thread is shown then, not at the next frame tick. Set by
    // the front end before the first fill; empty: the next tick shows it.
    std::function<void()> drawFrameSoon;
    void* movioraDatabase = nullptr;                // the store purchases database
    PictureSlideShow* slideShow = nullptr;
    FILE* logFile = nullptr;
    std::vector<CID3v2Tag*> editedTags;             // tags opened for editing; may repeat
    std::vector<CID3v2Tag*> loadedTags;             // tags of songs loaded in this run
    std::vector<CID3v2Tag*> playedTags;             // songs played for more than 40 s
    Relaxed<int> waveformStripes{0};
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
    Relaxed<double> REPLAYGAIN_PREAMP{6.0};         // dB
    bool WRITETAGS = true;
    bool READLENGTHWHILEBROWSING = true;
    std::string PURCHASE_OUTPUTDIR;
    std::string BACKGROUNDWORKERTASKS;
    bool LOADSAMPLESETONSTARTUP = false;
    std::string SAMPLESET;
    std::string COPIEDSONGS;                        // names followed by one blank each
    bool ACCURATEMP3TIME = true;                    // a settings file without the element gives false

    // Per-deck timecode settings, handed to the decks' timecode set-up.
    int DEFAULTVINYL[4] = {0, 0, 0, 0};             // timecode type
    bool VC_RELATIVEMODE[4] = {};
    float VC_GAIN[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float VC_PITCHVARIANCE[4] = {0.0003f, 0.0003f, 0.0003f, 0.0003f};
    bool VC_SUPERRELATIVE[4] = {};
    int VC_LOOPBEHAVIOR = 1;                        // 0 stay, 1 switch to relative, 2 exit timecode
    double VC_MINSENSITIVITY = -1.0;
    double VC_LATENCY = 7.0;
    double VC_MP_BUFFERSIZE = 64.0;
    double VC_MP_THRESHOLD = -25.0;
    double VC_MP_CUTOFF = 1.0;
    bool VC_TRACKSELECTIONAREA = true;
    bool VC_CORRECTPITCHONDISABLE = true;
    // ---- timecode tables and deck timecode settings (VellmixOptionVinyl.cpp) ----
    // The server the options window fetches missing timecode tables from
    // ("http://host[:port]", "" none: the download then fails). It serves
    // "/vinylcontrol/plugins.xml" and the files that list names.
    std::string VC_PLUGINSERVER;
    // Hands the per-deck timecode settings above to the decks (type,
    // relative-mode preference, gain, pitch variance); done once the
    // settings file is read.
    void applyTimecodeSettings();

    // Browsers 0-3. The list-box texts are held as read until the browser's
    // list boxes exist (then they are applied, and written from the boxes).
    std::string LBFILES[4];                         // file list box settings XML
    std::string LBSORTORDER[4] = {"TPE1", "TPE1", "TPE1", "TPE1"};
    std::string LBPL[4];                            // playlist list box settings XML
    std::string CURRENTFOLDER[4];
    std::string CURRENTPLAYLIST[4];                 // written, never read
    std::vector<std::string> folderHistory;         // browser 0's, oldest first
    std::vector<std::string> favoriteFolders;
    double PLAYLISTFONTSIZEINC = 0.0;               // points
    int PLFILEDOUBLECLICKACTION = 0;                // 0 load, 1 add to playlist, 2 nothing, 3 preview
    bool WARNWHENLOADINGTRACK = true;
    bool COLUMNMODE = true;
    bool SIDEPICTUREMODE = false;
    bool FOLDEROPENCLOSEMODE = false;
    bool SEARCHWHILETYPING = true;
    int TAGCACHETHREADPRIORITY = 0;                 // -2 idle, -1 low, 0 normal, 5 high (handed to the tag database)
    bool AUTOMATCHBPM = true;
    int DEFAULTMATCHMODE = 0;                       // 0 single, 1 sync beats, 3 sync mode
    bool TEMPOCONTROL_DYNAMICQUALITY = true;
    bool LOOPSETSTART = false;
    int STREAMINGMODE = 2;                          // 0 into memory, 1 streamed, 2 per song
    int AUTOMIXMODE = 0;                            // 0 basic, 1 one deck, 2 beat matching, 3 fully automatic
    bool AUTOMIXREPEAT = true;
    double AUTOMIXSTARTPOSITION = 0.0;
    bool MSNSTATUSUPDATES = true;
    bool LOADFIRSTCUEPOINTONLOAD = false;
    bool REPLAYGAIN = true;
    bool WAVEFORMCOLORED = true;
    bool WAVEFORMOVERVIEWCOLORED = true;
    bool DELETEFROMWAITLISTONLOAD = false;
    bool OVERWRITEREADONLYFILES = false;
    int CUEMODE = 1;                                // 0 Vellmix, 1 CDJ, 2 Qelm_A, 3 Qelm_B, or another number
    std::string VARIABLES;                          // the skin's variables XML, held until the skin is set
    std::string SKINTABORDER;                       // the skin's tab-order XML, held until the skin is set
    bool HIDJOGBACKSPINDETECTION = true;
    bool HIDJOGFORWARDSPINDETECTION = false;
    bool HIDRELATIVEPITCHSLIDER = true;
    double HIDJOGWHEELSCRATCHSENSITIVITY = 1.0;
    double HIDJOGWHEELBENDSENSITIVITY = 1.0;
    int HIDSEEKMODE = 2;
    std::string PURCHASE_FIRSTNAME, PURCHASE_LASTNAME, PURCHASE_ADDRESS1, PURCHASE_ADDRESS2, PURCHASE_CITY,
        PURCHASE_STATE, PURCHASE_ZIPCODE, PURCHASE_COUNTRY, PURCHASE_PHONENUMBER, PURCHASE_EMAIL;
    std::string SHOUTCASTSERVER = "127.0.0.1";
    std::string SHOUTCASTSERVERPORT;
    std::string SHOUTCASTDESCRIPTION = std::string(kProductName) + " broadcast";
    int SHOUTCASTTYPE = 0;                          // 0 Shoutcast, 1 Icecast
    int SHOUTCASTBITRATE = 128;                     // kbit/s
    std::string VSTFOLDER;

    // ---- store purchase form (skin values 227 and 228) ----
    // The card security code: held in memory only, never saved. The card
    // number and expiry are secrets of the credential store (getSecret).
    std::string PURCHASE_CCV;
    std::string pendingPurchaseItem;  // "<ID>" + item id + "</ID>" of the item being bought, "" none
    std::string pendingPurchaseStore; // "Moviora" or "MediaNet"

    // Song-list columns: entry 0 is the built-in file-name column.
    std::vector<tPlaylistColumn> playlistColumns;
    std::string playlistFormat;                     // "plformat"
    std::string browserFormat;                      // "brformat"

    std::unique_ptr<CredentialStore> credentials;   // made by loadSettings
    PlaylistFolderCache* playlistFolders = nullptr; // the tag database's folder cache (not owned)

    // ---- logging ----
    Relaxed<bool> logAll{false};                    // "-logall", and after a crash
    int64_t logFileSize = 0;                        // the log's size when this run opened it

    // ---- what the performer is told, and the work after each frame (Vellmix.cpp) ----
    // A failure the performer must know of: "title: text" goes to the log at
    // once (any thread) and the message into a box at the end of the frame
    // (afterFrame); a message already waiting is not queued again.
    void tellPerformer(const std::string& title, const std::string& text);
    // The messages waiting to be shown (title, text), taken from the queue.
    std::vector<std::pair<std::string, std::string>> takeNotices();
    // The front end's call after each frame tick, on the main thread and
    // outside the controls lock: changed settings and playlists to disk,
    // then the waiting messages in message boxes.
    void afterFrame();
    std::mutex noticeLock;
    std::vector<std::pair<std::string, std::string>> pendingNotices;  // under noticeLock
    bool showingNotices = false;                    // a box of afterFrame is open (main thread)
    int framesAfterStart = 0;                       // afterFrame calls so far (boxes from the second on)

    // ---- the settings kept on disk while the program runs (VellmixSettings.cpp) ----
    // Twice a second: when the settings text or the columns text differs
    // from what was last written, the new text goes to the writer thread,
    // which replaces the file atomically. writeSettings ends that thread
    // before the last write at quit.
    void saveSettingsIfChanged();
    struct SettingsWriter;
    SettingsWriter* settingsWriter = nullptr;
    double settingsCheckTime = -1e9;                // ms of the last comparison
    bool settingsBaselineTaken = false;             // the texts below hold what is on disk
    std::string settingsWritten, columnsWritten;    // the texts last written (or found at start)
    // A damaged settings file found at start: the name it was kept under
    // ("" none); the repaired settings are then written at the first check.
    std::string damagedSettingsCopy;
    void keepDamagedSettings(const std::string& path, const std::string& damage);
    // The settings file read and indexed on a thread of its own from the
    // constructor's start, beside the rest of the construction, and taken
    // by loadSettings: a file grown to tens of MB takes tens of ms to read.
    // The program starts that read at its first step (readSettingsEarly),
    // beside the display's and the window's set-up; the first core takes it.
    static void readSettingsEarly();
    void readSettingsAhead();
    struct SettingsReadAhead;
    std::shared_ptr<SettingsReadAhead> settingsReadAhead;

    // ---- the DJ's work kept on disk while the program runs (VellmixSavedWork.cpp) ----
    // Two save threads, so that neither the frame nor the audio waits for a
    // disk: edited tags go into the tag database on one (quick: the copy a
    // crash cannot take), and files are written on the other (songs' tags,
    // playlists: each flushed to the disk, which may take long), so a slow
    // file write never holds back the next edit's copy in the database.
    // Hands a snapshot of the tag's present state to the save threads: it is
    // stored in the tag database and, where WRITETAGS allows, written into
    // the song file; the stored copy is removed once the file holds that
    // state and no later one was stored. The tag counts as kept from here on:
    // the quit writes it again only when it changes again (main thread).
    void keepTag(CID3v2Tag* tag);
    // Twice a second (afterFrame): each playlist of the folder cache (the
    // wait list, the history and the DJ's lists) that changed and is
    // completely loaded is written to its file on the file save thread. A list
    // that cannot be written is told once and tried again every
    // kPlaylistRetryMs until it is written.
    void savePlaylistsIfChanged();
    static constexpr double kPlaylistCheckMs = 500.0;
    static constexpr double kPlaylistRetryMs = 10000.0;
    // Whether a playlist's songs are written relative to its folder (lists
    // outside the program's playlists folder) or as full paths.
    bool playlistPathsRelative(const std::string& path) const;
    // Waits until the save threads have nothing left to do; false after `ms`.
    bool waitForBackgroundSaves(int ms);
    // Ends the save threads once everything handed to them is written (the
    // quit, before it writes what is left; idempotent).
    void finishBackgroundSaves();
    // The start's clean-up after an earlier run that ended in the middle of
    // a save: temporary files that saves left in the support folder's tree
    // (before anything of this run is written), and beside the songs whose
    // edited tags were being written (once the tag database is open).
    void removeLeftoverTemporaryFiles();
    void removeLeftoverTagWrites();
    // Tells the DJ of the library builds the tag database resumed at start.
    void tellResumedLibraryBuilds();
    std::unique_ptr<SaveQueue> databaseSaves;      // made by the first save
    std::unique_ptr<SaveQueue> fileSaves;          // made by the first save
    uint64_t tagSnapshots = 0;                     // tag snapshots handed over (main thread)
    std::map<std::string, uint64_t> tagSnapshotStored; // song file -> number of its last snapshot stored (database thread)
    double playlistCheckTime = -1e9;               // ms of the last look at the playlists
    std::mutex playlistSaveLock;                   // guards playlistRetryAt
    std::map<std::string, double> playlistRetryAt; // lists that could not be written -> ms of the next try

    // ---- browser lists (made by the browser; main thread) ----
    SkinListBox* playlistListBox[kNbDecks] = {};    // per browser 0 to 3
    SkinListBox* folderListBox[kNbDecks] = {};
    SkinListBox* fileListBox[kNbDecks] = {};
    SkinListBox* activeListBox = nullptr;           // the list that browser keys and jog scrolling act on
    // The decks' frame work: the skin's "autocue" option (on at start, not saved).
    bool autoCueOption = true;

    // ---- browser list boxes, folder tree and navigation (VellmixBrowser*.cpp; main thread) ----
    // The list box of a list object for browser `slot` (outside 0-3: 0);
    // null when the value has none or the skin is not ready.
    SkinListBox* getListBox(SkinObject* object, SkinRect* rect, int slot);
    void initListBox(int value, SkinWindow* window, int slot);
    // A new picture of the window's icon (owned by the browser), else the
    // skin's picture of the fallback name.
    CPicture* getListBoxIcon(SkinWindow* window, SkinImageRef* icon, const std::string& fallback);
    bool lbContainsTags(SkinListBox* box);
    // 1 slot 0's playlist list, 2 its file list, 3 its folder list, else the
    // next list drawn in the last 4000 ms.
    void plSwitchActive(int kind);
    void plScrollDown();
    void plScrollUp();
    // The skin is about to go (call it while the skin still exists): the
    // boxes forget its objects, fonts and pictures; the next getListBox binds
    // them to the new skin's objects.
    void releaseListBoxesFromSkin();
    void changeFolder(int slot, const std::string& path);
    void updateFolderList(int slot);
    int addFolderToLB(TagCacheDirectory* folder, SkinListBox* box, const std::string& currentPath, int indent,
                      bool showPlaylists, bool storeRoot);
    void searchSongs(int slot, const std::string& text);
    // False when the name is refused or the file cannot be made.
    bool createPlaylist(const std::string& name, int slot, bool openInBrowser);
    std::vector<std::string>& browserHistory(int slot); // slot 0: folderHistory
    // The folders the browser shows (the tag database's folder cache unless
    // set; not owned).
    BrowserFolderSource* browserFolders = nullptr;
    BrowserFolderSource* folderSource();            // browserFolders, else one over tagCache (null without)
    BrowserFolderSource* ownFolderSource = nullptr; // the one over tagCache (owned)
    std::vector<std::string> volumeRoots;           // mount folders ending "/" (default: /media/$USER, /run/media/$USER, /mnt)
    std::string autoPlayFolder;                     // the list that feeds auto-mix
    std::vector<std::string> browserHistories[kNbDecks - 1]; // browsers 1-3, oldest first
    SkinFont* playlistFontBase = nullptr;           // the list font the increment was applied to
    float playlistFontBaseSize = 0;                 // its size before the last increment
    std::vector<CPicture*> browserIcons;            // icon pictures cut out for the boxes (owned)
    // Hand-overs to the song lists: the fills of a browser's file list and
    // playlist list (VellmixSongLists.cpp).
    virtual void fileListShowFolder(int slot);
    virtual void playlistListShowPlaylist(int slot);

    // ---- song lists: file lists, playlists, rows, drops (VellmixSongLists.cpp) ----
    // Refill of a slot's file list on the "playlistUpdate" thread (main
    // thread: stops a running fill first and waits for it).
    void updateFileList(int slot);
    void playlistThread_start();
    static void* updatePlaylistFileList_Thread(void* application);
    void updateFileList_internal(int slot);   // the "playlistUpdate" thread
    void updatePlaylist(int slot);            // on the calling thread
    void addTagToListbox(CID3v2Tag* tag, tAdditionalTagInfo* info, SkinListBox* box, bool fileList);
    void addFileToFolder(const std::string& file, const std::string& folderPath);
    void addFileToFolder(int slot, const std::string& file, int position);
    void addFileToPlaylist(int slot, const std::string& file, int position);
    CID3v2Tag* getTagForEditing(const std::string& file);
    // Refills asked for by other threads (refreshListsShowingFolder), run by
    // the frame tick on the main thread.
    void runRequestedListRefills();
    // The rows of a song just loaded on a deck become the lists' bold rows;
    // a song played for long enough gets the played colour and its time
    // (a list showing the wait list is refilled instead).
    void markLoadedSongRows(const std::string& path);
    void markPlayedSongRows(const std::string& path, time_t when);
    // The busy indicator of a song list (tests watch it).
    virtual void setSongListBusy(SkinListBox* box, bool on, double progress);
    // The skin layer's press and release of a value (the karaoke singer question).
    virtual void songListClick(int value, const std::string& specifier, int slot);
    // What each file and playlist list shows: set by the list thread's fill,
    // read by drawing and the list commands.
    std::atomic<TagCacheDirectory*> shownFileFolder[kNbDecks] = {};
    std::atomic<TagCacheDirectory*> shownPlaylistFolder[kNbDecks] = {};
    std::atomic<bool> fileListPending[kNbDecks] = {};
    std::atomic<bool> fileListFilling{false};
    // The file-list fill thread works on the folder path taken when the fill
    // started and hands a switch to "recurse:" back to the frame tick, which
    // alone writes CURRENTFOLDER (the interface reads it while a fill runs).
    std::string fileListFillFolder[kNbDecks];
    std::string recursedFileFolder[kNbDecks];
    std::mutex recursedFileFolderLock;
    void applyRecursedFileFolders();
    std::atomic<unsigned> requestedFileRefills{0};       // one bit per slot
    std::atomic<unsigned> requestedPlaylistRefills{0};
    bool showAudioFiles = true, showVideoFiles = true, showKaraokeFiles = true; // "filetypefilter"
    bool karaokeMode = false;                             // "karaokemode"
    // Each folder's saved list offset (0 until saved), under its lock: both threads fill lists.
    void saveScrollOffset(const TagCacheDirectory* folder, double offset);
    double savedScrollOffset(const TagCacheDirectory* folder);
    std::map<const TagCacheDirectory*, double> folderScrollOffsets;
    std::mutex folderScrollLock;
    // The "playlistUpdate" thread is started by the first fill and then
    // waits for the next one: a fill makes its rows in the thread's malloc
    // arena, and the next fill's clear frees them there for that fill (a new
    // thread per fill could take another arena and fault its rows in
    // afresh). stopPlaylistUpdateThread ends it. playlistUpdateRunning (from
    // a fill's start to its end) and playlistThreadQuit change under
    // playlistFillLock, with playlistFillWake and playlistFillDone told.
    pthread_t* playlistThread = nullptr;
    std::mutex playlistFillLock;
    std::condition_variable playlistFillWake;  // a fill or the thread's end asked
    std::condition_variable playlistFillDone;  // a fill ended
    bool playlistThreadQuit = false;
    // Asks a running fill to stop and waits until no fill runs (at most
    // `limitMs`; without a limit when negative). True when none runs.
    bool stopPlaylistFill(int limitMs);

    // ---- controllers (VellmixControllers.cpp; main thread) ----
    // Rebuilds `controllers` from the assignments: mapping file as given,
    // else in the support or program "devices" folder; available devices
    // only; deck n -> (n + offset) mod 4; the pitch-slider tab selected.
    void connectHIDs();
    // Selects the tab on every connected controller for one deck (0-3); the
    // deck's jog mode uses it ("jog_bend", "jog_scratch", "jog_browse",
    // "jog_search").
    void selectControllerTab(const std::string& tab, int deck);
    // Key presses and releases for the keyboard controller (none: ignored).
    void handleControllerKey(const std::string& keyText, bool down);
    // One row of a controller list: its texts, its level (2 a "Tabs" header,
    // 1 a tab, 0 an object) and its object (null for other rows).
    struct tControllerRow {
        std::vector<std::string> texts;
        int level = 0;
        HIDObject* object = nullptr;
    };
    // Device list rows: name, mapping file, "Connected" / "Not Connected", id.
    std::vector<tControllerRow> getControllerDeviceRows();
    // Object list rows of a device: headers, tabs and input objects.
    std::vector<tControllerRow> getControllerObjectRows(HIDDevice* device);
    void updateMidiDevicesLB();       // refills controllerDeviceListBox when it exists
    void updateHIDDeviceObjectsLB();  // refills learnListBox for learnDevice when both exist
    HIDDevice* keyboardController = nullptr;        // the last connected keyboard controller
    SkinListBox* controllerDeviceListBox = nullptr;  // made by the browser lists

    // ---- controller learn state ----
    HIDDevice* learnDevice = nullptr;
    HIDObject* learnObject = nullptr;
    bool clickLearn = false;
    SkinListBox* learnListBox = nullptr;            // the controller object list
    bool learnActive = false;

    // ---- "playlistUpdate" thread flags ----
    std::atomic<bool> playlistUpdateRunning{false};
    std::atomic<bool> playlistUpdateStop{false};

    bool skinReady = false;   // false from the end of the constructor until the skin is set

    // ---- tag editor (VellmixWindowValues.cpp) ----
    // The tag the tag editor window shows: set by "opentageditor", kept
    // until another replaces it; one of loadedTags or editedTags (the quit
    // writes and frees it), null before the first use. The cover objects of
    // "songpicture" "tageditor" show its picture.
    CID3v2Tag* tagUnderEdit = nullptr;

    // ---- deck loops ----
    // Beat loops also give the player a roll length (parameter 14); off
    // from the constructor, no setting switches it on.
    bool shortLoops = false;

    // ---- start-up, command line and links (VellmixStartup.cpp,
    //      VellmixStressTest.cpp, VellmixLightingLink.cpp) ----
    // After every skin load (front end): the saved tab order and variables,
    // genre colours, updateAfterSkinLoad, then the start-up scripts.
    void skinSet();
    // Scale, the video output window, and the skin is ready.
    void updateAfterSkinLoad();
    // Makes or places the window "_videooutput" on the second screen (else
    // the main one); `hide` hides an existing window on two screens.
    void updateAfterSkinLoad_VideoOutput(bool hide);
    // The skin zoom for a SKINRESIZE value and a design size, from the main
    // screen's rectangles.
    static double skinZoomFor(double skinResize, double designWidth, double designHeight);
    // The window text of the video output window at X, Y of that size.
    static std::string videoOutputWindowText(int x, int y, int width, int height, bool twoScreens);
    // Song and playlist arguments and the switches of the command line.
    void handleCommandLine(const std::string& line);
    // The stability test: random browser and deck actions, decided on the
    // thread "stressTest" and carried out by the frame tick. Seed 0: a
    // random seed (logged either way).
    void startStressTest(unsigned seed = 0);
    void stopStressTest();            // waits for the thread; idempotent
    bool stressTestRunning() const;
    void runStressTestActions();      // frame tick: the actions handed over
    struct StressTest;
    StressTest* stressTest = nullptr;
    // The lighting link: the address it listens on (127.0.0.1 unless the
    // settings name another), the song each deck last announced, and the
    // unfinished "cmd" element of the last receive.
    std::string LUMATRIXADDRESS = "127.0.0.1";
    static constexpr const char* kLightingLinkPort = "8001";
    static constexpr size_t kLightingLinkCarryLimit = 8192;  // bytes kept of an unfinished command
    std::string lightingLinkAnnounced[kNbDecks];
    std::string lightingLinkCarry;
    // One deck's "SPEC" element for the link (announces a new song).
    std::string lightingLinkDeckElement(int deck);
    // Queues every complete "cmd" element of what arrived, keeping an
    // unfinished one for the next call, and runs at most
    // kLightingLinkCommandsPerFrame of the queue. The queue holds at most
    // kLightingLinkQueueLimit commands: a client that sends faster loses the
    // rest (told once in the log per client).
    void lightingLinkRunCommands(const std::string& received);
    // Runs one command as a script of its own that is not kept (one that
    // waits is held until it ends, at most kLightingLinkWaitingLimit).
    void lightingLinkRunScript(const std::string& text);
    static constexpr size_t kLightingLinkReadsPerFrame = 512;     // receives of up to 512 bytes
    static constexpr size_t kLightingLinkCommandsPerFrame = 16;
    static constexpr size_t kLightingLinkQueueLimit = 64;
    static constexpr size_t kLightingLinkWaitingLimit = 16;
    std::vector<std::string> lightingLinkQueue;      // commands not run yet, oldest first
    std::vector<SkinScript*> lightingLinkWaiting;    // owned: link scripts that wait
    uint64_t lightingLinkDropped = 0;                // commands the queue had no room for (this client)
    // A client is idle when it sent nothing and read none of the link's
    // messages waiting for it for kLightingLinkIdleMs (about 250 to 300
    // per-frame messages while a deck sounds). A listening client that has
    // read all it was sent is never idle, whether decks sound or not. An
    // idle client gives its place up when another client waits to connect;
    // otherwise it stays. Its reading is looked at every
    // kLightingLinkLookMs, and at once when a client waits. At most
    // kLightingLinkBacklogBytes of messages wait in the program for a client
    // that does not read; later ones are dropped, told once in the log.
    static constexpr double kLightingLinkIdleMs = 10000.0;
    static constexpr double kLightingLinkLookMs = 250.0;
    static constexpr size_t kLightingLinkBacklogBytes = 65536;
    // What the link knows of its present client; each new client starts
    // from the start values (and with no unfinished or queued command).
    struct tLightingLinkClient {
        unsigned number = 0;         // the connection's client number; 0 none
        bool greeted = false;        // its first bytes opened a link command
        double lastSign = 0.0;       // ms: when it last sent bytes, read some, or had nothing unread
        double lookedAt = 0.0;       // ms: when its reading was last looked at
        size_t unread = 0;           // the link's bytes it had not read then
        size_t sentSinceLook = 0;    // bytes of messages sent to it since
        uint64_t refused = 0;        // commands refused
        uint64_t droppedBefore = 0;  // the connection's dropped messages when it came
        bool toldSlowReader = false;
        bool toldTurnedAway = false; // a second client was turned away (told once)
    };
    tLightingLinkClient lightingLinkPeer;
    uint64_t lightingLinkRejected = 0;               // connections closed for their first bytes, not yet told
    double lightingLinkRejectedToldAt = -1.0e12;     // ms
    // Starts serving the connection's client `number` (0: none) afresh.
    void lightingLinkTakeClient(unsigned number);
    // False when the client's first bytes are no link command.
    bool lightingLinkGreets(const std::string& received);
    // Closes the client's connection for the reason given in the log.
    void lightingLinkDropClient(const std::string& reason);
    // Looks at how much of the link's messages the client has read and
    // notes a sign of it when it read some or has nothing unread.
    void lightingLinkLookAtReading(double now);

    // ---- recording control and now-playing (VellmixRecording.cpp) ----
    // Starts a file recording or, for a name whose file part begins with
    // "shoutcast", a broadcast with the SHOUTCAST* settings. A recorder that
    // cannot open is not kept: a message box names the file or server. A
    // broadcast connects on a thread of its own; watchRecording shows the
    // outcome.
    void startRecording(const std::string& name);
    // Completes the recording; a recording that could not be completed is
    // told to the performer with what was kept.
    void stopRecording();
    // Once per frame: a recording whose writing failed (full disk, removed
    // drive) is stopped and told at once; a broadcast whose first login
    // failed is dropped and told; one that went live is logged.
    void watchRecording();
    // Takes the recorder out of the program and of every device (the caller
    // completes and deletes it); null when none records.
    Recorder* takeRecorder();
    // Completes and deletes a recorder taken out, telling what was lost.
    void finishRecording(Recorder* taken);
    std::string recordingShownName;  // the file or "server:port" of the running recording
    bool broadcastLiveLogged = false;
    Recorder* getRecorder();
    bool isRecording() { return getRecorder() != nullptr; }
    // "Idle", "Waiting for sound...", "Recording 03:07.5", "Broadcasting 01:02:03",
    // "Connecting to server:port..." or "Broadcasting 01:02:03 (reconnecting)".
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

    // Now-playing state.
    double lastMSNCheck = 0.0;       // ms
    std::string msnPreviousPath, msnLastPath;
    int cueTrackCount = 0;
    std::string cueSheetText;        // the whole sheet, rewritten at each track

    // ---- background worker (VellmixWorkerApp.cpp) ----
    // The worker's completion callback: backgroundTaskFinished on the
    // application given as the argument (worker thread).
    static void backgroundTaskFinishedCallback(tBackgroundTask* task, void* application);
    // What a finished task leads to, by kind (worker thread).
    void backgroundTaskFinished(tBackgroundTask* task);
    WorkerSecretStore* workerSecrets = nullptr;     // card data of saved purchases -> credential store
    // Calls into parts wired in later (empty until then): the browser list
    // boxes showing `folder` as their file list or playlist refill through
    // the file lists' hand-over to the main thread; a finished store
    // download is recorded in the purchases database (setMovioraPurchase).
    void refreshListsShowingFolder(TagCacheDirectory* folder);
    void recordStorePurchase(const std::string& key, const std::string& file);

    // ---- store purchases (VellmixStoreDatabase.cpp) ----
    // "moviora.db" in the support folder: opened once, on the first use by
    // either thread (serialised), closed by closeStoreDatabase. Keys and
    // file names travel as bound parameters only.
    void moviora_initDB();
    void setMovioraPurchase(const std::string& key, const std::string& file);  // worker thread
    std::string getMovioraPurchase(const std::string& key);                   // "" when none
    // What the store tasks are given: store.xml of the support folder, the
    // API key and secret from the credential store, the MediaNet call.
    std::shared_ptr<const tStoreSetup> makeStoreSetup();
    std::mutex storeDatabaseLock;            // guards the opening and closing
    SQLDatabase* storeDatabase = nullptr;    // under storeDatabaseLock

    // Routes the inputs the decks use (and, in external-mixer mode, the
    // fourth input into the recorder) to their devices, after an input was
    // switched on or off.
    void updateAudioInputs();

    // ---- auto-mix and the deck picture (VellmixAutoMix.cpp, VellmixDeckPicture.cpp; main thread) ----
    // The list that feeds auto-mix: the auto-play folder, else (karaoke mode)
    // browser 1's playlist, else browser 0's playlist, else its folder;
    // loaded in the foreground. Null when none is set.
    TagCacheDirectory* getAutoPlayFolder();
    // A new random permutation of 0 .. count - 1 from autoMixRandom.
    void initAutoMixShuffleOrder(int count);
    // The song `offset` entries after `current` in the auto-play list (in
    // shuffle order while shuffling); "" when there is none. updatePosition
    // moves autoPlayPosition there; noWrap gives "" past the end instead of
    // starting again. *index (in/out, may be null) names the entry to start
    // from when it is valid. Tag and list information of the entry go to the
    // outs when given (owned by the folder).
    std::string getNextSong(const std::string& current, bool updatePosition, CID3v2Tag** tag,
                            tAdditionalTagInfo** info, int offset, bool noWrap, int* index);
    void updateAutoMixOneDeck();
    // Redraws karaokePicture (the next singers) at most once a second.
    void updateKaraokeSingers();
    bool autoPlayShuffle = false;                   // "autoplay_shuffle"; not stored
    std::vector<int> autoMixShuffleOrder;           // a permutation of the list's indices
    std::mt19937 autoMixRandom{std::random_device{}()}; // every random choice of auto-mix (tests seed it)
    struct PictureDeleter { void operator()(CPicture* p) const; };
    std::unique_ptr<CPicture, PictureDeleter> karaokePicture; // 1024 x 576, made on first use
    double karaokePictureTime = -1e9;               // ms of its last redraw

    // ---- video mix choices and the slide show's folder (the skin's video and slide-show values) ----
    std::string videoTransition;                    // a ".ps" file name; "" the default transition
    std::string slideShowFolder;                    // the folder the slide show was last given

private:
    // Auto-mix's steps.
    void autoMixMatchTempo(VellmixPlayer* incoming, VellmixPlayer* current);
    void autoMixLoad(VellmixPlayer* deck, const std::string& path, bool force);

    // The devices list follows the audio set-up's.
    void takeAudioDevices();
    // Hands `r` to every device whose pass mixes the master (under the devices lock).
    void setMasterRecorder(Recorder* r);
    friend class VellmixAudioHost;
    void moveSongsThatComeWithTheProgram();
    void writeEditedTags();
    void clearMasterSpectrum();
    void stopPlaylistUpdateThread();
    void deleteBrowsers();            // the list boxes and their icons (VellmixBrowserLists.cpp)

    // ---- steps of construction and destruction served by other files ----
    void openMediaLibrary();          // the tag database on "tagcache.db", with logAll
    // A tag database file that SQLite cannot read is moved aside before the
    // database opens; after the settings are read its folders are built anew
    // (rebuildMediaLibrary). The name it was kept under, "" when none.
    std::string damagedDatabaseCopy;
    std::string damagedDatabaseReason;  // SQLite's complaint about it
    void rebuildMediaLibrary();
    void openHistoryFolder();         // historyFolder = the database's folder of historyPath
    void applyMediaLibrarySettings(); // READLENGTHWHILEBROWSING into the database
    void closeMediaLibrary();         // deletes the tag database and historyFolder's owner
    void initBrowsers(const std::string& waitList, const std::string& karaokeList);
    void startWorker();               // with BACKGROUNDWORKERTASKS and the task callback
    std::string stopWorker();         // stops processing, returns the unfinished tasks as text
    void deleteWorker();
    void logMidiDevices();
    void disconnectHIDs();
    void closeStoreDatabase();
    void deleteLightingLink();
    void deleteSlideShow();
    void updateControllers();         // HIDDevice::update of every controller
    bool controllerLearnViewShown();  // the learn list box was drawn in the last second
    void setControllerLearnMode(HIDDevice* device, bool on);
    void updateAutoMix();
    void updateLumatrixServer();

protected:
    // Makes a controller device on the skin interface (tests substitute it).
    virtual HIDDevice* newControllerDevice();

private:
    pthread_mutex_t csControls;
    std::mutex logLock;
};
