// One deck of the application: the playback objects of its track, the four
// volume ramps through which the mixing pass takes its sound onto the
// master, cue and rear buses, two effect chains, and the deck's transport,
// pitch, jog and timecode state.
//
// Threads: the operations run on the main thread and, for controller
// messages, on the MIDI thread; both hold the application's controls lock
// (Vellmix::enterControlsCS). The mixing pass reads the ramps and the player
// on the audio thread without a lock: the ramps are atomics that glide to a
// new volume sample by sample, and `player` is exchanged only under the
// application's devices lock. Values that drawing reads without the controls
// lock are relaxed atomics.
//
// Units: volumes and gains are factors (1.0 = unity); pans run 0 to 1;
// deck positions are milliseconds of song time; player positions are source
// frames; times are milliseconds of the program clock.
#pragma once

#include "SignalMath.h"
#include "VellmixTypes.h"

#include <cstdint>
#include <memory>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class Vellmix;
class Player;
class FModPlayer;
class VideoPlayerAVCodec;
class CDGPlayer;
class CID3v2Tag;
class VolumeRamp;
class EffectGroup;
class FinalScratch;
class WaveForm;
class VellmixVideoRenderer;

class VellmixPlayer {
public:
    // The ramps, by role.
    enum { RAMP_MAIN = 0, RAMP_CUE = 1, RAMP_REAR = 2, RAMP_FOURTH = 3, NB_RAMPS = 4 };
    static constexpr int kSpectrumValues = 32;
    static constexpr int kSpectrumBands = 16;
    static constexpr int kJogRingSize = 400;

    VellmixPlayer(Vellmix* app, int index);
    virtual ~VellmixPlayer();
    VellmixPlayer(const VellmixPlayer&) = delete;
    VellmixPlayer& operator=(const VellmixPlayer&) = delete;

    // ---- mixer controls ----
    double getVolume(int channel) const { return channel ? volume[1].get() : volume[0].get(); }
    double getVolumeCue() const { return volumeCue; }
    double getPanLR() const { return panLR; }
    double getPanFR() const { return panFR; }
    int getCrossfaderSide() const { return crossfaderSide; }
    int getVideoCrossfaderSide() const { return videoCrossfaderSide; }
    double getReplayGain() const { return replayGain; }
    // Stores the volume of channel 0 (main fader) or 1 (second volume) and
    // recomputes every ramp from all mixer values.
    void setVolume(double value, int channel);
    // A negative value toggles the cue between off and the last cue volume.
    void setVolumeCue(double value);
    void setPanLR(double pan);
    void setPanFR(double balance);
    void setCrossfaderSide(int side);
    void setVideoCrossfaderSide(int side);
    // own volume x master volume x crossfader gain of the deck's side
    double getFinalVolume();
    void setReplayGain(float gainDb, float peak);
    void setOutputSamplerate(double rate);
    double getSamplerate();
    double getLength();
    double getParam(int id, int index = 0);
    void setParam(int id, double value, double value2 = 0.0);
    // The latest 32-value spectrum frame of the deck's analyser.
    float* getSpectrum();

    // ---- filled by the deck Parts that follow ----
    void update();                        // the deck's frame work

