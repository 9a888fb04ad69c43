// Writing ID3v2.3/2.4 tags: what we write reads back in mutagen and id3v2,
// the audio behind the tag is never touched, the in-place and temporary-copy
// paths with their padding, and failed writes that leave the file intact.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using namespace tagtest;

namespace {

// Tells an in-place write from a replaced file: rewriting the bytes keeps the inode number, while
// renaming a copy over the path brings a different one. A failed stat leaves the zeroed struct, so
// a missing file gives 0.
ino_t inode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

// A file: optional tag bytes followed by `audio`.
std::string writeTagged(const vxtest::TempDir& dir, const std::string& tag, const std::string& audio) {
    const std::string path = dir.file("song.mp3");
    EXPECT_TRUE(vxtest::writeFile(path, tag + audio));
    return path;
}

// Bypasses setFrame so a test controls the exact bytes. `ah` is written in front of `data` in the
// frame body and holds the encoding byte, plus language and description for COMM. The frame is
// handed to the tag and not deleted here; the returned pointer lets the caller set more fields,
// such as flags, before writing.
CID3Frame* addRaw(CID3v2Tag& tag, const std::string& id, const std::string& ah, const std::string& data) {
    auto* f = new CID3Frame;
    f->id = id;
    f->ah = ah;
    f->data = data;
    tag.addFrame(f);
    return f;
}

// A tag whose written form is exactly `total` bytes before padding: one PRIV frame.
void fillToTotal(CID3v2Tag& tag, size_t total) {
    // The 20 bytes are the 10-byte tag header plus the 10-byte frame header, so a total of 1200
    // needs 1180 data bytes. `total` must be at least 20, or the unsigned subtraction wraps to a
    // huge length.
    addRaw(tag, "PRIV", "", std::string(total - 20, 'p'));
}

// Neither the frame sync bytes nor the 0x55 filler contain a zero, so a scan for padding zeros
// ends exactly where the audio begins. The length is 5004 bytes.
const std::string kAudio = bin({0xFF, 0xFB, 0x90, 0x64}) + std::string(5000, '\x55');

// Prints mutagen's view of the frames we care about, values in UTF-8.
const char* kMutagenView = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print('version', '%d.%d' % t.version[:2])
print('TIT2', t['TIT2'].text[0])
print('TPE1', t['TPE1'].text[0])
print('TBPM', t['TBPM'].text[0])
print('COMM', [(c.lang, c.desc, c.text[0]) for c in t.getall('COMM')])
print('TXXX', [(x.desc, x.text[0]) for x in t.getall('TXXX')])
print('POPM', [(p.email, p.rating) for p in t.getall('POPM')])
print('ETCO', [(e[0] & 0xFF, e[1]) for e in t['ETCO'].events], t['ETCO'].format)
# mutagen keeps frames it has no class for (RGAD) as raw frames
print('RGAD', [f[10:].hex() for f in t.unknown_frames if f[:4] == b'RGAD'])
)PY";

// Mirrors the values of setProgramData, so the two must change together. Only the version line
// differs between the ID3v2 versions. ETCO types appear in decimal (224 is 0xE0), and format 2
// means the times are in milliseconds.
std::string expectedMutagenView(const std::string& version) {
    return "version " + version +
           "\n"
           "TIT2 Tïtle ☃\n"
           "TPE1 Ärtist\n"
           "TBPM 128.00\n"
           "COMM [('eng', '', 'Nëw comment')]\n"
           "TXXX [('Color', '16711680')]\n"
           "POPM [('Vellmix', 204)]\n"
           "ETCO [(224, 1000), (225, 2000), (226, 4000)] 2\n"
           "RGAD ['0000803f2e414400']\n";
}

// The program's own data set on a tag that already holds a mutagen comment.
void setProgramData(CID3v2Tag& tag) {
    // The first two texts are declared as UTF-8, while the comment relies on setFrame's default
    // encoding; all must read back as the same characters.
    tag.setFrame("TIT2", std::string("Tïtle ☃"), ID3_ENC_UTF8);
    tag.setFrame("TPE1", std::string("Ärtist"), ID3_ENC_UTF8);
    tag.setFrame("COMM", std::string("Nëw comment"));
    tag.setRating(204);
    tag.setBPM(128);
    // Events go in by ascending time, the order in which expectedMutagenView and the raw ETCO
    // bytes expect them.
    tag.addToETCO(1000, ETCO_CUE);
    tag.addToETCO(2000, ETCO_LOOP_START);
    tag.addToETCO(4000, ETCO_LOOP_END);
    tag.setReplayGainTag(1.0f, -6.5f, 0.0f);
    tag.setFrameTXXX("Color", std::string("16711680"));
}

