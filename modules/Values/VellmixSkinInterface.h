// VellmixSkinInterface: the skin command layer. The application's side of the
// skin engine's SkinInterface: it turns the application's value, type and
// action names into codes, answers every getter and setter of a value code
// through the handler registry (VellmixValueRegistry.h), and carries out
// every click through one frame (VellmixSkinClick.cpp). One instance exists,
// made by the front end over the application object, which it does not own.
//
// Files (all in this folder but the last two): VellmixSkinInterface.cpp
// (construction, lookups, the dispatch frame of getters and setters,
// threads, and the calls into the decks, the sampler, the browser's list
// boxes and the command line), VellmixVocabulary.cpp (the name tables),
// VellmixSkinClick.cpp (the click frame), VellmixLinkValues.cpp (what the
// lighting link may act on), VellmixValueParts.cpp (the list of
// value groups, each in a file of its own: VellmixTransportValues.cpp,
// VellmixMixerValues.cpp, VellmixChoiceMenu.cpp, VellmixWindowValues.cpp,
// VellmixBrowserValues.cpp ...), VellmixListActions.cpp and
// VellmixFileDrops.cpp (the browser lists' answers and drops),
// VellmixSpecialObjects.cpp and VellmixWaveformObjects.cpp (the special
// objects' pictures and redraw rules, and the pictures of the decks and the
// slide show they draw); in ../ControllerGlue, VellmixControllerLearn.cpp
// (learning, with the learn capture's access to the controller classes) and
// VellmixKeyboardCommands.cpp.
//
// Threads: the skin, scripts, the front end and HID controllers call on the
// main thread (the thread that made the interface). Every setter, click, jog
// or slider change, key and drop that arrives on another thread (a MIDI
// controller's thread) is queued and carried out on the main thread in the
// order it came (SkinInterface::runQueuedCalls, woken through
// wakeMainThread), so the values, the skin and the application state are
// changed by one thread only. Getters run on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "SkinInterface.h"
#include "VellmixValueRegistry.h"

class Player;
class Vellmix;

class VellmixSkinInterface : public SkinInterface {
public:
    // Action codes of the application (the skin engine has 0 to 2).
    enum {
        ACTION_BEND = 3,
        ACTION_DRAGTRACK = 4,
        ACTION_DRAGSAMPLER = 5,
        ACTION_SHOWTAGEDIT = 6,
        ACTION_PITCHTORESET = 7,
        ACTION_PITCHTOEQUAL = 8,
        ACTION_REVERSEPITCHRANGE = 9,
        ACTION_SETNEXTBEAT = 10,
        ACTION_SELECT = 11,
    };

    // The program's name as the performer sees it (window title, the title
    // bar's product name and the title of question boxes).
    static constexpr const char* kProductName = "Vellmix";

    explicit VellmixSkinInterface(Vellmix* application);
    ~VellmixSkinInterface() override;
    VellmixSkinInterface(const VellmixSkinInterface&) = delete;
    VellmixSkinInterface& operator=(const VellmixSkinInterface&) = delete;

    // ---- lookups ----
    int getMaxPlayer(int value) override;
    int getType(const std::string& name) override;
    int getValue(const std::string& name) override;
    int getAction(const std::string& name) override;

