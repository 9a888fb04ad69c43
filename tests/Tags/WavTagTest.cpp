// WAV tags: files made by ffmpeg and by hand (cue, acid, rgad, NITR, smpl,
// odd sizes, damaged sizes) read into the tag; what the writer makes reads
// back in ffprobe, mutagen and here (also on files of ffmpeg and sox whose
// lists lack the items), the audio from the "data" chunk on never changes,
// cue offsets are bytes, the in-place and temporary-copy paths, and failed
// writes that leave the file byte-identical.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

using namespace tagtest;

namespace {

// RIFF numbers are stored least significant byte first: le32(176400) gives 10 B1 02 00.
std::string le32(uint32_t v) { return bin({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); }
std::string le16(uint16_t v) { return bin({v & 0xFF, v >> 8}); }

// The size field holds the length without padding, and an odd body is followed by a zero byte that
// keeps the next chunk on an even offset. "odd" is stored with size 3 but takes 12 bytes with its
// header.
std::string chunk(const std::string& id, const std::string& body) {
    return id + le32(uint32_t(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string fmtChunk(int channels, int rate, int bits) {
    // Bytes per sample frame over all channels. Stereo 16-bit gives 4, and at 44.1 kHz that is
    // 176400 bytes per second, or the 176.4 bytes per millisecond behind most cue numbers below.
    const int block = channels * bits / 8;
    return chunk("fmt ", le16(1) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits));
}
// The size counts the "WAVE" mark and the chunks, but not the "RIFF" mark or the size field
// itself, hence 4 more than the chunks and 8 less than the file.
std::string riff(const std::string& chunks) { return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }
// One 24-byte cue point. The tests vary the name, the position and the last field, which the
// reader and the writer treat as a byte offset into the audio: 176400 is 1000 ms in 44.1 kHz
// stereo 16-bit.
std::string cueEntry(uint32_t name, uint32_t position, uint32_t offset) {
    return le32(name) + le32(position) + "data" + le32(0) + le32(0) + le32(offset);
}
// Copies the bit pattern through memcpy, since reading a float through an integer pointer would be
// undefined behaviour.
std::string floatLe(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return le32(bits);
}
// The tempo is the last four bytes of a 24-byte body, so the tests look for it at offset 20.
std::string acidChunk(float tempo) { return chunk("acid", std::string(20, '\0') + floatLe(tempo)); }
// The "INFO" mark belongs to the body, so the LIST size includes its four bytes.
std::string info(const std::string& items) { return chunk("LIST", "INFO" + items); }

const std::string kAudio = chunk("data", std::string(44100 * 4 / 10, '\x11'));  // 0.1 s, 44.1 kHz stereo 16-bit

// Where the "data" chunk starts (npos when there is none).
size_t dataOffset(const std::string& file) {
    // The first chunk starts behind the 12 bytes of "RIFF", the size and "WAVE". The loop needs 8
    // more bytes, a full chunk header, before it looks at one.
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        // Ids are compared at chunk starts, so the "data" inside a cue point or an INFO item is
        // not mistaken for the audio.
        if (file.compare(pos, 4, "data") == 0)
            return pos;
        // The casts to uint8_t keep bytes above 0x7F from turning negative where char is signed,
        // and the top byte is widened to unsigned so that its shift cannot reach a sign bit.
        const uint32_t size = uint8_t(file[pos + 4]) | (uint8_t(file[pos + 5]) << 8) | (uint8_t(file[pos + 6]) << 16) |
                              (uint32_t(uint8_t(file[pos + 7])) << 24);
        // The padding byte of an odd chunk is not in its size, so it is added here; without it the
        // walk would be off by one after such a chunk.
        pos += 8 + size + (size & 1);
    }
    return std::string::npos;
}

// The contents of the first chunk with this id before the audio.
std::string chunkBody(const std::string& file, const std::string& id) {
    // The walk does not stop at the audio, so a chunk behind it is returned when no earlier one
    // has the id. An absent chunk and an empty one both give an empty string.
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const uint32_t size = uint8_t(file[pos + 4]) | (uint8_t(file[pos + 5]) << 8) | (uint8_t(file[pos + 6]) << 16) |
                              (uint32_t(uint8_t(file[pos + 7])) << 24);
        if (file.compare(pos, 4, id) == 0)
            return file.substr(pos + 8, size);
        pos += 8 + size + (size & 1);
    }
    return std::string();
}

// Tells a file changed in place from one replaced by a new file under the same name. If stat
// fails, the zeroed struct makes the result 0.
ino_t inode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

// Takes metadata as "key=value" texts, each passed as its own argument, so spaces need no quoting.
// An empty path means that ffmpeg failed.
std::string makeFfmpegWav(const vxtest::TempDir& dir, const std::string& name, double seconds,
                          const std::vector<std::string>& metadata) {
    const std::string path = dir.file(name);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac",
                                     "2"};
    for (const std::string& m : metadata) {
        argv.push_back("-metadata");
        argv.push_back(m);
    }
    argv.push_back(path);
    return vxtest::runOk(argv) ? path : std::string();
}

// The -show_format output lists tags as "TAG:name=value" lines, which the callers search for.
std::string ffprobeTags(const std::string& path) {
    const vxtest::RunResult r = vxtest::run({"ffprobe", "-v", "error", "-show_format", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Asks for cue points by index until a negative time says there are no more, so a cue at 0 ms
// still counts.
std::vector<double> cues(CID3v2Tag& tag) {
    std::vector<double> out;
    for (int n = 0; tag.getFromETCO(ETCO_CUE, n) >= 0; ++n)
        out.push_back(tag.getFromETCO(ETCO_CUE, n));
    return out;
}

} // namespace

TEST(WavRead, FfmpegMetadata) {
    if (!vxtest::requireTool("ffmpeg"))
        return;
    vxtest::TempDir dir;
    const std::string path =
        makeFfmpegWav(dir, "meta.wav", 2.0, {"title=My Title", "artist=The Artist", "comment=Nice one", "genre=House"});
    ASSERT_FALSE(path.empty());
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromWAV(path));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "My Title");
    EXPECT_EQ(tag.getFrameCopy("TPE1"), "The Artist");
    EXPECT_EQ(tag.getComment(), "Nice one");
    EXPECT_EQ(tag.getFrameCopy("TCON"), "House");
    // The length counts the whole file, header included, at 176.4 bytes per ms.
    const size_t size = vxtest::readFile(path).size();
    EXPECT_EQ(tag.fileSize, size);
    EXPECT_EQ(tag.getFrameCopy("TLEN"), std::to_string(int(size / 4.0 / 44.1)));
    EXPECT_EQ(tag.path, path);
}

TEST(WavRead, HandMadeChunks) {
    // A 28-byte tree that has to arrive unchanged in the PRIV frame, behind the eight letters
    // "TRAKTOR4" and a zero byte.
    const std::string tree = "DMRT" + le32(12) + le32(1) + "PEUC" + le32(0) + le32(0) + "tail";
    // The tree sits behind a "data" mark and its size. The stray bytes on both sides show that the
    // reader searches for the mark and stops at the stated size, so "yy" must not turn up in the
    // frame.
    const std::string nitr = "xx" + std::string("data") + le32(uint32_t(tree.size())) + tree + "yy";
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::pair<std::string, std::string>> frames;  // id, text ("-" absent)
        // Compared in each case, so an empty list demands that no cue point is read. The offset
        // 0x90000000 at 96 kHz stereo 24-bit has 576 bytes per millisecond and gives 4194304 ms;
        // read as a signed number it would be negative.
        std::vector<double> cueTimes;
    } cases[] = {
        {"cue points as byte offsets",
         riff(fmtChunk(2, 44100, 16) + chunk("cue ", le32(2) + cueEntry(1, 1, 176400) + cueEntry(2, 2, 352800)) + kAudio),
         {},
         {1000, 2000}},
        {"cue offsets past 2 GiB read as unsigned",
         riff(fmtChunk(2, 96000, 24) + chunk("cue ", le32(1) + cueEntry(0, 0, 0x90000000u)) + kAudio),
         {},
         {double(uint64_t(0x90000000u / 576.0))}},
        {"cue without fmt uses 44.1 kHz stereo 16-bit",
         riff(chunk("cue ", le32(1) + cueEntry(0, 0, 88200)) + kAudio), {{"TLEN", "-"}}, {500}},
        {"cue count bounded by the chunk size",
         riff(fmtChunk(2, 44100, 16) + chunk("cue ", le32(1000000) + cueEntry(1, 1, 176400)) + kAudio), {}, {1000}},
        {"zero format fields: no length, no cues",
         riff(fmtChunk(0, 0, 0) + chunk("cue ", le32(1) + cueEntry(1, 1, 176400)) + kAudio), {{"TLEN", "-"}}, {}},
        {"acid tempo with two decimals", riff(acidChunk(128.25f) + kAudio), {{"TBPM", "128.25"}}, {}},
        {"acid 50.5 read", riff(acidChunk(50.5f) + kAudio), {{"TBPM", "50.50"}}, {}},
        {"acid 50 not read", riff(acidChunk(50.0f) + kAudio), {{"TBPM", "-"}}, {}},
        {"acid 300 not read", riff(acidChunk(300.0f) + kAudio), {{"TBPM", "-"}}, {}},
        {"acid of another size not read", riff(chunk("acid", std::string(16, '\0') + floatLe(120)) + kAudio),
         {{"TBPM", "-"}}, {}},
        {"rgad copied", riff(chunk("rgad", "\x01\x02\x03\x04\x25\x0A\x45\x14") + kAudio),
         {{"RGAD", "\x01\x02\x03\x04\x25\x0A\x45\x14"}}, {}},
        {"rgad of another size not read", riff(chunk("rgad", "1234567") + kAudio), {{"RGAD", "-"}}, {}},
        {"INFO texts trimmed, odd sizes and smpl stepped over",
         riff(fmtChunk(2, 44100, 16) + chunk("smpl", std::string(36, 's')) + chunk("junk", "odd") +
              info(chunk("INAM", std::string("  Title \0", 9)) + chunk("IART", "Art") + chunk("ISFT", "x")) + kAudio),
         {{"TIT2", "Title"}, {"TPE1", "Art"}}, {}},
        {"INFO after the audio", riff(kAudio + info(chunk("IGNR", std::string("Techno\0", 7)))), {{"TCON", "Techno"}},
         {}},
        {"ISRC web address becomes WOAF", riff(info(chunk("ISRC", std::string("http://x.example/\0", 18))) + kAudio),
         {{"WOAF", "http://x.example/"}}, {}},
        {"real ISRC left alone", riff(info(chunk("ISRC", std::string("USRC17607839\0", 13))) + kAudio),
         {{"WOAF", "-"}}, {}},
        {"INFO item running past its list",
         riff(chunk("LIST", "INFO" + std::string("INAM") + le32(500) + "Short") + kAudio), {{"TIT2", "Short"}}, {}},
        {"INFO item running past the file",
         "RIFF" + le32(100) + "WAVE" + "LIST" + le32(1000) + "INFO" + "IART" + le32(900) + "Cut", {{"TPE1", "Cut"}}, {}},
        {"NITR cue tree", riff(info(chunk("NITR", nitr)) + kAudio), {{"PRIV", std::string("TRAKTOR4\0", 9) + tree}}, {}},
        {"NITR without data mark", riff(info(chunk("NITR", "nothing here")) + kAudio), {{"PRIV", "-"}}, {}},
        {"RIFF size below 17: nothing read", "RIFF" + le32(16) + "WAVE" + info(chunk("INAM", "T")), {{"TIT2", "-"}}, {}},
    };
    // The cases probe limits from both sides: a tempo of 50.5 is read, but 50 and 300 are not;
    // acid needs 24 bytes and rgad 8; a cue count of 1000000 yields the one point present. INFO
    // items with sizes that are too large give the text up to the end of their list or of the
    // file.
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string path = dir.file("x.wav");
        ASSERT_TRUE(vxtest::writeFile(path, c.file));
        CID3v2Tag tag;
        // Odd or damaged chunks do not make reading fail, and neither does a RIFF size of 16,
        // which leaves the tag empty.
        EXPECT_TRUE(tag.readFromWAV(path)) << c.what;
        for (const auto& [id, text] : c.frames) {
            // A null pointer means that the tag has no such frame, which is what "-" in the table
            // asks for.
            const std::string* got = tag.getFrame(id, true);
            if (text == "-") {
                EXPECT_EQ(got, nullptr) << c.what << " " << id;
            } else {
                // The fallback text avoids using a null pointer and lets a missing frame show up
                // as a readable mismatch.
                EXPECT_EQ(got ? *got : "(none)", text) << c.what << " " << id;
            }
        }
        EXPECT_EQ(cues(tag), c.cueTimes) << c.what;
    }
}