// The raw body of the first frame with that id in a v2.3/2.4 tag file.
std::string rawFrame(const std::string& file, const std::string& id) {
    // A plain text search, not a frame walk: the id must not occur earlier in the file, for
    // example inside another frame's text. A hit too close to the end for a full 10-byte frame
    // header counts as missing.
    const size_t at = file.find(id);
    if (at == std::string::npos || at + 10 > file.size())
        return "(missing)";
    const auto* s = reinterpret_cast<const unsigned char*>(file.data()) + at + 4;
    // Frame sizes are syncsafe in v2.4 (7 bits per byte) and plain big-endian in v2.3. The bytes
    // 00 00 01 00 therefore mean 128 in v2.4 but 256 in v2.3.
    size_t size = file[3] == 4 ? (size_t(s[0]) << 21) | (size_t(s[1]) << 14) | (size_t(s[2]) << 7) | s[3]
                               : (size_t(s[0]) << 24) | (size_t(s[1]) << 16) | (size_t(s[2]) << 8) | s[3];
    // substr shortens the result when the stored size runs past the end of the file, so a wrong
    // size shows up as a mismatch rather than a read out of bounds.
    return file.substr(at + 10, size);
}

// Every frame of a v2.3/2.4 tag file, in order: "ID flags+body" in hex,
// POPM (the rating) left out.
std::vector<std::string> framesButRating(const std::string& file) {
    // Walks the frames by their sizes and keeps file order, so two lists are equal only if ids,
    // flags, bodies and sequence all match. Padding is not part of the result, which lets tags
    // with different amounts of it compare equal.
    std::vector<std::string> out;
    if (file.size() < 10)
        return out;
    const auto* b = reinterpret_cast<const unsigned char*>(file.data());
    // The tag header's size is syncsafe in both versions and leaves out the header itself, hence
    // the added 10. Capping it at the file size keeps the walk inside the buffer when the header
    // claims more.
    const size_t end = std::min(file.size(), 10 + ((size_t(b[6]) << 21) | (size_t(b[7]) << 14) | (size_t(b[8]) << 7) | b[9]));
    // A zero where an id should start marks the padding. The step below is at least 10 bytes, so
    // even a frame of size 0 moves the loop forward.
    for (size_t at = 10; at + 10 <= end && b[at] != 0;) {
        const unsigned char* s = b + at + 4;
        const size_t size = b[3] == 4 ? (size_t(s[0]) << 21) | (size_t(s[1]) << 14) | (size_t(s[2]) << 7) | s[3]
                                      : (size_t(s[0]) << 24) | (size_t(s[1]) << 16) | (size_t(s[2]) << 8) | s[3];
        // The text kept for comparison starts at offset 8, the two flag bytes, and skips the size
        // field; a changed size still shows through the length of the body.
        const std::string id = file.substr(at, 4);
        if (id != "POPM")
            out.push_back(id + " " + hex(file.substr(at + 8, 2 + size)));
        at += 10 + size;
    }
    return out;
}

// Lines of a tool's output without those that mention the rating frame.
std::string withoutRatingLines(const std::string& text) {
    std::string out, line;
    for (size_t start = 0; start < text.size();) {
        // For a last line without a newline, find returns npos and min turns it into the text's
        // length, so that line is still handled. Output lines all end in a newline, whether or not
        // the input's last one did.
        const size_t nl = std::min(text.find('\n', start), text.size());
        line = text.substr(start, nl - start);
        if (line.find("POPM") == std::string::npos)
            out += line + "\n";
        start = nl + 1;
    }
    return out;
}

// Tags the way iTunes and other taggers leave them: iTunes' own comments
// (iTunNORM, iTunSMPB) beside the user's, URL frames, Latin-1 accents in
// v2.3 and UTF-8 text in v2.4, a frame of two values, another player's rating.
const char* kITunesStyleTags = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCOM, COMM, WOAR, WCOM, WOAF, POPM
v = int(sys.argv[2])
t = ID3()
if v == 3:
    t.add(TIT2(encoding=0, text=['T\u00eftle']))
    t.add(TPE1(encoding=1, text=['\u00c4rtist \u2603']))
