// CID3v2Tag: the metadata items of MP4, M4A and M4V files mapped to and from
// the tag's frames, through the atom tree of M4ATag.
//
// Items lie under "moov.udta.meta.ilst"; their value is the content of their
// "data" atom after 8 bytes of version, flags and locale. Tempo, track and
// total are 16-bit big-endian numbers. Cue points travel as freeform items
// "CUEPOINT0", "CUEPOINT1" … (mean "com.apple.iTunes", milliseconds as
// decimal text); the loudness of "iTunNORM" becomes the replay gain; the
// length comes from "moov.mvhd" (version 0 or 1).
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ID3v2Tag.h"
#include "M4ATag.h"
#include "modTools.h"

namespace {

const std::string kIlst = "moov.udta.meta.ilst.";
const std::string kCueName = "CUEPOINT";
const std::string kCueMean = "com.apple.iTunes";
const std::string kCoverHeader("\0image/jpeg\0\x03" "cover\0", 19);

// Text items and their frames, in reading order. "always" frames are set
// even from an empty text (which removes them); the others only from a
// non-empty one. All are written back as UTF-8 text.
struct tTextItem {
    const char* item;
    const char* frame;
    bool always;
};
constexpr tTextItem kTextItems[] = {
    {"\xA9nam", "TIT2", true}, {"\xA9" "ART", "TPE1", true}, {"\xA9wrt", "TCOM", true},
    {"\xA9" "alb", "TALB", true}, {"\xA9gen", "TCON", false}, {"\xA9" "cmt", "COMM", true},
};

unsigned be16(const std::string& s, size_t at) {
    return (unsigned((unsigned char)s[at]) << 8) | (unsigned char)s[at + 1];
}

uint64_t beN(const std::string& s, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | (unsigned char)s[at + i];
    return v;
}

// Leading hexadecimal digits as a number (0 when there are none).
double hexNumber(const std::string& text) {
    double v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * 16 + d;
    }
    return v;
}

// Every freeform item's first non-empty value by name, depth first, as
// M4ABox::getDataByURL finds it: one walk serves every lookup.
void collectFreeform(const M4ABox* box, std::unordered_map<std::string, std::string>& out) {
    std::string name, mean, value;
    if (box->getFreeform(&name, &mean, &value)) {
        if (!value.empty())
            out.emplace(name, value);
        return;
    }
    for (const M4ABox* child : box->children)
        collectFreeform(child, out);
}

// The length in milliseconds from the content of "mvhd" (version 0: 32-bit
// time scale and duration at 12 and 16; version 1: at 20 and 24, the duration
// 64-bit); empty when unknown.
std::string lengthFromMvhd(const std::string& mvhd) {
    const bool v1 = !mvhd.empty() && mvhd[0] == 1;
    if (mvhd.size() < (v1 ? 112u : 100u))
        return std::string();
    const int64_t scale = int32_t(beN(mvhd, v1 ? 20 : 12, 4));
    const int64_t duration = v1 ? int64_t(beN(mvhd, 24, 8)) : int64_t(int32_t(beN(mvhd, 16, 4)));
    if (scale <= 0 || duration <= 0)
        return std::string();
    const double ms = double(duration) * 1000.0 / double(scale);
    if (!(ms < 9.0e18))
        return std::string();
    return std::to_string(int64_t(ms));
}

// "CUEPOINT" followed by a decimal number of at least `count` (no leading zeros).
bool isCueBeyond(const std::string& name, size_t count) {
    if (name.size() <= kCueName.size() || name.compare(0, kCueName.size(), kCueName) != 0)
        return false;
    const std::string digits = name.substr(kCueName.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (digits.size() > 1 && digits[0] == '0')
        return false;
    const std::string limit = std::to_string(count);
    return digits.size() != limit.size() ? digits.size() > limit.size() : digits >= limit;
}

} // namespace

