// FFmpegLibraries: FFmpeg's libraries are opened when the program first
// needs one of their functions, not when the program starts. Loading them
// with the program costs every start about a hundred more shared libraries
// (their codecs' libraries) and a fifth of a second of CPU; most songs (WAV,
// AIFF, MP3, FLAC, Ogg) are read without FFmpeg at all.
//
// FFmpegLibraries.cpp defines each FFmpeg function the program calls, with
// the signature FFmpeg's headers declare; the program links these instead of
// the libraries. The first call opens libavutil, libswresample, libswscale,
// libavcodec, libavformat and libavfilter of the major versions the program
// was built with, and every function then calls FFmpeg's own. When they
// cannot be opened, the reason goes to stderr once and every function fails
// as FFmpeg itself reports a failure: error codes (AVERROR(ENOSYS)), null
// pointers, nothing done.
//
// Any thread; the libraries are opened once.
#pragma once

#include <string>

namespace ffmpeglibraries {

// Opens the libraries (once); false when one of them cannot be opened.
bool load();
// Why they could not be opened ("" when they could or were not tried).
std::string error();

} // namespace ffmpeglibraries
