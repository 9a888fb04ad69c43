// Reading and writing by file type: one table of files made by ffmpeg and
// mutagen in every container, the CD+G twin rule, which types can be
// written, the genre file's line ends and the re-read of incomplete tags.
#include <gtest/gtest.h>

#include "DispatchTestUtil.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"

using dispatchtest::makeAudio;
using vxtest::TempDir;

namespace {

// One file to make and what reading it must give. tagTitle and tagArtist go into the file, title
// and artist are expected back; the pairs differ where the name fills a gap. An empty format means
// the file gets plain text as content, so nothing but its name can supply the values.
struct DispatchCase {
    const char* file;    // name in the test folder
    const char* format;  // ffmpeg format of its content; "" for a file with other content
    const char* tagTitle, *tagArtist;  // what the format's own tag holds
    const char* title, *artist;        // what readFromFile gives
};

// A name is split at " - " into artist and title, and a value from the file's own tag wins over
// it: "Named - Half.mp3" holds the title "Own Title", so "Half" is dropped and just "Named" is
// used. "y.wav" has no separator in its name, so its missing artist stays empty.
const DispatchCase kCases[] = {
    {"Song.MP3", "mp3", "Mp3 Title", "Mp3 Artist", "Mp3 Title", "Mp3 Artist"},     // suffix in any case
    {"Plain - NoTag.mp3", "mp3", "", "", "NoTag", "Plain"},                          // no tag: the name
    {"Named - Half.mp3", "mp3", "Own Title", "", "Own Title", "Named"},            // only the artist from the name
    {"track.flac", "flac", "Flac Title", "Flac Artist", "Flac Title", "Flac Artist"},  // "flac" without a point
    {"x.wave", "wav", "Wave Title", "Wave Artist", "Wave Title", "Wave Artist"},
    {"y.wav", "wav", "Wav Title", "", "Wav Title", ""},
    {"clip.m4v", "mp4", "Video Title", "Video Artist", "Video Title", "Video Artist"},
    {"song.m4a", "mp4", "M4a Title", "M4a Artist", "M4a Title", "M4a Artist"},
    {"song.ogg", "ogg", "Ogg Title", "Ogg Artist", "Ogg Title", "Ogg Artist"},
    {"song.aiff", "aiff", "Aiff Title", "Aiff Artist", "Aiff Title", "Aiff Artist"},
    {"song.wma", "asf", "Wma Title", "Wma Artist", "Wma Title", "Wma Artist"},
    {"Some Artist - Some Title.xyz", "", "", "", "Some Title", "Some Artist"},    // unknown ending: the name only
    {"Odd - Ending.mp3x", "", "", "", "Ending", "Odd"},
};

} // namespace

TEST(TagDispatch, ReadsEveryTypeThroughOneCall) {
    TempDir dir;
    // The first loop gathers the audio rows so that makeAudioFiles can produce them in one call,
    // and writes the text files directly.
    std::vector<dispatchtest::AudioSpec> audio;
    for (const DispatchCase& c : kCases) {
        if (c.format[0])
            audio.push_back({dir.file(c.file), c.format, c.tagTitle, c.tagArtist});
        else
            ASSERT_TRUE(vxtest::writeFile(dir.file(c.file), "not audio"));
    }
    // An assertion, because the reads below mean nothing without the files.
    ASSERT_TRUE(dispatchtest::makeAudioFiles(audio));
    for (const DispatchCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        CID3v2Tag tag;
        // No row expects an album, so this frame can vanish only if readFromFile empties the tag
        // before filling it.
        tag.setFrame("TALB", "stale frame from before");
        EXPECT_TRUE(tag.readFromFile(path));
        EXPECT_EQ(tag.getFrameCopy("TIT2"), c.title);
        EXPECT_EQ(tag.getFrameCopy("TPE1"), c.artist);
        EXPECT_EQ(tag.getFrameCopy("TALB"), "");  // the tag was cleared first
        EXPECT_EQ(tag.path, path);
        // Date and size are checked for the text files too: they must be set even when no tag
        // could be read.
        EXPECT_GT(tag.modifiedDate, 0);
        EXPECT_GT(tag.fileSize, 0u);
        EXPECT_FALSE(tag.incomplete);
    }
}