bool CID3v2Tag::readFromM4ATag(const std::string& filePath) {
    path = filePath;
    M4ATag tree;
    unsigned long size = 0;
    if (!tree.readFromFile(filePath, false, &size))
        return false;
    fileSize = size;
    const M4ABox* root = tree.root;
    auto item = [&](const char* name) { return root->getDataByPath(kIlst + name + ".data"); };

    for (const tTextItem& t : kTextItems) {
        std::string text = item(t.item);
        if (t.frame == std::string("TCON")) {
            const std::string genre = item("gnre");
            if (text.empty() && genre.size() == 2) {
                const unsigned g = (unsigned char)genre[1];
                if (g >= 1 && g <= id3v1Genres.size())
                    text = id3v1Genres[g - 1];
                else
                    text.append(1, '(').append(std::to_string(g)).append(1, ')');
            }
        } else if (t.frame == std::string("COMM") && text.empty()) {
            text = item("desc");
        }
        if (t.always || !text.empty())
            setFrame(t.frame, text, ID3_ENC_UTF8);
    }
    const std::string tempo = item("tmpo");
    if (tempo.size() >= 2 && be16(tempo, 0) != 0)
        setFrame("TBPM", std::to_string(be16(tempo, 0)), ID3_ENC_UTF8);
    const std::string track = item("trkn");
    if (track.size() >= 6 && be16(track, 2) != 0) {
        const unsigned n = be16(track, 2), total = be16(track, 4);
        std::string text = std::to_string(n);
        if (total >= n)
            text.append("/").append(std::to_string(total));
        setFrame("TRCK", text, ID3_ENC_UTF8);
    }
    const std::string day = item("\xA9" "day");
    if (day.size() >= 4)
        setFrame("TYER", day.substr(0, 4), ID3_ENC_UTF8);
    const std::string length = lengthFromMvhd(root->getDataByPath("moov.mvhd"));
    if (!length.empty())
        setFrame("TLEN", length, ID3_ENC_LATIN1);
    const std::string cover = item("covr");
    if (!cover.empty())
        setFrame("APIC", kCoverHeader + cover, ID3_ENC_LATIN1);

    std::unordered_map<std::string, std::string> freeform;
    collectFreeform(root, freeform);
    const auto norm = freeform.find("iTunNORM");
    if (norm != freeform.end()) {
        const std::vector<std::string> pieces = strsplit(norm->second, " ");
        if (pieces.size() >= 9) {
            const double a = hexNumber(pieces[1]), b = hexNumber(pieces[2]);
            const double peak = std::max(hexNumber(pieces[7]), hexNumber(pieces[8])) / 32768.0;
            const double gain = (-10.0 * std::log10(a / 1000.0) - 10.0 * std::log10(b / 1000.0)) / 2.0;
            setReplayGainTag(float(peak), float(gain), 0.0f);
        }
    }
    const std::string rate = item("rate");
    if (!rate.empty())
        setRating(int(std::clamp<int64_t>(int64_t(strToInt(rate)) * 255 / 100, 0, 255)));
    for (size_t n = 0;; ++n) {
        const auto cue = freeform.find(kCueName + std::to_string(n));
        if (cue == freeform.end())
            break;
        addToETCO(std::trunc(strToDbl(cue->second)), ETCO_CUE);
    }
    modified = false;
    return true;
}

bool CID3v2Tag::writeToM4ATag(const std::string& filePath) {
    M4ATag tree;
    if (!tree.readFromFile(filePath, true, nullptr))
        return false;
    M4ABox* root = tree.root;
    // Without a "moov" in front of the media data there is nowhere to write.
    if (!root->findChild("moov"))
        return false;
    const uint64_t oldSize = tree.sizeRead;

    for (const tTextItem& t : kTextItems)
        root->setDataByPath(kIlst + t.item + ".data", getFrameCopy(t.frame), M4A_DATA_TEXT);
    // The genre text now stands in "\xA9gen"; an old genre number would show
    // beside it (or instead of it) in other programs.
    if (!getFrameCopy("TCON").empty())
        root->removeByPath(kIlst + "gnre");
    if (getFrame("TBPM")) {
        const double bpm = std::clamp(getBPM() + 0.5, 0.0, 65535.0);
        root->setDataByPath(kIlst + "tmpo.data", std::to_string(int(bpm)), M4A_DATA_INTEGER);
    }
    root->setDataByPath(kIlst + "trkn.data", getFrameCopy("TRCK"), M4A_DATA_BINARY);
    const int rating = getRating();
    if (rating > 0)
        root->setDataByPath(kIlst + "rate.data", std::to_string(rating * 100 / 255), M4A_DATA_TEXT);
    else
        root->removeByPath(kIlst + "rate");  // a cleared rating must not come back

    size_t cues = 0;
    for (double t; (t = getFromETCO(ETCO_CUE, int(cues))) >= 0; ++cues)
        root->setDataByURL(kCueName + std::to_string(cues), std::to_string(uint64_t(t)), kCueMean);
    // Cue items beyond the current count are deleted cue points.
    M4ABox* ilst = root;
    for (const char* step : {"moov", "udta", "meta", "ilst"})
        ilst = ilst ? ilst->findChild(step) : nullptr;
    if (ilst)
        ilst->removeFreeformItems([&](const std::string& name) { return isCueBeyond(name, cues); });
    return tree.writeToFile(filePath, oldSize);
}
