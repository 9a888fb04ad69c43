// Fixtures and peer checks shared by the FLAC and Ogg Vorbis tag tests:
// files made by flac, oggenc and ffmpeg (generated once per test binary and
// copied per test), tags as metaflac, vorbiscomment and mutagen list them,
// and a writer run under a file-size limit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "TagTestUtil.h"

namespace vorbistest {

// A copy of a ten-second 44.1 kHz stereo FLAC file made by flac with
// `padding` bytes of padding, at dir/name.
std::string copyFlac(const vxtest::TempDir& dir, const std::string& name, int padding = 8192);
// A copy of a ten-second 44.1 kHz stereo Ogg Vorbis file made by oggenc.
std::string copyOgg(const vxtest::TempDir& dir, const std::string& name);

// "NAME=value" lines as the peers print them, in list order.
std::vector<std::string> metaflacTags(const std::string& path);
std::vector<std::string> vorbiscommentTags(const std::string& path);
// mutagen's view: one "name=value" line per entry, in order (FLAC or Ogg).
std::vector<std::string> mutagenTags(const std::string& path);

// The peers' verdicts: no complaint from flac -t / ogginfo.
void expectFlacSound(const std::string& path);
void expectOggClean(const std::string& path);

// The entries both fixtures start from ("title=Old", two ARTIST entries,
// CUEPOINT0 to 4 at 100 to 500 ms, "OTHER=kept"), the edits a DJ makes
// (new title, cue points cut to three, rating 128, ReplayGain, colour) and
// the entries expected after writing them (FLAC also writes "LENGTH").
extern const std::vector<std::string> kFixtureEntries;
void applyEdits(CID3v2Tag& tag);
std::vector<std::string> entriesAfterEdits(bool withLength);

// A write that needs a new file fails with the temporary name taken by a
// folder and under a file-size limit; the file stays byte-identical.
void expectFailedRewritesKeepTheFile(const std::string& path, const std::function<bool()>& write);

// The APIC frame content the readers make of a picture.
std::string apicOf(const std::string& mime, int type, const std::string& description, const std::string& data);

ino_t inode(const std::string& path);
bool exists(const std::string& path);

// Runs `write` in a child process whose files may not grow past `limitBytes`
// (a full disk for a root process); returns what `write` returned.
bool runUnderFileSizeLimit(long limitBytes, const std::function<bool()>& write);

} // namespace vorbistest
