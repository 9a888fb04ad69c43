// CID3v2Tag: reading and writing the metadata of FLAC files through libFLAC's
// metadata chain, on a stdio handle with 64-bit seek and tell.
//
// Reading takes the length from STREAMINFO ("TLEN", ms), the comments from
// every VORBIS_COMMENT block (VorbisComments.h) and the picture from PICTURE
// blocks; the last picture met in block order wins.
// Writing updates every VORBIS_COMMENT block (or adds one after the last
// block, padding moved to the end), then lets libFLAC write the metadata in
// place when it fits the old space with its padding. Otherwise the whole file
// goes to "<path>_tmp" through AtomicFileWriter, which is flushed to disk and
// renamed over the file: the path holds the old or the new file at every
// moment, and a failure leaves the old one as it was.
// Threads: the caller's thread, on a tag only it uses. Sizes are bytes.
#include <unistd.h>

#include <FLAC/metadata.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "VorbisComments.h"
#include "modTools.h"

namespace {

size_t read_cb(void* ptr, size_t size, size_t n, FLAC__IOHandle handle) {
    return std::fread(ptr, size, n, static_cast<FILE*>(handle));
}
size_t write_cb(const void* ptr, size_t size, size_t n, FLAC__IOHandle handle) {
    return std::fwrite(ptr, size, n, static_cast<FILE*>(handle));
}
int fseek_wrapper_(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    return fseeko(static_cast<FILE*>(handle), off_t(offset), whence);
}
FLAC__int64 ftell_wrapper_(FLAC__IOHandle handle) {
    return FLAC__int64(ftello(static_cast<FILE*>(handle)));
}
int eof_cb(FLAC__IOHandle handle) {
    return std::feof(static_cast<FILE*>(handle));
}

// The caller closes the file itself (and checks that close).
const FLAC__IOCallbacks kFileCallbacks = {read_cb, write_cb, fseek_wrapper_, ftell_wrapper_, eof_cb, nullptr};

// The temporary file of a full rewrite: libFLAC only writes to it.
size_t writeTemp_cb(const void* ptr, size_t size, size_t n, FLAC__IOHandle handle) {
    if (size != 0 && n > SIZE_MAX / size)
        return 0;
    return static_cast<AtomicFileWriter*>(handle)->write(ptr, size * n) ? n : 0;
}
const FLAC__IOCallbacks kTempCallbacks = {nullptr, writeTemp_cb, nullptr, nullptr, nullptr, nullptr};

// Reads bytes at given offsets of an open file through a window of it held
// in memory, without moving the stdio handle: the walk below reads a few
// bytes per block, and a file may hold hundreds of thousands of small
// blocks (a run of zero bytes is a chain of 38-byte blocks), where a seek
// and read on the handle for each cost seconds.
class WindowReader {
public:
    explicit WindowReader(FILE* file) : fd(fileno(file)) {}
    bool read(int64_t at, void* out, size_t n) {
        if (at < 0 || n > sizeof window)
            return false;
        if (at < start || at + int64_t(n) > start + length) {
            const ssize_t got = pread(fd, window, sizeof window, off_t(at));
            if (got < 0)
                return false;
            start = at;
            length = got;
            if (int64_t(n) > length)
                return false;
        }
        std::memcpy(out, window + (at - start), n);
        return true;
    }

private:
    int fd;
    uint8_t window[65536];
    int64_t start = 0, length = 0;
};

// The bytes libFLAC's chain reader takes for a CUESHEET block starting at
// `at` (after its header): it reads the sheet field by field and ignores
// the block's length. -1 when the file ends first.
int64_t cueSheetBytes(WindowReader& reader, int64_t at) {
    // Catalogue number, lead-in, CD flag and reserved bits, track count.
    constexpr int64_t kHead = 128 + 8 + 259 + 1;
    // Offset, number, ISRC, type and reserved bits, index count; an index.
    constexpr int64_t kTrack = 8 + 1 + 12 + 14 + 1, kIndex = 8 + 1 + 3;
    uint8_t count = 0;
    if (!reader.read(at + kHead - 1, &count, 1))
        return -1;
    int64_t length = kHead;
    for (int track = 0; track < count; ++track) {
        uint8_t indexes = 0;
        if (!reader.read(at + length + kTrack - 1, &indexes, 1))
            return -1;
        length += kTrack + kIndex * indexes;
    }
    return length;
}

// The bytes libFLAC's chain reader takes for a PICTURE block starting at
// `at` (after its header): it reads the picture field by field (type, MIME
// type, description, four numbers, data) and ignores the block's length, so a
// file whose picture block claims fewer bytes than its picture holds (some
// taggers wrote such files) is read whole and the next header follows the
// data. A picture whose fields run past the end of the file gives a length
// past it too: libFLAC would allocate what a length field says before it
// found the file short.
int64_t pictureBytes(WindowReader& reader, int64_t at) {
    constexpr int64_t kPastTheEnd = INT64_MAX / 4;
    int64_t length = 4;   // picture type
    for (int field = 0; field < 3; ++field) {
        if (field == 2)
            length += 16;   // width, height, depth, colours
        uint8_t bytes[4];
        if (!reader.read(at + length, bytes, 4))
            return kPastTheEnd;
        length += 4 + (int64_t(bytes[0]) << 24 | int64_t(bytes[1]) << 16 | int64_t(bytes[2]) << 8 | bytes[3]);
    }
    return length;
}

// True when a metadata block that libFLAC reads whole (any but STREAMINFO
// and PADDING, which it reads in part or skips) claims more bytes than the
// file holds. libFLAC allocates the claimed size (up to 16 MiB) before it
// finds the file too short and fails; found first, such a file is refused
// at once. The blocks are walked the way libFLAC walks them: a STREAMINFO
// block takes its 34 bytes and a CUESHEET or PICTURE block the fields it
// holds, whatever their length fields say, so a short length field cannot
// hide the next header from this walk, nor make it take picture data for a
// header. The stream may follow an ID3v2 tag, as libFLAC
// allows. The file is left at its start.
bool claimsMoreThanTheFile(FILE* file, int64_t size) {
    std::fflush(file);
    WindowReader reader(file);
    uint8_t head[10];
    int64_t at = 0;
    bool claims = false;
    if (reader.read(0, head, sizeof head)) {
        if (std::memcmp(head, "ID3", 3) == 0)
            at = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
        uint8_t marker[4];
        bool flac = reader.read(at, marker, 4) && std::memcmp(marker, "fLaC", 4) == 0;
        for (at += 4; flac && at + 4 <= size;) {
            uint8_t block[4];
            if (!reader.read(at, block, 4))
                break;
            const int type = block[0] & 0x7F;
            int64_t length = int64_t(block[1]) << 16 | int64_t(block[2]) << 8 | block[3];
            if (type == FLAC__METADATA_TYPE_STREAMINFO)
                length = FLAC__STREAM_METADATA_STREAMINFO_LENGTH;
            else if (type == FLAC__METADATA_TYPE_CUESHEET && (length = cueSheetBytes(reader, at + 4)) < 0)
                break;  // cut short: libFLAC fails reading it
            else if (type == FLAC__METADATA_TYPE_PICTURE)
                length = pictureBytes(reader, at + 4);
            at += 4 + length;
            if (type != FLAC__METADATA_TYPE_STREAMINFO && type != FLAC__METADATA_TYPE_PADDING && at > size) {
                claims = true;
                break;
            }
            flac = (block[0] & 0x80) == 0;  // the last block ends the metadata
        }
    }
    fseeko(file, 0, SEEK_SET);
    return claims;
}

// Owners of libFLAC's chain and iterator.
struct Chain {
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ~Chain() {
        if (chain)
            FLAC__metadata_chain_delete(chain);
    }
};
struct Iterator {
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    ~Iterator() {
        if (it)
            FLAC__metadata_iterator_delete(it);
    }
};

void readStreamInfo(CID3v2Tag& tag, const FLAC__StreamMetadata_StreamInfo& info) {
    if (info.sample_rate == 0)
        return;  // no length without a rate
    const uint64_t ms = info.total_samples * 1000u / info.sample_rate;
    tag.setFrame("TLEN", intToStr(int32_t(uint32_t(ms))), ID3_ENC_UTF8);
}

void readPicture(CID3v2Tag& tag, const FLAC__StreamMetadata_Picture& picture) {
    const std::string mime = picture.mime_type ? picture.mime_type : "";
    const std::string description = picture.description ? reinterpret_cast<const char*>(picture.description) : "";
    // libFLAC stores the file's 32-bit type field unchecked in its enum: read
    // the bits, since a value outside the enum may not be loaded as one.
    uint32_t type = 0;
    static_assert(sizeof(picture.type) == sizeof(type));
    std::memcpy(&type, &picture.type, sizeof(type));
    const std::string apic = makeApicContent(mime, type, description, picture.data,
                                             picture.data ? picture.data_length : 0);
    tag.setFrame("APIC", apic, ID3_ENC_LATIN1);
}

// Updates (or adds) the comment blocks of a chain read from `file` and writes
// it back; true when the new metadata is safely in the file at `path`.
bool writeChain(CID3v2Tag& tag, FLAC__Metadata_Chain* chain, FILE* file, const std::string& path) {
    {
        Iterator iterator;
        if (!iterator.it)
            return false;
        FLAC__metadata_iterator_init(iterator.it, chain);
        bool sawComments = false;
        do {
            if (FLAC__metadata_iterator_get_block_type(iterator.it) != FLAC__METADATA_TYPE_VORBIS_COMMENT)
                continue;
            sawComments = true;
            if (!flac_setFromID3v2(tag, FLAC__metadata_iterator_get_block(iterator.it)))
                return false;
        } while (FLAC__metadata_iterator_next(iterator.it));
        if (!sawComments) {
            // A new block after the last one; padding then goes behind it.
            FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
            if (!block)
                return false;
            if (!flac_setFromID3v2(tag, block) || !FLAC__metadata_iterator_insert_block_after(iterator.it, block)) {
                FLAC__metadata_object_delete(block);
                return false;
            }
            FLAC__metadata_chain_sort_padding(chain);
        }
    }
    if (!FLAC__metadata_chain_check_if_tempfile_needed(chain, true)) {
        // In place: libFLAC rewrites the metadata area, padding absorbs the change.
        if (!FLAC__metadata_chain_write_with_callbacks(chain, true, file, kFileCallbacks))
            return false;
        return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    }
    AtomicFileWriter temp(path, "_tmp", true);
    if (!temp.isOpen())
        return false;
    return FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain, true, file, kFileCallbacks, &temp,
                                                                  kTempCallbacks) &&
           temp.commit();
}

} // namespace