else:
    t.add(TIT2(encoding=3, text=['T\u00eftle \u2603']))
    t.add(TPE1(encoding=3, text=['\u00c4rtist \u2603']))
t.add(TALB(encoding=0, text=['Album']))
t.add(TCOM(encoding=1, text=['Erste', 'Zweite']))  # two values (joined by '/' in v2.3)
t.add(COMM(encoding=0, lang='eng', desc='iTunNORM',
           text=[' 0000021E 00000221 00001A2B 00001B3C 00000000 00000000 00007FFF 00007FFF 00000000 00000000']))
t.add(COMM(encoding=1, lang='eng', desc='', text=['\u00dcnser Kommentar']))
t.add(COMM(encoding=0, lang='eng', desc='iTunSMPB',
           text=[' 00000000 00000210 000007D0 00000000000AC440 00000000 00000000']))
t.add(WOAR(url='http://artist.example/page'))
t.add(WCOM(url='http://shop.example/buy?id=1&x=2'))
t.add(WOAF(url='http://file.example/song.mp3'))
t.add(POPM(email='Windows Media Player 9 Series', rating=128, count=3))
t.save(sys.argv[1], v2_version=v)
)PY";

// mutagen's view of every frame, one per line ("POPM" lines carry the rating).
const char* kMutagenFrames = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
for key in sorted(t.keys()):
    print(key, repr(t[key]))
)PY";

} // namespace

// Compares the tag at three levels: raw frame bytes, mutagen's view and, for v2.3, id3v2's
// listing. The rating is taken out of both sides so that whatever else differs is a failure.
TEST(ID3v2Write, ITunesTaggedFileKeepsEveryOtherFrameWhenOnlyTheRatingChanges) {
    if (!vxtest::requireTool("ffmpeg") || !vxtest::requireTool("id3v2"))
        return;
    for (int version : {3, 4}) {
        SCOPED_TRACE("v2." + std::to_string(version));
        vxtest::TempDir dir;
        const std::string mp3 = makeMp3(dir, "m.mp3");
        ASSERT_FALSE(mp3.empty());
        runPython(kITunesStyleTags, {mp3, std::to_string(version)});
        // Must be taken after the Python script has saved its tag and before our write, since this
        // is the reference for the byte comparison.
        const std::vector<std::string> framesBefore = framesButRating(vxtest::readFile(mp3));
        // The script adds eleven frames and the rating is left out. This also guards against an
        // empty list, which would make the later comparison pass without checking anything.
        ASSERT_EQ(framesBefore.size(), 10u);
        const std::string mutagenBefore = runPython(kMutagenFrames, {mp3});
        const std::string id3v2Before = vxtest::run({"id3v2", "-l", mp3}).out;

        CID3v2Tag tag;
        EXPECT_TRUE(tag.readFromID3v2(mp3));
        // Three COMM frames are present; the expected one is the frame with an empty description,
        // not iTunNORM or iTunSMPB.
        EXPECT_EQ(tag.getComment(), "\xC3\x9Cnser Kommentar");
        EXPECT_EQ(tag.getFrameCopy("TIT2"), version == 3 ? "T\xC3\xAFtle" : "T\xC3\xAFtle \xE2\x98\x83");
        EXPECT_EQ(tag.getFrameCopy("WCOM"), "http://shop.example/buy?id=1&x=2");
        tag.setRating(200);
        ASSERT_TRUE(tag.writeToID3v2(mp3));

        EXPECT_EQ(framesButRating(vxtest::readFile(mp3)), framesBefore);
        const std::string mutagenAfter = runPython(kMutagenFrames, {mp3});
        EXPECT_EQ(withoutRatingLines(mutagenAfter), withoutRatingLines(mutagenBefore));
        // The existing POPM frame is updated rather than replaced: rating goes from 128 to 200
        // while the other player's email and play count of 3 stay. The 'Vellmix' email is expected
        // where the tag had no rating before, as in ProgramDataReadsBackInMutagenAndId3v2.
        EXPECT_NE(mutagenAfter.find("POPM(email='Windows Media Player 9 Series', rating=200, count=3)"),
                  std::string::npos) << mutagenAfter;
        for (const char* line : {"COMM(encoding=<Encoding.UTF16: 1>, lang='eng', desc='', text=['Ünser Kommentar'])",
                                 "WOAR(url='http://artist.example/page')", "WCOM(url='http://shop.example/buy?id=1&x=2')",
                                 "WOAF(url='http://file.example/song.mp3')"})
            EXPECT_NE(mutagenAfter.find(line), std::string::npos) << line << "\n" << mutagenAfter;
        if (version == 3) {  // id3v2 (id3lib) cannot read ID3v2.4
            const std::string id3v2After = vxtest::run({"id3v2", "-l", mp3}).out;
            EXPECT_EQ(withoutRatingLines(id3v2After), withoutRatingLines(id3v2Before));
            EXPECT_NE(id3v2After.find("rating=200"), std::string::npos) << id3v2After;
        }
        // A fresh object, so the values come from the file and not from what the first tag still
        // holds in memory.
        CID3v2Tag back;
        back.readFromID3v2(mp3);
        EXPECT_EQ(back.getComment(), "\xC3\x9Cnser Kommentar");
        EXPECT_EQ(back.getRating(), 200);
    }
}

