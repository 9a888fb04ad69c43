// Other DJ programs' cue data: hand-made "TRAKTOR4" chunk trees (nested,
// another owner's "PRIV" frame first, payloads ending exactly at the frame's
// end) and "GEOB" objects in encodings 0 and 1, also as mutagen writes them
// into an MP3 file and our ID3v2 reader reads them back.
#include <gtest/gtest.h>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using namespace tagtest;

namespace {

// Writes the number low byte first, as the tree stores its lengths and counts: 1000 (0x3E8)
// becomes E8 03 00 00. The top byte needs no mask because the shift of an unsigned value fills
// with zeros.
std::string le32(uint32_t v) { return bin({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); }

// A chunk of the tree: id, payload length, child count, payload.
std::string tchunk(const std::string& id, const std::string& payload, uint32_t children = 0) {
    // The length counts the payload without the 12 header bytes, so "PEUC" with "cuedata" says 7
    // and takes 19 bytes. A parent's payload is its child chunks joined together. The child count
    // is not derived from them, so the caller has to pass the right number.
    return id + le32(uint32_t(payload.size())) + le32(children) + payload;
}

// The explicit length 9 keeps the closing zero byte in the string. Built from the literal alone it
// would stop at 8 characters, which is the "owner without terminator" case below.
const std::string kOwner("TRAKTOR4\0", 9);

// Puts the whole frame body into data and leaves ah unset, so data begins with the owner for
// "PRIV" and with the encoding byte for "GEOB". The frame is handed to the tag and not deleted
// here.
void addFrame(CID3v2Tag& tag, const std::string& id, const std::string& data) {
    auto* f = new CID3Frame;
    f->id = id;
    f->data = data;
    tag.addFrame(f);
}

// Adds no terminator; callers append two zero bytes themselves, so that a case can leave out the
// text and keep the terminator.
std::string utf16le(const std::string& ascii, bool mark) {
    std::string out = mark ? std::string("\xFF\xFE", 2) : std::string();
    // A zero high byte after each character is correct UTF-16 for ASCII input only.
    for (char c : ascii)
        out += std::string(1, c) + '\0';
    return out;
}

} // namespace

// Pins how a chunk is found by id at different depths and which trees give an empty result. A
// chunk counts only if its payload ends before the frame does, and the same holds for a parent:
// "DMRT" ending at the frame's last byte hides the "PEUC" inside it, even though "XTRA" follows
// that one within the parent.
TEST(ForeignCues, TraktorTreeWalk) {
    const std::string cues = tchunk("PEUC", "cuedata");
    const std::string after = tchunk("XTRA", "zz");  // keeps payloads from ending at the frame's end
    struct Case {
        const char* what;
        // Bodies of the "PRIV" frames in the order they are added, so a foreign owner can stand
        // before the wanted one.
        std::vector<std::string> privFrames;
        const char* expected;
    } cases[] = {
        {"top level", {kOwner + tchunk("BMRT", "skip") + cues + after}, "cuedata"},
        {"nested inside a parent", {kOwner + tchunk("DMRT", tchunk("TADA", "x") + cues, 2) + after}, "cuedata"},
        {"two levels deep",
         {kOwner + tchunk("DMRT", tchunk("ATAD", tchunk("OFNI", "i") + cues, 2), 1) + after}, "cuedata"},
        {"another owner first", {std::string("OTHERDJ\0", 8) + cues + after, kOwner + cues + after}, "cuedata"},
        {"only another owner", {std::string("OTHERDJ\0", 8) + cues + after}, ""},
        {"wanted payload ends exactly at the frame's end", {kOwner + tchunk("BMRT", "skip") + cues}, ""},
        {"parent ends exactly at the frame's end", {kOwner + tchunk("DMRT", cues + after, 2)}, ""},
        {"length past the end", {kOwner + "PEUC" + le32(1000) + le32(0) + "cuedata" + after}, ""},
        {"no chunks", {kOwner}, ""},
        {"owner without terminator", {"TRAKTOR4" + cues + after}, ""},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        for (const std::string& data : c.privFrames)
            addFrame(tag, "PRIV", data);
        // An empty result stands for every kind of failure, so the expected text cannot tell a
        // missing chunk from a malformed tree.
        EXPECT_EQ(tag.getFrameTraktor("PEUC"), c.expected) << c.what;
    }
}

TEST(ForeignCues, SetTraktorTreeKeepsOtherOwners) {
    CID3v2Tag tag;
    const std::string other = std::string("OTHERDJ\0", 8) + "keep";
    addFrame(tag, "PRIV", other);
    // Start with a clear flag, so that the check after the call can be met by setFrameTraktor
    // alone.
    tag.modified = false;
    const std::string tree = tchunk("PEUC", "abc") + tchunk("XTRA", "z");
    // An empty chunk id means the whole tree is given. The caller passes it without the owner, and
    // the setter puts the nine owner bytes in front, as the check on frame 1 shows.
    tag.setFrameTraktor("", tree);
    EXPECT_TRUE(tag.modified);
    ASSERT_EQ(tag.getNbFrames(), 2u);
    EXPECT_EQ(tag.getFrame(0)->data, other);
    EXPECT_EQ(tag.getFrame(1)->data, kOwner + tree);
    EXPECT_EQ(tag.getFrameTraktor("PEUC"), "abc");
    // A second tree replaces the first; the same tree again changes nothing.
    tag.setFrameTraktor("", tchunk("PEUC", "new") + tchunk("XTRA", "z"));
    EXPECT_EQ(tag.getNbFrames(), 2u);
    EXPECT_EQ(tag.getFrameTraktor("PEUC"), "new");
    tag.modified = false;
    tag.setFrameTraktor("", tchunk("PEUC", "new") + tchunk("XTRA", "z"));
    EXPECT_FALSE(tag.modified);
    // With a chunk id the call leaves the tree as it is: single chunks cannot be replaced this
    // way.
    tag.setFrameTraktor("PEUC", "ignored");
    EXPECT_EQ(tag.getFrameTraktor("PEUC"), "new");
}

// The body is encoding byte, MIME type, file name, description and object. The MIME type ends with
// one zero byte in either encoding, while file name and description end with two in encoding 1.
// Descriptions match without regard to case, and a missing terminator gives an empty result.
TEST(ForeignCues, GeobObjects) {
    // The zero byte at index 2 makes a reader fail that treats the object as a C string.
    const std::string object("\x01\x02\x00\x03payload", 10);
    struct Case {
        const char* what;
        std::string data;
        const char* ask;
        // A std::string rather than a char pointer, because the object contains a zero byte.
        std::string expected;
    } cases[] = {
        {"encoding 0", std::string("\0application/octet-stream\0\0Serato Markers_\0", 43) + object, "Serato Markers_",
         object},
        {"description in another case", std::string("\0app\0file\0serato MARKERS_\0", 26) + object, "Serato Markers_",
         object},
        {"encoding 1 with byte-order marks",
         std::string("\1app\0", 5) + utf16le("f", true) + std::string(2, '\0') + utf16le("Serato Markers_", true) +
             std::string(2, '\0') + object,
         "Serato Markers_", object},
        {"encoding 1, empty file name",
         std::string("\1app\0", 5) + std::string(2, '\0') + utf16le("SERATO markers_", true) + std::string(2, '\0') +
             object,
         "Serato Markers_", object},
        {"other description", std::string("\0app\0\0Serato Overview\0", 22) + object, "Serato Markers_", ""},
        {"description not terminated", std::string("\0app\0\0Serato Markers_", 21) + "xxxxx", "Serato Markers_", ""},
        {"MIME type not terminated", std::string("\0application/octet-stream-Serato Markers_", 41), "Serato Markers_", ""},
        {"frame not longer than the description + 3", std::string("\0a\0\0", 4), "x", ""},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        addFrame(tag, "GEOB", c.data);
        // Compared as hex so that a failure prints binary bytes readably. The last case asks for
        // "x" in a 4-byte frame: 4 is not more than 1 + 3, so nothing is returned.
        EXPECT_EQ(hex(tag.getFrameGEOB(c.ask)), hex(c.expected)) << c.what;
    }
    // The first matching frame wins; frames with other descriptions before it are passed over.
    CID3v2Tag tag;
    addFrame(tag, "GEOB", std::string("\0app\0\0Serato Analysis\0", 22) + "first");
    addFrame(tag, "GEOB", std::string("\0app\0\0Serato Markers_\0", 22) + "second");
    addFrame(tag, "GEOB", std::string("\0app\0\0Serato Markers_\0", 22) + "third");
    EXPECT_EQ(tag.getFrameGEOB("serato markers_"), "second");
}

TEST(ForeignCues, MutagenFramesThroughTheId3Reader) {
    if (!vxtest::requireTool("ffmpeg"))
        return;
    vxtest::TempDir dir;
    const std::string mp3 = makeMp3(dir, "s.mp3");
    ASSERT_FALSE(mp3.empty());
    // The empty "XTRA" chunk at the end of the tree is needed: without it "DMRT" would end exactly
    // at the frame's end and the walk would find nothing. The foreign "PRIV" frame is added as
    // well, so the owner check also runs on a real file.
    runPython(R"PY(
import sys, struct
from mutagen.id3 import ID3, GEOB, PRIV
def chunk(cid, payload, children=0):
    return cid + struct.pack('<II', len(payload), children) + payload
tree = chunk(b'DMRT', chunk(b'ATAD', b'd') + chunk(b'PEUC', b'\x01\x02cues'), 2) + chunk(b'XTRA', b'')
t = ID3()
t.add(PRIV(owner='OtherProgram', data=b'\x00\x01'))
t.add(PRIV(owner='TRAKTOR4', data=tree))
t.add(GEOB(encoding=0, mime='application/octet-stream', filename='', desc='Serato Markers_', data=b'\x01\x01markers'))
t.add(GEOB(encoding=1, mime='application/octet-stream', filename='x', desc='Serato Overview', data=b'overview'))
t.save(sys.argv[1], v2_version=4)
)PY",
              {mp3});
    CID3v2Tag tag;
    // The result is not checked, because this tag has no title and artist and the reader returns
    // false for such tags even when it has taken in their frames.
    tag.readFromID3v2(mp3);
    // The literal is split because "\x02c" would be read as one longer hex escape.
    EXPECT_EQ(tag.getFrameTraktor("PEUC"), "\x01\x02" "cues");
    EXPECT_EQ(tag.getFrameGEOB("Serato Markers_"), "\x01\x01markers");
    // This frame was written in encoding 1 and is asked for in lower case, so both the UTF-16
    // description and the case rule are covered.
    EXPECT_EQ(tag.getFrameGEOB("serato overview"), "overview");
}
