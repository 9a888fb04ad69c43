// FLAC reader of AudioDecoder (format code 6): libFLAC's stream decoder,
// driven one block at a time. A block (typically 4096 frames) can be larger
// than the caller's room; what does not fit is kept as pending frames and
// handed out by the next reads before anything else is decoded.
//
// Output: 16-bit samples as stored, 24-bit samples divided by 256 (toward
// zero, done as a shift); mono stays mono, more than two channels fold to
// stereo. Positions are frames. The library's callbacks run inside its calls
// on the caller's thread.
#include "AudioDecoder.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>

#include "PlatformIndependent.h"
#include "StereoFold.h"

namespace {

constexpr size_t kFlacFileBuffer = 64 * 1024;   // stdio buffer of the song file

// Stored widths the reader converts, and the right shift that brings each to
// 16 bits. Negative values round toward zero, as a division would.
struct tFlacWidth {
    unsigned bits;
    int shift;
};
constexpr tFlacWidth flacWidths[] = {{16, 0}, {24, 8}};

int flacShift(unsigned bits) {
    for (const tFlacWidth& w : flacWidths) {
        if (w.bits == bits) return w.shift;
    }
    return -1;
}

// x / 2^Shift rounded toward zero: a negative x is raised by 2^Shift - 1
// before the arithmetic shift, which is what the division does.
template <int Shift>
int32_t narrow(int32_t x) {
    if constexpr (Shift == 0) {
        return x;
    } else {
        return (x + ((x >> 31) & ((1 << Shift) - 1))) >> Shift;
    }
}

#ifdef __SSE2__
// Four samples at once, the same as narrow<Shift> then the cast to 16 bits
// (which keeps the low 16 bits): the shifts by 16 sign-extend the low half,
// so the saturating pack that follows never saturates.
template <int Shift>
inline __m128i narrow4(const FLAC__int32* from) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    if constexpr (Shift != 0) {
        const __m128i bias = _mm_and_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32((1 << Shift) - 1));
        x = _mm_srai_epi32(_mm_add_epi32(x, bias), Shift);
    }
    return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
}
#endif

// Frames from .. from + count of a decoded block, interleaved into target as
// outChannels 16-bit samples per frame (mono, mono doubled to stereo, stereo,
// or more channels folded to stereo). Mono and stereo, the usual layouts,
// take eight frames per step.
template <int Shift>
void convertFrames(const FLAC__int32* const buffer[], unsigned from, unsigned count, unsigned inChannels,
                   int outChannels, int16_t* target) {
    const FLAC__int32* first = buffer[0] + from;
    if (outChannels == 1) {
        unsigned i = 0;
#ifdef __SSE2__
        for (; i + 8 <= count; i += 8) {
            const __m128i packed = _mm_packs_epi32(narrow4<Shift>(first + i), narrow4<Shift>(first + i + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), packed);
        }
#endif
        for (; i < count; ++i) target[i] = static_cast<int16_t>(narrow<Shift>(first[i]));
    } else if (inChannels == 1) {
        for (unsigned i = 0; i < count; ++i) {
            target[2 * i] = target[2 * i + 1] = static_cast<int16_t>(narrow<Shift>(first[i]));
        }
    } else if (inChannels == 2) {
        const FLAC__int32* second = buffer[1] + from;
        unsigned i = 0;
#ifdef __SSE2__
        for (; i + 8 <= count; i += 8) {
            // left 0..7 and right 0..7 as 16 bits, then interleaved
            const __m128i l = _mm_packs_epi32(narrow4<Shift>(first + i), narrow4<Shift>(first + i + 4));
            const __m128i r = _mm_packs_epi32(narrow4<Shift>(second + i), narrow4<Shift>(second + i + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 2 * i), _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 2 * i + 8), _mm_unpackhi_epi16(l, r));
        }
#endif
        for (; i < count; ++i) {
            target[2 * i] = static_cast<int16_t>(narrow<Shift>(first[i]));
            target[2 * i + 1] = static_cast<int16_t>(narrow<Shift>(second[i]));
        }
    } else {
        const FLAC__int32* second = buffer[1] + from;
        const FLAC__int32* centre = buffer[2] + from;
        for (unsigned i = 0; i < count; ++i) {
            const double third = narrow<Shift>(centre[i]);
            target[2 * i] = stereofold::fold(narrow<Shift>(first[i]), third);
            target[2 * i + 1] = stereofold::fold(narrow<Shift>(second[i]), third);
        }
    }
}