TEST(WavRead, NotWaveOrMissing) {
    vxtest::TempDir dir;
    // Three of these end before the 12 bytes of the RIFF header are complete; the other two have
    // the full length but a wrong mark, "RIFX" in one and "AVI " in the other.
    const std::string files[] = {"", "RIF", "RIFX" + le32(100) + "WAVE", "RIFF" + le32(100) + "AVI ",
                                 "RIFF" + le32(100)};
    for (const std::string& file : files) {
        const std::string path = dir.file("bad.wav");
        ASSERT_TRUE(vxtest::writeFile(path, file));
        CID3v2Tag tag;
        // The bytes are printed as hex since the size field is not readable text.
        EXPECT_FALSE(tag.readFromWAV(path)) << hex(file);
    }
    CID3v2Tag tag;
    EXPECT_FALSE(tag.readFromWAV(dir.file("missing.wav")));
}

TEST(WavWrite, FfprobeSeesNewTextsAndTheAudioStaysIdentical) {
    if (!vxtest::requireTool("ffmpeg") || !vxtest::requireTool("ffprobe"))
        return;
    vxtest::TempDir dir;
    const std::string path =
        makeFfmpegWav(dir, "w.wav", 3.0, {"title=Old", "artist=Old Artist", "comment=Old comment", "genre=Pop"});
    ASSERT_FALSE(path.empty());
    const std::string before = vxtest::readFile(path);
    const std::string md5Before = pcmMd5(path);
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromWAV(path));
    // The title is longer than the old one, and the cue point and tempo below need room of their
    // own, so the part in front of the audio has to grow and the audio moves.
    tag.setFrame("TIT2", std::string("A Much Longer New Title"));
    tag.setFrame("TPE1", std::string("New Artist"));
    tag.setFrame("COMM", std::string("New comment"));
    tag.setFrame("TCON", std::string("Deep House"));
    tag.addToETCO(1500, ETCO_CUE);
    tag.setBPM(124);
    ASSERT_TRUE(tag.writeToWavTag(path));

    const std::string probe = ffprobeTags(path);
    EXPECT_NE(probe.find("TAG:title=A Much Longer New Title"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:artist=New Artist"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:comment=New comment"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:genre=Deep House"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:encoder=Lavf"), std::string::npos) << "items we do not own stay: " << probe;

    const std::string after = vxtest::readFile(path);
    ASSERT_NE(dataOffset(before), std::string::npos);
    ASSERT_NE(dataOffset(after), std::string::npos);
    // Each side is cut at its own "data" chunk because the offsets differ. The plain comparison
    // inside EXPECT_TRUE keeps half a megabyte of audio out of a failure message.
    EXPECT_TRUE(before.substr(dataOffset(before)) == after.substr(dataOffset(after)));
    // The same two tails go to cmp as a check from outside this program, and the hash below
    // compares the audio once more.
    ASSERT_TRUE(vxtest::writeFile(dir.file("a.bin"), before.substr(dataOffset(before))));
    ASSERT_TRUE(vxtest::writeFile(dir.file("b.bin"), after.substr(dataOffset(after))));
    EXPECT_TRUE(vxtest::runOk({"cmp", dir.file("a.bin"), dir.file("b.bin")}));
    EXPECT_EQ(pcmMd5(path), md5Before);
    // The RIFF size counts everything up to the end of the data chunk.
    const uint32_t riffSize = uint8_t(after[4]) | (uint8_t(after[5]) << 8) | (uint8_t(after[6]) << 16) |
                              (uint32_t(uint8_t(after[7])) << 24);
    // The 8 bytes not counted are the "RIFF" mark and the size field.
    EXPECT_EQ(riffSize, after.size() - 8);
    struct stat st {};
    // The temporary copy has to be gone after a successful write.
    EXPECT_NE(stat((path + "_tmp").c_str(), &st), 0);

    CID3v2Tag back;
    ASSERT_TRUE(back.readFromWAV(path));
    EXPECT_EQ(back.getFrameCopy("TIT2"), "A Much Longer New Title");
    // The tempo is stored as a float in the acid chunk and comes back with two decimals, so 124
    // reads as "124.00".
    EXPECT_EQ(back.getFrameCopy("TBPM"), "124.00");
    EXPECT_EQ(cues(back), std::vector<double>{1500});
}

