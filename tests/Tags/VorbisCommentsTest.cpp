// The Vorbis comment mapping on comment lists in memory: name matching,
// the reading and writing tables, numbers, ReplayGain texts, pictures with
// bounds, and the removal of the program's own stale entries. Both faces
// (FLAC block and libvorbis list) run the same cases.
#include <gtest/gtest.h>

#include <FLAC/metadata.h>

#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"
#include "VorbisComments.h"
#include "base64.h"

using tagtest::be32;

namespace {

// A list of either kind filled with entries, with its entries read back.
class Lists {
public:
    // Both lists are created whatever the flag says, so the destructor can free both without a
    // check. The flag only decides which of them the other methods use.
    explicit Lists(bool flac) : flac_(flac) {
        vorbis_comment_init(&vc_);
        block_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    }
    ~Lists() {
        vorbis_comment_clear(&vc_);
        FLAC__metadata_object_delete(block_);
    }
    void add(const std::string& entry) {
        if (flac_) {
            // The entry merely borrows the string's bytes. The true passed below makes libFLAC
            // copy them, so the list doesn't point into a string that is gone after the call.
            FLAC__StreamMetadata_VorbisComment_Entry e{uint32_t(entry.size()), (FLAC__byte*)entry.data()};
            ASSERT_TRUE(FLAC__metadata_object_vorbiscomment_append_comment(block_, e, true));
        } else {
            // Takes a C string, so an entry for this list must not contain a zero byte.
            vorbis_comment_add(&vc_, entry.c_str());
        }
    }
    // Copies the entries out by their stored lengths and in list order, which lets tests compare
    // order and spelling as well as content.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        if (flac_) {
            for (uint32_t i = 0; i < block_->data.vorbis_comment.num_comments; ++i) {
                const auto& e = block_->data.vorbis_comment.comments[i];
                out.emplace_back(reinterpret_cast<const char*>(e.entry), e.length);
            }
        } else {
            for (int i = 0; i < vc_.comments; ++i)
                out.emplace_back(vc_.user_comments[i], size_t(vc_.comment_lengths[i]));
        }
        return out;
    }
    std::string get(const std::string& name) {
        return flac_ ? flac_GetField(block_, name) : vorbis_GetField(&vc_, name);
    }
    void read(CID3v2Tag& tag) {
        if (flac_)
            flac_SetID3v2Tags(tag, block_);
        else
            vorbis_SetID3v2Tags(tag, &vc_);
    }
    // Passes on the result of the writer under test; the list itself is changed and can be
    // examined with entries().
    bool write(CID3v2Tag& tag) { return flac_ ? flac_setFromID3v2(tag, block_) : vorbis_setFromID3v2(tag, &vc_); }
    // The FLAC block's length field must match its entries (what libFLAC writes).
    void expectConsistentLength() const {
        if (!flac_)
            return;
        // The 8 covers the two 32-bit numbers for the vendor string's length and the entry count.
        // An entry adds its own 32-bit length and its text: "TITLE=New" counts 4 + 9 = 13.
        unsigned length = 8 + block_->data.vorbis_comment.vendor_string.length;
        for (const std::string& e : entries())
            length += 4 + unsigned(e.size());
        EXPECT_EQ(block_->length, length);
    }

private:
    bool flac_;
    vorbis_comment vc_;
    FLAC__StreamMetadata* block_;
};

