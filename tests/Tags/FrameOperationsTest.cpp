// The tag object's generic frame operations: text decoding of frames,
// setFrame in its found / not found / re-encoding cases, and the "TXXX"
// user texts.
#include <gtest/gtest.h>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using tagtest::bin;
using tagtest::hex;

namespace {

// Builds a frame already split as the reader does it: ah holds the encoding byte and, for
// comments, language and description; data holds the rest. The returned pointer lets a test look
// at the frame after an operation, and is for use only while the frame is still in the tag.
CID3Frame* addFrame(CID3v2Tag& tag, const std::string& id, const std::string& ah, const std::string& data) {
    auto* f = new CID3Frame;
    f->id = id;
    f->ah = ah;
    f->data = data;
    tag.addFrame(f);
    return f;
}

} // namespace

// The first byte of ah picks the decoding, and the result is UTF-8. UTF-16 without a byte-order
// mark is decoded with three zero high bytes but returned raw with two. Encoding 0 data that is
// already valid UTF-8 stays as it is, while a lone EF is taken as Latin-1 and becomes C3 AF. The
// surrogate pair D83D DE00 gives U+1F600, and half a pair gives the replacement character U+FFFD.
TEST(ID3Frame, GetStringDecodesByEncoding) {
    struct Case {
        const char* what;
        std::string id, ah, data, expected;
    } cases[] = {
        {"utf16 little-endian mark", "TIT2", bin({1}), bin({0xFF, 0xFE, 'A', 0, 'B', 0}), "AB"},
        {"utf16 big-endian mark", "TIT2", bin({1}), bin({0xFE, 0xFF, 0, 'A', 0, 'B'}), "AB"},
        {"no mark, many zero high bytes", "TIT2", bin({1}), bin({'A', 0, 'B', 0, 'C', 0}), "ABC"},
        {"no mark, few zero bytes: raw", "TIT2", bin({1}), bin({'A', 0, 'B', 0}), bin({'A', 0, 'B', 0})},
        {"mark only", "TIT2", bin({1}), bin({0xFF, 0xFE}), ""},
        {"odd length ignores last byte", "TIT2", bin({1}), bin({0xFF, 0xFE, 'A', 0, 'B'}), "A"},
        {"surrogate pair", "TIT2", bin({1}), bin({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
        {"lone surrogate", "TIT2", bin({1}), bin({0xFF, 0xFE, 0x3D, 0xD8}), "\xEF\xBF\xBD"},
        {"utf16 big-endian", "TPE1", bin({2}), bin({0, 'h', 0, 'i'}), "hi"},
        {"utf16 big-endian too short", "TPE1", bin({2}), bin({'x'}), "x"},
        {"latin1 frame holding utf8 unchanged", "TALB", bin({0}), "\xC3\x84", "\xC3\x84"},
        {"latin1 accents of another program", "TALB", bin({0}), "T\xEFtle", "T\xC3\xAFtle"},
        {"latin1 user text keeps its separator", "TXXX", bin({0}), std::string("d\0\xE9", 3),
         std::string("d\0\xC3\xA9", 4)},
        {"url without encoding byte", "WOAR", "", "http://x", "http://x"},
        {"url ends at a terminator", "WCOM", "", std::string("http://x\0", 9), "http://x"},
        {"utf8 unchanged", "TALB", bin({3}), "\xC3\x84", "\xC3\x84"},
        {"comment frame decoded", "COMM", bin({1, 'e', 'n', 'g', 0, 0, 0}), bin({0xFF, 0xFE, 't', 0}), "t"},
        {"PRIV raw", "PRIV", "", bin({0xFF, 0xFE, 'A', 0}), bin({0xFF, 0xFE, 'A', 0})},
        {"ETCO raw even with header", "ETCO", bin({1}), bin({2, 0xE0, 0, 0, 3, 0xE8}), bin({2, 0xE0, 0, 0, 3, 0xE8})},
        {"text frame without header raw", "TIT2", "", bin({0xFF, 0xFE, 'A', 0}), bin({0xFF, 0xFE, 'A', 0})},
    };
    for (const Case& c : cases) {
        CID3Frame f;
        f.id = c.id;
        f.ah = c.ah;
        f.data = c.data;
        // Both sides go through hex because several expected values hold zero bytes, which would
        // be hard to read in a failure message.
        EXPECT_EQ(hex(*f.getString()), hex(c.expected)) << c.what;
        // A frame keeps a textCache, so asking again must give the same text as the first
        // decoding.
        EXPECT_EQ(hex(*f.getString()), hex(c.expected)) << c.what << " (second call)";
    }
}

TEST(ID3v2Tag, LifeCycleAndFrameList) {
    // Take the counter as a baseline instead of expecting 0, since it is shared by every tag
    // object in the process.
    const int before = CID3v2Tag::nbObjects.load();
    {
        CID3v2Tag tag;
        EXPECT_EQ(CID3v2Tag::nbObjects.load(), before + 1);
        EXPECT_EQ(tag.version, 3);
        EXPECT_EQ(tag.getNbFrames(), 0u);
        // A missing frame gives a null pointer here, while getFrameCopy below gives an empty
        // string.
        EXPECT_EQ(tag.getFrame("TIT2"), nullptr);
        EXPECT_EQ(tag.getFrame(""), nullptr);
        EXPECT_EQ(tag.getFrameCopy("TIT2"), "");
        addFrame(tag, "TIT2", bin({0}), "one");
        addFrame(tag, "TIT2", bin({0}), "two");
        addFrame(tag, "PRIV", "", "x");
        // The last argument counts from 0 among frames with the same id, so 1 is the second "TIT2"
        // and 2 is past the end.
        ASSERT_NE(tag.getFrame("TIT2", false, 1), nullptr);
        EXPECT_EQ(*tag.getFrame("TIT2", false, 1), "two");
        EXPECT_EQ(tag.getFrame("TIT2", false, 2), nullptr);
        // Removal goes by position in the whole list. The later frames move up, and "two" becomes
        // the first title.
        tag.removeFrame(0);
        EXPECT_EQ(tag.getNbFrames(), 2u);
        EXPECT_EQ(tag.getFrameCopy("TIT2"), "two");
        tag.path = "/x.mp3";
        tag.fileSize = 10;
        tag.modified = true;
        tag.creationDate = 5;
        // Clearing drops what was read from the tag (frames, modified, creationDate) but keeps
        // path and fileSize, which describe the file.
        tag.clear();
        EXPECT_EQ(tag.getNbFrames(), 0u);
        EXPECT_FALSE(tag.modified);
        EXPECT_EQ(tag.creationDate, 0);
        EXPECT_EQ(tag.path, "/x.mp3");
        EXPECT_EQ(tag.fileSize, 10u);
    }
    // Leaving the block destroyed the tag, which must take its count back.
    EXPECT_EQ(CID3v2Tag::nbObjects.load(), before);
}

TEST(ID3v2Tag, SetFrameRemovesOnlyFirstOnEmptyValue) {
    CID3v2Tag tag;
    addFrame(tag, "TIT2", bin({0}), "one");
    addFrame(tag, "TIT2", bin({0}), "two");
    // A null pointer and an empty string both mean removal. One call takes away one frame, so the
    // second title survives until the next call.
    tag.setFrame("TIT2", nullptr);
    EXPECT_TRUE(tag.modified);
    ASSERT_EQ(tag.getNbFrames(), 1u);
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "two");
    tag.modified = false;
    tag.setFrame("TIT2", std::string());
    tag.setFrame("TALB", std::string());  // absent and empty: nothing
    EXPECT_EQ(tag.getNbFrames(), 0u);
    // The flag comes from removing "two"; the "TALB" call had nothing to remove and must not
    // create an empty frame.
    EXPECT_TRUE(tag.modified);
}

TEST(ID3v2Tag, SetFrameSameValueLeavesModifiedClear) {
    CID3v2Tag tag;
    addFrame(tag, "TIT2", bin({0}), "same");
    tag.setFrame("TIT2", std::string("same"));
    EXPECT_FALSE(tag.modified);
    // An empty id is ignored, so no nameless frame is added.
    tag.setFrame("", std::string("x"));
    EXPECT_EQ(tag.getNbFrames(), 1u);
}

// The value is converted to the encoding in the frame's own header. UTF-8 C3 84 put into a UTF-16
// frame is stored as FF FE C4 00. If the encoding argument equals the header's, the bytes are
// stored unconverted, as with "raw". Comments are rewritten as UTF-16 together with their
// description, keeping the language.
TEST(ID3v2Tag, SetFrameStoresValueInFramesOwnEncoding) {
    struct Case {
        const char* what;
        std::string id, oldAh, value;
        // The encoding the value is passed in; it also becomes the header of a text frame that has
        // none yet.
        unsigned char encoding;
        std::string ah, data;
    } cases[] = {
        {"utf16 frame keeps utf16", "TPE1", bin({1}), "\xC3\x84", 0, bin({1}), bin({0xFF, 0xFE, 0xC4, 0x00})},
        {"utf16be frame keeps utf16be", "TPE1", bin({2}), "Ab", 0, bin({2}), bin({0, 'A', 0, 'b'})},
        {"utf8 frame stores bytes", "TPE1", bin({3}), "\xC3\x84", 0, bin({3}), "\xC3\x84"},
        {"same encoding stores bytes", "TPE1", bin({1}), "raw", 1, bin({1}), "raw"},
        {"no header takes argument", "TPE1", "", "v", 3, bin({3}), "v"},
        {"unknown encoding leaves data", "TPE1", bin({7}), "v", 0, bin({7}), "old"},
        {"other frame stores value", "PRIV", "", "v", 0, "", "v"},
        {"comment becomes utf16 with empty description", "COMM", bin({0, 'e', 'n', 'g', 0}), "hi", 0,
         bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0}), bin({0xFF, 0xFE, 'h', 0, 'i', 0})},
        {"comment keeps its language and description", "COMM", bin({0, 'd', 'e', 'u', 'x', 0}), "hi", 0,
         bin({1, 'd', 'e', 'u', 0xFF, 0xFE, 'x', 0, 0, 0}), bin({0xFF, 0xFE, 'h', 0, 'i', 0})},
        {"url drops an encoding byte put in front", "WOAR", bin({0}), "v", 0, "", "v"},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        CID3Frame* f = addFrame(tag, c.id, c.oldAh, "old");
        // Plant a decoded text that no longer fits, to prove that setFrame does not leave it
        // behind for the next getString.
        f->textCache = "stale";
        tag.setFrame(c.id, &c.value, c.encoding);
        EXPECT_EQ(hex(f->ah), hex(c.ah)) << c.what;
        EXPECT_EQ(hex(f->data), hex(c.data)) << c.what;
        // Either outcome will do: the cache emptied, or filled again with the new text.
        EXPECT_TRUE(f->textCache.empty() || f->textCache != "stale") << c.what;
        // This holds for the unknown encoding 7 as well, where the data stays "old" but the flag
        // is still set.
        EXPECT_TRUE(tag.modified) << c.what;
    }
}

