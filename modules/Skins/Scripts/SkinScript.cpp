// The skin script language (see SkinScript.h).
#include "SkinScript.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinScriptTrigger.h"
#include "modTools.h"

// Turns script text into lower-cased command lines and runs them for one of four players. Text
// from a file or an inline name goes through addCommand, which stores each line and its flags in
// vectors that share one index. executeScript walks those lines, fills in variables, resolves
// leading conditions and passes values and clicks to the skin interface; a wait stores where and
// when to go on, and a later call with that line as startLine picks the run up. The static
// counters are shared by all scripts because runs start one another and draw on one depth, one
// budget and one link state. The status line is kept apart from the commands and serves the
// getValue methods.
int SkinScript::nesting_ = 0;
size_t SkinScript::budgetLeft_ = 0;
int SkinScript::linkRuns_ = 0;
unsigned SkinScript::linkRefusals_ = 0;
std::string SkinScript::firstLinkRefusal_;

namespace {

std::vector<std::string> tokens(const std::string& line) { return strsplitquotes(line, " ", "\"", false, true); }

// "name,specifier[,player]": the pieces, trimmed where asked.
struct ValueToken {
    std::string name;      // as written (untrimmed)
    std::string specifier; // trimmed
    std::string player;    // third piece, or empty
};
// Missing pieces stay empty, so "volume,main" leaves player empty and the caller picks its own
// default.
ValueToken valueToken(const std::string& token) {
    ValueToken v;
    const std::vector<std::string> parts = strsplit(token, ",", -1);
    if (!parts.empty()) v.name = parts[0];
    if (parts.size() > 1) v.specifier = strtrim(parts[1]);
    if (parts.size() > 2) v.player = strtrim(parts[2]);
    return v;
}

} // namespace

// A path that is no regular file returns before it is opened, and an oversized file leaves the
// text empty; either way the script exists without lines and a run of it does nothing.
SkinScript::SkinScript(SkinInterface* ui, const std::string& filePath, const std::string& scriptName)
    : skinInterface(ui), path(filePath), name(scriptName) {
    if (!isRegularFile(filePath)) return;
    int64_t size = 0;
    FILE* file = fileOpen(filePath, "rb", &size);
    if (!file) return;
    std::string text;
    if (size > 0 && size <= kMaxScriptFile) {
        text.resize(size_t(size));
        // Cuts the text to the bytes actually read, so a short read leaves no zero bytes at the
        // end to be parsed as commands.
        text.resize(std::fread(text.data(), 1, text.size(), file));
    }
    std::fclose(file);
    for (const std::string& line : strsplit(text, "\n", -1)) addCommand(line);
}

SkinScript::SkinScript(SkinInterface* ui, const std::string& scriptName) : skinInterface(ui), name(scriptName) {
    // 7 is the length of "script:". With any other name the script starts without lines, to be
    // filled through addCommand.
    if (isLeft(scriptName, "script:")) initFromString(scriptName.substr(7));
}

// Pushes to lines, hasVariables and clickSpecifiers together or not at all, since executeScript
// and click use one index for the three. Blank lines are dropped, so an index counts stored
// commands and not lines of the source text.
void SkinScript::addCommand(std::string line) {
    line = strtrim(strreplace(line, "\r", ""));
    if (line.empty()) return;
    const std::string lower = strtolower(line);
    // The status line never joins the commands; a later one replaces an earlier one.
    if (isLeft(lower, "status ")) {
        statusLine = lower;
        return;
    }
    const bool variables = lower.find('%') != std::string::npos;
    std::string specifier;
    // The prefix also matches clickdown and clickup.
    if (isLeft(lower, "click")) {
        const std::vector<std::string> parts = tokens(line);
        if (parts.size() >= 2) {
            const size_t comma = parts[1].find(',');
            if (comma != std::string::npos) {
                const std::string before = parts[1].substr(0, comma);
                const std::string after = strtrim(parts[1].substr(comma + 1));
                if (strIsEqualCI(before, "executescript")) {
                    // A click on "executescript,name" is stored as an executescript command
                    // instead, with the third token kept as its player. The new line no longer
                    // starts with "click", so this call does not recurse again.
                    addCommand("executescript \"" + after + "\"" + (parts.size() > 2 ? " " + parts[2] : ""));
                    return;
                }
                // Keeps the specifier's letter case, which the lower-cased line loses. One with a
                // percent sign is not kept, because click prefers this copy and would then use the
                // text from before variable replacement.
                if (after.find('%') == std::string::npos) specifier = after;
            }
        }
    }
    if (isLeft(lower, "keydown:")) {
        hasKeyDown = true;
        // Holds the index before the header, because a jump sets i to it and the loop's own ++i
        // then lands on the header. A header stored at index 4 gives 3. Only the first header of
        // its kind further down counts as the target.
        if (keyDownLine < 0) keyDownLine = int(lines.size()) - 1;
    } else if (isLeft(lower, "keyup:")) {
        hasKeyUp = true;
        if (keyUpLine < 0) keyUpLine = int(lines.size()) - 1;
    }
    lines.push_back(lower);
    hasVariables.push_back(variables);
    clickSpecifiers.push_back(specifier);
}

