// Reading ID3v2.2/2.3/2.4 tags: hand-made tags for the frame splitting rules,
// v2.2 mapping, unsynchronisation and malformed input; tags written by
// mutagen read back as mutagen itself sees them.
#include <gtest/gtest.h>

#include <algorithm>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using namespace tagtest;

namespace {

// Reads `bytes` (a tag followed by some audio-like bytes) from a file.
bool readBytes(CID3v2Tag& tag, const std::string& bytes) {
    // The directory is local to this call, so checks made on the tag afterwards must rest on what
    // was read into memory.
    vxtest::TempDir dir;
    const std::string path = dir.file("t.mp3");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns bool.
    EXPECT_TRUE(vxtest::writeFile(path, bytes));
    return tag.readFromID3v2(path);
}

// Title and artist together are what makes the reader return true. Cases that expect success, or a
// fixed number of frames before a broken one, build on these two frames.
const std::string kTitleArtist23 = frame23("TIT2", bin({0}) + "Title") + frame23("TPE1", bin({0}) + "Artist");

} // namespace

// A false result has two meanings, told apart by the frame count. A refused header (unknown
// version, extended or experimental flag, no "ID3") gives no frames. A tag that was read but has
// no usable title and artist gives false with its frames kept.
TEST(ID3v2Read, HeaderChecks) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        // An empty artist still counts as a frame, which is why the last case has 2 frames and yet
        // fails.
        int frames;
    } cases[] = {
        {"v2.3", tagBytes(3, 0, kTitleArtist23), true, 2},
        {"v2.3 footer flag", tagBytes(3, 0x10, kTitleArtist23), true, 2},
        {"extended header flag", tagBytes(3, 0x40, kTitleArtist23), false, 0},
        {"experimental flag", tagBytes(3, 0x20, kTitleArtist23), false, 0},
        {"version 5", tagBytes(5, 0, kTitleArtist23), false, 0},
        {"version 1", tagBytes(1, 0, kTitleArtist23), false, 0},
        {"no ID3", "XYZ" + tagBytes(3, 0, kTitleArtist23).substr(3), false, 0},
        {"empty file", "", false, 0},
        {"header only", std::string("ID3\x03\0\0", 6), false, 0},
        {"title without artist", tagBytes(3, 0, frame23("TIT2", bin({0}) + "T")), false, 1},
        {"empty artist", tagBytes(3, 0, frame23("TIT2", bin({0}) + "T") + frame23("TPE1", bin({0}))), false, 2},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        // The 100 filler bytes stand for audio, so a reader that runs past the tag meets data that
        // is no frame. They also mean that the "empty file" case is a file of 100 bytes without a
        // tag.
        EXPECT_EQ(readBytes(tag, c.bytes + std::string(100, '\xAA')), c.ok) << c.what;
        EXPECT_EQ(int(tag.getNbFrames()), c.frames) << c.what;
        // The size is recorded for refused tags as well, and it covers the whole file, not just
        // the tag.
        EXPECT_EQ(tag.fileSize, c.bytes.size() + 100) << c.what;
        EXPECT_NE(tag.path.find("t.mp3"), std::string::npos);
    }
    CID3v2Tag missing;
    // A file that cannot be opened gives false, but the path is still stored in the tag.
    EXPECT_FALSE(missing.readFromID3v2("/nonexistent/x.mp3"));
    EXPECT_EQ(missing.path, "/nonexistent/x.mp3");
}

TEST(ID3v2Read, StoresVersionFlagsAndLength) {
    CID3v2Tag tag;
    // The 50 zero bytes are padding: they end the walk over the frames but belong to the tag's
    // length.
    const std::string body = kTitleArtist23 + std::string(50, '\0');
    ASSERT_TRUE(readBytes(tag, tagBytes(4, 0, frame24("TIT2", bin({3}) + "T") + frame24("TPE1", bin({3}) + "A"))));
    EXPECT_EQ(tag.version, 4);
    CID3v2Tag tag3;
    ASSERT_TRUE(readBytes(tag3, tagBytes(3, 0x10, body)));
    EXPECT_EQ(tag3.version, 3);
    EXPECT_EQ(tag3.headerFlags, 0x10);
    // The length counts frames and padding without the 10-byte tag header, so it equals the body's
    // size.
    EXPECT_EQ(tag3.tagLength, int(body.size()));
    EXPECT_EQ(*tag3.getFrame("TIT2"), "Title");
}