// The id decides the header of a new frame. Text frames and "WXXX" get the encoding byte, and a
// comment adds the language "eng" and an empty description. Plain URL frames and "POPM" get none,
// since a byte put in front would become part of their content.
TEST(ID3v2Tag, SetFrameCreatesFramesWithHeaderByKind) {
    struct Case {
        std::string id;
        unsigned char encoding;
        std::string ah;
    } cases[] = {
        {"TIT2", 0, bin({0})},
        {"TBPM", 3, bin({3})},
        {"WOAR", 0, ""},
        {"WXXX", 0, bin({0})},
        {"COMM", 0, bin({0, 'e', 'n', 'g', 0})},
        {"POPM", 0, ""},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        tag.setFrame(c.id, std::string("v"), c.encoding);
        ASSERT_EQ(tag.getNbFrames(), 1u);
        EXPECT_EQ(hex(tag.getFrame(0u)->ah), hex(c.ah)) << c.id;
        EXPECT_EQ(tag.getFrame(0u)->data, "v");
        EXPECT_TRUE(tag.modified);
    }
}

TEST(ID3v2Tag, CommentSetByProgramReadsBack) {
    // An edited comment must decode to the text it was set to.
    CID3v2Tag tag;
    addFrame(tag, "COMM", bin({0, 'e', 'n', 'g', 'd', 0}), "old");
    // Header and data have to change together. UTF-16 data under the old encoding byte 0 would be
    // decoded as single bytes and come back garbled.
    tag.setFrame("COMM", std::string("N\xC3\xA9w"));
    EXPECT_EQ(tag.getComment(), "N\xC3\xA9w");
}

