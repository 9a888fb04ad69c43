// Pictures for HID controllers with displays: the loaded song's cover as a
// JPEG, its waveform overview and its cue points with the track length, each
// sent as 64-byte output reports through the controller's `sendRawData`
// (65-byte buffers, byte 0 the report id position, always 0).
//
// Rates: the controller asks every frame for each output object and deck.
// The object's per-deck stamp (`HIDObject::lastOutput`, -1 after a tab
// change) decides: the cover goes once per song (its file size is the
// song's identity; a video once per tab change), the waveform and cue
// reports at most once per 10-second interval of the program clock.
//
// Threads: main thread (the controllers' frame update).
#include "VellmixControllerDisplays.h"

#include "HIDDevice.h"
#include "HIDObject.h"
#include "ID3v2Tag.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VideoPlayerAVCodec.h"
#include "WaveForm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {
namespace ctldisplay {

constexpr int kCuePoint = 51, kSongPicture = 106, kWaveformComplete = 149, kTrackLength = 99;
constexpr int kReportBytes = 65;

// The report formats: the leading bytes, where the payload starts and how
// much of it one report carries.
struct tReportFormat {
    uint8_t id, sub;
    int payloadAt, chunk;
};
constexpr tReportFormat kCoverReport{0x12, 0x30, 7, 58};
constexpr tReportFormat kWaveformReport{0x13, 0x20, 5, 60};

// The waveform layouts: "cdj900" has 100 columns of 15, any other 400 of 26.
struct tWaveLayout {
    int columns, height, lowBits;
};
constexpr tWaveLayout kCdj900Wave{100, 15, 0}, kWideWave{400, 26, 2};

// A cover counts its chunks in one byte.
constexpr int kMaxChunks = 255;
constexpr long kJpegBuffer = 16000;
// Qualities tried in turn until the cover fits 255 chunks.
constexpr std::array<int, 6> kCoverQualities = {85, 70, 55, 40, 25, 10};

using Report = std::array<uint8_t, kReportBytes>;

// Sends the payload in chunks; `head` writes the chunk-dependent bytes.
template <class Head>
void sendChunks(HIDDevice* device, const tReportFormat& format, const std::vector<uint8_t>& payload, Head head) {
    Report report{};
    report[1] = format.id;
    report[2] = format.sub;
    const int length = int(payload.size());
    const int count = (length + format.chunk - 1) / format.chunk;
    for (int k = 1; k <= count; ++k) {
        head(report, k, count);
        const int from = (k - 1) * format.chunk, to = std::min(k * format.chunk, length);
        std::copy(payload.begin() + from, payload.begin() + to, report.begin() + format.payloadAt);
        device->sendRawData(report.data(), kReportBytes);
    }
}

void sendEmptyCover(HIDDevice* device) {
    Report report{};
    report[1] = kCoverReport.id;
    report[2] = kCoverReport.sub;
    report[5] = 1;
    report[6] = 1;
    device->sendRawData(report.data(), kReportBytes);
}

void coverOutput(HIDDevice* device, HIDObject* control, VellmixPlayer* deck, int player) {
    int& stamp = control->lastOutput[player];
    if (deck->kind == 3 && deck->videoPlayer) {
        if (stamp == 0) return;
        auto& frame = const_cast<CPicture&>(deck->videoPlayer->getPicture());
        std::unique_ptr<CPicture> resized(frame.isEmpty() ? nullptr : frame.resize(80, 80, 1, true));
        sendControllerCover(device, resized.get());
        stamp = 0;
        return;
    }
    const int identity = int(deck->tag->fileSize);
    if (stamp == identity) return;
    sendControllerCover(device, deck->tag->getPicture(80, 80, ""));
    stamp = identity;
}

// Claims the 10-second interval for this object and deck; false when it was
// already served in this interval.
bool claimInterval(HIDObject* control, int player) {
    const int interval = int(timeGetExactTime() / 10000.0);
    if (control->lastOutput[player] == interval) return false;
    control->lastOutput[player] = interval;
    return true;
}

void waveformOutput(HIDDevice* device, HIDObject* control, VellmixPlayer* deck, int player) {
    if (!claimInterval(control, player)) return;
    const tWaveLayout& layout = control->specifier == "cdj900" ? kCdj900Wave : kWideWave;
    WaveForm* wave = deck->player ? deck->player->waveform : nullptr;
    const unsigned stripes = wave ? wave->getNbStripes() : 0;
    const double loudest = wave ? wave->getStripeMax() : 0.0;
    std::vector<uint8_t> payload = {0x80};
    for (int i = 0; i < layout.columns; ++i) {
        int h = 1;
        if (stripes > 0 && loudest > 0) {
            const unsigned k = unsigned(double(i) * stripes / layout.columns);
            h = int(wave->getStripe(k) * (layout.height - 0.5) / loudest + 1.0);
        }
        h = std::clamp(h, 0, layout.height);
        payload.push_back(uint8_t(h * 8 + layout.lowBits));
    }
    sendChunks(device, kWaveformReport, payload, [](Report& r, int k, int n) { r[3] = uint8_t(16 * k + n); });
}

void cueOutput(VellmixSkinInterface& ui, HIDDevice* device, HIDObject* control, VellmixPlayer* deck, int player) {
    if (!claimInterval(control, player)) return;
    Report report{};
    report[1] = 0x14;
    report[2] = 0x00;
    report[3] = 0x11;
    const char* parts[] = {"mm", "ss", "ff"};
    for (int i = 0; i < 3; ++i) {
        const std::string part = parts[i];
        report[6 + i] = uint8_t(int(ui.getValueDbl(kTrackLength, &part, player)));
    }
    int count = 0;
    for (const tCuePoint& cue : deck->cuePoints) {
        if (!cue.valid || cue.kind != 0) continue;
        if (count == 8) break;
        const double ms = std::max(cue.position, 0.0);
        uint8_t* at = report.data() + 9 + 3 * count;
        at[0] = uint8_t(int(ms / 60000.0));
        at[1] = uint8_t(int64_t(ms / 1000.0) % 60);
        at[2] = uint8_t(int64_t(ms / 10.0) % 100);
        ++count;
    }
    report[5] = uint8_t(128 + count);
    device->sendRawData(report.data(), kReportBytes);
}

} // namespace ctldisplay
} // namespace

