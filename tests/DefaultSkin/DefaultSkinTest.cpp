// The program's own skins as shipped in app/ (written by scripts/skingen):
// both load through the skin engine with the application's vocabulary, every
// name in them is a word of that vocabulary, every window draws, captions and
// default texts fit their rectangles, every value and action is shipped
// somewhere (or exempted with a reason), and a skin without its picture or its
// font family still loads and draws.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GLContext.h"
#include "GLSuite.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinDrawTarget.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinVocabulary.h"
#include "SkinWindow.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixTestUtil.h"
#include "modTools.h"

namespace {

// The source tree's app/ (not the copy beside the executables, which is
// refreshed only by a build).
std::string appFolder() { return VX_APP_DIR; }

int wordCode(std::span<const tSkinWord> words, const std::string& name) {
    const std::string lower = VellmixSkinInterface::lowerAZ(name);
    for (const tSkinWord& w : words)
        if (lower == w.name) return w.code;
    return 0;
}

// The application's vocabulary over the skin engine's, without the
// application object: the skins are checked for their words and their
// drawing, not for what the values do.
class VocabularyUI : public SkinInterface {
public:
    int getValue(const std::string& name) override {
        const int code = wordCode(VellmixSkinInterface::valueWords(), name);
        return code ? code : SkinInterface::getValue(name);
    }
    int getAction(const std::string& name) override {
        const int code = wordCode(VellmixSkinInterface::actionWords(), name);
        return code ? code : SkinInterface::getAction(name);
    }
    int getMaxPlayer(int value) override {
        return value == 150 || value == 161 || value == 162 || value == 163 || value == 226 ? 8 : 4;
    }
};

std::string skinPath(const std::string& name) { return appFolder() + "/skins/" + name + ".xml"; }

const char* const kSkins[] = {"dozezu", "dozezu_small"};
const char* const kWindows[] = {"player", "main", "fx", "playlist", "_sampler"};

// Every element of that name in the text (outer tags only, case ignored).
std::vector<std::string> elements(const std::string& text, const std::string& name) {
    std::string lower = strtolower(text);
    return getXMLElementsCIFast(text, lower, name);
}

void copyTree(const std::string& from, const std::string& to) {
    mkdir(to.c_str(), 0755);
    DIR* d = opendir(from.c_str());
    ASSERT_NE(d, nullptr) << from;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        stat((from + "/" + name).c_str(), &st);
        if (S_ISDIR(st.st_mode)) copyTree(from + "/" + name, to + "/" + name);
        else ASSERT_TRUE(vxtest::writeFile(to + "/" + name, vxtest::readFile(from + "/" + name)));
    }
    closedir(d);
}

template <class F> void eachObject(SkinWindow* window, F f) {
    for (SkinTabGroup* group : window->tabGroups)
        for (SkinTab* tab : group->tabs)
            for (SkinObject* o : tab->objects) f(o);
}

// One offscreen GL context for the suite; the windows draw into their own targets.
class DefaultSkin : public GLSuite<16, 16> {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl) << "no offscreen GL context";
        ASSERT_TRUE(gl->makeCurrent());
        ui.programFolder = appFolder();
    }
    // Loads app/skins/<name>.xml (or a skin file elsewhere) into `skin`.
    std::unique_ptr<Skin> load(const std::string& path) {
        auto skin = std::make_unique<Skin>(&ui);
        testing::internal::CaptureStdout();
        skin->loadSkin(path);
        testing::internal::GetCapturedStdout();
        return skin;
    }
    // Draws every instance of every window the skin places, twice (a full
    // and a partial frame).
    static void drawAll(Skin& skin) {
        for (SkinWindow* window : skin.windows)
            for (int p = 0; p < 4; ++p)
                if (window->states[p].shown || window->name == "player" || window->name == "fx") {
                    EXPECT_TRUE(window->draw(p)) << window->name << " " << p;
                    window->draw(p);
                }
    }

    VocabularyUI ui;
};

