// What a deck shows on the video output, drawn into a real offscreen OpenGL
// context and read back: the next-singers picture fitted and centred, the
// choice between singers and video by karaoke mode, deck and play state,
// a video file made by ffmpeg at visibilities 0, 0.5 and 1, and the slide
// show's picture. The next-singers rows are checked as the text calls a
// recording skin interface receives (drawn for real with FreeType).
#include "GLSuite.h"
#include "VellmixTestUtil.h"

#include "ID3v2Tag.h"
#include "Picture.h"
#include "PictureSlideShow.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinText.h"
#include "TagCacheDirectory.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using vellmixtest::gNow;

namespace {

// The frame is square, and the expected numbers below rest on its side: a 16:9 picture fitted to
// the width is 400 x 225, which leaves (400 - 225) / 2 = 87.5 rows above and below it.
constexpr int kSide = 400;

// A skin interface that records the text it is asked to draw (and draws it).
class TextRecordingUI : public SkinInterface {
public:
    struct Text {
        std::string text;
        float x1, y1, x2, y2;
        uint32_t colour;
        int mode, alignment;
    };
    // Records the call and then passes it on to the base class, so one update yields both the
    // layout to compare and a really painted picture. Font and context are passed on but not
    // recorded.
    void drawTextOnPic(CPicture* picture, const std::string& text, float x1, float y1, float x2, float y2,
                       uint32_t colour, SkinFont* font, tPictureContext* context, int mode, int alignment) override {
        texts.push_back({text, x1, y1, x2, y2, colour, mode, alignment});
        SkinInterface::drawTextOnPic(picture, text, x1, y1, x2, y2, colour, font, context, mode, alignment);
    }
    // Grows with each call in drawing order. A test that wants to see one update alone has to
    // clear it first.
    std::vector<Text> texts;
};

// What a single pixel shows, as told by its colour in seen().
enum Seen { BACKGROUND, SINGERS, VIDEO, OTHER };

// Runs an app with the recording interface on a clock that moves only when a test sets gNow. Tests
// either draw a deck into the frame and classify pixels, or update the singers picture and read
// the recorded texts.
class DeckPictureTest : public GLSuite<kSide, kSide> {
protected:
    void SetUp() override {
        home = dir.path() + "/home";
        data = dir.path() + "/data";
        makeDirectory(home);
        makeDirectory(data);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        gNow = 0.0;
        setExactTimeSource(vellmixtest::testClock);
        setMidiSystem(&vellmixtest::gNoMidi);
        app = new Vellmix();
        skin = std::make_unique<Skin>(&ui);
        // The app gets plain pointers here; the fixture keeps both objects and has to outlive the
        // app with them.
        app->skinInterface = &ui;
        app->skin = skin.get();
    }
    void TearDown() override {
        ASSERT_TRUE(gl && gl->makeCurrent());  // textures go in their context
        // The app goes before the skin it points to, and the clock and MIDI system are taken away
        // only once the app is gone.
        delete app;
        skin.reset();
        setMidiSystem(nullptr);
        setExactTimeSource(nullptr);
    }