void SkinScript::initFromString(const std::string& text) {
    std::vector<std::string> pieces = strsplit(text, "\n", -1);
    if (pieces.size() == 1 && text.find("\\n") != std::string::npos) {
        // One line carrying a whole script: split at backslash-n outside quotes.
        pieces.clear();
        std::string piece;
        bool quoted = false;
        for (size_t i = 0; i < text.size(); ++i) {
            // Quotes are copied into the piece as well, since addCommand and the run split the
            // line by them again. A backslash-n inside quotes stays as two characters, for example
            // in the inline script of a trigger.
            if (text[i] == '"') quoted = !quoted;
            if (!quoted && text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                pieces.push_back(piece);
                piece.clear();
                ++i;
                continue;
            }
            piece += text[i];
        }
        pieces.push_back(piece);
    }
    for (const std::string& piece : pieces) addCommand(piece);
}

// Remembers one name only, which helps when a script asks for the same value repeatedly. An empty
// name is looked up each time, because an empty cachedValueName means that nothing is cached yet.
int SkinScript::getSkinInterfaceValueCached(const std::string& valueName) {
    if (valueName != cachedValueName || cachedValueName.empty()) {
        cachedValueName = valueName;
        cachedValueCode = skinInterface ? skinInterface->getValue(valueName) : 0;
    }
    return cachedValueCode;
}

// Splits at the first operator of the list that occurs anywhere and evaluates the pieces
// recursively, so the operators listed first bind loosest: "2+3*4" splits at the star into 5 and 4
// and gives 20, and "10-2+3" splits at the plus into 8 and 3 and gives 11. There are no
// parentheses.
double SkinScript::scriptEval(const std::string& text) {
    static const char ops[4] = {'*', '/', '+', '-'};
    for (char op : ops) {
        if (text.find(op) == std::string::npos) continue;
        const std::vector<std::string> parts = strsplit(text, std::string(1, op), -1);
        double result = parts.empty() ? 0 : scriptEval(parts[0]);
        for (size_t i = 1; i < parts.size(); ++i) {
            const double v = scriptEval(parts[i]);
            if (op == '*') result *= v;
            else if (op == '/') result /= v;
            else if (op == '+') result += v;
            else result -= v;
        }
        return result;
    }
    return strToDbl(text);
}

// The player and value placeholders go first, so a skin variable cannot take over these two names.
// Without a skin, other variables become empty text.
void SkinScript::replaceVars(std::string& text, int player, double value) {
    text = strreplace(text, "%player%", intToStr(player));
    text = strreplace(text, "%value%", dblToStr(value));
    Skin* skin = skinInterface ? skinInterface->skin : nullptr;
    size_t position = 0;
    // A variable whose text contains its own name would expand forever without the count. The size
    // is tested before each expansion, so the last insertion can still carry the text past the
    // limit.
    for (int expansions = 0; expansions < kMaxExpansions && text.size() <= kMaxExpandedText; ++expansions) {
        const size_t open = text.find('%', position);
        if (open == std::string::npos) return;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) return;
        const std::string variable = text.substr(open + 1, close - open - 1);
        text.replace(open, close - open + 1, skin ? skin->getVariable(variable) : std::string());
        position = open; // the inserted text is searched again
    }
}

