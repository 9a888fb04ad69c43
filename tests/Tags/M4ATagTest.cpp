// MP4 tags against the real peers: files made by ffmpeg (with and without
// faststart) and tagged by mutagen and AtomicParsley read as those programs
// report them; what we write reads back in both, keeps the file size, the
// media bytes and the decoded audio; tags that do not fit leave the file
// byte-identical; and the mapping's number, genre, date and length cases.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ID3v2Tag.h"
#include "M4ATag.h"
#include "M4ATestUtil.h"

using namespace m4atest;
using tagtest::bin;
using tagtest::hex;

namespace {

// The first ID3v1 genre names, enough for the numbers the fixtures use.
const std::vector<std::string> kGenres = {"Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge",
                                          "Hip-Hop", "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B",
                                          "Rap", "Reggae", "Rock", "Techno", "Industrial"};

// 4 + 200 + 2 = 206 bytes, the size that the mutagen view must report for "covr". The ends are the
// JPEG start and end markers; the middle is filler, so this picture can be compared but not
// decoded.
const std::string kCoverBytes = bin({0xFF, 0xD8, 0xFF, 0xE0}) + std::string(200, 'c') + bin({0xFF, 0xD9});

// Fixtures made once per test binary, each when first asked for; tests work
// on copies.
class Fixtures {
public:
    // ffmpeg, faststart, only its own "©too" item
    const std::string& plain() { return once(plain_, [&] { return makeM4a(dir, "plain.m4a"); }); }
    // a small JPEG made by ImageMagick
    const std::string& cover() {
        // The slot holds the path of the picture, not its bytes: AtomicParsley takes the path as
        // an argument, and the test reads the file again to compare.
        return once(cover_, [&] {
            vxtest::runOk({"convert", "-size", "8x8", "xc:red", dir.file("cover.jpg")});
            return dir.file("cover.jpg");
        });
    }
    // ffmpeg without faststart (moov behind mdat), tagged by mutagen
    const std::string& moovLast() {
        // The third argument turns faststart off. The doubled backslash leaves the \xa9 escape for
        // Python to resolve, as the raw strings do elsewhere.
        return once(moovLast_, [&] {
            const std::string path = makeM4a(dir, "moovlast.m4a", false);
            mutagen(path, "t['\\xa9nam'] = ['Behind']\nt.save()");
            return path;
        });
    }
    // faststart, tagged by mutagen, which leaves a free atom in meta
    const std::string& byMutagen() {
        // Calls plain() inside its own once(); that works because the two use different slots. The
        // cover goes through a side file next to the copy, which the script finds by adding
        // ".cover" to its first argument.
        return once(byMutagen_, [&] {
            const std::string path = copy(plain(), "mutagen.m4a");
            vxtest::writeFile(path + ".cover", kCoverBytes);
            mutagen(path, R"PY(
t['\xa9nam'] = ['Título ☃']
t['\xa9ART'] = ['Ärtist']
t['\xa9wrt'] = ['Composer']
t['\xa9alb'] = ['Album']
t['\xa9cmt'] = ['A comment']
t['\xa9day'] = ['2014-05-06T07:08:09Z']
t['tmpo'] = [128]
t['trkn'] = [(5, 12)]
t['rate'] = ['80']
t['gnre'] = [b'\x00\x11']
t['covr'] = [MP4Cover(open(sys.argv[1] + '.cover', 'rb').read(), MP4Cover.FORMAT_JPEG)]
t['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(b' 00000190 00000190 0000 0000 0 0 00004000 00003000 0 0')]
t['----:com.apple.iTunes:CUEPOINT0'] = [MP4FreeForm(b'1500')]
t['----:com.apple.iTunes:CUEPOINT1'] = [MP4FreeForm(b'2500.7')]
t.save()
)PY");
            return path;
        });
    }
    // faststart, tagged by AtomicParsley with AP_PADDING set
    const std::string& byAtomic() {
        // The variable is set in this process because the child inherits its environment, and
        // removed right after so that later AtomicParsley runs in the same binary don't get the
        // padding too.
        return once(byAtomic_, [&] {
            const std::string path = copy(plain(), "atomic.m4a");
            setenv("AP_PADDING", "1024", 1);
            vxtest::runOk({"AtomicParsley", path, "--title", "AP Title", "--artist", "AP Artist", "--tracknum",
                           "3/12", "--bpm", "128", "--genre", "Rock", "--comment", "AP comment", "--artwork",
                           cover(), "--overWrite"});
            unsetenv("AP_PADDING");
            return path;
        });
    }

private:
    // An empty slot means "not made yet", which works because a slot holds a path. The maker runs
    // before the slot is filled, so it may ask for another fixture but not for its own. The
    // returned reference points to the member and stays valid as long as the Fixtures object.
    template <typename Make>
    const std::string& once(std::string& slot, Make make) {
        if (slot.empty())
            slot = make();
        return slot;
    }
    std::string copy(const std::string& from, const std::string& name) {
        vxtest::writeFile(dir.file(name), vxtest::readFile(from));
        return dir.file(name);
    }

    // One folder for all fixtures and their side files, so a new fixture needs a file name of its
    // own.
    vxtest::TempDir dir;
    std::string plain_, cover_, moovLast_, byMutagen_, byAtomic_;
};

// Built at the first call, so a run that asks for no fixture starts none of the tools.
Fixtures& fixtures() {
    static Fixtures* f = new Fixtures;  // lives for the whole binary
    return *f;
}

// Stops at the first tool that is missing. A caller must return at once on false, before it
// touches fixtures(), whose makers run these tools.
bool needTools() {
    return vxtest::requireTool("ffmpeg") && vxtest::requireTool("AtomicParsley") && vxtest::requireTool("convert");
}

// Tests that write must work on such a copy: the fixture is shared, and a change to it would show
// in whichever test runs next. Two copies in one folder need different names, as the default is
// the same for both.
std::string copyTo(const vxtest::TempDir& dir, const std::string& fixture, const std::string& name = "f.m4a") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(vxtest::writeFile(path, vxtest::readFile(fixture)));
    return path;
}

// mutagen's view of the items we map, one "key=value" line each, sorted.
const char* kMutagenView = R"PY(
for k in sorted(t.keys()):
    if k == '\xa9too':
        continue
    if k == 'covr':
        print(k, '=', len(t[k][0]), ' bytes', sep='')
    elif k.startswith('----'):
        print(k, '=', bytes(t[k][0]).decode(), sep='')
    else:
        print(k, '=', t[k][0], sep='')
)PY";