std::vector<uint8_t> controllerCoverJpeg(CPicture* picture, bool* tooLarge) {
    using namespace ctldisplay;
    *tooLarge = false;
    std::vector<uint8_t> jpeg(static_cast<size_t>(kJpegBuffer));
    for (int quality : kCoverQualities) {
        long length = kJpegBuffer;
        const bool encoded = picture->saveToJPGMemory(jpeg.data(), &length, quality);
        if (!encoded || length <= 0) {
            // A JPEG above the buffer is "too large" as well; a failure is not.
            if (!encoded && length == 0) *tooLarge = true;
            continue;
        }
        if (length + 2 <= kMaxChunks * kCoverReport.chunk) {
            jpeg.resize(size_t(length));
            *tooLarge = false;
            return jpeg;
        }
        *tooLarge = true;
    }
    return {};
}

void sendControllerCover(HIDDevice* device, CPicture* picture) {
    using namespace ctldisplay;
    if (!picture || picture->width <= 0) {
        sendEmptyCover(device);
        return;
    }
    bool tooLarge = false;
    const std::vector<uint8_t> jpeg = controllerCoverJpeg(picture, &tooLarge);
    if (jpeg.empty()) {
        if (tooLarge) sendEmptyCover(device);
        return;
    }
    std::vector<uint8_t> payload = {uint8_t(jpeg.size() & 0xFF), uint8_t((jpeg.size() >> 8) & 0xFF)};
    payload.insert(payload.end(), jpeg.begin(), jpeg.end());
    sendChunks(device, kCoverReport, payload, [](Report& r, int k, int n) {
        r[5] = uint8_t(k);
        r[6] = uint8_t(n);
    });
}

void VellmixSkinInterface::handleSpecialHIDOutput(HIDDevice* device, HIDObject* control, int player, int extra) {
    using namespace ctldisplay;
    VellmixPlayer* deck = app && device && control && player >= 0 && player < Vellmix::kNbDecks
                              ? app->decks[player]
                              : nullptr;
    if (deck && deck->tag) {
        switch (control->value) {
        case kSongPicture:
            coverOutput(device, control, deck, player);
            break;
        case kWaveformComplete:
            waveformOutput(device, control, deck, player);
            break;
        case kCuePoint:
            cueOutput(*this, device, control, deck, player);
            break;
        default:
            break;
        }
    }
    SkinInterface::handleSpecialHIDOutput(device, control, player, extra);
}