    // ---- speed: pitch, glide, keylock, modes (VellmixPlayerPitch.cpp) ----
    // The slider pitch (storedPitch while a mode runs) when slider is true, else the playing pitch.
    double getPitch(bool slider);
    double getPitchTo() const { return pitchTo; }
    // Sets the slider pitch (and the glide target with setTarget); re-matches following decks.
    void setPitch(double value, bool setTarget);
    void setPitchTo(double value);        // glide target; following decks keep their pitch
    // pitch = value and the player's speed, reached over glideMs.
    void setPitchInternal(double value, bool setTarget, double glideMs);
    void setTempoControl(bool on);        // keylock
    void updateTempoControl();            // the player's keylock read rate from pitch and keylock
    void switchPitchRange(bool down, const std::string& list);
    void setPitchMode(int mode, double a, double b, double c);
    void updatePitch(double frameMs);     // once per frame from the update tick
    // ---- tempo match and beat sync (VellmixPlayerSync.cpp) ----
    void matchBPM(VellmixPlayer* other, bool keepPitch, bool sync, int beats);
    void syncBeats(VellmixPlayer* other, int beats);
    // The speed factor that brings bpmAtPitch1 to target, at double or half tempo when nearer to 1.
    static double matchRatio(double target, double bpmAtPitch1);
    // ---- jog wheel (VellmixPlayerJog.cpp) ----
    void setDiscMode(int mode);
    void touchJogWheel(bool released);
    void updateJogWheelSpeed_AddMeasurement(double movement, double ticksPerSecond, double eventTime);
    double updateJogWheelSpeed(double movement);  // smoothed jog speed, movement units per ms
    double updateJogWheelSpeed_Motorized();       // platter speed as a speed factor
    // ---- transport calls of the speed operations (VellmixPlayerTransport.cpp) ----
    // The deck transport's operations. Virtual so tests can stand in a beat grid.
    virtual double transportPosition();                      // ms
    virtual void transportSetPosition(double ms);            // unsnapped seek; sets lastSeekTime
    virtual double transportBPM(bool withPitch, double pitchOverride);  // getBPM(withPitch, true, false, override)
    virtual double transportClosestBeat(int* beatNumber);    // nearest beat to the position, ms
    virtual bool transportLoop(double* startMs, double* endMs);  // a loop runs, and where

    VolumeRamp* getRamp(int i) const { return ramps[i]; }

    // ---- transport and cue points (VellmixPlayerTransport.cpp) ----
    // Positions in ms of song time; without a player every call does
    // nothing (or returns 0).
    double getPosition();
    // snap: a playing deck jumps by whole groups of beats, a stopped one
    // lands on the strongest rise of energy near ms.
    void setPosition(double ms, bool snap);
    void playPause();
    void cueSong();                            // cue button pressed (CUEMODE 0-3)
    void cueSong_Up();                         // cue button released
    void retrieveCuePoint(int n, bool keepPhase);  // hot cue n, 1-based
    bool isPlaying();                          // a player whose play parameter is at least 0.5

    // ---- loops (VellmixPlayerLoops.cpp); loop start and end in source frames ----
    void loopSetIn(bool force, bool keepWhileLooping);
    void loopSetOut(bool snap, bool toggle, bool needLoopIn);
    void loopStart();                          // a loop of loopLength beats
    void loopStop();
    bool loopIsStarted();
    void loopReloop(bool stopIfRunning);
    void storeLoop(int n);                     // n 1-based
    void retrieveLoop(int n, bool unused);
    void loopDoMove(double amount, bool inBeats);
    void loopDoMoveLength(double amount, bool inBeats, bool asFactor);
    void loopSetLength(double beats);
    double loopGetLength();                    // beats
    double loopGetLengthMs();
    void loopLengthMultiply(double f);
    double loopGetStartMs();
    void loopMoveDynamic(bool on, double speed);

    // ---- BPM and beats (VellmixPlayerBeats.cpp) ----
    // The deck BPM, never below 10. `bpm` and `bpmConfidence` change
    // together under bpmLock (main, MIDI and drawing threads ask).
    double getBPM(bool withPitch, bool useDetector, bool force, double pitchOverride);
    void setBPM(double value, bool writeTag);
    void bpmTap();
    void bpmIncrease(double step, bool doubleOrHalf);
    double getClosestBeat(double ms, int* beatNumber);  // ms; 0 without a waveform
    double getBeatLoop();                      // fractional beat number 1..9 in the two-bar cycle
    // The format with its placeholders ("%[Title]", "%[BPM0]" ...) filled from the loaded track.
    std::string getTrackInfo(const std::string& format);
    void updateUserBeats();                    // the waveform's user beats from beatMarks
    // The player's beat detector: 0 BPM, 1 confidence (tests replace it).
    static double (*detectorParameter)(Player* player, int id);
    std::mutex bpmLock;

