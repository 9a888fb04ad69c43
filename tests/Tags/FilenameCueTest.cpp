// Fields from file names and from CUE sheet headers, as tables of cases.
#include <gtest/gtest.h>

#include "DispatchTestUtil.h"
#include "ID3v2Tag.h"

using vxtest::TempDir;

namespace {

// One path and the four texts expected from it; an empty text means that the name yields nothing
// for that field.
struct NameCase {
    const char* path;
    const char* title, *artist, *album, *track;
};

// Names are split at " - ", or at a bare "-" once underscores count as blanks. With four parts the
// number's place decides the order: first or second means album before artist, third means artist
// before album. Four parts without a number keep the last as title and the rest as artist; five
// are left whole as the title. Bracketed text becomes the artist and is cut from the title, but
// only if the brackets open before they close. "Track07" gives a track number and still stays the
// title.
const NameCase kNames[] = {
    {"/m/01 - Artist - Title.mp3", "Title", "Artist", "", "01"},
    {"/m/Artist_Name-Song_Title.mp3", "Song Title", "Artist Name", "", ""},
    {"/m/Album - 05 - Artist - Title.wav", "Title", "Artist", "Album", "05"},
    {"/m/Album - Ar - Title.wav", "Title", "Album", "", "Ar"},  // a 2-byte middle part is the track
    {"/m/Album - Artist - Title.mp3", "Title", "Artist", "Album", ""},
    {"/m/07 - Album - Artist - Title.mp3", "Title", "Artist", "Album", "07"},
    {"/m/Artist - Album - 3 - Title.mp3", "Title", "Artist", "Album", "3"},
    {"/m/W - X - Y - Z.mp3", "Z", "W - X - Y", "", ""},
    {"/m/A - B - C - D - E.mp3", "A - B - C - D - E", "", "", ""},
    {"/m/Song (Singer) live.mp3", "Song live", "Singer", "", ""},
    {"/m/Song [Singer] x.mp3", "Song x", "Singer", "", ""},
    {"/m/(Singer) Song.mp3", "Song", "Singer", "", ""},
    {"/m/Song )Singer( x.mp3", "Song )Singer( x", "", "", ""},
    {"/m/Artist  Title.mp3", "Title", "Artist", "", ""},           // two blanks
    {"/m/A  B  C.mp3", "A  B  C", "", "", ""},                      // a second pair further on
    {"/m/Track07.wav", "Track07", "", "", "07"},
    {"/m/Tracks.wav", "Tracks", "", "", ""},
    {"/m/track 12.flac", "track 12", "", "", "12"},
    {"/m/name.mpeg4", "name.mpeg4", "", "", ""},                    // 5-byte extensions stay
    {"/m/name.flac", "name", "", "", ""},
    {"noslash.ogg", "noslash", "", "", ""},
    {"/m/.mp3", ".mp3", "", "", ""},  // no stem: nothing is dropped
};

} // namespace

// Each row needs a fresh tag: the reader fills only missing frames, so a shared one would keep the
// first row's values. The call succeeds even when the whole name ends up as the title.
TEST(FilenameTag, Cases) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.path);
        CID3v2Tag tag;
        EXPECT_TRUE(tag.readFromFilename(c.path));
        EXPECT_EQ(tag.getFrameCopy("TIT2"), c.title);
        EXPECT_EQ(tag.getFrameCopy("TPE1"), c.artist);
        EXPECT_EQ(tag.getFrameCopy("TALB"), c.album);
        EXPECT_EQ(tag.getFrameCopy("TRCK"), c.track);
        EXPECT_EQ(tag.path, c.path);
    }
}

// The frames must be set before the name is read. The name offers "Title" and "01", but both
// places are taken, so only the artist comes from it.
TEST(FilenameTag, FillsOnlyMissingFrames) {
    CID3v2Tag tag;
    tag.setFrame("TIT2", "Real Title");
    tag.setFrame("TRCK", "9");
    tag.readFromFilename("/m/01 - Artist - Title.mp3");
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Real Title");
    EXPECT_EQ(tag.getFrameCopy("TRCK"), "9");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "Artist");
}