// The caller labels UTF-8 bytes as Latin-1. Writing them with encoding byte 0 would make other
// readers show two or three wrong characters for each accented letter or symbol, so text beyond
// ASCII has to get another encoding.
TEST(ID3v2Write, Utf8TextSetAsLatin1ReadsRightEverywhere) {
    if (!vxtest::requireTool("ffmpeg"))
        return;
    const std::string title = "T\xC3\xAFtle \xE2\x98\x83";  // Tïtle ☃
    for (int version : {3, 4}) {
        SCOPED_TRACE("v2." + std::to_string(version));
        vxtest::TempDir dir;
        const std::string mp3 = makeMp3(dir, "m.mp3");
        ASSERT_FALSE(mp3.empty());
        CID3v2Tag tag;
        tag.version = version;
        tag.setFrame("TIT2", title, ID3_ENC_LATIN1);
        tag.setFrame("TPE1", std::string("Artist"), ID3_ENC_LATIN1);
        tag.setFrame("COMM", std::string("N\xC3\xABw"), ID3_ENC_LATIN1);
        ASSERT_TRUE(tag.writeToID3v2(mp3));
        const std::string file = vxtest::readFile(mp3);
        if (version == 3) {
            // Encoding 1 is followed by the byte order mark FF FE and little-endian UTF-16 units:
            // ï (U+00EF) becomes EF 00 and ☃ (U+2603) becomes 03 26. No terminator is written
            // after the text.
            EXPECT_EQ(hex(rawFrame(file, "TIT2")), hex(bin({1, 0xFF, 0xFE, 'T', 0, 0xEF, 0, 't', 0, 'l', 0, 'e', 0, ' ', 0,
                                                             0x03, 0x26})));
        } else {
            // In v2.4 the text bytes stay as they were and just the encoding byte becomes 3,
            // UTF-8.
            EXPECT_EQ(hex(rawFrame(file, "TIT2")), hex(std::string(1, '\3') + title));
        }
        EXPECT_EQ(hex(rawFrame(file, "TPE1")), hex(std::string(1, '\0') + "Artist"));  // ASCII stays encoding 0
        EXPECT_EQ(runPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                            "print(t['TIT2'].text[0], t['TPE1'].text[0], t.getall('COMM')[0].text[0])\n",
                            {mp3}),
                  title + " Artist N\xC3\xABw\n");
        CID3v2Tag back;
        EXPECT_TRUE(back.readFromID3v2(mp3));
        EXPECT_EQ(back.getFrameCopy("TIT2"), title);
        EXPECT_EQ(back.getComment(), "N\xC3\xABw");
    }
}

