// Positions, colours and picture references read from skin-file text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Picture.h"
#include "SkinColor.h"
#include "SkinImageRef.h"
#include "SkinRect.h"

namespace {

struct RectCase {
    const char* position;
    float x1, x2, y1, y2, width, height;
    float baseX, baseWidth;
    int direction;
};

TEST(SkinRect, PositionElementCases) {
    const RectCase cases[] = {
        // x2 read only when the width is 0; swapped edges are put in order
        {"<x>10</x><x2>40</x2><height>5</height>", 10, 40, 0, 5, 30, 5, 10, 30, 0},
        {"<x>40</x><X2>10</X2><height>5</height>", 10, 40, 0, 5, 30, 5, 10, 30, 0},
        {"<x>10</x><width>0</width><x2>-5</x2>", 10, 10, 0, 0, 0, 0, 10, 0, 1},
        {"<x>10</x>", 10, 10, 0, 0, 0, 0, 10, 0, 1},
        // a negative width: the far edge lies left, the width becomes 0
        {"<x>50</x><width>-15</width>", 50, 35, 0, 0, 0, 0, 50, -15, 1},
        {"<x>5</x><width>20</width><x2>100</x2>", 5, 25, 0, 0, 20, 0, 5, 20, 0},
        // fractions dropped
        {"<X>12.7</X><Y>3.9</Y><width>8</width><height>8</height>", 12, 20, 3, 11, 8, 8, 12, 8, 1},
        // vertical extent from y2, direction by the size and by the text
        {"<y>30</y><y2>10</y2><width>5</width>", 0, 5, 10, 30, 5, 20, 0, 5, 1},
        {"<width>80</width><height>20</height>", 0, 80, 0, 20, 80, 20, 0, 80, 0},
        {"<width>20</width><height>20</height>", 0, 20, 0, 20, 20, 20, 0, 20, 1},
        {"<width>20</width><height>80</height><direction>Horizontal</direction>", 0, 20, 0, 80, 20, 80, 0, 20, 0},
        {"<width>80</width><height>20</height><direction>up</direction>", 0, 80, 0, 20, 80, 20, 0, 80, 1},
        {"", 0, 0, 0, 0, 0, 0, 0, 0, 1},
        // numbers beyond the bounds of reading are held at them (2^20 pixels)
        {"<x>3333333335</x><height>1</height>", 1048576, 1048576, 0, 1, 0, 1, 1048576, 0, 1},
        {"<x>-99999999999</x><width>3333333335</width>", -1048576, 0, 0, 0, 1048576, 0, -1048576, 1048576, 0},
        {"<x2>3333333335</x2><y2>2000000</y2>", 0, 1048576, 0, 1048576, 1048576, 1048576, 0, 1048576, 1},
    };
    for (const RectCase& c : cases) {
        const std::string text = c.position;
        const SkinRect r(&text);
        SCOPED_TRACE(c.position);
        EXPECT_EQ(r.x1, c.x1);
        EXPECT_EQ(r.x2, c.x2);
        EXPECT_EQ(r.y1, c.y1);
        EXPECT_EQ(r.y2, c.y2);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.baseX, c.baseX);
        EXPECT_EQ(r.baseWidth, c.baseWidth);
        EXPECT_EQ(r.direction, c.direction);
    }
}

TEST(SkinRect, PercentagesAndBases) {
    const std::string text = "<widthprcnt>50</widthprcnt><xprcnt>0</xprcnt><yprcnt>100</yprcnt>"
                             "<width>-15</width><height>-15</height>";
    const SkinRect r(&text);
    EXPECT_FLOAT_EQ(r.widthPrcnt, 0.5f);
    EXPECT_EQ(r.xPrcnt, 0.0f); // 0 is set: only negative means not set
    EXPECT_FLOAT_EQ(r.yPrcnt, 1.0f);
    EXPECT_FLOAT_EQ(r.heightPrcnt, -0.01f);
    EXPECT_EQ(r.baseWidth, -15);
    EXPECT_EQ(r.baseHeight, -15);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);

    // Percentages beyond +-10000 % are held there (a large negative one is
    // still not set).
    const std::string huge = "<widthprcnt>1e39</widthprcnt><xprcnt>-1e39</xprcnt><yprcnt>20000</yprcnt>";
    const SkinRect held(&huge);
    EXPECT_EQ(held.widthPrcnt, 100.0f);
    EXPECT_EQ(held.xPrcnt, -100.0f);
    EXPECT_EQ(held.yPrcnt, 100.0f);

    const SkinRect empty(nullptr);
    for (float p : {empty.widthPrcnt, empty.heightPrcnt, empty.xPrcnt, empty.yPrcnt}) EXPECT_FLOAT_EQ(p, -0.01f);

    const SkinRect plain;
    EXPECT_EQ(plain.widthPrcnt, -1);
    EXPECT_EQ(plain.direction, 0);
    EXPECT_EQ(plain.baseWidth, 0);

    // initFromRect copies everything but the direction.
    SkinRect copy;
    copy.direction = 0;
    const std::string vertical = "<x>3</x><width>4</width><height>9</height>";
    const SkinRect source(&vertical);
    copy.initFromRect(&source);
    EXPECT_EQ(copy.x2, 7);
    EXPECT_EQ(copy.height, 9);
    EXPECT_EQ(copy.direction, 0);
}