namespace {

// `result` is the reader's return value; `length` is the expected TLEN text, empty when no audio
// file supplies one.
struct CueCase {
    const char* name;
    const char* sheet;
    bool result;
    const char* performer, *title, *length;
};

// The result is true just where a performer was found; a title read without one is still kept.
// Reading stops at the first TRACK line, so a later performer does not count. The sheets name
// mix.wav, which is absent, and the length comes from mix.mp3 with the same stem; "mix" without an
// extension and "gone.wav" lead to no length.
const CueCase kSheets[] = {
    {"full header", "REM GENRE x\nPERFORMER \"The Band\"\nTITLE \"Live Set\"\nFILE \"mix.wav\" WAVE\n  TRACK 01 AUDIO\n",
     true, "The Band", "Live Set", "4321"},
    {"CRLF line ends", "PERFORMER \"The Band\"\r\nTITLE \"Live Set\"\r\nFILE \"mix.wav\" WAVE\r\n", true, "The Band",
     "Live Set", "4321"},
    {"any letter case, blank indent", "  performer \"p\"\n  Title \"t\"\n", true, "p", "t", ""},
    {"performer after the first track", "TITLE \"t\"\nTRACK 01 AUDIO\nPERFORMER \"late\"\n", false, "", "t", ""},
    {"empty performer", "PERFORMER \"\"\nTITLE \"t\"\n", false, "", "t", ""},
    {"one-byte performer", "PERFORMER \"x\"\nTITLE \"t\"\n", true, "x", "t", ""},
    {"no closing quote", "PERFORMER \"open\nTITLE \"t\"\n", false, "", "t", ""},
    {"tab indent not recognised", "\tPERFORMER \"p\"\nTITLE \"t\"\n", false, "", "t", ""},
    {"file without extension", "PERFORMER \"p\"\nTITLE \"t\"\nFILE \"mix\" WAVE\n", true, "p", "t", ""},
    {"file that does not exist", "PERFORMER \"p\"\nTITLE \"t\"\nFILE \"gone.wav\" WAVE\n", true, "p", "t", ""},
    {"empty sheet", "", false, "", "", ""},
};

} // namespace

TEST(CueSheetTag, Cases) {
    TempDir dir;
    // mix.mp3 (with a length frame) beside the sheets, no mix.wav.
    ASSERT_TRUE(dispatchtest::makeAudio(dir.file("mix.mp3"), "mp3", "Mix", ""));
    // The sound lasts 0.2 s, so a length of 4321 can only come from this frame and not from
    // measuring the audio.
    ASSERT_TRUE(dispatchtest::mutagen("t = id3.ID3(sys.argv[1]); t.add(id3.TLEN(encoding=0, text=['4321'])); t.save(v2_version=3)",
                                      dir.file("mix.mp3")));
    for (const CueCase& c : kSheets) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for each row, beside mix.mp3, because the FILE name is
        // looked up in the sheet's folder.
        const std::string path = dir.file("sheet.cue");
        vxtest::writeFile(path, c.sheet);
        CID3v2Tag tag;
        EXPECT_EQ(tag.readFromCUEFile(path), c.result);
        EXPECT_EQ(tag.getFrameCopy("TPE1"), c.performer);
        EXPECT_EQ(tag.getFrameCopy("TIT2"), c.title);
        EXPECT_EQ(tag.getFrameCopy("TLEN"), c.length);
    }
    CID3v2Tag missing;
    EXPECT_FALSE(missing.readFromCUEFile(dir.file("missing.cue")));
}

// This sheet has no performer, for which readFromCUEFile returns false, yet its title must be kept
// and the file name still consulted. The name also offers the title "Night", which must not
// replace "Night Mix".
TEST(CueSheetTag, DispatchListsTheSheetAsOneEntry) {
    TempDir dir;
    vxtest::writeFile(dir.file("Someone - Night.cue"), "TITLE \"Night Mix\"\nTRACK 01 AUDIO\n");
    CID3v2Tag tag;
    tag.readFromFile(dir.file("Someone - Night.cue"));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Night Mix");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "Someone");  // the file name fills the missing performer
}
