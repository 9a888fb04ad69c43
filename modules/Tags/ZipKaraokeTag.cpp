// CID3v2Tag::readFromZIPTag: a karaoke archive (audio member + CD+G graphics)
// is listed as one track with the tag of its audio member. The member is
// extracted into a private folder made for this one call inside the
// temporary-items folder, read through the full dispatch, and the folder is
// removed with everything in it, so concurrent readers (and the karaoke
// player's own extraction) never share or delete each other's files.
#include "ID3v2Tag.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include "PlatformIndependent.h"
#include "ZipArchive.h"
#include "modTools.h"

namespace {

// Audio members, by the last four bytes of the stored name in lower case.
const char* const kAudioEndings[] = {".mp3", ".ogg", "flac", ".wma", ".mp4", ".m4a",
                                     ".ape", ".wav", "wave", ".aif", "aiff"};

bool isAudioMember(const std::string& name) {
    if (name.size() < 4)
        return false;
    const std::string ending = strtolower(name.substr(name.size() - 4));
    for (const char* audio : kAudioEndings)
        if (ending == audio)
            return true;
    return false;
}

// A new empty 0700 folder inside the temporary-items folder, with "/"; "" on failure.
std::string makeExtractionFolder() {
    const std::string base = getTempItemsFolder();
    if (base.empty())
        return std::string();
    std::string pattern = base + "zip-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    return pattern + "/";
}

// Removes the files in the (flat) folder and the folder itself.
void removeExtractionFolder(const std::string& folder) {
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((folder + name).c_str());
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

} // namespace

bool CID3v2Tag::readFromZIPTag(const std::string& filePath) {
    std::string member;
    for (const std::string& name : zipGetFileListing(filePath)) {
        if (isAudioMember(name) && !zipFlatName(name).empty()) {
            member = name;
            break;
        }
    }
    if (member.empty())
        return false;
    const std::string folder = makeExtractionFolder();
    if (folder.empty())
        return false;
    zipExtract(filePath, {member}, folder);
    const std::string extracted = folder + zipFlatName(member);
    bool read = false;
    if (FileExist(extracted)) {
        readFromFile(extracted);
        path = filePath;
        read = true;
    }
    removeExtractionFolder(folder);
    return read;
}
