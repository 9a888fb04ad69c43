// CID3v2Tag: life cycle and the generic frame operations (by index, by id,
// user-defined "TXXX" texts). Reading, writing, "ETCO" events and typed
// frames live in their own source files.
#include "ID3v2Tag.h"

#include "ID3Text.h"

#include "Picture.h"
#include "modTools.h"

std::vector<std::string> CID3v2Tag::id3v1Genres;
std::atomic<int> CID3v2Tag::nbObjects{0};
std::atomic<bool> CID3v2Tag::curlInitialized{false};
bool CID3v2Tag::noUTF8 = false;

namespace {

bool isTextOrUrlId(const std::string& id) {
    return !id.empty() && (id[0] == 'T' || id[0] == 'W');
}


using id3text::utf16LeWithMark;
using id3text::utf16Be;

} // namespace

CID3v2Tag::CID3v2Tag()
    : headerFlags(0), tagLength(0), version(3), kbps(0.0f), kbpsKnown(false), modifiedDate(0),
      creationDate(0), fileSize(0), lastPlayed(0), playCount(0), modified(false), incomplete(false) {
    nbObjects.fetch_add(1);
}

uint64_t CID3v2Tag::newSerial() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

CID3v2Tag::~CID3v2Tag() {
    for (CID3Frame* f : frames)
        delete f;
    for (CPicture* p : pictures)
        delete p;
    // The HTTP library's global state is set up once at program start and
    // shut down at exit, not by the last tag.
    nbObjects.fetch_sub(1);
}

std::shared_ptr<CID3v2Tag> CID3v2Tag::copyFramesAndFacts() const {
    auto copy = std::make_shared<CID3v2Tag>();
    for (const CID3Frame* frame : frames)
        copy->addFrame(new CID3Frame(*frame));
    copy->path = path;
    copy->version = version;
    copy->headerFlags = headerFlags;
    copy->modifiedDate = modifiedDate;
    copy->creationDate = creationDate;
    copy->fileSize = fileSize;
    copy->lastPlayed = lastPlayed;
    copy->playCount = playCount;
    copy->incomplete = incomplete;
    return copy;
}

void CID3v2Tag::clear() {
    for (CID3Frame* f : frames)
        delete f;
    frames.clear();
    creationDate = 0;
    modifiedDate = 0;
    modified = false;
}

unsigned CID3v2Tag::getNbFrames() const {
    return (unsigned)frames.size();
}

CID3Frame* CID3v2Tag::getFrame(unsigned index) {
    return frames[index];
}

void CID3v2Tag::addFrame(CID3Frame* frame) {
    frames.push_back(frame);
}

void CID3v2Tag::removeFrame(unsigned index) {
    delete frames[index];
    frames.erase(frames.begin() + index);
}

int CID3v2Tag::findFrame(const std::string& id) const {
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i]->id == id)
            return (int)i;
    return -1;
}

const std::string* CID3v2Tag::getFrame(const std::string& id, bool raw, int n) {
    if (id.empty())
        return nullptr;
    for (CID3Frame* f : frames) {
        if (f->id != id)
            continue;
        if (n-- > 0)
            continue;
        return raw ? &f->data : f->getString();
    }
    return nullptr;
}

std::string CID3v2Tag::getFrameCopy(const std::string& id) {
    const std::string* s = getFrame(id, false, 0);
    return s ? *s : std::string();
}