// An absent frame reads as an empty text here, as the untitled plain fixture shows. Tests that
// must tell absent from empty ask getFrame() first.
std::string frame(CID3v2Tag& tag, const char* id) { return tag.getFrameCopy(id); }

void expectFrames(CID3v2Tag& tag, std::initializer_list<std::pair<const char*, std::string>> expected) {
    for (const auto& [id, text] : expected)
        EXPECT_EQ(frame(tag, id), text) << id;
}

// Each line must stand in the peer's view as a whole line.
void expectLines(const std::string& view, std::initializer_list<const char*> lines) {
    // The newline put before the view lets its first line match too, and the one after the text
    // stops a prefix from passing: "trkn=5 of 12" does not match "trkn=5 of 120".
    for (const char* line : lines)
        EXPECT_NE(("\n" + view).find("\n" + std::string(line) + "\n"), std::string::npos) << line << " in\n" << view;
}

// The genre names are static in CID3v2Tag, shared by all tags and tests. The destructor empties
// the list even when an ASSERT leaves the test early. Declare it before the first read, since
// number-to-name lookups happen while reading.
struct GenreList {
    GenreList() { CID3v2Tag::id3v1Genres = kGenres; }
    ~GenreList() { CID3v2Tag::id3v1Genres.clear(); }
};

const std::string kIlst = "moov.udta.meta.ilst.";
const std::string kFtyp = atom("ftyp", "M4A \0\0\0\0M4A mp42isom" + std::string(2, '\0'));
// Filler is enough: the files built from it are read for their tags and not decoded.
const std::string kMdat = atom("mdat", std::string(32, '\x5A'));

