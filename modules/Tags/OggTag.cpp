// CID3v2Tag: reading and writing the comment header of Ogg Vorbis files
// through the Vorbis comment editor (VorbisCommentEditor.h) and the comment
// mapping (VorbisComments.h).
//
// Reading reads the identification and comment headers only. Writing always
// rewrites the whole file into "<path>_tmp" through AtomicFileWriter, which is
// flushed to disk and renamed over the file (with the file's permissions); a
// failure leaves the file as it was. The file itself is only read, so only
// its folder needs to be writable.
// Threads: the caller's thread, on a tag only it uses.
#include <cstdio>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "VorbisCommentEditor.h"
#include "VorbisComments.h"

// Opens the file, reads its headers into a new editor state and closes the
// file again; false (and no state) when the headers could not be read.
bool vorbis_readTag(const std::string& path, vcedit_state** state, unsigned long* fileSize) {
    *state = nullptr;
    int64_t size = 0;
    FILE* file = fileOpen(path, "rb", &size);
    if (!file)
        return false;
    if (fileSize)
        *fileSize = (unsigned long)size;
    vcedit_state* s = vcedit_new_state();
    const bool ok = vcedit_open(s, file) >= 0;
    vcedit_detach(s);
    std::fclose(file);
    if (!ok) {
        vcedit_clear(s);
        return false;
    }
    *state = s;
    return true;
}

bool CID3v2Tag::readFromOggTag(const std::string& filePath) {
    path = filePath;
    vcedit_state* state = nullptr;
    if (!vorbis_readTag(filePath, &state, &fileSize))
        return false;
    vorbis_SetID3v2Tags(*this, vcedit_comments(state));
    vcedit_clear(state);
    modified = false;
    return true;
}

bool CID3v2Tag::writeToOggTag(const std::string& filePath) {
    FILE* in = fileOpen(filePath, "rb");
    if (!in)
        return false;
    vcedit_state* state = vcedit_new_state();
    bool ok = vcedit_open(state, in) >= 0 && vorbis_setFromID3v2(*this, vcedit_comments(state));
    if (ok) {
        AtomicFileWriter out(filePath, "_tmp", true);
        ok = out.isOpen() && vcedit_write(state, out) >= 0 && out.commit();
    }
    vcedit_clear(state);
    std::fclose(in);
    return ok;
}