    // ---- getters and setters (the dispatch frame) ----
    std::string getValueStr(int value, const std::string* specifier, int player) override;
    bool getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) override;
    double getValueDbl(int value, const std::string* specifier, int player) override;
    double getValueDblMin(int value, const std::string* specifier, int player) override;
    double getValueDblMax(int value, const std::string* specifier, int player) override;
    double getValueDblRelative(int value, const std::string* specifier, int player) override;
    void setValueDbl(int value, const std::string* specifier, int player, double number) override;
    void setValueDblRelative(int value, const std::string* specifier, int player, double position) override;
    void setValueStr(int value, const std::string* specifier, int player, const std::string& text) override;
    void resetValue(int value, const std::string* specifier, int player) override;

    // ---- secret text values: broadcast password, card number and code
    // (VellmixSecretValues.cpp) ----
    bool isSecretValue(int value, const std::string* specifier) override;
    std::string getEditableValueStr(int value, const std::string* specifier, int player) override;

    // ---- objects and input ----
    SkinListBox* getListBox(SkinObject* object) override;
    void handleFileDrop(SkinObject* object, int player, const std::vector<std::string>& paths, float x,
                        float y) override;
    void handleInputBox(const std::string& answer) override;
    void handleCommandLine(const std::string& commandLine) override;
    void handleMouseMove(SkinObject* object, float x, float y, float previousX, float previousY, int action,
                         int button, int modifiers, SkinWindow* window, int player) override;
    void handleMouseClick(SkinObject* object, float x, float y, int action, int button, int modifiers,
                          SkinWindow* window, int player, bool up) override;
    void handleJogWheel(int value, const std::string* specifier, int player, double delta, double factor,
                        double time) override;
    bool handleKeyPress(SkinObject* object, int keyCode, const std::string& characters, bool up,
                        int player) override;
    void handleSliderRelative(int value, const std::string* specifier, int player, double delta) override;
    bool canGetDirty(SkinObject* object) override;
    bool logsEverything() const override;
    void log(const std::string& text) override;
    // Finds the menu file in the skin's folder, then in the program's
    // app/support folder (VellmixChoiceMenu.cpp).
    SkinListBox* popupCustomMenu(SkinWindow* window, int windowPlayer, const std::string& menuName, int player,
                                 const std::string& valueText, float x, float y, bool flag, bool show) override;

    // ---- special objects: drawing and redraw rules (VellmixSpecialObjects.cpp,
    // VellmixWaveformObjects.cpp; main thread, inside the windows' drawing) ----
    // Draws special objects (type 18) with the application's pictures, lets
    // the song lists follow their folders' loading, turns vertical pitch
    // sliders upside down, and hands everything else to the skin engine.
    void drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window) override;
    // Marks an object dirty when what it shows can have changed; special
    // objects by their own rules, everything else by the skin engine's.
    void updateDirty(SkinObject* object, int windowPlayer) override;
    // The gain curves of one crossfader type with a frame marking the type in use.
    void drawCrossfaderType(CPicture* target, SkinObject* object, int instance);
    // The whole track of a player (index: deck 0 to 3, or -1 for a sampler
    // slot's player) with the played part, the position line, the look-ahead
    // marker and the cue marks; the state of `instance` is used.
    void drawWaveFormComplete(CPicture* target, SkinObject* object, Player* player, int index, int instance);
    // The deck's waveform scrolling around its position, with centre line,
    // motion trail and main cue marker; the object's state for `deck` is used.
    void drawWaveFormLocal(CPicture* target, SkinObject* object, int deck);
    // The scrolling waveforms of two decks in one object (bothWaveFormsDecks).
    void drawBothWaveForms(CPicture* target, SkinObject* object, int player);
    // The decks of the two slots of a two-deck view: the first two "|" fields
    // of the specifier ("xfade", "auto" = player, or a number 0 to 3), else 0 and 1.
    void bothWaveFormsDecks(const std::string& specifier, int player, int decks[2]);

    // ---- shared by the value groups ----
    // The specifier's leading decimal number; the fallback when the specifier
    // is null or empty (0 when it does not begin with a number).
    static double getDblFromValSpec(const std::string* specifier, double fallback);
    // A copy with the bytes A to Z lower-cased and every other byte kept.
    static std::string lowerAZ(const std::string& name);
    // The application's value names (225 names for 190 codes, in code order)
    // and action names (codes 3 to 11).
    static std::span<const tSkinWord> valueWords();
    static std::span<const tSkinWord> actionWords();
    // Whether a skin script run for the lighting link may act on the value
    // with this specifier (VellmixLinkValues.cpp): the performance values of
    // the decks, the mixer, the effects, the cue points and loops, the
    // sampler's playing and the video crossfader; a skin script by name.
    static bool linkMayUse(int value, const std::string& specifier);
    // True while the click of a dialog answer runs (handleInputBox); file
    // commands use it to tell an answer from a first click.
    bool isDialogAnswerClick() const { return dialogAnswerClick_; }

    // ---- deck operations of the value groups (VellmixSkinInterface.cpp) ----
    // Each calls the deck operation of the same name on app->decks[deck]
    // (virtual: tests stand in a deck of their own);
    // callers pass a deck 0 to 3 that exists.
    virtual void deckPlayPause(int deck);                              // playPause()
    virtual void deckCueSong(int deck);                                // cueSong()
    virtual void deckCueSongUp(int deck);                              // cueSong_Up()
    virtual double deckGetPosition(int deck);                          // getPosition(), ms
    virtual void deckSetPosition(int deck, double ms, bool snap);      // setPosition(ms, snap)
    virtual void deckRetrieveCuePoint(int deck, int n, bool aligned);  // retrieveCuePoint(n, aligned)
    virtual void deckSetPitchModeWith(int deck, int mode, double a, double b, double c); // setPitchMode(mode, a, b, c)

    // ---- keyboard commands (value 230; VellmixKeyboardCommands.cpp) ----
    // Runs the command named by the object's specifier ("word" or "word
    // number") for the player; `up` is the release.
    void handleKeyboardObject(SkinObject* object, int player, bool up);
    // Loads a song onto a deck for a keyboard command (VellmixPlayer::loadSong
    // (path, false, false); virtual: tests watch the loads).
    virtual void keyboardLoadSong(int deck, const std::string& path);
    // ---- the browser lists' events (VellmixListActions.cpp; main thread) ----
    // Rows, headers, drags and the Delete key of the playlist, folder and
    // file lists; other lists go to the skin engine.
    void handleItemClick(SkinObject* list, const std::vector<int>& rows, int button, int offsetX) override;
    void handleColumnClick(SkinObject* list, int column, int button) override;
    void handleItemDragStart(SkinObject* list, const std::vector<int>& rows) override;
    void handleItemDelete(SkinObject* list, int row, bool* keep) override;
    // Deck state the double click reads and the load it makes (tests stand in their own).
    virtual bool listDeckPlaying(int deck);                      // player parameter 0 at 0.5 or more
    virtual double listDeckMainVolume(int deck);                 // main fader volume
    virtual void listDeckLoad(int deck, const std::string& path); // VellmixPlayer::loadSong, no flags
    // The picture slide show's folder path, "" when none.
    virtual std::string slideShowFolderPath();
    // ---- controller set-up and displays (VellmixControllerLearn.cpp,
    // VellmixControllerDisplays.cpp; main thread) ----
    // Row clicks of the lists 186 "mididevices" (mapping and deck-offset
    // menus) and 187 "hidobjects" (the control to edit); false for other lists.
    bool controllerListClick(SkinObject* list, const std::vector<int>& rows, int button);
    // Hands a key that nothing in the skin used to the keyboard controller.
    void forwardKeyToController(int keyCode, const std::string& characters, bool up);
    // Cover, waveform overview and cue-point reports for controllers with
    // displays (output objects of values 106, 149 and 51).
    void handleSpecialHIDOutput(HIDDevice* device, HIDObject* control, int player, int extra) override;

    // ---- the timecode table download of the options window (VellmixOptionVinyl.cpp) ----
    // The plug-in list fetch, on a thread of its own while it runs (null
    // otherwise); its outcome is handled on the main thread through the
    // queued calls. Destroying it ends the fetch and joins the thread.
    struct VinylPluginFetch;
    struct VinylPluginFetchDeleter { void operator()(VinylPluginFetch* fetch) const; };
    std::unique_ptr<VinylPluginFetch, VinylPluginFetchDeleter> vinylPluginFetch;
    // Queues a call for the main thread's next runQueuedCalls (any thread).
    void postToMainThread(std::function<void()> call) { queueForMainThread(std::move(call)); }
    // ---- file drops and drags (VellmixFileDrops.cpp; main thread) ----
    // Records the drag source, then hands the paths to the front end's file
    // drag (startFileDrag).
    void startDragOperation(SkinObject* object, int player, const std::vector<std::string>& paths) override;
    // A dropped controller mapping (".xml") or timecode table (".dat") is
    // offered for installation; true when the drop ends there (the first
    // path is an ".xml" or ".dat"), whatever the object.
    bool installDroppedFiles(const std::vector<std::string>& paths);
    // The front end's file drag: the dragged paths as NUL-terminated texts
    // and their count. Empty: no front end carries drags.
    std::function<void(const char* const* paths, int count)> startFileDrag;

    Vellmix* const app;            // the application object; not owned
    VellmixValueRegistry values;   // what each value code answers (filled at construction)