TEST_F(DefaultSkin, BothSkinsLoadWithEveryWindowAndDraw) {
    for (const char* name : kSkins) {
        SCOPED_TRACE(name);
        auto skin = load(skinPath(name));
        ASSERT_TRUE(skin->loaded);
        for (const char* w : kWindows) EXPECT_NE(skin->getWindow(w), nullptr) << w;
        EXPECT_NE(skin->getWindow("_popupwindow"), nullptr);
        // Two decks and the mixer and the browser are shown; decks 3 and 4 wait for showdeck.
        SkinWindow* player = skin->getWindow("player");
        EXPECT_TRUE(player->states[0].shown && player->states[1].shown);
        EXPECT_FALSE(player->states[2].shown || player->states[3].shown);
        EXPECT_TRUE(skin->getWindow("main")->states[0].shown);
        EXPECT_TRUE(skin->getWindow("playlist")->states[0].shown);
        EXPECT_TRUE(skin->getWindow("_sampler")->states[0].separateWindow);
        // The atlas was found: every picture the objects name is there.
        int pictures = 0;
        for (SkinWindow* window : skin->windows)
            eachObject(window, [&](SkinObject* o) {
                if (o->additionalPics[0]) {
                    EXPECT_NE(o->additionalPics[0]->picture, nullptr) << window->name << " " << o->name;
                    ++pictures;
                }
                EXPECT_NE(o->type, 0) << window->name << " " << o->name;
            });
        EXPECT_GE(pictures, 5);
        // The main view: the skin's design size holds every shown window.
        float w = 0, h = 0, zoom = 0;
        skin->getBounds(&w, &h, &zoom);
        EXPECT_LE(w, name == std::string("dozezu") ? 1280 : 1024);
        EXPECT_LE(h, name == std::string("dozezu") ? 800 : 600);
        drawAll(*skin);
    }
}

// Every type, value and action name in the skin files, and every value name in
// the menu files, is a word of the vocabulary (an unknown word would load as 0
// silently).
TEST_F(DefaultSkin, EveryNameIsAWordOfTheVocabulary) {
    // The skins, and the support windows that come with every skin.
    for (const std::string& name : {skinPath("dozezu"), skinPath("dozezu_small"), appFolder() + "/support/tageditor.xml",
                                    appFolder() + "/support/shoutcast.xml", appFolder() + "/support/purchasewindow.xml"}) {
        const std::string text = vxtest::readFile(name);
        ASSERT_FALSE(text.empty()) << name;
        for (const std::string& t : elements(text, "type")) EXPECT_NE(ui.getType(t), 0) << name << ": type " << t;
        for (const std::string& v : elements(text, "value")) EXPECT_NE(ui.getValue(v), 0) << name << ": value " << v;
        for (const char* action : {"left-action", "center-action", "right-action", "doubleclick-action"})
            for (const std::string& a : elements(text, action)) EXPECT_NE(ui.getAction(a), 0) << name << ": " << a;
    }
    for (const char* menu : {"mainmenu", "playermenu", "autoplay"}) {
        const std::string text = vxtest::readFile(appFolder() + "/support/" + menu + ".lst");
        ASSERT_NE(text.find("<popupmenu>"), std::string::npos) << menu;
        const std::vector<std::string> items = elements(text, "item");
        EXPECT_GT(items.size(), 5u) << menu;
        for (const std::string& item : items) {
            EXPECT_NE(ui.getValue(elements(item, "value").at(0)), 0) << menu << ": " << item;
            EXPECT_FALSE(elements(item, "name").at(0).empty()) << menu << ": " << item;
        }
    }
    const std::string genres = vxtest::readFile(appFolder() + "/settings/genrecolors.xml");
    EXPECT_GE(elements(genres, "genre").size(), 10u);
}

// A caption's or default text's box by the drawing rules of its look; false
// for objects that show no text of their own.
bool textBox(const SkinObject* o, float* w, float* h) {
    const SkinRect& r = *o->rect;
    if (o->type == SKINTYPE_TEXT) {
        *w = r.width;
        *h = r.height;
        return true;
    }
    if (o->type != SKINTYPE_BUTTON || o->tooltip.rfind("*-*", 0) != 0) return false;
    switch (o->drawType) {
    case 5: *w = r.width - 3, *h = r.height - 2; return true;
    case 6: *w = r.width - 19, *h = r.height; return true;
    case 7:
    case 8: *w = r.width - r.height - 4, *h = r.height - 2; return true;
    default: return false;
    }
}

