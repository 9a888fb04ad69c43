// mpglib-style adapter over libmpg123's feed interface (see MpgLib.h).
#include "MpgLib.h"

#include <mpg123.h>

#include <mutex>

namespace {

// Shared by the whole process, so concurrent first calls of InitMP3 wait for one another and
// mpg123_init runs once, before any handle is made.
std::once_flag libraryInit;

bool configure(mpg123_handle* handle) {
    // Whole frames are fed, so the parser need not look ahead; gapless
    // trimming and Info-frame skipping would break one-frame-in-one-frame-out.
    const long add = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME;
    if (mpg123_param(handle, MPG123_ADD_FLAGS, add, 0) != MPG123_OK) return false;
    // Removed explicitly because gapless trimming would cut samples from the first and last frames
    // and upset positions counted in frames.
    if (mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK) return false;
    // Output forced to signed 16 bit at every rate the library offers.
    if (mpg123_format_none(handle) != MPG123_OK) return false;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    // mpg123_format_none has just cleared every output format, so each rate must be enabled again,
    // with signed 16-bit as its only encoding.
    for (size_t i = 0; i < count; ++i) {
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    return mpg123_open_feed(handle) == MPG123_OK;
}

}  // namespace

MpgHandle InitMP3(int* error) {
    std::call_once(libraryInit, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &err);
    if (handle && !configure(handle)) {
        err = mpg123_errcode(handle);
        mpg123_delete(handle);
        handle = nullptr;
    }
    // A null handle comes with a code other than MPG123_OK: if libmpg123 left no reason,
    // MPG123_ERR stands in for it.
    if (error) *error = handle ? MPG123_OK : (err != MPG123_OK ? err : MPG123_ERR);
    return handle;
}

int decodeMP3(MpgHandle handle, const unsigned char* in, size_t inBytes, unsigned char* out, size_t room,
              size_t* done) {
    *done = 0;
    if (!handle || room < mpglib::minRoom) return -1;
    // The room passed on is 4608 bytes even when the caller has more, which limits one call to one
    // frame: 1152 samples x 2 channels x 2 bytes.
    int status = mpg123_decode(handle, in, inBytes, out, mpglib::minRoom, done);
    // The first frame, or one that changes the format, is announced before its samples are
    // delivered. The second call feeds nothing and collects the samples of the frame already taken
    // in.
    if (status == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle, &rate, &channels, &encoding);
        status = mpg123_decode(handle, nullptr, 0, out, mpglib::minRoom, done);
    }
    // libmpg123 can ask for more input and still have written samples, so *done decides: with
    // bytes written the caller sees 0 and must use them.
    if (status == MPG123_NEED_MORE) return *done == 0 ? mpglib::needMore : 0;
    if (status == MPG123_OK) return 0;
    return status;
}

bool resetMP3(MpgHandle handle) { return handle && mpg123_open_feed(handle) == MPG123_OK; }

void ExitMP3(MpgHandle handle) {
    if (!handle) return;
    mpg123_close(handle);
    mpg123_delete(handle);
}
