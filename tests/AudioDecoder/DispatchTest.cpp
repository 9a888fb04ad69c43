// The choice of reader by file ending, as one table: the same sound saved
// under many names, each opening with the reader its ending names or, when
// that reader refuses the file, with FFmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include "DecoderTestSupport.h"
#include "TestSupport.h"

using namespace dectest;

namespace {

TEST(Dispatch, EndingPicksTheReader) {
    vxtest::TempDir dir;
    const std::string wav = dir.file("src.wav");
    ASSERT_TRUE(makeSource(wav, 44100, 2, 0.5));
    ASSERT_TRUE(make({"sox", wav, dir.file("src.aiff")}));
    ASSERT_TRUE(make({"flac", "-s", "-f", "-o", dir.file("src.flac"), wav}));
    ASSERT_TRUE(make({"lame", "--quiet", "-b", "128", wav, dir.file("src.mp3")}));
    ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-i", wav, "-c:a", "pcm_s24le", dir.file("ext.wav")}));  // 0xFFFE
    // An AIFC file with compression "NONE", which the AIFF reader leaves to FFmpeg.
    std::vector<uint8_t> pcm(44100 / 4 * 4);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7);
    ASSERT_TRUE(vxtest::writeBytes(dir.file("none.aif"), aiffFile(2, 44100, 16, pcm, "NONE")));

    struct Case {
        const char* source;  // fixture copied under `name`
        const char* name;
        int result;          // of openFile
        int format;          // reader that opened it
    };
    const Case cases[] = {
        {"src.mp3", "a.mp3", 0, AudioDecoder::FORMAT_MP3},
        {"src.mp3", "A.MP3", 0, AudioDecoder::FORMAT_MP3},
        {"src.mp3", "a.mp3x", 0, AudioDecoder::FORMAT_FFMPEG},
        {"src.wav", "a.wav", 0, AudioDecoder::FORMAT_WAV},
        {"src.wav", "a.WAV", 0, AudioDecoder::FORMAT_WAV},
        {"src.wav", "a.wave", 0, AudioDecoder::FORMAT_WAV},
        {"ext.wav", "ext.wav", 0, AudioDecoder::FORMAT_FFMPEG},       // extensible WAV refused, FFmpeg plays it
        {"src.aiff", "a.aif", 0, AudioDecoder::FORMAT_AIFF},
        {"src.aiff", "a.AIFF", 0, AudioDecoder::FORMAT_AIFF},
        {"src.aiff", "a.aifc", 0, AudioDecoder::FORMAT_FFMPEG},
        {"none.aif", "none.aiff", 0, AudioDecoder::FORMAT_FFMPEG},    // AIFC "NONE" refused, FFmpeg plays it
        {"src.wav", "wav-named.aiff", 0, AudioDecoder::FORMAT_FFMPEG},
        {"src.flac", "a.flac", 0, AudioDecoder::FORMAT_FLAC},
        {"src.flac", "a.FLAC", 0, AudioDecoder::FORMAT_FLAC},
        {"src.wav", "wav-named.flac", 0, AudioDecoder::FORMAT_FFMPEG},
        {"src.flac", "a.ogg", 0, AudioDecoder::FORMAT_FFMPEG},
        {"src.wav", "a.cue", -1, AudioDecoder::FORMAT_NONE},
        {"src.wav", "b.CUE", -1, AudioDecoder::FORMAT_NONE},
        {"src.wav", "abc", 0, AudioDecoder::FORMAT_FFMPEG},            // a 3-byte path (opened relative)
    };
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const Case& c : cases) {
        ASSERT_TRUE(vxtest::writeFile(dir.file(c.name), vxtest::readFile(dir.file(c.source))));
        const std::string path = std::string(c.name).size() == 3 ? std::string(c.name) : dir.file(c.name);
        AudioDecoder decoder;
        EXPECT_EQ(decoder.openFile(path), c.result) << c.name;
        EXPECT_EQ(decoder.getFormat(), c.format) << c.name;
        EXPECT_EQ(decoder.getPath(), path);
        if (c.result == 0) {
            EXPECT_EQ(decoder.getSamplerate(), 44100.0) << c.name;
            EXPECT_EQ(decoder.getNbChannels(), 2) << c.name;
            int16_t buffer[4608];
            EXPECT_GT(decoder.readData(buffer, sizeof buffer), 0) << c.name;
        }
    }
}

TEST(Dispatch, ClosedDecoderAndReopening) {
    vxtest::TempDir dir;
    ASSERT_TRUE(makeSource(dir.file("a.wav"), 44100, 2, 0.3));
    ASSERT_TRUE(make({"sox", dir.file("a.wav"), "-c", "1", "-r", "22050", dir.file("b.flac")}));
    AudioDecoder decoder;
    int16_t buffer[4608];
    EXPECT_EQ(decoder.readData(buffer, sizeof buffer), -1);
    decoder.seek(10);
    decoder.close();
    EXPECT_EQ(decoder.getFormat(), AudioDecoder::FORMAT_NONE);

    ASSERT_EQ(decoder.openFile(dir.file("a.wav")), 0);
    ASSERT_GT(decoder.readData(buffer, sizeof buffer), 0);
    // A second open closes the first file; nothing of it is delivered.
    ASSERT_EQ(decoder.openFile(dir.file("b.flac")), 0);
    EXPECT_EQ(decoder.getNbChannels(), 1);
    EXPECT_EQ(decodeAll(decoder), decodeFile(dir.file("b.flac")));
    decoder.close();
    decoder.close();
    EXPECT_EQ(decoder.readData(buffer, sizeof buffer), -1);
    EXPECT_EQ(AudioDecoder::objectCount.load(), 1);
}

}  // namespace