    // ---- song loading and closing (VellmixSong.cpp) ----
    // Puts a track onto the deck: `force` skips the "already playing"
    // question, `stream` forces the streaming kind for audio files.
    void loadSong(const std::string& path, bool force, bool stream);
    // Writes changed cue data into the tag, records a play of more than
    // 40 s, stores the waveform and stops and closes the player.
    void closeSong();
    // The frame's keeping of the DJ's edits: cue points, stored loops and
    // beat marks that differ from those last kept go into the tag and on to
    // the application's save thread (tag database, and the song file where
    // the settings say so) once the first difference is kCueKeepDelayMs old,
    // so a burst of edits is kept as one and every edit within a second.
    void keepCueEdits(double nowMs);
    static constexpr double kCueKeepDelayMs = 250.0;
    // The action text of the "already playing" dialog carries this token
    // instead of a path that the skin script cannot hold; loadSong takes
    // `pendingLoad` for it.
    static constexpr const char* kPendingLoadToken = "pendingload";
    std::string pendingLoad;
    // Machine figures used by loading; tests replace them.
    static int (*ramInMB)();
    static int (*nbCores)();
    // Track kind by the last four characters of the path (1 memory,
    // 2 streaming, 3 video, 4 CD+G).
    static int kindForPath(const std::string& path, bool stream);
    // The deck whose tempo a newly loaded song matches: deck 0 for deck 1,
    // else deck 1.
    static int matchPartner(int index) { return index == 1 ? 0 : 1; }

    // ---- identity and owned objects ----
    Vellmix* app;
    int index;                              // 0..3; negative: not one of the four decks
    Player* memoryPlayer = nullptr;
    FModPlayer* streamPlayer = nullptr;
    VideoPlayerAVCodec* videoPlayer = nullptr;
    CDGPlayer* cdgPlayer = nullptr;
    Player* player = nullptr;               // the loaded track's player; null: empty deck
    struct VideoRendererDeleter { void operator()(VellmixVideoRenderer* r) const; };
    std::unique_ptr<VellmixVideoRenderer, VideoRendererDeleter> videoRenderer; // made by the first video draw
    bool videoRendererShowing = false;      // the renderer is on the side the video crossfader shows
    int kind = 0;                           // 1 memory, 2 streaming, 3 video, 4 CD+G
    int16_t* sharedBuffer = nullptr;        // sample buffer of the non-memory players
    int sharedBufferSize = 0;               // 16-bit samples
    CID3v2Tag* tag = nullptr;               // tag of the loaded track (the application's list owns it)
    VolumeRamp* ramps[NB_RAMPS] = {};       // main, cue, rear, fourth
    EffectGroup* effects = nullptr;         // the deck's effect chain
    EffectGroup* effects2 = nullptr;        // a second chain that the mixing pass runs
    FinalScratch* vinylControl = nullptr;   // timecode decoder

    // ---- mixer state ----
    Relaxed<double> volume[2] = {1.0, 0.0}; // main fader, second volume
    Relaxed<double> volumeCue{0.0};         // 0: cue off
    Relaxed<double> lastVolumeCue{1.0};     // last non-zero cue volume
    Relaxed<double> panLR{0.5};             // 0 left .. 1 right
    Relaxed<double> panFR{0.0};             // 0 front only, 0.5 both, 1 rear only
    Relaxed<int> crossfaderSide{0};         // enCrossfaderSide
    Relaxed<int> videoCrossfaderSide{0};    // enCrossfaderSide
    Relaxed<double> replayGain{1.0};        // factor applied by the limiter
    Relaxed<bool> replayGainSet{true};
    float spectrum[kSpectrumValues] = {};
    float spectrumBands[kSpectrumBands] = {};
    float spectrumBandMax = 0.00001f;
    double spectrumTime = 0.0;              // ms

