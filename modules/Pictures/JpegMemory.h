// libjpeg source and destination managers over memory: decoding JPEG bytes
// held by the caller (covers inside tags) and encoding into a caller's buffer
// (cover pictures for controller displays). Include after <cstdio> and
// <jpeglib.h>. One manager per (de)compressor; no shared state.
#pragma once

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

// Installs the memory source on the decompressor (allocated from its
// permanent pool the first time) and resets it over bytes[0 .. count). The
// bytes are not copied and must stay valid until decoding ends. When the data
// runs out the source emits the "Premature end of JPEG file" warning and
// supplies an end-of-image marker, so a truncated stream still ends normally.
void jpeg_memory_src(j_decompress_ptr cinfo, const unsigned char* bytes, size_t count);

// Installs the memory destination on the compressor (allocated from its
// permanent pool the first time) over buffer[0 .. capacity). At the end of
// compression *sizeOut (when given) grows by the number of bytes written. A
// stream that fills the buffer exactly fits; one that does not fit stops compression with JERR_BUFFER_SIZE through
// the compressor's error manager; nothing past the buffer is written.
void jpeg_memory_dest(j_compress_ptr cinfo, unsigned char* buffer, size_t capacity, long* sizeOut);

// The source's buffer size: data are handed to the library in pieces of this many bytes.
constexpr size_t kJpegMemorySourceBuffer = 4096;