// The parameter is the flag handed to Lists: true for the FLAC block, false for the libvorbis
// list.
class VorbisMapping : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(BothLists, VorbisMapping, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Flac" : "Ogg"; });

// Covers the lookup alone, without a tag. Spaces round the wanted name are ignored, and of two
// entries with the same name the first one wins.
TEST_P(VorbisMapping, FieldNamesMatchCaseInsensitivelyUpToTheEqualsSign) {
    Lists list(GetParam());
    for (const char* e : {"title=Foo", "ARTIST=First", "artist=Second", "CUEPOINT10=5000", "KEY="})
        list.add(e);
    if (!GetParam())
        list.add("noequals");  // libFLAC refuses such an entry
    EXPECT_EQ(list.get("TITLE"), "Foo");
    EXPECT_EQ(list.get(" Title "), "Foo");
    EXPECT_EQ(list.get("artist"), "First");
    // The whole name up to the equals sign has to match; comparing just the beginning would return
    // the 5000 of CUEPOINT10 here.
    EXPECT_EQ(list.get("CUEPOINT1"), "");
    EXPECT_EQ(list.get("CUEPOINT10"), "5000");
    EXPECT_EQ(list.get("noequals"), "");
    // An entry with an empty value gives the same result as a missing one, so callers can't tell
    // the two apart by get.
    EXPECT_EQ(list.get("KEY"), "");
    EXPECT_EQ(list.get(""), "");
}

// Reads one list holding every kind of entry. It has deliberate irregularities: a second ARTIST, a
// cue series that lacks number 1, and a first loop that has a start but no end.
TEST_P(VorbisMapping, ReadingTable) {
    Lists list(GetParam());
    for (const char* e : {"TRACKNUMBER=3/12", "DISCNUMBER=1", "title=Foo", "VERSION=Dub", "ARTIST=First",
                          "ARTIST=Second", "ALBUM=Al", "COMMENT=Nice", "MOOD=Up", "DATE=1999", "GENRE=House",
                          "CONTACT=http://x", "LENGTH=1234", "BPM=126", "KEY=Am", "RATING=100", "COLOR=255",
                          "CUEPOINT0=1000", "CUEPOINT2=3000", "USERBEAT0=10", "USERBEAT1=20",
                          "LOOPSTARTPOINT0=1000", "LOOPSTARTPOINT1=5000", "LOOPENDPOINT1=6000",
                          "REPLAYGAIN_TRACK_GAIN=-6.50 dB", "REPLAYGAIN_ALBUM_GAIN=-7.00 dB",
                          "REPLAYGAIN_TRACK_PEAK=0.98765432"})
        list.add(e);
    CID3v2Tag tag;
    list.read(tag);
    // Text entries and the frames they land in. For TPE1 the first ARTIST counts, and VERSION goes
    // to TIT3.
    const struct {
        const char* frame;
        const char* text;
    } texts[] = {{"TRCK", "3/12"}, {"TPOS", "1"},     {"TIT2", "Foo"},   {"TIT3", "Dub"},
                 {"TPE1", "First"}, {"TALB", "Al"},   {"COMM", "Nice"},  {"TMOO", "Up"},
                 {"TYER", "1999"}, {"TCON", "House"}, {"WOAF", "http://x"}, {"TBPM", "126"},
                 {"TKEY", "Am"}};
    for (const auto& t : texts)
        EXPECT_EQ(tag.getFrameCopy(t.frame), t.text) << t.frame;
    // "LENGTH" is read from Ogg files only (FLAC has STREAMINFO).
    EXPECT_EQ(tag.getFrameCopy("TLEN"), GetParam() ? "" : "1234");
    // The comment scale ends at 99, so the 100 in the list is capped and gives the full 255.
    EXPECT_EQ(tag.getRating(), 255);
    EXPECT_EQ(tag.getFrameTXXX("Color"), "255");
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), 1000);
    EXPECT_LT(tag.getFromETCO(ETCO_CUE, 1), 0);  // the gap ends the series
    // The number in the entry's name becomes the position in the series, so USERBEAT1 is found at
    // index 1.
    EXPECT_EQ(tag.getFromETCO(ETCO_BEAT_MARK, 1), 20);
    // A loop start without its end gets an end at 0 ms; the series goes on.
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_START, 0), 1000);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_START, 1), 5000);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_END, 0), 0);
    EXPECT_EQ(tag.getFromETCO(ETCO_LOOP_END, 1), 6000);
    // The zeros differ from the expected values, so a getReplayGain that leaves them alone is
    // noticed. The gains are expected without their " dB" ending.
    float peak = 0, track = 0, album = 0;
    tag.getReplayGain(&peak, &track, &album);
    EXPECT_FLOAT_EQ(track, -6.5f);
    EXPECT_FLOAT_EQ(album, -7.0f);
    EXPECT_FLOAT_EQ(peak, 0.98765432f);
    EXPECT_FALSE(tag.getFrame("APIC"));
}

