// Fixtures for the dispatch, karaoke and cover tests: short audio files with
// a title and artist written by ffmpeg in each container, mutagen edits of
// MP3 tags, and a private temporary-items folder per test process.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"

namespace dispatchtest {

// A 0.2 s sine at `path` in the format ffmpeg picks from `format` ("mp3",
// "flac", "wav", "ogg", "mp4", "aiff", "asf"), tagged with title and artist
// when they are not empty. False (with a test failure) when ffmpeg fails.
bool makeAudio(const std::string& path, const std::string& format, const std::string& title,
               const std::string& artist);

struct AudioSpec {
    std::string path, format, title, artist;
};
// The same for several files at once (one ffmpeg run).
bool makeAudioFiles(const std::vector<AudioSpec>& files);

// Runs a mutagen script (module `id3` imported) on an MP3 (sys.argv[1] is the path, sys.argv[2:] the extra arguments).
bool mutagen(const std::string& script, const std::string& path, const std::vector<std::string>& args = {});

// A JPEG of width × height made by ImageMagick.
bool makeJpeg(const std::string& path, int width, int height);

// Points the temporary-items folder at a private folder under `dir` (call
// before anything asks for it) and returns that folder.
std::string privateTempItems(const vxtest::TempDir& dir);

} // namespace dispatchtest