TEST(ID3v2Tag, CommentSetEditsTheUsersCommentNeverITunesData) {
    // iTunes keeps its own data in comment frames whose description begins with "iTun". One header
    // is Latin-1 and the other UTF-16, so the description has to be decoded before it can be
    // recognised.
    const std::string itunNorm = bin({0, 'e', 'n', 'g'}) + std::string("iTunNORM\0", 9);
    const std::string itunSmpb = bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 'i', 0, 'T', 0, 'u', 0, 'n', 0, 'S', 0, 'M', 0,
                                      'P', 0, 'B', 0, 0, 0});
    {  // only iTunes data: a user comment is added behind it
        CID3v2Tag tag;
        addFrame(tag, "COMM", itunNorm, " 00000A2B");
        addFrame(tag, "COMM", itunSmpb, bin({0xFF, 0xFE, '0', 0}));
        // With nothing but iTunes frames the user has no comment, so none is shown.
        EXPECT_EQ(tag.getComment(), "");
        tag.setFrame("COMM", std::string("mine"));
        ASSERT_EQ(tag.getNbFrames(), 3u);
        EXPECT_EQ(tag.getFrame(0u)->data, " 00000A2B");
        EXPECT_EQ(tag.getFrame(1u)->ah, itunSmpb);
        EXPECT_EQ(tag.getComment(), "mine");
        tag.setFrame("COMM", std::string());  // removes the user's comment only
        EXPECT_EQ(tag.getNbFrames(), 2u);
        EXPECT_EQ(tag.getComment(), "");
    }
    {  // the comment shown is the one edited, wherever the iTunes data stands
        CID3v2Tag tag;
        addFrame(tag, "COMM", itunNorm, " 00000A2B");
        addFrame(tag, "COMM", bin({0, 'e', 'n', 'g', 0}), "old");
        addFrame(tag, "COMM", itunSmpb, bin({0xFF, 0xFE, '0', 0}));
        tag.setFrame("COMM", std::string("N\xC3\xA9w"));
        EXPECT_EQ(tag.getNbFrames(), 3u);
        EXPECT_EQ(tag.getFrame(0u)->data, " 00000A2B");
        EXPECT_EQ(tag.getFrame(2u)->ah, itunSmpb);
        EXPECT_EQ(tag.getComment(), "N\xC3\xA9w");
        tag.modified = false;
        // The frame holds UTF-16 by now and the argument is UTF-8, so comparing the argument with
        // the stored bytes directly would report a change where there is none.
        tag.setFrame("COMM", std::string("N\xC3\xA9w"));  // the same text: nothing changes
        EXPECT_FALSE(tag.modified);
    }
}

