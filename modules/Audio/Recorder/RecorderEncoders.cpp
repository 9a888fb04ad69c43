// The file encoders of the Recorder: WAV and AIFF written here, MP3 through
// FFmpeg's encoder (send/receive), Ogg Vorbis through libvorbis and libogg,
// FLAC through libFLAC's stream encoder.
//
// Every per-frame and close operation runs on one thread at a time (the
// drain under the recorder's lock, the final drain, or processNow). Every
// write is checked: the first failure stops the recording (markWriteError)
// and the WAV and AIFF header sizes then describe the whole frames that
// reached the file. WAV and AIFF sizes are refreshed after every drain, so a
// recording cut off by a crash still opens.
#include "Recorder.h"

#include "PlatformIndependent.h"
#include "RecordFile.h"

#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr int kWavHeaderBytes = 44;
constexpr int kAiffHeaderBytes = 54;
// The RIFF and FORM sizes are 32-bit: data stops before they overflow.
constexpr int64_t kMaxFileBytes = 0xFFFFFFFFll;
constexpr int kOggBlockFrames = 1024;     // frames handed to the Vorbis analysis at once
constexpr int kFlacBlockFrames = 4096;    // frames handed to libFLAC at once

void putLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void putBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} // namespace

// WAV and AIFF: the bytes of one frame in the file.
struct Recorder::tWavState {
    int64_t headerBytes = 0;
    int blockAlign = 4;        // bytes per frame
};

struct Recorder::tMP3State {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;          // one codec frame of samples being gathered
    AVPacket* packet = nullptr;
    int frameSize = 0;                 // sample frames per codec frame (1152)
    int gathered = 0;                  // frames in `frame`
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_S16P;
    bool toStream = false;             // a broadcast: packets go to `packets`, not to a file
    std::vector<std::string> packets;  // encoded MP3 frames not yet sent (broadcast)
};

struct Recorder::tOggState {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    bool endOfStream = false;
    float samples[2][kOggBlockFrames];   // left and right on the -1..1 scale
    int buffered = 0;                    // frames in samples
};

struct Recorder::tFlacState {
    FLAC__StreamEncoder* encoder = nullptr;
    std::vector<FLAC__int32> samples;    // interleaved, kFlacBlockFrames frames
    int buffered = 0;                    // frames in samples
};

// ---------------------------------------------------------------------------
// WAV
// ---------------------------------------------------------------------------

// WAV and AIFF: creates the file with its header (sizes 0 until the first
// drain); false when it cannot be created or written.
bool Recorder::openHeaderFile(const uint8_t* header, int headerBytes, int blockAlign) {
    file = new RecordFile();
    if (!file->open(fileName)) {
        openErrno = file->errorNumber();
        delete file;
        file = nullptr;
        return false;
    }
    if (!file->write(header, static_cast<size_t>(headerBytes)) || !file->flush()) {
        openErrno = file->errorNumber();
        file->discard();
        delete file;
        file = nullptr;
        return false;
    }
    wav = new tWavState();
    wav->headerBytes = headerBytes;
    wav->blockAlign = blockAlign;
    return true;
}

bool Recorder::WavInit() {
    const int blockAlign = channels * 16 / 8;
    uint8_t h[kWavHeaderBytes];
    std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
    putLE32(h + 16, 16);
    putLE16(h + 20, 1);
    putLE16(h + 22, static_cast<uint16_t>(channels));
    putLE32(h + 24, static_cast<uint32_t>(sampleRate));
    putLE32(h + 28, static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(blockAlign));
    putLE16(h + 32, static_cast<uint16_t>(blockAlign));
    putLE16(h + 34, 16);
    std::memcpy(h + 36, "data\0\0\0\0", 8);
    return openHeaderFile(h, kWavHeaderBytes, blockAlign);
}

void Recorder::WavProcess(int16_t left, int16_t right) {
    const int16_t frame[2] = {left, right};
    WavProcessInterleaved(frame, 1);
}

void Recorder::WavProcessInterleaved(const int16_t* frames, int count) {
    if (!file || hasWriteError())
        return;
    const size_t values = static_cast<size_t>(count) * static_cast<size_t>(channels);
    if (file->size() + static_cast<int64_t>(values * 2) > kMaxFileBytes - 8) {
        markWriteError(EFBIG);   // the file holds no more than its 32-bit sizes describe
        return;
    }
    uint8_t bytes[2 * 8 * 16];
    size_t n = 0;
    for (size_t i = 0; i < values; ++i) {
        putLE16(bytes + n, static_cast<uint16_t>(frames[i]));
        n += 2;
        if (n == sizeof bytes || i + 1 == values) {
            if (!file->write(bytes, n)) {
                markWriteError();
                return;
            }
            n = 0;
        }
    }
}

