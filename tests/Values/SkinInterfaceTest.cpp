// The skin command layer: the vocabulary, the dispatch frame of getters and
// setters with its defaults and player guard, the click frame (learn
// capture, actions, button and type dispatch) and calls from a controller
// thread. Runs over the real application object without a sound device, in
// a temporary support folder with the test clock, and a small skin made of
// windows read from text. The calls into classes that are wired in later
// (controller learn object, deck pitch operations, list-box factory) are
// recorded by a test subclass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Skin.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinWindow.h"
#include "VellmixSkinInterface.h"
#include "VellmixTestUtil.h"

namespace {

// The vocabulary as the skin format documents it, one code with its names
// per entry; parsed here on its own so that a slip in the code's table shows.
const char* kDocumentedVocabulary = R"(
25 "searchfield"; 46 "play", "button_play"; 47 "pause", "button_pause"; 48 "cue", "button_cue";
49 "cuerec", "button_cuerec", "loop_storemode"; 50 "cuedel", "button_cuedel"; 51 "cuepoint", "button_cuepoint";
52 "cuepointset"; 53 "cuepointactive"; 54 "cuepointaligned"; 55 "cuepointdelete"; 56 "volume_master";
57 "volume_cuemaster"; 58 "volume_masterto"; 59 "volume_player"; 60 "volume_cue"; 61 "volume_cueallchannels";
62 "crossfader"; 63 "crossfaderto"; 64 "crossfaderspeed"; 65 "crossfaderselection"; 66 "videocrossfaderselection";
67 "crossfadertype"; 68 "crossfadercurve"; 69 "pan_lr", "pan_lr_player"; 70 "pan_fr", "pan_fr_player"; 71 "pitch";
72 "pitchto"; 73 "pitchrange"; 74 "pitchbrakespeed"; 75 "pitchstartupspeed"; 76 "pitchbend";
77 "pitchreset", "button_pitchzero"; 78 "pitch_up", "button_pitchup"; 79 "pitch_down", "button_pitchdown";
80 "pitchbend_up", "button_bendup"; 81 "pitchbend_down", "button_benddown"; 82 "pitch_reverse"; 83 "dump"; 84 "disc";
85 "jogwheeltouch"; 86 "discmode"; 87 "motorizedjogwheel"; 88 "touchpad"; 89 "touchpadx"; 90 "touchpady";
91 "vu_player"; 92 "vu_master"; 93 "limiter_current"; 94 "clipping"; 95 "timeinfo"; 96 "timeremaining";
97 "timeelapsed"; 98 "timeelapsedremaining"; 99 "tracklength"; 100 "seekfwd"; 101 "seekbck"; 102 "trackinfo";
103 "trackinfoartist"; 104 "trackinfotitle"; 105 "trackinfocustom"; 106 "songpicture"; 107 "loop"; 108 "loop_move";
109 "loop_movebeats"; 110 "loop_movemultiply"; 111 "looplength_multiply"; 112 "looplength_move";
113 "looplength_movebeats"; 114 "loop_setin"; 115 "loop_setout"; 116 "loop_reloop", "reloop"; 117 "looptrack";
118 "synchronizedloop"; 119 "loop_setstart"; 120 "loop_store"; 121 "loop_retrieve"; 122 "loop_retrieveactive";
123 "effect"; 124 "effectvst"; 125 "effectvstparamname"; 126 "effectvstmenu", "button_mainvstmenu", "button_vstmenu";
127 "effectbpm"; 128 "effectbpmaligned"; 129 "effectonoff", "button_effectonoff"; 130 "cueprefx", "effect_pfl",
"effectpfl"; 131 "surroundeffect"; 132 "effectvstload"; 133 "effectvstunload"; 134 "effectvstenable";
135 "effectvstshow"; 136 "effectvstname"; 137 "effectvstpreset", "effectvstpresetmenu"; 138 "vsteditor";
139 "bpm", "bpmsong"; 140 "bpmdetection"; 141 "matchbpm", "button_pitchequal"; 142 "bpm_up", "button_bpmup";
143 "bpm_down", "button_bpmdown"; 144 "beatsync"; 145 "beatgrid_setbeat"; 146 "beatgrid_removebeat";
147 "button_beat", "tapbpm"; 148 "waveformlocal"; 149 "waveformcomplete"; 150 "waveformcomplete_sampler";
151 "bothwaveforms"; 152 "bothwaveformszoom"; 153 "waveformzoom"; 154 "impulseresponse", "equalizerresponse";
155 "playerspectrum"; 156 "spectrum"; 157 "beatleds"; 158 "automaticgaincontrol"; 159 "cpuusage";
160 "record_quick", "record_record", "record_stop"; 161 "sampler"; 162 "samplercc"; 163 "samplertext";
164 "musicalkey"; 165 "videocrossfader"; 166 "videocrossfaderto"; 167 "playervideo"; 168 "videomix";
169 "crossfaderslock"; 170 "videoeffect"; 171 "videotransition"; 172 "videoeffectstrength";
173 "videooutputaspectratio"; 174 "lineinput"; 175 "recordinput"; 176 "overdubinput"; 177 "overdubmonitor";
178 "vinylcontrol", "finalscratch", "mspinky", "vinyl_modeinfo"; 179 "vinyl_mode"; 180 "vinylcontrol_quality";
181 "vinylcontrol_callibrate"; 182 "vinylcontrol_superrelativemode"; 183 "vinylcontrol_speedmultiplier",
"vinyl_speedmultiplier"; 184 "loadsong"; 185 "forceloadsong"; 186 "mididevices"; 187 "hidobjects"; 188 "hidlearn";
189 "autoplay_shuffle"; 190 "autoplay_mode"; 191 "autoplay_folder"; 192 "autoplay_repeat";
193 "autoplay_startposition"; 194 "karaokemode"; 195 "setsinger"; 196 "pictureslideshow_folder"; 197 "lfo_enabled";
198 "lfo_controlvalue"; 199 "lfo_controlvaluespecifier"; 200 "lfo_shape"; 201 "lfo_speed"; 202 "lfo_minvalue";
203 "lfo_maxvalue"; 204 "tageditfield"; 205 "opentageditor"; 206 "converttrack"; 207 "backgroundworker";
208 "button_playermenu", "playermenu"; 209 "shoutcast"; 210 "audiocontrolpanel"; 211 "loadplaylist";
212 "saveplaylist"; 213 "changefolder"; 214 "createcase"; 215 "createsmartlist"; 216 "buildtagcache"; 217 "analyse";
218 "movefile"; 219 "deletefile"; 220 "copyfile"; 221 "addfavouritefolder"; 222 "removefavouritefolder";
223 "togglebrowsercolumn"; 224 "toggleplaylistcolumn"; 225 "filetypefilter"; 226 "dropbox"; 227 "downloadsong";
228 "purchasesongdetails"; 229 "hyperdrive"; 230 "keyboard"; 231 "button_showpl"; 232 "button_showdeck", "showdeck";
233 "button_showfx"; 234 "button_showfxonedeck"
)";

