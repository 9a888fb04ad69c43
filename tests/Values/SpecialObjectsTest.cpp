// The skin's special objects over the real application object: crossfader
// curves, disc, touchpad, cover picture, video mix, the waveform views with
// their overlays, and the redraw rules. Drawings go into a real offscreen
// OpenGL context and are read back; the same primitive calls are recorded,
// so exact geometry is checked on the calls and what a performer sees on
// the pixels. The program clock is the fixed test clock (gNow).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DeckVisualsTestUtil.h"
#include "EffectGroup.h"
#include "GLContext.h"
#include "ID3v2Tag.h"
#include "Picture.h"
#include "SkinImageRef.h"
#include "SkinListBox.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinVocabulary.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "VellmixSkinInterface.h"
#include "VellmixTestUtil.h"
#include "VellmixValueWords.h"

namespace {

using visualstest::Call;
using visualstest::place;
using visualstest::steadyWaveForm;
using visualstest::TablePlayer;
using vellmixtest::gNow;

constexpr int kW = 240, kH = 120;
constexpr double kRate = 44100;
// The code of a value by the name skins give it.
int valueCode(const std::string& name) {
    const int code = skinWordCode(vellmixValueWords(), name);
    EXPECT_NE(code, 0) << name;
    return code;
}
// Value codes that stand for a touchpad's two bound values in these tests.
constexpr int kBoundX = 1001, kBoundY = 1002;

struct PictureCall {
    int deck;
    double alpha, aspect;
};

// The application's skin interface with the primitives recorded on their way
// to OpenGL (or only recorded when `offscreen`), the values that other value groups
// answer (elapsed time, the touchpad's bound values) set by the test, and
// the pictures of other classes recorded.
class DrawUI : public VellmixSkinInterface {
public:
    using VellmixSkinInterface::VellmixSkinInterface;
    void fillRectangle(CPicture* t, int x1, int y1, int x2, int y2, uint32_t c) override {
        calls.push_back({"fill", x1, y1, x2, y2, c});
        if (!offscreen) SkinInterface::fillRectangle(t, x1, y1, x2, y2, c);
    }
    void fillTransparent(CPicture* t, float x1, float y1, float x2, float y2, uint32_t c, int tr) override {
        calls.push_back({"transparent", int(x1), int(y1), int(x2), int(y2), c, double(tr)});
        if (!offscreen) SkinInterface::fillTransparent(t, x1, y1, x2, y2, c, tr);
    }
    void fillRectangleGradient(CPicture* t, int x1, int y1, int x2, int y2, uint32_t c1, uint32_t c2,
                               bool horizontal) override {
        calls.push_back({"gradient", x1, y1, x2, y2, c1, double(c2), horizontal});
        if (!offscreen) SkinInterface::fillRectangleGradient(t, x1, y1, x2, y2, c1, c2, horizontal);
    }
    void bitblt(CPicture* t, int x, int y, int w, int h, CPicture* s, int sx, int sy) override {
        calls.push_back({"blit", x, y, x + w, y + h});
        if (!offscreen) SkinInterface::bitblt(t, x, y, w, h, s, sx, sy);
    }
    void fillRectangleBegin(CPicture* t, bool blend) override {
        if (!offscreen) SkinInterface::fillRectangleBegin(t, blend);
    }
    void fillRectangleEnd(CPicture* t, bool blend) override {
        if (!offscreen) SkinInterface::fillRectangleEnd(t, blend);
    }
    void drawLineBegin(CPicture* t, float lw) override {
        if (!offscreen) SkinInterface::drawLineBegin(t, lw);
    }
    void drawLineEnd(CPicture* t) override {
        if (!offscreen) SkinInterface::drawLineEnd(t);
    }
    void drawLine(CPicture* t, int x1, int y1, int x2, int y2, float lw, uint32_t c, float tr) override {
        if (!offscreen) SkinInterface::drawLine(t, x1, y1, x2, y2, lw, c, tr);
    }
    double getValueDbl(int value, const std::string* specifier, int player) override {
        if (value == 97) return elapsed;
        if (value == kBoundX) return boundX;
        if (value == kBoundY) return boundY;
        return VellmixSkinInterface::getValueDbl(value, specifier, player);
    }
    double getValueDblRelative(int value, const std::string* specifier, int player) override {
        if (value == kBoundX) return boundX / 10;
        if (value == kBoundY) return boundY / 10;
        return VellmixSkinInterface::getValueDblRelative(value, specifier, player);
    }
    void deckDrawPicture(int deck, CPicture*, float, float, float, float, double alpha, double aspect) override {
        pictures.push_back({deck, alpha, aspect});
    }
    bool slideShowShown() override { return slideShow; }
    void slideShowDraw(CPicture*, float, float, float, float, double) override { ++slideShowDrawings; }

    std::vector<Call> only(const std::string& op) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }

    bool offscreen = false;
    std::vector<Call> calls;
    double elapsed = 0;
    double boundX = 0, boundY = 0;  // bounds 0 and 10
    std::vector<PictureCall> pictures;
    bool slideShow = false;
    int slideShowDrawings = 0;
};

