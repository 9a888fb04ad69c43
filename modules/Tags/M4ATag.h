// The atoms of an MP4, M4A or M4V file that stand before the media data, as
// a tree of M4ABox nodes, and the in-place writer that puts a changed tree
// back into the same bytes, absorbing any change in size with a "free" atom.
// The media data is never moved: a tree that does not fit gives false and
// leaves the file as it was.
//
// The file is untrusted: every atom is bounded by its parent and by the bytes
// the file holds, no more than kMaxTreeBytes are read, container nesting is
// bounded (deeper atoms are kept as data) and so is the number of atoms. A
// tree whose bytes cannot be reproduced exactly (atoms overflowing their
// parent or the file, sizes below 8, limits reached) is readable but never
// written back.
//
// Sizes and offsets are bytes from the start of the file (top level) or of
// the parent's content. One thread uses a tree at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "M4ABox.h"

class M4ATag {
public:
    static constexpr int kMaxDepth = 32;                     // nested containers parsed; deeper ones stay data
    static constexpr size_t kMaxBoxes = 100000;              // atoms in one tree
    static constexpr uint64_t kMaxTreeBytes = uint64_t(256) << 20;  // bytes read into one tree

    M4ATag();
    virtual ~M4ATag();
    M4ATag(const M4ATag&) = delete;
    M4ATag& operator=(const M4ATag&) = delete;

    // Builds the tree; false only when the file cannot be opened. With full
    // off only the first "moov" is read, without the content of its leaf
    // atoms other than "mvhd" (a tree for reading tags, never written); with
    // full on every atom before "mdat", byte for byte. The file's size goes
    // to *fileSize when given.
    bool readFromFile(const std::string& path, bool full, unsigned long* fileSize = nullptr);
    // Lays the tree out in `oldSize` bytes (the sum of the top-level sizes as
    // read) and writes the bytes that changed at the start of the file,
    // synced and read back to check. False, with the file untouched, when the
    // tree does not fit, was not read whole (full on) and exactly, gained a
    // top-level atom, or the file changed since it was read.
    bool writeToFile(const std::string& path, uint64_t oldSize);
    // The layout step of writeToFile alone: pads the tree to `oldSize` bytes
    // and gives them in *out. False when it does not fit or may not be
    // written (see writeToFile).
    bool buildBytes(uint64_t oldSize, std::string* out);
    // Parses the content of one atom into `box` (children, header, data).
    // `items` is set for the content of an item inside "ilst".
    void readToBox(M4ABox* box, const unsigned char* bytes, size_t length, bool items);

    M4ABox* root;         // no type, no data; children are the top-level atoms read
    uint64_t sizeRead;    // sum of the sizes of the top-level atoms read
    bool exact;           // the tree reproduces the bytes it was read from
    bool readWhole;       // read with full on (every atom before "mdat")

private:
    void clearTree();
    // With full off: the moov's children read one by one from the file,
    // keeping only what tags need (containers and "mvhd"); the tracks' tables
    // are skipped, so reading tags costs the same for a song and a film.
    void readMoovForTags(FILE* file, M4ABox* moov, uint64_t length);
    void parseContent(M4ABox* box, const unsigned char* bytes, size_t length, bool items, int depth);
    bool writeChangedRange(const std::string& path, const std::string& bytes);

    size_t boxCount = 0;                 // atoms in the tree
    uint64_t digest = 0;                 // of the bytes read with full on, to notice a changed file
    std::vector<std::string> topTypes;   // top-level atom types as read
};
