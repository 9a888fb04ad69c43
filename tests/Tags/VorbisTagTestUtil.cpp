/*
 * Provides FLAC and Ogg files for tag tests, a standard set of edits with the entries expected
 * afterwards, and readers that ask outside tools for the result. One sine file is encoded on
 * demand, the encoded files are cached in a shared folder, and tests receive copies.
 * kFixtureEntries, applyEdits and entriesAfterEdits belong together: a change to one needs the
 * matching change in the others.
 */
#include "VorbisTagTestUtil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <sstream>

namespace vorbistest {

namespace {

// Reference files made once per test binary.
struct Sources {
    vxtest::TempDir dir;
    std::string wav;
    // The ten seconds are the source of the LENGTH=10000 in entriesAfterEdits.
    Sources() {
        wav = dir.file("sine.wav");
        vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=10", "-ac", "2", "-c:a", "pcm_s16le", wav});
    }
};

// Built on the first call, so ffmpeg doesn't run for tests that need no such file.
Sources& sources() {
    static Sources s;
    return s;
}

// Copies the bytes, so a test may rewrite its file without changing the cached one.
std::string copyOf(const std::string& source, const vxtest::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(vxtest::writeFile(path, vxtest::readFile(source)));
    return path;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// A non-zero exit is recorded as a failure, but the output is still returned and compared by the
// caller.
std::vector<std::string> toolLines(const std::vector<std::string>& argv) {
    const vxtest::RunResult r = vxtest::run(argv);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
    return lines(r.out);
}

const char* kMutagenTags = R"PY(
import sys
from mutagen import File
f = File(sys.argv[1])
for k, v in f.tags:
    print('%s=%s' % (k, v))
)PY";

} // namespace

// The padding is part of the cached name, so 0 and 4096 lead to p0.flac and p4096.flac and don't
// replace each other.
std::string copyFlac(const vxtest::TempDir& dir, const std::string& name, int padding) {
    const std::string made = sources().dir.file("p" + std::to_string(padding) + ".flac");
    if (!exists(made))
        vxtest::runOk({"flac", "--silent", "-f", "--padding=" + std::to_string(padding), "-o", made, sources().wav});
    return copyOf(made, dir, name);
}

std::string copyOgg(const vxtest::TempDir& dir, const std::string& name) {
    const std::string made = sources().dir.file("sine.ogg");
    if (!exists(made))
        vxtest::runOk({"oggenc", "-Q", "-q", "2", "-o", made, sources().wav});
    return copyOf(made, dir, name);
}

std::vector<std::string> metaflacTags(const std::string& path) {
    return toolLines({"metaflac", "--export-tags-to=-", path});
}

// -R keeps the text in UTF-8; without it the tool converts to the locale's character set.
std::vector<std::string> vorbiscommentTags(const std::string& path) {
    return toolLines({"vorbiscomment", "-l", "-R", path});
}

std::vector<std::string> mutagenTags(const std::string& path) {
    return lines(tagtest::runPython(kMutagenTags, {path}));
}

void expectFlacSound(const std::string& path) {
    const vxtest::RunResult r = vxtest::run({"flac", "-t", "--silent", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Fails on a bad exit code and also on any line with a complaint, whichever output stream it came
// from.
void expectOggClean(const std::string& path) {
    const vxtest::RunResult r = vxtest::run({"ogginfo", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the complaints are shown (ogginfo also prints every comment).
    std::string complaints;
    for (const std::string& line : lines(r.out + r.err))
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
            complaints += line + "\n";
    EXPECT_TRUE(complaints.empty()) << path << ":\n" << complaints;
}

// Includes a lower-case name, a repeated name, five cues and a foreign entry, so one rewrite
// exercises replacing, keeping and removing.
const std::vector<std::string> kFixtureEntries = {
    "title=Old",     "ARTIST=A1",     "ARTIST=A2",     "CUEPOINT0=100", "CUEPOINT1=200",
    "CUEPOINT2=300", "CUEPOINT3=400", "CUEPOINT4=500", "OTHER=kept"};

void applyEdits(CID3v2Tag& tag) {
    tag.setFrame("TIT2", std::string("New \xC3\x84"), 3);
    // Cues are removed by time, so these two calls drop CUEPOINT3 and CUEPOINT4.
    tag.removeFromETCO(400, ETCO_CUE);
    tag.removeFromETCO(500, ETCO_CUE);
    tag.setRating(128);
    tag.setReplayGainTag(0.9f, -6.5f, -7.2f);
    tag.setFrameTXXX("Color", std::string("255"));
}

// Replaced entries keep their places and new ones follow, LENGTH ahead of the rating. withLength
// is for a tag that also carries the track length.
std::vector<std::string> entriesAfterEdits(bool withLength) {
    std::vector<std::string> entries = {"TITLE=New \xC3\x84", "ARTIST=A1",     "ARTIST=A2",    "CUEPOINT0=100",
                                        "CUEPOINT1=200",     "CUEPOINT2=300", "OTHER=kept"};
    if (withLength)
        entries.push_back("LENGTH=10000");
    for (const char* e : {"RATING=49", "REPLAYGAIN_TRACK_PEAK=0.89999998", "REPLAYGAIN_TRACK_GAIN=-6.50 dB",
                          "REPLAYGAIN_ALBUM_GAIN=-7.20 dB", "COLOR=255"})
        entries.push_back(e);
    return entries;
}

// Makes the same rewrite fail twice, first when the temporary file is opened and then part way
// through writing, and compares the file with its original bytes after each.
void expectFailedRewritesKeepTheFile(const std::string& path, const std::function<bool()>& write) {
    const std::string original = vxtest::readFile(path);
    // The temporary file's name is taken by a folder.
    ASSERT_EQ(mkdir((path + "_tmp").c_str(), 0700), 0);
    // A folder of that name can't be opened for writing, not even by root.
    EXPECT_FALSE(write());
    EXPECT_EQ(vxtest::readFile(path), original);
    ASSERT_EQ(rmdir((path + "_tmp").c_str()), 0);
    // The disk fills up during the copy.
    EXPECT_FALSE(runUnderFileSizeLimit(long(original.size() / 2), write));
    // The limit was half the file's size, so a full copy couldn't be finished; the temporary file
    // must be gone too.
    EXPECT_EQ(vxtest::readFile(path), original);
    EXPECT_FALSE(exists(path + "_tmp"));
}

// The zeros are added as one-character strings, because a "\0" literal would be taken as an empty
// C string and add nothing.
std::string apicOf(const std::string& mime, int type, const std::string& description, const std::string& data) {
    return "\x03" + mime + std::string(1, '\0') + char(type) + description + std::string(1, '\0') + data;
}

// Gives 0 if stat fails, since st starts zeroed.
ino_t inode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// True only if the child ended normally and write returned true. Files changed by write are seen
// by the caller, but changes to objects in memory stay in the child.
bool runUnderFileSizeLimit(long limitBytes, const std::function<bool()>& write) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    // Without this check a crashed child would look like a write that properly returned false.
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace vorbistest