TEST(ID3v2Write, ProgramDataReadsBackInMutagenAndId3v2) {
    if (!vxtest::requireTool("ffmpeg") || !vxtest::requireTool("id3v2"))
        return;
    for (int version : {3, 4}) {
        SCOPED_TRACE("v2." + std::to_string(version));
        vxtest::TempDir dir;
        const std::string mp3 = makeMp3(dir, "m.mp3");
        ASSERT_FALSE(mp3.empty());
        // Taken before any tag is written. The files themselves cannot be compared, because the
        // tag changes their length.
        const std::string pcmBefore = pcmMd5(mp3);
        // Start from a tag another program wrote (UTF-16 comment with a description).
        runPython("import sys\nfrom mutagen.id3 import ID3, COMM, TIT2\nt = ID3()\n"
                  "t.add(TIT2(encoding=1, text=['old']))\n"
                  "t.add(COMM(encoding=1, lang='eng', desc='', text=['old comment']))\n"
                  "t.save(sys.argv[1], v2_version=int(sys.argv[2]))\n",
                  {mp3, std::to_string(version)});
        CID3v2Tag tag;
        tag.readFromID3v2(mp3);
        setProgramData(tag);
        ASSERT_TRUE(tag.writeToID3v2(mp3));
        // A successful write clears the flag; the failure tests below check that a failed one
        // leaves it set.
        EXPECT_FALSE(tag.modified);
        EXPECT_EQ(pcmMd5(mp3), pcmBefore);

        EXPECT_EQ(runPython(kMutagenView, {mp3}), expectedMutagenView(version == 3 ? "2.3" : "2.4"));
        const std::string file = vxtest::readFile(mp3);
        // The first byte 02 is the millisecond format. Each event is then a type byte and a
        // four-byte big-endian time: E0 with 00 00 03 E8 is 1000, E1 with 07 D0 is 2000, E2 with
        // 0F A0 is 4000.
        EXPECT_EQ(hex(rawFrame(file, "ETCO")), "02 E0 00 00 03 E8 E1 00 00 07 D0 E2 00 00 0F A0");
        // The peak 1.0 is a little-endian float, 00 00 80 3F, but the gains are big-endian words.
        // In 2E 41 the low nine bits are 65, tenths of a decibel, and the bit above them is the
        // sign, giving -6.5. In 44 00 those bits are zero, giving 0.0.
        EXPECT_EQ(hex(rawFrame(file, "RGAD")), "00 00 80 3F 2E 41 44 00");

        // Our own reader sees the same values again.
        CID3v2Tag back;
        EXPECT_TRUE(back.readFromID3v2(mp3));
        EXPECT_EQ(back.getFrameCopy("TIT2"), "Tïtle ☃");
        EXPECT_EQ(back.getComment(), "Nëw comment");
        EXPECT_EQ(back.getRating(), 204);
        EXPECT_EQ(back.getBPM(), 128);
        EXPECT_EQ(back.getFromETCO(ETCO_CUE, 0), 1000);
        EXPECT_EQ(back.getFrameTXXX("Color"), "16711680");
        float peak, track, album;
        back.getReplayGain(&peak, &track, &album);
        EXPECT_FLOAT_EQ(track, -6.5f);

        if (version == 3) {  // id3v2 (id3lib) cannot read ID3v2.4
            const vxtest::RunResult r = vxtest::run({"id3v2", "-l", mp3});
            EXPECT_EQ(r.exitCode, 0);
            for (const char* line : {"TIT2 (Title/songname/content description): Tïtle ☃",
                                     "TPE1 (Lead performer(s)/Soloist(s)): Ärtist", "TBPM (BPM (beats per minute)): 128.00",
                                     "COMM (Comments): ()[eng]: Nëw comment",
                                     "TXXX (User defined text information): (Color): 16711680",
                                     "POPM (Popularimeter): Vellmix, counter=0 rating=204"})
                EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        }
    }
}

TEST(ID3v2Write, InPlaceWhenTheTagFitsItsSpace) {
    // Old tag: 1000-byte body + 300 zero bytes of padding; new tag 1200 bytes.
    vxtest::TempDir dir;
    const std::string oldBody = frame23("PRIV", std::string(990, 'o'));
    // The header is built from the body alone, so it declares 1000 bytes and the 300 zeros lie
    // outside the declared size. The writer has to find them itself, which gives 10 + 1000 + 300 =
    // 1310 usable bytes.
    const std::string path = writeTagged(dir, tagBytes(3, 0, oldBody).substr(0, 10) + oldBody + std::string(300, '\0'),
                                         kAudio);
    const ino_t before = inode(path);
    CID3v2Tag tag;
    fillToTotal(tag, 1200);
    ASSERT_TRUE(tag.writeToID3v2(path));
    const std::string file = vxtest::readFile(path);
    EXPECT_EQ(inode(path), before);
    ASSERT_EQ(file.size(), 1310 + kAudio.size());
    // An in-place write takes over the whole space: the new header declares 1310 - 10 = 1300
    // bytes, so the 110 leftover zeros now count as part of the tag.
    EXPECT_EQ(hex(file.substr(6, 4)), hex(syncsafe(1300)));
    EXPECT_EQ(file.substr(1200, 110), std::string(110, '\0'));
    EXPECT_EQ(file.substr(1310), kAudio);
    struct stat st {};
    EXPECT_NE(stat((path + "_tmp").c_str(), &st), 0);  // no temporary copy was made
}

