// A small adapter with the calling style of the old mpglib library over
// libmpg123's feed interface: one whole MPEG frame goes in, its decoded
// 16-bit samples come out. Used by the MP3 reader of AudioDecoder.
//
// The handle decodes signed 16-bit host-order samples at the stream's own
// rate, with gapless trimming off and every frame decoded as audio (a
// Xing/Info frame too), so that one frame fed yields exactly one frame of
// samples and sample positions can be counted from the frames.
#pragma once

#include <cstddef>

struct mpg123_handle_struct;
using MpgHandle = mpg123_handle_struct*;

namespace mpglib {

constexpr int needMore = -10;          // status: nothing written, feed the next frame
constexpr size_t minRoom = 4608;       // output room one frame may need (1152 stereo frames)

}  // namespace mpglib

// A new decoder, ready for its first frame; null on failure (*error holds
// libmpg123's error code).
MpgHandle InitMP3(int* error);
// Feeds `inBytes` bytes (may be 0) and decodes into out (room bytes, at least
// 4608). 0 when something was written (*done bytes), mpglib::needMore when
// nothing was, -1 when the room is too small, another libmpg123 status on an
// error.
int decodeMP3(MpgHandle handle, const unsigned char* in, size_t inBytes, unsigned char* out, size_t room,
              size_t* done);
// Forgets everything fed so far: the next frame decodes as on a new handle.
bool resetMP3(MpgHandle handle);
void ExitMP3(MpgHandle handle);
