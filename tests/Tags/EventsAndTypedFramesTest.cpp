// Cue points, loops and beat marks in "ETCO", and the typed values: rating,
// tempo, replay gain, comment, year and bit rate.
#include <gtest/gtest.h>

#include <cmath>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using tagtest::bin;
using tagtest::hex;

namespace {

// Gives the frame's bytes as hex so that one string comparison checks the format byte, the order
// and the times. A tag without the frame gives "(none)" instead of a null dereference.
std::string etco(CID3v2Tag& tag) {
    const std::string* d = tag.getFrame("ETCO", true);
    return d ? hex(*d) : "(none)";
}

// Plants a frame byte for byte, past addToETCO and setRating, so the tests can start from data
// those would not write. The frame is handed to the tag and not deleted here. Planting leaves
// `modified` false, which the tests below that expect no edit rely on.
void setRaw(CID3v2Tag& tag, const std::string& id, const std::string& data) {
    auto* f = new CID3Frame;
    f->id = id;
    f->data = data;
    tag.addFrame(f);
}

} // namespace

// An event is a type byte and a 32-bit big-endian time, after one leading format byte (2,
// milliseconds). Only the same time with the same type counts as a duplicate, so a cue and a beat
// mark can share 1000.
TEST(ETCO, AddKeepsTimeOrderAndSkipsDuplicates) {
    CID3v2Tag tag;
    tag.addToETCO(1000, ETCO_CUE);
    EXPECT_EQ(etco(tag), "02 E0 00 00 03 E8");
    EXPECT_TRUE(tag.modified);
    tag.addToETCO(500, ETCO_CUE);
    tag.addToETCO(1000, ETCO_BEAT_MARK);
    // Cleared here so that the next check sees the repeated add alone.
    tag.modified = false;
    tag.addToETCO(1000, ETCO_CUE);
    EXPECT_FALSE(tag.modified);
    // 0x1F4 is 500 and 0x3E8 is 1000. The cue at 500 was added second but comes first; at equal
    // times the later addition, the beat mark, follows the cue.
    EXPECT_EQ(etco(tag), "02 E0 00 00 01 F4 E0 00 00 03 E8 E3 00 00 03 E8");
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), 500);
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 1), 1000);
    // The index counts events of the asked type only, and -1 marks the end of them.
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 2), -1);
    EXPECT_EQ(tag.getFromETCO(ETCO_BEAT_MARK, 0), 1000);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_START, 0), -1);
}

// Starts and ends are separate event types with nothing linking them: loop n is the n-th start and
// the n-th end in time order. The pair added last therefore reads back as loop 0.
TEST(ETCO, LoopsPairInOrder) {
    CID3v2Tag tag;
    tag.addToETCO(8000, ETCO_LOOP_START);
    tag.addToETCO(12000, ETCO_LOOP_END);
    tag.addToETCO(2000, ETCO_LOOP_START);
    tag.addToETCO(4000, ETCO_LOOP_END);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_START, 0), 2000);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_END, 0), 4000);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_START, 1), 8000);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_END, 1), 12000);
}

