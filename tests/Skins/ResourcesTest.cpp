// Skin resources: the picture search order and cache, image references,
// fonts with their default rules, colours and genre colours.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "Picture.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinColor.h"
#include "SkinFont.h"
#include "SkinImageRef.h"
#include "SkinInterface.h"
#include "TestSupport.h"

namespace {

// skins/<skin>/ inside a temporary tree, with a program folder beside it:
//   root/app/support/      the program's support folder
//   root/data/support/     "support/" above the folder beside the skin
//   root/data/skins/       the folder beside the skin
//   root/data/skins/dark/  the skin folder
struct SkinTree {
    vxtest::TempDir dir;
    std::string app, dataSupport, beside, skinFolder;
    SkinInterface skinInterface;
    std::unique_ptr<Skin> skin;
    SkinTree() {
        app = dir.path() + "/app/";
        dataSupport = dir.path() + "/data/support/";
        beside = dir.path() + "/data/skins/";
        skinFolder = beside + "dark/";
        for (const std::string& f : {app, app + "support/", dir.path() + "/data/", dataSupport, beside, skinFolder,
                                     skinFolder + "knobs/"})
            mkdir(f.c_str(), 0755);
        skinInterface.programFolder = dir.path() + "/app";
        skin = std::make_unique<Skin>(&skinInterface);
        skin->skinFolder = skinFolder;
    }
};

// A w x h picture of one colour written by ImageMagick in the format of the
// file's extension.
void makePicture(const std::string& path, int w, int h, const char* colour) {
    // BMP3: the 40-byte info header that every BMP reader knows.
    const std::string target = path.size() > 4 && path.compare(path.size() - 4, 4, ".bmp") == 0 ? "BMP3:" + path : path;
    ASSERT_TRUE(vxtest::runOk({"convert", "-size", std::to_string(w) + "x" + std::to_string(h),
                               std::string("xc:") + colour, target}));
}

TEST(SkinResources, PictureSearchOrderAndCache) {
    if (!vxtest::requireTool("convert")) return;
    SkinTree t;
    makePicture(t.skinFolder + "knobs/big.png", 4, 3, "red");   // subfolder through a backslash
    makePicture(t.skinFolder + "both.jpg", 5, 5, "blue");       // skin folder .jpg beats ...
    makePicture(t.beside + "both.png", 6, 6, "green");          // ... the .png beside it
    makePicture(t.beside + "shared.bmp", 7, 7, "white");        // found beside the skin
    makePicture(t.dataSupport + "onlygif.gif", 8, 8, "white");  // support: PNG only
    makePicture(t.dataSupport + "arrow.png", 9, 9, "white");
    makePicture(t.app + "support/logo.png", 10, 10, "white");
    vxtest::writeFile(t.skinFolder + "broken.png", "not a png");

    struct Case {
        const char* name;
        int width; // 0: none
    };
    const Case cases[] = {{"knobs\\big", 4}, {"both", 5},    {"shared", 7},  {"onlygif", 0},
                          {"arrow", 9},      {"logo", 10},   {"missing", 0}, {"", 0}};
    for (const Case& c : cases) {
        CPicture* picture = t.skin->loadPicture(c.name);
        if (c.width == 0) {
            EXPECT_EQ(picture, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(picture, nullptr) << c.name;
        EXPECT_EQ(picture->width, c.width) << c.name;
    }
    const size_t cached = t.skin->pictureCache.size();
    EXPECT_EQ(t.skin->loadPicture("both"), t.skin->loadPicture("both"));
    EXPECT_EQ(t.skin->pictureCache.size(), cached);
    // A file that does not decode still gives a cached, empty picture.
    CPicture* broken = t.skin->loadPicture("broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->width, 0);
    EXPECT_EQ(t.skin->loadPicture("broken"), broken);
    EXPECT_EQ(t.skin->pictureKeys.back(), t.skinFolder + "broken.png");
}

TEST(SkinResources, ConcurrentLoadsOfOnePicture) {
    if (!vxtest::requireTool("convert")) return;
    SkinTree t;
    makePicture(t.skinFolder + "same.png", 64, 64, "red");
    CPicture* results[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&, i] { results[i] = t.skin->loadPicture("same"); });
    for (std::thread& th : threads) th.join();
    for (CPicture* p : results) ASSERT_NE(p, nullptr);
    // Later lookups return the first cached copy.
    EXPECT_EQ(t.skin->loadPicture("same"), t.skin->pictureCache.front());
}

TEST(SkinResources, ImageReferences) {
    if (!vxtest::requireTool("convert")) return;
    SkinTree t;
    makePicture(t.skinFolder + "sheet.png", 40, 20, "red");
    const std::string element = "<name>PlayOn</name><position><x>10</x><y>5</y><width>8</width><height>6</height>"
                                "</position>";
    t.skin->imageElements.push_back(new SkinImageRef(t.skin->loadPicture("sheet"), &element));

    std::unique_ptr<SkinImageRef> byName(t.skin->getImageRef("<name>playon</name>"));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->picture, t.skin->loadPicture("sheet"));
    EXPECT_EQ(byName->rect->x1, 10);
    EXPECT_EQ(byName->rect->width, 8);
    EXPECT_NE(byName->rect, t.skin->imageElements[0]->rect);

    std::unique_ptr<SkinImageRef> byFile(t.skin->getImageRef("<file>sheet</file>"));
    ASSERT_TRUE(byFile);
    EXPECT_EQ(byFile->rect->x2, 40);
    EXPECT_EQ(byFile->rect->height, 20);

    std::unique_ptr<SkinImageRef> whole(t.skin->getImageRef("PLAYON"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->rect->y1, 5);

    // "name" wins over "file", even when it matches nothing.
    EXPECT_EQ(t.skin->getImageRef("<name>nothing</name><file>sheet</file>"), nullptr);
    EXPECT_EQ(t.skin->getImageRef("<file>missing</file>"), nullptr);
    EXPECT_EQ(t.skin->getImageRef(""), nullptr);
    EXPECT_EQ(t.skin->getImageRef("unknown"), nullptr);
}

TEST(SkinResources, FontsByNameWithDefaults) {
    SkinTree t;
    // No fonts at all: any name gives a "default" made on demand, once.
    SkinFont* fallback = t.skin->getFontHandle("Title");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->name, "default");
    EXPECT_EQ(t.skin->getFontHandle(""), fallback);
    EXPECT_EQ(t.skin->fonts.size(), 1u);
    // "defaultbold" exactly: made bold on first use; another case falls back.
    SkinFont* bold = t.skin->getFontHandle("defaultbold");
    EXPECT_TRUE(bold->isBold());
    EXPECT_EQ(t.skin->getFontHandle("defaultbold"), bold);
    SkinFont* title = t.skin->addFont("<name>Title</name><size>20</size>");
    EXPECT_EQ(t.skin->getFontHandle("TITLE"), title);
    EXPECT_EQ(t.skin->getFontHandle("DefaultBold"), bold); // now matched by name, case ignored
    SkinTree fresh;
    EXPECT_EQ(fresh.skin->getFontHandle("DefaultBold")->name, "default");
    EXPECT_FALSE(fresh.skin->getFontHandle("DefaultBold")->isBold());
}

TEST(SkinResources, Colours) {
    SkinTree t;
    t.skin->colors.push_back(new SkinColor("<name>RED</name><r>255</r>"));
    t.skin->colors.push_back(new SkinColor("<name>Panel</name><r>1</r><g>2</g><b>3</b>"));
    struct Case {
        const char* text;
        uint32_t color;
    };
    const Case cases[] = {
        {"<r>300</r><g>10</g>", 0x000AFFu},
        {"<r>0</r><g>0</g><b>255</b>", 0xFF0000u},
        {"Red", 0x0000FFu},
        {"  panel ", 0x030201u},
        {"<name>PANEL</name>", 0x030201u},
        {"#0000FF", 0x0000FFu},
        {"#FF0000", 0xFF0000u},
        {"#zz", 0u},
        {" #0000FF", 0u},
        {"unknown", 0u},
        {"", 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(t.skin->getColor(c.text), c.color) << c.text;

    vxtest::writeFile(t.dir.file("genres.txt"), "<genre><name>House</name><r>255</r></genre>\n"
                                                "<GENRE><name>Techno</name><b>200</b></GENRE>");
    t.skin->readGenreColors(t.dir.file("genres.txt"));
    t.skin->readGenreColors(t.dir.file("missing.txt"));
    ASSERT_EQ(t.skin->genreColors.size(), 2u);
    EXPECT_EQ(t.skin->genreColors[0]->name, "House");
    EXPECT_EQ(t.skin->genreColors[1]->color, 200u << 16);
}

} // namespace