    // Clears the frame to green, lets the deck draw, returns the pixels.
    std::vector<uint8_t> drawDeck(int deck, float visibility, double aspect) {
        CPicture frame;
        // EXPECT, not ASSERT, in the helpers that return a value: a failing ASSERT does a bare
        // return, which compiles only in void functions.
        EXPECT_TRUE(openFrame(frame));
        // Exactly the colour seen() takes for BACKGROUND; change both together.
        gl->clear(10, 200, 10, 255);
        app->decks[deck]->draw(&frame, 0, 0, kSide, kSide, visibility, aspect);
        return gl->readPixels();
    }
    // Four bytes per pixel, rows without padding: (200, 20) is at byte (20 * 400 + 200) * 4 =
    // 32800. The pointer reaches into px, so the vector has to stay alive while it is used.
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[(size_t(y) * kSide + x) * 4]; }
    // The bytes come in the order blue, green, red. The background must match exactly because
    // nothing may have touched it, while the drawn colours get a margin for scaling and video
    // coding.
    static Seen seen(const uint8_t* p) {
        if (p[0] == 10 && p[1] == 200 && p[2] == 10) return BACKGROUND;
        if (p[0] > 100 && p[1] < 40 && p[2] < 40) return SINGERS;  // 0x800000: blue 0x80
        if (p[2] > 200 && p[1] < 60 && p[0] < 60) return VIDEO;     // the red test video
        // Black bars and half-blended video end up here, so the tests check those by their channel
        // values.
        return OTHER;
    }
    // A red 16:9 video with sound, made by ffmpeg.
    std::string redVideo() {
        const std::string path = dir.file("red.avi");
        EXPECT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=320x180:d=2:r=25",
                                   "-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100", "-ac", "2",
                                   "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le", path}));
        return path;
    }
    std::string tone(const std::string& name) {
        const std::string path = dir.file(name + ".wav");
        EXPECT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "0.1", "sine", "440"}));
        return path;
    }
    // An m3u of songs "s0" ... "s<n-1>", each tagged "Artist k" / "Title k", as
    // the auto-play list; returns the songs.
    std::vector<std::string> songList(const std::string& name, int n) {
        std::vector<std::string> songs;
        std::string text = "#EXTM3U\n";
        for (int k = 0; k < n; ++k) {
            songs.push_back(tone(name + "_s" + std::to_string(k)));
            text += songs.back() + "\n";
        }
        const std::string list = dir.file(name + ".m3u");
        EXPECT_TRUE(writeFileAtomic(list, text.data(), text.size()));
        // The path has to be set before getAutoPlayFolder() is called, which then yields the
        // entries of this list.
        app->autoPlayFolder = list;
        TagCacheDirectory* folder = app->getAutoPlayFolder();
        EXPECT_EQ(folder->getNbTags(), unsigned(n));
        for (int k = 0; k < n; ++k) {
            // The sox files carry no artist or title, so the frames are set on the entries in
            // memory: TPE1 is the ID3v2 artist, TIT2 the title.
            folder->getTag(unsigned(k))->setFrame("TPE1", "Artist " + std::to_string(k));
            folder->getTag(unsigned(k))->setFrame("TIT2", "Title " + std::to_string(k));
        }
        return songs;
    }
    std::vector<TextRecordingUI::Text> titles() const {
        std::vector<TextRecordingUI::Text> out;
        // The prefix given by songList picks out the title rows and leaves out singer names and
        // other texts; the drawing order is kept.
        for (const auto& t : ui.texts)
            if (isLeft(t.text, "Artist ")) out.push_back(t);
        return out;
    }

    vxtest::TempDir dir;
    std::string home, data;
    TextRecordingUI ui;
    std::unique_ptr<Skin> skin;
    Vellmix* app = nullptr;
};

TEST_F(DeckPictureTest, SingersPictureIsFittedAndCentred) {
    // An empty list: the picture is its plain 1024 x 576 background.
    app->karaokeMode = true;
    // The aspect divides the width: at 2.0 the shape is 16/9 / 2 = 0.889, so the height fills the
    // frame and the width is 0.889 * 400 = 355.6, with 22.2 free on the left. 0.0 has to give the
    // same as 1.0.
    struct Case {
        double aspect;
        double width, height, left, top;
    } cases[] = {
        {0.0, 400, 225, 0, 87.5},
        {1.0, 400, 225, 0, 87.5},
        {2.0, 355.6, 400, 22.2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        const std::vector<uint8_t> px = drawDeck(0, 1.0f, c.aspect);
        int rows = 0, top = -1, cols = 0, left = -1;
        // One index serves both scans, down the middle column and along the middle row, because
        // the frame is square.
        for (int i = 0; i < kSide; ++i) {
            if (seen(at(px, kSide / 2, i)) == SINGERS) {
                ++rows;
                if (top < 0) top = i;
            }
            if (seen(at(px, i, kSide / 2)) == SINGERS) {
                ++cols;
                if (left < 0) left = i;
            }
        }
        EXPECT_NEAR(rows, c.height, 1.0);
        EXPECT_NEAR(cols, c.width, 1.0);
        // An edge at 87.5 or 22.2 falls inside a pixel, so the first coloured one may be 87 or 88,
        // or 22 or 23; 0.9 admits both neighbours.
        EXPECT_NEAR(top, c.top, 0.9);
        EXPECT_NEAR(left, c.left, 0.9);
    }
}

TEST_F(DeckPictureTest, SingersShowOnlyOnAnIdleFirstDeckInKaraokeMode) {
    struct Case {
        const char* what;
        bool karaoke;
        int deck;
        bool withVideo, playing;
        Seen expected;
    } cases[] = {
        {"karaoke, deck 0 empty", true, 0, false, false, SINGERS},
        {"karaoke, deck 1 empty", true, 1, false, false, BACKGROUND},
        {"no karaoke, deck 0 empty", false, 0, false, false, BACKGROUND},
        {"karaoke, deck 0 stopped with a video", true, 0, true, false, SINGERS},
        {"karaoke, deck 0 playing a video", true, 0, true, true, VIDEO},
        {"karaoke, deck 1 stopped with a video", true, 1, true, false, VIDEO},
        {"no karaoke, deck 0 stopped with a video", false, 0, true, false, VIDEO},
    };
    const std::string video = redVideo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VellmixPlayer* deck = app->decks[c.deck];
        // A loaded video stays for the later cases, so the cases with an empty deck must come
        // before those with a video on the same deck.
        if (c.withVideo && !deck->tag) {
            deck->loadSong(video, true, false);
            ASSERT_EQ(deck->kind, 3);
        }
        deck->setParam(PLAYERPARAM_PLAYING, c.playing ? 1.0 : 0.0);
        app->karaokeMode = c.karaoke;
        const std::vector<uint8_t> px = drawDeck(c.deck, 1.0f, 0.0);
        EXPECT_EQ(seen(at(px, kSide / 2, kSide / 2)), c.expected);
        // The next case may set only the other deck; without this, deck 0 would play on while deck
        // 1 is tested.
        deck->setParam(PLAYERPARAM_PLAYING, 0.0);
    }
}

