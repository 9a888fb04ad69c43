// SkinScriptTrigger: watches one value (code, specifier, player) through the
// skin interface and runs an inline script each time it changes, for a
// number of changes (negative: until removed). Main thread.
#pragma once

#include <string>

class SkinInterface;

enum enTriggerType { TRIGGER_BOOL = 0, TRIGGER_STRING = 1, TRIGGER_NUMBER = 2 };

class SkinScriptTrigger {
public:
    // Reads the value once as the starting point; making a trigger never
    // runs its script.
    SkinScriptTrigger(SkinInterface* skinInterface, const std::string& name, int value, const std::string& specifier,
                      int player, enTriggerType kind, const std::string& script, int runs);
    virtual ~SkinScriptTrigger() = default;

    // Runs the script when the value differs from the one last seen.
    void handleTrigger();

    SkinInterface* skinInterface = nullptr;
    bool watchedBool = false;
    double watchedNumber = 0;
    std::string watchedText;
    std::string name;
    int runsLeft = 0;
    int value = 0;
    std::string specifier;
    int player = 0;
    std::string scriptName; // "script:" + the script text
    enTriggerType kind = TRIGGER_BOOL;
    bool removed = false;   // removed while a check was using it; freed after the check
};