// The whole frames in the file after its header; after a failed write the
// part of a frame that reached it is cut off.
static int64_t wholeDataBytes(RecordFile* file, int64_t header, int blockAlign) {
    int64_t data = file->reached() - header;
    if (data < 0)
        data = 0;
    data -= data % blockAlign;
    if (file->failed())
        file->truncate(header + data);
    return data;
}

// The sizes in a WAV or AIFF header, from the whole frames in the file.
void Recorder::updateHeaderSizes() {
    if (!file || !wav)
        return;
    if (!file->failed())
        file->flush();
    const int64_t data = wholeDataBytes(file, wav->headerBytes, wav->blockAlign);
    uint8_t v[4];
    if (format == FORMAT_WAV) {
        putLE32(v, static_cast<uint32_t>(data + 36));
        file->writeAt(4, v, 4);
        putLE32(v, static_cast<uint32_t>(data));
        file->writeAt(40, v, 4);
    } else {
        const uint32_t frames = static_cast<uint32_t>(data / 4);
        putBE32(v, frames * 4 + 46);
        file->writeAt(4, v, 4);
        putBE32(v, frames);
        file->writeAt(22, v, 4);
        putBE32(v, frames * 4 + 8);
        file->writeAt(42, v, 4);
    }
}

// WAV and AIFF close alike: the final sizes.
void Recorder::WavDestroy() {
    std::lock_guard<std::recursive_mutex> g(lock);
    updateHeaderSizes();
    delete wav;
    wav = nullptr;
}

// ---------------------------------------------------------------------------
// AIFF
// ---------------------------------------------------------------------------

bool Recorder::AIFFInit() {
    framesRecorded = 0;
    uint8_t h[kAiffHeaderBytes] = {};
    std::memcpy(h, "FORM\0\0\0\0AIFFCOMM", 16);
    putBE32(h + 16, 18);
    putBE16(h + 20, 2);
    putBE16(h + 26, 16);
    StoreFloat(h + 28, static_cast<uint32_t>(sampleRate));
    h[28] = 0x40;
    std::memcpy(h + 38, "SSND", 4);
    return openHeaderFile(h, kAiffHeaderBytes, 4);
}

void Recorder::AIFFProcess(int16_t left, int16_t right) {
    if (!file || hasWriteError())
        return;
    if (file->size() + 4 > kMaxFileBytes - 8) {
        markWriteError(EFBIG);
        return;
    }
    uint8_t b[4];
    putBE16(b, static_cast<uint16_t>(left));
    putBE16(b + 2, static_cast<uint16_t>(right));
    if (!file->write(b, 4))
        markWriteError();
}

void Recorder::AIFFDestroy() { WavDestroy(); }