// Each caption and each listed default text fits its box at zoom 1 (no
// shortening) in a font at least 11 pixels high.
TEST_F(DefaultSkin, CaptionsAndDefaultTextsFitTheirBoxes) {
    std::map<std::string, std::map<std::string, std::string>> samples; // window -> object -> text
    for (const std::string& line : strsplit(vxtest::readFile(appFolder() + "/skins/dozezu/texts.txt"), "\n")) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() == 3) samples[f[0]][f[1]] = f[2];
    }
    ASSERT_GT(samples["player"].size(), 8u);
    CPicture probe;
    ASSERT_TRUE(probe.create(2000, 100));
    for (const char* name : kSkins) {
        auto skin = load(skinPath(name));
        ASSERT_TRUE(skin->loaded);
        int measured = 0;
        for (const char* wname : kWindows) {
            SkinWindow* window = skin->getWindow(wname);
            ASSERT_NE(window, nullptr);
            eachObject(window, [&](SkinObject* o) {
                float bw = 0, bh = 0;
                if (!textBox(o, &bw, &bh)) return;
                std::string text = o->type == SKINTYPE_BUTTON ? o->tooltip.substr(3) : std::string();
                if (o->type == SKINTYPE_TEXT) {
                    if (o->value == SKINVALUE_CONSTANT) text = o->specifier;
                    else if (samples[wname].count(o->name)) text = samples[wname][o->name];
                    else return;
                }
                SkinFont* font = o->font ? o->font : skin->getFontHandle("default");
                float tw = 0, th = 0;
                ui.getTextSize(&probe, text, &tw, &th, font);
                ++measured;
                // A text of drawtype 3 scrolls when it is longer than its box.
                if (!(o->type == SKINTYPE_TEXT && o->drawType == 3)) EXPECT_LE(tw, bw) << name << " " << wname << " " << o->name << " \"" << text << "\"";
                EXPECT_LE(th, bh) << name << " " << wname << " " << o->name << " \"" << text << "\"";
                EXPECT_GE(th, 11) << name << " " << wname << " " << o->name;
            });
        }
        EXPECT_GT(measured, 60) << name;
    }
}

// ---- What is shipped: every object of the skins and support windows, every
// menu row and every control of the shipped controller mappings, counted
// only where its value answers the input that object sends (the handler
// registry of the application's interface decides). ----

// The skin engine's own values that act on a button's press or release.
bool engineClickValue(int code) {
    switch (code) {
    case SKINVALUE_TABSELECT: case SKINVALUE_SHOWWINDOW: case SKINVALUE_WINDOWPOSLEFT: case SKINVALUE_WINDOWHEIGHT:
    case SKINVALUE_EXECUTESCRIPT: case SKINVALUE_POPUPMENU: case SKINVALUE_OPENURL: case SKINVALUE_QUIT:
    case SKINVALUE_MINIMIZE: case SKINVALUE_OPTION: case SKINVALUE_MAINMENU: case SKINVALUE_TABSELECTTEMPORARY:
    case SKINVALUE_TABORDERSELECT: case SKINVALUE_ACTIVEDECK: case SKINVALUE_LOCKWINDOWS:
        return true;
    default:
        return false;
    }
}
// ... that take a number.
bool engineSetValue(int code) {
    return code == SKINVALUE_WINDOWPOSLEFT || code == SKINVALUE_WINDOWPOSTOP || code == SKINVALUE_WINDOWHEIGHT ||
           code == SKINVALUE_WINDOWWIDTH || code == SKINVALUE_EXECUTESCRIPT || code == SKINVALUE_VARIABLE ||
           code == SKINVALUE_ACTIVEDECK;
}
// ... that give a text, a flag or a number of their own.
bool engineReadValue(int code) { return code >= SKINVALUE_CONSTANT && code <= 45 && code != 25; }

// What one object or row sends and whether its value answers it.
enum class Input { Click, Number, Reading, Typing, SpecialClick, Drop, Jog, Other };

bool answers(const VellmixSkinInterface& ui, int code, Input input) {
    const tValueHandlers* h = ui.values.find(code);
    const tValueHandlers none;
    if (!h) h = &none;
    switch (input) {
    case Input::Click: return engineClickValue(code) || h->press || h->release;
    case Input::Number: return engineSetValue(code) || h->setDbl || h->setRelative;
    case Input::Reading: return engineReadValue(code) || h->getStr || h->getDbl || h->getBool || h->getRelative;
    case Input::Typing: return h->setStr || h->key || code == SKINVALUE_OPTION;
    case Input::SpecialClick: return h->specialClick;
    case Input::Drop: return h->drop;
    case Input::Jog: return h->jog || h->slide || h->setDbl || h->setRelative || engineSetValue(code);
    case Input::Other: return true;
    }
    return false;
}

const char* inputName(Input input) {
    switch (input) {
    case Input::Click: return "a click";
    case Input::Number: return "a number";
    case Input::Reading: return "a reading";
    case Input::Typing: return "typed text";
    case Input::SpecialClick: return "a click on a special object";
    case Input::Drop: return "a drop";
    case Input::Jog: return "a controller movement";
    default: return "input";
    }
}