// A hand-made file whose moov holds these items (and an optional mvhd).
CID3v2Tag& readItems(const vxtest::TempDir& dir, CID3v2Tag& tag, const std::string& items,
                     const std::string& mvhd = "") {
    const std::string path = dir.file("items.m4a");
    // The 0 asks for no free atom; these files are not written to, so they need no spare room.
    EXPECT_TRUE(vxtest::writeFile(path, kFtyp + moovWithItems(items, 0, mvhd) + kMdat));
    // Handing back the caller's tag lets the call stand inside another one, as in
    // frame(readItems(...), "TCON").
    EXPECT_TRUE(tag.readFromM4ATag(path));
    return tag;
}

} // namespace

// One file, three readers: mutagen and AtomicParsley first confirm what the file holds, then our
// frames must agree. If a peer's view fails, suspect the fixture or the tool before the reader.
TEST(M4ATag, ReadsMutagenTagsAsMutagenAndAtomicParsleyReportThem) {
    if (!needTools())
        return;
    GenreList genres;
    const std::string& path = fixtures().byMutagen();
    // Compared as a whole, so an extra or lost item fails too. The genre was stored as number 17
    // (00 11) and comes back from mutagen as "©gen" text.
    EXPECT_EQ(mutagen(path, kMutagenView),
              "----:com.apple.iTunes:CUEPOINT0=1500\n"
              "----:com.apple.iTunes:CUEPOINT1=2500.7\n"
              "----:com.apple.iTunes:iTunNORM= 00000190 00000190 0000 0000 0 0 00004000 00003000 0 0\n"
              "covr=206 bytes\n"
              "rate=80\n"
              "tmpo=128\n"
              "trkn=(5, 12)\n"
              "©ART=Ärtist\n"
              "©alb=Album\n"
              "©cmt=A comment\n"
              "©day=2014-05-06T07:08:09Z\n"
              "©gen=Reggae\n"
              "©nam=Título ☃\n"
              "©wrt=Composer\n");
    const std::string ap = atomicParsleyView(path);
    expectLines(ap, {"©nam=Título ☃", "©ART=Ärtist", "gnre=Reggae", "tmpo=128", "trkn=5 of 12", "rate=80",
                             "---- [com.apple.iTunes;CUEPOINT0]=1500", "covr=1 piece of artwork"});

    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromM4ATag(path));
    EXPECT_EQ(tag.path, path);
    EXPECT_EQ(tag.fileSize, vxtest::readFile(path).size());
    // Filling the frames from the file must not count as an edit.
    EXPECT_FALSE(tag.modified);
    expectFrames(tag, {{"TIT2", "Título ☃"}, {"TPE1", "Ärtist"}, {"TCOM", "Composer"}, {"TALB", "Album"},
                       {"TCON", "Reggae"}, {"COMM", "A comment"}, {"TBPM", "128"}, {"TRCK", "5/12"},
                       {"TYER", "2014"}});
    // The frame is 19 bytes of header and then the picture: encoding 0, "image/jpeg" with its
    // zero, picture type 3 (front cover), "cover" with its zero. The length is given because of
    // the zeros inside, and the literal is split after \x03 because the "c" of "cover" would
    // otherwise be read as another hex digit.
    EXPECT_EQ(hex(*tag.getFrame("APIC", true)), hex(std::string("\0image/jpeg\0\x03" "cover\0", 19) + kCoverBytes));
    // Percent to 0..255 in whole numbers: 80 * 255 / 100 = 204.
    EXPECT_EQ(tag.getRating(), 80 * 255 / 100);
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 0), 1500);
    // The item says 2500.7; the fraction is dropped, not rounded up. The index after the last cue
    // gives -1.
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 1), 2500);
    EXPECT_EQ(tag.getFromETCO(ETCO_CUE, 2), -1);
    // iTunNORM: 0x190 = 400 on both channels gives +3.98 dB (stored in tenths);
    // the peak is 0x4000 / 32768.
    float peak = 0, gain = 0, album = 0;
    tag.getReplayGain(&peak, &gain, &album);
    // The other channel's peak, 0x3000, would give 0.375, so the value shows which of the two was
    // taken.
    EXPECT_FLOAT_EQ(peak, 0.5f);
    // 3.98 is cut to 3.9, not rounded; the narrow tolerance would reject 4.0.
    EXPECT_NEAR(gain, 3.9f, 1e-5);
    // The length from mvhd agrees with what ffprobe reports for the file.
    const vxtest::RunResult probe = vxtest::run(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    // ffprobe prints seconds and TLEN holds milliseconds, hence the factor. The 2 ms leave room
    // for rounding on either side.
    EXPECT_NEAR(std::stod(frame(tag, "TLEN")), std::stod(probe.out) * 1000, 2.0);
}

