/*
 * Builds MP4 atoms as byte strings, walks the top-level atoms of such bytes, and runs external
 * tools that create, edit or print MP4 files. The builders nest from the inside out: content is
 * finished before it is wrapped, so a size is computed from bytes that already exist. Looking up
 * an atom by type uses the same walk that yields offsets and sizes. The tool helpers work on
 * paths, so a file has to be made before it is edited or printed.
 */
#include "M4ATestUtil.h"

#include <gtest/gtest.h>

#include "modTools.h"

namespace m4atest {

using tagtest::be32;

std::string atom(const std::string& type, const std::string& content) {
    return be32(content.size() + 8) + type + content;
}

std::string dataAtom(int dataType, const std::string& value) {
    // Only the low byte of dataType is stored. A value of "abc" gives 4 + 4 + 3 content bytes, so
    // the atom's size is 19.
    return atom("data", std::string{0, 0, 0, char(dataType)} + std::string(4, '\0') + value);
}

std::string metaAtom(const std::string& children) { return atom("meta", std::string(4, '\0') + children); }

std::string moovWithItems(const std::string& items, size_t freeBytes, const std::string& mvhd) {
    std::string meta = atom("ilst", items);
    // An atom is at least its 8-byte header, so 1 to 7 add nothing; 20 gives a header and 12 zero
    // bytes.
    if (freeBytes >= 8)
        meta += atom("free", std::string(freeBytes - 8, '\0'));
    return atom("moov", mvhd + atom("udta", metaAtom(meta)));
}

std::vector<tAtomPos> topAtoms(const std::string& bytes) {
    std::vector<tAtomPos> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        const size_t size = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
        // This also keeps the loop moving, since a size of 0 would never advance. An atom whose
        // size runs past the end is still listed and ends the walk.
        if (size < 8)
            break;
        out.push_back({bytes.substr(at + 4, 4), at, size});
        at += size;
    }
    return out;
}

std::string topAtomBytes(const std::string& bytes, const std::string& type) {
    for (const tAtomPos& a : topAtoms(bytes))
        if (a.type == type)
            return bytes.substr(a.offset, a.size);
    return std::string();
}

std::string makeM4a(const vxtest::TempDir& dir, const std::string& name, bool faststart) {
    const std::string path = dir.file(name);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "aac", "-b:a", "64k"};
    if (faststart) {
        argv.push_back("-movflags");
        argv.push_back("+faststart");
    }
    argv.push_back(path);
    return vxtest::runOk(argv) ? path : std::string();
}

std::string mutagen(const std::string& path, const std::string& body) {
    // mutagen turns "gnre" into a genre name and cannot write it: a small
    // renderer writes the raw two bytes given as t['gnre'] = [b'..'].
    const std::string script = R"PY(
import sys, struct
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm, MP4Tags, Atom
def _render_gnre(self, key, value):
    return Atom.render(b"gnre", Atom.render(b"data", struct.pack(">2I", 0, 0) + bytes(value[0])))
MP4Tags._MP4Tags__atoms[b"gnre"] = (MP4Tags._MP4Tags__atoms[b"gnre"][0], _render_gnre)
t = MP4(sys.argv[1])
)PY" + body + "\n";
    return tagtest::runPython(script, {path});
}

std::string atomicParsleyView(const std::string& path) {
    const vxtest::RunResult r = vxtest::run({"AtomicParsley", path, "-t"});
    if (r.exitCode != 0)
        ADD_FAILURE() << "AtomicParsley -t failed: " << r.err;
    std::string out;
    std::string text = r.out;
    const std::string bom = "\xEF\xBB\xBF";
    for (size_t p; (p = text.find(bom)) != std::string::npos;)
        text.erase(p, bom.size());
    for (const std::string& line : strsplit(text, "\n")) {
        const std::string start = "Atom \"";
        const std::string contains = " contains: ";
        const size_t c = line.find(contains);
        // Must come before the substr below, which needs a valid c. The line `Atom "abc" contains:
        // Foo` becomes "abc=Foo".
        if (line.compare(0, start.size(), start) != 0 || c == std::string::npos)
            continue;
        std::string name = line.substr(start.size(), c - start.size());
        const size_t quote = name.find('"');
        if (quote != std::string::npos)
            name.erase(quote, 1);
        out += name + "=" + line.substr(c + contains.size()) + "\n";
    }
    return out;
}

} // namespace m4atest