TEST(WavWrite, CuePointsAreByteOffsets) {
    vxtest::TempDir dir;
    const std::string path = dir.file("c.wav");
    ASSERT_TRUE(vxtest::writeFile(path, riff(fmtChunk(2, 44100, 16) + kAudio)));
    // The tag is filled without reading the file first, so the cue points come from these calls
    // alone.
    CID3v2Tag tag;
    tag.addToETCO(1000, ETCO_CUE);
    tag.addToETCO(2000, ETCO_CUE);
    ASSERT_TRUE(tag.writeToWavTag(path));
    const std::string cue = chunkBody(vxtest::readFile(path), "cue ");
    // New points are named and numbered from 0, and 1000 ms times 176.4 gives the offset 176400.
    // Comparing hex text makes a mismatch in binary data readable.
    EXPECT_EQ(hex(cue), hex(le32(2) + cueEntry(0, 0, 176400) + cueEntry(1, 1, 352800)));
    CID3v2Tag back;
    ASSERT_TRUE(back.readFromWAV(path));
    EXPECT_EQ(cues(back), (std::vector<double>{1000, 2000}));
}

TEST(WavWrite, MovedCueKeepsTheOldNameAndOffset) {
    // Old cue points: name 7 at 176400 + 200 bytes, name 9 at 352800. The tag
    // has 1000 ms (200 bytes off: kept as it was) and 2002 ms (352.8 bytes
    // off: a new point).
    vxtest::TempDir dir;
    const std::string path = dir.file("m.wav");
    ASSERT_TRUE(vxtest::writeFile(
        path, riff(fmtChunk(2, 44100, 16) + chunk("cue ", le32(2) + cueEntry(7, 3, 176600) + cueEntry(9, 4, 352800)) +
                   kAudio)));
    CID3v2Tag tag;
    tag.addToETCO(1000, ETCO_CUE);
    tag.addToETCO(2002, ETCO_CUE);
    ASSERT_TRUE(tag.writeToWavTag(path));
    // The first point keeps its name 7, position 3 and offset 176600. The second takes its index 1
    // as name and position, and 2002 * 176.4 = 353152.8 is cut to 353152. The old point 9 matches
    // no cue and is gone.
    EXPECT_EQ(hex(chunkBody(vxtest::readFile(path), "cue ")),
              hex(le32(2) + cueEntry(7, 3, 176600) + cueEntry(1, 1, uint32_t(2002 * 176.4))));
}

