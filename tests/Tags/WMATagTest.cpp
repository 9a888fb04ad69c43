// WMA tags: files made by ffmpeg (wmav2) and given typed attributes by
// mutagen read into the tag; the length from the stream's byte rate; hand-made
// headers with an object of 256000 bytes, short objects and truncated fields;
// writing always fails and leaves the file alone.
#include <gtest/gtest.h>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using namespace tagtest;

namespace {

// Numbers are stored least significant byte first, and the wider forms are built from the narrower
// ones, low half first: le32(44100) gives 44 AC 00 00.
std::string le16(uint16_t v) { return bin({v & 0xFF, v >> 8}); }
std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// GUID text to its stored bytes (first three fields little-endian).
std::string guid(const std::string& text) {
    // Dropping the dashes leaves 32 hex digits, which the loop below takes two at a time for the
    // 16 bytes. A shorter text would make stoi or substr throw.
    std::string hexDigits;
    for (char c : text)
        if (c != '-')
            hexDigits.push_back(c);
    std::string b;
    for (size_t i = 0; i < 16; ++i)
        b.push_back(char(std::stoi(hexDigits.substr(i * 2, 2), nullptr, 16)));
    // Reverses the 4-byte field and the two 2-byte fields; the last eight bytes stay in text
    // order. So 75B22630-668E-11CF-A6D9... is stored as 30 26 B2 75 8E 66 CF 11 A6 D9...
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return b;
}
// The GUID that opens an ASF file, followed by those of the four kinds of object that the tests
// put inside its header.
const std::string kHeader = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const std::string kStream = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const std::string kContent = guid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const std::string kExtended = guid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
const std::string kPadding = guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");

// The size field counts the whole object, so 24 is added for the 16-byte GUID and the 8-byte size
// itself. An empty body gives a size of 24.
std::string object(const std::string& id, const std::string& body) { return id + le64(body.size() + 24) + body; }
// Puts a zero high byte after each character, which is right for ASCII input and nothing wider.
// The two-byte terminator is part of the result, so "Short" takes 12 bytes.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii)
        out += std::string(1, c) + '\0';
    return out + std::string(2, '\0');
}
// After 54 zero bytes come the format tag, channels, sample rate and byte rate, which puts the
// byte rate at offset 62 of the body. The tests rely on that field for the length, so a body that
// ends earlier gives none.
std::string streamProperties(uint32_t bytesPerSecond) {
    return object(kStream, std::string(54, '\0') + le16(0x161) + le16(2) + le32(44100) + le32(bytesPerSecond) +
                               std::string(8, '\0'));
}
// Five 16-bit byte lengths come first and the texts follow in the same order. With the last four
// at zero the title is the one text present; its length includes the terminator, so "T" counts as
// 4.
std::string contentDescription(const std::string& title) {
    return object(kContent, le16(uint16_t(utf16(title).size())) + le16(0) + le16(0) + le16(0) + le16(0) + utf16(title));
}
// Both lengths are in bytes, and the name's includes its terminator. The value is taken as raw
// bytes, so the caller must encode it to suit the type; type 0 goes with utf16() text here.
std::string descriptor(const std::string& name, uint16_t type, const std::string& value) {
    return le16(uint16_t(utf16(name).size())) + utf16(name) + le16(type) + le16(uint16_t(value.size())) + value;
}
// The 16-bit count in front is taken from the list, so it agrees with the descriptors that follow.
// The case with a damaged descriptor builds its body by hand instead.
std::string extended(const std::vector<std::string>& descriptors) {
    std::string body = le16(uint16_t(descriptors.size()));
    for (const std::string& d : descriptors)
        body += d;
    return object(kExtended, body);
}
// A count of 0 means the real number of objects; another value is written as given, which lets a
// test claim more objects than there are.
std::string asf(const std::vector<std::string>& objects, uint32_t count = 0) {
    std::string body;
    for (const std::string& o : objects)
        body += o;
    // The fixed part of the header is 30 bytes: GUID 16, size 8, object count 4 and two more
    // bytes. The 100 filler bytes lie outside the header size but still count towards the file
    // size.
    return kHeader + le64(30 + body.size()) + le32(count ? count : uint32_t(objects.size())) + bin({1, 2}) + body +
           std::string(100, 'a');  // stands in for the data object
}

// Makes a two-second stereo tone with four known texts. A failed ffmpeg run gives an empty path,
// so callers assert on that before they use the file.
std::string makeWma(const vxtest::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    const bool ok = vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "wmav2",
                                   "-b:a", "128k", "-metadata", "title=Wma Title", "-metadata", "artist=Wma Artist",
                                   "-metadata", "album=Wma Album", "-metadata", "genre=Electro", path});
    return ok ? path : std::string();
}

