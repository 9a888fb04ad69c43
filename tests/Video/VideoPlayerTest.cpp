// FFmpeg video player against ffmpeg itself: fixtures made by ffmpeg (H.264
// with B-frames, MPEG-4 Part 2, interlaced MPEG-2, anamorphic, 5.1 AAC,
// audio-only, video-only, damaged files), pictures drawn 1:1 into an
// offscreen GL context and compared with ffmpeg's frame floor(T x rate),
// seeks counted, fitting and fading, the sound in the ring against the
// program's FFmpeg reader and against ffmpeg's six-channel decode.
#include "AudioDecoder.h"
#include "GLContext.h"
#include "VideoTestUtil.h"
#include "Picture.h"
#include "TestSupport.h"
#include "VideoPlayerAVCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kRingFrames = 1 << 19;  // holds every fixture's whole sound
constexpr int kFilterLength = 13;     // what the deck sets up its ring with
constexpr int kUiFrame = 1470;        // output frames between two drawn frames (1/30 s)

// Fixtures, each made on first use (once per test binary).
struct Fixtures {
    vxtest::TempDir dir;
    bool ok = vxtest::requireTool("ffmpeg");
    std::set<std::string> made;

    // The path of fixture `name`, made first when it has a recipe.
    std::string file(const std::string& name) {
        if (made.insert(name).second) build(name);
        return dir.file(name);
    }

private:
    void ffmpeg(const std::string& name, const std::vector<std::string>& args) {
        ok = ffmpegMake(dir.file(name), args) && ok;
    }
    // The bytes of fixture `base` from `from` to `to` (shares of its size).
    void cut(const std::string& name, const std::string& base, double from, double to) {
        const std::vector<uint8_t> whole = vxtest::readBytes(file(base));
        ok = ok && !whole.empty();
        vxtest::writeBytes(dir.file(name), {whole.begin() + size_t(whole.size() * from),
                                            whole.begin() + size_t(whole.size() * to)});
    }
    static std::string video(const char* size, int seconds) {
        return std::string("testsrc2=s=") + size + ":r=25:d=" + std::to_string(seconds);
    }
    static std::string sine(int rate, int seconds) {
        return "sine=f=440:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    }
    void build(const std::string& name) {
        if (name == "h264.mp4")
            ffmpeg(name, {"-f", "lavfi", "-i", video("320x240", 4), "-f", "lavfi", "-i", sine(44100, 4), "-ac", "2",
                          "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "25", "-pix_fmt", "yuv420p",
                          "-c:a", "aac"});
        else if (name == "mpeg4.avi")
            ffmpeg(name, {"-f", "lavfi", "-i", video("320x240", 4), "-f", "lavfi", "-i", sine(44100, 4), "-ac", "2",
                          "-c:v", "mpeg4", "-bf", "2", "-q:v", "12", "-g", "25", "-c:a", "pcm_s16le"});
        else if (name == "interlaced.mpg")
            ffmpeg(name, {"-f", "lavfi", "-i", video("352x288", 4), "-f", "lavfi", "-i", sine(48000, 4), "-ac", "2",
                          "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-q:v", "12", "-g", "12",
                          "-c:a", "mp2"});
        else if (name == "anamorphic.mp4")
            ffmpeg(name, {"-f", "lavfi", "-i", video("352x288", 2), "-c:v", "libx264", "-preset", "veryfast",
                          "-aspect", "16:9", "-an"});
        else if (name == "surround.mp4")
            ffmpeg(name, {"-f", "lavfi", "-i", video("160x120", 2), "-f", "lavfi", "-i",
                          "aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(550*2*PI*t)|0.6*sin(660*2*PI*t)|0.1*sin(100*2*PI*t)|"
                          "0.3*sin(770*2*PI*t)|0.3*sin(880*2*PI*t):c=5.1:s=48000:d=2",
                          "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"});
        else if (name == "late_sound.mp4")
            ffmpeg(name, {"-f", "lavfi", "-i", video("160x120", 2), "-itsoffset", "0.5", "-f", "lavfi", "-i",
                          sine(44100, 1), "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"});
        else if (name == "audioonly.m4a")
            ffmpeg(name, {"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "aac"});
        else if (name == "faststart.mp4")
            ffmpeg(name, {"-f", "lavfi", "-i", video("320x240", 2), "-f", "lavfi", "-i", sine(44100, 2), "-ac", "2",
                          "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-movflags", "+faststart"});
        // Damaged and hostile input.
        else if (name == "truncated.mp4")
            cut(name, "h264.mp4", 0.0, 0.1);  // the index sits at the end: gone
        else if (name == "second_half.mp4")
            cut(name, "h264.mp4", 0.5, 1.0);
        else if (name == "cut_in_half.mp4")
            cut(name, "faststart.mp4", 0.0, 0.5);  // index first: the pictures end early
        else if (name == "cut_in_half.mpg")
            cut(name, "interlaced.mpg", 0.0, 0.5);
        else if (name == "zero_size.y4m")
            vxtest::writeFile(dir.file(name), "YUV4MPEG2 W0 H0 F25:1 Ip A1:1 C420jpeg\nFRAME\n");
        else if (name == "random.mp4") {
            std::mt19937 rng(7);
            std::vector<uint8_t> noise(20000);
            for (auto& b : noise) b = static_cast<uint8_t>(rng());
            vxtest::writeBytes(dir.file(name), noise);
        } else if (name == "empty.mp4")
            vxtest::writeBytes(dir.file(name), {});
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// A deck's player: the ring set up first, as the deck does.
struct Deck {
    std::vector<int16_t> ring = std::vector<int16_t>(static_cast<size_t>(kRingFrames) * 2);
    std::unique_ptr<VideoPlayerAVCodec> player = std::make_unique<VideoPlayerAVCodec>();
    Deck() { player->init(ring.data(), kRingFrames, kFilterLength, std::string(), 0, 0); }
    VideoPlayerAVCodec* operator->() { return player.get(); }
};

// ffmpeg's pictures numbered `numbers` of a file as BGRA (after yadif when
// asked), decoded in one run; by number.
std::map<int, std::vector<uint8_t>> ffmpegFrames(const std::string& path, std::vector<int> numbers, bool yadif,
                                                 size_t pictureBytes) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::string select = "select=";
    for (size_t i = 0; i < numbers.size(); ++i)
        select += (i ? "+" : "") + std::string("eq(n\\,") + std::to_string(numbers[i]) + ")";
    const std::string out = path + ".frames.bgra";
    vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-i", path, "-an", "-vf", (yadif ? "yadif," : "") + select,
                   "-fps_mode", "passthrough", "-pix_fmt", "bgra", "-f", "rawvideo", out});
    const std::vector<uint8_t> all = vxtest::readBytes(out);
    std::map<int, std::vector<uint8_t>> frames;
    for (size_t i = 0; i < numbers.size() && (i + 1) * pictureBytes <= all.size(); ++i)
        frames[numbers[i]].assign(all.begin() + i * pictureBytes, all.begin() + (i + 1) * pictureBytes);
    return frames;
}

// PSNR over blue, green and red.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
            ++count;
        }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// Draws until the picture shown settles (each call may decode only a part
// of the way), as successive interface frames would.
void drawSettled(VideoPlayerAVCodec& p, Screen& s, float opacity = 1.0f) {
    double shown = -2;
    for (int i = 0; i < 50 && p.getShownTime() != shown; ++i) {
        shown = p.getShownTime();
        s.gl.clear(0, 0, 0, 255);
        p.draw(&s.frame, 0, 0, float(s.frame.width), float(s.frame.height), opacity, nullptr, 0.0f);
    }
}

// Plays forward to song frame `to` the way the deck does: the audio thread
// renders, the interface draws every 1/30 s (loading runs inline).
void playTo(VideoPlayerAVCodec& p, Screen& s, double to) {
    p.setPlaying(1);
    float l, r;
    for (int i = 0; p.getPlayPosition() < to && i < 100000000; ++i) {
        p.process(&l, &r);
        if (i % kUiFrame == 0) p.draw(&s.frame, 0, 0, float(s.frame.width), float(s.frame.height), 1, nullptr, 0);
    }
    p.setPlaying(0);
    for (int i = 0; i < 200; ++i) p.process(&l, &r);  // the stop fade
}

class VideoPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Player::sml_separateLoadingThread = false; }
    void TearDown() override { EXPECT_TRUE(fixtures().ok) << "a fixture could not be made"; }
    std::string file(const std::string& name) { return fixtures().file(name); }
};

}  // namespace