TEST(ETCO, ReadsAndEditsOddFrames) {
    {
        CID3v2Tag tag;  // cue 500, beat 700, cue 1000
        // The beat at 700 lies between the cues and must not use up an index, so cue 1 is 1000.
        setRaw(tag, "ETCO", bin({2, 0xE0, 0, 0, 1, 0xF4, 0xE3, 0, 0, 2, 0xBC, 0xE0, 0, 0, 3, 0xE8}));
        EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 1), 1000);
        EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 2), -1);
    }
    {
        CID3v2Tag tag;  // written without the format byte
        // The first byte is already an event type. After the read the frame has gained its leading
        // 02, yet `modified` stays false, since this repair is no edit by the user.
        setRaw(tag, "ETCO", bin({0xE0, 0, 0, 3, 0xE8}));
        EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), 1000);
        EXPECT_EQ(etco(tag), "02 E0 00 00 03 E8");
        EXPECT_FALSE(tag.modified);
    }
    {
        CID3v2Tag tag;  // a stray byte after the only event
        setRaw(tag, "ETCO", bin({2, 0xE0, 0, 0, 3, 0xE8, 0x77}));
        // 500 finds its place before the event at 1000, so the stray 0x77 is carried along at the
        // end. 2000 belongs after the last whole event, where the stray byte is met, and the frame
        // is then expected to start afresh with the new event alone.
        tag.addToETCO(500, ETCO_CUE);
        EXPECT_EQ(etco(tag), "02 E0 00 00 01 F4 E0 00 00 03 E8 77");
        tag.addToETCO(2000, ETCO_CUE);
        EXPECT_EQ(etco(tag), "02 E0 00 00 07 D0");
    }
    {
        CID3v2Tag tag;  // MPEG-frame time stamps are left alone
        // With format byte 1 a read finds nothing, and both add and remove must leave bytes and
        // flag as they were, because a millisecond time cannot be matched with a frame count.
        setRaw(tag, "ETCO", bin({1, 0xE0, 0, 0, 3, 0xE8}));
        EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), -1);
        tag.addToETCO(10, ETCO_CUE);
        tag.removeFromETCO(1000, ETCO_CUE);
        EXPECT_EQ(etco(tag), "01 E0 00 00 03 E8");
        EXPECT_FALSE(tag.modified);
    }
    {
        CID3v2Tag tag;
        setRaw(tag, "ETCO", bin({2}));
        EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), -1);
        // Twice 2^32 would wrap to 0 in 32 bits, so FF FF FF FF shows a clamp and not a cut. The
        // beat mark at 0 is added later but sorts first.
        tag.addToETCO(4294967296.0 * 2, ETCO_CUE);  // beyond 32 bits: clamped
        tag.addToETCO(-5, ETCO_BEAT_MARK);           // negative: 0
        EXPECT_EQ(etco(tag), "02 E3 00 00 00 00 E0 FF FF FF FF");
    }
}

// Removing needs both time and type to match, so a loop end at 1000 touches neither event there. A
// removal on an empty tag must not create the frame, and removing the last event leaves a frame of
// just its format byte.
TEST(ETCO, Remove) {
    CID3v2Tag tag;
    tag.removeFromETCO(1000, ETCO_CUE);  // no frame
    EXPECT_EQ(tag.getNbFrames(), 0u);
    tag.addToETCO(1000, ETCO_CUE);
    tag.addToETCO(1000, ETCO_BEAT_MARK);
    tag.modified = false;
    tag.removeFromETCO(1000, ETCO_LOOP_END);
    EXPECT_FALSE(tag.modified);
    tag.removeFromETCO(1000, ETCO_BEAT_MARK);
    tag.removeFromETCO(1000, ETCO_CUE);
    EXPECT_TRUE(tag.modified);
    EXPECT_EQ(etco(tag), "02");
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), -1);
}

// The frame is an owner text ended by a zero, one rating byte and a counter. Ratings are clamped
// to 0..255, so 300 is stored as FF and -5 as 0.
TEST(TypedFrames, Rating) {
    CID3v2Tag tag;
    EXPECT_EQ(tag.getRating(), 0);
    tag.setRating(300);
    // The length is given because the text holds zeros: 7 letters, a zero, the rating and 4
    // counter bytes make 13.
    EXPECT_EQ(hex(*tag.getFrame("POPM", true)), hex(std::string("Vellmix\0\xFF\0\0\0\0", 13)));
    EXPECT_EQ(tag.getRating(), 255);
    tag.setRating(-5);
    EXPECT_EQ(tag.getRating(), 0);

    CID3v2Tag other;
    setRaw(other, "POPM", std::string("a@b\0\x10\0\0\0\x07", 9));
    // Only the rating byte changes, 0x10 to 0x80; the foreign owner and the counter of 7 survive,
    // and no second frame appears.
    other.setRating(128);
    EXPECT_EQ(hex(*other.getFrame("POPM", true)), hex(std::string("a@b\0\x80\0\0\0\x07", 9)));
    EXPECT_EQ(other.getNbFrames(), 1u);

    CID3v2Tag endsInZero;
    // The data ends right after the owner's zero, so there is no rating byte to read or replace:
    // reading gives 0 and setting appends one, without a counter.
    setRaw(endsInZero, "POPM", std::string("a\0", 2));
    EXPECT_EQ(endsInZero.getRating(), 0);
    endsInZero.setRating(9);
    EXPECT_EQ(hex(*endsInZero.getFrame("POPM", true)), "61 00 09");

    CID3v2Tag noZero;
    // Without a zero the owner has no end and the rating no position, so the whole frame is
    // replaced by the default one.
    setRaw(noZero, "POPM", "abc");
    noZero.setRating(1);
    EXPECT_EQ(hex(*noZero.getFrame("POPM", true)), hex(std::string("Vellmix\0\x01\0\0\0\0", 13)));
}

