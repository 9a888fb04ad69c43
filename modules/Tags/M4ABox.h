// One atom (box) of an MP4, M4A or M4V file as the tag code holds it: size,
// four-character type, the version-and-flags header of a "meta" atom, the
// content of a leaf atom, and the child atoms of a container.
//
// Containers are "moov", "udta", "meta", "ilst" and every item directly inside
// "ilst" ("©nam", "trkn", "----" …); every other atom keeps its content as
// data, byte for byte, so a tree that was read exactly writes back exactly.
// Paths are dotted from this atom ("moov.udta.meta.ilst.\xA9nam.data"); item
// types shown as © are the single byte A9 in the atoms and in paths. A path
// with a component that is not four bytes long names nothing.
//
// Metadata items hold a "data" atom: 1 byte version, 3 bytes flags (the data
// type: 1 UTF-8 text, 21 big-endian integer, 0 binary), 4 bytes locale, then
// the value. A freeform item "----" holds "mean" (4 zero bytes + owner),
// "name" (4 zero bytes + name) and "data".
//
// Sizes are bytes, header included. One thread uses a tree at a time. Every
// recursion over a tree is bounded by the nesting limit of the reader
// (M4ATag), since deeper atoms are kept as data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Data types of the "data" atom of a metadata item.
enum enM4ADataType : int {
    M4A_DATA_BINARY = 0,   // implicit (trkn, gnre)
    M4A_DATA_TEXT = 1,     // UTF-8
    M4A_DATA_INTEGER = 21, // big-endian signed integer
};

class M4ABox {
public:
    M4ABox() = default;
    M4ABox(const std::string& type, uint32_t size) : size(size), type(type) {}
    virtual ~M4ABox();
    M4ABox(const M4ABox&) = delete;
    M4ABox& operator=(const M4ABox&) = delete;

    // The data of the atom at the dotted path (each component the first child
    // of that type), without its first 8 bytes when the last component is
    // "data"; empty when a component is missing or the atom is too short.
    std::string getDataByPath(const std::string& path) const;
    // The value of the first freeform item (depth first) whose name equals
    // `name` and whose value is not empty; the mean is not compared.
    std::string getDataByURL(const std::string& name) const;

    // Sets or creates the value at the dotted path. The last component "data"
    // builds the data atom's content for the data type (see M4ABox.cpp); an
    // empty value never creates an atom, but is stored in an existing one.
    void setDataByPath(const std::string& path, const std::string& value, int dataType);
    // Sets or creates the freeform item with this name and mean under
    // "moov.udta.meta.ilst.----" (or under `path`); its value is UTF-8 text.
    void setDataByURL(const std::string& name, const std::string& value, const std::string& mean);
    void setDataByURL(const std::string& path, const std::string& name, const std::string& value,
                      const std::string& mean);

    // Removes the first atom at the dotted path; true when one was removed.
    bool removeByPath(const std::string& path);
    // Removes the freeform items directly inside this atom (an "ilst") for
    // which `drop` (the item's name, without its 4-byte prefix) is true;
    // returns the number removed.
    template <typename Pred>
    int removeFreeformItems(Pred drop);

    // 8 + header + data + tail + the sizes of all children; stored as size.
    // 64-bit so that a tree too large for the format is noticed by the writer.
    uint64_t getBoxSize();
    // The atom's bytes: 32-bit big-endian size (after getBoxSize), type,
    // header, data, children, tail. The root (no type) gives only its children.
    std::string getString();
    // Grows (delta > 0) or shrinks a "free" atom: the first direct child, then
    // the first in each child's subtree in order, whose size + delta is at
    // least 8; its content becomes zeros. False when there is none.
    bool modifyPadding(int64_t delta);

    // The first direct child of that type, or null.
    M4ABox* findChild(const std::string& childType) const;
    // Appends a new child with that type; the box owns it.
    M4ABox* addChild(const std::string& childType);
    // The name, mean and value of a freeform item "----" (empty when the
    // atom is missing or shorter than its prefix); false for other atoms.
    bool getFreeform(std::string* name, std::string* mean, std::string* value) const;

    uint32_t size = 0;              // as read; recomputed by getBoxSize
    std::string type;               // four characters; empty for the root
    std::string header;             // version and flags of a "meta" atom, else empty
    std::string data;               // content of a leaf atom
    std::string tail;               // bytes behind the last child too short for an atom header
    std::vector<M4ABox*> children;  // owned, in file order

private:
    void appendString(std::string& out);
    // The atom named by all but the last path component (each the first
    // child of that type); missing ones are appended when `create` is set,
    // else the result is null.
    M4ABox* followPath(const std::vector<std::string>& components, bool create);
};

template <typename Pred>
int M4ABox::removeFreeformItems(Pred drop) {
    int removed = 0;
    for (size_t i = 0; i < children.size();) {
        std::string name, mean, value;
        if (children[i]->getFreeform(&name, &mean, &value) && drop(name)) {
            delete children[i];
            children.erase(children.begin() + long(i));
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}