// What a skin object sends: its default action makes buttons click and
// sliders and knobs set numbers; without one they only show their value.
Input objectInput(const SkinObject* o) {
    const bool acts = o->leftAction == SKINACTION_DEFAULT || o->centerAction == SKINACTION_DEFAULT ||
                      o->rightAction == SKINACTION_DEFAULT || o->doubleClickAction == SKINACTION_DEFAULT;
    switch (o->type) {
    case SKINTYPE_BUTTON:
        if (o->value == 226) return Input::Drop; // a drop box
        return acts ? Input::Click : Input::Reading;
    case SKINTYPE_SLIDER:
    case SKINTYPE_KNOB: return acts ? Input::Number : Input::Reading;
    case SKINTYPE_TEXT:
    case SKINTYPE_TEXTPERCENTAGE: return Input::Reading;
    case SKINTYPE_TEXTBOX: return Input::Typing;
    case SKINTYPE_SPECIAL: return acts ? Input::SpecialClick : Input::Other; // drawn by the application
    default: return Input::Other; // lists, title bars and the skin engine's own types
    }
}

// The shipped files and what they ship: the codes answered, the actions,
// and one line per object or row whose value does not answer its input.
struct Shipment {
    std::set<int> values, actions;
    std::vector<std::string> dead;
};

Shipment shipment(VocabularyUI& words, const VellmixSkinInterface& ui, const std::string& app) {
    Shipment s;
    auto note = [&](const std::string& where, int code, Input input) {
        if (code == SKINVALUE_NONE) return; // panels
        if (answers(ui, code, input)) s.values.insert(code);
        else s.dead.push_back(where + ": value " + std::to_string(code) + " does not answer " + inputName(input));
    };
    // The controller mappings are other files' business: their controls
    // count where they answer and are not judged here.
    auto noteMapping = [&](int code, Input input) {
        if (code != SKINVALUE_NONE && answers(ui, code, input)) s.values.insert(code);
    };
    // The skins load every support window too (options, tag editor, broadcast, purchase).
    for (const char* name : kSkins) {
        VocabularyUI engineWords;
        engineWords.programFolder = app;
        Skin skin(&engineWords);
        testing::internal::CaptureStdout();
        skin.loadSkin(app + "/skins/" + name + ".xml");
        testing::internal::GetCapturedStdout();
        for (SkinWindow* window : skin.windows)
            eachObject(window, [&](SkinObject* o) {
                const std::string where = std::string(name) + " " + window->name + " " + o->name;
                note(where + " (" + o->specifier + ")", o->value, objectInput(o));
                // An inline script's lines click values too ("... click name,specifier").
                if (o->value == SKINVALUE_EXECUTESCRIPT && o->specifier.rfind("script:", 0) == 0)
                    for (const std::string& line : strsplit(o->specifier.substr(7), "\\n")) {
                        const size_t at = (" " + line).find(" click ");
                        if (at == std::string::npos) continue;
                        const std::string rest = line.substr(at + 6);
                        note(where + " script \"" + line + "\"",
                             words.getValue(rest.substr(0, rest.find_first_of(", "))), Input::Click);
                    }
                for (int a : {o->leftAction, o->centerAction, o->rightAction, o->doubleClickAction}) s.actions.insert(a);
            });
    }
    // Menu rows are clicked (a press and a release) when picked.
    for (const char* menu : {"mainmenu", "playermenu", "autoplay", "file_rightclick", "folder_rightclick"})
        for (const std::string& item : elements(vxtest::readFile(app + "/support/" + menu + ".lst"), "item")) {
            const std::vector<std::string> value = elements(item, "value"), caption = elements(item, "name");
            if (value.empty()) continue;
            note(std::string(menu) + " \"" + (caption.empty() ? "" : caption[0]) + "\"", words.getValue(value[0]),
                 Input::Click);
        }
    // Controller mappings: buttons click, other inputs move their value,
    // outputs read it; each control counts where its value answers.
    if (DIR* d = opendir((app + "/devices").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            if (!strtolower(file).ends_with(".xml")) continue;
            const std::string text = vxtest::readFile(app + "/devices/" + file);
            for (const char* kind : {"input", "output"})
                for (const std::string& control : elements(text, kind)) {
                    const std::vector<std::string> value = elements(control, "value"), type = elements(control, "type");
                    if (value.empty()) continue;
                    const bool button = !type.empty() && strtolower(type[0]) == "button";
                    const Input input = std::string(kind) == "output" ? Input::Reading
                                        : button                      ? Input::Click
                                                                      : Input::Jog;
                    noteMapping(words.getValue(value[0]), input);
                }
        }
        closedir(d);
    }
    return s;
}