// A number starts an entry; every quoted name after it belongs to it.
std::vector<std::pair<std::string, int>> documentedNames() {
    // The pairs come out in the order of the text, with the code repeated for each alias. The
    // entry 69 "pan_lr", "pan_lr_player" gives (pan_lr, 69) and (pan_lr_player, 69).
    std::vector<std::pair<std::string, int>> names;
    const std::string text = kDocumentedVocabulary;
    int code = -1;
    for (size_t i = 0; i < text.size();) {
        // The scan jumps from the opening quote to just past the closing one, so digits inside a
        // name are never taken for a code. Every quote in the table must be closed: without a
        // partner, find returns npos and end + 1 wraps to 0.
        if (text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            names.push_back({text.substr(i + 1, end - i - 1), code});
            i = end + 1;
        } else if (isdigit(static_cast<unsigned char>(text[i]))) {
            size_t end = i;
            while (isdigit(static_cast<unsigned char>(text[end]))) ++end;
            // The code stays in force until the next number, which is how several names come to
            // share it. It starts at -1, so a name standing before the first number would show up
            // with that code.
            code = std::stoi(text.substr(i, end - i));
            i = end;
        } else {
            // Commas, semicolons, blanks and line breaks only separate, so the layout of the table
            // is free.
            ++i;
        }
    }
    return names;
}

// The interface with the calls into later classes recorded.
class TestInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;

    // Holds the arguments of the last store call. The count starts again at 0 with each learnWith,
    // so a test that expects 1 also proves that the release did not store a second time.
    struct Learned {
        int calls = 0, value = -1, type = -1, player = -1;
        std::string specifier;
        bool setPlayer = false;
    } learned;
    // Handed to the interface as the player mode of the control being learned. The tests use 0,
    // where the captured click also stores its player, and 1, where it does not.
    int playerMode = 0;
    // One entry per recorded call, in the form "name deck number", such as "matchbpm 1 0" for deck
    // 1 matched to deck 0.
    std::vector<std::string> deckCalls;
    // Answers for every deck alike. Empty stands for a deck without a track, and then a track drag
    // must not start.
    std::string trackPath;
    // Only passed through and compared, so a test may put in a pointer that is no real list box.
    SkinListBox* engineList = nullptr;
    int engineListCalls = 0;

protected:
    int learnControlPlayerMode(HIDObject*) override { return playerMode; }
    void learnControlStore(HIDObject*, int value, int type, const std::string& specifier, bool setPlayer,
                           int player) override {
        // The braces fill the struct in the order of its members, not of the parameters: player
        // comes before specifier, and setPlayer last. Reordering the fields of Learned means
        // reordering this line.
        learned = {learned.calls + 1, value, type, player, specifier, setPlayer};
    }
    void deckSetPitchMode(int deck, int mode) override { record("pitchmode", deck, mode); }
    // The factor is kept as a whole percentage so that it fits the common entry format: 1.0 is
    // recorded as 100. The cast cuts off any remaining fraction.
    void deckSetPitchTo(int deck, double factor) override { record("pitchto", deck, int(factor * 100)); }
    void deckMatchBPM(int deck, int target) override { record("matchbpm", deck, target); }
    void deckSwitchPitchRangeDown(int deck) override { record("rangedown", deck, 0); }
    std::string deckTrackPath(int) override { return trackPath; }
    SkinListBox* skinEngineListBox(SkinObject*) override {
        // Counted even when engineList is null, so a test can tell "not asked" from "asked and got
        // nothing".
        ++engineListCalls;
        return engineList;
    }

private:
    void record(const char* what, int deck, int n) {
        deckCalls.push_back(std::string(what) + " " + std::to_string(deck) + " " + std::to_string(n));
    }
};

// An object of the test skin, 20 units square at x.
std::string object(int x, const std::string& name, const std::string& type, const std::string& value,
                   const std::string& extra = "") {
    // The value is a vocabulary name, not a code. A value specifier or a player has to come in
    // through extra as ready markup, and without them the object has neither. All objects lie in
    // one row at y 0, so x alone must keep them apart.
    return "<object><name>" + name + "</name><type>" + type + "</type><value>" + value + "</value>" +
           "<left-action>default</left-action>" + extra + "<position><x>" + std::to_string(x) +
           "</x><y>0</y><width>20</width><height>20</height></position></object>";
}

// Records what the registered test handlers were asked.
struct Calls {
    std::vector<std::string> log;
    void add(const std::string& s) { log.push_back(s); }
};
// The recording handlers are free functions without access to the fixture, so they reach its log
// through this pointer. It is valid only between SetUp and TearDown; a handler that ran outside
// that span would follow a null pointer.
Calls* gCalls = nullptr;

// Gives "press 46 x1 p2" for play on deck 2 with the specifier x1. An empty specifier leaves two
// blanks in a row, which the expected strings must repeat, as in "press 205  p2".
std::string describe(const char* what, const tValueClick& c) {
    return std::string(what) + " " + std::to_string(c.object->value) + " " + c.spec() + " p" + std::to_string(c.player);
}
void recordPress(VellmixSkinInterface&, const tValueClick& c) { gCalls->add(describe("press", c)); }
// The result decides what follows: true means the release is dealt with, false hands it to the
// skin engine. The specifier chooses between the two, so one handler covers both paths.
bool recordRelease(VellmixSkinInterface&, const tValueClick& c) {
    gCalls->add(describe("release", c));
    return c.spec() != "ask"; // "ask": passes the release on
}
void recordSpecial(VellmixSkinInterface&, const tValueClick& c) { gCalls->add(describe("special", c)); }
// Returning true claims the call, so nothing else answers it. The tests look only at whether an
// entry arrived, not at the six decimals that to_string writes.
bool recordSetDbl(VellmixSkinInterface&, const tValueCall& c, double n) {
    gCalls->add("set " + std::to_string(c.value) + " p" + std::to_string(c.player) + " " + std::to_string(n));
    return true;
}