protected:
    // ---- calls into the controller, deck, sampler and browser classes
    // (VellmixSkinInterface.cpp; the learn capture in VellmixControllerLearn.cpp) ----
    // The learn capture: the player mode of the control being learned
    // (0 a fixed player number) and storing the clicked object's value code,
    // type and specifier into it, with the player when setPlayer is true.
    virtual int learnControlPlayerMode(HIDObject* control);
    virtual void learnControlStore(HIDObject* control, int value, int type, const std::string& specifier,
                                   bool setPlayer, int player);
    // HIDDevice::selectTabTemporary of one controller.
    virtual void controllerSelectTabTemporary(HIDDevice* device, const std::string& tab, int player, bool back,
                                              double timeout);
    // Deck operations of the application's actions (deck 0 to 3).
    virtual void deckSetPitchMode(int deck, int mode);
    virtual void deckSetPitchTo(int deck, double factor);
    virtual void deckMatchBPM(int deck, int targetDeck);
    virtual void deckSwitchPitchRangeDown(int deck);
    // The file path of the deck's loaded track, "" when the deck is empty.
    virtual std::string deckTrackPath(int deck);
    // The file path of a sampler slot (0 to 7), "" when the slot is empty.
    virtual std::string samplerSlotPath(int slot);
    // The application's list box for an object (Vellmix::getListBox with the
    // object, its rectangle and its stored player attribute); null when none.
    virtual SkinListBox* applicationListBox(SkinObject* object);
    // The skin engine's list box for an object (the popup window's list).
    virtual SkinListBox* skinEngineListBox(SkinObject* object);
    // Vellmix::handleCommandLine.
    virtual void commandLineToApplication(const std::string& commandLine);

    // ---- pictures of other classes drawn by the special objects
    // (VellmixSpecialObjects.cpp) ----
    // VellmixPlayer::draw of deck 0 to 3: its video or CD+G picture in the
    // rectangle at opacity alpha (0 to 1), aspect 0 automatic.
    virtual void deckDrawPicture(int deck, CPicture* target, float x, float y, float w, float h, double alpha,
                                 double aspect);
    // True when the picture slide show exists and has a folder.
    virtual bool slideShowShown();
    // PictureSlideShow::draw(target, x, y, w, h, 0.0, null, aspect).
    virtual void slideShowDraw(CPicture* target, float x, float y, float w, float h, double aspect);