void convertFrames(int shift, const FLAC__int32* const buffer[], unsigned from, unsigned count, unsigned inChannels,
                   int outChannels, int16_t* target) {
    if (shift == 0) {
        convertFrames<0>(buffer, from, count, inChannels, outChannels, target);
    } else {
        convertFrames<8>(buffer, from, count, inChannels, outChannels, target);
    }
}

}  // namespace

int AudioDecoder::openFileFlac(const std::string& filePath) {
    flacPending.clear();
    flacPendingPos = 0;
    flacHaveInfo = false;
    flacAtEnd = false;
    flacErrorReported = false;
    flacDst = nullptr;
    flacFrameLimit = 0;
    flacDecoder = FLAC__stream_decoder_new();
    if (!flacDecoder) return -1;
    FLAC__stream_decoder_set_md5_checking(flacDecoder, true);

    FILE* file = openSongFile(filePath, nullptr);
    if (!file) {
        FLAC__stream_decoder_delete(flacDecoder);
        flacDecoder = nullptr;
        return -2;
    }
    // The library reads through stdio and asks for the position once per
    // block. A larger buffer saves most read calls, and a seek to the start
    // lets stdio know the position, so that asking for it costs no system
    // call. Both only change how the bytes arrive, not which.
    flacFileBuffer.resize(kFlacFileBuffer);
    std::setvbuf(file, flacFileBuffer.data(), _IOFBF, flacFileBuffer.size());
    fseeko(file, 0, SEEK_SET);
    if (FLAC__stream_decoder_init_FILE(flacDecoder, file, flac_write_callback, metadata_callback, error_callback,
                                       this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        // A decoder that failed to initialise has not taken the file.
        fclose(file);
        FLAC__stream_decoder_delete(flacDecoder);
        flacDecoder = nullptr;
        return -1;
    }
    // Without a usable STREAMINFO block (16 or 24 bits, a rate, one or more
    // channels) the rate and layout are unknown: refuse, so FFmpeg may try.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(flacDecoder) || !flacHaveInfo) {
        closeFlac();
        return -1;
    }
    format = FORMAT_FLAC;
    return 0;
}

void AudioDecoder::metadata_callback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
    AudioDecoder* self = static_cast<AudioDecoder*>(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || self->flacHaveInfo) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    if (info.sample_rate == 0 || info.channels == 0 || flacShift(info.bits_per_sample) < 0) return;
    self->sampleRate = static_cast<float>(info.sample_rate);
    self->flacStreamChannels = static_cast<int>(info.channels);
    self->channels = std::min(self->flacStreamChannels, 2);
    self->flacBits = static_cast<int>(info.bits_per_sample);
    const uint32_t low = static_cast<uint32_t>(info.total_samples & 0xFFFFFFFFu);
    self->length = low > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(low);
    self->flacHaveInfo = true;
}

FLAC__StreamDecoderWriteStatus AudioDecoder::flac_write_callback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                                 const FLAC__int32* const buffer[], void* client) {
    AudioDecoder* self = static_cast<AudioDecoder*>(client);
    const int shift = flacShift(frame->header.bits_per_sample);
    const unsigned blockFrames = frame->header.blocksize;
    const unsigned inChannels = frame->header.channels;
    if (shift < 0 || inChannels == 0 || !self->flacHaveInfo) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

    const int outChannels = self->channels;
    const unsigned room = self->flacDst ? self->flacFrameLimit - self->flacDelivered : 0;
    const unsigned direct = std::min(blockFrames, room);
    const unsigned kept = blockFrames - direct;
    if (direct > 0) {
        int16_t* out = self->flacDst + static_cast<size_t>(self->flacDelivered) * outChannels;
        convertFrames(shift, buffer, 0, direct, inChannels, outChannels, out);
    }
    if (kept > 0) {
        // The pending buffer is empty whenever a block is decoded.
        self->flacPending.resize(static_cast<size_t>(kept) * outChannels);
        self->flacPendingPos = 0;
        convertFrames(shift, buffer, direct, kept, inChannels, outChannels, self->flacPending.data());
    }
    self->flacDelivered += direct;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// A damaged (or mistaken) file can make the library complain once per block
// it tries: one line per opened file says what happened.
void AudioDecoder::error_callback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    AudioDecoder* self = static_cast<AudioDecoder*>(client);
    if (self->flacErrorReported) return;
    self->flacErrorReported = true;
    std::fprintf(stderr, "FLAC reader: %s: %s\n", self->path.c_str(), FLAC__StreamDecoderErrorStatusString[status]);
}

