// CID3v2Tag: reading the ID3v2 tag that AIFF and AIFC files carry in a chunk
// named "ID3 ". Every other chunk ("COMM", "SSND" …) is stepped over; the
// track's length is not taken from the file here. AIFF tags are read only.
//
// IFF integers are big-endian; a chunk is a 4-byte id, a u32 size, the
// contents and a pad byte after an odd size. Chunk sizes come from the file:
// an "ID3 " chunk too short to hold a tag header or running past the end of
// the file is skipped, and the walk ends at the end of the file.
// Runs on the caller's thread on a tag only it uses.
#include <cstring>

#include "ChunkFile.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"

using namespace chunkfile;

namespace {

constexpr size_t kChunkHeader = 8;        // id, u32 size
constexpr size_t kId3Header = 10;         // "ID3", version, revision, flags, size
constexpr size_t kId3VersionOffset = 3;   // major version byte of the embedded tag
constexpr uint64_t kMaxId3Chunk = (uint64_t(1) << 28) + kId3Header;  // the largest tag ID3v2 can describe

} // namespace

bool CID3v2Tag::readFromAIFF(const std::string& filePath) {
    ChunkFile in(filePath);
    if (!in.isOpen())
        return false;
    fileSize = (unsigned long)in.size();
    unsigned char head[12];
    if (in.size() <= 3 || !in.read(0, head, 12) || std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0))
        return false;

    for (uint64_t offset = 12;;) {
        unsigned char ch[kChunkHeader];
        if (!in.read(offset, ch, kChunkHeader))
            break;
        const uint32_t chunkSize = be32(ch + 4);
        const uint64_t contents = offset + kChunkHeader;
        if (std::memcmp(ch, "ID3 ", 4) == 0 && chunkSize >= kId3Header && chunkSize <= kMaxId3Chunk &&
            chunkSize <= in.size() - contents) {
            const std::string tag = in.bytes(contents, chunkSize);
            if (tag.size() == chunkSize) {
                version = (unsigned char)tag[kId3VersionOffset];
                readFromID3v2(bytesOf(tag, kId3Header), tag.size() - kId3Header);
            }
        }
        offset = contents + chunkSize + (chunkSize & 1);
    }
    return true;
}
