// Display reports for HID controllers with screens, against the fake HID
// backend's recording device: the cover reassembled and decoded by djpeg,
// the empty cover, the waveform overview in both layouts, the cue-point
// report, the 10-second rate on the test clock and the resend after a tab
// change, and a cover too large for 255 chunks re-encoded until it fits.
#include "VellmixControllerDisplays.h"

#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "HidSystem.h"
#include "HIDPlatformGlue.h"
#include "ID3v2Tag.h"
#include "Picture.h"
#include "Player.h"
#include "Skin.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixTestUtil.h"
#include "WaveForm.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Reports = std::vector<std::vector<uint8_t>>;

// With the report id byte in front, the 64 output bytes make the 65-byte reports that the tests
// expect.
const std::vector<uint8_t> kScreenDescriptor = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x04, 0x81, 0x02,  // 4 x 8 bits input
    0x75, 0x08, 0x95, 0x40, 0x91, 0x02,  // 64 x 8 bits output
    0xC0};

// The main tab carries one output for each kind of display. The empty second tab is there so that
// a test can leave main and come back.
const char* kScreenMapping = R"(<DEVICE><NAME>Screen Player</NAME><TYPE>hid</TYPE><tabs>
<tab><name>main</name>
<output><type>special</type><value>songpicture</value><player>0</player></output>
<output><type>special</type><value>waveformcomplete</value><valuespecifier>cdj900</valuespecifier><player>0</player></output>
<output><type>special</type><value>cuepoint</value><player>0</player></output>
</tab>
<tab><name>other</name></tab>
</tabs></DEVICE>
)";