class SpecialObjects : public vellmixtest::HomeFixture {
protected:
    static void SetUpTestSuite() {
        GLContext::installPictureHooks();
        gl = new GLContext();
        if (!gl->create(kW, kH) || !gl->makeCurrent()) {
            delete gl;
            gl = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete gl;
        gl = nullptr;
    }
    void SetUp() override {
        HomeFixture::SetUp();
        gNow = 100000;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DrawUI>(app.get());
        app->skinInterface = ui.get();
        ui->partialRedraw = false;  // every drawObject draws; the redraw tests mark and clear by hand
    }
    void TearDown() override {
        for (VellmixPlayer* deck : app->decks) {
            deck->player = nullptr;  // the test's players are not the deck's own
            deck->tag = nullptr;
        }
        app->tagUnderEdit = nullptr;
        app.reset();
        ui.reset();
        for (CID3v2Tag* tag : tags) delete tag;
        HomeFixture::TearDown();
    }

    // A special object of the value at a rectangle, for deck `player`.
    SkinObject& special(int value, float x, float y, float w, float h, int player = 0) {
        objects.push_back(std::make_unique<SkinObject>());
        SkinObject& o = *objects.back();
        o.type = SKINTYPE_SPECIAL;
        o.value = value;
        o.player = player;
        place(o, x, y, w, h);
        return o;
    }
    // A song of `seconds` on a deck, at `at` seconds, playing or stopped.
    TablePlayer& song(int deck, double seconds, double at, bool playing) {
        players.push_back(std::make_unique<TablePlayer>());
        TablePlayer& p = *players.back();
        p.setWaveForm(steadyWaveForm(kRate, seconds, 0.5f));
        p.params[PLAYERPARAM_LENGTH] = kRate * seconds;
        p.params[PLAYERPARAM_LOADED] = kRate * seconds;
        p.params[PLAYERPARAM_SAMPLERATE] = kRate;
        p.params[PLAYERPARAM_DETAILED_PER_SECOND] = 40;
        p.params[PLAYERPARAM_NB_STRIPES] = p.waveform->getNbStripes();
        p.params[PLAYERPARAM_POSITION] = kRate * at;
        p.params[PLAYERPARAM_PLAYING] = playing ? 1 : 0;
        p.params[PLAYERPARAM_SPEED] = 1;
        p.analysed = kRate * seconds;
        app->decks[deck]->player = &p;
        return p;
    }
    // Clears the GL frame to black, draws the object for instance 0 and reads it back.
    std::vector<uint8_t> drawn(SkinObject& o, int instance = 0) {
        ui->calls.clear();
        CPicture frame;
        if (!gl || !gl->makeCurrent()) {
            ADD_FAILURE() << "no offscreen GL context";
            return {};
        }
        frame.create(kW, kH);
        frame.textureContext = gl->handle();
        gl->clear(0, 0, 0, 255);
        ui->drawObject(&frame, &o, instance, nullptr);
        return gl->readPixels();
    }
    // Draws without a GL context (the primitives are only recorded).
    void drawnOffscreen(SkinObject& o, int instance = 0) {
        ui->offscreen = true;
        ui->calls.clear();
        ui->drawObject(nullptr, &o, instance, nullptr);
        ui->offscreen = false;
    }
    // The colour word 0x00BBGGRR of a read-back pixel.
    static uint32_t at(const std::vector<uint8_t>& px, int x, int y) {
        if (px.empty()) return 0xDEADBEEF;
        const size_t i = (size_t(y) * kW + size_t(x)) * 4;
        return uint32_t(px[i]) << 16 | uint32_t(px[i + 1]) << 8 | px[i + 2];
    }
    static bool lit(const std::vector<uint8_t>& px, int x, int y) { return at(px, x, y) != 0; }
    static int brightness(uint32_t c) { return int(c & 0xFF) + int(c >> 8 & 0xFF) + int(c >> 16 & 0xFF); }
    // Marks the object clean, runs the redraw test and tells whether it marked it.
    bool redrawn(SkinObject& o, int instance = 0) {
        o.states[instance]->dirty = false;
        ui->updateDirty(&o, instance);
        return o.states[instance]->dirty;
    }

    static inline GLContext* gl = nullptr;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DrawUI> ui;
    std::vector<std::unique_ptr<SkinObject>> objects;
    std::vector<std::unique_ptr<TablePlayer>> players;
    std::vector<CID3v2Tag*> tags;
};

// ---------------------------------------------------------------- crossfader curves

TEST_F(SpecialObjects, CrossfaderCurveColumnsRunCornerToCornerClearOfTheEdges) {
    app->CROSSFADERTYPE = 0;
    app->CROSSFADERCURVE = 0.0;
    SkinObject& o = special(valueCode("crossfadertype"), 10, 10, 10, 40);
    o.specifier = "1";
    o.colors[1] = 0x0000FF;  // side 1 red
    o.colors[2] = 0x00FF00;  // side 2 green
    o.states[0]->crossfaderFade = 1.0;  // no frame
    const auto px = drawn(o);
    // Six columns at x = 12 ... 17, f = 0 ... 1: side 1 from gain 1 (top,
    // 2 pixels below the edge) to gain 0 (bottom), side 2 the other way.
    EXPECT_EQ(at(px, 12, 12), 0x0000FFu);
    EXPECT_EQ(at(px, 17, 48), 0x0000FFu);
    EXPECT_EQ(at(px, 12, 48), 0x00FF00u);
    EXPECT_EQ(at(px, 17, 12), 0x00FF00u);
    for (int y = 0; y < kH; ++y) {
        EXPECT_FALSE(lit(px, 11, y)) << y;
        EXPECT_FALSE(lit(px, 18, y)) << y;
    }
    for (int x = 10; x < 20; ++x)
        for (int y : {10, 11, 49}) EXPECT_FALSE(lit(px, x, y)) << x << "," << y;
    // Each side is one unbroken line: every column lights its rows between
    // its own height and the previous column's.
    for (int x = 13; x <= 17; ++x) {
        int reds = 0;
        for (int y = 12; y <= 48; ++y) reds += at(px, x, y) == 0x0000FF || at(px, x, y) == 0x00FF00;
        EXPECT_GE(reds, 2) << x;
    }
}

TEST_F(SpecialObjects, CrossfaderCurveFiveWideOrLessDrawsNothing) {
    for (float w : {4.0f, 5.0f}) {
        SkinObject& o = special(valueCode("crossfadertype"), 10, 10, w, 40);
        o.specifier = "0";
        o.colors[1] = o.colors[2] = 0xFFFFFF;
        const auto px = drawn(o);
        EXPECT_TRUE(ui->only("transparent").empty()) << w;
        for (int x = 0; x < 30; ++x)
            for (int y = 0; y < 60; ++y) ASSERT_FALSE(lit(px, x, y)) << w << ": " << x << "," << y;
        EXPECT_EQ(o.states[0]->crossfaderFade, 0.0) << w;
    }
}

TEST_F(SpecialObjects, CrossfaderFrameMarksTheTypeInUse) {
    app->CROSSFADERTYPE = 2;
    SkinObject& inUse = special(valueCode("crossfadertype"), 10, 10, 60, 30);
    inUse.specifier = "2";
    SkinObject& current = special(valueCode("crossfadertype"), 100, 10, 60, 30);
    current.specifier = "-1";
    // The type in use: the frame starts opaque grey and stays.
    for (int i = 0; i < 3; ++i) drawn(inUse);
    auto px = drawn(inUse);
    EXPECT_EQ(at(px, 10, 10), 0xC0C0C0u);
    EXPECT_EQ(at(px, 69, 39), 0xC0C0C0u);
    // "-1" shows the current type's curve but its fade rises: once it is at
    // 0.99 no frame is drawn.
    drawn(current);
    for (int i = 0; i < 30; ++i) drawn(current);
    EXPECT_GE(current.states[0]->crossfaderFade, 0.99);
    px = drawn(current);
    EXPECT_EQ(at(px, 100, 10), 0u);
    EXPECT_EQ(at(px, 159, 39), 0u);
}

TEST_F(SpecialObjects, CrossfaderFrameOfTheTypeInUseSettlesAndStopsRedrawing) {
    app->CROSSFADERTYPE = 1;
    SkinObject& o = special(valueCode("crossfadertype"), 0, 0, 100, 30);
    o.specifier = "1";
    o.states[0]->crossfaderFade = 1.0;  // it was not the type in use until now
    int drawings = 0;
    while (redrawn(o) && drawings < 1000) {
        drawnOffscreen(o);
        ++drawings;
    }
    // 96 steps of 0.9995 per drawing reach 1e-4 after about 192 drawings.
    EXPECT_LT(drawings, 300);
    EXPECT_EQ(o.states[0]->crossfaderFade, 0.0);
    EXPECT_FALSE(redrawn(o));
    app->CROSSFADERCURVE = 0.5;  // a new curve is drawn again
    EXPECT_TRUE(redrawn(o));
}

// ---------------------------------------------------------------- disc and touchpad

TEST_F(SpecialObjects, DiscDotTurnsWithTheElapsedTime) {
    // Rectangle 60 x 60 at (50, 20): centre (80, 50), dot radius 24.
    struct Case {
        const char* specifier;
        double elapsed;
        int x, y;  // centre of the drawn dot
    } cases[] = {
        {"33", 450, 80, 74},    // a quarter turn at 1800 ms per turn: straight below
        {"", 1333, 104, 50},    // a whole turn at 45: back to the right
        {"", -100, 101, 39},    // 0.075 of a turn before the right (333 degrees)
    };
    for (const Case& c : cases) {
        SkinObject& o = special(valueCode("disc"), 50, 20, 60, 60);
        o.drawType = 4;
        o.specifier = c.specifier;
        o.colors[0] = 0xFFFFFF;
        ui->elapsed = c.elapsed;
        const auto px = drawn(o);
        const auto dots = ui->only("fill");
        ASSERT_EQ(dots.size(), 1u) << c.elapsed;
        EXPECT_EQ(dots[0].x1 + 2, c.x) << c.elapsed;
        EXPECT_EQ(dots[0].y1 + 2, c.y) << c.elapsed;
        EXPECT_EQ(at(px, c.x, c.y), 0xFFFFFFu) << c.elapsed;
    }
}

TEST_F(SpecialObjects, StoppedDiscTrailRunsDownAndRedrawsUntilItHasStopped) {
    song(0, 100, 10, true);
    SkinObject& o = special(valueCode("disc"), 0, 0, 80, 80);
    o.colors[0] = 0xFFFFFF;
    EXPECT_TRUE(redrawn(o));  // first record of the disc's key
    for (int i = 0; i < 60; ++i) drawnOffscreen(o);
    std::vector<int> transparencies;
    for (const Call& c : ui->only("transparent")) transparencies.push_back(int(c.extra));
    EXPECT_EQ(transparencies, (std::vector<int>{0, 23, 46, 69, 92, 115, 139, 162, 185, 208}));
    // On screen the dots fade along the trail: white over black at 255 - t.
    const auto px = drawn(o);
    const auto dots = ui->only("transparent");
    ASSERT_EQ(dots.size(), 10u);
    for (const Call& dot : dots)
        EXPECT_NEAR(int(at(px, dot.x1 + 2, dot.y1 + 2) & 0xFF), 255 - int(dot.extra), 3) << dot.extra;
    EXPECT_FALSE(redrawn(o));  // the position did not move and the speed is steady

    static_cast<TablePlayer*>(app->decks[0]->player)->params[PLAYERPARAM_PLAYING] = 0;
    EXPECT_TRUE(redrawn(o));  // the play state is part of the disc's key
    drawnOffscreen(o);
    int drawings = 0;
    while (redrawn(o) && drawings < 200) {
        drawnOffscreen(o);
        ++drawings;
    }
    EXPECT_GT(drawings, 10);
    EXPECT_LT(drawings, 60);
    EXPECT_EQ(o.states[0]->discMoving, 0.0f);
    // The trail has contracted: its ten dots are within a few pixels.
    const auto still = ui->only("transparent");
    ASSERT_EQ(still.size(), 10u);
    EXPECT_LE(std::abs(still.front().x1 - still.back().x1) + std::abs(still.front().y1 - still.back().y1), 4);
}

// A disc whose picture turns with the deck shows its picture
// turned again only once it has turned by about 10 degrees: a move that
// leaves the turned picture as it stands marks nothing, and a drawing then
// would put the same pixels; a move past it, the pointer, or 1500 ms without
// a drawing mark the disc. At 45 turns a minute 33 ms turn it by 8.9 degrees.
TEST_F(SpecialObjects, PictureDiscRedrawsWhenItsTurnedPictureChanges) {
    TablePlayer& p = song(0, 100, 20, true);
    CPicture picture;
    ASSERT_TRUE(picture.create(32, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* px = picture.pixels + (size_t(y) * 32 + size_t(x)) * 4;
            px[0] = px[1] = px[2] = x < 16 ? 255 : 0; // white left half, black right half
            px[3] = 255;
        }
    picture.mode = 0;
    SkinObject& o = special(valueCode("disc"), 10, 10, 32, 32);
    o.drawType = 2;  // the picture turns with the deck
    SkinRect r;
    r.width = r.height = r.x2 = r.y2 = 32;
    o.additionalPics[0] = new SkinImageRef(&picture, &r); // the object deletes it
    ui->elapsed = 0;
    EXPECT_TRUE(redrawn(o)); // first record of the disc's key
    std::vector<uint8_t> shown = drawn(o);
    struct Step {
        double ms;  // the deck moves and the disc turns by this much
        bool hover; // the pointer over the disc
        bool redraw;
    } steps[] = {
        {33, false, false}, // 8.9 degrees: the same picture
        {33, false, true},  // 17.8 degrees since it was turned
        {33, false, false},
        {0, true, true},    // the pointer enters, unmoved
        {0, true, false},
        {2666, true, true}, // two whole turns: the same picture, but 1500 ms without a drawing
    };
    for (const Step& s : steps) {
        p.params[PLAYERPARAM_POSITION] += s.ms * kRate / 1000;
        ui->elapsed += s.ms;
        gNow += s.ms;
        o.states[0]->mouseOver = s.hover;
        EXPECT_EQ(redrawn(o), s.redraw) << ui->elapsed << " ms";
        const std::vector<uint8_t> now = drawn(o);
        if (!s.redraw) EXPECT_EQ(now, shown) << ui->elapsed << " ms";
        if (s.redraw && s.ms == 33) EXPECT_NE(now, shown) << ui->elapsed << " ms";
        shown = now;
    }
}

TEST_F(SpecialObjects, TouchpadHandleAtBothLowerBoundsSitsBottomLeft) {
    VellmixPlayer* deck = app->decks[1];
    deck->touchpadXValue = kBoundX;
    deck->touchpadYValue = kBoundY;
    SkinObject& o = special(valueCode("touchpad"), 20, 20, 60, 40, 1);
    o.colors[0] = 0x00FFFF;
    const auto px = drawn(o);
    // r = 2 at scale 1: the handle's centre is r in from the left edge and
    // r + 1 up from the bottom edge (y2 = 60).
    const auto handle = ui->only("fill");
    ASSERT_EQ(handle.size(), 1u);
    EXPECT_EQ(handle[0].x1 + 2 - 20, 2);
    EXPECT_EQ(60 - (handle[0].y1 + 2), 3);
    EXPECT_EQ(at(px, 20, 55), 0x00FFFFu);
    EXPECT_EQ(at(px, 23, 58), 0x00FFFFu);
    EXPECT_FALSE(lit(px, 24, 58));
    EXPECT_FALSE(lit(px, 23, 59));
    // Redrawn when a bound number changes, not otherwise.
    EXPECT_FALSE(redrawn(o));
    ui->boundY = 4;
    EXPECT_TRUE(redrawn(o));
}

TEST_F(SpecialObjects, VerticalPitchSlidersAreDrawnInverted) {
    struct Case {
        int value, direction;
        bool inverted;
    } cases[] = {{valueCode("pitch"), 1, true}, {valueCode("pitchto"), 1, true}, {valueCode("pitch"), 0, false},
                 {valueCode("volume_player"), 1, false}};
    for (const Case& c : cases) {
        objects.push_back(std::make_unique<SkinObject>());
        SkinObject& o = *objects.back();
        o.type = SKINTYPE_SLIDER;
        o.value = c.value;
        o.rect->direction = c.direction;
        place(o, 0, 0, 20, 100);
        drawn(o);
        EXPECT_EQ(o.invert, c.inverted) << c.value << " " << c.direction;
    }
}

TEST_F(SpecialObjects, SongListsFollowTheirFolderWhileItLoads) {
    const std::string path = dir.path() + "/list.m3u";
    TagCacheDirectory folder(path, app->tagCache->getDBForFolder(path), app->tagCache, true, false, true);
    folder.ownsTags = false;
    folder.progress = 0.5;
    struct List {
        int value;
        SkinListBox** box;
        std::atomic<TagCacheDirectory*>* shown;
        double shownProgress;  // what the indicator shows at a folder progress of 0.5
    } lists[] = {{SKINVALUE_FILES, &app->fileListBox[0], &app->shownFileFolder[0], 0.45},
                 {SKINVALUE_PLAYLIST, &app->playlistListBox[0], &app->shownPlaylistFolder[0], 0.5}};
    for (const List& l : lists) {
        objects.push_back(std::make_unique<SkinObject>());
        SkinObject& o = *objects.back();
        o.type = SKINTYPE_LISTBOX;
        o.value = l.value;
        place(o, 0, 0, 200, 100);
        auto box = std::make_unique<SkinListBox>(ui.get(), o.rect, &o);
        box->ownedByObject = false;
        o.states[0]->control = box.get();
        *l.box = box.get();
        *l.shown = &folder;
        box->setWorking(true, 0.0);
        drawnOffscreen(o);
        EXPECT_DOUBLE_EQ(box->workingProgress.load(), l.shownProgress) << l.value;
        EXPECT_TRUE(box->isWorking());
        if (l.value == 29) {
            // While the list thread fills the list, the indicator is its own.
            app->fileListFilling = true;
            folder.progress = 0.8;
            drawnOffscreen(o);
            EXPECT_DOUBLE_EQ(box->workingProgress.load(), 0.45);
            app->fileListFilling = false;
            drawnOffscreen(o);
            EXPECT_DOUBLE_EQ(box->workingProgress.load(), 0.72);
            folder.progress = 0.5;
        }
        o.states[0]->control = nullptr;
        *l.box = nullptr;
        *l.shown = nullptr;
    }
}

// ---------------------------------------------------------------- cover and video mix

TEST_F(SpecialObjects, CoverIsFetchedAgainForAReloadedTagOfTheSamePath) {
    const std::string path = dir.path() + "/song.mp3";
    CPicture red;
    red.create(20, 20);
    red.fillRectangle(0, 0, 20, 20, 0x0000FF);
    ASSERT_TRUE(red.saveToBMP(dir.path() + "/song.bmp"));
    auto newTag = [&] {
        tags.push_back(new CID3v2Tag());
        tags.back()->path = path;
        return tags.back();
    };
    SkinObject& o = special(valueCode("songpicture"), 30, 30, 40, 40);
    app->decks[0]->tag = newTag();
    auto px = drawn(o);
    EXPECT_EQ(at(px, 35, 35), 0x0000FFu);
    CPicture* first = o.states[0]->coverPicture;
    ASSERT_NE(first, nullptr);

    // The file is reloaded: a new tag of the same path, the old one freed.
    app->decks[0]->tag = newTag();
    delete tags.front();
    tags.erase(tags.begin());
    px = drawn(o);
    EXPECT_EQ(at(px, 35, 35), 0x0000FFu);
    ASSERT_EQ(app->decks[0]->tag->pictures.size(), 1u);
    EXPECT_EQ(o.states[0]->coverPicture, app->decks[0]->tag->pictures[0]);

    // Without a song nothing is drawn and the picture is let go.
    app->decks[0]->tag = nullptr;
    px = drawn(o);
    EXPECT_FALSE(lit(px, 35, 35));
    EXPECT_EQ(o.states[0]->coverPicture, nullptr);

    // "tageditor" shows the tag under edit.
    SkinObject& editor = special(valueCode("songpicture"), 100, 30, 40, 40);
    editor.specifier = "tageditor";
    app->tagUnderEdit = tags.front();
    px = drawn(editor);
    EXPECT_EQ(at(px, 105, 35), 0x0000FFu);
}

TEST_F(SpecialObjects, VideoMixShowsDecksThenSlideShowThenVisuals) {
    // The video crossfader starts in the middle (each deck at half); the
    // performer moves it fully to deck 1's end.
    app->setCrossfaderVideo(0.0, false);
    app->setCrossfaderVideo(0.0, true);
    song(0, 100, 10, true);   // playing, its end: fully opaque
    song(1, 100, 10, false);  // stopped, the other end: not shown
    SkinObject& o = special(valueCode("videomix"), 0, 0, 160, 90);
    drawn(o);
    ASSERT_EQ(ui->pictures.size(), 4u);
    EXPECT_EQ(ui->pictures[0].alpha, 1.0);
    EXPECT_EQ(ui->pictures[1].alpha, 0.0);
    // Audio only: no deck shows video.
    struct Case {
        int kind;
        bool slideShow, visuals;
        int slideShowDrawings;
        bool visualsMade;
    } cases[] = {
        {1, true, true, 1, false},
        {1, false, true, 0, true},
        {3, true, true, 0, false},  // a playing video deck covers both
    };
    for (const Case& c : cases) {
        app->visualsRenderer.reset();
        app->decks[0]->kind = c.kind;
        ui->slideShow = c.slideShow;
        app->visualsOn = c.visuals;
        ui->slideShowDrawings = 0;
        drawn(o);
        EXPECT_EQ(ui->slideShowDrawings, c.slideShowDrawings) << c.kind << c.slideShow;
        EXPECT_EQ(bool(app->visualsRenderer), c.visualsMade) << c.kind << c.slideShow;
    }
    app->decks[0]->kind = 0;
}

// ---------------------------------------------------------------- whole-track view

TEST_F(SpecialObjects, WholeTrackViewAtHalfTheTrack) {
    song(0, 100, 50, false);
    SkinObject& o = special(valueCode("waveformcomplete"), 0, 20, 200, 40);
    o.colors[0] = 0x404040;
    o.colors[1] = 0xFF0000;
    const auto px = drawn(o);
    const auto played = ui->only("transparent");
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played[0].x1, 0);
    EXPECT_EQ(played[0].x2, 100);
    EXPECT_EQ(played[0].color, 0xFF0000u);
    EXPECT_EQ(played[0].extra, 135);
    const auto gradients = ui->only("gradient");
    ASSERT_EQ(gradients.size(), 2u);
    EXPECT_EQ(std::make_pair(gradients[0].x1, gradients[0].x2), std::make_pair(93, 100));
    EXPECT_EQ(std::make_pair(gradients[1].x1, gradients[1].x2), std::make_pair(101, 110));
    // What shows: the white line at 100, the glow brighter toward it, the
    // shadow darker toward it.
    EXPECT_EQ(at(px, 100, 40), 0xFFFFFFu);
    EXPECT_GT(brightness(at(px, 99, 40)), brightness(at(px, 92, 40)));
    EXPECT_LT(brightness(at(px, 101, 40)), brightness(at(px, 111, 40)));
    EXPECT_GE(app->waveformStripes, 200);
}

TEST_F(SpecialObjects, WholeTrackLookAheadMarkerAndCueMarks) {
    song(0, 100, 10, true);
    app->hyperdrive = 4000;
    VellmixPlayer* deck = app->decks[0];
    deck->cuePoint = 75000;
    deck->cuePoints.resize(2);
    deck->cuePoints[0].position = 25000;  // cleared: no mark
    deck->cuePoints[1].position = 75005;  // within 10 ms of the main cue: flashes
    deck->cuePoints[1].valid = true;
    SkinObject& o = special(valueCode("waveformcomplete"), 0, 20, 200, 40);
    // The main cue's mark is opaque in the second half of every 2048 ms.
    struct Case {
        double clock;
        int transparency;
    } cases[] = {{204800 + 1024, 64}, {204800 + 1025, 0}, {204800 + 2047, 0}, {204800 + 2048, 64}};
    for (const Case& c : cases) {
        gNow = c.clock;
        const auto px = drawn(o);
        // 14 % of w + 1 = 201 pixels: x = 28, red then black.
        EXPECT_EQ(at(px, 28, 30), 0x0000FFu);
        EXPECT_EQ(at(px, 29, 30), 0x000000u);
        std::vector<Call> marks;
        for (const Call& call : ui->only("transparent"))
            if (call.color == 0xFFFFFF) marks.push_back(call);
        ASSERT_EQ(marks.size(), 2u);  // one cue point, two bars
        EXPECT_EQ(marks[0].x1, 150);
        EXPECT_EQ(marks[0].extra, c.transparency) << c.clock;
        EXPECT_EQ(at(px, 150, 30) == 0xFFFFFF, c.transparency == 0) << c.clock;
    }
    // A sampler slot's view has neither, whatever the look-ahead time.
    ui->offscreen = true;
    ui->calls.clear();
    ui->drawWaveFormComplete(nullptr, &o, deck->player, -1, 0);
    ui->offscreen = false;
    EXPECT_FALSE(ui->calls.empty());
    for (const Call& call : ui->only("fill")) EXPECT_NE(call.color, 0x0000FFu) << call.x1;
    for (const Call& call : ui->only("transparent")) EXPECT_NE(call.color, 0xFFFFFFu) << call.x1;
}

// ---------------------------------------------------------------- scrolling view

TEST_F(SpecialObjects, ScrollingViewOverlaysAndMotionTrail) {
    song(0, 100, 20, true);
    SkinObject& o = special(valueCode("waveformlocal"), 0, 10, 200, 60);
    // Overlay colour: "color4", or amber when it is black or absent.
    for (uint32_t color4 : {0x000000u, 0x00FF00u}) {
        o.colors[3] = color4;
        const auto px = drawn(o);
        const uint32_t expected = color4 ? color4 : 0x32C8F0;
        EXPECT_EQ(at(px, 100, 40), expected);
        const auto lines = ui->only("fill");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().color, expected);
    }
    // Playing at speed 1 the motion settles at 1.6 / 0.2 = 8; stopped it
    // shrinks by 0.8 per drawing and the trail vanishes below 1.
    for (int i = 0; i < 100; ++i) drawnOffscreen(o);
    EXPECT_NEAR(o.states[0]->waveformMotion, 8.0, 1e-6);
    auto trail = ui->only("gradient");
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].x1, 100 - int(o.states[0]->waveformMotion));
    EXPECT_GE(trail[0].x1, 92);
    EXPECT_EQ(trail[0].x2, 100);
    static_cast<TablePlayer*>(app->decks[0]->player)->params[PLAYERPARAM_PLAYING] = 0;
    double motion = o.states[0]->waveformMotion;
    for (int i = 0; i < 12; ++i) {
        drawnOffscreen(o);
        EXPECT_NEAR(o.states[0]->waveformMotion, motion * 0.8, 1e-9);
        motion = o.states[0]->waveformMotion;
        EXPECT_EQ(ui->only("gradient").empty(), motion < 1) << i;
    }
}

