// CID3v2Tag: reading and writing a file's tag by its type, chosen by the last
// four characters of the path in lower case ("flac" and "aiff" without their
// point), the same-stem rule of CD+G karaoke files, the file's dates and
// size, the re-read of incomplete tags and the ID3v1 genre names.
// Threads: each call works on its own tag; loadID3v1Genres runs once at
// start-up before any tag is read.
#include "ID3v2Tag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "PlatformIndependent.h"
#include "modTools.h"

namespace {

using Reader = bool (CID3v2Tag::*)(const std::string&);

enum class NameFill {
    always,         // the file name fills what the format left missing
    whenReadFails,  // only when the reader reports false (MP3: no title or artist)
};

struct ReadRule {
    const char* suffix;  // last four characters, lower case
    Reader read;
    NameFill nameFill;
};

// ".wave" files are read as WAV too: the writer takes them, so they must read back.
const ReadRule kReaders[] = {
    {".wav", &CID3v2Tag::readFromWAV, NameFill::always},
    {"wave", &CID3v2Tag::readFromWAV, NameFill::always},
    {".aif", &CID3v2Tag::readFromAIFF, NameFill::always},
    {"aiff", &CID3v2Tag::readFromAIFF, NameFill::always},
    {".mp3", &CID3v2Tag::readFromID3v2, NameFill::whenReadFails},
    {".ogg", &CID3v2Tag::readFromOggTag, NameFill::always},
    {".wma", &CID3v2Tag::readFromWMA, NameFill::always},
    {"flac", &CID3v2Tag::readFromFLACTag, NameFill::always},
    {".m4a", &CID3v2Tag::readFromM4ATag, NameFill::always},
    {".mp4", &CID3v2Tag::readFromM4ATag, NameFill::always},
    {".m4v", &CID3v2Tag::readFromM4ATag, NameFill::always},
    {".zip", &CID3v2Tag::readFromZIPTag, NameFill::always},
    {".cue", &CID3v2Tag::readFromCUEFile, NameFill::always},
};

struct WriteRule {
    const char* suffix;
    Reader write;
};

const WriteRule kWriters[] = {
    {".mp3", &CID3v2Tag::writeToID3v2},
    {".ogg", &CID3v2Tag::writeToOggTag},
    {"flac", &CID3v2Tag::writeToFlacTag},
    {".wav", &CID3v2Tag::writeToWavTag},
    {"wave", &CID3v2Tag::writeToWavTag},
    {".wma", &CID3v2Tag::writeToWMATag},
    {".m4a", &CID3v2Tag::writeToM4ATag},
    {".mp4", &CID3v2Tag::writeToM4ATag},
    {".m4v", &CID3v2Tag::writeToM4ATag},
};

// The audio twins of a CD+G file, tried in this order (stem keeps its point).
const char* const kCdgTwins[] = {"mp3", "m4a", "wma", "wav", "aif", "ogg", "flac", "mp4"};

// The last four characters in lower case; "" for paths of four or fewer.
std::string suffixOf(const std::string& path) {
    return path.size() > 4 ? strtolower(path.substr(path.size() - 4)) : std::string();
}

} // namespace

bool CID3v2Tag::readFromFile(const std::string& filePath) {
    clear();
    path = filePath;
    fileSize = 0;  // a reused tag must not keep the size of the file it held before
    const std::string suffix = suffixOf(filePath);
    bool handled = false;
    for (const ReadRule& rule : kReaders) {
        if (suffix != rule.suffix)
            continue;
        const bool read = (this->*rule.read)(filePath);
        if (rule.nameFill == NameFill::always || !read)
            readFromFilename(filePath);
        handled = true;
        break;
    }
    if (!handled) {
        if (suffix == ".cdg") {
            const std::string stem = filePath.substr(0, filePath.size() - 3);
            for (const char* twin : kCdgTwins) {
                if (FileExist(stem + twin)) {
                    readFromFile(stem + twin);
                    break;
                }
            }
        }
        readFromFilename(filePath);
    }

    creationDate = 0;
    modifiedDate = 0;
    time_t modifiedTime = 0, createdTime = 0;
    uint32_t size = 0;
    if (getFileTimes(filePath, &modifiedTime, &createdTime, &size)) {
        modifiedDate = modifiedTime;
        creationDate = createdTime;
        if (fileSize == 0)
            fileSize = size;
    }
    incomplete = false;
    return true;
}

bool CID3v2Tag::writeToFile(const std::string& filePath, bool overwriteReadOnly) {
    if (filePath.size() < 4)
        return false;
    const std::string suffix = strtolower(filePath.substr(filePath.size() - 4));
    const WriteRule* writer = nullptr;
    for (const WriteRule& rule : kWriters)
        if (suffix == rule.suffix)
            writer = &rule;
    if (!writer)
        return false;
    // Read-only is the file's own choice, also for a user (root) whom the
    // system would let write anyway: the permission bits decide as well.
    struct stat st;
    const bool exists = ::stat(filePath.c_str(), &st) == 0;
    const bool readOnly = exists && ((st.st_mode & 0222) == 0 || ::access(filePath.c_str(), W_OK) != 0);
    if (readOnly && (!overwriteReadOnly || ::chmod(filePath.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0))
        return false;
    const bool written = (this->*writer->write)(filePath);
    if (readOnly)
        ::chmod(filePath.c_str(), st.st_mode & 07777);
    return written;
}

void CID3v2Tag::ensureComplete() {
    if (path.empty())
        return;  // nothing to read from: keep what the library gave
    bool partial = incomplete;
    for (const CID3Frame* frame : frames)
        partial = partial || frame->incomplete;
    if (partial)
        readFromFile(path);
}

void CID3v2Tag::loadID3v1Genres(const std::string& filePath) {
    id3v1Genres.clear();
    const std::string text = readFileContents(filePath);
    if (text.empty())
        return;
    for (const char* separator : {"\r\n", "\n", "\r"}) {
        std::vector<std::string> lines = strsplit(text, separator);
        if (lines.size() >= 2 || std::string(separator) == "\r") {
            id3v1Genres = std::move(lines);
            return;
        }
    }
}

std::string CID3v2Tag::defaultID3v1GenresPath() {
    return getProgramFolder() + "support/ID3genre.txt";
}
