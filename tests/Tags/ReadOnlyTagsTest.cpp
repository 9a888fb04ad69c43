// Read-only songs and the "overwrite read-only files" setting, in every tag
// writer: without the setting a read-only file is never touched, whether the
// new tag fits in place or the file would be rewritten; with it the tag is
// written and the file stays read-only. Files are made by ffmpeg, the
// written titles read back by ffprobe. The tests run as root, whom the
// system lets write anything: the permission bits decide all the same.
#include "ID3v2Tag.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

std::string ffprobeTitle(const std::string& path) {
    std::string out = vxtest::run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title:stream_tags=title",
                                   "-of", "default=nw=1:nk=1", path})
                          .out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    const size_t line = out.find('\n');
    return line == std::string::npos ? out : out.substr(0, line);
}

mode_t modeOf(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ReadOnlyTagsTest, EveryWriterHonoursTheSettingWhateverTheTagSize) {
    ASSERT_TRUE(vxtest::requireTool("ffmpeg") && vxtest::requireTool("ffprobe"));
    vxtest::TempDir dir;
    const char* formats[] = {"mp3", "flac", "ogg", "wav"};
    const std::string shortTitle = "Short", longTitle(6000, 'L');   // in place, and grown past any padding
    for (const char* format : formats) {
        for (const std::string* title : {&shortTitle, &longTitle}) {
            for (bool overwrite : {false, true}) {
                const std::string name = std::string("song-") + (title == &shortTitle ? "short" : "long") +
                                         (overwrite ? "-on." : "-off.") + format;
                SCOPED_TRACE(name);
                const std::string path = dir.file(name);
                std::vector<std::string> make = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=1", "-metadata", "title=Old title"};
                if (std::string(format) == "ogg") make.insert(make.end(), {"-c:a", "libvorbis"});
                make.push_back(path);
                ASSERT_TRUE(vxtest::runOk(make));
                ASSERT_EQ(chmod(path.c_str(), 0444), 0);
                const std::string before = vxtest::readFile(path);

                CID3v2Tag tag;
                tag.readFromFile(path);
                tag.setFrame("TIT2", title);
                const bool written = tag.writeToFile(path, overwrite);
                EXPECT_EQ(written, overwrite);
                EXPECT_EQ(modeOf(path), mode_t(0444)) << "the file is no longer read-only";
                if (overwrite) {
                    EXPECT_EQ(ffprobeTitle(path), *title);
                } else {
                    EXPECT_EQ(vxtest::readFile(path), before) << "a read-only file was changed";
                    EXPECT_EQ(ffprobeTitle(path), "Old title");
                }
                struct stat tmp{};
                EXPECT_NE(stat((path + "_tmp").c_str(), &tmp), 0) << "a temporary file was left";
            }
        }
    }
}

}  // namespace