SkinRect box(float x1, float y1, float x2, float y2) {
    SkinRect r;
    r.x1 = x1;
    r.y1 = y1;
    r.x2 = x2;
    r.y2 = y2;
    return r;
}

TEST(SkinRect, OverlapAndContainment) {
    const SkinRect a = box(0, 0, 10, 10);
    const SkinRect right = box(10, 0, 20, 10);  // shares an edge
    const SkinRect below = box(0, 10, 10, 20);
    const SkinRect cross = box(9, 9, 12, 12);
    const SkinRect inner = box(1, 1, 9, 9);
    const SkinRect edgeInner = box(0, 1, 9, 9);
    EXPECT_FALSE(a.hasOverlapWith(&right));
    EXPECT_FALSE(right.hasOverlapWith(&a));
    EXPECT_FALSE(a.hasOverlapWith(&below));
    EXPECT_TRUE(a.hasOverlapWith(&cross));
    EXPECT_TRUE(cross.hasOverlapWith(&a));
    EXPECT_TRUE(inner.isContainedIn(&a));
    EXPECT_FALSE(a.isContainedIn(&a));
    EXPECT_FALSE(edgeInner.isContainedIn(&a));
    EXPECT_FALSE(a.isContainedIn(&inner));
}

TEST(SkinColor, ColourElements) {
    struct Case {
        const char* text;
        const char* name;
        uint32_t color;
    };
    const Case cases[] = {
        {"<name>Accent</name><r>255</r><g>128</g><b>0</b>", "Accent", 0x0080FFu},
        {"<NAME>Blue</NAME><B>255</B>", "Blue", 0xFF0000u},
        {"<r>256</r>", "", 0x100u},                 // red spills into green
        {"<r>-1</r>", "", 0xFFFFFFFFu},             // a negative component sets every higher bit
        {"<g>1</g><b>2</b><r>3.9</r>", "", 0x020103u},
        {"", "empty", 0u},
    };
    for (const Case& c : cases) {
        const SkinColor color(c.text);
        EXPECT_EQ(color.name, c.name) << c.text;
        EXPECT_EQ(color.color, c.color) << c.text;
    }
}

TEST(SkinImageRef, ConstructPictureCopiesRegion) {
    CPicture source;
    ASSERT_TRUE(source.create(64, 32));
    for (int i = 0; i < 64 * 32 * 4; ++i) source.pixels[i] = uint8_t(i * 7 + 3);
    source.mode = TRANSPARENCY_ALPHA;

    const std::string element =
        "<Name>Knob</Name><POSITION><x>5.5</x><y>3</y><width>20.9</width><height>10.2</height></POSITION>";
    SkinImageRef ref(&source, &element);
    EXPECT_EQ(ref.name, "Knob");
    // The position reader drops fractions; a layout pass can leave a
    // fractional size, so set one here.
    ref.rect->width = 20.9f;
    ref.rect->height = 10.2f;
    std::unique_ptr<CPicture> cut(ref.constructPicture());
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->width, 20);
    ASSERT_EQ(cut->height, 10);
    EXPECT_EQ(cut->mode, TRANSPARENCY_ALPHA);
    EXPECT_EQ(source.mode, TRANSPARENCY_ALPHA); // put back
    for (int y = 0; y < 10; ++y)
        ASSERT_EQ(std::memcmp(cut->pixels + y * 20 * 4, source.pixels + ((y + 3) * 64 + 5) * 4, 20 * 4), 0) << y;

    // From a rectangle: name empty, rectangle copied, picture not owned.
    SkinImageRef fromRect(&source, ref.rect);
    EXPECT_EQ(fromRect.name, "");
    EXPECT_EQ(fromRect.rect->x1, 5);
    EXPECT_NE(fromRect.rect, ref.rect);

    // Without a picture: transparent black of the right size.
    SkinImageRef none(nullptr, ref.rect);
    std::unique_ptr<CPicture> blank(none.constructPicture());
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->width, 20);
    for (int i = 0; i < 20 * 10 * 4; ++i) ASSERT_EQ(blank->pixels[i], 0) << i;

    // A zero-sized rectangle still gives a 1 x 1 picture.
    SkinImageRef empty;
    std::unique_ptr<CPicture> dot(empty.constructPicture());
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->width, 1);
    EXPECT_EQ(dot->height, 1);
}

} // namespace