TEST(M4ATag, ReadsAtomicParsleyTagsAsItReportsThem) {
    if (!needTools())
        return;
    GenreList genres;
    const std::string& path = fixtures().byAtomic();
    std::string ap = atomicParsleyView(path);
    // If the view had no newline, npos + 1 would wrap to 0 and nothing would be erased, so the
    // comparison below would fail and show the whole view.
    ap.erase(0, ap.find('\n') + 1);  // ffmpeg's own "©too" item, whose text names its version
    EXPECT_EQ(ap,
              "©nam=AP Title\n©ART=AP Artist\ntrkn=3 of 12\ntmpo=128\ngnre=Rock\n"
              "©cmt=AP comment\ncovr=1 piece of artwork\n");
    // AtomicParsley reports the genre as a "gnre" number item, while mutagen shows the same item
    // as "©gen" text.
    EXPECT_NE(mutagen(path, kMutagenView).find("©gen=Rock\n"), std::string::npos);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromM4ATag(path));
    expectFrames(tag, {{"TIT2", "AP Title"}, {"TPE1", "AP Artist"}, {"TRCK", "3/12"}, {"TBPM", "128"},
                       {"TCON", "Rock"}, {"COMM", "AP comment"}});
    EXPECT_EQ(*tag.getFrame("APIC", true), std::string("\0image/jpeg\0\x03" "cover\0", 19) +
                                               vxtest::readFile(fixtures().cover()));
}