// Connects a mapped device to a fake screen and puts a tag and player on the first deck. The tests
// then trigger one output at a time and inspect the raw reports recorded by the fake.
class ControllerDisplaysTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        // The fake backend and its device must be in place before the HIDDevice connects;
        // resetting the list drops what an earlier test left there.
        setHidBackend(&hid);
        resetHIDDeviceList();
        tHidDeviceInfo info;
        info.path = "/dev/hidraw3";
        info.vendorId = 0x1234;
        info.productId = 0x42;
        info.serial = "S1";
        info.product = "Screen Player";
        info.physicalKey = "/sys/usb1/1-2";
        screen = hid.addDevice(info, kScreenDescriptor);
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<VellmixSkinInterface>(app.get());
        app->skinInterface = ui.get();
        device = std::make_unique<HIDDevice>(ui.get());
        device->readMapping(kScreenMapping);
        // The identifier is vendor, product and serial with the numbers in decimal: 0x1234 is 4660
        // and 0x42 is 66.
        device->connect(HIDTYPE_HID, "HID - Screen Player", "4660 - 66 - S1");
        ASSERT_TRUE(device->isConnected());
        tab = device->getTab("main");
        ASSERT_NE(tab, nullptr);
        ASSERT_EQ(tab->outputs.size(), 3u);

        deck = app->decks[0];
        tag.fileSize = 123456;
        // The deck borrows the fixture's own tag. Its fileSize is what the tests change to stand
        // for another song.
        deck->tag = &tag;
        player = new Player();
        deck->memoryPlayer = player;  // the deck deletes it
        deck->player = player;
        deck->kind = 1;
    }
    void TearDown() override {
        // The tag is a fixture member, so the deck lets go of it before the application is
        // destroyed. The device goes before the interface it was built with, and the backend is
        // replaced last.
        deck->tag = nullptr;
        device->disconnect();
        device.reset();
        app.reset();
        ui.reset();
        resetHIDDeviceList();
        setHidBackend(nullptr);
        HomeFixture::TearDown();
    }
    // Finds an output by its numeric value: 106 is the cover, 149 the waveform and 51 the cue
    // points. The result is null when the tab has no such output.
    HIDObject* output(int value) {
        for (HIDObject* o : tab->outputs)
            if (o->value == value) return o;
        return nullptr;
    }
    // The reports written since the last call (the report id byte first).
    Reports sent(HIDObject* object) {
        // Remembers a count rather than an iterator, because the vector may move its storage while
        // reports are added.
        const size_t before = screen->written.size();
        ui->handleSpecialHIDOutput(device.get(), object, 0, 0);
        return Reports(screen->written.begin() + long(before), screen->written.end());
    }
    // An 80 x 80 cover in the tag's picture cache (the tag deletes it).
    void setCover(bool noise) {
        auto* picture = new CPicture();
        ASSERT_TRUE(picture->create(80, 80));
        std::mt19937 random(7);
        uint8_t* p = picture->pixels;
        // Without noise, each row of 320 bytes has one grey level, from 40 in the first row to 119
        // in the last, with every fourth byte 255. Such a picture compresses to a small JPEG.
        for (int i = 0; i < 80 * 80 * 4; ++i) p[i] = noise ? uint8_t(random()) : uint8_t(i % 4 == 3 ? 255 : 40 + (i / 320) % 200);
        tag.pictures.push_back(picture);
    }
    // Reassembles the cover reports' payload into the JPEG bytes.
    static std::vector<uint8_t> jpegOf(const Reports& reports) {
        std::vector<uint8_t> payload;
        // Skips the 7 header bytes and takes the 58 payload bytes of each report, in the order
        // written.
        for (const std::vector<uint8_t>& r : reports) payload.insert(payload.end(), r.begin() + 7, r.begin() + 65);
        // The payload starts with the JPEG length, low byte first. It is needed to cut off the
        // filler in the last report; the list must hold at least one report.
        const size_t length = payload[0] | (payload[1] << 8);
        return std::vector<uint8_t>(payload.begin() + 2, payload.begin() + 2 + long(length));
    }
    // The picture size djpeg reads from the JPEG: "width height".
    std::string djpegSize(const std::vector<uint8_t>& jpeg) {
        const std::string in = dir.file("cover.jpg"), out = dir.file("cover.ppm");
        EXPECT_TRUE(vxtest::writeBytes(in, jpeg));
        EXPECT_TRUE(vxtest::runOk({"djpeg", "-pnm", "-outfile", out, in}));
        const std::string ppm = vxtest::readFile(out);
        // The size is on the second line of the PNM header, after the format mark, so the text
        // between the first two line ends is returned.
        const size_t first = ppm.find('\n');
        return first == std::string::npos ? "" : ppm.substr(first + 1, ppm.find('\n', first + 1) - first - 1);
    }

    FakeHidBackend hid;
    FakeHidBackend::tFakeDevice* screen = nullptr;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<VellmixSkinInterface> ui;
    std::unique_ptr<HIDDevice> device;
    HIDTab* tab = nullptr;
    VellmixPlayer* deck = nullptr;
    Player* player = nullptr;
    CID3v2Tag tag;
};

// Checks the header of each chunk, the picture after reassembly, and that a repeated request is
// silent until the tag changes.
TEST_F(ControllerDisplaysTest, CoverArrivesAsJpegChunksOncePerSong) {
    setCover(false);
    const Reports reports = sent(output(106));
    ASSERT_FALSE(reports.empty());
    for (size_t k = 0; k < reports.size(); ++k) {
        ASSERT_EQ(reports[k].size(), 65u);
        EXPECT_EQ(reports[k][0], 0);
        EXPECT_EQ(reports[k][1], 0x12);
        EXPECT_EQ(reports[k][2], 0x30);
        // Byte 5 is the chunk number counted from 1, and byte 6 is the total, repeated in each
        // chunk.
        EXPECT_EQ(reports[k][5], k + 1);
        EXPECT_EQ(reports[k][6], reports.size());
    }
    const std::vector<uint8_t> jpeg = jpegOf(reports);
    // Rounds up to whole chunks, with the two length bytes included: a 1000-byte JPEG needs (1002
    // + 57) / 58 = 18.
    EXPECT_EQ(reports.size(), (jpeg.size() + 2 + 57) / 58);
    EXPECT_EQ(djpegSize(jpeg), "80 80");
    EXPECT_TRUE(sent(output(106)).empty()) << "the same song is not sent again";
    tag.fileSize = 99;  // another song
    EXPECT_EQ(sent(output(106)).size(), reports.size());
}

