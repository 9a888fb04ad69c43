// Skin windows built from window elements: layout on resize, the playlist
// window's edge pieces, icons with their fallbacks, rescaling, and
// dirty-only drawing into the persistent offscreen target compared with a
// full redraw of the same state, and the areas a dirty-only frame changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GLContext.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinDamage.h"
#include "SkinDrawTarget.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"
#include "SkinWindow.h"
#include "TestSupport.h"

namespace {

// A skin in a temporary folder whose pictures the tests write.
struct TestSkin {
    vxtest::TempDir dir;
    SkinInterface skinInterface;
    std::unique_ptr<Skin> skin;
    TestSkin() {
        skin = std::make_unique<Skin>(&skinInterface);
        skin->skinFolder = dir.path() + "/";
    }
    // Writes a BMP picture painted by the given rectangles (x1, y1, x2, y2, colour).
    void picture(const std::string& name, int w, int h, const std::vector<std::vector<int>>& rects) {
        CPicture p;
        ASSERT_TRUE(p.create(w, h));
        for (const auto& r : rects) p.fillRectangle(r[0], r[1], r[2], r[3], uint32_t(r[4]));
        ASSERT_TRUE(p.saveToBMP(dir.file(name + ".bmp")));
    }
    std::unique_ptr<SkinWindow> window(std::string text, const std::string& name = "") {
        if (name.empty()) return std::make_unique<SkinWindow>(skin.get(), &text);
        return std::make_unique<SkinWindow>(skin.get(), &text, name);
    }
};

std::string object(const std::string& name, const std::string& position, const std::string& extra = "") {
    return "<object><name>" + name + "</name><type>button</type><drawtype>101</drawtype><position>" + position +
           "</position>" + extra + "</object>";
}

struct Box {
    float x1, y1, x2, y2;
};
Box box(SkinWindow& w, const std::string& name) {
    const SkinRect* r = w.getObject(name)->rect;
    return {r->x1, r->y1, r->x2, r->y2};
}

TEST(SkinWindowLayout, PercentagesLinksAndSizes) {
    TestSkin t;
    auto w = t.window("<name>main</name><startposition_1><width>300</width><height>200</height></startposition_1>"
                      "<startposition_3><width>400</width><height>250</height><minwidth>50</minwidth></startposition_3>" +
                      object("corner", "<xprcnt>100</xprcnt><yprcnt>100</yprcnt><width>-15</width><height>-15</height>") +
                      object("twice", "<xprcnt>50</xprcnt><width>10</width><height>5</height>") +
                      object("right", "<x>20</x><width>30</width><height>10</height><linkleft>rightside</linkleft>") +
                      object("bottom", "<y>10</y><width>30</width><height>10</height><linktop>bottomside</linktop>") +
                      object("anchor", "<x>40</x><y>40</y><width>20</width><height>20</height>") +
                      object("follower", "<x>5</x><y>45</y><width>10</width><height>10</height><linkleft>anchor</linkleft>") +
                      object("squeezed", "<x>0</x><y>100</y><width>10</width><height>30</height>"
                                         "<linkbottom>anchor</linkbottom>"));
    EXPECT_EQ(w->name, "main");
    EXPECT_EQ(w->width, 400); // the larger slot wins
    EXPECT_EQ(w->height, 250);
    EXPECT_EQ(w->minWidth, 50);
    struct Case {
        const char* name;
        Box expected;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const Box b = box(*w, c.name);
            EXPECT_FLOAT_EQ(b.x1, c.expected.x1) << c.name << " at " << w->width;
            EXPECT_FLOAT_EQ(b.y1, c.expected.y1) << c.name;
            EXPECT_FLOAT_EQ(b.x2, c.expected.x2) << c.name;
            EXPECT_FLOAT_EQ(b.y2, c.expected.y2) << c.name;
        }
    };
    check({{"corner", {385, 235, 400, 250}},   // the 15 px at the right and bottom edges
           {"twice", {200, 0, 220, 5}},        // right = left + 2 x WIDTH
           {"right", {350, 0, 380, 10}},       // 20 from the right edge
           {"bottom", {0, 230, 30, 240}},      // 10 from the bottom
           {"follower", {65, 45, 75, 55}},     // 5 right of the anchor
           {"squeezed", {0, 100, 10, 100}}});  // a bottom link that would go negative
    w->getObject("anchor")->rect->x2 = 100; // the anchor moves: the follower follows
    w->resize(600, 300);
    check({{"corner", {585, 285, 600, 300}},
           {"right", {550, 0, 580, 10}},
           {"bottom", {0, 280, 30, 290}},
           {"follower", {105, 45, 115, 55}}});
    w->resize(0, 0);
    EXPECT_EQ(w->width, 1);
    EXPECT_EQ(w->height, 1);

