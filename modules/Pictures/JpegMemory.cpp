// libjpeg memory source and destination managers (see JpegMemory.h).
#include "JpegMemory.h"

#include <cstring>
#include <jerror.h>

namespace {

struct tMemorySource {
    jpeg_source_mgr pub;                  // the library's public fields, first
    const unsigned char* data;            // the caller's bytes
    size_t dataSize;                      // their count
    size_t consumed;                      // bytes already copied into buffer
    unsigned char* buffer;                // kJpegMemorySourceBuffer bytes
};

// Bytes the library may put behind a full buffer before it is known whether
// any more follow (it asks for room as soon as the last free byte is used).
constexpr size_t kOverflowBytes = 16;

struct tMemoryDestination {
    jpeg_destination_mgr pub;             // the library's public fields, first
    unsigned char* buffer;                // the caller's buffer
    size_t capacity;                      // its size in bytes
    size_t bytesWritten;                  // set at the end of compression
    long* sizeOut;                        // receives the count; may be null
    bool full;                            // the buffer is used up; pub points into overflow
    unsigned char overflow[kOverflowBytes]; // receives bytes beyond the buffer (never kept)
};

const unsigned char kEndOfImage[2] = {0xFF, 0xD9};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<tMemorySource*>(cinfo->src);
    const size_t remaining = src->dataSize - src->consumed;
    size_t supplied = remaining < kJpegMemorySourceBuffer ? remaining : kJpegMemorySourceBuffer;
    if (supplied > 0) {
        std::memcpy(src->buffer, src->data + src->consumed, supplied);
        src->consumed += supplied;
    } else {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        std::memcpy(src->buffer, kEndOfImage, sizeof kEndOfImage);
        supplied = sizeof kEndOfImage;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = supplied;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<tMemorySource*>(cinfo->src);
    size_t left = size_t(count);
    while (left > src->pub.bytes_in_buffer) {
        left -= src->pub.bytes_in_buffer;
        fill_input_buffer(cinfo);
    }
    src->pub.next_input_byte += left;
    src->pub.bytes_in_buffer -= left;
}

void term_source(j_decompress_ptr) {}

void init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<tMemoryDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
    dest->bytesWritten = 0;
    dest->full = false;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    // Called as soon as the last free byte is used, also when the JPEG ends
    // exactly there: further bytes go to the overflow area, and only bytes
    // that really land there (seen at the end) mean the JPEG does not fit.
    auto* dest = reinterpret_cast<tMemoryDestination*>(cinfo->dest);
    if (dest->full) ERREXIT(cinfo, JERR_BUFFER_SIZE); // the overflow area ran full too
    dest->full = true;
    dest->pub.next_output_byte = dest->overflow;
    dest->pub.free_in_buffer = kOverflowBytes;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<tMemoryDestination*>(cinfo->dest);
    if (dest->full && dest->pub.free_in_buffer != kOverflowBytes) ERREXIT(cinfo, JERR_BUFFER_SIZE);
    dest->bytesWritten = dest->full ? dest->capacity : dest->capacity - dest->pub.free_in_buffer;
    if (dest->sizeOut != nullptr) *dest->sizeOut += long(dest->bytesWritten);
}

} // namespace

void jpeg_memory_src(j_decompress_ptr cinfo, const unsigned char* bytes, size_t count) {
    if (cinfo->src == nullptr) {
        auto* src = static_cast<tMemorySource*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(tMemorySource)));
        src->buffer = static_cast<unsigned char*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegMemorySourceBuffer));
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<tMemorySource*>(cinfo->src);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->data = bytes;
    src->dataSize = count;
    src->consumed = 0;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

void jpeg_memory_dest(j_compress_ptr cinfo, unsigned char* buffer, size_t capacity, long* sizeOut) {
    if (cinfo->dest == nullptr) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(tMemoryDestination)));
    }
    auto* dest = reinterpret_cast<tMemoryDestination*>(cinfo->dest);
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    dest->buffer = buffer;
    dest->capacity = capacity;
    dest->bytesWritten = 0;
    dest->sizeOut = sizeOut;
    dest->full = false;
}