TEST_F(ControllerDisplaysTest, NoCoverSendsOneEmptyReportAndNoSongNothing) {
    const Reports reports = sent(output(106));
    ASSERT_EQ(reports.size(), 1u);
    std::vector<uint8_t> expected(65, 0);
    // A complete transfer of one chunk, number 1 of 1, whose length bytes are 0.
    expected[1] = 0x12, expected[2] = 0x30, expected[5] = 1, expected[6] = 1;
    EXPECT_EQ(reports[0], expected);
    deck->tag = nullptr;
    // Forgets the cover sent above. Otherwise the silence could come from the once-per-song rule
    // instead of the missing tag.
    output(106)->lastOutput[0] = -1;
    for (int value : {106, 149, 51}) EXPECT_TRUE(sent(output(value)).empty()) << value;
}

TEST_F(ControllerDisplaysTest, WaveformOverviewInBothLayouts) {
    WaveForm* wave = player->waveform;
    wave->setNbStripes(200);
    // The single peak of 2.0 sets the scale, so the stripes of 1.0 must come out at half height.
    for (unsigned i = 0; i < 200; ++i) wave->setStripeCached(i, i < 100 ? 0.0f : i == 150 ? 2.0f : 1.0f);
    HIDObject* object = output(149);
    struct Case {
        const char* specifier;
        size_t reports;
        std::vector<uint8_t> thirdBytes;
        int columns;
    } cases[] = {{"cdj900", 2, {0x12, 0x22}, 100}, {"", 7, {0x17, 0x27, 0x37, 0x47, 0x57, 0x67, 0x77}, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.specifier);
        object->specifier = c.specifier;
        // The song does not change between the two layouts, so the memory of the last output is
        // cleared to make the second one go out.
        object->lastOutput[0] = -1;
        const Reports reports = sent(object);
        ASSERT_EQ(reports.size(), c.reports);
        std::vector<uint8_t> payload;
        for (size_t k = 0; k < reports.size(); ++k) {
            EXPECT_EQ(reports[k][1], 0x13);
            EXPECT_EQ(reports[k][2], 0x20);
            EXPECT_EQ(reports[k][3], c.thirdBytes[k]);
            payload.insert(payload.end(), reports[k].begin() + 5, reports[k].end());
        }
        // Drops the filler of the last report, leaving the leading byte and one byte per column.
        payload.resize(size_t(c.columns + 1));
        EXPECT_EQ(payload[0], 0x80);
        // Column i shows stripe i x 200 / columns: silent first half, loudest at 150.
        const bool narrow = c.columns == 100;
        EXPECT_EQ(payload[1], narrow ? 0x08 : 0x0A) << "silent: height 1";
        // Column 75 of 100 and column 300 of 400 both show stripe 150. The height is multiplied by
        // 8: 15 x 8 = 0x78 in the narrow layout, and 26 x 8 + 2 in the wide one.
        EXPECT_EQ(payload[1 + c.columns * 3 / 4], narrow ? 0x78 : 26 * 8 + 2) << "loudest: full height";
        EXPECT_EQ(payload[1 + c.columns - 1], narrow ? (8 * 8) : (13 * 8 + 2)) << "half the loudest";
    }
}