TEST(WavWrite, TempoOnlyChangeRewritesInPlace) {
    vxtest::TempDir dir;
    const std::string path = dir.file("t.wav");
    ASSERT_TRUE(vxtest::writeFile(path, riff(fmtChunk(2, 44100, 16) + acidChunk(120) +
                                             info(chunk("INAM", std::string("Song\0", 5))) + kAudio)));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromWAV(path));
    ASSERT_TRUE(tag.writeToWavTag(path));  // settles the layout
    const std::string settled = vxtest::readFile(path);
    // Taken after the settling write, since that one may have replaced the file. The same number
    // after the next write shows that no new file took its place.
    const ino_t node = inode(path);
    tag.setBPM(126.5);
    ASSERT_TRUE(tag.writeToWavTag(path));
    const std::string after = vxtest::readFile(path);
    EXPECT_EQ(inode(path), node);
    EXPECT_EQ(after.size(), settled.size());
    // The tempo fills the last four bytes of the acid body, so everything from offset 20 on must
    // be the new float.
    EXPECT_EQ(chunkBody(after, "acid").substr(20), floatLe(126.5f));
    // With the size unchanged as well, this shows that the in-place write did not reach into the
    // audio.
    EXPECT_TRUE(after.substr(dataOffset(after)) == settled.substr(dataOffset(settled)));
    CID3v2Tag back;
    ASSERT_TRUE(back.readFromWAV(path));
    EXPECT_EQ(back.getFrameCopy("TBPM"), "126.50");
    EXPECT_EQ(back.getFrameCopy("TIT2"), "Song");
}

