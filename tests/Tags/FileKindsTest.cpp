// Every file entry point refuses a FIFO, a character device and a folder, and
// does so at once: nothing waits for a FIFO's writer that never comes, and
// nothing reads a device's endless bytes. Each call runs on a thread of its
// own and must finish within a second; a call that hangs on the FIFO is
// released afterwards (a writer opens and closes it) so the test can end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "AudioDecoder.h"
#include "FFmpegLibraries.h"
#include "ID3v2Tag.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "SampleSetFile.h"
#include "TestSupport.h"

namespace {

struct EntryPoint {
    const char* name;
    const char* ending;                                 // the reader a path's ending chooses
    std::function<bool(const std::string&)> refuses;    // true when the path is refused
};

bool fileOpenRefuses(const std::string& path, const char* mode) {
    FILE* file = fileOpen(path, mode);
    if (file) std::fclose(file);
    return file == nullptr;
}

bool decoderRefuses(const std::string& path) {
    AudioDecoder decoder;
    return decoder.openFile(path) < 0;
}

bool pictureRefuses(const std::string& path, bool (CPicture::*load)(const std::string&)) {
    CPicture picture;
    return !(picture.*load)(path);
}

const EntryPoint entryPoints[] = {
    {"fileOpen rb", "", [](const std::string& p) { return fileOpenRefuses(p, "rb"); }},
    {"fileOpen r+b", "", [](const std::string& p) { return fileOpenRefuses(p, "r+b"); }},
    {"fileOpen ab", "", [](const std::string& p) { return fileOpenRefuses(p, "ab"); }},
    {"readFileContents", "", [](const std::string& p) { return readFileContents(p).empty(); }},
    {"decoder mp3", ".mp3", decoderRefuses},
    {"decoder wav", ".wav", decoderRefuses},
    {"decoder aiff", ".aiff", decoderRefuses},
    {"decoder flac", ".flac", decoderRefuses},
    {"decoder ogg", ".ogg", decoderRefuses},
    {"decoder m4a", ".m4a", decoderRefuses},
    {"id3v2 reader", ".mp3", [](const std::string& p) { return !CID3v2Tag().readFromID3v2(p); }},
    {"picture load", ".png", [](const std::string& p) { return pictureRefuses(p, &CPicture::load); }},
    {"jpeg loader", ".jpg", [](const std::string& p) { return pictureRefuses(p, &CPicture::loadFromJPG); }},
    {"png loader", ".png", [](const std::string& p) { return pictureRefuses(p, &CPicture::loadFromPNG); }},
    {"gif loader", ".gif", [](const std::string& p) { return pictureRefuses(p, &CPicture::loadFromGIF); }},
    {"bmp loader", ".bmp", [](const std::string& p) { return pictureRefuses(p, &CPicture::loadFromBMP); }},
    {"sample-set reader", ".txt", [](const std::string& p) { return SampleSetFile::read(p).empty(); }},
};

struct SpecialKind {
    const char* name;
    bool (*make)(const std::string& path);
};

const SpecialKind specialKinds[] = {
    {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    {"char device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
    {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
};

// Writer end of a FIFO opened and closed: a reader blocked in open or read
// gets the end of the data.
void releaseFifo(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

TEST(SpecialFiles, EveryEntryPointRefusesAtOnce) {
    vxtest::TempDir dir;
    // FFmpeg's libraries are opened first, once: the second each call is
    // given times the refusal, not the loading of a hundred libraries
    // (seconds under the sanitizer on a busy machine, where a decoder's
    // first call took longer).
    ffmpeglibraries::load();
    int n = 0;
    for (const SpecialKind& kind : specialKinds) {
        for (const EntryPoint& entry : entryPoints) {
            SCOPED_TRACE(std::string(entry.name) + " on a " + kind.name);
            const std::string path = dir.file("special" + std::to_string(n++) + entry.ending);
            ASSERT_TRUE(kind.make(path));
            auto result = std::make_shared<std::promise<bool>>();
            std::future<bool> refused = result->get_future();
            std::thread call([result, path, refuses = entry.refuses] { result->set_value(refuses(path)); });
            if (refused.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
                ADD_FAILURE() << "still running after a second";
                for (int i = 0; i < 50 && refused.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
                     ++i) {
                    releaseFifo(path);
                }
            }
            if (refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                call.join();
                EXPECT_TRUE(refused.get());
            } else {
                call.detach();  // hangs for good: the process ends with it
            }
        }
    }
}

}  // namespace