TEST_F(VideoPlayerTest, InitResults) {
    struct Case {
        const char* name;
        int result;
        bool sound;
    };
    const Case cases[] = {
        {"h264.mp4", 0, true},  // the other codecs open in the tests below
        {"anamorphic.mp4", 0, false},  // video only: plays silent
        {"audioonly.m4a", VideoPlayerAVCodec::VIDEO_ERR_NO_VIDEO, false},
        {"missing.mp4", VideoPlayerAVCodec::VIDEO_ERR_OPEN, false},
        {"random.mp4", VideoPlayerAVCodec::VIDEO_ERR_OPEN, false},
        {"empty.mp4", VideoPlayerAVCodec::VIDEO_ERR_OPEN, false},
        {"truncated.mp4", VideoPlayerAVCodec::VIDEO_ERR_OPEN, false},    // no index: cannot be read
        {"second_half.mp4", VideoPlayerAVCodec::VIDEO_ERR_OPEN, false},  // no header
    };
    Deck deck;
    for (const Case& c : cases) {
        EXPECT_EQ(deck->init(file(c.name)), c.result) << c.name;
        EXPECT_EQ(deck->hasSound(), c.sound) << c.name;
        EXPECT_EQ(deck->isVideoOpen(), c.result == 0) << c.name;
    }
    // Other protocols never open, whatever the path names.
    for (const std::string& path : std::vector<std::string>{"http://127.0.0.1:9/x.mp4", "concat:" + file("h264.mp4") + "|" +
                                   file("h264.mp4"), "file:" + file("h264.mp4"), "pipe:0"}) {
        EXPECT_EQ(deck->init(path), VideoPlayerAVCodec::VIDEO_ERR_OPEN) << path;
    }
    // After -3 the deck plays the same file as audio through the same player.
    ASSERT_EQ(deck->init(file("audioonly.m4a")), VideoPlayerAVCodec::VIDEO_ERR_NO_VIDEO);
    EXPECT_EQ(deck->FModPlayer::init(file("audioonly.m4a"), 0, 0, 0), 0.0);
    EXPECT_NEAR(deck->getParameter(PLAYERPARAM_LENGTH), 2 * 44100, 2048);
}