// Wires a real application, the recording interface and a skin with two windows together. Tests
// then send clicks to objects of the main window, or to bare SkinObjects they fill in themselves,
// and compare what the recorders saw with the expected entries.
class SkinInterfaceTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        gCalls = &calls;
        // The order follows the constructors: the interface takes the application, the skin takes
        // the interface. The application is told of both afterwards, because it exists before
        // either of them.
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<TestInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        std::string text;
        // The button carries its own player 2 and the specifier x1, both different from the window
        // instance 0 that the tests click with. A recorded "x1 p2" therefore proves that the
        // object's settings won.
        text += object(0, "play", "button", "play", "<valuespecifier>x1</valuespecifier><player>2</player>");
        text += object(20, "menu", "button", "mainmenu");
        // Has the same value as the play button and differs in its specifier, so it isolates the
        // rule that an object naming the options window is not captured.
        text += object(40, "optionsButton", "button", "play", "<valuespecifier>_options</valuespecifier>");
        text += object(60, "title", "text", "play");
        text += object(80, "learnButton", "button", "hidlearn");
        text += object(100, "files", "listbox", "files", "<player>2</player>");
        // Unlike the file list with its fixed player 2, "auto" lets the window instance that was
        // clicked choose the player.
        text += object(120, "playlist", "listbox", "playlist", "<player>auto</player>");
        text += object(140, "folders", "listbox", "folders");
        text += object(160, "pitchSlider", "slider", "pitch");
        main = addWindow("main", text);
        // Learning shows this window again after a capture, so it must exist under exactly this
        // name. It starts hidden, which the learning test asserts before it clicks.
        options = addWindow("_options", object(0, "close", "button", "showwindow",
                                               "<valuespecifier>_options</valuespecifier>"));
        // Replaces the real press of play, so clicking it only writes to the log and no deck
        // starts.
        ui->values.at(46).press = recordPress;
    }
    void TearDown() override {
        // The application quits first: its settings are written from the skin.
        app.reset();
        // The skin goes before the interface it was built with. The log pointer is cleared only
        // after all three are gone, so a handler called while they shut down still finds it.
        skin.reset();
        ui.reset();
        gCalls = nullptr;
        HomeFixture::TearDown();
    }
    // The text is taken by value because the start position is put in front of it and the
    // constructor wants a pointer to a string. At 200 wide the window has room for the whole row,
    // whose last object ends at 180.
    SkinWindow* addWindow(const std::string& name, std::string text) {
        text = "<startposition_1><width>200</width><height>100</height></startposition_1>" + text;
        SkinWindow* w = new SkinWindow(skin.get(), &text, name);
        skin->windows.push_back(w);
        return w;
    }
    bool optionsShown() {
        const std::string s = "_options";
        return ui->getValueBool(SKINVALUE_SHOWWINDOW, &s, 0, nullptr);
    }
    // A whole click (press and release) on an object, as the window sends it.
    void click(SkinObject* o, int action, int windowPlayer) {
        // Only the last argument differs: false is the press, true the release. An action that
        // works on both therefore leaves two entries for one click. The window passed is always
        // main, even for an object that belongs to no window.
        ui->handleMouseClick(o, 1, 1, action, SKINBUTTON_LEFT, 0, main, windowPlayer, false);
        ui->handleMouseClick(o, 1, 1, action, SKINBUTTON_LEFT, 0, main, windowPlayer, true);
    }
    void learnWith(int mode) {
        // A capture needs both the flag and a learn object. The object only has to be non-null,
        // because the overrides that receive it ignore the pointer; it points at a plain int and
        // must never be read as a real control.
        app->clickLearn = true;
        app->learnObject = reinterpret_cast<HIDObject*>(&learnControl);
        ui->playerMode = mode;
        ui->learned = {};
    }

    Calls calls;
    int learnControl = 0; // stands for the controller control being learned
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<TestInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
    SkinWindow* options = nullptr;
};

// ---- vocabulary ----

TEST(SkinVocabulary, EveryNameInEveryCaseGivesItsCode) {
    // Compares two independently written tables in both directions: each documented name must give
    // its code, and the equal word count means that the code's table has no additional names.
    const auto names = documentedNames();
    ASSERT_EQ(names.size(), 225u);
    std::set<int> codes;
    std::set<std::string> distinct;
    for (const auto& [name, code] : names) {
        codes.insert(code);
        distinct.insert(name);
    }
    // 190 is the 189 codes from 46 to 234 without a gap, plus 25 for "searchfield". A new code
    // must change this number, the name counts and the loop's end together.
    EXPECT_EQ(codes.size(), 190u);
    EXPECT_EQ(distinct.size(), 225u); // no name twice
    for (int code = 46; code <= 234; ++code) EXPECT_TRUE(codes.count(code)) << code;

    // Looking up names needs no application, so a null one is enough here.
    VellmixSkinInterface ui(nullptr);
    EXPECT_EQ(VellmixSkinInterface::valueWords().size(), 225u);
    for (const auto& [name, code] : names) {
        // Four spellings are tried for each name. For "loop" they are loop, LOOP, Loop and LoOp,
        // the last with every second letter raised from the first. Digits and underscores are left
        // as they are.
        std::string upper = name, capital = name, mixed = name;
        for (char& c : upper) c = char(toupper(c));
        capital[0] = char(toupper(capital[0]));
        for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = char(toupper(mixed[i]));
        for (const std::string& variant : {name, upper, capital, mixed}) EXPECT_EQ(ui.getValue(variant), code) << variant;
    }
}