TEST_F(SpecialObjects, ScrollingViewCueMarkerOnlyInsideAndNoneForTheCircle) {
    song(0, 100, 20, false);
    SkinObject& o = special(valueCode("waveformlocal"), 0, 10, 200, 60);
    o.colors[3] = 0x00FF00;
    // zoom 40 px/s, centre at 20 s: the rectangle shows 17.5 s to 22.5 s.
    struct Case {
        double cue;
        int markerX;  // -1: none
    } cases[] = {{21000, 140}, {17500, -1}, {30000, -1}, {19000, 60}};
    for (const Case& c : cases) {
        app->decks[0]->cuePoint = c.cue;
        drawnOffscreen(o);
        const auto markers = ui->only("transparent");
        if (c.markerX < 0) {
            EXPECT_TRUE(markers.empty()) << c.cue;
        } else {
            ASSERT_EQ(markers.size(), 1u) << c.cue;
            EXPECT_EQ(markers[0].x1, c.markerX);
            EXPECT_EQ(markers[0].extra, 96);
        }
    }
    o.drawType = 5;
    app->decks[0]->cuePoint = 21000;
    drawnOffscreen(o);
    for (const Call& call : ui->calls) EXPECT_NE(call.color & 0xFFFFFF, 0x00FF00u) << call.op;
}