// Pictures at several play positions equal ffmpeg's frame floor(T x rate):
// from the start, after a jump inside the queue (no seek), after jumps
// outside it (one seek each), in the last second.
TEST_F(VideoPlayerTest, PicturesMatchFfmpegAtPlayPositions) {
    struct Case {
        const char* name;
        bool yadif;
        int width, height;
        double seconds;
    };
    const Case cases[] = {
        {"h264.mp4", false, 320, 240, 4},
        {"mpeg4.avi", false, 320, 240, 4},
        {"interlaced.mpg", true, 352, 288, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        Deck deck;
        ASSERT_EQ(deck->init(path), 0);
        EXPECT_EQ(deck->getVideoWidth(), c.width);
        EXPECT_EQ(deck->getVideoHeight(), c.height);
        ASSERT_NEAR(deck->getFrameRate(), 25.0, 1e-6);
        Screen screen;
        ASSERT_TRUE(screen.open(c.width, c.height));
        const double rate = deck->getParameter(PLAYERPARAM_SAMPLERATE);
        // Positions in the middle of a picture's time.
        auto at = [&](int n) { return (n + 0.5) / 25.0 * rate; };
        const int last = int(c.seconds * 25) - 1;
        const std::map<int, std::vector<uint8_t>> references =
            ffmpegFrames(path, {30, 22, last - 3, last, 5}, c.yadif, size_t(c.width) * c.height * 4);
        auto check = [&](int n, const char* what) {
            drawSettled(*deck.player, screen);
            const std::vector<uint8_t> drawn = screen.gl.readPixels();
            ASSERT_EQ(references.count(n), 1u) << n;
            EXPECT_GE(psnr(drawn, references.at(n)), 40.0) << what << ": picture " << n;
            EXPECT_NEAR(deck->getShownTime() * deck->getTimeBase() * 25.0, n, 0.5) << what;
        };
        // 1. Playing from the start.
        playTo(*deck.player, screen, at(30));
        check(30, "from the start");
        EXPECT_EQ(deck->getVideoSeekCount(), 0);
        // 2. A jump back inside the queue seeks nothing.
        deck->setParameter(PLAYERPARAM_POSITION, at(22));
        check(22, "jump inside the queue");
        EXPECT_EQ(deck->getVideoSeekCount(), 0);
        // 3. A jump into the last second, far outside the queue, seeks once.
        deck->setParameter(PLAYERPARAM_POSITION, at(last - 3));
        check(last - 3, "last second");
        EXPECT_EQ(deck->getVideoSeekCount(), 1);
        // A jump a little ahead decodes on; the very last picture comes
        // after the input has ended.
        deck->setParameter(PLAYERPARAM_POSITION, at(last));
        check(last, "last picture");
        EXPECT_EQ(deck->getVideoSeekCount(), 1);
        // 4. A jump back outside the queue seeks once more.
        deck->setParameter(PLAYERPARAM_POSITION, at(5));
        check(5, "backward jump outside the queue");
        EXPECT_EQ(deck->getVideoSeekCount(), 2);
    }
}

// Fitting: a 4:3 picture in a 16:9 rectangle fills the height, centred; an
// anamorphic picture fills the 16:9 rectangle; opacity 0.5 blends half.
TEST_F(VideoPlayerTest, FitCentreAndFade) {
    Screen screen;
    ASSERT_TRUE(screen.open(480, 270));
    // Bounding box of the pixels that differ from the background.
    auto box = [&](int* x0, int* y0, int* x1, int* y1) {
        const std::vector<uint8_t> px = screen.gl.readPixels();
        *x0 = *y0 = 1 << 20;
        *x1 = *y1 = -1;
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x) {
                const uint8_t* p = &px[(size_t(y) * 480 + x) * 4];
                if (p[0] == 1 && p[1] == 2 && p[2] == 3) continue;
                *x0 = std::min(*x0, x);
                *y0 = std::min(*y0, y);
                *x1 = std::max(*x1, x + 1);
                *y1 = std::max(*y1, y + 1);
            }
    };
    struct Case {
        const char* name;
        int x0, x1;  // expected columns; rows always 0 to 270
    };
    const Case cases[] = {{"h264.mp4", 60, 420}, {"anamorphic.mp4", 0, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck;
        ASSERT_EQ(deck->init(file(c.name)), 0);
        deck->setParameter(PLAYERPARAM_POSITION, 0.5 * deck->getParameter(PLAYERPARAM_SAMPLERATE));
        screen.gl.clear(1, 2, 3, 255);
        deck->draw(&screen.frame, 0, 0, 480, 270, 1.0f, nullptr, 0.0f);
        int x0, y0, x1, y1;
        box(&x0, &y0, &x1, &y1);
        EXPECT_NEAR(x0, c.x0, 1);
        EXPECT_NEAR(x1, c.x1, 1);
        EXPECT_EQ(y0, 0);
        EXPECT_EQ(y1, 270);
    }
    // Opacity 0.5 over the background: half of each.
    Deck deck;
    ASSERT_EQ(deck->init(file("h264.mp4")), 0);
    Screen one;
    ASSERT_TRUE(one.open(320, 240));
    one.gl.clear(0, 0, 0, 255);
    deck->draw(&one.frame, 0, 0, 320, 240, 1.0f, nullptr, 0.0f);
    const std::vector<uint8_t> full = one.gl.readPixels();
    one.gl.clear(200, 100, 50, 255);
    deck->draw(&one.frame, 0, 0, 320, 240, 0.5f, nullptr, 0.0f);
    const std::vector<uint8_t> half = one.gl.readPixels();
    const uint8_t bg[3] = {200, 100, 50};
    int worst = 0;
    for (size_t i = 0; i < full.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(int(half[i + k]) - int(std::lround(full[i + k] * 0.5 + bg[k] * 0.5))));
    EXPECT_LE(worst, 2);
    // Before an open, nothing is drawn.
    Deck empty;
    one.gl.clear(1, 2, 3, 255);
    empty->draw(&one.frame, 0, 0, 320, 240, 1.0f, nullptr, 0.0f);
    for (size_t i = 0; i < 12; i += 4) EXPECT_EQ(one.gl.readPixels()[i], 1);
}

namespace {

// Loads the whole sound of a short file into the ring.
void loadAll(VideoPlayerAVCodec& p) {
    for (int i = 0; i < 100000 && !p.isEndReached() && p.getWindowEnd() < p.getParameter(PLAYERPARAM_LENGTH); ++i)
        p.getSomeDataNow(0);
}

}  // namespace

// The sound in the ring equals the program's FFmpeg reader on the same file.
TEST_F(VideoPlayerTest, SoundEqualsFfmpegReader) {
    for (const char* name : {"h264.mp4", "mpeg4.avi", "interlaced.mpg"}) {
        SCOPED_TRACE(name);
        Deck deck;
        ASSERT_EQ(deck->init(file(name)), 0);
        loadAll(*deck.player);
        AudioDecoder reader;
        ASSERT_EQ(reader.openFile(file(name)), 0);
        std::vector<int16_t> expected, chunk(AudioDecoder::maxReadBytes / 2);
        for (int bytes; (bytes = reader.readData(chunk.data(), AudioDecoder::maxReadBytes)) > 0;)
            expected.insert(expected.end(), chunk.begin(), chunk.begin() + bytes / 2);
        ASSERT_EQ(deck->getParameter(PLAYERPARAM_SAMPLERATE), reader.getSamplerate());
        // The player's length is the file's duration; the reader may go on
        // with the encoder's padding of the last AAC packet.
        const size_t length = static_cast<size_t>(deck->getParameter(PLAYERPARAM_LENGTH));
        EXPECT_LE(length, expected.size() / 2);
        EXPECT_GE(length + 1024, expected.size() / 2);
        const size_t frames = std::min(length, expected.size() / 2);
        ASSERT_GT(frames, 40000u);
        size_t differ = 0;
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                if (deck->getSample(unsigned(f), c) != expected[f * 2 + c]) ++differ;
        EXPECT_EQ(differ, 0u);
    }
}

// Sound that starts after the picture (a late audio stream) keeps its place:
// silence first, then the reader's sound from the stream's start time.
TEST_F(VideoPlayerTest, LateSoundKeepsItsPlace) {
    const std::string path = file("late_sound.mp4");
    const vxtest::RunResult probe = vxtest::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                                 "stream=start_time", "-of", "csv=p=0", path});
    const double start = std::atof(probe.out.c_str());
    ASSERT_GT(start, 0.4);
    Deck deck;
    ASSERT_EQ(deck->init(path), 0);
    loadAll(*deck.player);
    const size_t lead = static_cast<size_t>(std::llround(start * 44100));
    AudioDecoder reader;
    ASSERT_EQ(reader.openFile(path), 0);
    std::vector<int16_t> sound(44100 * 2);
    size_t got = 0;
    for (int bytes; got < sound.size() &&
                    (bytes = reader.readData(sound.data() + got, unsigned((sound.size() - got) * 2))) > 0;)
        got += size_t(bytes) / 2;
    ASSERT_EQ(got, sound.size());
    for (size_t f = 0; f + 64 < lead; ++f) ASSERT_EQ(deck->getSample(unsigned(f), 0), 0) << f;
    int worst = 0;
    for (size_t f = 0; f < 40000; ++f)
        worst = std::max(worst, std::abs(deck->getSample(unsigned(lead + f), 0) - sound[f * 2]));
    EXPECT_LE(worst, 1);
}

