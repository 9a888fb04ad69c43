// Skin windows built from window elements: layout on resize, the playlist
// window's edge pieces, icons with their fallbacks, rescaling, and
// dirty-only drawing into the persistent offscreen target compared with a
// full redraw of the same state, and the areas a dirty-only frame changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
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
// area is drawn again and reported as changed; when a text on the panel
// changes too, the panel is drawn again under it (a text blends over what is
// below). The frame equals a full redraw of the same state, at zoom 1 and
// zoomed.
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
            ASSERT_TRUE(a.draw(0));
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
