// CID3v2Tag: typed values kept in ordinary frames: rating ("POPM"), tempo
// ("TBPM"), replay gain ("RGAD" or the "replaygain_*" TXXX texts), comment,
// year and the average bit rate.
//
// Units: gains in dB, peak as a linear amplitude, tempo in beats per minute,
// "TLEN" in milliseconds, bit rate in kilobits per second.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "modTools.h"

namespace {

// "RGAD" gain field: name code (3 bits), originator code (3 bits), sign,
// magnitude in tenths of a dB (9 bits).
constexpr int kGainNameTrack = 1;
constexpr int kGainNameAlbum = 2;
constexpr int kOriginatorUnset = 1;     // written for a gain of exactly 0
constexpr int kOriginatorAnalysed = 3;  // written for any other gain
constexpr float kMaxGainDb = 51.0f;
constexpr int kMaxGainTenths = 510;

const std::string kOwnRatingOwner = "Vellmix";

uint16_t gainField(int nameCode, float gain) {
    if (std::isnan(gain))
        gain = 0.0f;
    gain = std::clamp(gain, -kMaxGainDb, kMaxGainDb);
    const int magnitude = std::min(int(std::fabs(gain * 10.0f)), kMaxGainTenths);
    const int originator = gain == 0.0f ? kOriginatorUnset : kOriginatorAnalysed;
    return uint16_t((nameCode << 13) | (originator << 10) | ((gain < 0.0f ? 1 : 0) << 9) | magnitude);
}

// The gain of a field with the expected name code and a known originator;
// false for anything else.
bool readGainField(const unsigned char* b, int nameCode, float* gain) {
    const int v = (b[0] << 8) | b[1];
    const int originator = (v >> 10) & 7;
    if ((v >> 13) != nameCode || originator < 1 || originator > 3)
        return false;
    const float g = float(v & 0x1FF) / 10.0f;
    *gain = (v & 0x200) ? -g : g;
    return true;
}

} // namespace

int CID3v2Tag::getRating() {
    const std::string* data = getFrame("POPM", true, 0);
    if (!data)
        return 0;
    const size_t zero = data->find('\0');
    if (zero == std::string::npos || zero + 1 >= data->size())
        return 0;
    return (unsigned char)(*data)[zero + 1];
}

void CID3v2Tag::setRating(int rating) {
    rating = std::clamp(rating, 0, 255);
    const std::string* data = getFrame("POPM", true, 0);
    std::string value;
    const size_t zero = data ? data->find('\0') : std::string::npos;
    if (zero != std::string::npos) {
        value = data->substr(0, zero + 1);
        value.push_back(char(rating));
        if (zero + 2 < data->size())
            value += data->substr(zero + 2);
    } else {
        value = kOwnRatingOwner + std::string(1, '\0') + char(rating) + std::string(4, '\0');
    }
    setFrame("POPM", &value);
}

double CID3v2Tag::getBPM() {
    const std::string* text = getFrame("TBPM");
    if (!text)
        return 0;
    double bpm = strToDbl(*text);
    if (!std::isfinite(bpm))
        return 0;
    while (bpm > 500)
        bpm /= 10;
    return bpm;
}

void CID3v2Tag::setBPM(double bpm) {
    const std::string text = dblToStr(bpm, 2);
    setFrame("TBPM", &text, ID3_ENC_UTF8);
}

void CID3v2Tag::getReplayGain(float* peak, float* trackGain, float* albumGain) {
    float p = 0, t = 0, a = 0;
    const std::string* rgad = getFrame("RGAD", true, 0);
    if (rgad && rgad->size() == 8) {
        const auto* b = reinterpret_cast<const unsigned char*>(rgad->data());
        const uint32_t bits = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        std::memcpy(&p, &bits, 4);
        readGainField(b + 4, kGainNameTrack, &t);
        readGainField(b + 6, kGainNameAlbum, &a);
    } else {
        const std::string track = getFrameTXXX("replaygain_track_gain");
        if (!track.empty()) {
            t = float(strToDbl(track));
            p = float(strToDbl(getFrameTXXX("replaygain_track_peak")));
            a = float(strToDbl(getFrameTXXX("replaygain_album_gain")));
        }
    }
    if (peak)
        *peak = p;
    if (trackGain)
        *trackGain = t;
    if (albumGain)
        *albumGain = a;
}

void CID3v2Tag::setReplayGainTag(float peak, float trackGain, float albumGain) {
    uint32_t bits;
    std::memcpy(&bits, &peak, 4);
    const uint16_t track = gainField(kGainNameTrack, trackGain);
    const uint16_t album = gainField(kGainNameAlbum, albumGain);
    const char data[8] = {char(bits), char(bits >> 8), char(bits >> 16), char(bits >> 24),
                          char(track >> 8), char(track), char(album >> 8), char(album)};
    const std::string value(data, 8);
    setFrame("RGAD", &value);
}

// iTunes keeps its own data in comments ("iTunNORM" volume, "iTunSMPB" gapless
// data, "iTunes_CDDB_IDs" …), named by their description; older files have
// the name at the start of the text.
static bool isITunesComment(CID3Frame& f, const std::string& text) {
    return isLeftCI(f.getDescription(), "iTun") || isLeftCI(text, "iTun");
}

int CID3v2Tag::findUserComment() {
    int shown = -1, firstUser = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        CID3Frame* f = frames[i];
        if (f->id != "COMM")
            continue;
        const std::string& text = *f->getString();
        if (isITunesComment(*f, text))
            continue;
        if (firstUser < 0)
            firstUser = int(i);
        if (!text.empty())
            shown = int(i);
    }
    return shown >= 0 ? shown : firstUser;
}

std::string CID3v2Tag::getComment() {
    const int index = findUserComment();
    return index < 0 ? std::string() : *frames[size_t(index)]->getString();
}

int CID3v2Tag::getYear() {
    int year;
    const std::string* tyer = getFrame("TYER");
    const std::string* tdrc = getFrame("TDRC");
    if (tyer && !tyer->empty())
        year = strToInt(*tyer);
    else if (tdrc && !tdrc->empty())
        year = strToInt(tdrc->substr(0, tdrc->find('-')));
    else
        return 0;
    if (year < 20)
        return 2000 + year;
    if (year < 100)
        return 1900 + year;
    return year;
}

std::string CID3v2Tag::getYearStr(bool useYearFrameText) {
    if (useYearFrameText) {
        const std::string* tyer = getFrame("TYER");
        if (tyer)
            return *tyer;
    }
    const int year = getYear();
    return year > 0 ? intToStr(year) : std::string();
}

float CID3v2Tag::getKbps() {
    if (kbpsKnown)
        return kbps;
    kbpsKnown = true;
    const double lengthMs = strToDbl(getFrameCopy("TLEN"));
    double size = double(fileSize);
    if (fileSize == 0 && !path.empty()) {
        int64_t measured = 0;
        if (FILE* file = fileOpen(path, "rb", &measured)) {
            std::fclose(file);
            size = double(measured);
        }
    }
    if (lengthMs > 0 && size > 0 && std::isfinite(lengthMs)) {
        const double audioBytes = std::max(0.0, size - double(tagLength));
        kbps = float(audioBytes / (lengthMs / 1000.0) * 8.0 / 1000.0);
    }
    return kbps;
}