private:
    static void registerValueParts(VellmixValueRegistry& registry);
    // The handlers of a value for a player within its slots, else null.
    const tValueHandlers* handlersFor(int value, int player);
    // True, and counted for the link, when a run for the lighting link asks
    // to act on a value it may not use (VellmixLinkValues.cpp).
    bool refusedForLink(int value, const std::string* specifier);
    // Asks a value's getter; false when it has none or the getter declines.
    template <class Out>
    bool ask(bool (*tValueHandlers::*getter)(VellmixSkinInterface&, const tValueCall&, Out*), const tValueCall& call,
             Out* out);
    // The steps of the click frame (VellmixSkinClick.cpp).
    void learnCapture(SkinObject* object, int player);
    bool runAction(const tValueClick& click);
    void buttonClick(const tValueClick& click);
    void typeClick(const tValueClick& click);
    // The steps of drawObject (VellmixSpecialObjects.cpp).
    void drawSpecial(CPicture* target, SkinObject* object, int instance, int player, SkinWindow* window);
    void drawDisc(CPicture* target, SkinObject* object, int instance, int player);
    // The turn (radians, 0 to 2 pi) at which a disc object shows the deck's time.
    double discAngle(SkinObject* object, int player);
    void drawTouchpad(CPicture* target, SkinObject* object, int instance, int player, SkinWindow* window);
    void drawCover(CPicture* target, SkinObject* object, int instance, int player);
    void drawVideoMix(CPicture* target, SkinObject* object, int instance, SkinWindow* window);

    // The steps of the list events (VellmixListActions.cpp).
    void listDoubleClick(SkinObject* object, int browser, const std::string& song);
    void addToWaitList(SkinObject* object, int browser, const std::string& song);
    void songMenu(SkinObject* object, SkinListBox* box, int browser, const std::vector<int>& rows, int x);
    void folderClick(SkinObject* object, SkinListBox* box, int browser, int row, int x);
    void folderMenu(SkinObject* object, SkinListBox* box, int browser, int row, int x);

    bool dialogAnswerClick_ = false; // main thread only
};
