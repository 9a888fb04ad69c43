// CID3v2Tag cover pictures: from the "APIC" frames (image bytes, or a picture
// link with the MIME type "-->" fetched over HTTP), else from a picture file
// of the same stem as the track; fitted to the requested size and cached in
// `pictures` per size. Runs on the calling thread; a link blocks it for at
// most the HTTP client's time-outs. A link that failed is not fetched again
// by this tag.
//
// "APIC" data: encoding byte, MIME type, 0, picture type byte, description,
// terminator (two zero bytes at an even offset for UTF-16, one zero byte
// otherwise), then the image bytes, or for a link the address and a 0.
#include "ID3v2Tag.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "PageFetch.h"
#include "Picture.h"
#include "PlatformIndependent.h"

namespace {

constexpr const char* kLinkMime = "-->";
constexpr int kBestFilter = 2;

// Picture files tried beside the track, by the stem (path without its last three characters).
const char* const kStemPictures[] = {"jpg", "JPG", "jpeg", "JPEG", "gif", "GIF", "png", "PNG", "bmp", "BMP"};

struct ApicParts {
    std::string mime;
    const char* picture = nullptr;  // image bytes or the link text
    size_t pictureSize = 0;
};

// Splits "APIC" data; false when the MIME type or the description is not terminated.
bool parseApic(const std::string& data, ApicParts* parts) {
    if (data.size() < 2)
        return false;
    const unsigned char encoding = (unsigned char)data[0];
    const size_t mimeEnd = data.find('\0', 1);
    if (mimeEnd == std::string::npos || mimeEnd + 2 > data.size())
        return false;
    parts->mime = data.substr(1, mimeEnd - 1);
    const size_t description = mimeEnd + 2;  // after the picture type byte
    size_t pictureStart = std::string::npos;
    if (encoding == ID3_ENC_UTF16 || encoding == ID3_ENC_UTF16BE) {
        for (size_t i = description; i + 1 < data.size(); i += 2) {
            if (data[i] == '\0' && data[i + 1] == '\0') {
                pictureStart = i + 2;
                break;
            }
        }
    } else {
        const size_t end = data.find('\0', description);
        if (end != std::string::npos)
            pictureStart = end + 1;
    }
    if (pictureStart == std::string::npos)
        return false;
    parts->picture = data.data() + pictureStart;
    parts->pictureSize = data.size() - pictureStart;
    return true;
}

} // namespace

CPicture* CID3v2Tag::getPicture(int width, int height, const std::string&) {
    for (CPicture* cached : pictures) {
        if ((cached->width == width && cached->height <= height) ||
            (cached->width <= width && cached->height == height))
            return cached;
    }

    auto picture = std::make_unique<CPicture>();
    const auto loaded = [&] { return picture->width > 0 && picture->height > 0; };
    for (int n = 0; !loaded(); ++n) {
        const std::string* data = getFrame("APIC", true, n);
        if (!data)
            break;
        ApicParts parts;
        if (!parseApic(*data, &parts))
            continue;
        if (parts.mime != kLinkMime) {
            picture->loadMemory(parts.mime, reinterpret_cast<const uint8_t*>(parts.picture),
                                long(parts.pictureSize));
            continue;
        }
        const std::string url(parts.picture, strnlen(parts.picture, parts.pictureSize));
        if (std::find(failedPictureURLs.begin(), failedPictureURLs.end(), url) != failedPictureURLs.end())
            continue;
        curlInitialized.store(httpInitialize());
        if (!httpGet(url, &downloadBuffer)) {
            failedPictureURLs.push_back(url);
            continue;
        }
        picture->loadMemory("image/jpeg", reinterpret_cast<const uint8_t*>(downloadBuffer.data()),
                            long(downloadBuffer.size()));
        downloadBuffer.clear();
    }

    if (!loaded() && path.size() > 3) {
        const std::string stem = path.substr(0, path.size() - 3);
        for (const char* extension : kStemPictures) {
            if (FileExist(stem + extension)) {
                picture->load(stem + extension);
                break;
            }
        }
    }

    if (loaded() && width > 0 && height > 0 && (picture->width > width || picture->height > height)) {
        const double scale = std::min(double(width) / picture->width, double(height) / picture->height);
        const int w = std::max(1, int(picture->width * scale));
        const int h = std::max(1, int(picture->height * scale));
        if (CPicture* fitted = picture->resizeBest(w, h, kBestFilter))
            picture.reset(fitted);
    }
    if (picture->width <= 0)
        return nullptr;
    pictures.push_back(picture.get());
    return picture.release();
}

void CID3v2Tag::setPictureURL(const std::string& url, int pictureType, const std::string& description) {
    std::string data;
    data += char(ID3_ENC_UTF8);
    data += kLinkMime;
    data += '\0';
    data += char(pictureType);
    data += description;
    data += '\0';
    data += url;
    data += '\0';
    setFrame("APIC", data);
}
