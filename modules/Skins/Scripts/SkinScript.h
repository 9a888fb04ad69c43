// SkinScript: one skin script, a list of command lines that set and click
// values of the skin vocabulary, branch on conditions, wait milliseconds or
// beats, keep variables and install triggers. Every value goes through the
// skin interface by name, specifier and player.
//
// Scripts come from skins, controller mappings and inline texts, so runs are
// bounded: they nest at most kMaxNesting deep, variable replacement stops
// after kMaxExpansions expansions or kMaxExpandedText bytes, a run for a
// player outside 0-3 is refused, and one run, with the runs it starts,
// handles at most kRunBudget bytes of command lines (a script that starts
// itself twice would otherwise run 2^32 times).
//
// A run on behalf of the lighting link (a script made for it, every run such
// a run starts, and such a run's rest after a wait) acts only where the link
// may: while one is in progress runningForLink() is true, and the
// application's skin interface refuses every value the link may not use.
// Here such a run refuses the commands that outlive it or reach files: it
// adds, removes and keeps nothing (addtrigger, removetrigger, setpersistent)
// and runs only the skin's own scripts by name (no inline text, no path).
// Every refusal is counted for the link to tell (takeLinkRefusals).
//
// Threads: main thread (input, value setting, the per-frame trigger and
// resume step). Times are milliseconds of the program clock.
#pragma once

#include <string>
#include <vector>

class SkinInterface;

class SkinScript {
public:
    static constexpr int kMaxNesting = 32;
    static constexpr int kMaxExpansions = 64;
    static constexpr size_t kMaxExpandedText = 64 * 1024;
    static constexpr long kMaxScriptFile = 1 << 20;
    // Each line of a run counts its text (after variable replacement) and
    // kLineCost more, so a run handles at most kRunBudget / kLineCost lines;
    // a run that reaches the budget ends as if stopped, with the runs that
    // started it.
    static constexpr size_t kRunBudget = 64 * 1024;
    static constexpr size_t kLineCost = 64;

    // Reads a script file (regular files of at most 1 MiB; otherwise no lines).
    SkinScript(SkinInterface* skinInterface, const std::string& path, const std::string& name);
    // A script by name; "script:" followed by text is an inline script.
    SkinScript(SkinInterface* skinInterface, const std::string& name);
    virtual ~SkinScript() = default;
    SkinScript(const SkinScript&) = delete;
    SkinScript& operator=(const SkinScript&) = delete;

    void addCommand(std::string line);
    void initFromString(const std::string& text);
    // Runs from startLine for a player: release run or press run, or a
    // single run with a value.
    void executeScript(bool release, int player, bool single, double value, int startLine);
    // Runs for the lighting link (see above).
    static bool runningForLink() { return linkRuns_ > 0; }
    // A script name a link run may execute: one of the skin's own (no
    // "script:" text, no folder part).
    static bool linkMayRunScript(const std::string& name);
    // Counts a refusal; `what` names the command or value refused.
    static void refuseForLink(const std::string& what);
    // The refusals counted since the last call, and the first one's name.
    static unsigned takeLinkRefusals(std::string* first);
    // The state the status line names.
    std::string getValueStr(int player);
    double getValueDbl(int player, bool relative);
    bool getValueBool(int player);
    void replaceVars(std::string& text, int player, double value);
    static double scriptEval(const std::string& text);
    int getSkinInterfaceValueCached(const std::string& valueName);

    SkinInterface* skinInterface = nullptr; // not owned
    std::vector<std::string> lines;          // lower-cased command lines
    std::vector<bool> hasVariables;          // per line: needs replacement
    std::vector<std::string> clickSpecifiers; // per line: a click's specifier as written
    bool hasKeyUp = false;
    int keyUpLine = -1;
    bool hasKeyDown = false;
    int keyDownLine = -1;
    std::string cachedValueName;
    int cachedValueCode = 0;
    std::string path;
    std::string name;
    std::string statusLine;
    int runCount[4] = {0, 0, 0, 0};
    int resumeLine[4] = {0, 0, 0, 0};
    double waitUntil[4] = {0, 0, 0, 0};
    bool savedRelease[4] = {false, false, false, false};
    bool savedSingle[4] = {false, false, false, false};
    double savedValue[4] = {0, 0, 0, 0};
    int savedMode[4] = {0, 0, 0, 0};
    int savedPlayer[4] = {0, 0, 0, 0};
    bool stopRequested[4] = {false, false, false, false};
    bool forLink = false;                                  // a script a link client sent
    bool savedForLink[4] = {false, false, false, false};  // per player: the waiting run acts for the link

private:
    bool condition(const std::string& text);
    void click(const std::vector<std::string>& tokens, int line, bool release);
    bool spendBudget(size_t bytes);
    static int nesting_;         // runs in progress on the main thread, nested
    static int linkRuns_;        // of them, runs for the lighting link
    static unsigned linkRefusals_;
    static std::string firstLinkRefusal_;
    static size_t budgetLeft_;   // of the outermost run in progress
    bool budgetReported_ = false; // the budget's end was reported for this script
};
