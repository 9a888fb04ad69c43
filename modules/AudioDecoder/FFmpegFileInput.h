// Opening a song or video file with libavformat through the "file" protocol
// alone, and only when the path names a regular file: a path from a playlist
// can never make FFmpeg fetch a network address, run a protocol such as
// "concat:", or read a device or FIFO that never ends. Shared by the FFmpeg
// song reader and the video player's picture input.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AudioDecoder.h"

namespace ffmpegfile {

// avformat_open_input of url with the file protocol alone.
inline int openUrl(AVFormatContext** format, const std::string& url, const AVInputFormat* demuxer) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int result = avformat_open_input(format, url.c_str(), demuxer, &options);
    av_dict_free(&options);
    if (result < 0) *format = nullptr;
    return result;
}

// Opens path into *format (null on failure); the result of
// avformat_open_input, or AVERROR(ENOENT) when path is no regular file.
// `demuxer`, when given, reads the file without FFmpeg probing it first;
// should it refuse the file, FFmpeg probes it as without one.
inline int open(AVFormatContext** format, const std::string& path, const AVInputFormat* demuxer = nullptr) {
    *format = nullptr;
    if (!AudioDecoder::isSongFile(path)) return AVERROR(ENOENT);
    const std::string url = "file:" + path;
    if (demuxer && openUrl(format, url, demuxer) >= 0) return 0;
    return openUrl(format, url, nullptr);
}

}  // namespace ffmpegfile