// Twelve entries, one of them a loop, leave eleven cue points for eight places, so both the
// skipping and the cut-off are tested.
TEST_F(ControllerDisplaysTest, CuePointsAndTheTenSecondRate) {
    for (int i = 0; i < 12; ++i) {
        tCuePoint cue;
        cue.valid = true;
        cue.position = 61000 + i * 1234.5;
        deck->cuePoints.push_back(cue);
    }
    deck->cuePoints[0].kind = 1;  // a loop is not counted
    HIDObject* object = output(51);
    vellmixtest::gNow = 25000;
    Reports reports = sent(object);
    ASSERT_EQ(reports.size(), 1u);
    const std::vector<uint8_t>& r = reports[0];
    EXPECT_EQ(r[1], 0x14);
    EXPECT_EQ(r[2], 0x00);
    EXPECT_EQ(r[3], 0x11);
    EXPECT_EQ(r[5], 136);
    // The first counted cue point is the second: 62234.5 ms = 1:02.23.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 9, r.begin() + 12), (std::vector<uint8_t>{1, 2, 23}));
    EXPECT_EQ(r[9 + 3 * 7], 1);   // the eighth: 61000 + 8 x 1234.5 = 70876 ms
    EXPECT_EQ(r[10 + 3 * 7], 10);
    EXPECT_EQ(r[33], 0) << "nothing after the eighth";

    // 25000 and 29999 both lie in the interval that starts at 20000.
    vellmixtest::gNow = 29999;
    EXPECT_TRUE(sent(object).empty()) << "same 10-second interval";
    device->selectTab("other", 0);
    device->selectTab("main", 0);
    EXPECT_EQ(sent(object).size(), 1u) << "a tab change sends again";
    // The last report went out only 1 ms earlier, at 29999. It is sent again because the intervals
    // are fixed steps of the clock, not ten seconds counted from the last report.
    vellmixtest::gNow = 30000;
    EXPECT_EQ(sent(object).size(), 1u) << "next interval";
}

// An 80 x 80 cover stays far below the limit, so the sender is given larger
// noise pictures directly.
TEST_F(ControllerDisplaysTest, OversizedCoverIsReencodedToFit255Chunks) {
    // Random colours hardly compress, which makes the JPEG large; the fixed seed gives the same
    // picture on each run.
    auto noise = [](int side) {
        auto picture = std::make_unique<CPicture>();
        picture->create(side, side);
        std::mt19937 random(11);
        for (int i = 0; i < side * side * 4; ++i) picture->pixels[i] = i % 4 == 3 ? 255 : uint8_t(random());
        return picture;
    };
    auto big = noise(150);
    std::vector<uint8_t> buffer(16000);
    long length = long(buffer.size());
    const bool fits = big->saveToJPGMemory(buffer.data(), &length, 85);
    // 255 chunks of 58 bytes hold 14,790, less the two length bytes: 14,788. Failing to fit the
    // 16,000-byte buffer also proves the picture too large, so the sender really has to re-encode.
    ASSERT_TRUE(!fits || length > 14788) << "quality 85 must not fit 255 chunks: " << length;

    size_t before = screen->written.size();
    // Calls the sender directly, past the tag and the once-per-song check.
    sendControllerCover(device.get(), big.get());
    const Reports reports(screen->written.begin() + long(before), screen->written.end());
    ASSERT_GT(reports.size(), 1u);
    EXPECT_LE(reports.size(), 255u);
    EXPECT_EQ(reports.back()[6], reports.size());
    // The picture keeps its full size in pixels, so the saving comes from the encoding and not
    // from scaling down.
    EXPECT_EQ(djpegSize(jpegOf(reports)), "150 150");

    // A picture that fits at no quality clears the display instead.
    auto huge = noise(1000);
    bool tooLarge = false;
    // An empty result alone could have another cause; the flag tells the caller that size was the
    // reason.
    EXPECT_TRUE(controllerCoverJpeg(huge.get(), &tooLarge).empty());
    EXPECT_TRUE(tooLarge);
    before = screen->written.size();
    sendControllerCover(device.get(), huge.get());
    // Exactly one more report: chunk 1 of 1 with a zero length byte, as for a song without a
    // cover.
    ASSERT_EQ(screen->written.size(), before + 1);
    EXPECT_EQ(screen->written.back()[5], 1);
    EXPECT_EQ(screen->written.back()[6], 1);
    EXPECT_EQ(screen->written.back()[7], 0);
}

}  // namespace