TEST(SkinVocabulary, EngineNamesTypesActionsAndPlayerCounts) {
    VellmixSkinInterface ui(nullptr);
    struct Case {
        const char* name;
        int value;
    };
    // Any letter case matches, but the name must match as a whole: the trailing blank in "play "
    // is not trimmed, and an unknown, empty or non-ASCII name gives 0. The hex escape ends by
    // itself before the Y, which is no hex digit.
    const Case values[] = {{"tabselect", 2}, {"TABSELECT", 2}, {"foo", 0}, {"Playlist", 26}, {"files", 29},
                           {"showwindow", 3}, {"", 0}, {"PL\xC3\x84Y", 0}, {"play ", 0}};
    for (const Case& c : values) EXPECT_EQ(ui.getValue(c.name), c.value) << c.name;
    // Types and values are looked up separately: the same word "Playlist" is type 15 here and
    // value 26 above.
    EXPECT_EQ(ui.getType("Playlist"), 15);
    EXPECT_EQ(ui.getType("PLAYLIST"), 15);
    EXPECT_EQ(ui.getType("button"), SKINTYPE_BUTTON);
    EXPECT_EQ(ui.getType("Special"), SKINTYPE_SPECIAL);
    EXPECT_EQ(ui.getType("nothing"), 0);

    // "kill" and "default" share the number 1, so the two cannot be told apart after the lookup.
    // An unknown word gives 0, the action that does nothing.
    const Case actions[] = {{"bend", 3},         {"dragtrack", 4},         {"DragSampler", 5}, {"showtagedit", 6},
                            {"pitchtoreset", 7}, {"pitchtoequal", 8},      {"reversepitchrange", 9},
                            {"setnextbeat", 10}, {"Select", 11},           {"kill", 1},        {"default", 1},
                            {"RESET", 2},        {"nothing", 0}};
    for (const Case& c : actions) EXPECT_EQ(ui.getAction(c.name), c.value) << c.name;

    // Runs past 234, the last documented code, and includes 0, so codes without a name are checked
    // to give 4 as well.
    for (int code = 0; code <= 240; ++code) {
        const bool eight = code == 150 || code == 161 || code == 162 || code == 163 || code == 226;
        EXPECT_EQ(ui.getMaxPlayer(code), eight ? 8 : 4) << code;
    }
}

// ---- dispatch frame ----

TEST_F(SkinInterfaceTest, ANumberOnlyValueGetsTextFlagAndSliderForFree) {
    // Static because the handlers below capture nothing and can reach only static data. Such data
    // outlives the test, so the list is emptied before use in case the test is repeated in one
    // process.
    static double number = 0;
    static std::vector<double> sets;
    sets.clear();
    tValueHandlers& h = ui->values.at(159);
    h = tValueHandlers{};  // only the number and its setter below
    h.getDbl = [](VellmixSkinInterface&, const tValueCall&, double* out) {
        *out = number;
        return true;
    };
    h.setDbl = [](VellmixSkinInterface&, const tValueCall&, double n) {
        sets.push_back(n);
        return true;
    };
    struct Case {
        double number;
        const char* text;
        bool lit;
        double relative;
    };
    // The text has one decimal, the flag is on for any number above 0, and the relative position
    // is held within 0 to 1. So 2 gives "2.0" and 1.0, while 0.0001 shows as "0.0" and is still
    // lit: the flag goes by the number, not by the rounded text.
    const Case cases[] = {{2, "2.0", true, 1.0}, {0.4, "0.4", true, 0.4}, {0, "0.0", false, 0.0},
                          {-1, "-1.0", false, 0.0}, {0.0001, "0.0", true, 0.0001}};
    for (const Case& c : cases) {
        number = c.number;
        EXPECT_EQ(ui->getValueStr(159, nullptr, 0), c.text) << c.number;
        EXPECT_EQ(ui->getValueBool(159, nullptr, 0, nullptr), c.lit) << c.number;
        EXPECT_DOUBLE_EQ(ui->getValueDblRelative(159, nullptr, 0), c.relative) << c.number;
    }
    // With the table entry emptied there are no bounds of its own, and 0 to 1 applies. That is why
    // the relative 0.75 arrives at the setter as 0.75, and why the reset, also without a handler,
    // arrives as a plain set to 0.
    EXPECT_EQ(ui->getValueDblMin(159, nullptr, 0), 0);
    EXPECT_EQ(ui->getValueDblMax(159, nullptr, 0), 1);
    ui->setValueDblRelative(159, nullptr, 1, 0.75);
    ui->resetValue(159, nullptr, 2);
    EXPECT_EQ(sets, (std::vector<double>{0.75, 0}));
    // A player outside the value's slots gets the skin engine's answers.
    number = 2;
    // Players 0 to 3 exist for this value. The handler would answer 2 for player 4 as well, so
    // false and 0 show that it was not asked.
    EXPECT_FALSE(ui->getValueBool(159, nullptr, 4, nullptr));
    EXPECT_EQ(ui->getValueDbl(159, nullptr, 4), 0);
    // An unknown code: number 0, text "0.0", off; setting it does nothing.
    EXPECT_EQ(ui->getValueStr(0, nullptr, 0), "0.0");
    EXPECT_FALSE(ui->getValueBool(0, nullptr, 0, nullptr));
    ui->setValueDbl(0, nullptr, 0, 5);
    EXPECT_EQ(ui->getValueDbl(0, nullptr, 0), 0);
}

TEST_F(SkinInterfaceTest, AHandlerThatDeclinesLeavesTheAnswerToTheSkinEngine) {
    tValueHandlers& h = ui->values.at(160);
    // Answers one specifier and declines the rest by returning false. A declined text is then made
    // from the number handler below, which is why "other" reads "3.0" instead of being empty.
    h.getStr = [](VellmixSkinInterface&, const tValueCall& c, std::string* out) {
        if (c.spec() != "known") return false;
        *out = "mine";
        return true;
    };
    h.getDbl = [](VellmixSkinInterface&, const tValueCall&, double* out) {
        *out = 3;
        return true;
    };
    const std::string known = "known", other = "other";
    EXPECT_EQ(ui->getValueStr(160, &known, 0), "mine");
    EXPECT_EQ(ui->getValueStr(160, &other, 0), "3.0");
    EXPECT_EQ(ui->getValueStr(160, nullptr, 0), "3.0");
}

TEST_F(SkinInterfaceTest, SetNumberIgnoresPlayersOutsideTheSlots) {
    // The same recorder is put on values with four and with eight players, so the number of log
    // entries tells whether the guard let the call through.
    for (int code : {46, 150, 161, 162, 163, 226}) ui->values.at(code).setDbl = recordSetDbl;
    struct Case {
        int value, player;
        bool reached;
    };
    // The setter's guard is narrower than getMaxPlayer: 161, 162 and 163 accept players 0 to 7,
    // but 150 and 226 refuse player 5 although getMaxPlayer gives 8 for them. Negative players are
    // refused too. Do not replace the guard by getMaxPlayer alone.
    const Case cases[] = {{46, 3, true},   {46, 4, false},  {46, 5, false}, {46, -1, false}, {161, 5, true},
                          {161, 7, true},  {161, 8, false}, {162, 7, true}, {163, 8, false}, {150, 5, false},
                          {226, 5, false}, {226, 3, true}};
    for (const Case& c : cases) {
        calls.log.clear();
        ui->setValueDbl(c.value, nullptr, c.player, 1);
        EXPECT_EQ(calls.log.size(), c.reached ? 1u : 0u) << c.value << " player " << c.player;
    }
}

