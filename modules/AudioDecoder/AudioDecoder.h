// AudioDecoder: opens one song file and delivers its sound as interleaved
// signed 16-bit PCM in host byte order, with sample rate, channel count,
// length and a frame-exact seek.
//
// One class, five readers built into it (MP3, WAV, AIFF, FLAC, FFmpeg). The
// reader is chosen by the file's ending in openFile() and every later call is
// dispatched to it by the format code. Each reader keeps its own state in this
// object; the reader sources are AudioDecoderMP3.cpp, AudioDecoderWavAiff.cpp,
// AudioDecoderFlac.cpp and AudioDecoderFFMpeg.cpp.
//
// Units: positions and lengths are frames (one sample per channel); room and
// read results are bytes and always whole frames. The delivered PCM has one or
// two channels: streams with more channels are folded to stereo.
//
// Threads: no lock of its own. One thread at a time uses a decoder (the
// owner's loading thread, the analyser, the tag database); nothing here is
// ever called from the audio callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <FLAC/stream_decoder.h>

struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct mpg123_handle_struct;

class AudioDecoder {
public:
    // Format codes of the readers.
    enum {
        FORMAT_NONE = -1,
        FORMAT_MP3 = 0,
        FORMAT_WAV = 4,
        FORMAT_AIFF = 5,
        FORMAT_FLAC = 6,
        FORMAT_FFMPEG = 11,
    };

    // Results of openFileFFMpeg (also returned by openFile when FFmpeg was
    // the last reader tried).
    enum {
        FFMPEG_ERR_FORMAT = -1,    // unusable channel count or sample rate
        FFMPEG_ERR_NO_AUDIO = -5,  // no audio stream
        FFMPEG_ERR_OPEN = -6,      // the file cannot be opened
        FFMPEG_ERR_INFO = -7,      // no stream information
        FFMPEG_ERR_CODEC = -8,     // no decoder for the stream's codec
        FFMPEG_ERR_CODEC_OPEN = -9 // the decoder cannot be opened
    };

    // Room that always takes one whole decoded MP3 frame.
    static constexpr unsigned int maxReadBytes = 9216;

    static std::atomic<int> objectCount;  // live decoders
    static std::atomic<int> opensTakenOver;  // FFmpeg opens that took over a kept one (ffKeep)
    // Closes the kept open states older than their two seconds (a load that
    // stopped after its check, a song never opened again), so that no song
    // file stays open for long after its load: called by the main loop.
    static void dropStaleKeptOpens();

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Closes what was open and opens `path` with the reader its ending names
    // (falling back to FFmpeg). exactLength makes the MP3 reader count the
    // frames instead of estimating the length. 0 on success, negative on
    // failure. The third argument is accepted and ignored.
    int openFile(const std::string& path, bool exactLength = false, int unused = 0);
    // Set before openFile for the sound of a video file: the FFmpeg reader
    // then counts frame 0 from the container's start, so sound that starts
    // later (a late audio stream) is preceded by silence (at most 10 s) and
    // stays in step with the pictures. Off: frame 0 is the first sound.
    bool originAtFileStart = false;
    // Writes whole frames into dst (room in bytes); returns the bytes
    // written, 0 or -1 at the end, -1 when nothing is open. No reader
    // writes more than the room: the rest of a decoded frame or block waits
    // for the next read. Callers usually offer maxReadBytes, one MP3 frame.
    int readData(int16_t* dst, unsigned int room);
    // The next readData delivers the song from `frame` on.
    void seek(unsigned int frame);
    void close();

    double getSamplerate() const { return sampleRate; }
    int getLength() const { return length; }
    int getNbChannels() const { return channels; }
    int getFormat() const { return format; }
    const std::string& getPath() const { return path; }

    // ---- readers (public so tests can drive one reader directly) ----
    int openFileMP3(const std::string& path, bool exact);
    int readDataMP3(int16_t* dst, unsigned int room);
    void seekMP3(unsigned int frame);
    void closeMP3();

    int openFileWav(const std::string& path);
    int readDataWav(int16_t* dst, unsigned int room);
    int seekWav(unsigned int frame);
    void closeWav();

    int openFileAiff(const std::string& path);
    int readDataAiff(int16_t* dst, unsigned int room);
    int seekAiff(unsigned int frame);
    void closeAiff();

    int openFileFlac(const std::string& path);
    int readDataFlac(int16_t* dst, unsigned int room);
    bool seekFlac(unsigned int frame);
    void closeFlac();

