// The skin script language against a recording interface with a test clock:
// conditions, expressions, sections, waits, replacement, clicks, status
// lines, triggers and the bounds on runaway scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinScript.h"
#include "SkinScriptTrigger.h"
#include "modTools.h"

namespace {

double gClock = 1000;
double testClock() { return gClock; }

// Application values by name; clicks and settings recorded as text.
class ScriptInterface : public SkinInterface {
public:
    std::map<std::string, int> codes = {{"play", 100}, {"stop", 101}, {"volume", 102}, {"bpm", 103},
                                        {"timeremaining", 104}, {"cue", 105}, {"pitch", 106}};
    std::map<std::tuple<int, std::string, int>, double> numbers;
    std::map<std::tuple<int, std::string, int>, std::string> texts;
    std::vector<std::string> log;

    int getValue(const std::string& name) override {
        const auto it = codes.find(strtolower(name));
        return it != codes.end() ? it->second : SkinInterface::getValue(name);
    }
    double getValueDbl(int value, const std::string* s, int player) override {
        if (value < 100) return SkinInterface::getValueDbl(value, s, player);
        return numbers[{value, s ? *s : "", player}];
    }
    bool getValueBool(int value, const std::string* s, int player, SkinWindow* w) override {
        if (value < 100) return SkinInterface::getValueBool(value, s, player, w);
        return getValueDbl(value, s, player) > 0;
    }
    std::string getValueStr(int value, const std::string* s, int player) override {
        if (value < 100) return SkinInterface::getValueStr(value, s, player);
        return texts[{value, s ? *s : "", player}];
    }
    void setValueDbl(int value, const std::string* s, int player, double n) override {
        if (value < 100) return SkinInterface::setValueDbl(value, s, player, n);
        log.push_back("set " + std::to_string(value) + "," + (s ? *s : "") + "," + std::to_string(player) + "=" +
                      dblToStr(n));
    }
    void handleMouseClick(SkinObject* o, float x, float y, int action, int button, int modifiers, SkinWindow* w,
                          int player, bool up) override {
        if (o->value >= 100)
            log.push_back(std::string(up ? "up " : "down ") + std::to_string(o->value) + "," + o->specifier + "," +
                          std::to_string(player));
        SkinInterface::handleMouseClick(o, x, y, action, button, modifiers, w, player, up);
    }
};

struct Fixture {
    ScriptInterface ui;
    Skin skin{&ui};
    Fixture() {
        setExactTimeSource(testClock);
        gClock = 1000;
    }
    ~Fixture() { setExactTimeSource(nullptr); }
    SkinScript* script(const std::string& name, const std::string& text) { return skin.addScript(name, text); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(ui.log);
        return out;
    }
};

using Log = std::vector<std::string>;

TEST(SkinScriptLanguage, ExpressionsAndConditions) {
    struct Eval {
        const char* text;
        double value;
    };
    for (const Eval& e : {Eval{"2+3*4", 20}, Eval{"2-3*4", -4}, Eval{"1-2+3", 2}, Eval{"-5", -5}, Eval{"5-", 5},
                          Eval{"7", 7}, Eval{"x", 0}})
        EXPECT_DOUBLE_EQ(SkinScript::scriptEval(e.text), e.value) << e.text;
    EXPECT_TRUE(std::isinf(SkinScript::scriptEval("6/0")));

    Fixture f;
    f.ui.numbers[{100, "", 0}] = 1;       // play on for player 0
    f.ui.numbers[{102, "1", 2}] = 0.75;   // volume,1 of player 2
    struct Case {
        const char* script;
        Log log;
    };
    const Case cases[] = {
        {"if play click stop", {"down 101,,0", "up 101,,0"}},
        {"ifnot play click stop", {}},
        {"if 1 click cue", {"down 105,,0", "up 105,,0"}},
        {"if 0 click cue", {}},
        {"if 2 click cue", {}},
        {"if volume,1,2>=0.5 click cue", {"down 105,,0", "up 105,,0"}},
        {"if volume>=0.5,1,2 click cue", {}}, // the value is read with no specifier for player 0
        {"if play ifnot stop click cue", {"down 105,,0", "up 105,,0"}},
        {"if play,,1 click cue", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        f.script("s" + std::to_string(n++), c.script)->executeScript(false, 0, true, 0, 0);
        EXPECT_EQ(f.take(), c.log) << c.script;
    }
    // "a=>b": ">" is found first, so the left side is "a=".
    f.ui.codes["a="] = 107;
    f.ui.numbers[{107, "", 0}] = 3;
    f.script("gt", "if a=>2 setvar r yes")->executeScript(false, 0, true, 0, 0);
    EXPECT_EQ(f.skin.getVariable("r"), "yes");
}

TEST(SkinScriptLanguage, SectionsAndGatedCommands) {
    Fixture f;
    SkinScript* both = f.script("both", "keydown:\nclick play\nkeyup:\nclick cue");
    both->executeScript(false, 0, false, 0, 0);
    EXPECT_EQ(f.take(), (Log{"down 100,,0", "up 100,,0"}));
    both->executeScript(true, 0, false, 0, 0);
    EXPECT_EQ(f.take(), (Log{"down 105,,0", "up 105,,0"}));

    // Only "keyup:": the press run ends there, gated commands before it act
    // in the press run; the release run acts after it.
    SkinScript* upOnly = f.script("up", "setabs pitch 1\nkeyup:\nsetabs pitch 2");
    upOnly->executeScript(false, 0, false, 0, 0);
    EXPECT_EQ(f.take(), (Log{"set 106,,0=1"}));
    upOnly->executeScript(true, 0, false, 0, 0);
    EXPECT_EQ(f.take(), (Log{"set 106,,0=2"}));

    // "setvar2" and "addtrigger" act in the press run when reached.
    f.ui.texts[{100, "", 0}] = "Playing";
    SkinScript* always = f.script("always", "keydown:\nnop\nkeyup:\nsetvar2 state play\naddtrigger t 1 bool play x\n"
                                            "setvar gated yes");
    always->executeScript(false, 0, false, 0, 0);
    EXPECT_EQ(f.skin.getVariable("state"), "Playing");
    EXPECT_EQ(f.skin.triggers.size(), 1u);
    EXPECT_EQ(f.skin.getVariable("gated"), ""); // setvar is gated to the release run here
}

TEST(SkinScriptLanguage, WaitsResumeOnScheduleAndStop) {
    Fixture f;
    SkinScript* s = f.script("waits", "setabs pitch 1\nwait 250 ms\nsetabs pitch 2\nwait 250 ms\nsetabs pitch 3");
    s->executeScript(false, 0, true, 0, 0);
    EXPECT_EQ(f.take(), (Log{"set 106,,0=1"}));
    gClock = 1000 + 240;
    f.skin.handleTriggers();
    EXPECT_TRUE(f.take().empty());
    gClock = 1000 + 400; // a late frame
    f.skin.handleTriggers();
    EXPECT_EQ(f.take(), (Log{"set 106,,0=2"}));
    EXPECT_DOUBLE_EQ(s->waitUntil[0], 1000 + 500); // scheduled from 250, not from the late frame
    gClock = 1000 + 501;
    f.skin.handleTriggers();
    EXPECT_EQ(f.take(), (Log{"set 106,,0=3"}));

    f.ui.numbers[{103, "", 1}] = 120; // bpm of player 1
    SkinScript* beats = f.script("beats", "wait 2 beats\nsetabs pitch 4");
    beats->executeScript(false, 1, true, 0, 0);
    EXPECT_DOUBLE_EQ(beats->waitUntil[1], gClock + 1000);
    f.ui.numbers[{104, "nextbeat", 0}] = 300; // time to the next beat
    SkinScript* once = f.script("once", "wait 0 nextbeat\nnop");
    once->executeScript(false, 0, true, 0, 0);
    EXPECT_DOUBLE_EQ(once->waitUntil[0], gClock + 300);
    SkinScript* twice = f.script("twice", "wait 2 nextbeat\nnop");
    twice->executeScript(false, 0, true, 0, 0);
    EXPECT_DOUBLE_EQ(twice->waitUntil[0], gClock + 600);

    // stopscript ends a waiting run and leaves an idle one alone.
    f.script("stopper", "stopscript beats 1\nstopscript idle")->executeScript(false, 0, true, 0, 0);
    EXPECT_DOUBLE_EQ(beats->waitUntil[1], 0);
    EXPECT_EQ(beats->resumeLine[1], 0);
    SkinScript* idle = f.script("idle", "nop");
    EXPECT_FALSE(idle->stopRequested[0]);
    gClock += 5000;
    f.skin.handleTriggers();
    for (const std::string& line : f.take()) EXPECT_NE(line, "set 106,,0=4");
}

TEST(SkinScriptLanguage, ReplacementClicksAndStatus) {
    Fixture f;
    f.skin.setVariable("y", "%z%");
    f.skin.setVariable("z", "ok");
    f.script("vars", "setvar p %player%\nsetvar v %value%\nsetvar x %y%")->executeScript(false, 2, true, 0.25, 0);
    EXPECT_EQ(f.skin.getVariable("p"), "2");
    EXPECT_EQ(f.skin.getVariable("v"), "0.25");
    EXPECT_EQ(f.skin.getVariable("x"), "ok");

    // One line carrying a whole script; backslash-n inside quotes stays.
    SkinScript inline1(&f.ui, "script:setvar a 1\\nsetvar b \"x\\ny\"");
    ASSERT_EQ(inline1.lines.size(), 2u);
    EXPECT_EQ(inline1.lines[1], "setvar b \"x\\ny\"");

    // "click executescript,Intro" becomes "executescript "intro"" and runs it.
    SkinScript* caller = f.script("caller", "click executescript,Intro");
    ASSERT_EQ(caller->lines.size(), 1u);
    EXPECT_EQ(caller->lines[0], "executescript \"intro\"");
    f.script("intro", "setvar introran yes");
    caller->executeScript(false, 0, true, 0, 0);
    EXPECT_EQ(f.skin.getVariable("introran"), "yes");

    // A capitalised click specifier is passed as written.
    f.script("caps", "click play,Deck 1")->executeScript(false, 0, true, 0, 0);
    EXPECT_EQ(f.take(), (Log{"down 100,Deck,1", "up 100,Deck,1"}));
    f.script("caps2", "click \"play,Deck A\" 1")->executeScript(false, 0, true, 0, 0);
    EXPECT_EQ(f.take(), (Log{"down 100,Deck A,1", "up 100,Deck A,1"}));
    f.script("empty", "click")->executeScript(false, 0, true, 0, 0); // no value: nothing
    EXPECT_TRUE(f.take().empty());

    // The status line: a fixed player, or the asked player.
    f.ui.numbers[{100, "", 1}] = 1;
    SkinScript* fixed = f.script("fixed", "status play 1\nnop");
    SkinScript* own = f.script("own", "status play\nnop");
    EXPECT_TRUE(fixed->getValueBool(3));
    EXPECT_FALSE(own->getValueBool(3));
    EXPECT_TRUE(own->getValueBool(1));
    const std::string name = "own";
    EXPECT_TRUE(f.ui.getValueBool(SKINVALUE_EXECUTESCRIPT, &name, 1, nullptr));
}

TEST(SkinScriptLanguage, Triggers) {
    Fixture f;
    f.script("t", "addtrigger once 1 bool play setvar fired %value%1\n"
                  "addtrigger forever -1 number volume setvar n yes");
    f.skin.getScript("t")->executeScript(false, 0, true, 0, 0);
    ASSERT_EQ(f.skin.triggers.size(), 2u);
    f.skin.handleTriggers(); // nothing changed: nothing fires at creation
    EXPECT_EQ(f.skin.getVariable("fired"), "");
    f.ui.numbers[{100, "", 0}] = 1;
    f.skin.handleTriggers();
    EXPECT_EQ(f.skin.getVariable("fired"), "01");
    EXPECT_EQ(f.skin.triggers.size(), 1u); // its one run used, it went
    f.ui.numbers[{100, "", 0}] = 0;
    f.skin.handleTriggers();

    // 0.5 to 0.6 and back between two checks fires nothing; NaN every check.
    f.ui.numbers[{102, "", 0}] = 0.5;
    f.skin.handleTriggers();
    f.skin.setVariable("n", "");
    f.ui.numbers[{102, "", 0}] = 0.6;
    f.ui.numbers[{102, "", 0}] = 0.5;
    f.skin.handleTriggers();
    EXPECT_EQ(f.skin.getVariable("n"), "");
    f.ui.numbers[{102, "", 0}] = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 3; ++i) {
        f.skin.setVariable("n", "");
        f.skin.handleTriggers();
        EXPECT_EQ(f.skin.getVariable("n"), "yes") << i;
    }
    // A new trigger in another letter case replaces it; "removetrigger" ends it.
    f.script("replace", "addtrigger FOREVER -1 bool cue setvar c 1")->executeScript(false, 0, true, 0, 0);
    ASSERT_EQ(f.skin.triggers.size(), 1u);
    EXPECT_EQ(f.skin.triggers[0]->name, "forever");
    f.script("remove", "removetrigger Forever")->executeScript(false, 0, true, 0, 0);
    EXPECT_TRUE(f.skin.triggers.empty());

    // A trigger whose script removes and replaces itself during the check.
    SkinScript* self = f.script("self", "addtrigger me -1 bool stop \"removetrigger me\\naddtrigger me -1 bool stop "
                                        "setvar again 1\"");
    ASSERT_EQ(self->lines.size(), 1u);
    self->executeScript(false, 0, true, 0, 0);
    ASSERT_EQ(f.skin.triggers.size(), 1u);
    EXPECT_EQ(f.skin.triggers[0]->scriptName, "script:removetrigger me\\naddtrigger me -1 bool stop setvar again 1");
    f.ui.numbers[{101, "", 0}] = 1;
    f.skin.handleTriggers(); // runs clean under ASan
    ASSERT_EQ(f.skin.triggers.size(), 1u);
    f.ui.numbers[{101, "", 0}] = 0;
    f.skin.handleTriggers();
    EXPECT_EQ(f.skin.getVariable("again"), "1");
}

TEST(SkinScriptLanguage, RunawayScriptsEndAtTheLimits) {
    Fixture f;
    f.script("loop", "setabs pitch 1\nexecutescript loop");
    f.skin.getScript("loop")->executeScript(false, 0, true, 0, 0);
    EXPECT_EQ(f.take().size(), size_t(SkinScript::kMaxNesting));
    f.skin.setVariable("self", "%self%%self%");
    f.script("expand", "setvar out %self%")->executeScript(false, 0, true, 0, 0);
    EXPECT_LE(f.skin.getVariable("out").size(), SkinScript::kMaxExpandedText * 2);
    // A script that starts itself twice would run 2^32 times: its run ends
    // when the lines it handled reach the budget; the next run has its own.
    f.script("twice", "setabs pitch 1\nexecutescript twice\nexecutescript twice");
    f.skin.getScript("twice")->executeScript(false, 0, true, 0, 0);
    const size_t sets = f.take().size();
    EXPECT_GT(sets, 100u);
    EXPECT_LT(sets, SkinScript::kRunBudget / SkinScript::kLineCost / 3);
    f.skin.getScript("twice")->executeScript(false, 0, true, 0, 0);
    EXPECT_EQ(f.take().size(), sets);
    // A run for a player outside 0-3 is refused.
    f.script("bad", "setabs pitch 9")->executeScript(false, 4, true, 0, 0);
    f.skin.getScript("bad")->executeScript(false, -1, true, 0, 0);
    EXPECT_TRUE(f.take().empty());
}

} // namespace
