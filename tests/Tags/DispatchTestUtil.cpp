// Fixtures for the dispatch, karaoke and cover tests (see DispatchTestUtil.h).
#include "DispatchTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "PlatformIndependent.h"

namespace dispatchtest {

// Returns false when ffmpeg fails, which includes an empty list, as ffmpeg then has no output to
// write.
bool makeAudioFiles(const std::vector<AudioSpec>& files) {
    // The key is also the name passed to ffmpeg's -f. A format absent here gets no codec options,
    // which leaves the choice to ffmpeg. The AIFF writer stores ID3 tags only when asked, hence
    // -write_id3v2.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> codecs = {
        {"mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"}},
        {"flac", {"-c:a", "flac"}},
        {"wav", {"-c:a", "pcm_s16le"}},
        {"ogg", {"-c:a", "libvorbis"}},
        {"mp4", {"-c:a", "aac"}},
        {"aiff", {"-c:a", "pcm_s16be", "-write_id3v2", "1"}},
        {"asf", {"-c:a", "wmav2"}},
    };
    // One ffmpeg run writes every file (each output has its own options).
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=0.2:sample_rate=44100"};
    for (const AudioSpec& file : files) {
        for (const auto& [name, options] : codecs)
            if (name == file.format)
                argv.insert(argv.end(), options.begin(), options.end());
        if (!file.title.empty())
            argv.insert(argv.end(), {"-metadata", "title=" + file.title});
        if (!file.artist.empty())
            argv.insert(argv.end(), {"-metadata", "artist=" + file.artist});
        // The path has to come last: ffmpeg applies options to the output that follows them, so
        // anything added later would belong to the next file.
        argv.insert(argv.end(), {"-f", file.format, file.path});
    }
    return vxtest::runOk(argv);
}

bool makeAudio(const std::string& path, const std::string& format, const std::string& title,
               const std::string& artist) {
    return makeAudioFiles({{path, format, title, artist}});
}

bool mutagen(const std::string& script, const std::string& path, const std::vector<std::string>& args) {
    // With -c, Python puts "-c" in sys.argv[0], so the script finds the path in sys.argv[1] and
    // the extra arguments from sys.argv[2] on.
    std::vector<std::string> argv = {vxtest::python(), "-c", "import sys\nfrom mutagen import id3\n" + script, path};
    argv.insert(argv.end(), args.begin(), args.end());
    return vxtest::runOk(argv);
}

bool makeJpeg(const std::string& path, int width, int height) {
    // The size has to precede the gradient, which has no dimensions of its own.
    return vxtest::runOk({"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                          "gradient:red-blue", "-quality", "85", path});
}

std::string privateTempItems(const vxtest::TempDir& dir) {
    // Set before the folder is asked for, since the expected path lies under it. The variable
    // keeps this value after the return, for the rest of the process or until the next call.
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string folder = getTempItemsFolder();
    EXPECT_EQ(folder, dir.path() + "/" + kTempFolderName + "/");
    return folder;
}

} // namespace dispatchtest