    // ---- pitch, tempo, transport and loops ----
    Relaxed<double> pitch{1.0};
    double pitchTo = 1.0;
    Relaxed<double> pitchRange{8.0};        // percent; read by drawing and controller displays
    int pitchMode = PITCHMODE_NORMAL;
    double storedPitch = 1.0;
    double pitchModeStartTime = 0.0;        // ms
    double pitchModeA = 0.0, pitchModeB = 0.0, pitchModeC = 0.0;
    double pitchModeOffset = 0.0;           // accumulated jog offset
    double pitchModeStartPosition = 0.0;    // ms
    bool pitchModeStartedByJog = false;
    double startTime = 0.0, startTimeDefault = 0.0;  // start-ramp length, ms
    double brakeTime = 0.0, brakeTimeDefault = 0.0;  // brake length, ms
    Relaxed<bool> tempoControl{false};
    double tempoControlBase = 1.0;
    double tempoControlAmount = 1.0;
    bool keylockRestoreOn = false;          // switch keylock back on when mode 0 returns
    bool keylockRestoreOff = false;         // switch it back off
    VellmixPlayer* followDeck = nullptr;
    Relaxed<double> bpm{50.0};
    Relaxed<int> bpmConfidence{0};          // 200: set by the user or the tag
    std::vector<double> taps;               // ms
    double lastTapTime = 0.0;
    double loopLength = 4.0;                // beats
    double loopIn = -1.0;                   // ms, -1 none
    double loopMoveSpeed = 0.0;
    double loopMoveStartTime = 0.0;
    double cuePoint = 0.0;                  // ms
    // Changed and read on the main thread only (drawing, clicks, and the
    // controllers' messages, which the skin interface queues for it).
    std::vector<tCuePoint> cuePoints;
    std::vector<tCuePoint> loops;
    std::vector<double> beatMarks;          // ms
    // The lists as the tag last took them (at the load or the last keeping),
    // and when a difference from them was first seen (ms, -1 none).
    std::vector<tCuePoint> keptCuePoints, keptLoops;
    std::vector<double> keptBeatMarks;
    double cueEditSeenMs = -1.0;
    bool cueHeld = false;
    bool playPressed = false;
    bool firstPlayed = false;
    time_t firstPlayedTime = 0;

    // ---- jog wheel ----
    struct tJogMeasurement {
        double eventTime = 0.0;             // ms, the caller's or the clock's
        double clockTime = 0.0;             // ms, program clock when recorded
        double movement = 0.0;              // jog ticks
    };
    int discMode = DISCMODE_BEND;
    bool jogTouched = false;
    tJogMeasurement jogRing[kJogRingSize] = {};
    int jogRingIndex = 0;
    bool jogNewMeasurement = false;         // read by the platter speed
    bool jogNewMeasurementPlatter = false;  // read by pitch mode 4
    double jogEventTimeOffset = 0.0;        // added to jogEventTimeBase
    double jogSpeedMeasured = 0.0;
    double jogSpeedSmoothed = 0.0;
    double jogOffset = 0.0;
    double jogTicksPerSecond = 0.0;
    double platterReferencePitch = 0.0;
    double platterThreshold = 0.0;
    double lastSeekTime = 0.0;              // ms
    double jogEventTimeBase = 0.0;

    // ---- timecode ----
    bool vinylControlOn = false;
    int vinylControlType = 0;
    Relaxed<int> vinylControlInput{-1};   // read by the mixing pass
    double vcGain = 1.0;
    double vcPitchVariance = 0.0003;
    double vcSpeedMultiplier = 1.0;
    bool vcRelativePreferred = false;
    bool vcCalibrating = false;
    double vcCalibrationStart = 0.0;
    double vcCalibrationSaved = 0.0;
    double vcCalibrationStep = 0.0;
    bool vcMeasuring = false;
    double vcMeasuringEnd = 0.0;