void CID3v2Tag::setFrame(const std::string& id, const std::string* value, unsigned char encoding) {
    if (id.empty())
        return;
    const bool hasValue = value && !value->empty();
    const int index = id == "COMM" ? findUserComment() : findFrame(id);
    if (index < 0) {
        if (!hasValue)
            return;
        auto* f = new CID3Frame;
        f->id = id;
        f->data = *value;
        if (isTextOrUrlId(id) && !isUrlFrameId(id))  // a URL has no encoding byte
            f->ah = std::string(1, char(encoding));
        else if (id == "COMM")
            f->ah = std::string(1, char(encoding)) + "eng" + std::string(1, '\0');
        frames.push_back(f);
        modified = true;
        return;
    }
    CID3Frame* f = frames[index];
    if (!hasValue) {
        removeFrame((unsigned)index);
        modified = true;
        return;
    }
    if (*value == f->data)
        return;
    if (isUrlFrameId(id)) {
        f->data = *value;
        f->ah.clear();  // drops an encoding byte an older version put in front
    } else if (isTextOrUrlId(id)) {
        if (f->ah.empty()) {
            f->data = *value;
            f->ah = std::string(1, char(encoding));
        } else if ((unsigned char)f->ah[0] == encoding) {
            f->data = *value;
        } else {
            // The frame keeps its own encoding; the UTF-8 value is stored in it.
            switch ((unsigned char)f->ah[0]) {
            case ID3_ENC_LATIN1:
            case ID3_ENC_UTF8: f->data = *value; break;
            case ID3_ENC_UTF16: f->data = utf16LeWithMark(*value); break;
            case ID3_ENC_UTF16BE: f->data = utf16Be(*value); break;
            default: break;
            }
        }
    } else if (id == "COMM") {
        if (*f->getString() == *value)
            return;
        // UTF-16 with byte-order marks, which every ID3v2 reader accepts; the
        // comment keeps its language and description.
        const std::string language = f->ah.size() >= 4 ? f->ah.substr(1, 3) : std::string("eng");
        f->ah = std::string(1, char(ID3_ENC_UTF16)) + language + utf16LeWithMark(f->getDescription()) +
                std::string(2, '\0');
        f->data = utf16LeWithMark(*value);
    } else {
        f->data = *value;
    }
    f->textCache.clear();
    f->tail.clear();
    modified = true;
}

// The value part of a user text: a UTF-16 value carries its own byte-order
// mark (U+FEFF after conversion) and writers end it with a terminator; neither
// belongs to the value.
static std::string cleanTXXXValue(std::string value) {
    if (value.compare(0, 3, "\xEF\xBB\xBF") == 0)
        value.erase(0, 3);
    while (!value.empty() && value.back() == '\0')
        value.pop_back();
    return value;
}

std::string CID3v2Tag::getFrameTXXX(const std::string& description) {
    for (CID3Frame* f : frames) {
        if (f->id != "TXXX")
            continue;
        const std::string& t = *f->getString();
        const size_t zero = t.find('\0');
        if (zero != std::string::npos) {
            if (t.compare(0, zero, description) == 0)
                return cleanTXXXValue(t.substr(zero + 1));
        } else if (t.size() > description.size() && t.compare(0, description.size(), description) == 0) {
            return t.substr(description.size() + 1);
        }
    }
    return std::string();
}

void CID3v2Tag::setFrameTXXX(const std::string& description, const std::string* value) {
    if (description.empty())
        return;
    const bool hasValue = value && !value->empty();
    std::string wanted = description;
    wanted.push_back('\0');
    if (hasValue)
        wanted += *value;
    for (size_t i = 0; i < frames.size();) {
        CID3Frame* f = frames[i];
        if (f->id != "TXXX") {
            ++i;
            continue;
        }
        if (f->data.find('\0') == std::string::npos) {
            // A "TXXX" without separator cannot be matched; it is dropped.
            removeFrame((unsigned)i);
            modified = true;
            continue;
        }
        // Matched on the decoded text, as getFrameTXXX reads it, so that a
        // UTF-16 frame written by another program is replaced, not shadowed.
        const std::string& text = *f->getString();
        const size_t zero = text.find('\0');
        if (zero == std::string::npos || text.compare(0, zero, description) != 0) {
            ++i;
            continue;
        }
        if (!hasValue) {
            removeFrame((unsigned)i);
            modified = true;
        } else if (text != wanted) {
            f->data = wanted;
            f->textCache.clear();
            f->tail.clear();
            if (!f->ah.empty() && ((unsigned char)f->ah[0] == ID3_ENC_UTF16 || (unsigned char)f->ah[0] == ID3_ENC_UTF16BE))
                f->ah[0] = char(ID3_ENC_LATIN1);  // the value is UTF-8 text now
            modified = true;
        }
        return;
    }
    if (!hasValue)
        return;
    auto* f = new CID3Frame;
    f->id = "TXXX";
    f->ah = std::string(1, '\0');
    f->data = wanted;
    frames.push_back(f);
    modified = true;
}
