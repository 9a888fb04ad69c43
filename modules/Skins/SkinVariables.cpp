// Skin variables: named texts that scripts and the base values read and
// write; the persistent ones travel in the settings file (see Skin.h).
// Main thread.
#include "Skin.h"

#include "modTools.h"

namespace {

// Values and names go into the settings file escaped, so a song title copied
// into a variable cannot add elements to it.
std::string escape(const std::string& text) {
    return strreplace(strreplace(strreplace(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

std::string unescape(const std::string& text) {
    return strreplace(strreplace(strreplace(text, "&lt;", "<"), "&gt;", ">"), "&amp;", "&");
}

} // namespace

void Skin::setVariable(const std::string& name, const std::string& value) {
    for (tVariable& variable : variables)
        if (variable.name == name) {
            variable.value = value;
            return;
        }
    variables.push_back({name, value, false});
}

void Skin::setVariablePersistent(const std::string& name, bool persistent, const std::string& initialValue) {
    for (tVariable& variable : variables)
        if (variable.name == name) {
            variable.persistent = persistent;
            return;
        }
    variables.push_back({name, initialValue, persistent});
}

std::string Skin::getVariable(const std::string& name) {
    if (lastVariableIndex < variables.size() && strIsEqualCI(variables[lastVariableIndex].name, name))
        return variables[lastVariableIndex].value;
    for (size_t i = 0; i < variables.size(); ++i)
        if (strIsEqualCI(variables[i].name, name)) {
            lastVariableIndex = i;
            return variables[i].value;
        }
    return std::string();
}

std::string Skin::getVariablesXML() const {
    std::string text;
    for (const tVariable& variable : variables)
        if (variable.persistent)
            text += "<VARIABLE><NAME>" + escape(variable.name) + "</NAME><VALUE>" + escape(variable.value) +
                    "</VALUE></VARIABLE>";
    return text;
}

void Skin::initVariablesFromXML(const std::string& text) {
    std::string lower = strtolower(text);
    for (const std::string& element : getXMLElementsCIFast(text, lower, "variable")) {
        std::string elementLower = strtolower(element);
        setVariable(unescape(getXMLElementCIFast(element, elementLower, "name", std::string())),
                    unescape(getXMLElementCIFast(element, elementLower, "value", std::string())));
    }
}
