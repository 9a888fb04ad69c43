// Byte builders for hand-made MP4 atoms and helpers around the reference
// tools for MP4 fixtures (ffmpeg, mutagen, AtomicParsley) shared by the MP4
// tag tests.
#pragma once

#include <string>
#include <vector>

#include "TagTestUtil.h"

namespace m4atest {

// size (32-bit big-endian, header included) + type + content
std::string atom(const std::string& type, const std::string& content);
// A "data" atom: version 0, the data type, four zero bytes, the value.
std::string dataAtom(int dataType, const std::string& value);
// A "meta" atom: four zero bytes of version and flags, then the children.
std::string metaAtom(const std::string& children);
// moov.udta.meta.ilst around the items, with an optional "free" atom of
// `freeBytes` bytes (header included) in "meta" behind "ilst".
std::string moovWithItems(const std::string& items, size_t freeBytes = 0, const std::string& mvhd = "");

struct tAtomPos {
    std::string type;
    size_t offset;  // of the header in the file
    size_t size;    // header included
};
// The top-level atoms of a file's bytes (stops at a size below 8).
std::vector<tAtomPos> topAtoms(const std::string& bytes);
// The bytes of the first top-level atom of that type ("" when absent).
std::string topAtomBytes(const std::string& bytes, const std::string& type);

// A 1 s AAC file made by ffmpeg, moov in front of the media data when
// faststart is set; empty on failure.
std::string makeM4a(const vxtest::TempDir& dir, const std::string& name, bool faststart = true);
// Runs a mutagen script on the file (the script sees `t` = MP4(path), saves
// it afterwards unless it prints); adds a failure when it fails.
std::string mutagen(const std::string& path, const std::string& body);
// What `AtomicParsley FILE -t` prints, one "name=value" line per atom.
std::string atomicParsleyView(const std::string& path);

} // namespace m4atest
