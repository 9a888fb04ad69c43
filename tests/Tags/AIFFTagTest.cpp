// AIFF tags: ID3v2.3 and 2.4 chunks written by mutagen into AIFF and AIFC
// files made by ffmpeg (mutagen puts the chunk after the sound data), and
// hand-made files with the chunk first, short and overlong chunks.
#include <gtest/gtest.h>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using namespace tagtest;

namespace {

// Builds one chunk: id, big-endian size, body, and a zero byte after an odd body. The size leaves
// out that pad byte: a body of 109 bytes is stored with size 109 but takes 8 + 109 + 1 = 118
// bytes.
std::string chunk(const std::string& id, const std::string& body) {
    return id + be32(body.size()) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// The size covers the four-byte type as well as the chunks, hence the + 4; it leaves out "FORM"
// and the size field itself.
std::string form(const std::string& type, const std::string& chunks) {
    return "FORM" + be32(chunks.size() + 4) + type + chunks;
}

const char* kMutagenTag = R"PY(
import sys
from mutagen.aiff import AIFF
from mutagen.id3 import TIT2, TPE1, TBPM, COMM
f = AIFF(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(encoding=1, text='Titl\u00e9'))
f.tags.add(TPE1(encoding=3, text='Aiff Artist'))
f.tags.add(TBPM(encoding=0, text='122'))
f.tags.add(COMM(encoding=3, lang='eng', desc='', text='A comment'))
f.save(v2_version=int(sys.argv[2]))
)PY";

} // namespace

TEST(AiffRead, MutagenChunkAfterTheSoundData) {
    if (!vxtest::requireTool("ffmpeg"))
        return;
    // The version is a string because it goes to the script as an argument; std::stoi turns it
    // back for the comparison with tag.version.
    struct Case {
        const char* file;
        const char* codec;
        const char* version;
    } cases[] = {
        {"a.aiff", "pcm_s16be", "3"},
        {"b.aiff", "pcm_s16be", "4"},
        {"c.aifc", "pcm_f32be", "3"},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string path = dir.file(c.file);
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=0.5", "-c:a", c.codec, "-f", "aiff",
                                   path}));
        runPython(kMutagenTag, {path, c.version});
        const std::string file = vxtest::readFile(path);
        // Confirms the layout this test depends on: the reader has to get past the sound data to
        // reach the tag. The space in "ID3 " matches the chunk id, not the tag header, where a
        // version byte follows "ID3".
        ASSERT_LT(file.find("SSND"), file.find("ID3 ")) << c.file;
        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromAIFF(path)) << c.file;
        EXPECT_EQ(tag.version, std::stoi(c.version)) << c.file;
        // The accented letter is expected as UTF-8, C3 A9, although the script stored the title as
        // UTF-16.
        EXPECT_EQ(tag.getFrameCopy("TIT2"), "Titl\xC3\xA9") << c.file;
        EXPECT_EQ(tag.getFrameCopy("TPE1"), "Aiff Artist") << c.file;
        EXPECT_EQ(tag.getBPM(), 122) << c.file;
        EXPECT_EQ(tag.getComment(), "A comment") << c.file;
        EXPECT_EQ(tag.fileSize, file.size()) << c.file;
    }
}

TEST(AiffRead, HandMadeChunks) {
    // The explicit lengths keep the leading encoding byte: "\0First" would end at once if it were
    // read as a C string.
    const std::string id3 = tagBytes(3, 0, frame23("TIT2", std::string("\0First", 6)));
    const std::string id3b = tagBytes(4, 0, frame24("TPE1", std::string("\3Second", 7)));
    const std::string comm = chunk("COMM", std::string(18, '\0'));
    // The body is 8 + 101 = 109 bytes. In the two-chunk case the second tag starts after the pad
    // byte, so a reader that steps by the bare size would look one byte too early.
    const std::string ssnd = chunk("SSND", std::string(8, '\0') + std::string(101, 's'));  // odd: padded
    // A damaged chunk must not cost a good one its frames: the short chunk is passed over for the
    // tag behind it, and the bad size after a tag leaves its title in place. 0xFFFFFFF0 is close
    // enough to the 32-bit limit that adding it to a position of 16 or more would wrap.
    struct Case {
        const char* what;
        std::string file;
        const char* title;   // "-" none
        const char* artist;  // "-" none
    } cases[] = {
        {"chunk before the sound data", form("AIFF", comm + chunk("ID3 ", id3) + ssnd), "First", "-"},
        {"two chunks both read", form("AIFC", comm + chunk("ID3 ", id3) + ssnd + chunk("ID3 ", id3b)), "First",
         "Second"},
        {"no ID3 chunk", form("AIFF", comm + ssnd), "-", "-"},
        {"chunk shorter than a tag header", form("AIFF", comm + chunk("ID3 ", "ID3\3\0") + chunk("ID3 ", id3)), "First",
         "-"},
        {"chunk running past the file", form("AIFF", comm + "ID3 " + be32(5000) + id3), "-", "-"},
        {"size past the file after the tag", form("AIFF", chunk("ID3 ", id3) + "SSND" + be32(0xFFFFFFF0u)), "First",
         "-"},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string path = dir.file("h.aif");
        ASSERT_TRUE(vxtest::writeFile(path, c.file));
        CID3v2Tag tag;
        // Reading succeeds for each of these files, even without a usable tag; only the frames
        // show whether one was found.
        EXPECT_TRUE(tag.readFromAIFF(path)) << c.what;
        if (std::string(c.title) == "-") {
            EXPECT_EQ(tag.getFrame("TIT2"), nullptr) << c.what;
        } else {
            EXPECT_EQ(tag.getFrameCopy("TIT2"), c.title) << c.what;
        }
        if (std::string(c.artist) == "-") {
            EXPECT_EQ(tag.getFrame("TPE1"), nullptr) << c.what;
        } else {
            EXPECT_EQ(tag.getFrameCopy("TPE1"), c.artist) << c.what;
        }
    }
}

TEST(AiffRead, NotAiff) {
    vxtest::TempDir dir;
    // An empty file, one too short for an id, the right container with another type, and the right
    // type in another container: both ids have to match.
    const std::string files[] = {"", "FOR", "FORM" + be32(4) + "WAVE", "RIFF" + be32(4) + "AIFF"};
    for (const std::string& file : files) {
        const std::string path = dir.file("x.aif");
        ASSERT_TRUE(vxtest::writeFile(path, file));
        CID3v2Tag tag;
        EXPECT_FALSE(tag.readFromAIFF(path)) << hex(file);
    }
    CID3v2Tag tag;
    EXPECT_FALSE(tag.readFromAIFF(dir.file("missing.aif")));
}