TEST(SkinInterfaceStatic, NumberFromSpecifier) {
    // The default counts only for a null or empty specifier. Any other text is read from its start
    // as far as it is a number, so "12 beats" gives 12 and "x" gives 0, not the default 7.
    const std::string empty, a = "2.5", b = "3x", c = "x", d = "-4", e = "12 beats";
    EXPECT_EQ(VellmixSkinInterface::getDblFromValSpec(nullptr, 7), 7);
    EXPECT_EQ(VellmixSkinInterface::getDblFromValSpec(&empty, 7), 7);
    EXPECT_EQ(VellmixSkinInterface::getDblFromValSpec(&a, 7), 2.5);
    EXPECT_EQ(VellmixSkinInterface::getDblFromValSpec(&b, 7), 3);
    EXPECT_EQ(VellmixSkinInterface::getDblFromValSpec(&c, 7), 0);
    EXPECT_EQ(VellmixSkinInterface::getDblFromValSpec(&d, 7), -4);
    EXPECT_EQ(VellmixSkinInterface::getDblFromValSpec(&e, 7), 12);
}

TEST_F(SkinInterfaceTest, DropBoxIsNeverDirtyAndBrowserListsDoNotFallBack) {
    SkinObject box;
    box.type = SKINTYPE_BUTTON;
    box.value = 226;
    EXPECT_FALSE(ui->canGetDirty(&box));
    box.value = 46;
    EXPECT_TRUE(ui->canGetDirty(&box));

    // Any non-null address will do, because the pointer is only handed back and compared. It must
    // not be dereferenced.
    SkinListBox* engineList = reinterpret_cast<SkinListBox*>(&learnControl);
    ui->engineList = engineList;
    // No browser list is registered with the application here, so these values must answer null.
    // The engine list is set on purpose: a wrong fallback would return it and raise the call
    // count, which is checked after the loop.
    for (int browserValue : {26, 27, 28, 29}) {
        SkinObject list;
        list.type = SKINTYPE_LISTBOX;
        list.value = browserValue;
        EXPECT_EQ(ui->getListBox(&list), nullptr) << browserValue;
    }
    EXPECT_EQ(ui->engineListCalls, 0);
    SkinObject controllers;
    controllers.type = SKINTYPE_LISTBOX;
    // The counterpart: a list value outside the browser ones does go to the engine, and exactly
    // once.
    controllers.value = 187;
    EXPECT_EQ(ui->getListBox(&controllers), engineList);
    EXPECT_EQ(ui->engineListCalls, 1);
}

TEST_F(SkinInterfaceTest, KeysAndDropsReachTheValueOfTheObject) {
    static std::vector<std::string> seen;
    seen.clear();
    tValueHandlers& h = ui->values.at(230);
    h.key = [](VellmixSkinInterface&, SkinObject*, int keyCode, const std::string&, bool up, int player, bool* used) {
        seen.push_back("key " + std::to_string(keyCode) + (up ? " up" : " down") + " p" + std::to_string(player));
        // true: the value consumed the key; 99 it leaves to the frame.
        return keyCode != 99;
    };
    // Logs the first path only, so a drop has to bring at least one.
    h.drop = [](VellmixSkinInterface&, SkinObject*, int player, const std::vector<std::string>& paths, float, float) {
        seen.push_back("drop " + paths.front() + " p" + std::to_string(player));
        return true;
    };
    SkinObject keyboard;
    keyboard.type = SKINTYPE_BUTTON;
    keyboard.value = 230;
    EXPECT_TRUE(ui->handleKeyPress(&keyboard, 56, "", false, 1)); // shift, taken by the value
    EXPECT_TRUE(ui->shiftKeyDown);                                // and still tracked
    // The handler is still called for 99, as the log shows, but its false becomes the result of
    // handleKeyPress, so the caller learns that the key is unused.
    EXPECT_FALSE(ui->handleKeyPress(&keyboard, 99, "x", true, 1));
    ui->handleFileDrop(&keyboard, 2, {"/music/a.mp3"}, 1, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"key 56 down p1", "key 99 up p1", "drop /music/a.mp3 p2"}));
}

// ---- clicks ----

// File commands ask whether a click answers a dialog: the answer's press and
// release say so, a plain click of the same value does not.
TEST_F(SkinInterfaceTest, ADialogAnswerClickIsToldFromOtherClicks) {
    static std::vector<std::string> seen;
    seen.clear();
    // The question is asked inside the press, since the state holds only while the answer's click
    // is running. The last check of the test confirms that it is off again afterwards.
    ui->values.at(46).press = [](VellmixSkinInterface& i, const tValueClick& c) {
        seen.push_back(c.spec() + (i.isDialogAnswerClick() ? " answer" : " plain"));
    };
    // The placeholder is replaced by what the user enters, so the answer "Yes" turns this
    // specifier into "xYes" and the press receives that.
    const std::string question = "x%value%";
    ui->showDialogBox(46, &question, 0, "Load it?");
    ui->handleInputBox("Yes");
    const std::string plain = "x";
    ui->handleMouseClickSimple(46, &plain, 0, false, SKINBUTTON_LEFT);
    EXPECT_EQ(seen, (std::vector<std::string>{"xYes answer", "x plain"}));
    EXPECT_FALSE(ui->isDialogAnswerClick());
}

TEST_F(SkinInterfaceTest, ActionZeroDoesNothingEvenWhileLearning) {
    learnWith(0);
    click(main->getObject("play"), SKINACTION_NONE, 0);
    EXPECT_EQ(ui->learned.calls, 0);
    // An ignored click must not use up the learning either: it stays armed for the next click.
    EXPECT_TRUE(app->clickLearn);
    EXPECT_TRUE(calls.log.empty());
    EXPECT_FALSE(optionsShown());
}