    auto plain = t.window(object("first", "<x>1</x>"));
    EXPECT_EQ(plain->width, 100);
    EXPECT_EQ(plain->height, 100);
    EXPECT_EQ(plain->name, "first"); // no own name: the first anywhere
    auto named = t.window(object("first", "<x>1</x>"), "player");
    EXPECT_EQ(named->name, "player");
}

TEST(SkinWindowLayout, PresetsTabsAndRescaling) {
    TestSkin t;
    std::string text = "<name>fx</name><presets><preset><name>knob</name><type>knob</type></preset></presets>"
                       "<tabs><tab><name>a</name>" + object("inTab", "<x>2</x><width>4</width><height>4</height>") +
                       "</tab></tabs>" +
                       object("top", "<x>10</x><y>20</y><width>30</width><height>40</height><xprcnt>10</xprcnt>") +
                       "<startposition_2><x>7</x><y>9</y><width>200</width><height>100</height>"
                       "<minwidth>20</minwidth><minheight>10</minheight></startposition_2>";
    SkinWindow w(t.skin.get(), &text);
    EXPECT_EQ(text.find("<presets>"), std::string::npos); // cut out of the text
    EXPECT_EQ(text.find("<tabs>"), std::string::npos);
    ASSERT_EQ(w.presets.size(), 1u);
    ASSERT_EQ(w.tabGroups.size(), 2u);
    EXPECT_NE(w.getObject("inTab"), nullptr);
    EXPECT_EQ(w.ownTab()->objects.size(), 1u);

    const Box before = box(w, "top");
    w.resizeObjects(2.0);
    EXPECT_EQ(w.width, 400);
    EXPECT_EQ(w.height, 200);
    EXPECT_EQ(w.minWidth, 40);
    EXPECT_EQ(w.minHeight, 20);
    EXPECT_EQ(w.states[1].posX, 14);
    EXPECT_EQ(w.states[1].posY, 18);
    const SkinRect* r = w.getObject("top")->rect;
    EXPECT_FLOAT_EQ(r->xPrcnt, 0.1f); // percentages stay
    EXPECT_FLOAT_EQ(r->x1, 40);       // 10 % of the doubled width
    EXPECT_FLOAT_EQ(r->y1, before.y1 * 2);
    EXPECT_FLOAT_EQ(r->height, 80);
    EXPECT_FLOAT_EQ(w.getObject("inTab")->rect->x2, 12);
    w.resizeObjects(2.0); // the same scale: nothing
    EXPECT_EQ(w.width, 400);
}