TEST_F(SpecialObjects, BothWaveformsSlotTable) {
    struct Case {
        const char* specifier;
        int side[4];  // crossfader side of decks 0 to 3
        int player;
        int first, second;
    } cases[] = {
        {"xfade|xfade", {0, 0, 1, 2}, 0, 2, 3},
        {"xfade|xfade", {0, 0, 1, 0}, 0, 2, 1},
        {"auto|3", {0, 0, 0, 0}, 2, 2, 3},
        {"7|1", {0, 0, 0, 0}, 0, 0, 1},
        {"2", {0, 0, 0, 0}, 0, 0, 1},
        {"-1|x", {0, 0, 0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (int d = 0; d < 4; ++d) app->decks[d]->crossfaderSide = c.side[d];
        int decks[2] = {-9, -9};
        ui->bothWaveFormsDecks(c.specifier, c.player, decks);
        EXPECT_EQ(decks[0], c.first) << c.specifier;
        EXPECT_EQ(decks[1], c.second) << c.specifier;
    }
}

// ---------------------------------------------------------------- redraw rules

TEST_F(SpecialObjects, WaveformsRedrawWhenMovedElseEvery1500Ms) {
    TablePlayer& p = song(0, 100, 20, true);
    SkinObject& local = special(valueCode("waveformlocal"), 0, 0, 200, 60);
    SkinObject& wholeTrack = special(valueCode("waveformcomplete"), 0, 0, 200, 40);
    const double stripes = p.waveform->getNbStripes();
    const double halfStripe = 100000 * 0.5 / stripes;  // ms
    EXPECT_TRUE(redrawn(local));
    EXPECT_TRUE(redrawn(wholeTrack));
    auto moveBy = [&](double ms) { p.params[PLAYERPARAM_POSITION] += ms * kRate / 1000; };
    struct Step {
        double move, wait;
        bool local, wholeTrack;
    } steps[] = {
        {1.0, 0, false, false},               // exactly 1 ms is no move
        {0.5, 0, true, false},                // 1.5 ms since the record
        {0, 1500, false, false},
        {0, 1, true, true},                   // more than 1500 ms: both record anew
        {halfStripe * 0.9, 0, true, false},
        {halfStripe * 0.2, 0, true, true},    // past half a stripe in all
    };
    for (const Step& s : steps) {
        moveBy(s.move);
        gNow += s.wait;
        EXPECT_EQ(redrawn(local), s.local) << s.move << " " << s.wait;
        EXPECT_EQ(redrawn(wholeTrack), s.wholeTrack) << s.move << " " << s.wait;
    }
    local.states[0]->mouseOver = true;  // the pointer enters
    EXPECT_TRUE(redrawn(local));
    EXPECT_FALSE(redrawn(local));
}

// The two-deck view follows both its decks and its zoom; a still view is
// redrawn only every 1500 ms (or when the pointer enters, leaves or presses).
TEST_F(SpecialObjects, BothWaveformsRedrawWhenADeckMovesOrTheZoomChangesElseEvery1500Ms) {
    TablePlayer& a = song(0, 100, 20, true);
    TablePlayer& b = song(1, 100, 30, true);
    SkinObject& o = special(valueCode("bothwaveforms"), 0, 0, 200, 60);
    EXPECT_TRUE(redrawn(o));
    struct Step {
        double moveA, moveB, zoom, wait;
        bool redraw;
    } steps[] = {
        {0, 0, 0, 0, false},      // nothing moved
        {0, 0, 0, 1499, false},
        {0, 2, 0, 0, true},       // the second deck moved
        {2, 0, 0, 0, true},       // the first one
        {0.5, 0.5, 0, 0, false},  // half a millisecond is no move
        {0, 0, 80, 0, true},      // another zoom
        {0, 0, 0, 1501, true},    // the period is over
        {0, 0, 0, 0, false},
    };
    for (const Step& s : steps) {
        a.params[PLAYERPARAM_POSITION] += s.moveA * kRate / 1000;
        b.params[PLAYERPARAM_POSITION] += s.moveB * kRate / 1000;
        if (s.zoom > 0) app->bothWaveformsZoom = s.zoom;
        gNow += s.wait;
        EXPECT_EQ(redrawn(o), s.redraw) << s.moveA << " " << s.moveB << " " << s.zoom << " " << s.wait;
    }
    o.states[0]->mouseOver = true;
    EXPECT_TRUE(redrawn(o));
    EXPECT_FALSE(redrawn(o));
}

TEST_F(SpecialObjects, ResponseRedrawsOncePerStampChange) {
    SkinObject& o = special(valueCode("equalizerresponse"), 0, 0, 100, 50);
    ASSERT_NE(app->decks[0]->effects, nullptr);
    EXPECT_TRUE(redrawn(o));
    drawnOffscreen(o);
    EXPECT_FALSE(redrawn(o));
    app->decks[0]->effects->setParameter(18, 0, 0.3);
    EXPECT_TRUE(redrawn(o));
    EXPECT_TRUE(redrawn(o));  // until it is drawn
    drawnOffscreen(o);
    EXPECT_FALSE(redrawn(o));
}

TEST_F(SpecialObjects, CoverRedrawsAtMostEvery3000MsUnlessHovered) {
    SkinObject& o = special(valueCode("songpicture"), 0, 0, 40, 40);
    EXPECT_TRUE(redrawn(o));
    struct Step {
        double wait;
        bool hover;
        bool redraw;
    } steps[] = {{1000, false, false}, {1999, false, false}, {0, true, true}, {0, true, false},
                 {2, true, true},      {100, false, true},   {100, false, false}};
    for (const Step& s : steps) {
        gNow += s.wait;
        o.states[0]->mouseOver = s.hover;
        EXPECT_EQ(redrawn(o), s.redraw) << s.wait << " " << s.hover;
    }
}

TEST_F(SpecialObjects, VstEditorAndVideoObjectsRedrawEveryFrame) {
    for (int value : {valueCode("vsteditor"), valueCode("playervideo"), valueCode("videomix")}) {
        SkinObject& o = special(value, 0, 0, 40, 40);
        for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(redrawn(o)) << value;
        drawnOffscreen(o);
        EXPECT_TRUE(redrawn(o)) << value;
    }
}

} // namespace
