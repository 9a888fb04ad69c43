// The song pane as pixels: the browser's file list in a skin window drawn
// into its own offscreen target on a real GL context (Mesa), its pane shown
// for a song with a stored waveform, and the target read back. The pane's
// drawing calls are checked one by one in SongListsTest; this shows that
// they reach the screen where and in the colours they say.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GLContext.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinDrawTarget.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixTestUtil.h"

namespace {

constexpr int kListX = 20, kListY = 20, kListSize = 320; // the list box in the window
constexpr int kInner = 11;                                // the pane's inner rectangle starts 11 in

class SongPaneGL : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        setExactTimeSource(nullptr);
        GLContext::installPictureHooks();
        ASSERT_TRUE(gl.create(16, 16) && gl.makeCurrent()) << gl.error();
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        app->tagCache->computeLengths = false; // an empty song file: no decoder runs
        std::string text =
            "<startposition_1><width>360</width><height>360</height></startposition_1>"
            "<window-background-color><r>0</r><g>80</g><b>0</b></window-background-color>"
            "<object><name>files</name><type>listbox</type><value>files</value><player>0</player><position><x>" +
            std::to_string(kListX) + "</x><y>" + std::to_string(kListY) + "</y><width>" + std::to_string(kListSize) +
            "</width><height>" + std::to_string(kListSize) + "</height></position></object>";
        window = new SkinWindow(skin.get(), &text, "main");
        skin->windows.push_back(window);
        app->skinReady = true;
    }
    void TearDown() override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (app->playlistUpdateRunning && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        app.reset();
        skin.reset();
        ui.reset();
        HomeFixture::TearDown();
    }
    // A pixel of the window's target as 0xRRGGBB.
    uint32_t pixel(const std::vector<uint8_t>& bgra, int x, int y) const {
        const size_t i = (size_t(y) * size_t(window->drawTarget(0)->width()) + size_t(x)) * 4;
        return uint32_t(bgra[i + 2]) << 16 | uint32_t(bgra[i + 1]) << 8 | uint32_t(bgra[i]);
    }
    static bool near(uint32_t a, uint32_t b) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) return false;
        return true;
    }
    // Pixels of a window region brighter than `level` in every channel (text ink).
    int brightPixels(const std::vector<uint8_t>& bgra, int x, int y, int w, int h, uint32_t level = 200) const {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) {
                const uint32_t c = pixel(bgra, i, j);
                if ((c >> 16) > level && ((c >> 8) & 0xFF) > level && (c & 0xFF) > level) ++n;
            }
        return n;
    }

    GLContext gl;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* window = nullptr;
};

// A 320-pixel list: the pane's inner rectangle is (11, 11, 309, 309), so the
// 200-stripe waveform starts at 11 + 149 - 100 = 60 and its bars stand on the
// line 30 above the bottom; the first half of the stripes is full (purple),
// the second half empty (the grey base line). Title and "No Rating" are
// white text in their rows; the length ends inside the pane.
TEST_F(SongPaneGL, TheSongPaneDrawsItsTextsAndWaveformIntoTheWindow) {
    const std::string music = home + "/Music/";
    makeDirectory(music);
    const std::string file = music + "Wave.mp3";
    ASSERT_TRUE(writeFileAtomic(file, "", 0));
    TagCacheDirectory* folder = app->tagCache->getFolder(music); // the file's rows
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (folder && folder->getProgress() < 1.0 && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app->waveformStripes = 40;
    std::string wave(200, '\0');
    for (int i = 0; i < 200; ++i) wave[size_t(i)] = char(i < 100 ? 255 : 0);
    app->tagCache->setWaveForm(file, 40, wave, 1.0, "", "", "", 0);
    ASSERT_EQ(app->tagCache->getWaveForm(file, 40, nullptr, nullptr, nullptr, nullptr, nullptr).size(), 200u);
    CID3v2Tag tag;
    tag.path = file;
    tag.setFrame("TIT2", "Title");
    tag.setFrame("TPE1", "Artist");
    tag.setFrame("TLEN", "61000");

    window->draw(0); // asks for the list
    SkinObject* object = window->getObject("files");
    SkinListBox* list = app->getListBox(object, object->rect, 0);
    ASSERT_NE(list, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app->playlistUpdateRunning && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // No folder is on show (its fill leaves the busy bar up): the one row of the test instead.
    list->setWorking(false, 1.0);
    list->clear();
    SkinListItem* row = list->addRow({"Wave.mp3"}, &tag);
    list->selectItem(row, false);
    list->showItemInfo = true;
    // The pane asks the library's reading thread for the stored waveform
    // and shows it once the answer is handed over between frames: frames
    // are drawn as the program draws them until a full stripe is there.
    const int L = kListX + kInner, T = kListY + kInner, R = kListX + kListSize - kInner,
              B = kListY + kListSize - kInner;
    const int waveX = L + 149 - 100;
    SkinDrawTarget* target = nullptr;
    std::vector<uint8_t> bgra;
    const auto answered = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        app->afterFrame();
        window->setDirty(0, true);
        window->draw(0);
        window->draw(0);
        target = window->drawTarget(0);
        ASSERT_NE(target, nullptr);
        bgra = target->readPixels();
        ASSERT_EQ(bgra.size(), size_t(360) * 360 * 4);
        if (near(pixel(bgra, waveX + 10, B - 35), 0x8064C0u)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < answered);
    if (const char* shot = std::getenv("VX_PANE_SHOT")) { // the picture as a PPM file, to look at
        std::string ppm = "P6 360 360 255\n";
        for (size_t i = 0; i < bgra.size(); i += 4) ppm += {char(bgra[i + 2]), char(bgra[i + 1]), char(bgra[i])};
        vxtest::writeFile(shot, ppm);
    }

    EXPECT_PRED2(near, pixel(bgra, 5, 5), 0x005000u) << "window background";
    EXPECT_PRED2(near, pixel(bgra, waveX + 10, B - 35), 0x8064C0u) << "a full stripe";
    EXPECT_PRED2(near, pixel(bgra, waveX + 150, B - 31), 0x5A5A5Au) << "an empty stripe's base line";
    EXPECT_FALSE(near(pixel(bgra, waveX + 150, B - 35), 0x8064C0u)) << "no bar over an empty stripe";
    EXPECT_FALSE(near(pixel(bgra, waveX - 3, B - 35), 0x8064C0u)) << "nothing left of the waveform";
    EXPECT_GT(brightPixels(bgra, L + 10, T + 5, 60, 18), 10) << "the title";
    EXPECT_GT(brightPixels(bgra, L + 80, T + 155, 70, 14), 5) << "No Rating";
    EXPECT_EQ(brightPixels(bgra, L + 160, T + 155, 100, 14), 0) << "nothing after it";
    // The length "01:01" right-aligned in its box, which ends 5 pixels inside the pane.
    EXPECT_GT(brightPixels(bgra, R - 60, T + 23, 55, 18, 150), 10) << "the length";
    EXPECT_EQ(brightPixels(bgra, R - 4, T + 23, 4, 18, 150), 0) << "the length runs past its box";
}

} // namespace