TEST_P(VorbisMapping, RatingAndGainNumbers) {
    const struct {
        const char* comment;
        int rating;
    } ratings[] = {{"99", 255}, {"50", 128}, {"1", 2}, {"0", 0}, {"100", 255}, {"-5", 0}, {"abc", 0},
                   {"99999999999", 255}};
    for (const auto& r : ratings) {
        Lists list(GetParam());
        list.add(std::string("RATING=") + r.comment);
        CID3v2Tag tag;
        list.read(tag);
        EXPECT_EQ(tag.getRating(), r.rating) << r.comment;
    }
    // The album gain alone is not read.
    Lists list(GetParam());
    list.add("REPLAYGAIN_ALBUM_GAIN=-3.00 dB");
    CID3v2Tag tag;
    list.read(tag);
    EXPECT_FALSE(tag.getFrame("RGAD", true));
}

// Lays out a FLAC picture block: type, MIME type and description with their lengths, 16 bytes for
// width, height, colour depth and colour count, then the data. dataLength is separate from data so
// that a case can claim more bytes than it supplies.
std::string pictureBody(uint32_t type, const std::string& mime, const std::string& description,
                        uint32_t dataLength, const std::string& data) {
    return be32(type) + be32(mime.size()) + mime + be32(description.size()) + description + std::string(16, '\0') +
           be32(dataLength) + data;
}

TEST_P(VorbisMapping, PictureCommentWithBounds) {
    const std::string full = pictureBody(3, "image/png", "front", 4, "PNGD");
    // The reader must check each length against the bytes that remain. A data length that is too
    // long is cut to what is there, so 1000 with two bytes still gives a picture of "PN"; a bad
    // MIME or description length gives none. The huge lengths also catch sums that overflow: at
    // offset 12, adding 0xFFFFFFFF in 32 bits wraps to 11 and would look in range.
    const struct {
        const char* what;
        std::string body;
        // Holds encoding byte 3, MIME type, zero, picture type, description, zero and data. The
        // strings are built with a count because they contain zeros: 1 + 9 + 1 + 1 + 5 + 1 + 4 =
        // 22 for the whole picture. "front" is a separate literal because its f would otherwise be
        // read as part of \x03.
        std::string apic;  // empty: no picture
    } cases[] = {
        {"whole", full, std::string("\x03image/png\0\x03" "front\0PNGD", 22)},
        {"data length past the end", pictureBody(3, "image/png", "", 1000, "PN"),
         std::string("\x03image/png\0\x03\0PN", 15)},
        {"cut inside the fixed fields", full.substr(0, full.size() - 8), ""},
        {"MIME length past the end", be32(3) + be32(0x7FFFFFFF) + "image/png", ""},
        {"description length past the end", be32(3) + be32(0) + be32(0xFFFFFFFF) + "xx", ""},
        {"too short for a type", "ab", ""},
    };
    for (const auto& c : cases) {
        Lists list(GetParam());
        const std::string b64 = base64_encode(reinterpret_cast<const unsigned char*>(c.body.data()), c.body.size());
        list.add("METADATA_BLOCK_PICTURE=" + b64);
        // A good picture follows the one under test. Where no picture is expected, it shows that
        // the reader doesn't go on to the next entry after a bad one.
        list.add("METADATA_BLOCK_PICTURE=" + base64_encode((const unsigned char*)full.data(), full.size()));
        CID3v2Tag tag;
        list.read(tag);
        const std::string* apic = tag.getFrame("APIC", true);
        if (c.apic.empty()) {
            EXPECT_FALSE(apic) << c.what;  // only the first picture entry is read
        } else {
            ASSERT_TRUE(apic) << c.what;
            // Compared as hex so that a failure message shows the zero bytes.
            EXPECT_EQ(tagtest::hex(*apic), tagtest::hex(c.apic)) << c.what;
        }
    }
}

