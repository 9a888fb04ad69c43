// CID3v2Tag: writing the tag as ID3v2.3 or 2.4 at the start of an MP3 file.
//
// When the new tag fits into the old tag's space (its body plus the zero
// padding behind it) only those bytes are rewritten; otherwise the new tag and
// the audio are written to "<path>_tmp" in the same folder, flushed to disk and
// renamed over the file, so the file is at every moment either the old or the
// new version. Every write, flush, close and rename is checked; a failure
// leaves the file as it was and removes the temporary file. A copy that a
// killed save left behind is removed by the next save, whichever path it takes.
// Sizes and offsets are bytes from the start of the file.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ID3Text.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "modTools.h"

namespace {

constexpr size_t kPaddingAfterRewrite = 256;      // zero bytes behind a tag that outgrew its space
constexpr size_t kMaxCountedPadding = 1024;       // zero bytes looked at behind the old body
constexpr size_t kCopyChunk = 1024 * 1024;        // audio copy buffer
constexpr size_t kMaxSyncsafe = size_t(1) << 28;  // limit of a 4 x 7-bit size
constexpr unsigned char kFooterFlag = 0x10;       // ID3v2.4 footer present

void putSyncsafe(unsigned char* out, size_t v) {
    out[0] = (unsigned char)((v >> 21) & 0x7F);
    out[1] = (unsigned char)((v >> 14) & 0x7F);
    out[2] = (unsigned char)((v >> 7) & 0x7F);
    out[3] = (unsigned char)(v & 0x7F);
}

using id3text::utf16LeWithMark;

bool isTextLike(const std::string& id) {
    return !id.empty() && (id[0] == 'T' || id[0] == 'W' || id == "COMM");
}

// Measures the space of the tag at the start of the file: header, body, a
// v2.4 footer and the zero padding behind them (0 without a tag). False when
// the file cannot be read, the old tag's version is unknown or the old tag
// claims more bytes than the file holds.
bool measureOldTag(const std::string& path, size_t* space) {
    int64_t size = 0;
    FILE* file = fileOpen(path, "rb", &size);
    if (!file)
        return false;
    *space = 0;
    unsigned char header[10];
    const size_t got = std::fread(header, 1, 10, file);
    if (got < 3 || std::memcmp(header, "ID3", 3) != 0) {
        std::fclose(file);
        return true;
    }
    if (got < 10 || header[3] > 4) {
        std::fclose(file);
        return false;
    }
    size_t body = (size_t(header[6]) << 21) + (size_t(header[7]) << 14) + (size_t(header[8]) << 7) + header[9];
    if (header[3] == 4 && (header[5] & kFooterFlag))
        body += 10;
    if (body + 10 > uint64_t(size)) {
        std::fclose(file);
        return false;
    }
    size_t zeros = 0;
    unsigned char after[kMaxCountedPadding];
    if (std::fseek(file, long(body + 10), SEEK_SET) == 0) {
        const size_t n = std::fread(after, 1, sizeof after, file);
        while (zeros < n && after[zeros] == 0)
            ++zeros;
    }
    std::fclose(file);
    *space = body + 10 + zeros;
    return true;
}

// True for a frame of encoding 0 whose text (or comment description) is the
// program's UTF-8 beyond ASCII: other programs would read those bytes as
// ISO-8859-1, so it is written in a Unicode encoding. Latin-1 bytes that
// other programs wrote are not valid UTF-8 and stay as they are; URLs are
// ISO-8859-1 by definition.
bool holdsUtf8AsLatin1(CID3Frame& f) {
    if (f.ah.empty() || (unsigned char)f.ah[0] != ID3_ENC_LATIN1 || f.id.empty() || (f.id[0] != 'T' && f.id != "COMM"))
        return false;
    return id3text::isUtf8BeyondAscii(f.data) || (f.id == "COMM" && id3text::isUtf8BeyondAscii(f.getDescription()));
}

// Gives frames holding UTF-8 an encoding other programs read right: UTF-8
// (encoding 3) when the version has it, else UTF-16 with a byte-order mark
// (encoding 1). Frames already of encoding 3 are converted only for versions
// without UTF-8. A comment's description is converted with its text.
void encodeUtf8Frames(std::vector<CID3Frame*>& frames, bool utf8Allowed) {
    for (CID3Frame* f : frames) {
        if (!isTextLike(f->id) || f->ah.empty())
            continue;
        const bool utf8 = (unsigned char)f->ah[0] == ID3_ENC_UTF8;
        if (!(utf8 && !utf8Allowed) && !holdsUtf8AsLatin1(*f))
            continue;
        // The text as the program reads it (Latin-1 parts taken as such).
        const std::string text = *f->getString();
        const std::string description = f->getDescription();
        f->data = utf8Allowed ? text : utf16LeWithMark(text);
        f->textCache.clear();
        f->tail.clear();
        if (utf8Allowed) {
            f->ah[0] = char(ID3_ENC_UTF8);
            if (f->id == "COMM" && f->ah.size() >= 4)
                f->ah = f->ah.substr(0, 4) + description + std::string(1, '\0');
            continue;
        }
        if (f->id == "COMM" && f->ah.size() >= 4)
            f->ah = f->ah.substr(0, 4) + utf16LeWithMark(description) + std::string(2, '\0');
        f->ah[0] = char(ID3_ENC_UTF16);
    }
}

bool writeAll(FILE* file, const void* data, size_t n) {
    return n == 0 || std::fwrite(data, 1, n, file) == n;
}

// Flushes the stream to disk and closes it; false when any step fails.
bool syncAndClose(FILE* file) {
    bool ok = std::fflush(file) == 0;
    ok = fsync(fileno(file)) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

bool writeInPlace(const std::string& path, const std::string& tag) {
    removeStaleTemporaryFiles(path, "_tmp");  // a copy a killed save left behind
    FILE* file = fileOpen(path, "r+b");
    if (!file)
        return false;
    const bool written = writeAll(file, tag.data(), tag.size());
    return syncAndClose(file) && written;
}

// Writes tag + the file's audio (from oldSpace on) to path_tmp, with the
// file's permissions, and renames it over the file.
bool writeThroughCopy(const std::string& path, const std::string& tag, size_t oldSpace) {
    int64_t size = 0;
    FILE* in = fileOpen(path, "rb", &size);
    if (!in)
        return false;
    AtomicFileWriter out(path, "_tmp", true);
    const uint64_t audioBytes = uint64_t(size) > oldSpace ? uint64_t(size) - oldSpace : 0;
    bool ok = out.write(tag.data(), tag.size()) && fseeko(in, off_t(oldSpace), SEEK_SET) == 0;
    uint64_t copied = 0;
    if (ok) {
        std::vector<unsigned char> buffer(std::min<uint64_t>(kCopyChunk, std::max<uint64_t>(audioBytes, 1)));
        while (ok) {
            const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
            if (n == 0)
                break;
            ok = out.write(buffer.data(), n);
            copied += n;
        }
        if (std::ferror(in))
            ok = false;
    }
    std::fclose(in);
    // A file that changed size meanwhile is not replaced.
    if (!ok || copied != audioBytes)
        return false;
    const time_t created = getFileCreationTime(path);
    if (!out.commit())
        return false;
    if (created != 0)
        setFileCreationTime(path, created);
    return true;
}

} // namespace

bool CID3v2Tag::writeToID3v2(const std::string& filePath) {
    if (frames.empty())
        return false;
    size_t oldSpace = 0;
    if (!measureOldTag(filePath, &oldSpace))
        return false;

    if (version == 2)
        version = 3;
    else if (version < 2)
        version = 4;
    else if (version > 4)
        return false;

    encodeUtf8Frames(frames, !noUTF8 && version >= 4);

    std::string tag("ID3\0\0\0\0\0\0\0", 10);
    tag[3] = char(version);
    for (const CID3Frame* f : frames) {
        if (f->id.size() != 4 || f->data.empty())
            continue;
        const size_t size = f->ah.size() + f->data.size() + f->tail.size();
        if (size >= kMaxSyncsafe)
            return false;
        unsigned char h[10];
        std::memcpy(h, f->id.data(), 4);
        if (version == 4) {
            putSyncsafe(h + 4, size);
        } else {
            h[4] = (unsigned char)(size >> 24);
            h[5] = (unsigned char)(size >> 16);
            h[6] = (unsigned char)(size >> 8);
            h[7] = (unsigned char)size;
        }
        h[8] = (unsigned char)((f->flags >> 8) & 0xFF);
        h[9] = (unsigned char)(f->flags & 0xFF);
        tag.append(reinterpret_cast<const char*>(h), 10);
        tag += f->ah;
        tag += f->data;
        tag += f->tail;
    }
    if (tag.size() < oldSpace)
        tag.resize(oldSpace, '\0');
    else if (tag.size() > oldSpace)
        tag.resize(tag.size() + kPaddingAfterRewrite, '\0');
    if (tag.size() - 10 >= kMaxSyncsafe)
        return false;
    putSyncsafe(reinterpret_cast<unsigned char*>(&tag[6]), tag.size() - 10);

    const bool ok = tag.size() == oldSpace ? writeInPlace(filePath, tag) : writeThroughCopy(filePath, tag, oldSpace);
    if (ok)
        modified = false;
    return ok;
}