void Recorder::afterDrain() {
    if (!file)
        return;
    if (!file->failed() && !file->flush())
        markWriteError();
    if (format == FORMAT_WAV || format == FORMAT_AIFF)
        updateHeaderSizes();
    fileBytes.store(file->size(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// MP3 (FFmpeg)
// ---------------------------------------------------------------------------

bool Recorder::MP3InitFromQuality() { return MP3Init(static_cast<int>(quality), fileName); }

static void freeMP3(Recorder::tMP3State* m) {
    if (!m)
        return;
    av_frame_free(&m->frame);
    av_packet_free(&m->packet);
    avcodec_free_context(&m->context);
    delete m;
}

bool Recorder::MP3Init(int bitrateKbps, const std::string& name) {
    mp3 = new tMP3State();
    mp3->codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!mp3->codec || bitrateKbps <= 0) {
        freeMP3(mp3);
        mp3 = nullptr;
        return false;
    }
    // The MP3 encoder takes planar frames: 16-bit when it can, else float.
    mp3->sampleFormat = AV_SAMPLE_FMT_NONE;
    static const AVSampleFormat kWanted[] = {AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16};
    for (AVSampleFormat want : kWanted) {
        for (const AVSampleFormat* f = mp3->codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == want)
                mp3->sampleFormat = want;
        if (mp3->sampleFormat != AV_SAMPLE_FMT_NONE)
            break;
    }
    mp3->context = avcodec_alloc_context3(mp3->codec);
    if (mp3->context && mp3->sampleFormat != AV_SAMPLE_FMT_NONE) {
        mp3->context->bit_rate = static_cast<int64_t>(bitrateKbps) * 1000;
        mp3->context->sample_rate = sampleRate;
        mp3->context->sample_fmt = mp3->sampleFormat;
        av_channel_layout_default(&mp3->context->ch_layout, channels);
    }
    if (!mp3->context || mp3->sampleFormat == AV_SAMPLE_FMT_NONE ||
        avcodec_open2(mp3->context, mp3->codec, nullptr) < 0 || mp3->context->frame_size <= 0) {
        freeMP3(mp3);
        mp3 = nullptr;
        return false;
    }
    mp3->frameSize = mp3->context->frame_size;
    mp3->frame = av_frame_alloc();
    mp3->packet = av_packet_alloc();
    bool ok = mp3->frame && mp3->packet;
    if (ok) {
        mp3->frame->nb_samples = mp3->frameSize;
        mp3->frame->format = mp3->sampleFormat;
        mp3->frame->sample_rate = sampleRate;
        ok = av_channel_layout_copy(&mp3->frame->ch_layout, &mp3->context->ch_layout) == 0 &&
             av_frame_get_buffer(mp3->frame, 0) == 0;
    }
    // An empty name: a broadcast, whose frames are collected, not written.
    mp3->toStream = name.empty();
    // (A broadcast's encoder is set up on its connect thread: `file` is
    // left alone, other threads read it.)
    if (ok && !mp3->toStream)
        file = new RecordFile();
    if (!ok || (file && !file->open(name))) {
        if (file)
            openErrno = file->errorNumber();
        delete file;
        file = nullptr;
        freeMP3(mp3);
        mp3 = nullptr;
        return false;
    }
    mp3->gathered = 0;
    return true;
}

// Sends one frame (null: the end) and writes every packet that comes back.
static bool encodeMP3(Recorder::tMP3State* m, AVFrame* frame, RecordFile* file) {
    if (avcodec_send_frame(m->context, frame) < 0)
        return false;
    bool ok = true;
    for (;;) {
        const int r = avcodec_receive_packet(m->context, m->packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            return false;
        if (m->toStream)
            m->packets.emplace_back(reinterpret_cast<const char*>(m->packet->data),
                                    static_cast<size_t>(m->packet->size));
        else
            ok = ok && file->write(m->packet->data, static_cast<size_t>(m->packet->size));
        av_packet_unref(m->packet);
    }
    return ok;
}

void Recorder::MP3Process(int16_t left, int16_t right) {
    const int16_t frame[2] = {left, right};
    MP3ProcessBlock(frame, 1);
}

int Recorder::MP3ProcessBlock(const int16_t* frames, int count) {
    if (!mp3 || (!file && !mp3->toStream))
        return count;
    for (int i = 0; i < count;) {
        if (hasWriteError())
            return i;
        if (mp3->gathered == 0 && av_frame_make_writable(mp3->frame) < 0) {
            markWriteError();
            return i + 1;
        }
        const int at = mp3->gathered;
        const int n = std::min(count - i, mp3->frameSize - at);
        const int16_t* in = frames + 2 * i;
        switch (mp3->sampleFormat) {
        case AV_SAMPLE_FMT_S16P: {
            int16_t* l = reinterpret_cast<int16_t*>(mp3->frame->data[0]) + at;
            int16_t* r = reinterpret_cast<int16_t*>(mp3->frame->data[1]) + at;
            for (int k = 0; k < n; ++k) {
                l[k] = in[2 * k];
                r[k] = in[2 * k + 1];
            }
            break;
        }
        case AV_SAMPLE_FMT_FLTP: {
            float* l = reinterpret_cast<float*>(mp3->frame->data[0]) + at;
            float* r = reinterpret_cast<float*>(mp3->frame->data[1]) + at;
            for (int k = 0; k < n; ++k) {
                l[k] = in[2 * k] / 32768.0f;
                r[k] = in[2 * k + 1] / 32768.0f;
            }
            break;
        }
        default:
            std::memcpy(reinterpret_cast<int16_t*>(mp3->frame->data[0]) + 2 * at, in, sizeof(int16_t) * 2 * n);
            break;
        }
        mp3->gathered += n;
        i += n;
        if (mp3->gathered == mp3->frameSize) {
            mp3->gathered = 0;
            if (!encodeMP3(mp3, mp3->frame, file)) {
                markWriteError();
                return i;
            }
        }
    }
    return count;
}

void Recorder::MP3Destroy() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!mp3)
        return;
    // A codec frame begun is completed with silence (each silent frame
    // counts as recorded); then the encoder gives out what it still holds.
    while (mp3->gathered > 0 && !hasWriteError())
        processInternal(int16_t(0), int16_t(0));
    if ((file || mp3->toStream) && !hasWriteError() && !encodeMP3(mp3, nullptr, file))
        markWriteError();
    freeMP3(mp3);
    mp3 = nullptr;
}

// The broadcast's encoded frames since the last call, moved out.
std::vector<std::string> Recorder::MP3TakePackets() {
    std::vector<std::string> taken;
    if (mp3)
        taken.swap(mp3->packets);
    return taken;
}

// Frees the encoder without giving out what it holds (a broadcast that closes).
void Recorder::MP3Free() {
    std::lock_guard<std::recursive_mutex> g(lock);
    freeMP3(mp3);
    mp3 = nullptr;
}

// ---------------------------------------------------------------------------
// Ogg Vorbis
// ---------------------------------------------------------------------------

bool Recorder::OggInit() {
    ogg = new tOggState();
    vorbis_info_init(&ogg->info);
    // The encoder is set up before the file is made, so a quality it
    // refuses leaves no empty file behind.
    if (vorbis_encode_init_vbr(&ogg->info, 2, sampleRate, quality) != 0) {
        vorbis_info_clear(&ogg->info);
        delete ogg;
        ogg = nullptr;
        return false;
    }
    file = new RecordFile();
    if (!file->open(fileName)) {
        openErrno = file->errorNumber();
        delete file;
        file = nullptr;
        vorbis_info_clear(&ogg->info);
        delete ogg;
        ogg = nullptr;
        return false;
    }
    vorbis_comment_init(&ogg->comment);
    vorbis_comment_add_tag(&ogg->comment, "ENCODER", "Vellmix");
    vorbis_analysis_init(&ogg->dsp, &ogg->info);
    vorbis_block_init(&ogg->dsp, &ogg->block);
    ogg_stream_init(&ogg->stream, 999);
    ogg_packet header, comm, code;
    vorbis_analysis_headerout(&ogg->dsp, &ogg->comment, &header, &comm, &code);
    ogg_stream_packetin(&ogg->stream, &header);
    ogg_stream_packetin(&ogg->stream, &comm);
    ogg_stream_packetin(&ogg->stream, &code);
    ogg_page page;
    bool ok = true;
    while (ok && ogg_stream_flush(&ogg->stream, &page) != 0)
        ok = file->write(page.header, static_cast<size_t>(page.header_len)) &&
             file->write(page.body, static_cast<size_t>(page.body_len));
    if (!ok)
        markWriteError();
    ogg->buffered = 0;
    ogg->endOfStream = false;
    return true;
}

// Runs the analysis over what was submitted and writes every page.
static bool pumpOgg(Recorder::tOggState* o, RecordFile* file) {
    bool ok = true;
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&o->dsp, &o->block) == 1) {
        vorbis_analysis(&o->block, nullptr);
        vorbis_bitrate_addblock(&o->block);
        while (vorbis_bitrate_flushpacket(&o->dsp, &packet)) {
            ogg_stream_packetin(&o->stream, &packet);
            while (!o->endOfStream && ogg_stream_pageout(&o->stream, &page) != 0) {
                ok = ok && file->write(page.header, static_cast<size_t>(page.header_len)) &&
                     file->write(page.body, static_cast<size_t>(page.body_len));
                if (ogg_page_eos(&page))
                    o->endOfStream = true;
            }
        }
    }
    return ok;
}