TEST_F(DeckPictureTest, VideoVisibilityZeroDrawsNothingAndOnePaintsBlackFirst) {
    VellmixPlayer* deck = app->decks[0];
    deck->loadSong(redVideo(), true, false);
    ASSERT_EQ(deck->kind, 3);
    // Row 20 lies above the fitted 400 x 225 picture, row 200 inside it.
    std::vector<uint8_t> px = drawDeck(0, 0.0f, 0.0);
    EXPECT_EQ(seen(at(px, 200, 20)), BACKGROUND);
    EXPECT_EQ(seen(at(px, 200, 200)), BACKGROUND);

    px = drawDeck(0, 1.0f, 0.0);
    const uint8_t* bar = at(px, 200, 20);
    // The sum is 0 only if all three colour channels are; alpha is left out.
    EXPECT_EQ(bar[0] + bar[1] + bar[2], 0) << "black around the frame";
    EXPECT_EQ(seen(at(px, 200, 200)), VIDEO);

    px = drawDeck(0, 0.5f, 0.0);
    EXPECT_EQ(seen(at(px, 200, 20)), BACKGROUND) << "no black below a partly shown deck";
    const uint8_t* mixed = at(px, 200, 200);
    // Halfway between video and background: red (255 + 10) / 2 = 132, green 200 / 2 = 100. The 8
    // allows for the video's coding loss.
    EXPECT_NEAR(mixed[2], (255 + 10) / 2, 8);
    EXPECT_NEAR(mixed[1], 200 / 2, 8);
}