// The data is description, zero separator, value. Unlike the "GEOB" lookup, the description must
// match in case.
TEST(ID3v2Tag, GetFrameTXXX) {
    CID3v2Tag tag;
    addFrame(tag, "TXXX", bin({0}), std::string("Other\0x", 7));
    // The literal is split because "\025" would be read as one octal escape. The length 9 is 5 + 1
    // + 3.
    addFrame(tag, "TXXX", bin({0}), std::string("Color\0" "255", 9));
    EXPECT_EQ(tag.getFrameTXXX("Color"), "255");
    EXPECT_EQ(tag.getFrameTXXX("color"), "");
    EXPECT_EQ(tag.getFrameTXXX("Missing"), "");

    CID3v2Tag noZero;
    addFrame(noZero, "TXXX", bin({0}), "Color 255");
    // Without a separator the character after the description is skipped whatever it is, here a
    // space. Asking for the full text "Color 255" leaves no value.
    EXPECT_EQ(noZero.getFrameTXXX("Color"), "255");
    EXPECT_EQ(noZero.getFrameTXXX("Color 255"), "");

    CID3v2Tag utf16;
    addFrame(utf16, "TXXX", bin({1}), bin({0xFF, 0xFE, 'C', 0, 0, 0, '7', 0}));
    EXPECT_EQ(utf16.getFrameTXXX("C"), "7");

    // Standard writers give the value its own byte-order mark and a terminator.
    CID3v2Tag marked;
    // The second FF FE belongs to the value and must not show up in the result, and neither must
    // the closing zero pair.
    addFrame(marked, "TXXX", bin({1}), bin({0xFF, 0xFE, 'C', 0, 0, 0, 0xFF, 0xFE, '7', 0, 0, 0}));
    addFrame(marked, "TXXX", bin({3}), std::string("D\0" "8\0", 4));
    EXPECT_EQ(marked.getFrameTXXX("C"), "7");
    EXPECT_EQ(marked.getFrameTXXX("D"), "8");
}

