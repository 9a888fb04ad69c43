// HIDDevice: reading and writing mapping files, and the pattern writer for
// patterns of no object. See HIDDevice.h.
//
// A mapping file is XML-like text read by case-insensitive element search
// (modTools.h): no parser, no attributes, nothing escaped, an absent element
// reads as empty. It is outside input: its size and the number of objects
// built from it are bounded, and every block is found by a forward search,
// so reading takes time in proportion to the file. A damaged file
// (xmlfiles::fileDamage) is not read at all.
#include "HIDCharacter.h"
#include "HIDDevice.h"
#include "HIDDisplay.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinScript.h"
#include "SkinVocabulary.h"
#include "modTools.h"

#include <cstdio>

namespace {

const char* const kStartupScriptName = "startup.djscript";

struct tKindName {
    enHIDType kind;
    const char* name;
};
constexpr tKindName kKindNames[] = {{HIDTYPE_MIDI, "midi"}, {HIDTYPE_KEYBOARD, "keyboard"}, {HIDTYPE_HID, "hid"}};

// The whole file, or "" when it is missing, unreadable or too large.
std::string readMappingFile(const std::string& path, bool* tooLarge) {
    int64_t size = 0;
    FILE* file = fileOpen(path, "rb", &size);
    if (!file)
        return std::string();
    std::fclose(file);
    if (size > HIDDevice::maxMappingFileBytes) {
        if (tooLarge)
            *tooLarge = true;
        return std::string();
    }
    return readFileContents(path);
}

// A block's content as the writer puts it back after its own "<TAG>\n": one
// line break at its start belongs to the tag line, so saving a saved file
// again gives the same text.
std::string blockContent(const std::string& content) {
    return content.compare(0, 1, "\n") == 0 ? content.substr(1) : content;
}

// The blocks that precede the tab groups, each found from the end of the
// one before; displays only after the last script or character mapping.
struct tLeadingBlocks {
    std::string descriptor;
    std::vector<std::string> scripts;
    std::vector<std::string> mappings;
    std::vector<std::string> displays;
};

tLeadingBlocks findLeadingBlocks(const std::string& text, std::string& lower) {
    tLeadingBlocks blocks;
    blocks.descriptor = getXMLElementCIFast(text, lower, "descriptor", std::string());
    size_t lastEnd = 0;
    for (auto [name, list] : {std::pair{"script", &blocks.scripts}, std::pair{"character-mapping", &blocks.mappings}}) {
        size_t pos = 0, end = 0;
        while (pos <= text.size()) {
            end = std::string::npos;
            std::string block = getXMLElementCIFast(text, lower, name, pos, &end);
            if (end == std::string::npos)
                break;
            list->push_back(std::move(block));
            lastEnd = std::max(lastEnd, end);
            pos = end;
        }
    }
    size_t pos = lastEnd;
    while (pos <= text.size()) {
        size_t end = std::string::npos;
        std::string block = getXMLElementCIFast(text, lower, "character-display", pos, &end);
        if (end == std::string::npos)
            break;
        blocks.displays.push_back(std::move(block));
        pos = end;
    }
    return blocks;
}

} // namespace

bool HIDDevice::reserveMappingObject() {
    if (mappingObjects >= maxMappingObjects)
        return false;
    ++mappingObjects;
    return true;
}

bool HIDDevice::loadDevice(const std::string& path) {
    bool tooLarge = false;
    std::string fileText = readMappingFile(path, &tooLarge);
    if (tooLarge && skinInterface)
        skinInterface->log("controller mapping too large, not read (" + path + ")");
    sourcePath = path;
    // A damaged file would map some controls wrongly or not at all without
    // a word: it is not read, and the caller tells what serves instead.
    loadError.clear();
    if (const std::string damage = xmlfiles::fileDamage(fileText); !damage.empty()) {
        loadError = "the mapping file " + path + " " + damage;
        fileText.clear();
    }
    readMapping(fileText);
    if (mappingObjects >= maxMappingObjects && skinInterface)
        skinInterface->log("controller mapping holds too many objects, the rest is left out (" + path + ")");
    return !fileText.empty();
}