// Codes that piece together the vocabulary and are shipped nowhere, each with
// the reason.
const std::map<int, const char*> kExempt = {
    {SKINVALUE_MOVEABLE, "the browser's split between folders and songs is fixed"},
    {SKINVALUE_FOLDERS, "the browser shows folders together with cases (foldersandcases)"},
    {30, "addtoplaylistmenu: the browser's Add button adds the selected songs to its playlist at once"},
    {54, "cuepointaligned: the hot cue buttons recall their points plainly (cuepoint)"},
    {55, "cuepointdelete: DEL (cuedel) and then a hot cue delete that point"},
    {58, "volume_masterto: no setter handles it, it has no effect anywhere"},
    {72, "pitchto: the pitch slider sets the pitch at once (pitch)"},
    {85, "jogwheeltouch: sent by touch-sensitive jog wheels; the controller mappings ship it"},
    {87, "motorizedjogwheel: only motorised controllers use it"},
    {95, "timeinfo: the decks show elapsed or remaining time and the other one (timeelapsedremaining)"},
    {96, "timeremaining: as 95"},
    {97, "timeelapsed: as 95"},
    {105, "trackinfocustom: the decks show title, artist and both (trackinfo)"},
    {108, "loop_move: moves a loop while held or by jog wheel, for controllers; a menu cannot hold"},
    {109, "loop_movebeats: moving a running loop, for controllers' buttons"},
    {110, "loop_movemultiply: its press does nothing"},
    {112, "looplength_move: the deck menu lengthens loops by beats (looplength_movebeats)"},
    {119, "loop_setstart: the options window's LOOP SETS START switch sets the same setting"},
    {122, "loop_retrieveactive: the press of loop_retrieve with a light for controllers"},
    {131, "surroundeffect: the surround chain feeds the rear pair of four-channel outputs"},
    // No plug-in host runs on this system: the default skin has no plug-in
    // slot, whose controls would do nothing.
    {124, "effectvst: a plug-in's parameter (no plug-in host)"},
    {125, "effectvstparamname: a plug-in parameter's name (no plug-in host)"},
    {126, "effectvstmenu: a plug-in slot's menu (no plug-in host)"},
    {132, "effectvstload: picks a plug-in file that nothing loads (no plug-in host)"},
    {133, "effectvstunload: its press does nothing (no plug-in host)"},
    {134, "effectvstenable: switches a slot that holds no plug-in (no plug-in host)"},
    {135, "effectvstshow: no plug-in host, so no editor window to show"},
    {136, "effectvstname: a plug-in's name (no plug-in host)"},
    {137, "effectvstpreset: a plug-in's presets (no plug-in host)"},
    {138, "vsteditor: a plug-in's editor (no plug-in host)"},
    {166, "videocrossfaderto: the video crossfader slider sets position and target together (videocrossfader)"},
    {176, "overdubinput: a name only"},
    {177, "overdubmonitor: a name only"},
    {185, "forceloadsong: clicked by the deck's own question before it replaces a playing song"},
    {206, "converttrack: the song lists' own menus build its rows with the selected songs as sources"},
    {210, "audiocontrolpanel: its press has no effect"},
    {233, "button_showfx: each deck's FX and each effects window's HIDE use button_showfxonedeck, which acts on "
          "its own deck (button_showfx goes by deck 1's effects window: from deck 3's it opened every deck's)"},
};

// Every value code 25 and 46 to 234, the engine codes 2, 16 and 20 to 38,
// and the actions 3 to 11 are shipped where their value answers the input
// (or exempted, never both), and nothing is shipped dead.
TEST_F(DefaultSkin, EveryValueAndActionIsShippedOrExempt) {
    const VellmixSkinInterface registry(nullptr);
    const Shipment s = shipment(ui, registry, appFolder());
    for (const std::string& line : s.dead) ADD_FAILURE() << line;
    std::vector<int> wanted = {25, SKINVALUE_TABSELECT, SKINVALUE_QUIT};
    for (int c = 20; c <= 38; ++c) wanted.push_back(c);
    for (int c = 46; c <= 234; ++c) wanted.push_back(c);
    for (int c : wanted) {
        const bool shipped = s.values.count(c) > 0, exempt = kExempt.count(c) > 0;
        EXPECT_TRUE(shipped || exempt) << "value " << c << " is shipped nowhere";
        EXPECT_FALSE(shipped && exempt) << "value " << c << " is shipped: remove its exemption";
    }
    for (int a = 3; a <= 11; ++a) EXPECT_TRUE(s.actions.count(a)) << "action " << a << " is shipped nowhere";
}