// Our edits written into a copy of the fixture read back in mutagen,
// AtomicParsley and ourselves; size, media bytes and decoded audio stay.
void writeAndReadBack(const std::string& fixture) {
    GenreList genres;
    {
        vxtest::TempDir dir;
        const std::string path = copyTo(dir, fixture);
        const std::string before = vxtest::readFile(path);
        // Hash of the decoded sound, taken before the first write and compared after later ones.
        // Equal media bytes alone do not prove that the file still plays: the moov holds absolute
        // offsets into them, which would point wrong if the media data moved.
        const std::string pcm = tagtest::pcmMd5(path);

        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromM4ATag(path));
        // Longer than either fixture's title, so the tag has to take room from free space while
        // the file size stays the same.
        tag.setFrame("TIT2", std::string("Nëw title, a good deal longer"), ID3_ENC_UTF8);
        tag.setFrame("TPE1", std::string("Nëw artist"), ID3_ENC_UTF8);
        tag.setFrame("TALB", std::string("Nëw album"), ID3_ENC_UTF8);
        tag.setFrame("TCON", std::string("House"), ID3_ENC_UTF8);
        tag.setFrame("COMM", std::string("Nëw comment"), ID3_ENC_UTF8);
        tag.setFrame("TRCK", std::string("7/9"), ID3_ENC_UTF8);
        // Needs both bytes of the 16-bit tempo: 300 is 01 2C.
        tag.setBPM(300);
        tag.setRating(255);
        // These cues exist in the mutagen fixture alone, the second one under its cut value 2500.
        // In the AtomicParsley fixture there is nothing to remove, and the calls must do no harm.
        tag.removeFromETCO(1500, ETCO_CUE);
        tag.removeFromETCO(2500, ETCO_CUE);
        for (double t : {1000.0, 2000.0, 3000.0})
            tag.addToETCO(t, ETCO_CUE);
        ASSERT_TRUE(tag.writeToM4ATag(path));

        const std::string after = vxtest::readFile(path);
        EXPECT_EQ(after.size(), before.size());
        // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps a failure from printing the media
        // data.
        EXPECT_TRUE(topAtomBytes(after, "mdat") == topAtomBytes(before, "mdat"));
        EXPECT_EQ(tagtest::pcmMd5(path), pcm);
        const std::string view = mutagen(path, kMutagenView);
        // The cues are numbered by position from 0, so the three new ones reuse the names
        // CUEPOINT0 and CUEPOINT1 and add CUEPOINT2.
        expectLines(view, {"©nam=Nëw title, a good deal longer", "©ART=Nëw artist", "©alb=Nëw album",
                                 "©gen=House", "©cmt=Nëw comment", "trkn=(7, 9)", "tmpo=300", "rate=100",
                                 "----:com.apple.iTunes:CUEPOINT0=1000", "----:com.apple.iTunes:CUEPOINT1=2000",
                                 "----:com.apple.iTunes:CUEPOINT2=3000"});
        const std::string ap = atomicParsleyView(path);
        EXPECT_EQ(ap.find("gnre="), std::string::npos) << ap;  // the new genre text replaces the number
        expectLines(ap, {"©nam=Nëw title, a good deal longer", "tmpo=300", "trkn=7 of 9",
                                 "---- [com.apple.iTunes;CUEPOINT2]=3000"});

        CID3v2Tag again;
        ASSERT_TRUE(again.readFromM4ATag(path));
        EXPECT_EQ(again.getRating(), 255);
        EXPECT_EQ(frame(again, "TBPM"), "300");
        // Read through a fresh tag, so the value comes from the file and not from the frames that
        // were just written.
        EXPECT_EQ(again.getFromETCO(ETCO_CUE, 2), 3000);

        // Rating 128 is stored as 50 and reads back as 127; one cue left
        // removes the items of the deleted ones; rating 0 removes "rate".
        again.setRating(128);
        again.removeFromETCO(2000, ETCO_CUE);
        again.removeFromETCO(3000, ETCO_CUE);
        ASSERT_TRUE(again.writeToM4ATag(path));
        const std::string view2 = mutagen(path, kMutagenView);
        EXPECT_NE(view2.find("rate=50\n"), std::string::npos) << view2;
        EXPECT_NE(view2.find("CUEPOINT0=1000\n"), std::string::npos) << view2;
        EXPECT_EQ(view2.find("CUEPOINT1"), std::string::npos) << view2;
        EXPECT_EQ(view2.find("CUEPOINT2"), std::string::npos) << view2;
        CID3v2Tag third;
        ASSERT_TRUE(third.readFromM4ATag(path));
        // Both conversions cut: 128 * 100 / 255 = 50, then 50 * 255 / 100 = 127. The ends of the
        // scale, 0 and 255, survive the round trip.
        EXPECT_EQ(third.getRating(), 127);
        EXPECT_EQ(third.getFromETCO(ETCO_CUE, 1), -1);
        third.setRating(0);
        ASSERT_TRUE(third.writeToM4ATag(path));
        EXPECT_EQ(mutagen(path, kMutagenView).find("rate="), std::string::npos);
        // Still the size from before the first of the three writes, so neither growing nor
        // shrinking the tag changed the file's length.
        EXPECT_EQ(vxtest::readFile(path).size(), before.size());
        EXPECT_EQ(tagtest::pcmMd5(path), pcm);
    }
}

TEST(M4ATag, WrittenIntoMutagenFileReadsBackInPeersAndKeepsTheMedia) {
    if (needTools())
        writeAndReadBack(fixtures().byMutagen());
}

// This fixture has no rating, album or cues, so the same edits must create items here that they
// replace in the mutagen file.
TEST(M4ATag, WrittenIntoAtomicParsleyFileReadsBackInPeersAndKeepsTheMedia) {
    if (needTools())
        writeAndReadBack(fixtures().byAtomic());
}