void HIDDevice::readMapping(const std::string& fileText) {
    if (fileText.size() > static_cast<size_t>(maxMappingFileBytes)) {
        readMapping(std::string());
        return;
    }
    std::string lower = strtolower(fileText);

    name = getXMLElementCIFast(fileText, lower, "name", std::string());
    const std::string typeText = strtolower(getXMLElementCIFast(fileText, lower, "type", std::string()));
    for (const tKindName& entry : kKindNames)
        if (typeText == entry.name)
            kind = entry.kind;
    valueRange = kind == HIDTYPE_HID ? 256.0 : 128.0;

    const tLeadingBlocks blocks = findLeadingBlocks(fileText, lower);
    {
        std::string descriptorLower = strtolower(blocks.descriptor);
        auto element = [&](const char* key) {
            return getXMLElementCIFast(blocks.descriptor, descriptorLower, key, std::string());
        };
        descriptor.manufacturer = element("manufacturer");
        descriptor.model = element("model");
        descriptor.inputName = element("input_endpoint_name");
        descriptor.outputName = element("output_endpoint_name");
        midiOutDelay = strToInt(getXMLElementCIFast(blocks.descriptor, descriptorLower, "midioutdelay", "0"));
        connectName = descriptor.inputName;
    }

    auto* defaultGroup = new HIDTabGroup(skinInterface);
    auto* defaultTab = new HIDTab(skinInterface);
    defaultGroup->tabs.push_back(defaultTab);
    tabGroups.push_back(defaultGroup);

    delete startupScript;
    startupScript = nullptr;
    size_t scriptCount = 0;
    for (const std::string& block : blocks.scripts) {
        if (++scriptCount > maxScriptBlocks)
            break;  // the skin looks each new script's name up among its own
        std::string blockLower = strtolower(block);
        const std::string scriptName = getXMLElementCIFast(block, blockLower, "name", std::string());
        const std::string content = getXMLElementCIFast(block, blockLower, "content", std::string());
        if (strIsEqualCI(scriptName, kStartupScriptName)) {
            delete startupScript;
            startupScript = new SkinScript(skinInterface, scriptName);
            startupScript->initFromString(content);
        } else if (skinInterface && skinInterface->skin) {
            skinInterface->skin->addScript(scriptName, content);
        }
    }
    // Objects and pattern tokens look these up by name, so their number is bounded.
    for (const std::string& block : blocks.mappings)
        if (characterMappings.size() < maxCharacterBlocks)
            characterMappings.push_back(new HIDCharacter(block));
    for (const std::string& block : blocks.displays)
        if (displays.size() < maxCharacterBlocks)
            displays.push_back(new HIDDisplay(this, block));

    // Tab groups: fastinputs groups in front (the one read last first), the
    // others after the default group in file order. What lies outside every
    // tabs block holds the default tab's objects.
    std::string rest;
    {
        size_t pos = 0;
        while (true) {
            const size_t open = lower.find("<tabs>", pos);
            if (open == std::string::npos)
                break;
            size_t end = std::string::npos;
            const std::string block = getXMLElementCIFast(fileText, lower, "tabs", open, &end);
            if (end == std::string::npos)
                break;
            rest.append(fileText, pos, open - pos);
            auto* group = new HIDTabGroup(block, skinInterface, this);
            if (group->fastInputs)
                tabGroups.insert(tabGroups.begin(), group);
            else
                tabGroups.push_back(group);
            pos = end;
        }
        rest.append(fileText, std::min(pos, fileText.size()), std::string::npos);
    }
    std::string restLower = strtolower(rest);
    for (std::string block : getXMLElementsCIFast(rest, restLower, "output")) {
        if (!reserveMappingObject())
            break;
        auto* object = new HIDObject(&block, skinInterface, this, false);
        if (object->value == SKINVALUE_DEVICECONNECT) {
            delete connectMessage;
            connectMessage = object;
        } else {
            defaultTab->outputs.push_back(object);
        }
    }
    for (std::string block : getXMLElementsCIFast(rest, restLower, "input_output")) {
        if (mappingObjects + 2 > maxMappingObjects)
            break;
        mappingObjects += 2;
        defaultTab->addInput(new HIDObject(&block, skinInterface, this, true));
        defaultTab->outputs.push_back(new HIDObject(&block, skinInterface, this, true));
    }
    for (std::string block : getXMLElementsCIFast(rest, restLower, "input")) {
        if (!reserveMappingObject())
            break;
        defaultTab->addInput(new HIDObject(&block, skinInterface, this, false));
    }
}

bool HIDDevice::saveDevice(const std::string& path) {
    const std::string source = sourcePath.empty() ? std::string() : readMappingFile(sourcePath, nullptr);
    const std::string xml = getMappingXML(source);
    if (!writeFileAtomic(path, xml.data(), xml.size()))
        return false;
    sourcePath = path;
    return true;
}

std::string HIDDevice::getMappingXML(const std::string& source) const {
    std::string sourceLower = strtolower(source);
    const tLeadingBlocks blocks = findLeadingBlocks(source, sourceLower);

    std::string xml = "<DEVICE>\n\t<NAME>" + name + "</NAME>\n";
    for (const tKindName& entry : kKindNames)
        if (kind == entry.kind)
            xml += std::string("\t<TYPE>") + entry.name + "</TYPE>\n";
    xml += "\t<DESCRIPTOR>\n" + blockContent(blocks.descriptor) + "</DESCRIPTOR>\n";
    for (const std::string& block : blocks.scripts)
        xml += "\t<SCRIPT>\n" + blockContent(block) + "</SCRIPT>\n";
    for (const std::string& block : blocks.mappings)
        xml += "\t<CHARACTER-MAPPING>\n" + blockContent(block) + "</CHARACTER-MAPPING>\n";
    for (const std::string& block : blocks.displays)
        xml += "\t<CHARACTER-DISPLAY>\n" + blockContent(block) + "</CHARACTER-DISPLAY>\n";
    for (const HIDTabGroup* group : tabGroups)
        xml += group->getXML();
    // The connect message lives outside the groups; as a top-level output
    // it reads back as the connect message.
    if (connectMessage)
        xml += "\t<output>\n" + connectMessage->getXML() + "\t</output>\n";
    xml += "\n</DEVICE>";
    return xml;
}

std::string HIDDevice::intVectorToHex(const std::vector<int>& pattern, bool) const {
    return writeBytePattern(pattern, kind == HIDTYPE_KEYBOARD,
                            characterMappings.empty() ? nullptr : characterMappings.front());
}