static bool submitOgg(Recorder::tOggState* o, RecordFile* file) {
    float** buffer = vorbis_analysis_buffer(&o->dsp, o->buffered);
    std::memcpy(buffer[0], o->samples[0], sizeof(float) * static_cast<size_t>(o->buffered));
    std::memcpy(buffer[1], o->samples[1], sizeof(float) * static_cast<size_t>(o->buffered));
    vorbis_analysis_wrote(&o->dsp, o->buffered);
    o->buffered = 0;
    return pumpOgg(o, file);
}

void Recorder::OggProcess(float left, float right) {
    if (!ogg || !file || hasWriteError())
        return;
    ogg->samples[0][ogg->buffered] = left / 32768.0f;
    ogg->samples[1][ogg->buffered] = right / 32768.0f;
    if (++ogg->buffered == kOggBlockFrames && !submitOgg(ogg, file))
        markWriteError();
}

void Recorder::OggProcessShort(int16_t left, int16_t right) { OggProcess(left, right); }

void Recorder::OggDestroy() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!ogg)
        return;
    // The last partial block is submitted too, then the end of the input.
    if (!hasWriteError() && file) {
        bool ok = ogg->buffered == 0 || submitOgg(ogg, file);
        vorbis_analysis_wrote(&ogg->dsp, 0);
        ok = pumpOgg(ogg, file) && ok;
        if (!ok)
            markWriteError();
    }
    ogg_stream_clear(&ogg->stream);
    vorbis_block_clear(&ogg->block);
    vorbis_dsp_clear(&ogg->dsp);
    vorbis_comment_clear(&ogg->comment);
    vorbis_info_clear(&ogg->info);
    delete ogg;
    ogg = nullptr;
}