TEST(M4ATag, UnchangedTreesAndTagsRewriteByteIdentically) {
    if (!needTools())
        return;
    for (const std::string& fixture : {fixtures().plain(), fixtures().byMutagen(), fixtures().byAtomic()}) {
        SCOPED_TRACE(fixture);
        vxtest::TempDir dir;
        const std::string path = copyTo(dir, fixture);
        M4ATag tree;
        ASSERT_TRUE(tree.readFromFile(path, true));
        EXPECT_TRUE(tree.exact);
        ASSERT_TRUE(tree.writeToFile(path, tree.sizeRead));
        // An outside program compares the copy with the untouched fixture, so our own reading and
        // writing code has no part in the verdict.
        EXPECT_TRUE(vxtest::runOk({"cmp", path, fixture}));
    }
    // A whole tag read and written again: the same bytes.
    vxtest::TempDir dir;
    const std::string path = copyTo(dir, fixtures().plain());
    // The values are chosen to survive the mapping: a rate of 60 becomes 60 * 255 / 100 = 153 and
    // goes back as 153 * 100 / 255 = 60, the cue has no fraction to lose, and the genre is text,
    // so no genre list is needed.
    mutagen(path, "t['\\xa9nam'] = ['T']\nt['\\xa9gen'] = ['Rock']\nt['trkn'] = [(1, 2)]\nt['tmpo'] = [90]\n"
                  "t['rate'] = ['60']\nt['----:com.apple.iTunes:CUEPOINT0'] = [MP4FreeForm(b'500')]\nt.save()");
    const std::string saved = vxtest::readFile(path);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromM4ATag(path));
    ASSERT_TRUE(tag.writeToM4ATag(path));
    EXPECT_TRUE(vxtest::readFile(path) == saved);
}

TEST(M4ATag, TagsThatDoNotFitLeaveTheFileByteIdentical) {
    if (!needTools())
        return;
    // Three reasons for refusing a write: too little free room, no free atom at all, and a moov
    // behind the media data. In the last case the title still reads ("Behind"): such a file can be
    // read but not written.
    struct Case {
        const char* what;
        std::string fixture;
        std::string patchFrom, patchTo;  // a top-level atom type changed in the copy
        std::string title;               // to set
        std::string readTitle;           // what the file's title reads as
    } cases[] = {
        {"larger than the free atom", fixtures().byMutagen(), "", "", std::string(5000, 'x'), "Título ☃"},
        {"grown, no free atom", fixtures().plain(), "free", "skip", "A title", ""},
        {"moov behind mdat", fixtures().moovLast(), "", "", "A title", "Behind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::TempDir dir;
        const std::string path = copyTo(dir, c.fixture);
        if (!c.patchFrom.empty()) {
            std::string bytes = vxtest::readFile(path);
            // The type stands 4 bytes into an atom, behind its size. The new name has four letters
            // as well, so no size or offset in the file changes.
            for (const tAtomPos& a : topAtoms(bytes))
                if (a.type == c.patchFrom)
                    bytes.replace(a.offset + 4, 4, c.patchTo);
            vxtest::writeFile(path, bytes);
        }
        const std::string before = vxtest::readFile(path);
        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromM4ATag(path));
        // Shows that the read worked, so the refusal below comes from the writer and not from a
        // tag that was not understood.
        EXPECT_EQ(frame(tag, "TIT2"), c.readTitle);
        tag.setFrame("TIT2", c.title, ID3_ENC_UTF8);
        EXPECT_FALSE(tag.writeToM4ATag(path));
        EXPECT_TRUE(vxtest::readFile(path) == before);
    }
    CID3v2Tag tag;
    // With no file to open, both directions must report failure.
    EXPECT_FALSE(tag.readFromM4ATag("/nonexistent/x.m4a"));
    EXPECT_FALSE(tag.writeToM4ATag("/nonexistent/x.m4a"));
}