TEST(SkinWindowParts, PlaylistEdgesAndIcons) {
    TestSkin t;
    // "pl": each default region its own colour.
    t.picture("pl", 120, 40,
              {{0, 0, 79, 17, 0x0000FF},   {0, 17, 20, 37, 0x00FF00}, {81, 0, 114, 17, 0xFF0000},
               {81, 17, 86, 37, 0xFFFF00}, {26, 17, 59, 21, 0x00FFFF}});
    t.picture("icons", 32, 16, {{0, 0, 16, 16, 0x0000FF}, {16, 0, 32, 16, 0x00FF00}});
    t.skin->imageElements.clear();
    auto w = t.window("<startposition_1><width>200</width><height>100</height></startposition_1>"
                      "<window-background-color><r>10</r></window-background-color>",
                      "playlist");
    // Six pieces, no right-top or left-bottom corner; the bottom piece is object 0.
    ASSERT_EQ(w->ownTab()->objects.size(), 6u);
    const SkinObject* bottom = w->ownTab()->objects[0];
    EXPECT_EQ(bottom->linkTop, 4);
    EXPECT_FLOAT_EQ(bottom->rect->widthPrcnt, 1.0f);
    EXPECT_EQ(bottom->additionalPics[0]->rect->x1, 26);
    EXPECT_TRUE(bottom->opaque);
    const SkinObject* corner = w->ownTab()->objects[5]; // the top-left corner, drawn last
    EXPECT_EQ(corner->rect->width, 79);
    EXPECT_EQ(corner->rect->height, 17);

    // Icons only when the text holds "<icon" (capitals too), with fallbacks.
    const std::string fileIcon = "<ICON-FILE><file>icons</file></ICON-FILE>";
    auto withIcons = t.window(fileIcon + "<ICON-FOLDER-CLOSED><file>icons</file></ICON-FOLDER-CLOSED>", "lists");
    ASSERT_NE(withIcons->icons[ICON_FILE], nullptr);
    EXPECT_EQ(withIcons->icons[ICON_FILE_VIDEO], withIcons->icons[ICON_FILE]);
    EXPECT_EQ(withIcons->icons[ICON_FILE_KARAOKE], withIcons->icons[ICON_FILE]);
    EXPECT_EQ(withIcons->icons[ICON_FILE_PLAYED], nullptr);
    EXPECT_EQ(withIcons->icons[ICON_FILE_VIDEO_PLAYED], nullptr);
    EXPECT_EQ(withIcons->icons[ICON_SMARTLIST_AUTOPLAY], withIcons->icons[ICON_FOLDER_CLOSED]);
    EXPECT_EQ(withIcons->icons[ICON_SMARTLIST_OPEN], nullptr);
    auto without = t.window("<icons>none</icons>", "plain");
    for (SkinImageRef* icon : without->icons) EXPECT_EQ(icon, nullptr);
}

// The changed areas: close rectangles that add little area become one, far
// ones stay apart, the list keeps its limit, and whatever was added stays
// covered.
TEST(SkinDamageList, MergesCloseRectanglesKeepsItsLimitAndCoversEverything) {
    struct Case {
        size_t limit;
        std::vector<SkinDamage::tRect> added;
        size_t rects;
    } cases[] = {
        {12, {{0, 0, 10, 10}, {12, 0, 22, 10}}, 1},               // side by side, 2 apart
        {12, {{0, 0, 10, 10}, {100, 100, 110, 110}}, 2},          // far apart
        {12, {{0, 0, 10, 100}, {0, 104, 100, 110}}, 2},           // close, but their union is mostly empty
        {12, {{0, 0, 10, 10}, {5, 5, 8, 8}}, 1},                  // inside
        {12, {{10, 10, 0, 0}, {3, 3, 3, 9}}, 1},                  // corners in any order; an empty one is dropped
        {2, {{0, 0, 1, 1}, {50, 0, 51, 1}, {100, 0, 101, 1}}, 2}, // the limit merges the closest pair
    };
    for (const Case& c : cases) {
        SkinDamage damage(c.limit);
        for (const SkinDamage::tRect& r : c.added) damage.add(r.x1, r.y1, r.x2, r.y2);
        EXPECT_EQ(damage.rects().size(), c.rects) << c.limit << " " << c.added.size();
        for (const SkinDamage::tRect& r : c.added) {
            if (r.x1 == r.x2 || r.y1 == r.y2) continue;
            bool covered = false;
            for (const SkinDamage::tRect& d : damage.rects())
                covered = covered || (d.x1 <= std::min(r.x1, r.x2) && d.y1 <= std::min(r.y1, r.y2) &&
                                      d.x2 >= std::max(r.x1, r.x2) && d.y2 >= std::max(r.y1, r.y2));
            EXPECT_TRUE(covered) << r.x1 << " " << r.y1;
        }
    }
    SkinDamage all;
    all.add(0, 0, 5, 5);
    all.addAll();
    all.add(1, 1, 2, 2);
    EXPECT_TRUE(all.all());
    EXPECT_TRUE(all.rects().empty());
}

// GL drawing: the persistent target, dirty-only frames and full redraws.
class ValueSkin : public SkinInterface {
public:
    std::map<std::string, bool> on;
    bool getValueBool(int, const std::string* specifier, int, SkinWindow*) override {
        return specifier && on[*specifier];
    }
    std::string getValueStr(int, const std::string* specifier, int) override {
        return specifier && on[*specifier] ? "ON AIR" : "off";
    }
    // The objects drawn (dirty when asked to draw), by name.
    std::set<std::string> drawn;
    void drawObject(CPicture* target, SkinObject* object, int player, SkinWindow* window) override {
        if (object->states[player]->dirty) drawn.insert(object->name);
        SkinInterface::drawObject(target, object, player, window);
    }
};

class WindowDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        GLContext::installPictureHooks();
        ASSERT_TRUE(gl.create(8, 8)) << gl.error();
        ASSERT_TRUE(gl.makeCurrent());
    }
    GLContext gl;
};

std::string buttonsWindow(const std::string& background) {
    std::string text = background;
    for (int i = 0; i < 6; ++i) {
        const int x = 10 + i * 30;
        text += "<object><name>b" + std::to_string(i) + "</name><type>button</type><drawtype>2</drawtype>"
                "<valuespecifier>" + std::to_string(i) + "</valuespecifier><position><x>" + std::to_string(x) +
                "</x><y>10</y><width>24</width><height>24</height></position></object>";
    }
    // Two overlapping buttons: changing one redraws both.
    text += "<object><name>under</name><type>button</type><drawtype>2</drawtype><valuespecifier>u</valuespecifier>"
            "<position><x>10</x><y>50</y><width>40</width><height>30</height></position></object>"
            "<object><name>over</name><type>button</type><drawtype>2</drawtype><valuespecifier>o</valuespecifier>"
            "<position><x>30</x><y>60</y><width>40</width><height>30</height></position></object>";
    return text;
}

TEST_F(WindowDrawing, DirtyFramesEqualFullRedraws) {
    TestSkin t;
    t.picture("bg", 200, 100, {{0, 0, 100, 100, 0x336699}, {100, 0, 200, 100, 0x996633}, {0, 90, 200, 100, 0x00AA00}});
    for (const std::string& background : {std::string("<background>bg</background>"),
                                          std::string("<window-background-color><r>40</r><g>50</g><b>60</b>"
                                                      "</window-background-color><startposition_1><width>200</width>"
                                                      "<height>100</height></startposition_1>")}) {
        ValueSkin incremental, reference;
        Skin skinA(&incremental), skinB(&reference);
        skinA.skinFolder = skinB.skinFolder = t.dir.path() + "/";
        std::string textA = buttonsWindow(background), textB = textA;
        SkinWindow a(&skinA, &textA, "main"), b(&skinB, &textB, "main");
        ASSERT_EQ(a.width, 200);
        ASSERT_TRUE(a.draw(0)); // the first frame is a full one
        a.draw(0);              // the first comparison takes the values as last drawn
        const std::vector<uint8_t> first = a.drawTarget(0)->readPixels();
        EXPECT_FALSE(a.draw(0)); // nothing changed: nothing drawn
        EXPECT_EQ(a.drawTarget(0)->readPixels(), first);

        // A run of value changes, each followed by a dirty-only frame.
        const std::vector<std::vector<std::string>> runs = {{"1"}, {"1", "4"}, {"4", "u"}, {"o"}, {}, {"0", "5", "u", "o"}};
        std::vector<uint8_t> lastFrame = first;
        for (const auto& run : runs) {
            incremental.on.clear();
            for (const std::string& key : run) incremental.on[key] = true;
            const bool drew = a.draw(0);
            const std::vector<uint8_t> now = a.drawTarget(0)->readPixels();
            // The same state drawn from scratch.
            reference.on = incremental.on;
            b.setDirty(0, false);
            ASSERT_TRUE(b.draw(0));
            EXPECT_EQ(now, b.drawTarget(0)->readPixels()) << background.substr(0, 12) << " run of " << run.size();
            // Pixels outside the changed buttons stay as they were.
            const uint8_t* p = now.data();
            EXPECT_EQ(std::memcmp(p + (size_t(95) * 200 + 150) * 4, lastFrame.data() + (size_t(95) * 200 + 150) * 4, 4), 0);
            if (!drew) {
                EXPECT_EQ(now, lastFrame);
            }
            lastFrame = now;
        }
    }
}