bool SkinScript::condition(const std::string& textIn) {
    std::string text = textIn;
    // The two-character operators come first; otherwise "bpm>=120" would split at ">" and leave
    // "=120" as the right side.
    static const char* const operators[5] = {">=", "<=", ">", "<", "="};
    int op = -1;
    double right = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t at = text.find(operators[i]);
        if (at == std::string::npos) continue;
        right = scriptEval(text.substr(at + std::string(operators[i]).size()));
        text = text.substr(0, at);
        op = i;
        break;
    }
    const std::vector<std::string> parts = strsplit(text, ",", -1);
    const std::string valueName = parts.empty() ? std::string() : strtrim(parts[0]);
    const std::string specifier = parts.size() > 1 ? strtrim(parts[1]) : std::string();
    // The player defaults to 0 here, not to the player of the run.
    const int player = parts.size() > 2 ? strToInt(parts[2]) : 0;
    if (op >= 0) {
        double left = scriptEval(valueName);
        // A left side that evaluates to 0 is looked up as a value name, while a nonzero number is
        // compared directly: "5>3" never asks the interface. The right side is only ever evaluated
        // as arithmetic.
        if (left == 0 && skinInterface)
            left = skinInterface->getValueDbl(getSkinInterfaceValueCached(valueName), &specifier, player);
        switch (op) {
        case 0: return left >= right;
        case 1: return left <= right;
        case 2: return left > right;
        case 3: return left < right;
        default: return left == right;
        }
    }
    if (valueName == "1" || valueName == "1.0") return true;
    if (valueName.empty() || valueName == "0") return false;
    return skinInterface &&
           skinInterface->getValueBool(getSkinInterfaceValueCached(valueName), &specifier, player, nullptr);
}

// Plays a left-button click on a temporary button that carries the value, specifier and player.
// The line argument must be the index the tokens came from, because the specifier stored by
// addCommand is found by it.
void SkinScript::click(const std::vector<std::string>& t, int line, bool release) {
    if (!skinInterface || t.size() < 2) return;
    const size_t comma = t[1].find(',');
    const std::string valueName = strtrim(t[1].substr(0, comma));
    std::string specifier = comma == std::string::npos ? std::string() : strtrim(t[1].substr(comma + 1));
    if (!clickSpecifiers[size_t(line)].empty()) specifier = clickSpecifiers[size_t(line)];
    int player = t.size() > 2 ? strToInt(t[2]) : 0;
    if (player < 0) player = 0;
    SkinObject button;
    button.specifier = specifier;
    button.value = getSkinInterfaceValueCached(valueName);
    button.player = player;
    button.type = SKINTYPE_BUTTON;
    skinInterface->handleMouseClick(&button, 0, 0, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, nullptr, player, release);
}

// Lower-cases the name first so that "Script:" in any letter case is refused too. "." and ".."
// hold no separator but name folders, so they are tested separately.
bool SkinScript::linkMayRunScript(const std::string& scriptName) {
    return !scriptName.empty() && !isLeft(strtolower(scriptName), "script:") &&
           scriptName.find_first_of("/\\") == std::string::npos && scriptName != "." && scriptName != "..";
}

void SkinScript::refuseForLink(const std::string& what) {
    if (linkRefusals_++ == 0) firstLinkRefusal_ = what;
}

// Reading also resets, so each refusal is reported once. The first pointer may be null.
unsigned SkinScript::takeLinkRefusals(std::string* first) {
    const unsigned count = linkRefusals_;
    if (first) *first = count > 0 ? firstLinkRefusal_ : std::string();
    linkRefusals_ = 0;
    firstLinkRefusal_.clear();
    return count;
}

// Comparing before subtracting keeps the unsigned remainder from wrapping. On failure the
// remainder drops to 0, so the runs that started this one fail at their next line as well and the
// whole chain unwinds. A line of 36 characters costs 36 + 64 = 100 bytes, so 655 such lines fit
// into one run.
bool SkinScript::spendBudget(size_t bytes) {
    if (bytes <= budgetLeft_) {
        budgetLeft_ -= bytes;
        return true;
    }
    budgetLeft_ = 0;
    if (!budgetReported_) {
        budgetReported_ = true;
        std::fprintf(stderr, "Skin script %s: a run was stopped after %zu bytes of commands\n", name.c_str(),
                     kRunBudget);
    }
    return false;
}

