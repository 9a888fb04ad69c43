// FFmpegLibraries: FFmpeg's libraries are not opened when the program
// starts. Loading them with the program costs every start about a hundred
// more shared libraries (their codecs' libraries) and a fifth of a second of
// CPU before the window shows; WAV, AIFF, MP3 and FLAC songs are read without
// FFmpeg at all. They are opened by the first call of one of their
// functions, or before it by the background load the main window starts
// once it is drawn, so that the first Ogg or M4A song does not wait for them.
//
// FFmpegLibraries.cpp defines each FFmpeg function the program calls, with
// the signature FFmpeg's headers declare; the program links these instead of
// the libraries. The first call opens libavutil, libswresample, libavcodec
// and libavformat (what songs need) of the major versions the program was
// built with, and every function then calls FFmpeg's own; libswscale and
// libavfilter (and the many libraries of their own they pull in) are opened
// by the first call of one of theirs, which only the pictures of video files
// make. When they cannot be opened, the reason goes to stderr once and every
// function fails as FFmpeg itself reports a failure: error codes
// (AVERROR(ENOSYS)), null pointers, nothing done.
//
// Any thread; the libraries are opened once, by whichever comes first: a
// call of one of their functions or the background load.
#pragma once

#include <string>

namespace ffmpeglibraries {

// Opens the songs' libraries (once); false when one of them cannot be opened.
bool load();
// Opens them on a thread of its own at a low priority, half a second after
// the first call (later calls do nothing), one library at a time, then runs
// warmUp (when given) on the same thread: the work FFmpeg does only for a
// process's first song of a kind (ffmpegwarmup::openCommonKinds); then the
// video libraries. The first call also takes 3 MB of the calling thread's
// heap, which the background thread writes page by page after the warm-up
// and gives back: the calling thread's first FFmpeg song then finds heap
// pages that are already mapped.
void loadInBackground(void (*warmUp)() = nullptr);
// True once the background load has opened all the libraries and run its
// warm-up (false while it runs, after a failure or stop, or when it never
// started).
bool backgroundLoadDone();
// Stops the background load after the library being opened and waits for
// its thread to end; later calls of loadInBackground do nothing. Must come
// before the process ends: a library still being opened while exit() runs
// the libraries' destructors starts its dependencies a second time (GLib's
// type system, which the program has started, aborts then) and the loading
// thread's own data is lost (libsrt's). The main window calls it when it
// closes; at any other exit an atexit() handler does.
void stopBackgroundLoad();
// Why they could not be opened ("" when they could or were not tried).
std::string error();

} // namespace ffmpeglibraries