// A small object that changes on a large one (a lamp on a panel): the
// engine marks the panel and everything on it dirty, but only the lamp's
// area is drawn again and reported as changed, and the objects on the panel
// away from it are not drawn at all; when a text on the panel changes too,
// the panel is drawn again under it (a text blends over what is below). The
// frame equals a full redraw of the same state, at zoom 1 and zoomed, and
// the next frame without a change draws nothing.
TEST_F(WindowDrawing, AChangeOnAPanelRedrawsOnlyItsOwnArea) {
    TestSkin t;
    auto square = [](const std::string& name, int x, int y, int w, int h) {
        return "<object><name>" + name + "</name><type>button</type><drawtype>2</drawtype><valuespecifier>" + name +
               "</valuespecifier><position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) +
               "</y><width>" + std::to_string(w) + "</width><height>" + std::to_string(h) + "</height></position>"
               "</object>";
    };
    const std::string text = "<window-background-color><r>40</r><g>50</g><b>60</b></window-background-color>"
                             "<startposition_1><width>200</width><height>100</height></startposition_1>" +
                             square("panel", 10, 10, 180, 80) + square("lamp", 20, 20, 24, 24) +
                             square("k1", 60, 20, 24, 24) +
                             "<object><name>k2</name><type>text</type><drawtype>0</drawtype><valuespecifier>k2"
                             "</valuespecifier><color><r>255</r><g>255</g><b>255</b></color><position><x>100</x>"
                             "<y>20</y><width>24</width><height>24</height></position></object>";
    for (const double zoom : {1.0, 1.5}) {
        ValueSkin incremental, reference;
        Skin skinA(&incremental), skinB(&reference);
        std::string textA = text, textB = text;
        SkinWindow a(&skinA, &textA, "main"), b(&skinB, &textB, "main");
        a.displayZoom = b.displayZoom = zoom;
        ASSERT_TRUE(a.draw(0));
        a.draw(0);
        for (const std::vector<std::string>& on : std::vector<std::vector<std::string>>{{"lamp"}, {}, {"lamp", "k2"}}) {
            incremental.on.clear();
            for (const std::string& key : on) incremental.on[key] = true;
            incremental.drawn.clear();
            ASSERT_TRUE(a.draw(0));
            const std::set<std::string> drawn = incremental.drawn;
            // Both changed: the panel meets both, so their areas are one (k1 lies in it).
            EXPECT_EQ(drawn, (on.size() == 2 ? std::set<std::string>{"panel", "lamp", "k1", "k2"}
                                              : std::set<std::string>{"panel", "lamp"}))
                << zoom << " " << on.size();
            ASSERT_FALSE(a.damage[0].all());
            ASSERT_FALSE(a.damage[0].rects().empty());
            // Within the changed squares (the lamp, or the lamp to k2 when
            // both change: the panel under both is drawn between them) and
            // the clip margin, never the panel's whole height.
            const float right = incremental.on["k2"] ? 128 : 48;
            for (const SkinDamage::tRect& r : a.damage[0].rects())
                EXPECT_TRUE(r.x1 >= 16 && r.y1 >= 16 && r.x2 <= right && r.y2 <= 48)
                    << zoom << ": " << r.x1 << " " << r.y1 << " " << r.x2 << " " << r.y2;
            reference.on = incremental.on;
            b.setDirty(0, false);
            ASSERT_TRUE(b.draw(0));
            EXPECT_EQ(a.drawTarget(0)->readPixels(), b.drawTarget(0)->readPixels()) << zoom << " " << on.size();
            EXPECT_FALSE(a.draw(0)) << "objects left dirty after " << on.size();
        }
    }
}