int AudioDecoder::readDataFlac(int16_t* dst, unsigned int room) {
    if (!flacDecoder || channels <= 0) return -1;
    const unsigned frameBytes = 2u * static_cast<unsigned>(channels);
    const unsigned frameLimit = room / frameBytes;
    if (frameLimit == 0) return 0;

    const size_t pendingSamples = flacPending.size() - flacPendingPos;
    if (pendingSamples > 0) {
        const size_t frames = std::min<size_t>(pendingSamples / channels, frameLimit);
        std::memcpy(dst, flacPending.data() + flacPendingPos, frames * frameBytes);
        flacPendingPos += frames * channels;
        if (flacPendingPos >= flacPending.size()) {
            flacPending.clear();
            flacPendingPos = 0;
        }
        return static_cast<int>(frames * frameBytes);
    }
    if (flacAtEnd) return 0;

    flacDst = dst;
    flacFrameLimit = frameLimit;
    flacDelivered = 0;
    // A step that decodes no audio (metadata, a lost sync, a block of another
    // width) is not the end: go on until audio comes or the stream ends.
    bool ok = true;
    while (flacDelivered == 0) {
        ok = FLAC__stream_decoder_process_single(flacDecoder);
        if (!ok || FLAC__stream_decoder_get_state(flacDecoder) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    }
    flacDst = nullptr;
    flacFrameLimit = 0;
    if (!ok && flacDelivered == 0) return -1;
    return static_cast<int>(flacDelivered * frameBytes);
}

bool AudioDecoder::seekFlac(unsigned int frame) {
    if (!flacDecoder) return false;
    flacPending.clear();
    flacPendingPos = 0;
    flacDst = nullptr;
    flacFrameLimit = 0;
    flacDelivered = 0;
    // The library hands the block holding the target to the write callback,
    // starting at the target; with no destination all of it becomes pending.
    const bool ok = FLAC__stream_decoder_seek_absolute(flacDecoder, frame);
    flacAtEnd = !ok;
    if (!ok) {
        // A failed seek (past the end) leaves the decoder unusable until it
        // is flushed; reads then report the end until the next good seek.
        flacPending.clear();
        flacPendingPos = 0;
        FLAC__stream_decoder_flush(flacDecoder);
    }
    return ok;
}

void AudioDecoder::closeFlac() {
    if (flacDecoder) {
        // The library checks the decoded audio against the MD5 signature of
        // STREAMINFO (unless the signature is zero or a seek happened). Its
        // verdict only means something once the whole stream was decoded: a
        // song closed early has an unfinished sum. A file whose blocks did
        // not decode already has its line.
        const bool wholeStream = FLAC__stream_decoder_get_state(flacDecoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
        const bool audioMatches = FLAC__stream_decoder_finish(flacDecoder);  // also closes the file
        if (wholeStream && !audioMatches && !flacErrorReported)
            std::fprintf(stderr, "FLAC reader: %s: the decoded audio does not match its MD5 signature\n", path.c_str());
        FLAC__stream_decoder_delete(flacDecoder);
        flacDecoder = nullptr;
        std::vector<char>().swap(flacFileBuffer);  // its file is closed
    }
    flacPending.clear();
    flacPendingPos = 0;
    flacDst = nullptr;
    flacAtEnd = false;
    format = FORMAT_NONE;
}