// 5.1 is heard as stereo: left = front left + 0.7 centre, right = front
// right + 0.7 centre, checked against ffmpeg's six-channel decode.
TEST_F(VideoPlayerTest, SurroundFoldsCentreIntoBothSides) {
    Deck deck;
    ASSERT_EQ(deck->init(file("surround.mp4")), 0);
    loadAll(*deck.player);
    const std::string raw = file("surround.s16");
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-i", file("surround.mp4"), "-vn", "-c:a", "pcm_s16le",
                               "-f", "s16le", raw}));
    const std::vector<uint8_t> bytes = vxtest::readBytes(raw);
    const size_t length = static_cast<size_t>(deck->getParameter(PLAYERPARAM_LENGTH));
    EXPECT_LE(length, bytes.size() / 12);
    EXPECT_GE(length + 1024, bytes.size() / 12);
    const size_t frames = std::min(length, bytes.size() / 12);
    ASSERT_GT(frames, 80000u);
    auto six = [&](size_t f, int c) {
        int16_t v;
        std::memcpy(&v, &bytes[f * 12 + size_t(c) * 2], 2);
        return double(v);
    };
    auto clip = [](double v) { return int(std::max(-32768.0, std::min(32767.0, std::trunc(v)))); };
    int worst = 0;
    for (size_t f = 0; f < frames; ++f) {
        worst = std::max(worst, std::abs(deck->getSample(unsigned(f), 0) - clip(six(f, 0) + 0.7 * six(f, 2))));
        worst = std::max(worst, std::abs(deck->getSample(unsigned(f), 1) - clip(six(f, 1) + 0.7 * six(f, 2))));
    }
    EXPECT_LE(worst, 1);
}

