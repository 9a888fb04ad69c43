// The slide-show folder value, seen: a video mix object drawn into a real
// offscreen OpenGL context shows nothing before the folder is set, and the
// folder's picture (made by ImageMagick) once "pictureslideshow_folder" names
// it while no deck shows video.
#include "GLSuite.h"
#include "SkinValuesTestUtil.h"

#include "PictureSlideShow.h"
#include "PlatformIndependent.h"

#include <chrono>
#include <thread>

using namespace skinvalues;

namespace {

constexpr int kSide = 200;

class SlideShowValueGLTest : public GLSuite<kSide, kSide> {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("convert"));
        home.SetUp();
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DeckDoubleInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        ui->partialRedraw = false; // every draw draws
        window = addWindow(skin.get(), "_videooutput",
                           "<object><name>mix</name><type>special</type><value>videomix</value>"
                           "<position><x>0</x><y>0</y><width>200</width><height>200</height></position></object>");
    }
    void TearDown() override {
        if (gl) gl->makeCurrent(); // textures go in their context
        app.reset();
        skin.reset();
        ui.reset();
        home.TearDown();
    }
    // The mix drawn over a green frame; the pixel in the middle.
    const uint8_t* drawMix() {
        CPicture frame;
        EXPECT_TRUE(openFrame(frame));
        gl->clear(10, 200, 10, 255);
        ui->drawObject(&frame, window->getObject("mix"), 0, window);
        pixels = gl->readPixels();
        return &pixels[(size_t(kSide / 2) * kSide + kSide / 2) * 4];
    }

    struct Home : vellmixtest::HomeFixture {
        void TestBody() override {}
        using HomeFixture::SetUp;
        using HomeFixture::TearDown;
        using HomeFixture::dir;
    } home;
    std::vector<uint8_t> pixels;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DeckDoubleInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* window = nullptr;
};

TEST_F(SlideShowValueGLTest, FolderMakesTheVideoMixShowItsPictures) {
    const std::string folder = home.dir.path() + "/slides/";
    ASSERT_TRUE(makeDirectory(folder));
    ASSERT_TRUE(vxtest::runOk({"convert", "-size", "64x64", "xc:red", folder + "red.png"}));
    const uint8_t* before = drawMix();
    EXPECT_TRUE(before[0] == 10 && before[1] == 200 && before[2] == 10) << "nothing shown yet";

    const std::string specifier = folder;
    ui->handleMouseClickSimple(196, &specifier, 0, false, SKINBUTTON_LEFT);
    ui->handleMouseClickSimple(196, &specifier, 0, true, SKINBUTTON_LEFT);
    ASSERT_NE(app->slideShow, nullptr);

    // The show switches to a picture once it is listed and loaded; the
    // program clock moves on by a period between draws.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool red = false;
    while (!red && std::chrono::steady_clock::now() < deadline) {
        vellmixtest::gNow += PictureSlideShow::kDefaultPeriodMs + 1;
        const uint8_t* p = drawMix();
        red = p[2] > 200 && p[1] < 60 && p[0] < 60; // BGRA
        if (!red) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(red) << "the folder's red picture fills the mix";
}

} // namespace