bool CID3v2Tag::readFromFLACTag(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* file = fileOpen(filePath, "rb", &size);
    if (!file)
        return false;
    fileSize = (unsigned long)size;
    Chain chain;
    Iterator iterator;
    const bool ok = chain.chain && iterator.it && !claimsMoreThanTheFile(file, size) &&
                    FLAC__metadata_chain_read_with_callbacks(chain.chain, file, kFileCallbacks);
    if (ok) {
        FLAC__metadata_iterator_init(iterator.it, chain.chain);
        do {
            const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(iterator.it);
            switch (block->type) {
            case FLAC__METADATA_TYPE_STREAMINFO:
                readStreamInfo(*this, block->data.stream_info);
                break;
            case FLAC__METADATA_TYPE_VORBIS_COMMENT:
                flac_SetID3v2Tags(*this, block);
                break;
            case FLAC__METADATA_TYPE_PICTURE:
                readPicture(*this, block->data.picture);
                break;
            default:
                break;
            }
        } while (FLAC__metadata_iterator_next(iterator.it));
        modified = false;
    }
    std::fclose(file);
    return ok;
}

bool CID3v2Tag::writeToFlacTag(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* file = fileOpen(filePath, "rb+", &size);
    if (!file)
        return false;
    bool ok = false;
    {
        Chain chain;
        ok = chain.chain && !claimsMoreThanTheFile(file, size) &&
             FLAC__metadata_chain_read_with_callbacks(chain.chain, file, kFileCallbacks) &&
             writeChain(*this, chain.chain, file, filePath);
    }
    // The close of an in-place write is part of its check.
    return std::fclose(file) == 0 && ok;
}