    // ---- live input ----
    Relaxed<bool> liveInput{false};        // read by the mixing pass
    bool liveInputRecording = false;
    WaveForm* liveWaveform = nullptr;
    Relaxed<int64_t> liveRecordedFrames{0};  // counted by the mixing pass, read by drawing

    // ---- song state, auto-mix, lighting link ----
    time_t loadTime = 0;
    bool autoCueDone = false;
    bool autoEndDone = false;
    double autoCue = 0.0;                   // ms
    double songEnd = 0.0;                   // ms
    Relaxed<bool> songLoaded{false};       // read by the mixing pass
    int autoMixState = 0;
    double autoMixStartTime = 0.0;          // ms
    std::string lightingLinkAnnounced;      // path the lighting link last announced

    double createdTime = 0.0;               // program clock at construction, ms

    // ---- modes and held seeking of the skin's transport values ----
    // The next numbered cue-point (or stored-loop) press stores, or deletes;
    // at most one of the two is on. Read by drawing: relaxed atomics.
    Relaxed<bool> storeMode{false};
    Relaxed<bool> deleteMode{false};
    // Held seek buttons: the deck's update steps while seekSpeed is not 0
    // and the clock has passed seekNextTime (ms); seekMode 0 beats, 1 seconds.
    double seekSpeed = 0.0;
    double seekNextTime = 0.0;
    int seekMode = 0;

    // ---- the keyboard command "ud_volume_cut" (VellmixKeyboardCommands.cpp) ----
    // The main volume saved by the press, restored by the release; held
    // while the key is down, so a repeated press keeps the first saving.
    double savedVolume = 0.0;
    bool volumeCutHeld = false;
    // ---- the skin's jog and time display values (VellmixJogValues.cpp, VellmixDeckDisplayValues.cpp) ----
    double jogLastReading = 0.0;            // last absolute platter reading, 0..1 of a turn
    double jogAccumulator = 0.0;            // jog movement summed in the current window
    double jogAccumulatorCleared = 0.0;     // program clock when the window began, ms
    double platterPositionLast = 0.0;       // motorized platter position, ticks
    double platterPositionCurrent = 0.0;
    double platterRevolutionOffset = 0.0;   // ticks of whole turns counted
    bool motorOn = false;                   // the platter motor state last reported
    double motorOnChangeTime = 0.0;         // ms
    double reportedPitch = 0.0;             // the pitch last sent to a platter's display
    double reportedPitchTime = 0.0;         // ms
    Relaxed<bool> remainingTimeShown{false}; // time displays show the remaining time

    // ---- the touchpad's bindings: the values its two axes show and set ----
    int touchpadXValue = 0;                 // value code, 0 none
    std::string touchpadXSpecifier;
    int touchpadYValue = 0;
    std::string touchpadYSpecifier;
    // ---- the deck's picture (VellmixDeckPicture.cpp; main thread, inside the frame's GL drawing) ----
    // Draws what the deck shows into the rectangle of the drawing target
    // `context` (a CPicture*): the next singers (karaoke mode, idle deck 0),
    // the CD+G screen or the video frame. visibility 0..1 is the deck's share
    // of the video output; aspect above 0.1 is the output's width / height.
    void draw(void* context, float x, float y, float width, float height, float visibility, double aspect);

    // ---- the skin's pitch values ----
    // Where a running dump began (ms); -1 when no dump runs.
    double dumpStartPosition = -1.0;