TEST(M4ATag, MapsNumbersGenresDatesAndLengths) {
    GenreList genres;
    // MP4 genre numbers are one above the list index: 17 gives entry 16, "Reggae". 0 and 255 match
    // no loaded name and stay as bracketed numbers. In "trkn" the track is in bytes 2-3 and the
    // total in bytes 4-5; a total below the track is dropped (12 of 5 gives "12"), and track 0
    // gives no frame even when a total is present.
    struct Case {
        const char* what;
        std::string items;
        const char* frame;
        std::string expected;  // "(none)" when the frame is absent
    } cases[] = {
        {"gnre 00 11", atom("gnre", dataAtom(0, bin({0, 0x11}))), "TCON", "Reggae"},
        {"gnre 00 00", atom("gnre", dataAtom(0, bin({0, 0}))), "TCON", "(0)"},
        {"gnre 00 FF", atom("gnre", dataAtom(0, bin({0, 0xFF}))), "TCON", "(255)"},
        {"©gen before gnre", atom("\xA9gen", dataAtom(1, "Jazz")) + atom("gnre", dataAtom(0, bin({0, 0x11}))),
         "TCON", "Jazz"},
        {"trkn 5/12", atom("trkn", dataAtom(0, bin({0, 0, 0, 5, 0, 12, 0, 0}))), "TRCK", "5/12"},
        {"trkn 5", atom("trkn", dataAtom(0, bin({0, 0, 0, 5, 0, 0, 0, 0}))), "TRCK", "5"},
        {"trkn 12 of 5", atom("trkn", dataAtom(0, bin({0, 0, 0, 12, 0, 5, 0, 0}))), "TRCK", "12"},
        {"trkn 0", atom("trkn", dataAtom(0, bin({0, 0, 0, 0, 0, 5, 0, 0}))), "TRCK", "(none)"},
        {"tmpo 00 80", atom("tmpo", dataAtom(21, bin({0, 0x80}))), "TBPM", "128"},
        {"tmpo 01 2C", atom("tmpo", dataAtom(21, bin({1, 0x2C}))), "TBPM", "300"},
        {"tmpo 00 00", atom("tmpo", dataAtom(21, bin({0, 0}))), "TBPM", "(none)"},
        {"©day date and time", atom("\xA9" "day", dataAtom(1, "1998-11-02T08:00:00Z")), "TYER", "1998"},
        {"©day too short", atom("\xA9" "day", dataAtom(1, "98")), "TYER", "(none)"},
        {"desc when no ©cmt", atom("desc", dataAtom(1, "described")), "COMM", "described"},
        {"rate 100", atom("rate", dataAtom(1, "100")), "POPM", "255"},
        {"rate 50", atom("rate", dataAtom(1, "50")), "POPM", "127"},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        CID3v2Tag tag;
        readItems(dir, tag, c.items);
        std::string got;
        if (std::string(c.frame) == "POPM")
            got = std::to_string(tag.getRating());
        else
            got = tag.getFrame(c.frame) ? frame(tag, c.frame) : "(none)";
        // Ratings are compared through getRating() as a number; for the other frames "(none)"
        // keeps an absent frame apart from an empty one.
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // Fewer names loaded than the number: the number in brackets.
    CID3v2Tag::id3v1Genres.resize(5);
    vxtest::TempDir dir;
    CID3v2Tag tag;
    // 17 needs entry 16, but 5 names are left. The bracketed number is the one stored in the file,
    // not the list index.
    EXPECT_EQ(frame(readItems(dir, tag, atom("gnre", dataAtom(0, bin({0, 0x11})))), "TCON"), "(17)");
}

TEST(M4ATag, LengthFromVersion0And1Mvhd) {
    // version 0: time scale at 12, duration at 16 (32-bit); version 1: at 20
    // and 24, the duration 64-bit.
    const std::string tail(80, '\0');
    // TLEN is duration * 1000 / time scale: 1800 * 1000 / 600 = 3000. The version-1 duration is
    // 2^32 + 500 at scale 1000, which gives 4294967796 and would come out as 500 if its upper half
    // were ignored. The short case does contain both values but has 80 bytes of content instead of
    // 100, and a zero scale must not be divided by; both leave the frame out.
    struct Case {
        const char* what;
        std::string content;
        std::string expected;
    } cases[] = {
        {"v0 600/1800", std::string(12, '\0') + tagtest::be32(600) + tagtest::be32(1800) + tail, "3000"},
        {"v1 1000/2^32+500", bin({1, 0, 0, 0}) + std::string(16, '\0') + tagtest::be32(1000) + bin({0, 0, 0, 1}) +
                                 tagtest::be32(500) + std::string(84, '\0'),
         "4294967796"},
        {"v0 too short", std::string(12, '\0') + tagtest::be32(600) + tagtest::be32(1800) + std::string(60, '\0'),
         "(none)"},
        {"v0 zero scale", std::string(12, '\0') + tagtest::be32(0) + tagtest::be32(1800) + tail, "(none)"},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        CID3v2Tag tag;
        readItems(dir, tag, "", atom("mvhd", c.content));
        EXPECT_EQ(tag.getFrame("TLEN") ? frame(tag, "TLEN") : "(none)", c.expected) << c.what;
    }
    // The real file's mvhd patched to 600/1800.
    if (!needTools())
        return;
    vxtest::TempDir dir;
    const std::string path = copyTo(dir, fixtures().plain());
    std::string bytes = vxtest::readFile(path);
    // Finds the type, 4 bytes behind the start of the atom. With faststart the moov stands before
    // the media data, so chance bytes in the sound cannot match first.
    const size_t mvhd = bytes.find("mvhd");
    ASSERT_NE(mvhd, std::string::npos);
    const std::string original = bytes;
    // 4 bytes of type, then 12 of content up to the time scale; the duration follows directly, so
    // one 8-byte replacement sets both.
    bytes.replace(mvhd + 4 + 12, 8, tagtest::be32(600) + tagtest::be32(1800));
    vxtest::writeFile(path, bytes);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromM4ATag(path));
    EXPECT_EQ(frame(tag, "TLEN"), "3000");
    // The same mvhd turned into version 1 (dates and duration 64-bit, 12
    // bytes longer, the moov's size grown to match).
    bytes = original;
    // 8 bytes of header and 100 of content. The replacement below cuts out exactly 108 bytes, so
    // another size must stop the test here.
    ASSERT_EQ(bytes.substr(mvhd - 4, 4), tagtest::be32(108));  // ffmpeg's version-0 mvhd
    const size_t content = mvhd + 4;
    // 32 new bytes stand for the first 20 of version 0 (version and flags, two dates, scale,
    // duration); the other 80 are taken over. That makes 112 bytes of content, 12 more than
    // before.
    std::string v1 = bin({1, 0, 0, 0}) + std::string(16, '\0') + tagtest::be32(1000) + bin({0, 0, 0, 1}) +
                     tagtest::be32(500) + bytes.substr(content + 20, 80);
    bytes.replace(mvhd - 4, 108, tagtest::be32(v1.size() + 8) + "mvhd" + v1);
    // Positions come from the original bytes, because in the patched ones the moov's size no
    // longer matches its content until it is raised below. With faststart the moov is the second
    // atom, which the next line checks.
    const tAtomPos moov = topAtoms(original)[1];
    ASSERT_EQ(moov.type, "moov");
    // The media data now lies 12 bytes further on and the offsets to it are left as they were;
    // that is enough here, as the file is read for its length and not decoded.
    bytes.replace(moov.offset, 4, tagtest::be32(moov.size + 12));
    vxtest::writeFile(path, bytes);
    CID3v2Tag longTag;
    ASSERT_TRUE(longTag.readFromM4ATag(path));
    EXPECT_EQ(frame(longTag, "TLEN"), "4294967796");
}