TEST_F(SkinInterfaceTest, LearningCapturesPlayReopensOptionsAndTheDeckStillStarts) {
    SkinObject* play = main->getObject("play");
    ASSERT_NE(play, nullptr);
    // If the vocabulary stopped mapping "play" to 46, the recorder would sit on the wrong value
    // and the later failures would mislead, so the test stops here.
    ASSERT_EQ(play->value, 46);
    ASSERT_FALSE(optionsShown());
    learnWith(0);
    // A real press and release through the window, on window instance 0.
    main->mouseDown(5, 5, SKINBUTTON_LEFT, 0, 0);
    // The point 5, 5 lies in the play button, which covers 0 to 20 in both directions. Going
    // through the window also tests that it finds the object and passes on its action.
    main->mouseUp(5, 5, SKINBUTTON_LEFT, 0, 0);
    EXPECT_EQ(ui->learned.calls, 1);
    EXPECT_EQ(ui->learned.value, 46);
    EXPECT_EQ(ui->learned.type, SKINTYPE_BUTTON);
    EXPECT_EQ(ui->learned.specifier, "x1");
    EXPECT_TRUE(ui->learned.setPlayer);
    EXPECT_EQ(ui->learned.player, 2); // the object's own player
    // One capture ends learning. Were the flag left on, the next click anywhere would overwrite
    // the control just learned.
    EXPECT_FALSE(app->clickLearn);
    EXPECT_TRUE(optionsShown());
    // The press reached the play value once, for deck 2.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"press 46 x1 p2"}));

    // A control that follows the active deck keeps its player; an options
    // window already shown stays shown.
    learnWith(1);
    // The slider names no player and is clicked in window instance 3. In mode 1 the value and type
    // are stored as usual, but setPlayer stays false, so the control is not tied to that instance.
    click(main->getObject("pitchSlider"), SKINACTION_DEFAULT, 3);
    EXPECT_EQ(ui->learned.calls, 1);
    EXPECT_EQ(ui->learned.value, 71);
    EXPECT_EQ(ui->learned.type, SKINTYPE_SLIDER);
    EXPECT_FALSE(ui->learned.setPlayer);
    EXPECT_TRUE(optionsShown());
}

TEST_F(SkinInterfaceTest, NoCaptureOnMainMenuOptionsTextOrLearnObjects) {
    // Each object is excluded for a different reason: "menu" and "learnButton" by their values,
    // "optionsButton" by its specifier, and "title" by its type, since its value is play as well.
    for (const char* name : {"menu", "optionsButton", "title", "learnButton"}) {
        learnWith(0);
        click(main->getObject(name), SKINACTION_DEFAULT, 0);
        EXPECT_EQ(ui->learned.calls, 0) << name;
        EXPECT_TRUE(app->clickLearn) << name;
    }
    // Without a learn object nothing is captured either.
    learnWith(0);
    // The flag is still on here, so this shows that the flag alone is not enough.
    app->learnObject = nullptr;
    click(main->getObject("play"), SKINACTION_DEFAULT, 0);
    EXPECT_EQ(ui->learned.calls, 0);
}

TEST_F(SkinInterfaceTest, PitchActionsTargetTheRightDecks) {
    struct Case {
        int action;
        int player;
        const char* specifier;
        std::vector<std::string> expected;
    };
    // Without a usable specifier deck 0 is matched to deck 1, deck 1 to deck 0 and deck 2 to deck
    // 1. "deck3" names the target 3, "3x" falls back to the default, and "7", which is no deck,
    // does nothing. Matching and resetting act on press and release and so appear twice; the range
    // step acts once per click.
    const Case cases[] = {
        {VellmixSkinInterface::ACTION_PITCHTOEQUAL, 1, "", {"matchbpm 1 0", "matchbpm 1 0"}},
        {VellmixSkinInterface::ACTION_PITCHTOEQUAL, 0, "", {"matchbpm 0 1", "matchbpm 0 1"}},
        {VellmixSkinInterface::ACTION_PITCHTOEQUAL, 2, "", {"matchbpm 2 1", "matchbpm 2 1"}},
        {VellmixSkinInterface::ACTION_PITCHTOEQUAL, 0, "deck3", {"matchbpm 0 3", "matchbpm 0 3"}},
        {VellmixSkinInterface::ACTION_PITCHTOEQUAL, 1, "3x", {"matchbpm 1 0", "matchbpm 1 0"}},
        {VellmixSkinInterface::ACTION_PITCHTOEQUAL, 0, "7", {}},
        {VellmixSkinInterface::ACTION_PITCHTORESET, 3, "", {"pitchto 3 100", "pitchto 3 100"}},
        {VellmixSkinInterface::ACTION_REVERSEPITCHRANGE, 2, "", {"rangedown 2 0"}},
    };
    for (const Case& c : cases) {
        // A bare object in no window is enough, since the click reads its fields directly. All
        // cases share the value 73, so the outcome can differ only by action, player and
        // specifier.
        SkinObject button;
        button.type = SKINTYPE_BUTTON;
        button.value = 73;
        button.specifier = c.specifier;
        button.player = c.player;
        ui->deckCalls.clear();
        click(&button, c.action, 0);
        EXPECT_EQ(ui->deckCalls, c.expected) << c.action << " " << c.player << " " << c.specifier;
    }
    EXPECT_TRUE(calls.log.empty()); // the actions end the click

    // "bend" acts on the disc only; elsewhere the click goes by the type.
    SkinObject disc;
    disc.type = SKINTYPE_SPECIAL;
    disc.value = 84;
    disc.player = 1;
    ui->deckCalls.clear();
    // Bending lasts as long as the button is held: the press sets pitch mode 1 and the release
    // sets it back to 0. Losing the release would leave the deck bending.
    click(&disc, VellmixSkinInterface::ACTION_BEND, 0);
    EXPECT_EQ(ui->deckCalls, (std::vector<std::string>{"pitchmode 1 1", "pitchmode 1 0"}));
    ui->deckCalls.clear();
    // Play now records both ways a click could arrive, as a press and as a special click. An empty
    // log then proves that neither happened.
    ui->values.at(46).specialClick = recordSpecial;
    click(main->getObject("play"), VellmixSkinInterface::ACTION_BEND, 0);
    EXPECT_TRUE(ui->deckCalls.empty());
    EXPECT_TRUE(calls.log.empty()); // a button with action 3 is not pressed
}