// ---------------------------------------------------------------------------
// FLAC
// ---------------------------------------------------------------------------

bool Recorder::FlacInit() {
    flac = new tFlacState();
    flac->encoder = FLAC__stream_encoder_new();
    if (!flac->encoder) {
        delete flac;
        flac = nullptr;
        return false;
    }
    FLAC__stream_encoder_set_verify(flac->encoder, false);
    FLAC__stream_encoder_set_compression_level(flac->encoder, 5);
    FLAC__stream_encoder_set_channels(flac->encoder, static_cast<unsigned>(channels));
    FLAC__stream_encoder_set_bits_per_sample(flac->encoder, 16);
    FLAC__stream_encoder_set_sample_rate(flac->encoder, static_cast<unsigned>(sampleRate));
    file = new RecordFile();
    if (!file->open(fileName)) {
        openErrno = file->errorNumber();
        delete file;
        file = nullptr;
        FLAC__stream_encoder_delete(flac->encoder);
        delete flac;
        flac = nullptr;
        return false;
    }
    // libFLAC writes, seeks (to rewrite its stream information at the end)
    // and asks the position through the recorder's file.
    auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                    void* client) {
        return static_cast<Recorder*>(client)->file->write(buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                         : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    };
    auto seek = [](const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
        return static_cast<Recorder*>(client)->file->seek(static_cast<int64_t>(offset))
                   ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                   : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    };
    auto tell = [](const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
        *offset = static_cast<FLAC__uint64>(static_cast<Recorder*>(client)->file->tell());
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    };
    if (FLAC__stream_encoder_init_stream(flac->encoder, write, seek, tell, nullptr, this) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        FLAC__stream_encoder_delete(flac->encoder);
        delete flac;
        flac = nullptr;
        file->discard();
        delete file;
        file = nullptr;
        return false;
    }
    flac->samples.resize(static_cast<size_t>(kFlacBlockFrames) * static_cast<size_t>(channels));
    flac->buffered = 0;
    return true;
}

void Recorder::FlacProcess(int16_t left, int16_t right) {
    if (!flac || hasWriteError())
        return;
    flac->samples[2 * static_cast<size_t>(flac->buffered)] = left;
    flac->samples[2 * static_cast<size_t>(flac->buffered) + 1] = right;
    if (++flac->buffered == kFlacBlockFrames) {
        if (!FLAC__stream_encoder_process_interleaved(flac->encoder, flac->samples.data(),
                                                      static_cast<unsigned>(flac->buffered)))
            markWriteError();
        flac->buffered = 0;
    }
}

void Recorder::FlacDestroy() {
    if (!flac)
        return;
    bool ok = true;
    if (flac->buffered > 0 && !hasWriteError())
        ok = FLAC__stream_encoder_process_interleaved(flac->encoder, flac->samples.data(),
                                                      static_cast<unsigned>(flac->buffered));
    // finish() writes the last frame and rewrites the stream information.
    ok = FLAC__stream_encoder_finish(flac->encoder) && ok;
    if (!ok)
        markWriteError();
    FLAC__stream_encoder_delete(flac->encoder);
    delete flac;
    flac = nullptr;
}