    // ---- frame work, timecode set-up and live inputs (VellmixPlayerUpdate.cpp,
    // VellmixTimecode.cpp, VellmixLiveInput.cpp) ----
    // Timecode control on or off for input `input` (0-based); re-routes the inputs.
    void setVinylControl(bool on, int input);
    void vcCallibrate();                       // 9 s level calibration, carried on by update()
    void setVCGain(double gain);
    void setVCPitchVariance(double value);
    void setVCSpeedMultiplier(double value);
    void setVCParam(int id, double value);
    double getVCParam(int id);
    void loadInputPassthrough(int input);      // play input `input` live, or switch it off
    void loadRecordInput(int input);           // record input `input` into an empty memory player
    // The record input's buffer: 900 s of stereo 16-bit samples (tests replace it).
    static int16_t* (*allocateRecordBuffer)(long long samples);
    std::string calibrationReportText;         // the last calibration report's text lines
    double lastUpdateTime = 0.0;               // ms
    double beatInBar = 1.0;                    // the beat within the bar, 1 to 4 (1 on a new deck)
    double autoCueCheckTime = 0.0;             // ms
    bool liveGainControl = false;
    double liveGain = 10000.0;
    double trackSelectOffset = 0.0;
    bool trackSelectMoved = false;
    double trackSelectTime = 0.0;              // ms
    float codesPerSecond = 0.0f;
    float lastCodeCount = 0.0f;
    double codeRateTime = 0.0;                 // ms
    float expectedCodeRate = 150.0f;
    double signalLevel = 0.0;                  // smoothed decoder level while calibrating
    double signalLevelAt = 0.0;                // ms of the last smoothing step
    double measuredJitter = 0.0;
    bool lfoOn = false;
    double lfoSpeed = 4.0;                     // beats per wave
    int lfoShape = 0;                          // 0 sine, 1 triangle, 2 square
    double lfoMin = 0.0, lfoMax = 1.0;
    int lfoValue = 59;                         // value code the LFO sets (volume_player)
    std::string lfoSpecifier;
    double lfoPhase = 0.0;
    double lfoTime = 0.0;                      // ms

    // ---- the deck's video effect (the skin's video values) ----
    std::string videoEffect;                   // a ".ps" file name; "" none
    double videoEffectStrength = 0.0;

private:
    // Song loading's steps.
    void readCueData();
    void applyReplayGain();
    void matchTempoOnLoad();
    void restoreWaveForm();
    bool allocateSharedBuffer(long long samples);
    void logStep(double& mark, const std::string& text);
    // Song closing's steps. writeCueData: true when the tag changed.
    bool writeCueData();
    void noteCueDataKept();                    // the kept lists become the deck's
    void recordPlay();
    void storeWaveForm();

    // ---- calls of song loading into the store and the song lists ----
    std::string getStorePurchase(const std::string& path);     // the local file of a store purchase (VellmixStoreDatabase.cpp)
    void markBrowserRows(const std::string& path);             // bold rows of the loaded song (VellmixSongLists.cpp)
    void markPlayedRows(const std::string& path, time_t when); // played colour and time (VellmixSongLists.cpp)

    // ---- transport helpers (VellmixPlayerTransport.cpp, VellmixPlayerLoops.cpp, VellmixPlayerBeats.cpp, VellmixPlayerPitch.cpp) ----
    bool loopByEcho();                         // the loop runs in the echo effect, not the player
    bool prepareLoopMethod();                  // loop-behaviour switches; true: echo method
    double snapPosition(double ms);            // the beat-snapped target of setPosition
    void setBPMLocked(double value, int confidence, bool writeTag);
    void writeTagBPM(double value);            // TBPM of the loaded song's tag
    void enterPitchMode(int mode, double lengthMs);  // brake and start ramps of the pitch operations
    void switchVinylControlOff();              // setVinylControl(false, vinylControlInput)
    // Frame work steps and the timecode parts of the tick.
    void updateHeldSeek(double now);
    void updateBeatInBar();
    void updateAutoCue(double now);
    void updateMeasuredGain();
    void updateLiveGain();
    void updateLfo(double now);
    void updateTimecode(double now);
    void updateTrackSelection(double now);
    void updateCalibration(double now);
    void writeCalibrationReport();
    CID3v2Tag* inputTag(const std::string& name);  // the tag of an input's name in the application folder
    void useMemoryPlayer();                    // the memory player becomes the deck's player (kind 1)
};
