// M4ABox: reading, setting, measuring and serialising one atom of the MP4
// metadata tree. Sizes are bytes, header included; values in "data" atoms
// start after 8 bytes of version, flags and locale.
#include "M4ABox.h"

#include <algorithm>
#include <limits>

#include "modTools.h"

namespace {

constexpr size_t kDataPrefix = 8;      // version + flags + locale before a value
constexpr size_t kNamePrefix = 4;      // version + flags before a mean or name
constexpr uint64_t kHeaderBytes = 8;   // 32-bit size + type
const std::string kFreeType = "free";
const std::string kFreeformType = "----";

// The handler atom every new "meta" atom gets first: version and flags,
// pre-defined, handler type "mdir", reserved "appl" + 8 zero bytes, empty name.
const std::string kMetaHandler("\0\0\0\0\0\0\0\0mdirappl\0\0\0\0\0\0\0\0\0", 25);

// The components of a dotted path; empty when any is not a four-byte type.
std::vector<std::string> splitPath(const std::string& path) {
    // One component of the wrong length empties the whole result. getDataByPath then returns an
    // empty string and followPath returns null, so callers use components.back() only after one of
    // those checks has passed.
    std::vector<std::string> components = strsplit(path, ".");
    for (const std::string& c : components)
        if (c.size() != 4)
            return {};
    return components;
}

// High byte first: 300 becomes 01 2C. Clamping comes before the split, so 70000 is stored as FF FF
// and a negative number as 00 00 instead of wrapping.
std::string be16(int v) {
    v = std::clamp(v, 0, 0xFFFF);
    return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// Content that is shorter than the prefix, or exactly as long, gives an empty string, so substr is
// never asked to start beyond the end.
std::string afterPrefix(const std::string& bytes, size_t prefix) {
    return bytes.size() > prefix ? bytes.substr(prefix) : std::string();
}

// The content of a "data" atom for a value of that data type. `oldPrefix` is
// the first 8 bytes of the atom being replaced (zeros for a new one); only the
// binary type keeps them. Numbers are 16-bit big-endian fields (tempo, track
// and total), limited to 0-65535.
std::string dataContent(const std::string& value, int dataType, const std::string& oldPrefix) {
    switch (dataType) {
    case M4A_DATA_INTEGER:
        return std::string("\0\0\0\x15\0\0\0\0", 8) + be16(strToInt(value));
    case M4A_DATA_BINARY: {
        std::string prefix = oldPrefix.substr(0, kDataPrefix);
        // A new atom passes an empty oldPrefix and a damaged one may pass fewer than 8 bytes;
        // padding keeps the value at offset 8 in both cases.
        prefix.resize(kDataPrefix, '\0');
        const std::vector<std::string> pieces = strsplit(value, "/");
        // Both forms give an 8-byte value: "3/12" becomes 00 00 00 03 00 0C 00 00, and "3" becomes
        // 00 00 00 03 00 00 00 00, a total of zero.
        if (pieces.size() == 2)
            return prefix + std::string(2, '\0') + be16(strToInt(pieces[0])) + be16(strToInt(pieces[1])) +
                   std::string(2, '\0');
        return prefix + std::string(2, '\0') + be16(strToInt(value)) + std::string(4, '\0');
    }
    default:
        return std::string{'\0', '\0', '\0', char(dataType & 0xFF), '\0', '\0', '\0', '\0'} + value;
    }
}

} // namespace

// Frees the whole subtree, so pointers obtained from findChild or addChild do not outlive the
// ancestor they came from.
M4ABox::~M4ABox() {
    for (M4ABox* child : children)
        delete child;
}

M4ABox* M4ABox::findChild(const std::string& childType) const {
    for (M4ABox* child : children)
        if (child->type == childType)
            return child;
    return nullptr;
}

M4ABox* M4ABox::addChild(const std::string& childType) {
    auto* child = new M4ABox(childType, uint32_t(kHeaderBytes));
    children.push_back(child);
    // A "meta" atom created while a path is being followed therefore holds its handler before
    // "ilst" is appended. The size set in the constructor covers only the 8 header bytes and stays
    // too small until it is recomputed.
    if (childType == "meta") {
        child->header.assign(4, '\0');
        child->addChild("hdlr")->data = kMetaHandler;
    }
    return child;
}

std::string M4ABox::getDataByPath(const std::string& path) const {
    const M4ABox* box = this;
    const std::vector<std::string> components = splitPath(path);
    if (components.empty())
        return std::string();
    for (const std::string& component : components) {
        // There is no backtracking: if the first "udta" lacks "meta", a second "udta" is not
        // tried.
        box = box->findChild(component);
        if (!box)
            return std::string();
    }
    return components.back() == "data" ? afterPrefix(box->data, kDataPrefix) : box->data;
}

bool M4ABox::getFreeform(std::string* name, std::string* mean, std::string* value) const {
    // The output strings are left untouched when the atom is of another type.
    if (type != kFreeformType)
        return false;
    const M4ABox* n = findChild("name");
    const M4ABox* m = findChild("mean");
    const M4ABox* d = findChild("data");
    *name = n ? afterPrefix(n->data, kNamePrefix) : std::string();
    *mean = m ? afterPrefix(m->data, kNamePrefix) : std::string();
    *value = d ? afterPrefix(d->data, kDataPrefix) : std::string();
    return true;
}

std::string M4ABox::getDataByURL(const std::string& name) const {
    if (type == kFreeformType) {
        const M4ABox* n = findChild("name");
        if (n && afterPrefix(n->data, kNamePrefix) == name)
            return getDataByPath("data");
        // A freeform item is not searched further. The caller one level up cannot tell a different
        // name from an empty value and goes on to the next sibling in both cases.
        return std::string();
    }
    for (const M4ABox* child : children) {
        std::string value = child->getDataByURL(name);
        if (!value.empty())
            return value;
    }
    return std::string();
}

M4ABox* M4ABox::followPath(const std::vector<std::string>& components, bool create) {
    if (components.empty())
        return nullptr;
    M4ABox* box = this;
    // Stops before the last component, so a one-component path yields this atom itself. With
    // `create`, missing levels are appended one by one; without it, the first missing level makes
    // box null and ends the loop.
    for (size_t i = 0; box && i + 1 < components.size(); ++i) {
        M4ABox* child = box->findChild(components[i]);
        box = child ? child : create ? box->addChild(components[i]) : nullptr;
    }
    return box;
}

void M4ABox::setDataByPath(const std::string& path, const std::string& value, int dataType) {
    const std::vector<std::string> components = splitPath(path);
    // An empty value turns creation off, so clearing an item that does not exist leaves no empty
    // containers behind.
    M4ABox* box = followPath(components, !value.empty());
    if (!box)
        return;
    const std::string& last = components.back();
    M4ABox* target = box->findChild(last);
    if (last != "data") {
        if (!target && value.empty())
            return;
        if (!target)
            target = box->addChild(last);
        target->data = value;
    } else {
        if (!target && value.empty())
            return;
        // Built before the target is overwritten, because the binary type takes over the old first
        // 8 bytes. Tempo "120" as an integer gives 8 + 2 = 10 content bytes, hence a size of 18
        // below.
        const std::string content = dataContent(value, dataType, target ? target->data : std::string());
        if (!target)
            target = box->addChild(last);
        target->data = content;
    }
    // Only this atom's size is brought up to date; the ancestors keep their old sizes until
    // getBoxSize runs on the root.
    target->size = uint32_t(std::min<uint64_t>(target->data.size() + kHeaderBytes, UINT32_MAX));
}

void M4ABox::setDataByURL(const std::string& name, const std::string& value, const std::string& mean) {
    setDataByURL("moov.udta.meta.ilst.----", name, value, mean);
}

void M4ABox::setDataByURL(const std::string& path, const std::string& name, const std::string& value,
                          const std::string& mean) {
    const std::vector<std::string> components = splitPath(path);
    M4ABox* box = followPath(components, !value.empty());
    if (!box)
        return;
    const std::string& last = components.back();
    const std::string prefix(kNamePrefix, '\0');
    const std::string content = std::string("\0\0\0\x01\0\0\0\0", 8) + value;
    for (M4ABox* item : box->children) {
        if (item->type != last)
            continue;
        const M4ABox* n = item->findChild("name");
        const M4ABox* m = item->findChild("mean");
        M4ABox* d = item->findChild("data");
        // Compares the stored bytes including the 4 zero bytes, case-sensitively, and the mean as
        // well, unlike getDataByURL. Items with the same name but different owners thus stay
        // separate.
        if (n && m && d && n->data == prefix + name && m->data == prefix + mean) {
            // An empty value leaves the item in place with only the 8-byte prefix, which
            // getDataByURL passes over as empty.
            d->data = content;
            d->size = uint32_t(std::min<uint64_t>(content.size() + kHeaderBytes, UINT32_MAX));
            return;
        }
    }
    if (value.empty())
        return;
    // Mean before name: the order every reader of these items expects.
    M4ABox* item = box->addChild(last);
    item->addChild("mean")->data = prefix + mean;
    item->addChild("name")->data = prefix + name;
    item->addChild("data")->data = content;
}

bool M4ABox::removeByPath(const std::string& path) {
    const std::vector<std::string> components = splitPath(path);
    M4ABox* box = followPath(components, false);
    if (!box)
        return false;
    for (size_t i = 0; i < box->children.size(); ++i) {
        if (box->children[i]->type == components.back()) {
            // Deletes the atom with its subtree, then drops the pointer. Returning at once means
            // the shifted indices do not matter; the parent containers stay even if they are now
            // empty.
            delete box->children[i];
            box->children.erase(box->children.begin() + long(i));
            return true;
        }
    }
    return false;
}

uint64_t M4ABox::getBoxSize() {
    uint64_t total = kHeaderBytes + header.size() + data.size() + tail.size();
    // The recursion also refreshes the stored size of every descendant, which appendString later
    // writes out. The sum is kept in 64 bits and only the stored field is capped.
    for (M4ABox* child : children)
        total += child->getBoxSize();
    size = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    return total;
}

void M4ABox::appendString(std::string& out) {
    // Uses the stored size as it is, so getBoxSize must have run since the last change; getString
    // takes care of that order.
    if (!type.empty()) {
        const char sizeBytes[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        out.append(sizeBytes, 4);
        out += type;
        out += header;
        out += data;
    }
    for (M4ABox* child : children)
        child->appendString(out);
    out += tail;
}

std::string M4ABox::getString() {
    const uint64_t total = getBoxSize();
    std::string out;
    // getBoxSize counts 8 header bytes for the root too, but a root without a type never writes
    // them.
    out.reserve(size_t(type.empty() ? total - kHeaderBytes : total));
    appendString(out);
    return out;
}

bool M4ABox::modifyPadding(int64_t delta) {
    for (M4ABox* child : children) {
        // Only a plain "free" atom qualifies, since the new size is worked out from its data
        // alone.
        if (child->type != kFreeType || !child->children.empty() || !child->tail.empty() || !child->header.empty())
            continue;
        const int64_t newSize = int64_t(kHeaderBytes + child->data.size()) + delta;
        // With 100 data bytes the size is 108: a delta of -100 leaves a bare 8-byte atom and is
        // accepted, while -101 would give 7, so the search moves on to another atom.
        if (newSize < int64_t(kHeaderBytes) || newSize > int64_t(UINT32_MAX))
            continue;
        child->data.assign(size_t(newSize) - kHeaderBytes, '\0');
        child->size = uint32_t(newSize);
        return true;
    }
    // Reached only when no direct child could take the change. The first subtree that can absorb
    // the full delta ends the search; a delta is never split between atoms.
    for (M4ABox* child : children)
        if (child->modifyPadding(delta))
            return true;
    return false;
}