// Gives each file one attribute through mutagen: path, kind (dword|text), name, value.
const char* kSetAttributes = R"PY(
import sys
from mutagen.asf import ASF, ASFDWordAttribute, ASFUnicodeAttribute
args = sys.argv[1:]
for i in range(0, len(args), 4):
    path, kind, name, value = args[i:i + 4]
    f = ASF(path)
    f[name] = [ASFDWordAttribute(int(value)) if kind == 'dword' else ASFUnicodeAttribute(value)]
    f.save()
)PY";

} // namespace

TEST(WmaRead, FfmpegFileAndLengthFromTheByteRate) {
    if (!vxtest::requireTool("ffmpeg") || !vxtest::requireTool("ffprobe"))
        return;
    vxtest::TempDir dir;
    const std::string path = makeWma(dir, "a.wma");
    ASSERT_FALSE(path.empty());
    const vxtest::RunResult probe = vxtest::run(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.exitCode, 0);
    // ffprobe reports bits per second, so 128000 becomes 16000 bytes per second.
    const float bytesPerSecond = float(std::stoi(probe.out)) / 8.0f;
    const size_t size = vxtest::readFile(path).size();
    CID3v2Tag tag;
    // Set beforehand so that the check at the end shows that reading clears the flag, not that it
    // merely started out false.
    tag.modified = true;
    ASSERT_TRUE(tag.readFromWMA(path));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Wma Title");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "Wma Artist");
    EXPECT_EQ(tag.getFrameCopy("TALB"), "Wma Album");
    EXPECT_EQ(tag.getFrameCopy("TCON"), "Electro");
    // The length is the size of the whole file divided by the bytes per millisecond, cut to a
    // whole number. The sum is done in float because the expected text must match to the last
    // digit.
    EXPECT_EQ(tag.getFrameCopy("TLEN"), std::to_string(int(float(size) / (bytesPerSecond / 1000.0f))));
    EXPECT_EQ(tag.fileSize, size);
    EXPECT_FALSE(tag.modified);
}

TEST(WmaRead, MutagenTypedAttributes) {
    if (!vxtest::requireTool("ffmpeg"))
        return;
    vxtest::TempDir dir;
    const std::string base = makeWma(dir, "base.wma");
    ASSERT_FALSE(base.empty());
    // The kind of an attribute matters: track 4 as a number reads as "5", but as text it stays
    // "4". Ratings go from 0-99 to 0-255, so 99 gives 255 and 50 gives 128, while 1000 gives 0. A
    // tempo of 256 yields no frame. The last row shows that the name's case is ignored and that
    // spaces around the value are dropped.
    struct Case {
        const char* kind;
        const char* name;
        const char* value;
        const char* frame;     // frame read, or "rating"
        const char* expected;  // text, rating number, or "-" for none
    } cases[] = {
        {"dword", "WM/Track", "4", "TRCK", "5"},
        {"text", "WM/Track", "4", "TRCK", "4"},
        {"dword", "WM/SharedUserRating", "99", "rating", "255"},
        {"dword", "WM/SharedUserRating", "50", "rating", "128"},
        {"text", "WM/SharedUserRating", "50", "rating", "128"},
        {"dword", "WM/BPM", "128", "TBPM", "128"},
        {"dword", "WM/BPM", "256", "TBPM", "-"},
        {"dword", "WM/SharedUserRating", "1000", "rating", "0"},
        {"text", "WM/Year", "1999", "TYER", "1999"},
        {"text", "wm/bpm", " 174 ", "TBPM", "174"},
    };
    std::vector<std::string> args;
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        paths.push_back(dir.file(std::to_string(i) + ".wma"));
        ASSERT_TRUE(vxtest::writeFile(paths.back(), vxtest::readFile(base)));
        // Four arguments per file, in the order the script unpacks them, so a single Python run
        // can edit all the copies.
        args.insert(args.end(), {paths.back(), cases[i].kind, cases[i].name, cases[i].value});
    }
    runPython(kSetAttributes, args);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromWMA(paths[i]));
        const std::string what = std::string(c.kind) + " " + c.name + " " + c.value;
        if (std::string(c.frame) == "rating") {
            EXPECT_EQ(std::to_string(tag.getRating()), c.expected) << what;
        } else if (std::string(c.expected) == "-") {
            // A rejected value must leave no frame at all, which a comparison with an empty text
            // would not prove.
            EXPECT_EQ(tag.getFrame(c.frame), nullptr) << what;
        } else {
            EXPECT_EQ(tag.getFrameCopy(c.frame), c.expected) << what;
        }
        // The title written by ffmpeg has to survive in each copy, whatever was made of the added
        // attribute.
        EXPECT_EQ(tag.getFrameCopy("TIT2"), "Wma Title") << what;
    }
}