// Each body is split into ah and data. Plain text is cut at its first terminator, "TXXX" and
// "WXXX" keep their inner separator, and frames such as "PRIV" stay whole. For comments ah takes
// encoding, language and description with its terminator, and a damaged header is replaced by
// encoding 0, "eng" and an empty description. A comment with a single text and nothing behind it
// is read as the comment, not as a description.
TEST(ID3v2Read, SplitsFrameBodies) {
    struct Case {
        const char* what;
        std::string id, body;
        // In UTF-16 the cut must fall on an even offset. FF FE 00 01 00 00 is the mark, U+0100 and
        // the terminator; stopping at the first zero byte would cut U+0100 apart.
        std::string ah, data;
    } cases[] = {
        {"latin1 cut at zero", "TPE1", bin({0, 'A', 0, 'B'}), bin({0}), "A"},
        {"utf8 cut at zero", "TPE1", bin({3, 'A', 'B', 0, 0}), bin({3}), "AB"},
        {"utf16 cut at even pair", "TPE1", bin({1, 0xFF, 0xFE, 0, 1, 0, 0, 'x', 0}), bin({1}),
         bin({0xFF, 0xFE, 0, 1})},
        {"utf16be cut at even pair", "TPE1", bin({2, 0, 'A', 0, 0, 0, 'B'}), bin({2}), bin({0, 'A'})},
        {"url kept byte for byte", "WOAR", std::string("http://x\0y", 10), "", std::string("http://x\0y", 10)},
        {"url with an encoding byte put in front", "WCOM", std::string("\0http://x", 9), "", "http://x"},
        {"TXXX keeps separator", "TXXX", std::string("\0Color\0" "1", 8), bin({0}), std::string("Color\0" "1", 7)},
        {"WXXX keeps separator", "WXXX", std::string("\0d\0http", 7), bin({0}), std::string("d\0http", 6)},
        {"other frame raw", "PRIV", std::string("own\0\x01\x02", 6), "", std::string("own\0\x01\x02", 6)},
        {"zero-size frame", "TALB", "", "", ""},
        {"COMM latin1 with description", "COMM", std::string("\0engdesc\0text\0\0", 15),
         std::string("\0engdesc\0", 9), "text"},
        {"COMM latin1 no description", "COMM", std::string("\0eng\0text", 9), std::string("\0eng\0", 5), "text"},
        {"COMM latin1 description only", "COMM", std::string("\0engtext\0", 9), std::string("\0eng\0", 5), "text"},
        {"COMM utf16 as once written here", "COMM", bin({1, 'e', 'n', 'g', 0, 0xFF, 0xFE, 't', 0}),
         bin({1, 'e', 'n', 'g', 0, 0, 0}), bin({0xFF, 0xFE, 't', 0})},
        {"COMM utf16 with description", "COMM",
         bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 't', 0, 0, 0}),
         bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0}), bin({0xFF, 0xFE, 't', 0})},
        {"COMM utf16 empty description", "COMM", bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 't', 0}),
         bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0}), bin({0xFF, 0xFE, 't', 0})},
        {"COMM utf16be", "COMM", bin({2, 'e', 'n', 'g', 0, 'd', 0, 0, 0, 't', 0, 0}),
         bin({2, 'e', 'n', 'g', 0, 'd', 0, 0}), bin({0, 't'})},
        {"COMM no encoding", "COMM", std::string("\x09" "engdesc\0text\0", 14), std::string("\0engdesc\0", 9),
         "text"},
        {"COMM short", "COMM", bin({0, 'a', 'b'}), std::string("\0eng\0", 5), "ab"},
        {"COMM utf16 five bytes", "COMM", bin({1, 'e', 'n', 'g', 'x'}), std::string("\0eng\0", 5), "x"},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        // A null buffer of length 0 must be refused and leave the tag usable, since the same
        // object does the real read next.
        ASSERT_FALSE(tag.readFromID3v2(nullptr, 0));
        // Frames only, without a tag header: this overload takes the body directly, and the new
        // tag's version 3 decides the frame layout. The zeros behind it act as padding.
        const std::string body = frame23(c.id, c.body) + std::string(20, '\0');
        // The result is ignored because a single frame cannot supply both title and artist.
        tag.readFromID3v2(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        ASSERT_EQ(tag.getNbFrames(), 1u) << c.what;
        EXPECT_EQ(tag.getFrame(0u)->id, c.id) << c.what;
        EXPECT_EQ(hex(tag.getFrame(0u)->ah), hex(c.ah)) << c.what;
        EXPECT_EQ(hex(tag.getFrame(0u)->data), hex(c.data)) << c.what;
    }
}