TEST(WavWrite, InfoItemsFollowTheFile) {
    // Clearing the title drops INAM; the genre the list lacked joins it; a
    // real ISRC code stays as it is (the web address finds no place); an
    // item we do not know stays.
    vxtest::TempDir dir;
    const std::string path = dir.file("i.wav");
    // Twelve characters and a terminator make 13 bytes, an odd size, so this item also checks that
    // padding is kept between items.
    const std::string isrc = chunk("ISRC", std::string("USRC17607839\0", 13));
    ASSERT_TRUE(vxtest::writeFile(
        path, riff(fmtChunk(2, 44100, 16) +
                   info(chunk("INAM", std::string("Title\0", 6)) + chunk("IART", std::string("Artist\0", 7)) + isrc +
                        chunk("IKEY", "Am")) +
                   kAudio)));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromWAV(path));
    // Setting an empty text clears the frame, and the writer answers by leaving out the INAM item.
    tag.setFrame("TIT2", std::string());
    tag.setFrame("TCON", std::string("Trance"));
    tag.setFrame("WOAF", std::string("http://example.org/"));
    ASSERT_TRUE(tag.writeToWavTag(path));
    const std::string list = chunkBody(vxtest::readFile(path), "LIST");
    // Items that stay keep their order and the new one goes to the end, so IGNR follows IKEY. The
    // stored text ends with a zero byte that its size includes.
    EXPECT_EQ(hex(list), hex("INFO" + chunk("IART", std::string("Artist\0", 7)) + isrc + chunk("IKEY", "Am") +
                             chunk("IGNR", std::string("Trance\0", 7))));
}