TEST(ID3v2Write, TemporaryCopyWhenOneByteLonger) {
    vxtest::TempDir dir;
    const std::string oldBody = frame23("PRIV", std::string(990, 'o'));
    const std::string path = writeTagged(dir, tagBytes(3, 0, oldBody) + std::string(300, '\0'), kAudio);
    // A mode unlikely to come from the defaults for new files, so the check below shows that the
    // permissions were carried over.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const ino_t before = inode(path);
    CID3v2Tag tag;
    // The old space is 1310 bytes, so 1311 is the smallest total that no longer fits and forces
    // the copy.
    fillToTotal(tag, 1311);
    ASSERT_TRUE(tag.writeToID3v2(path));
    const std::string file = vxtest::readFile(path);
    EXPECT_NE(inode(path), before);  // replaced by the renamed copy
    struct stat mode {};
    ASSERT_EQ(stat(path.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 07777, 0640u);  // the copy keeps the file's permissions
    ASSERT_EQ(file.size(), 1311 + 256 + kAudio.size());
    // The declared size covers the 256 bytes of new padding but not the header: 1311 + 256 - 10 =
    // 1557.
    EXPECT_EQ(hex(file.substr(6, 4)), hex(syncsafe(1311 + 256 - 10)));
    EXPECT_EQ(file.substr(1311, 256), std::string(256, '\0'));
    EXPECT_EQ(file.substr(1311 + 256), kAudio);
    struct stat st {};
    EXPECT_NE(stat((path + "_tmp").c_str(), &st), 0);

    // The padding takes a later tag up to 256 bytes longer in place.
    const ino_t afterCopy = inode(path);
    CID3v2Tag longer;
    // 1567 bytes fill the space to the last byte, with no padding left; the write must still be in
    // place and must not touch the first audio byte.
    fillToTotal(longer, 1311 + 256);
    ASSERT_TRUE(longer.writeToID3v2(path));
    EXPECT_EQ(inode(path), afterCopy);
    EXPECT_EQ(vxtest::readFile(path).substr(1311 + 256), kAudio);
}

// Pins the boundary of the old tag's space. A 90-byte PRIV frame makes a tag of 10 + 10 + 90 = 110
// bytes: 110 fits, 111 needs a copy with 256 bytes of padding. A v2.4 footer adds 10, so there 120
// still fits.
TEST(ID3v2Write, SpaceOfTheOldTag) {
    struct Case {
        const char* what;
        std::string old;
        size_t newTotal;
        size_t expectedTag;  // bytes before the audio afterwards
        bool inPlace;
    } cases[] = {
        {"no tag", "", 100, 100 + 256, false},
        {"body followed directly by audio", tagBytes(3, 0, frame23("PRIV", std::string(90, 'o'))), 110, 110, true},
        {"body followed directly by audio, longer", tagBytes(3, 0, frame23("PRIV", std::string(90, 'o'))), 111,
         111 + 256, false},
        {"v2.4 footer belongs to the old tag", tagBytes(4, 0x10, frame24("PRIV", std::string(90, 'o'))) + "3DI" +
                                                   bin({4, 0, 0x10}) + syncsafe(100),
         120, 120, true},
        {"padding counted up to 1024 bytes", tagBytes(3, 0, frame23("PRIV", "o")) + std::string(2000, '\0'), 1000,
         21 + 1024, true},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string path = writeTagged(dir, c.old, kAudio);
        std::string extraZeros;
        // Only the case with 2000 zeros gets here. Its tag is 21 bytes, so 21 + 1024 = 1045 bytes
        // are reused, and 2021 - 1045 = 976 zeros remain between the new tag and the audio.
        if (c.old.size() > 21 + 1024)
            extraZeros = std::string(c.old.size() - 21 - 1024, '\0');  // zeros beyond the counted ones stay
        const ino_t before = inode(path);
        CID3v2Tag tag;
        fillToTotal(tag, c.newTotal);
        ASSERT_TRUE(tag.writeToID3v2(path)) << c.what;
        const std::string file = vxtest::readFile(path);
        EXPECT_EQ(inode(path) == before, c.inPlace) << c.what;
        ASSERT_EQ(file.size(), c.expectedTag + extraZeros.size() + kAudio.size()) << c.what;
        EXPECT_EQ(file.substr(c.expectedTag), extraZeros + kAudio) << c.what;
        // The new tag is never read from the file, so it keeps its default version 3 and replaces
        // even the v2.4 header.
        EXPECT_EQ(file.substr(0, 4), std::string("ID3\x03", 4)) << c.what;
    }
}

// Four frames go in but two come out: the one with a three-character id and the one with empty
// data are dropped, which is why the expected bytes hold just TIT2 and TPE1.
TEST(ID3v2Write, FrameEncodingAndVersion) {
    struct Case {
        const char* what;
        int version;
        int writtenVersion;
        std::string expectedTitle;  // raw frame body written
    } cases[] = {
        {"v2.3 converts UTF-8 to UTF-16", 3, 3, bin({1, 0xFF, 0xFE, 0x41, 0, 0x62, 0})},
        {"v2.4 keeps UTF-8", 4, 4, bin({3, 0x41, 0x62})},
        {"v2.2 is written as v2.3", 2, 3, bin({1, 0xFF, 0xFE, 0x41, 0, 0x62, 0})},
        {"v2.0 is written as v2.4", 0, 4, bin({3, 0x41, 0x62})},
        {"v2.4 without UTF-8 converts", 4, 4, bin({1, 0xFF, 0xFE, 0x41, 0, 0x62, 0})},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string path = writeTagged(dir, "", kAudio);
        CID3v2Tag tag;
        tag.version = c.version;
        addRaw(tag, "TIT2", bin({3}), "Ab");
        addRaw(tag, "TIT", bin({0}), "three-character id");
        addRaw(tag, "TALB", bin({0}), "");
        addRaw(tag, "TPE1", bin({0}), "x")->flags = 0x0040;
        // noUTF8 is static and so applies to all tags. It is reset before the ASSERT, because a
        // failing ASSERT leaves the test at once and would carry the setting into later tests.
        CID3v2Tag::noUTF8 = std::string(c.what).find("without UTF-8") != std::string::npos;
        const bool written = tag.writeToID3v2(path);
        CID3v2Tag::noUTF8 = false;
        ASSERT_TRUE(written) << c.what;
        // Writing also updates the tag object: version 2 becomes 3 and version 0 becomes 4,
        // matching the version byte in the file.
        EXPECT_EQ(tag.version, c.writtenVersion) << c.what;
        const std::string file = vxtest::readFile(path);
        EXPECT_EQ(int(file[3]), c.writtenVersion) << c.what;
        // The frames end where the padding's long run of zeros starts. This works because the last
        // frame ends in a nonzero 'x' and the frames hold no run of 20 zeros themselves.
        const std::string frames = file.substr(10, file.find(std::string(20, '\0')) - 10);
        const std::string title = "TIT2" + (c.writtenVersion == 4 ? syncsafe(c.expectedTitle.size()) : be32(c.expectedTitle.size())) +
                                  bin({0, 0}) + c.expectedTitle;
        // The flags 0x0040 are written unchanged, high byte first, as 00 40. The size 2 counts the
        // encoding byte and the single character.
        const std::string artist = "TPE1" + (c.writtenVersion == 4 ? syncsafe(2) : be32(2)) + bin({0, 0x40, 0}) + "x";
        EXPECT_EQ(hex(frames), hex(title + artist)) << c.what;
    }
}

// The description sits in `ah` and the text in `data`, yet one encoding byte governs both, so both
// must be converted together. Each gets its own byte order mark, and the description's terminator
// grows from one zero byte to two; the language stays plain ASCII.
TEST(ID3v2Write, CommentWithUtf8DescriptionInVersion3) {
    vxtest::TempDir dir;
    const std::string path = writeTagged(dir, "", kAudio);
    CID3v2Tag tag;
    addRaw(tag, "COMM", bin({3, 'e', 'n', 'g', 'd', 0}), "t\xC3\xA9");
    ASSERT_TRUE(tag.writeToID3v2(path));
    EXPECT_EQ(hex(rawFrame(vxtest::readFile(path), "COMM")),
              hex(bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 't', 0, 0xE9, 0})));
    CID3v2Tag back;
    back.readFromID3v2(path);
    EXPECT_EQ(back.getComment(), "t\xC3\xA9");
}