// Gathered blits: a frame sends the blits of one picture together, and a
// later blit joins an earlier batch only when nothing queued after that
// batch overlaps it. The expected frame is painted here object by object.
// The row holds the case the join must catch: P, then Q, then P apart from
// Q (it joins the first P), then P over Q (joining the first P would draw
// it under Q).
TEST_F(WindowDrawing, GatheredBlitsKeepTheDrawingOrder) {
    TestSkin t;
    const uint32_t halves[2][2] = {{0xC02010, 0x10C020}, {0x2010C0, 0xA0A0A0}};
    t.picture("p", 20, 10, {{0, 0, 10, 10, int(halves[0][0])}, {10, 0, 20, 10, int(halves[0][1])}});
    t.picture("q", 20, 10, {{0, 0, 10, 10, int(halves[1][0])}, {10, 0, 20, 10, int(halves[1][1])}});
    struct Placed {
        int x, y, picture;
    };
    std::vector<Placed> placed = {{10, 10, 0}, {40, 10, 1}, {100, 10, 0}, {45, 14, 0}, // the row
                                  {10, 30, 0}, {16, 33, 1}, {22, 36, 0}, {28, 32, 1}, {13, 34, 0}, {19, 25, 1}};
    for (int i = 0; i < 12; ++i) placed.push_back({140 + i * 21, 30 + (i % 3) * 6, i % 2});
    placed.push_back({161, 33, 0}); // over the second and third of those
    const int W = 420, H = 60;
    std::string text = "<window-background-color><r>40</r><g>50</g><b>60</b></window-background-color>"
                       "<startposition_1><width>420</width><height>60</height></startposition_1>";
    for (size_t i = 0; i < placed.size(); ++i)
        text += "<object><name>o" + std::to_string(i) + "</name><type>button</type><drawtype>0</drawtype>"
                "<additionalpic_3><file>" + std::string(placed[i].picture ? "q" : "p") +
                "</file></additionalpic_3><position><x>" + std::to_string(placed[i].x) + "</x><y>" +
                std::to_string(placed[i].y) + "</y><width>20</width><height>10</height></position></object>";
    auto w = t.window(text, "main");
    const long callsBefore = CPicture::blitDrawCalls;
    ASSERT_TRUE(w->draw(0));
    const long calls = CPicture::blitDrawCalls - callsBefore;
    const std::vector<uint8_t> frame = w->drawTarget(0)->readPixels();
    ASSERT_EQ(frame.size(), size_t(W) * H * 4);

    std::vector<uint32_t> expected(size_t(W) * H, 0x3C3228); // colour words 0x00BBGGRR: blue 60, green 50, red 40
    for (const Placed& p : placed)
        for (int y = p.y; y < p.y + 10; ++y)
            for (int x = p.x; x < p.x + 20; ++x) expected[size_t(y) * W + size_t(x)] = halves[p.picture][x - p.x >= 10];
    int wrong = 0;
    std::string first;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* b = &frame[(size_t(y) * W + size_t(x)) * 4];
            const uint32_t got = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2]);
            if (got == expected[size_t(y) * W + size_t(x)]) continue;
            if (wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
        }
    EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first;
    EXPECT_LT(calls, long(placed.size()) / 2) << placed.size() << " blits of two pictures";
}

// Values for the mixed window below: numbers by specifier, switches on.
class MixedValues : public SkinInterface {
public:
    std::map<std::string, bool> on;
    std::map<std::string, double> numbers;
    int generation = 0;
    bool getValueBool(int, const std::string* specifier, int, SkinWindow*) override {
        return specifier && on[*specifier];
    }
    std::string getValueStr(int, const std::string* specifier, int) override {
        return "T" + (specifier ? *specifier : std::string()) + " " + std::to_string(generation);
    }
    double getValueDblRelative(int, const std::string* specifier, int) override {
        return specifier ? numbers[*specifier] : 0;
    }
    double getValueDbl(int value, const std::string* specifier, int player) override {
        return getValueDblRelative(value, specifier, player);
    }
};

