// M4ATag: reading the atoms before the media data into a tree, and writing a
// changed tree back in place.
//
// Reading never trusts a size: a top-level atom is read only as far as the
// file goes, a child only when it lies inside its parent's content (else the
// parse resynchronises 8 bytes further, as readers of damaged files expect),
// and bytes too short for an atom header stay with their container as its
// tail. Writing rewrites only the changed byte range of the metadata area,
// syncs it and reads it back; the media data is never touched.
#include "M4ATag.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "PlatformIndependent.h"

namespace {

constexpr uint32_t kHeaderBytes = 8;    // 32-bit size + type
constexpr size_t kMetaHeaderBytes = 4;  // version and flags of "meta"
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// The atoms whose content is a list of atoms (besides the items in "ilst").
const char* const kContainers[] = {"moov", "udta", "meta", "ilst"};

bool isContainer(const std::string& type) {
    return std::any_of(std::begin(kContainers), std::end(kContainers), [&](const char* c) { return type == c; });
}

uint32_t be32(const unsigned char* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint64_t fnv(uint64_t h, const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * kFnvPrime;
    return h;
}

bool readFully(FILE* file, unsigned char* out, size_t n) {
    return n == 0 || std::fread(out, 1, n, file) == n;
}

} // namespace

M4ATag::M4ATag() : root(new M4ABox), sizeRead(0), exact(true), readWhole(false) {}

M4ATag::~M4ATag() { delete root; }

void M4ATag::clearTree() {
    for (M4ABox* child : root->children)
        delete child;
    root->children.clear();
    sizeRead = 0;
    exact = true;
    readWhole = false;
    boxCount = 0;
    digest = kFnvOffset;
    topTypes.clear();
}

bool M4ATag::readFromFile(const std::string& path, bool full, unsigned long* fileSize) {
    clearTree();
    int64_t size = 0;
    FILE* file = fileOpen(path, "rb", &size);
    if (!file)
        return false;
    if (fileSize)
        *fileSize = (unsigned long)size;
    readWhole = full;
    uint64_t position = 0;   // of the next atom header
    uint64_t bytesRead = 0;  // atom contents held in the tree
    std::string content;
    unsigned char header[kHeaderBytes];
    while (position + kHeaderBytes <= uint64_t(size) && readFully(file, header, kHeaderBytes)) {
        const uint32_t atomSize = be32(header);
        const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
        if (atomSize < kHeaderBytes)
            break;
        if (atomSize == kHeaderBytes) {
            if (full) {
                root->children.push_back(new M4ABox(type, atomSize));
                topTypes.push_back(type);
                digest = fnv(digest, header, kHeaderBytes);
                sizeRead += atomSize;
            }
            position += kHeaderBytes;
            continue;
        }
        if (full && type == "mdat")
            break;
        const uint64_t wanted = atomSize - kHeaderBytes;
        if (type != "moov" && !full) {
            position += atomSize;
            if (fseeko(file, off_t(position), SEEK_SET) != 0)
                break;
            continue;
        }
        // Read what the file holds, within the limit of one tree.
        const uint64_t available = uint64_t(size) - position - kHeaderBytes;
        const uint64_t n = std::min(wanted, available);
        if (!full) {
            auto* moov = new M4ABox(type, atomSize);
            root->children.push_back(moov);
            topTypes.push_back(type);
            ++boxCount;
            sizeRead += atomSize;
            exact = n == wanted;
            readMoovForTags(file, moov, n);
            break;
        }
        if (bytesRead + n > kMaxTreeBytes) {
            exact = false;
            break;
        }
        content.resize(size_t(n));
        if (!readFully(file, reinterpret_cast<unsigned char*>(content.data()), size_t(n)) || n < wanted)
            exact = false;  // cut short: readable, never written back
        bytesRead += n;
        auto* box = new M4ABox(type, atomSize);
        root->children.push_back(box);
        topTypes.push_back(type);
        ++boxCount;
        digest = fnv(fnv(digest, header, kHeaderBytes), reinterpret_cast<const unsigned char*>(content.data()), n);
        sizeRead += atomSize;
        parseContent(box, reinterpret_cast<const unsigned char*>(content.data()), size_t(n), false, 1);
        if (!exact)
            break;
        position += atomSize;
    }
    std::fclose(file);
    return true;
}

void M4ATag::readMoovForTags(FILE* file, M4ABox* moov, uint64_t length) {
    uint64_t a = 0;           // offset in the moov's content; the file stands there
    uint64_t bytesRead = 0;   // contents held in the tree
    std::string content;
    unsigned char header[kHeaderBytes];
    while (a < length) {
        if (length - a < kHeaderBytes) {
            moov->tail.resize(size_t(length - a));
            if (!readFully(file, reinterpret_cast<unsigned char*>(moov->tail.data()), moov->tail.size()))
                moov->tail.clear();
            return;
        }
        if (!readFully(file, header, kHeaderBytes))
            return;
        const uint32_t k = be32(header);
        const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
        if (k > length - a) {  // runs past the moov: skipped, as in parseContent
            exact = false;
            a += kHeaderBytes;
            continue;
        }
        if (boxCount >= kMaxBoxes)
            return;
        auto* child = new M4ABox(type, k);
        moov->children.push_back(child);
        ++boxCount;
        if (k > kHeaderBytes) {
            const uint64_t n = k - kHeaderBytes;
            if (isContainer(type) || type == "mvhd") {
                if (bytesRead + n > kMaxTreeBytes)
                    return;
                bytesRead += n;
                content.resize(size_t(n));
                if (!readFully(file, reinterpret_cast<unsigned char*>(content.data()), size_t(n)))
                    return;
                parseContent(child, reinterpret_cast<const unsigned char*>(content.data()), size_t(n), false, 2);
            } else if (fseeko(file, off_t(n), SEEK_CUR) != 0) {
                return;
            }
        }
        if (k >= kHeaderBytes) {
            a += k;
        } else {
            exact = false;
            a += kHeaderBytes;
        }
    }
}

void M4ATag::readToBox(M4ABox* box, const unsigned char* bytes, size_t length, bool items) {
    parseContent(box, bytes, length, items, 1);
}

void M4ATag::parseContent(M4ABox* box, const unsigned char* bytes, size_t length, bool items, int depth) {
    if ((!items && !isContainer(box->type)) || depth > kMaxDepth) {
        box->data.assign(reinterpret_cast<const char*>(bytes), length);
        return;
    }
    size_t a = 0;
    if (box->type == "meta") {
        a = std::min(length, kMetaHeaderBytes);
        box->header.assign(reinterpret_cast<const char*>(bytes), a);
    }
    while (a < length) {
        if (length - a < kHeaderBytes) {
            box->tail.assign(reinterpret_cast<const char*>(bytes) + a, length - a);
            break;
        }
        const uint32_t k = be32(bytes + a);
        const std::string type(reinterpret_cast<const char*>(bytes) + a + 4, 4);
        if (k > length - a) {
            exact = false;  // runs past its parent: skipped
            a += kHeaderBytes;
            continue;
        }
        if (boxCount >= kMaxBoxes) {
            exact = false;
            break;
        }
        auto* child = new M4ABox(type, k);
        box->children.push_back(child);
        ++boxCount;
        if (k > kHeaderBytes)
            parseContent(child, bytes + a + kHeaderBytes, k - kHeaderBytes, box->type == "ilst", depth + 1);
        if (k >= kHeaderBytes) {
            a += k;
        } else {
            exact = false;  // a size below 8 cannot be written back as read
            a += kHeaderBytes;
        }
    }
}

bool M4ATag::buildBytes(uint64_t oldSize, std::string* out) {
    if (!exact || !readWhole || oldSize != sizeRead || root->children.size() != topTypes.size())
        return false;
    // A new top-level atom would land in front of the media data.
    for (size_t i = 0; i < topTypes.size(); ++i)
        if (root->children[i]->type != topTypes[i])
            return false;
    uint64_t total = root->getBoxSize();
    if (total != oldSize + kHeaderBytes) {
        const int64_t delta = int64_t(oldSize + kHeaderBytes) - int64_t(total);
        if (!root->modifyPadding(delta))
            return false;
        total = root->getBoxSize();
    }
    if (total != oldSize + kHeaderBytes)
        return false;
    for (M4ABox* child : root->children)
        if (child->getBoxSize() > UINT32_MAX)
            return false;
    *out = root->getString();
    return out->size() == oldSize;
}

bool M4ATag::writeToFile(const std::string& path, uint64_t oldSize) {
    std::string bytes;
    if (!buildBytes(oldSize, &bytes))
        return false;
    return writeChangedRange(path, bytes);
}

bool M4ATag::writeChangedRange(const std::string& path, const std::string& bytes) {
    int64_t size = 0;
    FILE* file = fileOpen(path, "rb+", &size);
    if (!file)
        return false;
    std::string old(bytes.size(), '\0');
    bool ok = uint64_t(size) >= bytes.size() &&
              readFully(file, reinterpret_cast<unsigned char*>(old.data()), old.size()) &&
              fnv(kFnvOffset, reinterpret_cast<const unsigned char*>(old.data()), old.size()) == digest;
    size_t first = 0;
    while (ok && first < old.size() && old[first] == bytes[first])
        ++first;
    if (!ok || first == old.size()) {
        const bool closed = std::fclose(file) == 0;
        return ok && closed;
    }
    size_t last = old.size() - 1;
    while (old[last] == bytes[last])
        --last;
    const size_t n = last - first + 1;
    ok = fseeko(file, off_t(first), SEEK_SET) == 0 && std::fwrite(bytes.data() + first, 1, n, file) == n &&
         std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    // Read the range back: what is on disk must be what was meant.
    std::string check(n, '\0');
    ok = ok && fseeko(file, off_t(first), SEEK_SET) == 0 &&
         readFully(file, reinterpret_cast<unsigned char*>(check.data()), n) &&
         std::memcmp(check.data(), bytes.data() + first, n) == 0;
    const bool closed = std::fclose(file) == 0;
    return ok && closed;
}