// A menu row whose value takes no press is found: "Pitch bend" (76, moved
// only by jog wheels) planted in a copy of the player menu.
TEST_F(DefaultSkin, ADeadMenuRowIsFound) {
    vxtest::TempDir dir;
    copyTree(appFolder(), dir.path() + "/app");
    const std::string menu = dir.path() + "/app/support/playermenu.lst";
    std::string text = vxtest::readFile(menu);
    text = strreplace(text, "</popupmenu>",
                      "<item><name>Pitch bend</name><value>pitchbend</value><player>%player%</player></item>\n"
                      "</popupmenu>");
    ASSERT_TRUE(vxtest::writeFile(menu, text));
    const VellmixSkinInterface registry(nullptr);
    const Shipment s = shipment(ui, registry, dir.path() + "/app");
    ASSERT_EQ(s.dead.size(), 1u);
    EXPECT_EQ(s.dead[0], "playermenu \"Pitch bend\": value 76 does not answer a click");
}

// Every XML file the program ships (skins, support windows, menus, settings,
// controller mappings) is a well-formed document as xmllint reads it. A file
// is XML by what it holds, whatever its name (the menus are ".lst" files): its
// first character other than a byte-order mark or white space is "<".
bool holdsXml(const std::string& path) {
    const std::string text = vxtest::readFile(path);
    size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < text.size() && std::string(" \t\r\n").find(text[at]) != std::string::npos) ++at;
    return at < text.size() && text[at] == '<';
}
void xmlFiles(const std::string& folder, std::vector<std::string>* out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name, path = folder + "/" + name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) xmlFiles(path, out);
        else if (holdsXml(path)) out->push_back(path);
    }
    closedir(d);
}
// The shipped files under `folder` that xmllint refuses, each with its complaint.
std::vector<std::string> malformedXml(const std::string& folder, size_t* checked) {
    std::vector<std::string> files, bad;
    xmlFiles(folder, &files);
    *checked = files.size();
    for (const std::string& file : files) {
        const vxtest::RunResult r = vxtest::run({"xmllint", "--noout", "--nonet", file});
        if (r.exitCode != 0) bad.push_back(file + "\n" + r.err);
    }
    return bad;
}

TEST_F(DefaultSkin, EveryShippedXmlFileIsWellFormed) {
    ASSERT_TRUE(vxtest::requireTool("xmllint"));
    std::vector<std::string> files;
    xmlFiles(appFolder(), &files);
    size_t menus = 0;
    for (const std::string& file : files) menus += strtolower(file).ends_with(".lst");
    EXPECT_GE(files.size(), 15u) << "the skins, support windows, menus, genre colours and mappings";
    EXPECT_EQ(menus, 5u) << "the five menu files are XML";
    size_t checked = 0;
    for (const std::string& line : malformedXml(appFolder(), &checked)) ADD_FAILURE() << line;
    std::printf("%zu shipped XML files, %zu of them menus (.lst)\n", checked, menus);

    // A menu with a row left open is found, whatever its name.
    vxtest::TempDir dir;
    copyTree(appFolder(), dir.path() + "/app");
    const std::string menu = dir.path() + "/app/support/playermenu.lst";
    ASSERT_TRUE(vxtest::writeFile(menu, strreplace(vxtest::readFile(menu), "</item>\n</popupmenu>", "\n</popupmenu>")));
    const std::vector<std::string> bad = malformedXml(dir.path() + "/app", &checked);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].rfind(menu, 0), 0u) << bad[0];
}

// One row of layout.txt: window, instance, object name, x, y, width, height
// in the main view (and "small" for the small-screen skin).
struct Placed {
    int x = 0, y = 0, w = 0, h = 0;
};
Placed placed(const std::string& window, int instance, const std::string& object, bool small) {
    for (const std::string& line : strsplit(vxtest::readFile(appFolder() + "/skins/dozezu/layout.txt"), "\n")) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() >= 7 && f[0] == window && strToInt(f[1]) == instance && f[2] == object &&
            (f.size() == 8) == small)
            return {strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])};
    }
    ADD_FAILURE() << "not in layout.txt: " << window << " " << instance << " " << object;
    return {};
}