// A window of every kind of drawing drawn with its drawing gathered (blits in
// batches, the background cleared) and with every blit and fill sent as it
// comes: texts (premultiplied), generated buttons (fill batches
// and captions), bars, line and picture knobs, LED bars, and opaque, holed
// and soft-alpha picture buttons in rows and in overlapping stacks, over
// fills. Full frames and dirty-only frames after value changes give the same
// pixels both ways, at zoom 1 and zoomed; and the gathered frame sends far
// fewer blit draw calls.
TEST_F(WindowDrawing, GatheredBlitsDrawWhatSingleBlitsDraw) {
    TestSkin t;
    t.picture("opaque", 24, 12, {{0, 0, 12, 12, 0x3060C0}, {12, 0, 24, 12, 0xE0E0E0}, {4, 4, 8, 8, 0x102030}});
    t.picture("knob", 24, 24, {{0, 0, 24, 24, 0x406080}, {10, 0, 14, 12, 0xFFFFFF}});
    t.picture("leds", 30, 10, {{0, 0, 10, 10, 0x00FF00}, {20, 0, 30, 10, 0x004000}});
    for (const char* name : {"holes", "soft"}) {
        CPicture p;
        ASSERT_TRUE(p.create(24, 12));
        p.fillRectangle(0, 0, 24, 12, 0, 0);
        p.fillRectangle(2, 2, 22, 10, 0xC08040, 255);
        p.fillRectangle(6, 0, 18, 12, 0x40A0F0, std::string(name) == "soft" ? 128 : 255);
        p.fillRectangle(10, 4, 14, 8, 0xFFFFFF, std::string(name) == "soft" ? 40 : 0);
        p.mode = std::string(name) == "soft" ? TRANSPARENCY_ALPHA : TRANSPARENCY_HOLES;
        ASSERT_TRUE(p.saveToBMP(t.dir.file(std::string(name) + ".bmp")));
    }
    auto pos = [](double x, double y, int w, int h) {
        return "<position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" +
               std::to_string(w) + "</width><height>" + std::to_string(h) + "</height></position>";
    };
    std::string text = "<window-background-color><r>30</r><g>30</g><b>40</b></window-background-color>"
                       "<startposition_1><width>320</width><height>420</height></startposition_1>";
    // Large arrow buttons in a stack: each paints a batch of fills into a
    // scratch picture, more of them than the scratch pictures kept, so a
    // scratch picture is painted again while its last blit may wait in a
    // batch.
    for (int i = 0; i < 10; ++i)
        text += "<object><name>A" + std::to_string(i) + "</name><type>button</type><drawtype>7</drawtype>"
                "<color2><r>" + std::to_string(25 * i) + "</r><g>90</g><b>20</b></color2><color3><r>10</r><g>20</g><b>" +
                std::to_string(250 - 20 * i) + "</b></color3>" + pos(4 + i * 12, 170 + i * 4, 200, 200) + "</object>";
    for (int i = 0; i < 6; ++i) // texts, two of them over picture buttons drawn later
        text += "<object><type>text</type><drawtype>1</drawtype><color><r>255</r><g>" + std::to_string(40 * i) +
                "</g><b>200</b></color><valuespecifier>t" + std::to_string(i) + "</valuespecifier>" +
                pos(4 + (i % 3) * 62, 4 + (i / 3) * 16, 60, 14) + "</object>";
    for (int i = 0; i < 4; ++i)
        text += "<object><name>B" + std::to_string(i) + "</name><type>button</type><drawtype>5</drawtype>"
                "<valuespecifier>b" + std::to_string(i) + "</valuespecifier>" + pos(190 + (i % 2) * 64, 4 + (i / 2) * 20, 60, 18) +
                "</object>";
    const char* sheets[3] = {"opaque", "holes", "soft"};
    for (int i = 0; i < 24; ++i) // rows and a stack of the three pictures
        text += "<object><type>button</type><drawtype>0</drawtype><additionalpic_3><file>" + std::string(sheets[i % 3]) +
                "</file></additionalpic_3>" +
                (i < 12 ? pos(4 + i * 26, 50, 24, 12) : pos(20 + (i - 12) * 7, 10 + (i % 4) * 3, 24, 12)) + "</object>";
    text += "<object><name>panel</name><type>button</type><drawtype>101</drawtype><color><r>90</r></color>" +
            pos(4, 70, 150, 40) + "</object>";
    for (int i = 0; i < 10; ++i) // over the panel, and a fill over some of them
        text += "<object><type>button</type><drawtype>0</drawtype><additionalpic_3><file>" + std::string(sheets[i % 3]) +
                "</file></additionalpic_3>" + pos(8 + i * 13, 74 + (i % 2) * 8, 24, 12) + "</object>";
    text += "<object><name>cover</name><type>button</type><drawtype>2</drawtype><valuespecifier>c</valuespecifier>" +
            pos(40, 72, 30, 30) + "</object>";
    for (int i = 0; i < 3; ++i)
        text += "<object><type>slider</type><drawtype>0</drawtype><valuespecifier>s" + std::to_string(i) +
                "</valuespecifier><color><g>200</g></color>" + pos(160, 70 + i * 14, 100, 10) + "</object>";
    for (int i = 0; i < 3; ++i)
        text += "<object><type>slider</type><drawtype>10</drawtype><valuespecifier>l" + std::to_string(i) +
                "</valuespecifier><additionalpic_1><name>led</name></additionalpic_1>" + pos(160, 112 + i * 12, 100, 10) +
                "</object>";
    for (int i = 0; i < 4; ++i)
        text += "<object><type>knob</type><drawtype>" + std::to_string(i < 2 ? 0 : 1) + "</drawtype><valuespecifier>k" +
                std::to_string(i) + "</valuespecifier><additionalpic_1><file>knob</file></additionalpic_1>"
                "<color><r>255</r></color>" + pos(270 + (i % 2) * 26, 70 + (i / 2) * 26, 24, 24) + "</object>";
    const std::string ledElement =
        "<name>led</name><position><x>0</x><y>0</y><width>10</width><height>10</height></position>";

    for (const double zoom : {1.0, 1.5}) {
        MixedValues gatheredValues, singleValues;
        Skin skinA(&gatheredValues), skinB(&singleValues);
        skinA.skinFolder = skinB.skinFolder = t.dir.path() + "/";
        skinA.imageElements.push_back(new SkinImageRef(skinA.loadPicture("leds"), &ledElement));
        skinB.imageElements.push_back(new SkinImageRef(skinB.loadPicture("leds"), &ledElement));
        std::string textA = text, textB = text;
        SkinWindow a(&skinA, &textA, "main"), b(&skinB, &textB, "main");
        a.displayZoom = b.displayZoom = zoom;
        // Value changes, each followed by a dirty-only frame in the gathered
        // window; the first run is the full frame. The line knobs keep their
        // value: a smoothed line reaches a pixel beyond its object, which a
        // dirty-only frame does not restore (so that frame differs from a
        // full one however the blits are sent).
        const std::vector<std::vector<std::string>> runs = {{}, {"b1", "c"}, {"s1", "l2", "k3"}, {"t4", "b0"}, {}};
        for (size_t run = 0; run < runs.size(); ++run) {
            for (MixedValues* v : {&gatheredValues, &singleValues}) {
                v->on.clear();
                v->numbers.clear();
                v->generation = int(run) % 3 == 0 ? 0 : 1;
                for (const std::string& key : runs[run]) {
                    v->on[key] = true;
                    v->numbers[key] = 0.3 + 0.1 * double(run);
                }
            }
            const long before = CPicture::blitDrawCalls;
            ASSERT_TRUE(a.draw(0));
            const long gatheredCalls = CPicture::blitDrawCalls - before;
            CPicture::setGathering(false);
            b.setDirty(0, false);
            const long beforeSingle = CPicture::blitDrawCalls;
            const bool drawn = b.draw(0);
            const long singleCalls = CPicture::blitDrawCalls - beforeSingle;
            CPicture::setGathering(true);
            ASSERT_TRUE(drawn);
            const std::vector<uint8_t> gathered = a.drawTarget(0)->readPixels(), single = b.drawTarget(0)->readPixels();
            ASSERT_EQ(gathered.size(), single.size());
            size_t differ = 0, firstAt = 0;
            for (size_t i = 0; i < gathered.size(); i += 4)
                if (std::memcmp(&gathered[i], &single[i], 4) != 0 && differ++ == 0) firstAt = i / 4;
            EXPECT_EQ(differ, 0u) << "zoom " << zoom << ", run " << run << ": first at x "
                                  << firstAt % size_t(a.drawTarget(0)->width()) << " y "
                                  << firstAt / size_t(a.drawTarget(0)->width());
            if (run == 0) {
                // 34 picture buttons of three pictures and 30 LEDs of one
                // among them: most of those join batches.
                EXPECT_LE(gatheredCalls, singleCalls - 30) << "zoom " << zoom;
            }
            a.draw(0); // the next comparison starts from the values as last drawn
        }
    }
}

TEST_F(WindowDrawing, TargetFollowsTheSizeAndZoom) {
    TestSkin t;
    auto w = t.window("<startposition_1><width>64</width><height>32</height></startposition_1>", "main");
    ASSERT_TRUE(w->draw(0));
    EXPECT_EQ(w->drawTarget(0)->width(), 64);
    w->displayZoom = 2.0;
    ASSERT_TRUE(w->draw(0)); // a new surface is drawn whole
    EXPECT_EQ(w->drawTarget(0)->width(), 128);
    EXPECT_EQ(w->drawTarget(0)->height(), 64);
    w->resize(80, 40);
    ASSERT_TRUE(w->draw(0));
    EXPECT_EQ(w->drawTarget(0)->width(), 160);
    EXPECT_EQ(w->drawTargets[0]->width, 80);
    EXPECT_EQ(w->drawTarget(1), nullptr);
}

} // namespace
