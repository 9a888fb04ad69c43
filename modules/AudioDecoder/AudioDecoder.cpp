// AudioDecoder: the common state, the choice of reader by file ending and the
// dispatch of read, seek and close to the active reader.
#include "AudioDecoder.h"

#include "PlatformIndependent.h"
#include "modTools.h"

// Opens a song with the reader its file ending suggests and falls back to FFmpeg when that reader
// fails or none matches. After that, read, seek and close are routed by the format field, so a
// file has to be opened before the first two do anything useful. The object counter is a relaxed
// atomic that goes up in the constructor and down in the destructor.
std::atomic<int> AudioDecoder::objectCount{0};
std::atomic<int> AudioDecoder::opensTakenOver{0};

namespace {

// Which reader a file ending (the path's last four bytes, lower-cased) names.
struct tEndingReader {
    // Always four bytes, to match the cut made in openFile(); longer endings therefore lose their
    // dot, so "song.flac" is compared as "flac".
    const char* ending;
    int format;
};
constexpr tEndingReader endingReaders[] = {
    {".mp3", AudioDecoder::FORMAT_MP3},  {".wav", AudioDecoder::FORMAT_WAV},
    {"wave", AudioDecoder::FORMAT_WAV},  {".aif", AudioDecoder::FORMAT_AIFF},
    {"aiff", AudioDecoder::FORMAT_AIFF}, {"flac", AudioDecoder::FORMAT_FLAC},
};

}  // namespace

AudioDecoder::AudioDecoder() { objectCount.fetch_add(1, std::memory_order_relaxed); }

AudioDecoder::~AudioDecoder() {
    close();
    objectCount.fetch_sub(1, std::memory_order_relaxed);
}

// Closes the previous file first, so even a failed open leaves the old one closed. Returns 0 on
// success and a negative value otherwise.
int AudioDecoder::openFile(const std::string& filePath, bool exactLength, int /*unused*/) {
    close();
    path = filePath;
    const std::string ending = path.size() >= 4 ? strtolower(path.substr(path.size() - 4)) : std::string();
    // Refused before a reader is chosen, otherwise it would go to FFmpeg like any unknown ending.
    if (ending == ".cue") return -1;

    int reader = FORMAT_FFMPEG;
    for (const tEndingReader& entry : endingReaders) {
        if (ending == entry.ending) reader = entry.format;
    }
    int result = -1;
    switch (reader) {
        case FORMAT_MP3: result = openFileMP3(path, exactLength); break;
        case FORMAT_WAV: result = openFileWav(path); break;
        case FORMAT_AIFF: result = openFileAiff(path); break;
        case FORMAT_FLAC: result = openFileFlac(path); break;
        default: break;
    }
    // A failed specific reader is not final: its error is dropped and the FFmpeg result decides.
    if (reader != FORMAT_FFMPEG && result >= 0) return 0;
    result = openFileFFMpeg(path);
    return result >= 0 ? 0 : result;
}

// Returns -1 when no reader is active, for instance after close().
int AudioDecoder::readData(int16_t* dst, unsigned int room) {
    switch (format) {
        case FORMAT_MP3: return readDataMP3(dst, room);
        case FORMAT_WAV: return readDataWav(dst, room);
        case FORMAT_AIFF: return readDataAiff(dst, room);
        case FORMAT_FLAC: return readDataFlac(dst, room);
        case FORMAT_FFMPEG: return readDataFFMpeg(dst, room);
        default: return -1;
    }
}

void AudioDecoder::seek(unsigned int frame) {
    switch (format) {
        case FORMAT_MP3: seekMP3(frame); break;
        case FORMAT_WAV: seekWav(frame); break;
        case FORMAT_AIFF: seekAiff(frame); break;
        case FORMAT_FLAC: seekFlac(frame); break;
        case FORMAT_FFMPEG: seekFFMpeg(frame); break;
        default: break;
    }
}

void AudioDecoder::close() {
    switch (format) {
        case FORMAT_MP3: closeMP3(); break;
        case FORMAT_WAV: closeWav(); break;
        case FORMAT_AIFF: closeAiff(); break;
        case FORMAT_FLAC: closeFlac(); break;
        case FORMAT_FFMPEG: closeFFMpeg(); break;
        default: break;
    }
    // Makes a repeated close() do nothing, which matters because openFile() and the destructor
    // both call it unconditionally.
    format = FORMAT_NONE;
}

bool AudioDecoder::isSongFile(const std::string& filePath) { return isRegularFile(filePath); }

FILE* AudioDecoder::openSongFile(const std::string& filePath, int64_t* size) {
    return openRegularFile(filePath, "rb", size);
}