TEST_F(SkinInterfaceTest, OnlyFiveSpecialValuesTakeClicks) {
    std::set<int> reached;
    // The recorder goes on every code, so a value missing from the result was held back by the
    // dispatch and not by a lack of a handler.
    for (int code = 1; code <= 234; ++code) ui->values.at(code).specialClick = recordSpecial;
    for (int code = 1; code <= 234; ++code) {
        SkinObject special;
        special.type = SKINTYPE_SPECIAL;
        special.value = code;
        calls.log.clear();
        click(&special, SKINACTION_DEFAULT, 0);
        if (!calls.log.empty()) reached.insert(code);
    }
    // These are crossfadertype, disc, touchpad, waveformcomplete and waveformcomplete_sampler. A
    // further special value that should take clicks needs the dispatch changed as well as a
    // handler.
    EXPECT_EQ(reached, (std::set<int>{67, 84, 88, 149, 150}));
}

TEST_F(SkinInterfaceTest, ClickingABrowserListMakesItTheActiveList) {
    int lists[12];
    for (int b = 0; b < 4; ++b) {
        app->playlistListBox[b] = reinterpret_cast<SkinListBox*>(&lists[b]);
        app->folderListBox[b] = reinterpret_cast<SkinListBox*>(&lists[4 + b]);
        app->fileListBox[b] = reinterpret_cast<SkinListBox*>(&lists[8 + b]);
    }
    // Only the press is sent; it alone must switch the active list.
    ui->handleMouseClick(main->getObject("files"), 3, 3, SKINACTION_DEFAULT, 1, 0, main, 0, false);
    EXPECT_EQ(app->activeListBox, app->fileListBox[2]); // the object's own player 2
    ui->handleMouseClick(main->getObject("playlist"), 3, 3, SKINACTION_DEFAULT, 1, 0, main, 3, false);
    EXPECT_EQ(app->activeListBox, app->playlistListBox[3]); // "auto": the window instance
    ui->handleMouseClick(main->getObject("folders"), 3, 3, SKINACTION_DEFAULT, 1, 0, main, 1, false);
    EXPECT_EQ(app->activeListBox, app->folderListBox[1]);
    // The stand-ins are not boxes the application may delete.
    for (int b = 0; b < 4; ++b) app->playlistListBox[b] = app->folderListBox[b] = app->fileListBox[b] = nullptr;
    app->activeListBox = nullptr;
}

TEST_F(SkinInterfaceTest, SelectDragAndTagEditorActions) {
    ui->values.at(SKINVALUE_TABORDERSELECT).press = recordPress;
    ui->values.at(205).press = recordPress;
    SkinObject o;
    o.type = SKINTYPE_TEXT;
    o.value = 102;
    o.specifier = "3";
    // With -1 the object has no player of its own, so the window instance of each click, 1 and
    // then 2, appears in the log.
    o.player = -1;
    click(&o, VellmixSkinInterface::ACTION_SELECT, 1);
    click(&o, VellmixSkinInterface::ACTION_SHOWTAGEDIT, 2);
    // Both actions press another value in place of the object's own 102. Selecting passes the
    // object's specifier "3" on to value 24, while the tag editor, 205, is opened with an empty
    // one.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"press 24 3 p1", "press 205  p2"}));

    click(&o, VellmixSkinInterface::ACTION_DRAGTRACK, 0); // empty deck: nothing
    EXPECT_FALSE(ui->dragging);
    ui->trackPath = "/music/a.mp3";
    click(&o, VellmixSkinInterface::ACTION_DRAGTRACK, 0);
    EXPECT_TRUE(ui->dragging);
    // The source is kept by address, so the object has to outlive the drag.
    EXPECT_EQ(ui->dragSource, &o);
    EXPECT_EQ(ui->dragPaths, (std::vector<std::string>{"/music/a.mp3"}));
}

TEST_F(SkinInterfaceTest, ReleaseAndPressTablesDecideWhenTheSkinEngineFollows) {
    // A release handler is asked only for values of the release table; "quit"
    // passes the release on to the skin engine when it does not stop to ask.
    ui->values.at(SKINVALUE_QUIT).release = recordRelease;
    // Play gets a release handler although it is not in the release table. The log checked below
    // has no "release 46", so having a handler does not by itself get it called.
    ui->values.at(46).release = recordRelease;
    const std::string ask = "ask", stop = "stop";
    // "stop" makes the handler return true, which ends the release before the skin engine can ask
    // to quit. "ask" returns false, and the quit request appears.
    ui->handleMouseClickSimple(SKINVALUE_QUIT, &stop, 0, true, 1);
    EXPECT_FALSE(ui->takeQuitRequest());
    ui->handleMouseClickSimple(SKINVALUE_QUIT, &ask, 0, true, 1);
    EXPECT_TRUE(ui->takeQuitRequest());
    ui->handleMouseClickSimple(46, &stop, 0, true, 1);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"release 16 stop p0", "release 16 ask p0"}));

    // A press the application handles is followed by the skin engine's own
    // (tab selection), except for the values whose press ends the click.
    calls.log.clear();
    // The first tab is the default, so finding "two" selected later can only be the work of the
    // click.
    std::string text = "<tabs><tab><name>one</name><default>1</default></tab><tab><name>two</name></tab></tabs>";
    SkinWindow* fx = addWindow("fx", text);
    ui->values.at(SKINVALUE_TABSELECT).press = recordPress;
    const std::string two = "fx:two";
    ui->handleMouseClickSimple(SKINVALUE_TABSELECT, &two, 0, false, 1);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"press 2 fx:two p0"}));
    // The log shows that the application's handler ran, and this shows that the engine's own tab
    // selection still followed it.
    EXPECT_TRUE(ui->getValueBool(SKINVALUE_TABSELECT, &two, 0, fx));
    ui->values.at(SKINVALUE_MAINMENU).press = recordPress;
    ui->handleMouseClickSimple(SKINVALUE_MAINMENU, nullptr, 0, false, 1);
    EXPECT_EQ(calls.log.back(), "press 22  p0");
}

// ---- threads ----