// The browser's objects are where layout.txt says, and its list boxes (which
// draw as wide and high as their rectangles' width and height) stay inside
// the window and above the bottom bar's tab buttons.
TEST_F(DefaultSkin, BrowserListsStayInsideTheWindowAboveTheBottomBar) {
    for (const char* name : kSkins) {
        SCOPED_TRACE(name);
        const bool small = name != std::string("dozezu");
        auto skin = load(skinPath(name));
        SkinWindow* browser = skin->getWindow("playlist");
        ASSERT_NE(browser, nullptr);
        const SkinWindowStateInfo& at = browser->states[0];
        std::map<std::string, SkinObject*> named;
        eachObject(browser, [&](SkinObject* o) {
            if (!o->name.empty()) named[o->name] = o;
        });
        int checked = 0;
        for (const std::string& line : strsplit(vxtest::readFile(appFolder() + "/skins/dozezu/layout.txt"), "\n")) {
            const std::vector<std::string> f = strsplit(line, "\t");
            if (f.size() < 7 || f[0] != "playlist" || (f.size() == 8) != small) continue;
            SkinObject* o = named[f[2]];
            ASSERT_NE(o, nullptr) << f[2];
            const SkinRect* r = o->rect;
            EXPECT_EQ(int(at.posX + r->x1 + 0.5f), strToInt(f[3])) << f[2];
            EXPECT_EQ(int(at.posY + r->y1 + 0.5f), strToInt(f[4])) << f[2];
            EXPECT_EQ(int(r->x2 - r->x1 + 0.5f), strToInt(f[5])) << f[2];
            EXPECT_EQ(int(r->y2 - r->y1 + 0.5f), strToInt(f[6])) << f[2];
            ++checked;
        }
        EXPECT_GE(checked, 12);
        const float barTop = named.at("tabFiles")->rect->y1;
        for (const char* list : {"folders", "files", "playlist"}) {
            const SkinRect* r = named.at(list)->rect;
            EXPECT_LE(r->x1 + r->width, browser->width + 0.5f) << list;
            EXPECT_LE(r->y1 + r->height, barTop + 0.5f) << list;
            EXPECT_EQ(r->x1 + r->width, r->x2) << list;
            EXPECT_EQ(r->y1 + r->height, r->y2) << list;
        }
        // The song lists share the right side without overlapping.
        EXPECT_LE(named.at("files")->rect->y2, named.at("playlist")->rect->y1 + 0.5f);
    }
}

// The main view as the front end composes it: every shown window instance
// that is not a window of its own, drawn and copied to its place.
struct MainView {
    int width, height;
    std::vector<uint8_t> bgra;
    MainView(int w, int h) : width(w), height(h), bgra(size_t(w) * size_t(h) * 4, 0) {}
    void compose(Skin& skin) {
        for (SkinWindow* window : skin.windows)
            for (int p = 0; p < 4; ++p) {
                const SkinWindowStateInfo& st = window->states[p];
                if (!st.shown || st.separateWindow) continue;
                window->draw(p);
                SkinDrawTarget* target = window->drawTarget(p);
                if (!target) continue;
                const std::vector<uint8_t> px = target->readPixels();
                for (int y = 0; y < target->height(); ++y)
                    for (int x = 0; x < target->width(); ++x) {
                        const int vx = int(st.posX) + x, vy = int(st.posY) + y;
                        if (vx < 0 || vy < 0 || vx >= width || vy >= height) continue;
                        std::copy_n(&px[(size_t(y) * size_t(target->width()) + size_t(x)) * 4], 4,
                                    &bgra[(size_t(vy) * size_t(width) + size_t(vx)) * 4]);
                    }
            }
    }
    // (r, g, b) of a pixel as 0xRRGGBB.
    uint32_t rgb(int x, int y) const {
        const uint8_t* p = &bgra[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // How many pixels of a region differ from a colour by more than `fuzz` in a channel.
    int differing(int x, int y, int w, int h, uint32_t color, int fuzz) const {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) {
                const uint32_t c = rgb(i, j);
                for (int s = 0; s < 24; s += 8)
                    if (std::abs(int((c >> s) & 0xFF) - int((color >> s) & 0xFF)) > fuzz) {
                        ++n;
                        break;
                    }
            }
        return n;
    }
    bool savePPM(const std::string& path) const {
        std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        for (size_t i = 0; i < bgra.size(); i += 4) out += {char(bgra[i + 2]), char(bgra[i + 1]), char(bgra[i])};
        return vxtest::writeFile(path, out);
    }
};

// Composed at each skin's design size: the window backgrounds and panels show
// the generator's colours, and every deck control the generator placed is
// drawn where layout.txt says (it differs from the panel under it). With
// VX_SKIN_SHOT set to a folder, the views are saved there as PPM files.
TEST_F(DefaultSkin, MainViewShowsTheGeneratorsColoursWhereTheTableSays) {
    for (const char* name : kSkins) {
        SCOPED_TRACE(name);
        const bool small = name != std::string("dozezu");
        auto skin = load(skinPath(name));
        ASSERT_TRUE(skin->loaded);
        MainView view(small ? 1024 : 1280, small ? 600 : 800);
        view.compose(*skin);
        if (const char* folder = std::getenv("VX_SKIN_SHOT")) view.savePPM(std::string(folder) + "/" + name + ".ppm");
        // Window background (24, 28, 34) left of the decks' discs and the
        // panel colour (36, 42, 52) in the mixer's master column.
        for (int deck = 0; deck < 2; ++deck) {
            const Placed play = placed("player", deck, "play", small);
            const Placed disc = placed("player", deck, "disc", small);
            EXPECT_EQ(view.differing(disc.x - 3, disc.y, 2, 8, 0x181C22, 2), 0) << deck;
            // The generated play button: a face of its own, a border, a caption.
            EXPECT_GT(view.differing(play.x, play.y, play.w, play.h, 0x181C22, 8), play.w * play.h / 2) << deck;
        }
        const Placed cpu = placed("main", 0, "cpu", small);
        EXPECT_EQ(view.differing(cpu.x, cpu.y + cpu.h + 2, 8, 2, 0x242A34, 2), 0);
    }
}

// The application's own interface counts what it draws.
class CountingInterface : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    void drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window) override {
        if (object->states[windowPlayer]->dirty) {
            ++drawn;
            // A list box without its list (the browser fills them) asks for it every frame.
            if (object->type == SKINTYPE_SPECIAL || (object->type == SKINTYPE_LISTBOX && !ui_list(object)))
                ++specials;
            else others += window->name + ":" + object->name + "(" + std::to_string(object->value) + ") ";
        }
        VellmixSkinInterface::drawObject(target, object, windowPlayer, window);
    }
    static bool ui_list(SkinObject* object) {
        for (SkinObjectStateInfo* state : object->states)
            if (state->control) return true;
        return false;
    }
    int drawn = 0, specials = 0; // specials: special objects and list boxes still without a list
    std::string others;
};