TEST(TypedFrames, Tempo) {
    // Oversized numbers come down by powers of ten: 1280 / 10 and 12800 / 100 both give 128. Text
    // that is no finite number gives 0, while a negative number passes unchanged.
    struct Case {
        const char* text;
        double bpm;
    } cases[] = {{"1280", 128}, {"12800", 128}, {"95.5", 95.5}, {"abc", 0}, {"inf", 0}, {"-7", -7}};
    for (const Case& c : cases) {
        CID3v2Tag tag;
        tag.setFrame("TBPM", std::string(c.text));
        EXPECT_DOUBLE_EQ(tag.getBPM(), c.bpm) << c.text;
    }
    CID3v2Tag tag;
    EXPECT_EQ(tag.getBPM(), 0);
    tag.setBPM(128);
    EXPECT_EQ(tag.getFrameCopy("TBPM"), "128.00");
    // The text encoding byte, 3 for UTF-8, is kept in `ah`, apart from the text in `data`.
    EXPECT_EQ(hex(tag.getFrame(0u)->ah), "03");
}

TEST(TypedFrames, ReplayGainFrame) {
    CID3v2Tag tag;
    tag.setReplayGainTag(1.0f, -6.5f, 0.0f);
    // The peak is a little-endian float, then come two big-endian words: 3 bits name, 3 bits
    // originator, a sign bit and 9 bits of tenths of a dB. 0x2E41 is name 1 (track), originator 3,
    // negative, 65, so -6.5; 0x4400 is name 2 (album) with gain 0.
    EXPECT_EQ(hex(*tag.getFrame("RGAD", true)), "00 00 80 3F 2E 41 44 00");
    float peak, track, album;
    tag.getReplayGain(&peak, &track, &album);
    EXPECT_FLOAT_EQ(peak, 1.0f);
    EXPECT_FLOAT_EQ(track, -6.5f);
    EXPECT_FLOAT_EQ(album, 0.0f);

    // Nine bits hold at most 511 tenths, so -60 cannot be stored and is limited to -51.0. NaN,
    // below, becomes 0 without disturbing the album gain.
    tag.setReplayGainTag(0.5f, -60.0f, -2.0f);
    tag.getReplayGain(&peak, &track, &album);
    EXPECT_FLOAT_EQ(track, -51.0f);
    EXPECT_FLOAT_EQ(album, -2.0f);
    tag.setReplayGainTag(0.5f, NAN, 3.0f);
    tag.getReplayGain(&peak, &track, &album);
    EXPECT_FLOAT_EQ(track, 0.0f);
    EXPECT_FLOAT_EQ(album, 3.0f);
}

TEST(TypedFrames, ReplayGainRejectsUnknownFields) {
    struct Case {
        const char* what;
        std::string data;
        float track, album;
    } cases[] = {
        {"originator 000", bin({0, 0, 0x80, 0x3F, 0x20, 0x41, 0x44, 0}), 0, 0},
        {"originator 100", bin({0, 0, 0x80, 0x3F, 0x30, 0x41, 0x44, 0}), 0, 0},
        {"album name code in track field", bin({0, 0, 0x80, 0x3F, 0x4E, 0x41, 0x44, 0}), 0, 0},
        {"negative album", bin({0, 0, 0x80, 0x3F, 0x2C, 0x0A, 0x4E, 0x14}), 1.0f, -2.0f},
        {"7 bytes", bin({0, 0, 0x80, 0x3F, 0x2C, 0x0A, 0x4E}), 0, 0},
    };
    // In the first three rows the track word holds 65 tenths and would read as 6.5 or -6.5 if its
    // codes were not checked. The 7-byte row has a complete track word, yet the short frame counts
    // as a whole as unreadable.
    for (const Case& c : cases) {
        CID3v2Tag tag;
        setRaw(tag, "RGAD", c.data);
        // Starting at -1 proves that an expected 0 was written by the call.
        float peak = -1, track = -1, album = -1;
        tag.getReplayGain(&peak, &track, &album);
        EXPECT_FLOAT_EQ(track, c.track) << c.what;
        EXPECT_FLOAT_EQ(album, c.album) << c.what;
    }
}