    int openFileFFMpeg(const std::string& path);
    int readDataFFMpeg(int16_t* dst, unsigned int room);
    void seekFFMpeg(unsigned int frame);
    void closeFFMpeg();

    // True when `path` names a regular file (also through links). Devices,
    // FIFOs, sockets and folders are no songs: reading them could block or
    // never end.
    static bool isSongFile(const std::string& path);
    // Opens a regular file "rb" with its size in *size; null for anything
    // else. A FIFO is never waited for: the file is opened without blocking
    // and examined before it is read.
    static FILE* openSongFile(const std::string& path, int64_t* size);

    // MP3: moves to the next frame (peek: finds the frame at the scan
    // position without stepping over it or indexing it). 0, or -1 at the end.
    int getNextFrame(bool peek);

private:
    // ---- common state ----
    int format = FORMAT_NONE;  // active reader
    std::string path;          // of the last openFile
    int channels = 0;          // of the delivered PCM: 1 or 2
    int length = 0;            // song length in frames
    float sampleRate = 0;      // frames per second

    // ---- WAV and AIFF ----
    FILE* pcmFile = nullptr;
    int64_t pcmDataOffset = 0;   // bytes: file offset of the first frame
    int64_t pcmDataEnd = 0;      // bytes: file offset just past the sample data
    int64_t pcmPosition = 0;     // bytes: file offset of the next frame to read
    int pcmBits = 0;             // stored bits per sample: 8, 16, 24, 32 or 64
    bool pcmFloat = false;       // stored samples are IEEE floats
    bool pcmBigEndian = false;   // stored samples are big-endian (AIFF)
    char aiffCompression[5] = {};  // AIFC compression type, zero-terminated
    std::vector<uint8_t> pcmScratch;  // raw bytes of one read
    int readDataPcm(int16_t* dst, unsigned int room, bool wav);
    int seekPcm(unsigned int frame);
    void closePcm();
    int finishPcmOpen(int64_t fileSize, int64_t dataSize, int64_t frameCount, int code);

    // ---- FLAC ----
    FLAC__StreamDecoder* flacDecoder = nullptr;
    int16_t* flacDst = nullptr;          // destination of the current read
    unsigned int flacFrameLimit = 0;     // frames the destination takes
    unsigned int flacDelivered = 0;      // frames written there by this read
    std::vector<int16_t> flacPending;    // decoded frames that did not fit
    size_t flacPendingPos = 0;           // samples of flacPending already handed out
    int flacBits = 0;                    // bits per sample of the stream
    int flacStreamChannels = 0;          // channels of the stream (before folding)
    bool flacHaveInfo = false;           // STREAMINFO seen
    bool flacAtEnd = false;              // a seek failed: reads report the end
    bool flacErrorReported = false;      // the library's first complaint about this file was printed
    std::vector<char> flacFileBuffer;    // stdio buffer of the open file (outlives it)
    static FLAC__StreamDecoderWriteStatus flac_write_callback(const FLAC__StreamDecoder* decoder,
                                                              const FLAC__Frame* frame,
                                                              const FLAC__int32* const buffer[], void* client);
    static void metadata_callback(const FLAC__StreamDecoder* decoder, const FLAC__StreamMetadata* metadata,
                                  void* client);
    static void error_callback(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status,
                               void* client);