// Video without sound plays silent for the length of the video.
TEST_F(VideoPlayerTest, VideoWithoutSoundPlaysSilent) {
    Deck deck;
    ASSERT_EQ(deck->init(file("anamorphic.mp4")), 0);
    EXPECT_FALSE(deck->hasSound());
    EXPECT_NEAR(deck->getParameter(PLAYERPARAM_LENGTH), 2 * 44100, 10);
    EXPECT_EQ(deck->getSomeDataNow(0), 0);
    deck->setPlaying(1);
    float l = 0, r = 0, peak = 0;
    for (int i = 0; i < 44100; ++i) {
        deck->process(&l, &r);
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
    }
    EXPECT_EQ(peak, 0.0f);
    EXPECT_GT(deck->getPlayPosition(), 40000.0);
    EXPECT_NEAR(deck->getPixelAspect(), 16.0 / 11.0, 1e-6);
}

// Damaged input opens cleanly or plays to an early end: no crash, no hang.
TEST_F(VideoPlayerTest, DamagedInputFailsCleanlyOrEndsEarly) {
    Screen screen;
    ASSERT_TRUE(screen.open(320, 240));
    for (const char* name : {"cut_in_half.mp4", "cut_in_half.mpg", "zero_size.y4m", "truncated.mp4", "random.mp4"}) {
        SCOPED_TRACE(name);
        Deck deck;
        const int result = deck->init(file(name));
        EXPECT_LE(result, 0);
        EXPECT_GE(result, -8);
        if (result != 0) {
            EXPECT_FALSE(deck->isVideoOpen());
            deck->draw(&screen.frame, 0, 0, 320, 240, 1.0f, nullptr, 0.0f);
            continue;
        }
        loadAll(*deck.player);
        const double length = deck->getParameter(PLAYERPARAM_LENGTH);
        for (double t : {0.1, 0.5, 0.9, 0.99, 0.3}) {
            deck->setParameter(PLAYERPARAM_POSITION, t * length);
            drawSettled(*deck.player, screen);
        }
    }
}