// Files whose INFO list holds only what the encoder wrote (ffmpeg: ISFT;
// sox: none at all), edited here: every text is written, ffprobe shows it,
// mutagen reads the file and finds the items in its LIST chunk, the audio
// stays, and our reader gets the texts back.
TEST(WavWrite, TextsTheListLackedAreWrittenForOtherProgramsToRead) {
    if (!vxtest::requireTool("ffmpeg") || !vxtest::requireTool("ffprobe") || !vxtest::requireTool("sox"))
        return;
    vxtest::TempDir dir;
    const std::string fromFfmpeg = makeFfmpegWav(dir, "ffmpeg.wav", 1.0, {});
    ASSERT_FALSE(fromFfmpeg.empty());
    // Confirms the starting point: without an encoder item in this file, the last check of the
    // test would have nothing to prove.
    ASSERT_NE(chunkBody(vxtest::readFile(fromFfmpeg), "LIST").find("ISFT"), std::string::npos);
    const std::string fromSox = dir.file("sox.wav");
    // sox makes a one-second tone from no input file, with the same rate, channels and sample size
    // as the ffmpeg file.
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", fromSox, "synth", "1", "sine", "440"}));
    // Walks the RIFF chunks and prints one "id text" line for each INFO item, with trailing zero
    // bytes removed. The last line gives the length, which shows that mutagen can still open the
    // file as audio.
    static const char* kMutagen = R"(
import sys
from mutagen.wave import WAVE
from mutagen._riff import RiffFile
with open(sys.argv[1], 'rb') as f:
    riff = RiffFile(f)
    for chunk in riff.root.subchunks():
        if chunk.id == 'LIST' and chunk.name == 'INFO':
            for item in chunk.subchunks():
                print(item.id, item.read().rstrip(b'\0').decode('utf-8'))
print('length %.2f' % WAVE(sys.argv[1]).info.length)
)";
    for (const std::string& path : {fromFfmpeg, fromSox}) {
        // Adds the path to failure messages, since both files go through the same checks.
        SCOPED_TRACE(path);
        const std::string md5Before = pcmMd5(path);
        CID3v2Tag tag;
        ASSERT_TRUE(tag.readFromWAV(path));
        tag.setFrame("TIT2", std::string("New Title"));
        tag.setFrame("TPE1", std::string("New Artist"));
        tag.setFrame("COMM", std::string("A comment"));
        tag.setFrame("TCON", std::string("House"));
        ASSERT_TRUE(tag.writeToWavTag(path));
        const std::string probe = ffprobeTags(path);
        for (const char* text : {"TAG:title=New Title", "TAG:artist=New Artist", "TAG:comment=A comment",
                                 "TAG:genre=House"})
            EXPECT_NE(probe.find(text), std::string::npos) << probe;
        const std::string read = runPython(kMutagen, {path});
        // The line break at the end of each text makes the match cover the whole value, so an item
        // with extra characters behind it would not pass.
        for (const char* text : {"INAM New Title\n", "IART New Artist\n", "ICMT A comment\n", "IGNR House\n",
                                 "length 1.00\n"})
            EXPECT_NE(read.find(text), std::string::npos) << read;
        EXPECT_EQ(pcmMd5(path), md5Before);
        CID3v2Tag back;
        ASSERT_TRUE(back.readFromWAV(path));
        EXPECT_EQ(back.getFrameCopy("TIT2"), "New Title");
        EXPECT_EQ(back.getFrameCopy("TCON"), "House");
    }
    // Done for the ffmpeg file alone, as the check above found the encoder item there.
    EXPECT_NE(ffprobeTags(fromFfmpeg).find("TAG:encoder=Lavf"), std::string::npos) << "the encoder item stays";
}