// Reads a .cdg that has two audio files of the same base name, then one twin, then a .cdg with
// none. The same tag object serves for the whole sequence, so values left over from an earlier
// read would show up in a later one.
TEST(TagDispatch, CdgShowsItsAudioTwin) {
    TempDir dir;
    ASSERT_TRUE(dispatchtest::makeAudioFiles(
        {{dir.file("x.mp3"), "mp3", "Twin Mp3", "Mp3 Singer"}, {dir.file("x.ogg"), "ogg", "Twin Ogg", "Ogg Singer"}}));
    // The 96 zero bytes carry no text, and their count is the size expected further down for the
    // file without a twin.
    vxtest::writeFile(dir.file("x.cdg"), std::string(96, '\0'));
    vxtest::writeFile(dir.file("Lone Singer - Lone Song.cdg"), std::string(96, '\0'));

    CID3v2Tag tag;
    tag.readFromFile(dir.file("x.cdg"));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Twin Mp3");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "Mp3 Singer");
    // Title and artist come from the twin, but the path must remain that of the .cdg the caller
    // asked for.
    EXPECT_EQ(tag.path, dir.file("x.cdg"));

    // Kept before the MP3 is deleted. With both twins present the MP3 won; once it is gone the
    // same call has to fall back to the Ogg file.
    const unsigned long mp3Size = tag.fileSize;
    deleteFile(dir.file("x.mp3"));
    tag.readFromFile(dir.file("x.cdg"));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Twin Ogg");
    EXPECT_NE(tag.fileSize, mp3Size);  // the reused tag takes the new twin's size

    // Without a twin the size is the .cdg's own 96 bytes, not the Ogg size still in the tag from
    // the read before.
    tag.readFromFile(dir.file("Lone Singer - Lone Song.cdg"));
    EXPECT_EQ(tag.fileSize, 96u);

    // A second read of the same path into the filled tag must still take artist and title from the
    // name.
    tag.readFromFile(dir.file("Lone Singer - Lone Song.cdg"));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Lone Song");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "Lone Singer");
}

