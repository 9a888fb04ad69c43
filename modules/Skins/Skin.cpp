// The skin's resources: picture cache, image references, fonts and colours
// (see Skin.h).
#include "Skin.h"

#include "DesktopServices.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "SkinColor.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinScript.h"
#include "SkinScriptTrigger.h"
#include "SkinWindow.h"
#include "modTools.h"

// Finds, builds and keeps the pictures, fonts and colours that a skin's windows share. A picture
// reference resolves to an image element or, through loadPicture, to a file whose decoded picture
// stays cached; fonts are made on demand, and colours are looked up by name or computed from text.
// Lookups and additions in the picture and font lists take this lock, which has to be recursive
// because getFontHandle calls addFont while holding it. The constructor links the skin to its
// interface, and the destructor undoes that link after freeing the resources.
std::recursive_mutex cs_windowCreation;

Skin::Skin(SkinInterface* owner) : skinInterface(owner) {
    if (owner) owner->skin = this;
    nbCores = getNbCores();
}

// closeSkin runs first, and the loops then delete what the lists still hold. The interface's
// pointer is cleared only while it still names this skin, so deleting an old skin does not unhook
// a newer one.
Skin::~Skin() {
    closeSkin();
    for (SkinWindow* window : windows) delete window;
    for (SkinImageRef* ref : imageElements) delete ref;
    for (SkinFont* font : fonts) delete font;
    for (CPicture* picture : pictureCache) delete picture;
    for (auto* list : {&colors, &songColors, &genreColors})
        for (SkinColor* color : *list) delete color;
    for (SkinScriptTrigger* trigger : triggers) delete trigger;
    for (SkinScript* script : scripts) delete script;
    if (skinInterface && skinInterface->skin == this) skinInterface->skin = nullptr;
}

namespace {

// The folder that holds a folder ("a/b/skin/" gives "a/b/"); "" when none.
std::string parentFolder(const std::string& folder) {
    // Trailing slashes go first; otherwise the last slash found would be the folder's own end, and
    // "a/b/skin/" would give itself back.
    std::string path = folder;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

CPicture* Skin::loadPicture(const std::string& pictureName) {
    if (pictureName.empty()) return nullptr;
    const std::string name = strreplace(pictureName, "\\", "/");
    static const char* const extensions[] = {".png", ".jpg", ".gif", ".bmp"};
    std::vector<std::string> candidates;
    const std::string beside = parentFolder(skinFolder);
    for (const std::string& folder : {skinFolder, beside})
        for (const char* extension : extensions) candidates.push_back(folder + name + extension);
    // With the skin in "a/b/skin/", beside is "a/b/" and this candidate lies in "a/support/".
    candidates.push_back(parentFolder(beside) + "support/" + name + ".png");
    const std::string programFolder = skinInterface ? skinInterface->programFolder : SkinInterface::getCurDir();
    candidates.push_back(programFolder + "/support/" + name + ".png");

    std::string path;
    for (const std::string& candidate : candidates)
        if (FileExist(candidate)) {
            path = candidate;
            break;
        }
    if (path.empty()) return nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
        for (size_t i = 0; i < pictureKeys.size(); ++i)
            if (pictureKeys[i] == path) return pictureCache[i];
    }
    CPicture* picture = new CPicture();
    picture->load(path); // a picture that fails to decode stays cached, empty
    std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
    // Both lists grow under one lock, since the lookup above uses an index into pictureKeys to
    // pick from pictureCache.
    pictureCache.push_back(picture);
    pictureKeys.push_back(path);
    return picture;
}

SkinImageRef* Skin::getImageRef(const std::string& text, float, float) {
    if (text.empty()) return nullptr;
    std::string lower = strtolower(text);
    auto byName = [&](const std::string& name) -> SkinImageRef* {
        for (SkinImageRef* element : imageElements)
            if (strIsEqualCI(element->name, name)) return new SkinImageRef(element->picture, element->rect);
        return nullptr;
    };
    const std::string name = getXMLElementCIFast(text, lower, "name", std::string());
    // A name that matches no element gives null at once; a "file" in the same text is then not
    // tried.
    if (!name.empty()) return byName(name);
    const std::string file = getXMLElementCIFast(text, lower, "file", std::string());
    if (!file.empty()) {
        CPicture* picture = loadPicture(file);
        if (!picture) return nullptr;
        SkinImageRef* ref = new SkinImageRef();
        ref->picture = picture;
        ref->rect->x1 = ref->rect->y1 = 0;
        ref->rect->x2 = ref->rect->width = float(picture->width);
        ref->rect->y2 = ref->rect->height = float(picture->height);
        return ref;
    }
    return byName(text);
}

SkinFont* Skin::addFont(const std::string& text) {
    SkinFont* font = new SkinFont(text);
    std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
    fonts.push_back(font);
    return font;
}

SkinFont* Skin::getFontHandle(const std::string& fontName) {
    std::lock_guard<std::recursive_mutex> lock(cs_windowCreation);
    std::string wanted = strtolower(fontName);
    if (wanted.empty()) wanted = "default";
    for (SkinFont* font : fonts)
        if (strtolower(font->name) == wanted) return font;
    // Only this exact spelling creates the bold font, while the search above ignores case:
    // "DefaultBold" finds an existing one but otherwise gets the default font.
    if (fontName == "defaultbold") return addFont("<name>defaultbold</name><bold>yes</bold>");
    for (SkinFont* font : fonts)
        if (strtolower(font->name) == "default") return font;
    return addFont("<name>default</name>");
}

uint32_t Skin::getColor(const std::string& text) {
    std::string lower = strtolower(text);
    auto component = [&](const char* element) {
        const int v = strToInt(getXMLElementCIFast(text, lower, element, std::string("0")));
        return uint32_t(v > 255 ? 255 : v);
    };
    // A nonempty "r" decides that the text is a colour element; a missing "g" or "b" then counts
    // as 0. Red 255, green 128 and blue 0 give 128 * 256 + 255 = 33023.
    if (!getXMLElementCIFast(text, lower, "r", std::string()).empty())
        return component("b") * 65536u + component("g") * 256u + component("r");

    std::string name = getXMLElementCIFast(text, lower, "name", std::string());
    if (name.empty()) name = strtrim(text);
    name = strtolower(name);
    for (SkinColor* color : colors)
        if (strtolower(color->name) == name) return color->color;

    // Skin colours were tried first, so a skin colour whose name looks like this wins. The digits
    // form the word as it stands, without swapping: "#0000ff" gives 255, which is red in this
    // layout. Reading stops at the first other character.
    if (!text.empty() && text[0] == '#') {
        uint32_t word = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else break;
            word = word * 16u + uint32_t(digit);
        }
        return word;
    }
    return 0;
}

void Skin::readGenreColors(const std::string& path) {
    const std::string text = readFileContents(path);
    std::string lower = strtolower(text);
    // The file is an XML document: a genre named "Drum & Bass" is written
    // with the entity, and the three markup entities turn back here.
    for (const std::string& genre : getXMLElementsCIFast(text, lower, "genre")) {
        // The ampersand entity is turned back last; done first, "&amp;lt;" would become "&lt;" and
        // then be decoded a second time.
        const std::string plain =
            strreplace(strreplace(strreplace(genre, "&lt;", "<"), "&gt;", ">"), "&amp;", "&");
        genreColors.push_back(new SkinColor(plain.c_str()));
    }
}