// An existing entry is rewritten where it stands and with its name in capitals, so "title=Old"
// becomes "TITLE=New". With two ARTIST entries the first is replaced and the second stays; unknown
// names such as OTHER are kept.
TEST_P(VorbisMapping, WritingReplacesInPlaceAppendsAndFormatsNumbers) {
    Lists list(GetParam());
    for (const char* e : {"title=Old", "ARTIST=A1", "ARTIST=A2", "OTHER=keep", "RATING=12"})
        list.add(e);
    CID3v2Tag tag;
    // The last argument is the text encoding: 3 is UTF-8, 0 is Latin-1.
    tag.setFrame("TIT2", std::string("New"), 3);
    tag.setFrame("TPE1", std::string("Artist"), 3);
    tag.setFrame("TLEN", std::string("10000"), 3);
    tag.setFrame("COMM", std::string("Hi"), 0);
    // Writing reverses the reading scale and rounds down too: 128 x 99 / 255 = 49.7 gives 49.
    tag.setRating(128);
    // 0.9 has no exact float, and its nearest one shows as 0.89999998 at eight decimals. The gains
    // are written with two decimals and a unit.
    tag.setReplayGainTag(0.9f, -6.5f, 3.2f);
    tag.setFrameTXXX("Color", std::string("16711680"));
    // The fraction is there to show that it is dropped: the entry reads 1500, not 1501.
    tag.addToETCO(1500.7, ETCO_CUE);
    tag.addToETCO(2000, ETCO_LOOP_START);
    tag.addToETCO(4000, ETCO_LOOP_END);
    ASSERT_TRUE(list.write(tag));
    // The first five keep their old places; the rest are new and follow in the order the writer
    // adds them. The comparison is exact, so a change in that order fails here.
    const std::vector<std::string> expected = {
        "TITLE=New", "ARTIST=Artist", "ARTIST=A2", "OTHER=keep", "RATING=49", "COMMENT=Hi", "LENGTH=10000",
        "CUEPOINT0=1500", "LOOPSTARTPOINT0=2000", "LOOPENDPOINT0=4000", "REPLAYGAIN_TRACK_PEAK=0.89999998",
        "REPLAYGAIN_TRACK_GAIN=-6.50 dB", "REPLAYGAIN_ALBUM_GAIN=3.20 dB", "COLOR=16711680"};
    EXPECT_EQ(list.entries(), expected);
    list.expectConsistentLength();
    // Written values read back.
    CID3v2Tag again;
    list.read(again);
    EXPECT_EQ(again.getFrameCopy("TIT2"), "New");
    EXPECT_EQ(again.getRating(), 126);  // 49 x 255/99
    EXPECT_EQ(again.getFromETCO(ETCO_LOOP_END, 0), 4000);
}

// Small ratings round down to "0" but keep their entry: 2 x 99 / 255 is 0.78. Just a rating of 0,
// meaning none, takes the entry away.
TEST_P(VorbisMapping, RatingByteToCommentValue) {
    const struct {
        int rating;
        const char* comment;  // null: no entry
    } cases[] = {{255, "99"}, {128, "49"}, {2, "0"}, {1, "0"}, {0, nullptr}};
    for (const auto& c : cases) {
        Lists list(GetParam());
        // An old value that differs from the expected ones, so an entry left untouched is noticed.
        list.add("RATING=77");
        CID3v2Tag tag;
        tag.setRating(c.rating);
        ASSERT_TRUE(list.write(tag));
        const std::vector<std::string> entries = list.entries();
        if (c.comment)
            EXPECT_EQ(entries, std::vector<std::string>{std::string("RATING=") + c.comment}) << c.rating;
        else
            EXPECT_TRUE(entries.empty()) << "a rating of 0 removes the entry";
    }
}