TEST(WavWrite, NewInfoListWhenTheFileHasNoneOrOnlyOtherLists) {
    // A LIST chunk of another type. The writer must look at the type and not just the id, or it
    // would take this list for the INFO list.
    const std::string adtl = chunk("LIST", "adtl" + chunk("labl", le32(1) + "Intro"));
    for (const std::string& lists : {std::string(), adtl}) {
        vxtest::TempDir dir;
        const std::string path = dir.file("n.wav");
        ASSERT_TRUE(vxtest::writeFile(path, riff(fmtChunk(2, 44100, 16) + lists + kAudio)));
        CID3v2Tag tag;
        tag.setFrame("TIT2", std::string("Title"));
        tag.setFrame("TCON", std::string("Genre"));
        tag.setFrame("WOAF", std::string("www.example.org"));
        // This makes the RGAD frame, whose bytes are expected unchanged as the body of the rgad
        // chunk below.
        tag.setReplayGainTag(0.5f, -3.0f, -4.0f);
        ASSERT_TRUE(tag.writeToWavTag(path));
        const std::string file = vxtest::readFile(path);
        // Old chunks first, then acid, INFO, rgad, then the audio.
        const std::string expected =
            fmtChunk(2, 44100, 16) + lists +
            chunk("acid", bin({0x11, 0, 0, 0, 0, 0x30, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4}) + floatLe(0)) +
            info(chunk("INAM", std::string("Title\0", 6)) + chunk("IGNR", std::string("Genre\0", 6)) +
                 chunk("ISRC", std::string("www.example.org\0", 16))) +
            chunk("rgad", *tag.getFrame("RGAD", true)) + kAudio;
        // Comparing the whole file checks the order of chunks, their sizes and padding and the
        // RIFF size in one go. No tempo was set, yet an acid chunk is expected, with 0 in its last
        // four bytes.
        EXPECT_EQ(hex(file), hex(riff(expected)));
        CID3v2Tag back;
        ASSERT_TRUE(back.readFromWAV(path));
        EXPECT_EQ(back.getFrameCopy("TIT2"), "Title");
        EXPECT_EQ(back.getFrameCopy("WOAF"), "www.example.org");
        EXPECT_EQ(*back.getFrame("RGAD", true), *tag.getFrame("RGAD", true));
    }
}

TEST(WavWrite, ChunksAfterTheAudioAndOddChunksStay) {
    vxtest::TempDir dir;
    const std::string path = dir.file("o.wav");
    // Both chunks have odd sizes, as do the audio and the "smpl" chunk, so a padding byte lost or
    // doubled on either side of the audio would shift what follows.
    const std::string tail = chunk("id3 ", "abc") + chunk("junk", "x");
    const std::string oddAudio = chunk("data", "12345");
    ASSERT_TRUE(vxtest::writeFile(path, riff(fmtChunk(1, 8000, 8) + chunk("smpl", "odd") + oddAudio + tail)));
    CID3v2Tag tag;
    tag.setFrame("TIT2", std::string("T"));
    ASSERT_TRUE(tag.writeToWavTag(path));
    const std::string file = vxtest::readFile(path);
    ASSERT_NE(dataOffset(file), std::string::npos);
    // Everything from the audio to the end of the file must be the same bytes, padding included.
    EXPECT_EQ(hex(file.substr(dataOffset(file))), hex(oddAudio + tail));
    EXPECT_EQ(chunkBody(file, "smpl"), "odd");
    // The RIFF size still covers the chunks behind the audio.
    const uint32_t riffSize = uint8_t(file[4]) | (uint8_t(file[5]) << 8);
    EXPECT_EQ(riffSize, file.size() - 8);
}