// Covers refusals that must happen before anything is written. Four size bytes of 0x7F declare
// 268435455 bytes, far beyond the file, and the last file has 5 bytes where a tag header needs 10.
TEST(ID3v2Write, RefusesWhatItCannotWrite) {
    struct Case {
        const char* what;
        std::string file;
        bool frames;
    } cases[] = {
        {"no frames", tagBytes(3, 0, frame23("PRIV", "x")) + kAudio, false},
        {"old tag version 5", tagBytes(5, 0, frame23("PRIV", "x")) + kAudio, true},
        {"old tag larger than the file", "ID3" + bin({3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}) + kAudio, true},
        {"truncated old header", std::string("ID3\x03\0", 5), true},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        // Each case's file already contains its old tag, so the tag argument is empty and the
        // whole string goes in as audio.
        const std::string path = writeTagged(dir, "", c.file);
        CID3v2Tag tag;
        if (c.frames)
            tag.setFrame("TIT2", std::string("t"));
        EXPECT_FALSE(tag.writeToID3v2(path)) << c.what;
        EXPECT_EQ(vxtest::readFile(path), c.file) << c.what;
        // setFrame marks the tag as modified and a refused write must keep that mark, or unsaved
        // changes would look saved. The tag without frames was never changed, so its flag stays
        // false.
        EXPECT_EQ(tag.modified, c.frames) << c.what;
    }
    CID3v2Tag tag;
    tag.setFrame("TIT2", std::string("t"));
    EXPECT_FALSE(tag.writeToID3v2("/nonexistent/folder/x.mp3"));
}