class DefaultSkinApp : public vellmixtest::HomeFixture {};

// The application object with its own skin interface loads the default skin
// and draws it; once the first frames are drawn, an idle frame redraws only
// the special objects (which the application redraws on its own rules) and
// the browser's list boxes while they have no list yet.
TEST_F(DefaultSkinApp, TheApplicationDrawsTheSkinAndIdleFramesRedrawOnlySpecials) {
    GLContext::installPictureHooks();
    GLContext gl;
    ASSERT_TRUE(gl.create(16, 16) && gl.makeCurrent()) << gl.error();
    auto app = std::make_unique<Vellmix>();
    auto ui = std::make_unique<CountingInterface>(app.get());
    ui->programFolder = appFolder();
    auto skin = std::make_unique<Skin>(ui.get());
    app->skinInterface = ui.get();
    testing::internal::CaptureStdout();
    skin->loadSkin(skinPath("dozezu"));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(skin->loaded);
    app->skin = skin.get();
    MainView view(1280, 800);
    for (int frame = 0; frame < 3; ++frame) view.compose(*skin);
    EXPECT_GT(ui->drawn, 200);
    ui->drawn = ui->specials = 0;
    ui->others.clear();
    view.compose(*skin);
    EXPECT_EQ(ui->drawn, ui->specials) << "redrawn in an idle frame: " << ui->others;
    app.reset();
    skin.reset();
    ui.reset();
}


// Without its picture and with a font family the machine lacks, the skin
// still loads every window and draws; the objects that wanted a picture have none.
TEST_F(DefaultSkin, MissingPictureAndFontFamilyStillLoadAndDraw) {
    vxtest::TempDir dir;
    copyTree(appFolder() + "/skins", dir.path() + "/skins");
    ASSERT_EQ(unlink((dir.path() + "/skins/dozezu/atlas.png").c_str()), 0);
    for (const char* name : kSkins) {
        const std::string path = dir.path() + "/skins/" + name + ".xml";
        std::string text = vxtest::readFile(path);
        text = strreplace(text, "DejaVu Sans", "No Such Family Anywhere");
        ASSERT_TRUE(vxtest::writeFile(path, text));
        auto skin = load(path);
        ASSERT_TRUE(skin->loaded) << name;
        for (const char* w : kWindows) EXPECT_NE(skin->getWindow(w), nullptr) << w;
        eachObject(skin->getWindow("player"), [&](SkinObject* o) { EXPECT_EQ(o->additionalPics[0], nullptr); });
        drawAll(*skin);
    }
}

} // namespace
