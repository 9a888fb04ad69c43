// Script triggers (see SkinScriptTrigger.h).
#include "SkinScriptTrigger.h"

#include "Skin.h"
#include "SkinInterface.h"
#include "SkinScript.h"

// Turns a change of one watched value into a run of an inline script. The constructor stores the
// starting reading in the watched field that fits the kind, and handleTrigger compares each new
// reading with that field and then replaces it. Without an interface neither reads anything.
SkinScriptTrigger::SkinScriptTrigger(SkinInterface* ui, const std::string& triggerName, int valueCode,
                                     const std::string& valueSpecifier, int valuePlayer, enTriggerType triggerKind,
                                     const std::string& script, int runs)
    : skinInterface(ui), name(triggerName), runsLeft(runs), value(valueCode), specifier(valueSpecifier),
      player(valuePlayer), scriptName("script:" + script), kind(triggerKind) {
    if (!ui) return;
    if (kind == TRIGGER_BOOL) watchedBool = ui->getValueBool(value, &specifier, player, nullptr);
    else if (kind == TRIGGER_STRING) watchedText = ui->getValueStr(value, &specifier, player);
    else watchedNumber = ui->getValueDbl(value, &specifier, player);
}

void SkinScriptTrigger::handleTrigger() {
    if (!skinInterface) return;
    bool changed = false;
    if (kind == TRIGGER_BOOL) {
        const bool now = skinInterface->getValueBool(value, &specifier, player, nullptr);
        changed = now != watchedBool;
        watchedBool = now;
    } else if (kind == TRIGGER_STRING) {
        const std::string now = skinInterface->getValueStr(value, &specifier, player);
        changed = now != watchedText;
        watchedText = now;
    } else if (kind == TRIGGER_NUMBER) {
        const double now = skinInterface->getValueDbl(value, &specifier, player);
        changed = !(now == watchedNumber); // NaN differs from itself
        watchedNumber = now;
    }
    // The new reading is already stored, so a change the script itself makes to the value counts
    // as a difference at the next check.
    if (!changed) return;
    if (Skin* skin = skinInterface->skin)
        if (SkinScript* script = skin->getScript(scriptName)) script->executeScript(false, player, true, 0, 0);
    // Counts the change even when no script was found. The object is touched after the script
    // returned, so it must outlive a script that removes its own trigger.
    --runsLeft;
}