TEST(WavWrite, InfoListBehindTheAudio) {
    // The file's only INFO list follows the audio: the writer keeps it as it
    // is and adds a new list in front; reading back gives the new texts, and
    // the old list still fills what the new one lacks.
    vxtest::TempDir dir;
    const std::string path = dir.file("late.wav");
    // Holds three items so that the test can change one, clear another and leave the artist as it
    // is.
    const std::string late = info(chunk("INAM", std::string("Old\0", 4)) + chunk("IART", std::string("Artist\0", 7)) +
                                  chunk("IGNR", std::string("Genre\0", 6)));
    ASSERT_TRUE(vxtest::writeFile(path, riff(fmtChunk(2, 44100, 16) + kAudio + late)));
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromWAV(path));
    EXPECT_EQ(tag.getFrameCopy("TIT2"), "Old");
    tag.setFrame("TIT2", std::string("New title"));
    tag.setFrame("TCON", std::string());
    ASSERT_TRUE(tag.writeToWavTag(path));
    const std::string file = vxtest::readFile(path);
    // The old list keeps its old title here, so the file now has two INAM items with different
    // texts.
    EXPECT_EQ(hex(file.substr(dataOffset(file))), hex(kAudio + late));
    CID3v2Tag back;
    ASSERT_TRUE(back.readFromWAV(path));
    // The new list comes first in the file and its title wins; the later "Old" must not replace
    // it.
    EXPECT_EQ(back.getFrameCopy("TIT2"), "New title");
    EXPECT_EQ(back.getFrameCopy("TPE1"), "Artist");
    EXPECT_EQ(back.getFrameCopy("TCON"), "Genre");  // a value cleared here comes back from the old list
}

TEST(WavWrite, FailuresLeaveTheFileIdentical) {
    // A valid file whose title is short, so the longer one set below does not fit in its place and
    // a new file is needed.
    const std::string good = riff(fmtChunk(2, 44100, 16) + info(chunk("INAM", std::string("Old\0", 4))) + kAudio);
    struct Case {
        const char* what;
        std::string file;
        // True when the test first puts a folder at the temporary name; the other cases fail
        // because of the file's own content.
        bool occupyTemp;
    } cases[] = {
        {"temporary name occupied by a folder", good, true},
        {"data chunk cut short", good.substr(0, good.size() - 100), false},
        {"chunk before the audio cut short", riff(fmtChunk(2, 44100, 16)) + "LIST" + le32(400) + "INFO", false},
        {"RIFF size of 16", "RIFF" + le32(16) + "WAVE" + kAudio, false},
        {"RIFF size of 4", "RIFF" + le32(4) + "WAVE", false},
        {"not WAVE", "RIFF" + le32(100) + "AVI " + kAudio, false},
        {"not RIFF", "RIFX" + le32(100) + "WAVE" + kAudio, false},
        {"too short", "RIFF", false},
    };
    for (const Case& c : cases) {
        vxtest::TempDir dir;
        const std::string path = dir.file("f.wav");
        ASSERT_TRUE(vxtest::writeFile(path, c.file));
        if (c.occupyTemp) {
            // A folder at that name cannot be opened for writing as a file. Unlike missing
            // permissions, this also stops a process that runs as root.
            ASSERT_EQ(mkdir((path + "_tmp").c_str(), 0700), 0);
        }
        CID3v2Tag tag;
        // Set without reading the file, so the failure comes from the writer's own checks and not
        // from an earlier read.
        tag.setFrame("TIT2", std::string("A longer new title"));
        EXPECT_FALSE(tag.writeToWavTag(path)) << c.what;
        // A failed write may not leave even a partial change, so the whole content is compared,
        // damaged files included.
        EXPECT_EQ(vxtest::readFile(path), c.file) << c.what;
    }
    CID3v2Tag tag;
    // Here there is no file to open and no folder that could hold a temporary copy.
    EXPECT_FALSE(tag.writeToWavTag("/nonexistent/folder/x.wav"));
}

TEST(WavWrite, DiskFullDuringTheCopyLeavesTheFileIdentical) {
    vxtest::TempDir dir;
    const std::string path = dir.file("big.wav");
    // The audio alone is 300000 bytes, well above the limit of 65536 set below, so a full copy
    // cannot be completed.
    const std::string original = riff(fmtChunk(2, 44100, 16) + chunk("data", std::string(300000, '\x22')));
    ASSERT_TRUE(vxtest::writeFile(path, original));
    EXPECT_EQ(runUnderFileSizeLimit(65536,
                                    [&] {
                                        CID3v2Tag tag;
                                        // The file has no INFO list, so storing a title needs room
                                        // in front of the audio and with it a new copy of the
                                        // file.
                                        tag.setFrame("TIT2", std::string("title"));
                                        return tag.writeToWavTag(path);
                                    }),
              1);
    EXPECT_EQ(vxtest::readFile(path), original);
    struct stat st {};
    // The unfinished temporary copy must be removed as well, or it would go on taking up space on
    // a full disk.
    EXPECT_NE(stat((path + "_tmp").c_str(), &st), 0);
}