    // ---- FFmpeg ----
    AVFormatContext* ffFormat = nullptr;
    AVCodecContext* ffCodecContext = nullptr;
    const AVCodec* ffCodec = nullptr;
    SwrContext* ffSwr = nullptr;
    AVPacket* ffPacket = nullptr;
    AVFrame* ffFrame = nullptr;
    std::string ffPath;            // of the open input (Ogg input is reopened to seek)
    int ffStreamIndex = -1;
    bool ffTimestampFlag = true;   // the next decoded audio's time stamp is looked at
    bool ffDraining = false;       // end of input reached, decoder flushed
    unsigned int ffTargetFrame = 0;
    double ffTimeBase = 0;         // seconds per time-stamp unit of the stream
    int64_t ffLastPts = 0;         // time stamp of the last decoded output
    // The delay-free timeline: frame 0 is the first output of a decode from
    // the start. Time stamps are placed on it through the stamp of that
    // output (fitted over the first outputs, finer than the time base), and
    // snapped to the output edges: every output after the first is a
    // multiple of ffGrid frames long, so edges lie at ffGridPhase + k * ffGrid.
    double ffOrigin = 0;           // stamp frames (stamp x rate x time base) of the first output
    double ffOriginSpread = 0;     // how far ffOrigin may be off, in frames
    int64_t ffGrid = 0;            // 0 while unknown
    int64_t ffGridPhase = 0;
    int ffStreamChannels = 0;      // channels the decoder delivers (before folding)
    int ffSwrInFormat = -1;        // sample format, layout and rate the converter was set up for
    int ffSwrInRate = 0;
    int ffSwrInChannels = 0;
    uint64_t ffSwrInMask = 0;
    std::vector<uint8_t> ffPending;   // decoded bytes not yet delivered
    size_t ffPendingPos = 0;          // bytes of ffPending already delivered
    std::vector<int16_t> ffConvert;   // converted samples of one decoded frame
    // A song load first checks the file with a decoder of its own (open, the
    // first read) and then opens it again in the player: the open state of a
    // decoder closed right after its first read is kept for a moment, and an
    // open of the same unchanged file takes it over instead of opening and
    // decoding the start again (see ffKeep).
    bool ffKeepable = false;           // only the open's first decoded outputs were read
    uint64_t ffIdentity[4] = {};       // device, inode, size and status change time of the opened file
    void ffKeep();
    bool ffTakeKept(const std::string& filePath, const uint64_t (&identity)[4]);
    int ffOpenInput(const std::string& filePath);
    int ffOpenCodec();
    int ffDecodeNext(int16_t** out);  // next decoded frame as S16: frames, 0 at end
    int ffConvertFrame(int16_t** out);
    struct FfOutput {
        int64_t pts;                 // AV_NOPTS_VALUE when the output had none
        std::vector<int16_t> samples;
    };
    // Decodes up to `most` outputs (fewer when the stamps already place them
    // within `enough` frames) into `run`; their first is placed at *start
    // stamp frames within *spread. False when no output had a stamp.
    bool ffDecodeRun(std::vector<FfOutput>& run, size_t most, double enough, size_t* first, double* start,
                     double* spread);
    int64_t ffSnapToEdge(double position, double spread) const;

    // ---- MP3 ----
    struct Mp3IndexEntry {
        int64_t offset;       // bytes: file offset of the frame
        int64_t firstSample;  // frames of sound before it
    };
    FILE* mp3File = nullptr;
    int64_t mp3FileSize = 0;
    std::vector<uint8_t> mp3Buffer;  // scan buffer (64 KB)
    int mp3Fill = 0;                 // bytes of the scan buffer holding file data
    int mp3ScanPos = 0;              // offset in the scan buffer of the current frame
    int64_t mp3Consumed = 0;         // file offset just past the buffer's data
    int64_t mp3DataStart = 0;        // file offset of the first sound frame
    int mp3FrameSize = 0;            // bytes of the current frame
    int mp3SamplesPerFrame = 0;      // of the current frame
    int mp3Bitrate = 0;              // kbit/s of the first frame
    int mp3FirstSamplesPerFrame = 0; // of the first frame
    int mp3FileRate = 0;             // Hz, of the first frame; sizes every frame
    bool mp3FileMono = false;        // first frame is single channel
    std::vector<Mp3IndexEntry> mp3Index;  // one entry per frame passed; grows as needed
    size_t mp3CurrentEntry = 0;
    size_t mp3HighestEntry = 0;
    int64_t mp3SampleCounter = 0;    // frames of sound before the current frame
    bool mp3Approximate = false;     // landed by estimate: index frozen
    bool mp3AtEnd = false;           // the last frame has been decoded
    std::vector<uint8_t> mp3Leftover;  // decoded bytes delivered first by the next reads
    size_t mp3LeftoverPos = 0;
    std::vector<uint8_t> mp3Out;     // one decoded frame (maxReadBytes)
    mpg123_handle_struct* mp3Handle = nullptr;
    uint32_t mp3Word(int pos) const;
    bool mp3FillFrom(int64_t offset);
    bool mp3Refill(int from);
    int mp3SizeAt(int pos) const;
    int mp3Locate();
    int mp3DecodeCurrent(size_t* done, unsigned char* out = nullptr);  // null: into mp3Out
    bool mp3Preroll(int frames, int64_t* sampleAdd);
    void mp3LandAt(int64_t at, unsigned int target);
    void mp3ExactSeek(size_t entry, unsigned int target);
    void mp3ApproximateSeek(unsigned int target);
};