TEST_F(DeckPictureTest, SingersRowsAtMostFiveWithSingersOnTheRight) {
    const std::vector<std::string> songs = songList("seven", 7);
    TagCacheDirectory* folder = app->getAutoPlayFolder();
    const std::string longName(60, 'W');
    // Entries count from 0 and deck 0 holds entry 0, so row r shows entry r + 1: these two singers
    // belong to rows 1 and 2.
    folder->setSinger(2, longName);
    folder->setSinger(3, "Ann");
    app->decks[0]->loadSong(songs[0], true, false);
    app->karaokeMode = true;
    // Well past the one-second limit between updates, counted from the fixture's start at 0.
    gNow = 5000;
    app->updateKaraokeSingers();

    // The skin had no karaoke font: it gets Arial 48, which is Liberation Sans here.
    SkinFont* font = skin->getFontHandle("karaokefont");
    ASSERT_NE(font, skin->getFontHandle("default"));
    EXPECT_EQ(font->face, "Arial");
    EXPECT_EQ(font->getATSUFontID(), skinFontLookup("Liberation Sans", false));

    // Six songs follow deck 0's: five rows, 64 pixels apart.
    const auto rows = titles();
    ASSERT_EQ(rows.size(), 5u);
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rows[size_t(r)].text, "Artist " + std::to_string(r + 1) + " - Title " + std::to_string(r + 1));
        EXPECT_EQ(rows[size_t(r)].y1, 64.0f * r);
        EXPECT_EQ(rows[size_t(r)].y2, 64.0f * (r + 1));
        EXPECT_EQ(rows[size_t(r)].x1, 10.0f);
        EXPECT_EQ(rows[size_t(r)].colour, 0xDEDEDEu);
        EXPECT_EQ(rows[size_t(r)].mode, 1) << "shortened to fit";
    }
    // Singers: right-aligned white, ending 10 pixels from the right; a long
    // name is limited to 974 pixels and leaves the title 20.
    std::vector<TextRecordingUI::Text> singers;
    for (const auto& t : ui.texts)
        if (t.text == longName || t.text == "Ann") singers.push_back(t);
    ASSERT_EQ(singers.size(), 2u);
    // 1014 - 974 = 40. The title ends 10 pixels before that, at 30, and starts at 10, which gives
    // the 20 checked below.
    EXPECT_EQ(singers[0].x1, 40.0f);
    EXPECT_EQ(singers[0].x2, 1014.0f);
    EXPECT_EQ(singers[0].y1, 64.0f);
    EXPECT_EQ(singers[0].alignment, 2);
    EXPECT_EQ(singers[0].colour, 0xFFFFFFu);
    EXPECT_EQ(rows[1].x2 - rows[1].x1, 20.0f);
    const float ann = singers[1].x2 - singers[1].x1;
    // The width of a short name depends on the font's measures, so only a range is checked.
    EXPECT_GT(ann, 40.0f);
    EXPECT_LT(ann, 200.0f);
    EXPECT_EQ(singers[1].x2, 1014.0f);
    EXPECT_EQ(rows[2].x2, singers[1].x1 - 10.0f);
    EXPECT_EQ(rows[0].x2, 1024.0f - 20.0f) << "no singer: the title box is 994 wide";

    // The picture: dark blue, 1024 x 576.
    CPicture* picture = app->karaokePicture.get();
    ASSERT_EQ(picture->width, 1024);
    ASSERT_EQ(picture->height, 576);
    // Pixel (1020, 570) lies below the last row, which ends at 5 * 64 = 320, and right of the
    // texts' edge at 1014, so it shows plain background.
    const uint8_t* corner = picture->pixels + (size_t(570) * 1024 + 1020) * 4;
    EXPECT_EQ(corner[0], 0x80);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], 0);

    // At most once a second.
    ui.texts.clear();
    gNow += 999;
    app->updateKaraokeSingers();
    EXPECT_TRUE(ui.texts.empty());
    // Exactly 1000 ms after the last drawn update. The refused call at 999 must not have restarted
    // the second, or this one would draw nothing.
    gNow += 1;
    app->updateKaraokeSingers();
    EXPECT_EQ(titles().size(), 5u);

    // Three songs after deck 0's: three rows.
    const std::vector<std::string> four = songList("four", 4);
    app->decks[0]->loadSong(four[0], true, false);
    ui.texts.clear();
    gNow += 1000;
    app->updateKaraokeSingers();
    EXPECT_EQ(titles().size(), 3u);
}

TEST_F(DeckPictureTest, SlideShowPaintsTheCurrentPictureFitted) {
    const std::string folderPath = dir.path() + "/slides/";
    ASSERT_TRUE(makeDirectory(folderPath));
    ASSERT_TRUE(vxtest::runOk({"convert", "-size", "64x36", "xc:red", folderPath + "red.png"}));
    TagCacheDirectory folder("", nullptr, nullptr, true, false, true);
    folder.path = folderPath;
    {
        // The list of files is replaced under the folder's entry lock, and the block releases it
        // before the show gets the folder.
        TagCacheDirectory::EntryLock entries(folder.entryLock());
        folder.files = {"red.png"};
    }
    PictureSlideShow show;
    show.setFolder(&folder);
    // A real clock, since gNow stands still while the picture is loaded in the background; the
    // limit keeps a failed load from hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto loaded = [&] {
        // preloaded is filled while this test waits, so it is read only under the show's lock.
        pthread_mutex_lock(&show.lock);
        const bool any = !show.preloaded.empty();
        pthread_mutex_unlock(&show.lock);
        return any;
    };
    while (!loaded() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gNow = 3001;
    CPicture frame;
    ASSERT_TRUE(openFrame(frame));
    gl->clear(10, 200, 10, 255);
    show.draw(&frame, 0, 0, kSide, kSide, 0.0f, nullptr, 0.0);
    std::vector<uint8_t> px = gl->readPixels();
    EXPECT_EQ(seen(at(px, 200, 200)), BACKGROUND) << "visibility 0 paints nothing";
    // Even an invisible draw must leave a current picture, which the next call then paints.
    ASSERT_NE(show.current, nullptr);
    show.draw(&frame, 0, 0, kSide, kSide, 1.0f, nullptr, 0.0);
    px = gl->readPixels();
    int rows = 0, top = -1;
    for (int y = 0; y < kSide; ++y)
        if (seen(at(px, 200, y)) == VIDEO) {
            ++rows;
            if (top < 0) top = y;
        }
    // The 64 x 36 picture is 16:9 as well, so it is enlarged to 400 x 225.
    EXPECT_NEAR(rows, 225, 1.0);
    EXPECT_NEAR(top, 87.5, 0.9);
    // Unlike a fully visible deck video, the show leaves the area around its picture unpainted.
    EXPECT_EQ(seen(at(px, 200, 20)), BACKGROUND);
}

}  // namespace