TEST(M4ATag, TempoWrittenByAtomicParsleyAsSixteenBits) {
    if (!needTools())
        return;
    vxtest::TempDir dir;
    const std::string path = copyTo(dir, fixtures().plain());
    ASSERT_TRUE(vxtest::runOk({"AtomicParsley", path, "--bpm", "300", "--overWrite"}));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromM4ATag(path));
    // 300 is 01 2C; a reader that took the low byte alone would report 44.
    EXPECT_EQ(frame(tag, "TBPM"), "300");
}

TEST(M4ATag, FileWithoutItemsRemovesTheTextFrames) {
    vxtest::TempDir dir;
    const std::string path = dir.file("bare.m4a");
    // The mvhd is all zeros, so its time scale is 0 and no TLEN frame is added; the frame count
    // below relies on that.
    ASSERT_TRUE(vxtest::writeFile(path, kFtyp + atom("moov", atom("mvhd", std::string(100, '\0'))) + kMdat));
    CID3v2Tag tag;
    for (const char* id : {"TIT2", "TPE1", "TCOM", "TALB", "COMM", "TKEY"})
        tag.setFrame(id, std::string("old"), ID3_ENC_UTF8);
    ASSERT_TRUE(tag.readFromM4ATag(path));
    // Five of the six frames have an MP4 item that this file lacks, so reading removes them. TKEY
    // is outside the mapping and must survive.
    ASSERT_EQ(tag.getNbFrames(), 1u);
    EXPECT_EQ(tag.getFrame(0u)->id, "TKEY");
}