TEST(TypedFrames, ReplayGainFromUserTexts) {
    CID3v2Tag tag;
    tag.setFrameTXXX("replaygain_track_gain", std::string("-3.20 dB"));
    tag.setFrameTXXX("replaygain_track_peak", std::string("0.98"));
    float peak, track, album = -1;
    tag.getReplayGain(&peak, &track, &album);
    EXPECT_FLOAT_EQ(track, -3.2f);
    EXPECT_FLOAT_EQ(peak, 0.98f);
    EXPECT_FLOAT_EQ(album, 0.0f);
}

TEST(TypedFrames, CommentSkipsITunesData) {
    CID3v2Tag tag;
    auto add = [&](const std::string& text) {
        auto* f = new CID3Frame;
        f->id = "COMM";
        f->ah = bin({0, 'e', 'n', 'g', 0});
        f->data = text;
        tag.addFrame(f);
    };
    EXPECT_EQ(tag.getComment(), "");
    add("first");
    add("second");
    add("");
    add("ITUNNORM 000");
    // The last usable comment wins; the empty one and the one whose text starts with ITUNNORM are
    // passed over.
    EXPECT_EQ(tag.getComment(), "second");
    // iTunes names its data in the description, as mutagen shows it: COMM:iTunNORM:eng.
    for (const std::string& ah : {std::string("\0engiTunNORM\0", 13), std::string("\0engITUNES_CDDB_IDS\0", 20),
                                  bin({1, 'e', 'n', 'g', 0xFF, 0xFE, 'i', 0, 'T', 0, 'u', 0, 'n', 0, 0, 0})}) {
        auto* f = new CID3Frame;
        f->id = "COMM";
        f->ah = ah;
        // This text gives no hint of its origin, so only the description in `ah` can exclude it:
        // in any letter case, in UTF-16 too, and by its start, as the third one is just "iTun".
        f->data = " 0000021E 00000221";
        tag.addFrame(f);
        EXPECT_EQ(tag.getComment(), "second") << hex(ah);
    }
}

TEST(TypedFrames, Year) {
    struct Case {
        const char* id;
        const char* text;
        int year;
    } cases[] = {{"TYER", "98", 1998}, {"TYER", "05", 2005}, {"TDRC", "2011-04-01", 2011}, {"TYER", "1975", 1975}};
    for (const Case& c : cases) {
        CID3v2Tag tag;
        tag.setFrame(c.id, std::string(c.text));
        EXPECT_EQ(tag.getYear(), c.year) << c.text;
    }
    CID3v2Tag tag;
    EXPECT_EQ(tag.getYear(), 0);
    EXPECT_EQ(tag.getYearStr(false), "");
    tag.setFrame("TYER", std::string("98"));
    // True returns the text as stored, false the expanded four-digit year.
    EXPECT_EQ(tag.getYearStr(true), "98");
    EXPECT_EQ(tag.getYearStr(false), "1998");
}

TEST(TypedFrames, Kbps) {
    CID3v2Tag tag;
    tag.fileSize = 4000000;
    tag.tagLength = 1000;
    tag.setFrame("TLEN", std::string("240000"));
    // Bits per millisecond are kbit/s: (4000000 - 1000) * 8 / 240000 = 133.3. The tag's own bytes
    // are not audio and are left out.
    EXPECT_NEAR(tag.getKbps(), 133.3f, 1e-3);
    tag.setFrame("TLEN", std::string("1000"));
    EXPECT_NEAR(tag.getKbps(), 133.3f, 1e-3);  // computed once

    vxtest::TempDir dir;
    vxtest::writeFile(dir.file("a.mp3"), std::string(16000, 'x'));
    CID3v2Tag fromFile;
    // `fileSize` is not set here, so the size comes from the file at `path`: 16000 * 8 / 1000 =
    // 128.
    fromFile.path = dir.file("a.mp3");
    fromFile.setFrame("TLEN", std::string("1000"));
    EXPECT_NEAR(fromFile.getKbps(), 128.0f, 1e-3);

    CID3v2Tag noLength;
    noLength.fileSize = 100;
    EXPECT_EQ(noLength.getKbps(), 0.0f);
    // A failed computation is remembered as well.
    EXPECT_TRUE(noLength.kbpsKnown);
}