void SkinScript::executeScript(bool release, int player, bool single, double value, int startLine) {
    if (player < 0 || player > 3 || !skinInterface || nesting_ >= kMaxNesting) return;
    // Only the outermost run fills the budget; nested runs spend what is left of it.
    if (nesting_ == 0) budgetLeft_ = kRunBudget;
    const int p = player;
    const double now = timeGetExactTime();
    // The mode is -1 before any section header, 0 in the keydown section and 1 in the keyup
    // section. A single run starts as if already inside keydown.
    int mode = single ? 0 : -1;
    double start = now;
    bool linkRun = forLink || linkRuns_ > 0;
    if (startLine == 0) {
        ++runCount[p];
        // While a run of this player is waiting, the saved values belong to it, so a new run must
        // not overwrite them.
        if (waitUntil[p] == 0) {
            savedRelease[p] = release;
            savedPlayer[p] = p;
            savedSingle[p] = single;
            savedValue[p] = value;
            savedMode[p] = mode;
            savedForLink[p] = false;
        }
    } else {
        // Counts on from the time the wait was due, not from now, so late resumes do not add up: a
        // wait due at 1100 and resumed at 1112 makes a following wait of 100 ms due at 1200.
        start = waitUntil[p] > 0 ? waitUntil[p] : now;
        waitUntil[p] = 0;
        resumeLine[p] = 0;
        mode = savedMode[p];
        linkRun = linkRun || savedForLink[p];
        savedForLink[p] = false;
    }
    // Runs in progress, and of them those for the link, until this one ends.
    struct tRunScope {
        bool link;
        // The destructor undoes the counts on every way out of the run, including an exception.
        tRunScope(bool forTheLink) : link(forTheLink) {
            ++nesting_;
            if (link) ++linkRuns_;
        }
        ~tRunScope() {
            if (link) --linkRuns_;
            --nesting_;
        }
    } scope(linkRun);
    // Counts the refusal as a side effect, so call it only where the command would otherwise act.
    auto refused = [&](const std::string& what) {
        if (linkRun) refuseForLink(what);
        return linkRun;
    };
    stopRequested[p] = false;
    Skin* skin = skinInterface->skin;

    for (int i = std::max(0, startLine); i < int(lines.size()); ++i) {
        if (stopRequested[p]) break;
        std::string text = lines[size_t(i)];
        if (!spendBudget(kLineCost + text.size())) break;
        if (hasVariables[size_t(i)]) {
            const size_t before = text.size();
            replaceVars(text, p, value);
            // Text added by variables is paid for too; text that shrinks is not refunded.
            if (text.size() > before && !spendBudget(text.size() - before)) break;
        }
        std::vector<std::string> t = tokens(text);
        // Conditions can be chained: "if a if b click x" drops two tokens for each one that holds
        // and ends as "click x". The first that fails turns the line into "nop".
        while (t.size() >= 3 && (t[0] == "if" || t[0] == "ifnot")) {
            const bool holds = condition(t[1]);
            if ((t[0] == "if") == holds) {
                t.erase(t.begin(), t.begin() + 2);
            } else {
                t[0] = "nop";
                break;
            }
        }
        if (t.empty()) continue;
        // Refers into t, so t must not be changed for the rest of this pass.
        const std::string& command = t[0];
        const bool pressRun = !release;
        // gated also admits a press run outside any section, so a script without headers sets its
        // values once, on press. inSection needs the section that matches the run.
        const bool gated = (pressRun && (mode == -1 || mode == 0)) || (release && mode == 1);
        const bool inSection = (pressRun && mode == 0) || (release && mode == 1);
        // Commands that set or read values fall back to player 0; wait, stopscript and
        // executescript fall back to the run's player.
        auto playerArg = [&](size_t index, int fallback) { return t.size() > index ? strToInt(t[index]) : fallback; };

        if (command == "keydown:") {
            if (pressRun) {
                mode = 0;
            } else if (!hasKeyUp) {
                break;
            } else {
                mode = 0;
                // Jumps forward only. A keyup section further up has already been passed, and
                // going back would repeat its commands.
                if (keyUpLine > i) i = keyUpLine;
            }
        } else if (command == "keyup:") {
            if (release) {
                mode = 1;
            } else if (!hasKeyDown) {
                break;
            } else {
                mode = 1;
                if (keyDownLine > i) i = keyDownLine;
            }
        } else if ((command == "setabs" || command == "setrel") && t.size() >= 3) {
            if (!gated) continue;
            const ValueToken v = valueToken(t[1]);
            const int code = skinInterface->getValue(v.name);
            const double number = scriptEval(t[2]);
            if (command == "setabs") skinInterface->setValueDbl(code, &v.specifier, playerArg(3, 0), number);
            else skinInterface->setValueDblRelative(code, &v.specifier, playerArg(3, 0), number);
        } else if (command == "setdefault" && t.size() >= 2) {
            if (!gated) continue;
            const ValueToken v = valueToken(t[1]);
            skinInterface->resetValue(skinInterface->getValue(strtrim(v.name)), &v.specifier, playerArg(2, 0));
        } else if (command == "click" && t.size() >= 2) {
            // Outside a section the script mirrors the button, press for press and release for
            // release. Inside one, the run comes only once per section, so it clicks down and up
            // at once.
            if (mode == -1) {
                click(t, i, release);
            } else if (inSection) {
                click(t, i, false);
                click(t, i, true);
            }
        } else if ((command == "clickdown" || command == "clickup") && t.size() >= 2) {
            if (inSection) click(t, i, command == "clickup");
        } else if (command == "wait" && t.size() >= 3) {
            if (!gated) continue;
            const double number = strToDbl(t[1]);
            const std::string& unit = t[2];
            // Chooses whose beat is measured; the wait itself is still stored for player p.
            const int waitPlayer = playerArg(3, p);
            double duration;
            if (unit == "ms") {
                duration = number;
            } else if (unit == "nextbeat" || unit == "nextmeasure") {
                duration = skinInterface->getValueDbl(getSkinInterfaceValueCached("timeremaining"), &unit, waitPlayer);
                // A number of 0 or less leaves the remaining time unscaled; 4 with 120 ms
                // remaining waits 480 ms.
                if (number > 0) duration *= number;
            } else {
                // Any other unit counts beats: 2 beats at 120 bpm are 2 * 60000 / 120 = 1000 ms.
                duration = number * 60000 /
                           skinInterface->getValueDbl(getSkinInterfaceValueCached("bpm"), nullptr, waitPlayer);
            }
            // Each player has one wait slot. A wait that is still pending gets replaced here and
            // will not resume, so its run is taken off the count.
            if (waitUntil[p] > 0) --runCount[p];
            resumeLine[p] = i + 1;
            waitUntil[p] = start + duration;
            savedMode[p] = mode;
            // Stays set if either the replaced wait or this run was for the link, so waiting
            // cannot lift the link's limits.
            savedForLink[p] = savedForLink[p] || linkRun;
            break;
        } else if (command == "stopscript" && t.size() >= 2) {
            if (skin) skin->stopScript(t[1], playerArg(2, p));
        } else if (command == "executescript" && t.size() >= 2) {
            if (!linkMayRunScript(t[1]) && refused("executescript " + t[1])) continue;
            SkinScript* script = skin ? skin->getScript(t[1]) : nullptr;
            const int target = playerArg(2, p);
            if (!script) continue;
            if (mode == -1) {
                script->executeScript(release, target, false, value, 0);
            } else if (inSection) {
                script->executeScript(false, target, false, value, 0);
                script->executeScript(true, target, false, value, 0);
            }
        } else if (command == "setvar" && t.size() >= 3) {
            if ((mode == -1 || inSection) && skin) skin->setVariable(t[1], t[2]);
        } else if (command == "setvar2" && t.size() >= 3) {
            if (!skin) continue;
            const ValueToken v = valueToken(t[2]);
            const int code = skinInterface->getValue(strtrim(v.name));
            const int valuePlayer = playerArg(3, 0);
            const std::string kind = t.size() > 4 ? t[4] : "text";
            std::string textValue;
            if (kind == "value") textValue = dblToStr(skinInterface->getValueDbl(code, &v.specifier, valuePlayer), 2);
            else if (kind == "valuerel")
                textValue = dblToStr(skinInterface->getValueDblRelative(code, &v.specifier, valuePlayer), 2);
            else if (kind == "boolean")
                textValue = skinInterface->getValueBool(code, &v.specifier, valuePlayer, nullptr) ? "1" : "0";
            else textValue = skinInterface->getValueStr(code, &v.specifier, valuePlayer);
            skin->setVariable(t[1], textValue);
        } else if (command == "setpersistent" && t.size() >= 2) {
            if (refused(command)) continue;
            if (skin) skin->setVariablePersistent(t[1], true, t.size() > 2 ? t[2] : std::string());
        } else if (command == "addtrigger" && t.size() >= 6) {
            if (!skin || refused(command)) continue;
            const ValueToken v = valueToken(t[4]);
            const int triggerPlayer = v.player.empty() ? p : strToInt(v.player);
            const enTriggerType kind =
                t[3] == "bool" ? TRIGGER_BOOL : t[3] == "string" ? TRIGGER_STRING : TRIGGER_NUMBER;
            // The tokens from the sixth on are joined with single spaces, so the trigger's script
            // may be written without quotes around it.
            std::string script = t[5];
            for (size_t k = 6; k < t.size(); ++k) script += " " + t[k];
            // Removing first keeps one trigger per name when a script is run again.
            skin->removeTrigger(t[1]);
            skin->addTrigger(new SkinScriptTrigger(skinInterface, t[1], skinInterface->getValue(strtrim(v.name)),
                                                   v.specifier, triggerPlayer, kind, script, strToInt(t[2])));
        } else if (command == "removetrigger" && t.size() >= 2) {
            if (skin && !refused(command)) skin->removeTrigger(t[1]);
        }
        // "nop", "loadskin", "loadsong", "loadvst" and unknown commands do nothing.
    }
}