// Tries the same title change on eight files and checks both the return value and what is on disk,
// since a refused write must also leave the file as it was.
TEST(TagDispatch, WriteToFileByType) {
    TempDir dir;
    ASSERT_TRUE(dispatchtest::makeAudioFiles({{dir.file("w.wave"), "wav", "Old", ""},
                                              {dir.file("s.MP3"), "mp3", "Old", ""},
                                              {dir.file("s.wma"), "asf", "Old", ""},
                                              {dir.file("s.aiff"), "aiff", "Old", ""},
                                              {dir.file("s.aif"), "aiff", "Old", ""}}));
    vxtest::writeFile(dir.file("s.cue"), "PERFORMER \"A\"\nTITLE \"B\"\n");
    vxtest::writeFile(dir.file("s.zip"), "PK");
    vxtest::writeFile(dir.file("s.txt"), "text");

    const struct {
        const char* file;
        bool written;
    } cases[] = {{"w.wave", true}, {"s.MP3", true},  {"s.wma", false}, {"s.aiff", false},
                 {"s.aif", false}, {"s.cue", false}, {"s.zip", false}, {"s.txt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Taken before the tag is touched, to compare the refused types byte by byte.
        const std::string before = vxtest::readFile(dir.file(c.file));
        CID3v2Tag tag;
        tag.readFromFile(dir.file(c.file));
        tag.setFrame("TIT2", "New Title");
        EXPECT_EQ(tag.writeToFile(dir.file(c.file)), c.written);
        // A fresh tag, so the title can come only from the file and not from the frame set above.
        CID3v2Tag back;
        back.readFromFile(dir.file(c.file));
        if (c.written)
            EXPECT_EQ(back.getFrameCopy("TIT2"), "New Title");
        else
            EXPECT_TRUE(vxtest::readFile(dir.file(c.file)) == before);  // untouched
    }
    // This tag was never filled and the path was not made by the test; the write must report
    // false.
    CID3v2Tag tag;
    EXPECT_FALSE(tag.writeToFile("a.m"));
}

TEST(TagDispatch, GenreFileLineEnds) {
    TempDir dir;
    // The genre list is a static member shared by all tags, so it is copied before other lists are
    // loaded and assigned back in the last statement.
    const std::vector<std::string> saved = CID3v2Tag::id3v1Genres;
    const std::vector<std::string> names = {"Blues", "Classic Rock", "Country"};
    for (const char* end : {"\r\n", "\n", "\r"}) {
        // Each name gets the line end, the last one too. An empty entry, from splitting "\r\n"
        // twice or from the final line end, would make the list differ from the three names.
        std::string text;
        for (const std::string& n : names)
            text += n + end;
        vxtest::writeFile(dir.file("genres.txt"), text);
        CID3v2Tag::loadID3v1Genres(dir.file("genres.txt"));
        EXPECT_EQ(CID3v2Tag::id3v1Genres, names) << "line end " << int(end[0]);
    }
    // A file that can't be opened leaves an empty list, not the three names of the previous load.
    CID3v2Tag::loadID3v1Genres(dir.file("missing.txt"));
    EXPECT_TRUE(CID3v2Tag::id3v1Genres.empty());

    // The shipped list is the public ID3v1 list (mutagen's), one per genre number,
    // and the ID3v2 reader maps "(17)" through it.
    CID3v2Tag::loadID3v1Genres(CID3v2Tag::defaultID3v1GenresPath());
    const vxtest::RunResult r = vxtest::run(
        {vxtest::python(), "-c", "from mutagen._constants import GENRES\nprint('\\n'.join(GENRES))"});
    ASSERT_EQ(r.exitCode, 0);
    std::string joined;
    // print adds a line end after the joined names, so the text built here ends with one as well.
    for (const std::string& g : CID3v2Tag::id3v1Genres)
        joined += g + "\n";
    EXPECT_EQ(joined, r.out);
    ASSERT_TRUE(makeAudio(dir.file("g.mp3"), "mp3", "T", "A"));
    ASSERT_TRUE(dispatchtest::mutagen("t = id3.ID3(sys.argv[1]); t.add(id3.TCON(encoding=0, text=['(17)'])); t.save(v2_version=3)",
                                      dir.file("g.mp3")));
    CID3v2Tag tag;
    tag.readFromFile(dir.file("g.mp3"));
    // Genre numbers count from 0, so 17 is the eighteenth name in the list.
    EXPECT_EQ(tag.getFrameCopy("TCON"), "Rock");
    CID3v2Tag::id3v1Genres = saved;
}

// Gives the library copy and the file different titles, so the title after ensureComplete tells
// whether the file was read.
TEST(TagDispatch, EnsureCompleteReadsOnlyIncompleteTags) {
    TempDir dir;
    ASSERT_TRUE(makeAudio(dir.file("e.mp3"), "mp3", "File Title", "File Artist"));
    // Builds a tag as if loaded from a library: path and title are set without touching the file,
    // then the two flags are chosen independently. Either flag alone must cause a read.
    const auto fromDatabase = [&](bool frameIncomplete, bool tagIncomplete) {
        auto tag = std::make_unique<CID3v2Tag>();
        tag->path = dir.file("e.mp3");
        tag->setFrame("TIT2", "Library Title");
        // Index 0 is the title frame set on the line before.
        tag->getFrame(0u)->incomplete = frameIncomplete;
        tag->incomplete = tagIncomplete;
        tag->ensureComplete();
        return tag;
    };
    EXPECT_EQ(fromDatabase(true, false)->getFrameCopy("TIT2"), "File Title");
    EXPECT_EQ(fromDatabase(false, true)->getFrameCopy("TIT2"), "File Title");
    // The read also clears the tag's flag, so a further call would have no reason to read again.
    EXPECT_FALSE(fromDatabase(false, true)->incomplete);
    const auto complete = fromDatabase(false, false);
    EXPECT_EQ(complete->getFrameCopy("TIT2"), "Library Title");
    EXPECT_EQ(complete->modifiedDate, 0);  // nothing was read

    CID3v2Tag pathless;  // no path: nothing to read, the frames stay
    pathless.setFrame("TIT2", "Library Title");
    pathless.incomplete = true;
    pathless.ensureComplete();
    EXPECT_EQ(pathless.getFrameCopy("TIT2"), "Library Title");
}
