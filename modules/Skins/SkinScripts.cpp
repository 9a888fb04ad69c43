// The skin's scripts and triggers (see Skin.h). Main thread.
#include "Skin.h"

#include "PlatformIndependent.h"
#include "SkinScript.h"
#include "SkinScriptTrigger.h"
#include "modTools.h"

// Keeps the skin's scripts and triggers and drives both from handleTriggers, which first resumes
// scripts whose wait is over and then checks the triggers. getScript returns a script already held
// under that exact name, else creates one from the skin folder, a "script:" name or a plain path,
// in that order; null means none matched. The counter triggerPass delays deletion while triggers
// are being checked.
SkinScript* Skin::getScript(const std::string& name) {
    for (SkinScript* script : scripts)
        if (script->name == name) return script;
    SkinScript* script = nullptr;
    if (!name.empty() && isRegularFile(skinFolder + name))
        script = new SkinScript(skinInterface, skinFolder + name, name);
    else if (isLeft(name, "script:"))
        script = new SkinScript(skinInterface, name);
    else if (!name.empty() && isRegularFile(name))
        script = new SkinScript(skinInterface, name, name);
    if (script) scripts.push_back(script);
    return script;
}

// A name already held wins: the existing script comes back and the new text is ignored.
SkinScript* Skin::addScript(const std::string& name, const std::string& text) {
    for (SkinScript* script : scripts)
        if (script->name == name) return script;
    SkinScript* script = new SkinScript(skinInterface, name);
    script->initFromString(text);
    scripts.push_back(script);
    return script;
}

void Skin::stopScript(const std::string& name, int player) {
    if (player < 0 || player > 3) return;
    for (SkinScript* script : scripts) {
        if (script->name != name) continue;
        // A waiting run still counts in runCount, so it is taken off here: with runCount 1 and
        // resumeLine 12 the count drops to 0, and handleTriggers no longer resumes it.
        const bool waiting = script->resumeLine[player] > 0;
        if (waiting) --script->runCount[player];
        if (waiting || script->runCount[player] > 0) {
            script->resumeLine[player] = 0;
            script->waitUntil[player] = 0;
            script->stopRequested[player] = true;
        }
    }
}

void Skin::addTrigger(SkinScriptTrigger* trigger) {
    if (trigger) triggers.push_back(trigger);
}

void Skin::removeTrigger(const std::string& name) {
    for (size_t i = 0; i < triggers.size();) {
        if (!strIsEqualCI(triggers[i]->name, name) || triggers[i]->removed) {
            ++i;
            continue;
        }
        if (triggerPass > 0) {
            // A check may be using it: marked now, freed after the pass.
            triggers[i]->removed = true;
            ++i;
            continue;
        }
        delete triggers[i];
        // The last trigger fills the gap and i stays put so that it is examined too; list order is
        // not kept.
        triggers[i] = triggers.back();
        triggers.pop_back();
    }
}

void Skin::handleTriggers() {
    const double now = timeGetExactTime();
    for (size_t s = 0; s < scripts.size(); ++s) {
        SkinScript* script = scripts[s];
        for (int p = 0; p < 4; ++p)
            if (script->runCount[p] > 0 && script->waitUntil[p] > 0 && now > script->waitUntil[p])
                script->executeScript(script->savedRelease[p], script->savedPlayer[p], script->savedSingle[p],
                                      script->savedValue[p], script->resumeLine[p]);
    }
    ++triggerPass;
    // Triggers a script adds during the pass are checked later in it.
    for (size_t i = 0; i < triggers.size(); ++i) {
        SkinScriptTrigger* trigger = triggers[i];
        if (trigger->removed) continue;
        trigger->handleTrigger();
        // Exactly 0 ends a trigger; a negative count keeps it. The pointer outlives a
        // removeTrigger call made during the check, which only marks while triggerPass is above 0.
        if (trigger->runsLeft == 0) trigger->removed = true;
    }
    --triggerPass;
    // A nested call leaves the deletion to the outermost pass, whose loop still indexes the list.
    if (triggerPass > 0) return;
    for (size_t i = 0; i < triggers.size();) {
        if (!triggers[i]->removed) {
            ++i;
            continue;
        }
        delete triggers[i];
        triggers[i] = triggers.back();
        triggers.pop_back();
    }
}