TEST(WmaRead, ReplayGainTexts) {
    vxtest::TempDir dir;
    const std::string path = dir.file("g.wma");
    ASSERT_TRUE(vxtest::writeFile(path, asf({extended({descriptor("WM/ReplayGain_Track_Gain", 0, utf16("-6.5 dB")),
                                                       descriptor("WM/ReplayGain_Track_Peak", 0, utf16("0.75")),
                                                       descriptor("WM/ReplayGain_Album_Gain", 0, utf16("-7.0"))})})));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromWMA(path));
    // The values come back in the order peak, track, album, unlike the order of the descriptors
    // above. The "dB" unit may be there or not: "-6.5 dB" and "-7.0" both read as numbers.
    float peak = 0, track = 0, album = 0;
    tag.getReplayGain(&peak, &track, &album);
    EXPECT_FLOAT_EQ(peak, 0.75f);
    EXPECT_FLOAT_EQ(track, -6.5f);
    EXPECT_FLOAT_EQ(album, -7.0f);
}

TEST(WmaRead, HandMadeHeaders) {
    const std::string stream = streamProperties(16000);
    // object() adds 24 bytes, so these two bodies give objects of exactly 256000 and 255999 bytes,
    // the two sides of the limit.
    const std::string big = object(kPadding, std::string(256000 - 24, '\0'));
    const std::string almost = object(kPadding, std::string(255999 - 24, '\0'));
    // An object placed behind the damaged one shows whether the walk went on: "Lost" must not be
    // read, "Kept" and "T" must. The stream object stands in front of the big ones, so the length
    // is found even where the walk then ends. In the descriptor case the value claims 500 bytes
    // and has 2, yet the next object is still read.
    struct Case {
        const char* what;
        std::string file;
        const char* title;  // "-" none
        bool hasLength;
    } cases[] = {
        {"object of 256000 bytes ends the walk", asf({stream, big, contentDescription("Lost")}), "-", true},
        {"object of 255999 bytes is stepped over", asf({stream, almost, contentDescription("Kept")}), "Kept", true},
        {"zero-sized object ends the walk", asf({kPadding + le64(0), contentDescription("Lost")}), "-", false},
        {"object smaller than its header ends the walk", asf({kPadding + le64(10), contentDescription("Lost")}), "-",
         false},
        {"count larger than the objects present", asf({contentDescription("T")}, 1000000), "T", false},
        {"string length past its object",
         asf({object(kContent, le16(200) + le16(0) + le16(0) + le16(0) + le16(0) + utf16("Short"))}), "-", false},
        {"descriptor value past its object",
         asf({object(kExtended, le16(1) + le16(20) + utf16("WM/AlbumTitle").substr(0, 20) + le16(0) + le16(500) + "ab"),
              contentDescription("T")}),
         "T", false},
        {"stream object too short for its byte rate", asf({object(kStream, std::string(40, '\0'))}), "-", false},
        {"header cut after its GUID", kHeader, "-", false},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string path = dir.file("h.wma");
        ASSERT_TRUE(vxtest::writeFile(path, c.file));
        CID3v2Tag tag;
        // Damage inside the header is not an error: reading succeeds with whatever was found, even
        // when the file is nothing but the 16-byte GUID.
        EXPECT_TRUE(tag.readFromWMA(path)) << c.what;
        if (std::string(c.title) == "-") {
            EXPECT_EQ(tag.getFrame("TIT2"), nullptr) << c.what;
        } else {
            EXPECT_EQ(tag.getFrameCopy("TIT2"), c.title) << c.what;
        }
        EXPECT_EQ(tag.getFrame("TLEN") != nullptr, c.hasLength) << c.what;
        if (c.hasLength) {
            // 16000 bytes per second are 16 per millisecond. The "Kept" file has 256271 bytes,
            // trailing filler included, which gives 16016.
            EXPECT_EQ(tag.getFrameCopy("TLEN"), std::to_string(int(float(c.file.size()) / 16.0f))) << c.what;
        }
    }
}

TEST(WmaRead, NotAsfOrMissing) {
    vxtest::TempDir dir;
    const std::string path = dir.file("x.wma");
    // With 104 bytes the file is long enough to hold a GUID, so it is refused for its content and
    // not for its size.
    ASSERT_TRUE(vxtest::writeFile(path, "RIFF" + std::string(100, 'x')));
    CID3v2Tag tag;
    EXPECT_FALSE(tag.readFromWMA(path));
    EXPECT_FALSE(tag.readFromWMA(dir.file("missing.wma")));
}

TEST(WmaWrite, AlwaysFailsAndLeavesTheFileAlone) {
    vxtest::TempDir dir;
    const std::string path = dir.file("w.wma");
    const std::string file = asf({contentDescription("Title")});
    ASSERT_TRUE(vxtest::writeFile(path, file));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromWMA(path));
    // The changed title gives the writer something to store, so the unchanged bytes below show a
    // refusal and not a write that had nothing to do.
    tag.setFrame("TIT2", std::string("Other"));
    EXPECT_FALSE(tag.writeToWMATag(path));
    EXPECT_EQ(vxtest::readFile(path), file);
}