namespace {
struct StatusToken {
    bool valid = false;
    int code = 0;
    std::string specifier;
    int player = 0;
    bool relative = false;
};
} // namespace

// Parses the status line anew on each call, because its variables may have changed. "status
// volume,main 2 valuerel" gives the value volume, specifier main, player 2 and relative; without a
// player token the caller's player is used. The result stays invalid without a status line, an
// interface or a second token.
static StatusToken statusOf(SkinScript& script, int player) {
    StatusToken s;
    if (script.statusLine.empty() || !script.skinInterface) return s;
    std::string text = script.statusLine;
    script.replaceVars(text, player, 0);
    const std::vector<std::string> t = strsplitquotes(text, " ", "\"", false, true);
    if (t.size() < 2) return s;
    const std::vector<std::string> parts = strsplit(t[1], ",", -1);
    s.code = script.skinInterface->getValue(parts.empty() ? std::string() : strtrim(parts[0]));
    s.specifier = parts.size() > 1 ? strtrim(parts[1]) : std::string();
    s.player = t.size() > 2 ? strToInt(t[2]) : player;
    s.relative = t.size() > 3 && t[3] == "valuerel";
    s.valid = true;
    return s;
}

std::string SkinScript::getValueStr(int player) {
    const StatusToken s = statusOf(*this, player);
    return s.valid ? skinInterface->getValueStr(s.code, &s.specifier, s.player) : std::string();
}

// The relative reading is used when either the caller or the status line asks for it.
double SkinScript::getValueDbl(int player, bool relative) {
    const StatusToken s = statusOf(*this, player);
    if (!s.valid) return 0;
    if (s.relative || relative) return skinInterface->getValueDblRelative(s.code, &s.specifier, s.player);
    return skinInterface->getValueDbl(s.code, &s.specifier, s.player);
}

bool SkinScript::getValueBool(int player) {
    const StatusToken s = statusOf(*this, player);
    return s.valid && skinInterface->getValueBool(s.code, &s.specifier, s.player, nullptr);
}