TEST_F(SkinInterfaceTest, ClicksFromAnotherThreadRunOnTheMainThreadInOrder) {
    static std::thread::id mainThread;
    // Has no lock, because each handler is meant to run on the main thread, the same one that
    // reads the size in the loop below. The flag stored with each entry checks just that.
    static std::vector<std::pair<std::string, bool>> seen; // specifier, on the main thread
    mainThread = std::this_thread::get_id();
    seen.clear();
    ui->values.at(47).press = [](VellmixSkinInterface&, const tValueClick& c) {
        seen.push_back({c.spec(), std::this_thread::get_id() == mainThread});
    };
    ui->values.at(48).setDbl = [](VellmixSkinInterface&, const tValueCall& c, double n) {
        seen.push_back({"set " + std::to_string(int(n)), std::this_thread::get_id() == mainThread});
        return true;
    };
    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;
    // Set before the controller thread starts, since that thread's calls trigger it. The count is
    // kept besides the notification so that a wake sent while the main thread is not waiting is
    // not lost.
    ui->wakeMainThread = [&] {
        std::lock_guard<std::mutex> guard(lock);
        ++wakes;
        woken.notify_one();
    };
    constexpr int kClicks = 200;
    std::thread controller([&] {
        for (int i = 0; i < kClicks; ++i) {
            const std::string s = std::to_string(i);
            ui->handleMouseClickSimple(47, &s, 0, false, 1);
            // Happens for 0, 50, 100 and 150, which adds the 4 to the number of entries awaited
            // below. Mixing in a setter shows that clicks and sets share one order.
            if (i % 50 == 0) ui->setValueDbl(48, nullptr, 0, i);
        }
    });
    // Bounds both the loop and each wait, so a lost call ends in a failed comparison after 20
    // seconds and not in a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.size() < size_t(kClicks + 4) && std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock<std::mutex> guard(lock);
            woken.wait_until(guard, deadline, [&] { return wakes > 0; });
            // Cleared before the queue is run: a wake that arrives during the run is then counted
            // for the next round and not wiped out.
            wakes = 0;
        }
        // The lock is already released here, so the controller can go on posting and waking while
        // the queued calls run.
        ui->runQueuedCalls();
    }
    controller.join();
    // The controller has ended, so this last run picks up everything that is still queued,
    // whatever made the loop stop.
    ui->runQueuedCalls();
    std::vector<std::pair<std::string, bool>> expected;
    for (int i = 0; i < kClicks; ++i) {
        // A set must come right after the click posted before it: the sequence runs "50", "set
        // 50", "51".
        expected.push_back({std::to_string(i), true});
        if (i % 50 == 0) expected.push_back({"set " + std::to_string(i), true});
    }
    EXPECT_EQ(seen, expected);
}

// Setters, clicks, jog and slider moves from a controller thread while the
// main thread draws (asks text, flags and numbers) and runs the queue. The
// handlers keep plain (non-atomic) state, so a call that ran on the
// controller thread would be a data race for ThreadSanitizer (build with
// -DVX_TSAN=ON to check); here it also checks that nothing is lost.
TEST_F(SkinInterfaceTest, ControllerThreadHammersSettersWhileTheMainThreadDraws) {
    // One number per deck, indexed directly by the player, which this test keeps within 0 to 3. It
    // is read and written on the main thread only and so needs no atomic.
    static double plain[4] = {};
    static int presses = 0, jogs = 0, slides = 0, resets = 0;
    // Atomic, unlike the others, because the relative getter is called on the controller thread
    // while the setter writes on the main thread.
    static std::atomic<double> shown{0};
    presses = jogs = slides = resets = 0;
    for (double& p : plain) p = 0;
    tValueHandlers& h = ui->values.at(59);
    h.getDbl = [](VellmixSkinInterface&, const tValueCall& c, double* out) {
        *out = plain[c.player];
        return true;
    };
    h.getRelative = [](VellmixSkinInterface&, const tValueCall&, double* out) {
        *out = shown.load(std::memory_order_relaxed);
        return true;
    };
    h.setDbl = [](VellmixSkinInterface&, const tValueCall& c, double n) {
        plain[c.player] = n;
        shown.store(n, std::memory_order_relaxed);
        return true;
    };
    // Counts presses only. The controller also sends a release each round, which must not come in
    // here, so the total is one per round.
    h.press = [](VellmixSkinInterface&, const tValueClick&) { ++presses; };
    h.jog = [](VellmixSkinInterface&, const tValueCall&, double, double, double) {
        ++jogs;
        return true;
    };
    h.slide = [](VellmixSkinInterface&, const tValueCall&, double) {
        ++slides;
        return true;
    };
    h.reset = [](VellmixSkinInterface&, const tValueCall&) {
        ++resets;
        return true;
    };
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    std::thread midi([&] {
        const std::string s = "x";
        for (int i = 0; i < kRounds; ++i) {
            const int deck = i % 4;
            // Each round posts one call of every kind, with the deck going round 0 to 3, so each
            // counter must end at exactly the number of rounds.
            ui->setValueDbl(59, &s, deck, i);
            ui->setValueDblRelative(59, nullptr, deck, 0.5);
            ui->handleMouseClickSimple(59, &s, deck, false, 1);
            ui->handleMouseClickSimple(59, &s, deck, true, 1);
            ui->handleJogWheel(59, &s, deck, 0.1, 1, 0);
            ui->handleSliderRelative(59, &s, deck, 0.01);
            ui->resetValue(59, &s, deck);
            (void)ui->getValueDblRelative(59, &s, deck); // getters run on the caller's thread
        }
        // Set after the last call has been posted. The drawing loop may stop before it has run the
        // remaining calls, which is why the queue is run once more after the join.
        done = true;
    });
    double sum = 0;
    while (!done) {
        for (int deck = 0; deck < 4; ++deck) {
            // The main thread reads without a lock while the controller posts. This holds only as
            // long as setters wait in the queue until runQueuedCalls below, between two passes of
            // drawing.
            sum += ui->getValueDbl(59, nullptr, deck);
            sum += ui->getValueBool(59, nullptr, deck, nullptr);
            sum += double(ui->getValueStr(59, nullptr, deck).size());
        }
        ui->runQueuedCalls();
    }
    midi.join();
    ui->runQueuedCalls();
    // Equality catches both errors: a lost call gives less than 2000, a call run twice gives more.
    EXPECT_EQ(presses, kRounds);
    EXPECT_EQ(jogs, kRounds);
    EXPECT_EQ(slides, kRounds);
    EXPECT_EQ(resets, kRounds);
    // The numbers set are never negative and text sizes cannot be, so this always holds for
    // correct getters; it also puts the values read in the loop to use.
    EXPECT_GE(sum, 0);
}

} // namespace