// The setter walks the frames from the front and drops those without a separator until it meets
// the wanted description. What lies behind the match is not looked at, so how much junk goes
// depends on where the match stands.
TEST(ID3v2Tag, SetFrameTXXX) {
    CID3v2Tag tag;
    addFrame(tag, "TXXX", bin({0}), "junk without zero");
    addFrame(tag, "TXXX", bin({0}), std::string("Color\0" "1", 7));
    addFrame(tag, "TXXX", bin({0}), "later junk");
    tag.setFrameTXXX("Color", std::string("2"));
    ASSERT_EQ(tag.getNbFrames(), 2u);  // junk before the match dropped, later junk kept
    EXPECT_EQ(tag.getFrameTXXX("Color"), "2");
    EXPECT_EQ(tag.getFrame(1u)->data, "later junk");
    EXPECT_TRUE(tag.modified);

    tag.modified = false;
    // The same value again must not mark the tag as changed.
    tag.setFrameTXXX("Color", std::string("2"));
    EXPECT_FALSE(tag.modified);

    // An empty value removes the matching frame, which leaves "later junk" alone in the list.
    tag.setFrameTXXX("Color", std::string());
    EXPECT_EQ(tag.getFrameTXXX("Color"), "");
    EXPECT_EQ(tag.getNbFrames(), 1u);
    EXPECT_TRUE(tag.modified);

    tag.setFrameTXXX("", std::string("x"));
    EXPECT_EQ(tag.getNbFrames(), 1u);
    // With no match the walk reaches the end of the list, so "later junk" goes too and the new
    // frame is the only one left.
    tag.setFrameTXXX("Color", std::string("red"));  // no match: every junk frame dropped
    ASSERT_EQ(tag.getNbFrames(), 1u);
    EXPECT_EQ(hex(tag.getFrame(0u)->ah), "00");
    EXPECT_EQ(tag.getFrame(0u)->data, std::string("Color\0red", 9));
}

// The description is matched after decoding, so a UTF-16 frame is found by its plain name. It is
// replaced rather than joined by a second frame, and the result carries encoding byte 0.
TEST(ID3v2Tag, SetFrameTXXXReplacesUtf16FrameOfAnotherProgram) {
    CID3v2Tag tag;
    addFrame(tag, "TXXX", bin({1}), bin({0xFF, 0xFE, 'C', 0, 0, 0, '7', 0}));
    tag.setFrameTXXX("C", std::string("8"));
    ASSERT_EQ(tag.getNbFrames(), 1u);
    EXPECT_EQ(tag.getFrameTXXX("C"), "8");
    EXPECT_EQ(hex(tag.getFrame(0u)->ah), "00");
}