// Only a bare number, or one in brackets with nothing after it, is replaced by the name at that
// index. "17 " and "(17)Rock" stay text. 0 is left alone although the list has an entry there, and
// 99 lies beyond the 20 entries.
TEST(ID3v2Read, MapsNumericGenres) {
    struct Case {
        std::string text, expected;
    } cases[] = {{"(17)", "Genre17"}, {"17", "Genre17"}, {"(0)", "(0)"},      {"17 ", "17 "},
                 {"(17)Rock", "(17)Rock"}, {"(99)", "(99)"}, {"Rock", "Rock"}};
    // The list is static and shared by all tags, so the test fills it with names of its own and
    // empties it again at the end.
    CID3v2Tag::id3v1Genres.clear();
    for (int i = 0; i < 20; ++i)
        CID3v2Tag::id3v1Genres.push_back("Genre" + std::to_string(i));
    for (const Case& c : cases) {
        CID3v2Tag tag;
        const std::string body = frame23("TCON", bin({3}) + c.text);
        tag.readFromID3v2(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        ASSERT_EQ(tag.getNbFrames(), 1u);
        EXPECT_EQ(tag.getFrameCopy("TCON"), c.expected) << c.text;
        // The frame was written with encoding 3. Once the genre is replaced the header must say 0,
        // to go with the new text.
        if (c.expected != c.text)
            EXPECT_EQ(hex(tag.getFrame(0u)->ah), "00");
    }
    CID3v2Tag::id3v1Genres.clear();
    CID3v2Tag tag;
    // With an empty list no number can be looked up, so the text must come through unchanged.
    const std::string body = frame23("TCON", bin({0}) + "(17)");
    tag.readFromID3v2(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    EXPECT_EQ(tag.getFrameCopy("TCON"), "(17)");
}

// Version 2.2 uses three-letter ids and 6-byte frame headers, and the reader turns its frames into
// the later form. In a picture the three-letter format becomes a zero-terminated MIME type: "JPG"
// gives image/jpeg, "GIF" gives image/GIF, and "-->" marks a link and stays as it is.
TEST(ID3v2Read, Version22FramesAndPictures) {
    const std::string picture = bin({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    const std::string body = frame22("TT2", bin({0}) + "Title") + frame22("TP1", bin({0}) + "Artist") +
                             frame22("TAL", bin({0}) + "Album") + frame22("XYZ", "q") +
                             frame22("PIC", bin({0}) + "JPG" + bin({3}) + "cover" + bin({0}) + picture) +
                             frame22("PIC", bin({0}) + "-->" + bin({3}) + bin({0}) + "http://x/a.jpg") +
                             frame22("PIC", bin({0}) + "GIF" + bin({3}) + bin({0}) + "GIF8") +
                             frame22("TP2", bin({0}) + "L");  // 8 bytes ending the body: no padding
    CID3v2Tag tag;
    // The FF bytes stand right behind the body, so the last frame has to be accepted on its own
    // size, without any padding to help.
    ASSERT_TRUE(readBytes(tag, tagBytes(2, 0, body) + std::string(10, '\xFF')));
    EXPECT_EQ(tag.version, 2);
    std::vector<std::string> ids;
    for (unsigned i = 0; i < tag.getNbFrames(); ++i)
        ids.push_back(tag.getFrame(i)->id);
    // An id without a counterpart is kept and filled up with a space to four characters, so "XYZ"
    // becomes "XYZ ". The order of the frames is that of the file.
    EXPECT_EQ(ids, (std::vector<std::string>{"TIT2", "TPE1", "TALB", "XYZ ", "APIC", "APIC", "APIC", "TPE2"}));
    EXPECT_EQ(tag.getFrameCopy("TALB"), "Album");
    EXPECT_EQ(tag.getFrameCopy("TPE2"), "L");
    EXPECT_EQ(hex(*tag.getFrame("APIC", true, 0)), hex(bin({0}) + "image/jpeg" + bin({0, 3}) + "cover" + bin({0}) + picture));
    EXPECT_EQ(*tag.getFrame("APIC", true, 1), bin({0}) + "-->" + bin({0, 3, 0}) + "http://x/a.jpg");
    EXPECT_EQ(*tag.getFrame("APIC", true, 2), bin({0}) + "image/GIF" + bin({0, 3, 0}) + "GIF8");
    EXPECT_EQ(CID3v2Tag::getID3v24From23Frame("TT2"), "TIT2");
    // Four-character ids pass through untouched, so the function may be called on an id that is
    // already converted.
    EXPECT_EQ(CID3v2Tag::getID3v24From23Frame("ABCD"), "ABCD");
    // Three zero bytes become four zero bytes, not zeros with a space behind them as for "XYZ", so
    // padding is still recognisable as an all-zero id.
    EXPECT_EQ(CID3v2Tag::getID3v24From23Frame(std::string(3, '\0')), std::string(4, '\0'));
}

TEST(ID3v2Read, Unsynchronisation) {
    // FF 00 FF 00 41 in an unsynchronised body reads as FF FF 41.
    const std::string priv = frame23("PRIV", bin({0xFF, 0x00, 0xFF, 0x00, 0x41}));
    std::string body;
    // The frame sizes are computed here, before the extra zeros go in. The reader therefore has to
    // undo the whole body first and walk the frames afterwards; otherwise the "PRIV" size of 3
    // would end inside the stuffed bytes.
    for (char c : kTitleArtist23 + frame23("PRIV", bin({0xFF, 0xFF, 0x41})))
        body.push_back(c);
    // Unsynchronise by hand: FF followed by 00 or >= E0 gets a 00 inserted.
    std::string unsync;
    // A zero goes in behind each FF whatever byte follows, so FF FF 41 is stored as FF 00 FF 00
    // 41.
    for (size_t i = 0; i < body.size(); ++i) {
        unsync.push_back(body[i]);
        if ((unsigned char)body[i] == 0xFF)
            unsync.push_back('\0');
    }
    CID3v2Tag tag;
    ASSERT_TRUE(readBytes(tag, tagBytes(3, 0x80, unsync)));
    EXPECT_EQ(hex(*tag.getFrame("PRIV", true)), "FF FF 41");
    // The stored length is that of the restored body, not the larger size written in the tag
    // header.
    EXPECT_EQ(tag.tagLength, int(body.size()));

    // A pair in the last two bytes is removed too; broken pairs stay.
    CID3v2Tag broken;
    // Of FF FF FF 00 only the last pair is an FF with a zero behind it. It shrinks to FF, which
    // leaves three bytes.
    readBytes(broken, tagBytes(3, 0x80, kTitleArtist23 + bin({0xFF, 0xFF, 0xFF, 0x00})));
    EXPECT_EQ(broken.tagLength, int(kTitleArtist23.size() + 3));
}

// A broken frame ends the walk but does not undo the frames before it, so most cases keep the two
// good ones. A tag size beyond the end of the file is limited to the bytes that are there. Frames
// of size zero count and the walk goes on behind them.
TEST(ID3v2Read, MalformedTagsEndTheWalk) {
    const std::string good = kTitleArtist23;
    struct Case {
        const char* what;
        std::string bytes;
        // The count also shows where the walk stopped. In the "top bit" case two good frames
        // follow the broken one, so 4 instead of 2 would mean that the reader had gone on past it.
        int frames;
    } cases[] = {
        {"tag size past end of file", "ID3" + bin({3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}) + good, 2},
        {"unmasked size bytes", "ID3" + bin({3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) + good, 2},
        {"frame size past body", tagBytes(3, 0, good + frame23("TALB", "abc").substr(0, 8)), 2},
        {"frame size huge", tagBytes(3, 0, good + "TALB" + bin({0x7F, 0xFF, 0xFF, 0xFF, 0, 0}) + "x"), 2},
        {"frame size top bit", tagBytes(3, 0, good + "TALB" + bin({0x80, 0, 0, 1, 0, 0}) + "x" + good), 2},
        {"zero id ends", tagBytes(3, 0, good + std::string(10, '\0') + frame23("TALB", "\0x")), 2},
        {"zero-size frames", tagBytes(3, 0, frame23("TALB", "") + frame23("TCOM", "") + good), 4},
        {"v2.4 unmasked frame size", tagBytes(4, 0, frame24("TIT2", bin({3, 'T'})) + "TPE1" + bin({0, 0x7F, 0xFF, 0xFF, 0, 0})), 1},
        {"body shorter than a frame header", tagBytes(3, 0, "TIT2" + bin({0, 0, 0})), 0},
        {"odd utf16 length", tagBytes(3, 0, frame23("TIT2", bin({1, 0xFF, 0xFE, 'A', 0, 'B'})) + good), 3},
    };
    for (const Case& c : cases) {
        CID3v2Tag tag;
        // The result is ignored, since some of these tags have no artist and would be reported as
        // false anyway.
        readBytes(tag, c.bytes);
        EXPECT_EQ(int(tag.getNbFrames()), c.frames) << c.what;
        for (unsigned i = 0; i < tag.getNbFrames(); ++i)
            tag.getFrame(i)->getString();  // decoding must stay inside the data
    }
}

TEST(ID3v2Read, ThousandFrames) {
    std::string body = kTitleArtist23;
    for (int i = 0; i < 1000; ++i)
        body += frame23("TXXX", bin({0}) + "k" + std::to_string(i) + bin({0}) + "v");
    CID3v2Tag tag;
    ASSERT_TRUE(readBytes(tag, tagBytes(3, 0, body)));
    EXPECT_EQ(tag.getNbFrames(), 1002u);
    // The last frame added is looked up, so the search has to pass all the earlier descriptions.
    EXPECT_EQ(tag.getFrameTXXX("k999"), "v");

    // A megabyte of empty frames: the walk stops at a sane frame count.
    std::string empties;
    // Ten frames more than the expected limit. Whoever raises the limit in the reader has to raise
    // this count too, or the test no longer reaches it.
    for (int i = 0; i < 100010; ++i)
        empties += frame23("TXXX", "");
    CID3v2Tag many;
    readBytes(many, tagBytes(3, 0, empties + std::string(20, '\0')));
    // The walk stops at the limit and keeps the frames read so far; the tag is not thrown away.
    EXPECT_EQ(many.getNbFrames(), 100000u);
}

// ---- tags written by mutagen, compared with mutagen's own view ----

namespace {

// Writes the tag with mutagen; argv: path, version (3 or 4), text encoding.
const char* kMutagenWrite = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, COMM, TXXX, POPM, APIC, ETCO, TBPM, TKEY
path, version, enc = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
t = ID3()
t.add(TIT2(encoding=enc, text=['Tïtle ☃ \U0001F600']))
t.add(TPE1(encoding=enc, text=['Ärtist']))
t.add(TALB(encoding=enc, text=['Albüm']))
t.add(TBPM(encoding=enc, text=['128']))
t.add(TKEY(encoding=enc, text=['Am']))
t.add(COMM(encoding=enc, lang='eng', desc='Déscription', text=['Cömment text']))
t.add(COMM(encoding=enc, lang='deu', desc='', text=['Zweiter']))
t.add(TXXX(encoding=enc, desc='Color', text=['16711680']))
t.add(TXXX(encoding=enc, desc='replaygain_track_gain', text=['-3.20 dB']))
t.add(TXXX(encoding=enc, desc='Ünïcode', text=['välue']))
t.add(POPM(email='Vellmix', rating=196, count=7))
t.add(APIC(encoding=enc, mime='image/jpeg', type=3, desc='cövér', data=b'\xff\xd8\xff\xe0JFIFdata'))
# mutagen packs event types as signed bytes
t.add(ETCO(format=2, events=[(0xE0 - 256, 1000), (0xE1 - 256, 2000), (0xE2 - 256, 4000), (0xE3 - 256, 500)]))
t.save(path, v2_version=version)
)PY";

// Prints mutagen's view: one "key<TAB>hex value" line per value.
const char* kMutagenDump = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
def h(b): return b.hex().upper()
out = []
for f in t.values():
    k = f.FrameID
    if k == 'COMM': out.append(('COMM:' + f.desc, h(f.text[0].encode())))
    elif k == 'TXXX': out.append(('TXXX:' + f.desc, h(f.text[0].encode())))
    elif k == 'POPM': out.append(('POPM:' + f.email, '%d/%d' % (f.rating, getattr(f, 'count', 0))))
    elif k == 'APIC': out.append(('APIC', f.mime + '/' + str(int(f.type)) + '/' + f.desc + '/' + h(f.data)))
    elif k == 'ETCO': out.append(('ETCO', ','.join('%d:%d' % (e[0] & 0xFF, e[1]) for e in f.events)))
    elif k == 'RGAD': out.append(('RGAD', '%.1f/%.1f/%.4f' % (f.gain, 0, f.peak)))
    elif k.startswith('T'): out.append((k, h(str(f.text[0]).encode())))
for k, v in sorted(out): print(k + '\t' + v)
)PY";

// The hex helper puts spaces between the bytes ("FF FF 41") and Python's does not, so they are
// taken out before the two views are compared.
std::string hexNoSpace(const std::string& s) {
    std::string h = hex(s);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
}

// The same view built from our tag.
std::string ourView(CID3v2Tag& tag) {
    std::vector<std::string> lines;
    for (unsigned i = 0; i < tag.getNbFrames(); ++i) {
        CID3Frame* f = tag.getFrame(i);
        // Copied, so the text stays valid whatever the later calls on the tag do to the frame.
        const std::string text = *f->getString();
        if (f->id == "COMM") {
            // The description lives in the additional header after encoding and language.
            CID3Frame d;
            // The description is decoded by a temporary frame: byte 0 of the header becomes its
            // encoding, and everything behind the three language bytes becomes its data. Calling
            // getString on the real frame would give the comment text, not the description.
            d.id = "COMM";
            d.ah = f->ah.substr(0, 1);
            d.data = f->ah.substr(4);
            std::string desc = *d.getString();
            // The header keeps the description's terminator, which can survive decoding as a
            // trailing zero that mutagen does not show.
            while (!desc.empty() && desc.back() == '\0')
                desc.pop_back();
            lines.push_back("COMM:" + desc + "\t" + hexNoSpace(text));
        } else if (f->id == "TXXX") {
            const std::string description = text.substr(0, text.find('\0'));
            // The value is fetched by name and the first match wins, so this line is right only
            // while the descriptions in the test tag differ from one another.
            lines.push_back("TXXX:" + description + "\t" + hexNoSpace(tag.getFrameTXXX(description)));
        } else if (f->id == "POPM") {
            // The layout is email, zero, one rating byte, then the play count with its high byte
            // first. Starting at zero + 2 steps over the terminator and the rating, so 00 00 00 07
            // adds up to 7.
            const size_t zero = f->data.find('\0');
            uint32_t count = 0;
            for (size_t k = zero + 2; k < f->data.size(); ++k)
                count = count * 256 + (unsigned char)f->data[k];
            // getRating answers for the whole tag and not for this frame, which fits as the test
            // tag has one "POPM".
            lines.push_back("POPM:" + f->data.substr(0, zero) + "\t" + std::to_string(tag.getRating()) + "/" +
                            std::to_string(count));
        } else if (f->id == "APIC") {
            // encoding, MIME, 0, type, description, terminator, picture
            const std::string& d = f->data;
            const unsigned char enc = d[0];
            // The search starts at 1 because the encoding byte in front may itself be zero.
            const size_t mimeEnd = d.find('\0', 1);
            const int type = (unsigned char)d[mimeEnd + 1];
            size_t descEnd = mimeEnd + 2, termLen = 1;
            // UTF-16 descriptions end with two zero bytes and are searched in steps of two from
            // their start. An ASCII letter such as 'c' has a zero byte of its own, which must not
            // be taken for the end.
            if (enc == 1 || enc == 2) {
                termLen = 2;
                while (descEnd + 1 < d.size() && !(d[descEnd] == 0 && d[descEnd + 1] == 0))
                    descEnd += 2;
            } else {
                descEnd = d.find('\0', descEnd);
            }
            CID3Frame desc;
            // A text id makes getString decode the description by its encoding byte; the picture's
            // own id is not used for that.
            desc.id = "TXXX";
            desc.ah = d.substr(0, 1);
            desc.data = d.substr(mimeEnd + 2, descEnd - mimeEnd - 2);
            lines.push_back("APIC\t" + d.substr(1, mimeEnd - 1) + "/" + std::to_string(type) + "/" +
                            *desc.getString() + "/" + hexNoSpace(d.substr(descEnd + termLen)));
        } else if (f->id == "ETCO") {
            std::string events;
            // Byte 0 is the time format, then come events of 5 bytes: one for the type and four
            // for the time. Four events make 21 bytes and k takes 1, 6, 11 and 16. The condition k
            // + 4 < size leaves out an event that is cut short.
            for (size_t k = 1; k + 4 < f->data.size(); k += 5) {
                const auto* b = reinterpret_cast<const unsigned char*>(f->data.data()) + k;
                // The top byte is widened first, because shifting it by 24 as a signed int could
                // run into the sign bit.
                const uint32_t t = (uint32_t(b[1]) << 24) | (b[2] << 16) | (b[3] << 8) | b[4];
                events += (events.empty() ? "" : ",") + std::to_string(b[0]) + ":" + std::to_string(t);
            }
            // The time format byte is left out here, as it is in mutagen's dump.
            lines.push_back("ETCO\t" + events);
        } else if (f->id[0] == 'T') {
            lines.push_back(f->id + "\t" + hexNoSpace(text));
        }
    }
    // The dump is sorted too, so the order of the frames in the file does not matter. Accented
    // keys fall in the same place on both sides, because UTF-8 bytes sort in the order of the code
    // points.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

} // namespace

// Version 2.3 allows encodings 0 and 1 only, and the title has characters outside Latin-1, which
// leaves 1. Version 2.4 adds 2 and 3, so it is tried with all three Unicode encodings.
TEST(ID3v2Read, MutagenTagsReadAsMutagenSeesThem) {
    if (!vxtest::requireTool("ffmpeg"))
        return;
    struct Case {
        int version, encoding;
    } cases[] = {{3, 1}, {4, 3}, {4, 1}, {4, 2}};
    for (const Case& c : cases) {
        // The checks below carry no message of their own, so the trace tells which version and
        // encoding failed.
        SCOPED_TRACE("v2." + std::to_string(c.version) + " encoding " + std::to_string(c.encoding));
        vxtest::TempDir dir;
        const std::string mp3 = makeMp3(dir, "m.mp3");
        ASSERT_FALSE(mp3.empty());
        // The tag must be on disk before the dump runs, as mutagen reads the same file back for
        // its own view.
        runPython(kMutagenWrite, {mp3, std::to_string(c.version), std::to_string(c.encoding)});
        const std::string theirs = runPython(kMutagenDump, {mp3});
        // Stop here if the dump printed nothing, since comparing against an empty view would only
        // hide the real cause.
        ASSERT_FALSE(theirs.empty());
        CID3v2Tag tag;
        // Here the result is checked, because the tag has both a title and an artist.
        EXPECT_TRUE(tag.readFromID3v2(mp3));
        EXPECT_EQ(tag.version, c.version);
        EXPECT_EQ(ourView(tag), theirs);
        EXPECT_EQ(tag.getRating(), 196);
        EXPECT_EQ(tag.getBPM(), 128);
        EXPECT_EQ(tag.getFrameTXXX("Color"), "16711680");
        // Index 0 asks for the first event of a kind. The script wrote the cue at 1000 and the
        // loop end at 4000.
        EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), 1000);
        EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_END, 0), 4000);
        float peak, track, album;
        // Only the track gain is checked: the script writes no peak and no album gain. "-3.20 dB"
        // has to be read as a number in spite of its unit.
        tag.getReplayGain(&peak, &track, &album);
        EXPECT_FLOAT_EQ(track, -3.2f);
    }
}