// Closing (or loading the next file) while the loading thread works returns.
TEST_F(VideoPlayerTest, CloseDuringLoadingReturns) {
    Deck deck;
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        while (!stop.load()) deck->getSomeDataNow(0);
    });
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(deck->init(file(i % 2 ? "surround.mp4" : "h264.mp4")), 0);
        deck->setParameter(PLAYERPARAM_POSITION, 30000.0 * i);
        deck->close();
    }
    stop = true;
    loader.join();
    EXPECT_FALSE(deck->isVideoOpen());
}

// The three threads at once: the audio thread plays, the loading thread
// loads, the main thread draws and jumps (inside and outside the queue).
// Meant for the ThreadSanitizer tree as well.
TEST_F(VideoPlayerTest, AudioLoadingAndDrawingThreadsTogether) {
    Screen screen;
    ASSERT_TRUE(screen.open(160, 120));
    // The audio thread also loads inline, as without a loading thread of its own.
    Deck deck;
    ASSERT_EQ(deck->init(file("h264.mp4")), 0);
    const double rate = deck->getParameter(PLAYERPARAM_SAMPLERATE);
    deck->setPlaying(1);
    std::atomic<bool> stop{false};
    std::atomic<long> played{0};
    std::thread audio([&] {
        float l, r;
        while (!stop.load()) {
            for (int i = 0; i < 256; ++i) deck->process(&l, &r);
            played += 256;
        }
    });
    std::thread loader([&] {
        while (!stop.load()) deck->getSomeDataNow(0);
    });
    const double jumps[] = {0.2, 3.5, 1.0, 0.9, 2.0, 0.1};
    for (int frame = 0; frame < 60; ++frame) {
        if (frame % 10 == 9) deck->setParameter(PLAYERPARAM_POSITION, jumps[frame / 10] * rate);
        deck->draw(&screen.frame, 0, 0, 160, 120, 0.8f, nullptr, 0.0f);
    }
    stop = true;
    audio.join();
    loader.join();
    EXPECT_GT(played.load(), 0);
    EXPECT_GE(deck->getShownTime(), 0.0);
    deck->close();
}