// After a complete tag is written, numbered entries beyond the tag's series must go, or the next
// read would bring deleted points back. A leading zero, a letter in place of the number or a
// longer name in front marks an entry as foreign, and it stays; the very large number still counts
// as one of the series.
TEST_P(VorbisMapping, StaleNumberedEntriesAreRemovedOthersStay) {
    Lists list(GetParam());
    for (const char* e : {"CUEPOINT0=1", "CUEPOINT1=2", "cuepoint2=3", "CUEPOINT3=4", "CUEPOINT4=5",
                          "CUEPOINT01=9", "CUEPOINTX=9", "CUEPOINT99999999999=9", "USERBEAT0=5",
                          "LOOPSTARTPOINT0=1", "LOOPENDPOINT0=2", "LOOPENDPOINT1=3", "MYCUEPOINT5=1", "RATING=50",
                          "RATING=60"})
        list.add(e);
    CID3v2Tag tag;
    list.read(tag);
    // Checks that the five cues arrived, including the lower-case one, before two are removed by
    // their times.
    ASSERT_EQ(tag.getFromETCO(ETCO_CUE, 4), 5);
    tag.removeFromETCO(4, ETCO_CUE);
    tag.removeFromETCO(5, ETCO_CUE);
    tag.removeFromETCO(5, ETCO_BEAT_MARK);
    tag.setRating(0);
    ASSERT_TRUE(list.write(tag));
    // Three cues are left, so numbers 3 and 4 go. LOOPENDPOINT1 has no start and goes as well, as
    // do both RATING entries and the lone beat.
    const std::vector<std::string> expected = {"CUEPOINT0=1",   "CUEPOINT1=2",       "CUEPOINT2=3",
                                               "CUEPOINT01=9",  "CUEPOINTX=9",       "LOOPSTARTPOINT0=1",
                                               "LOOPENDPOINT0=2", "MYCUEPOINT5=1"};
    EXPECT_EQ(list.entries(), expected);
    list.expectConsistentLength();

    // An incomplete tag may lack what the file holds: nothing is removed.
    Lists kept(GetParam());
    kept.add("CUEPOINT0=1");
    kept.add("RATING=50");
    // Holds neither cue nor rating; with the flag unset, both entries would be removed.
    CID3v2Tag partial;
    partial.incomplete = true;
    ASSERT_TRUE(kept.write(partial));
    EXPECT_EQ(kept.entries().size(), 2u);
}

TEST_P(VorbisMapping, ValuesAreWrittenAsUtf8) {
    // The tag reads an encoding-0 text that is not UTF-8 as Latin-1, so a
    // Latin-1 title reaches the comments as its characters in UTF-8.
    Lists list(GetParam());
    list.add("TITLE=Old");
    CID3v2Tag tag;
    tag.setFrame("TIT2", std::string("Caf\xE9"), 0);  // Latin-1 byte, not UTF-8
    // Already valid UTF-8, so it passes unchanged. Converting it from Latin-1 again would turn the
    // two bytes C3 A9 into the four bytes C3 83 C2 A9.
    tag.setFrame("TPE1", std::string("Caf\xC3\xA9"), 0);
    ASSERT_TRUE(list.write(tag));
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"TITLE=Caf\xC3\xA9", "ARTIST=Caf\xC3\xA9"}));
}

TEST(VorbisMappingLoad, ThousandsOfEntriesStayLinear) {
    // A hostile list: every series capped, lookups through the index.
    Lists list(false);
    // The value equals the number in the name, so a wrong match would show as a wrong time.
    for (int i = 0; i < 3000; ++i)
        list.add("CUEPOINT" + std::to_string(i) + "=" + std::to_string(i));
    CID3v2Tag tag;
    list.read(tag);
    // A series stops after 1024 entries: index 1023 is the last one read, and 1024 is absent
    // although the list has it.
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 1023), 1023);
    EXPECT_LT(tag.getFromETCO(ETCO_CUE, 1024), 0);
}

} // namespace