TEST(ID3v2Write, FailedCopyLeavesTheFileIntact) {
    // The temporary file's name is taken by a folder: the copy cannot start.
    vxtest::TempDir dir;
    const std::string original = tagBytes(3, 0, frame23("PRIV", "x")) + kAudio;
    const std::string path = writeTagged(dir, "", original);
    ASSERT_EQ(mkdir((path + "_tmp").c_str(), 0700), 0);
    CID3v2Tag tag;
    // The old tag takes 21 bytes with audio right behind it, so 500 bytes cannot go in place and
    // the write has to use the blocked copy.
    fillToTotal(tag, 500);
    // Set by hand so the check does not depend on whether addFrame marks the tag.
    tag.modified = true;
    EXPECT_FALSE(tag.writeToID3v2(path));
    EXPECT_TRUE(tag.modified);
    EXPECT_EQ(vxtest::readFile(path), original);
}

// Here the copy starts and then breaks off, unlike the blocked name above, so the partly written
// temporary file has to be cleaned up as well.
TEST(ID3v2Write, DiskFullDuringCopyLeavesTheFileIntact) {
    // The copy's writes fail part way, as on a full disk.
    if (!vxtest::requireTool("ffmpeg"))
        return;
    vxtest::TempDir dir;
    const std::string mp3 = makeMp3(dir, "m.mp3", 10.0);
    ASSERT_FALSE(mp3.empty());
    const std::string original = vxtest::readFile(mp3);
    // The file must be clearly larger than the 65536-byte limit used below; a smaller one could be
    // copied completely, and the write would not fail.
    ASSERT_GT(original.size(), 100000u);
    const std::string pcmBefore = pcmMd5(mp3);
    EXPECT_EQ(runUnderFileSizeLimit(65536,
                                    [&] {
                                        CID3v2Tag tag;
                                        tag.setFrame("TIT2", std::string("title"));
                                        return tag.writeToID3v2(mp3);
                                    }),
              1);  // reported as failure
    EXPECT_EQ(vxtest::readFile(mp3), original);
    EXPECT_EQ(pcmMd5(mp3), pcmBefore);
    struct stat st {};
    EXPECT_NE(stat((mp3 + "_tmp").c_str(), &st), 0);  // temporary file removed
}
