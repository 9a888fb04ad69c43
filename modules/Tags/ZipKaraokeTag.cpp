// CID3v2Tag::readFromZIPTag: a karaoke archive (audio member + CD+G graphics)
// is listed as one track with the tag of its audio member. The member is
// extracted into a private folder made for this one call inside the
// temporary-items folder, read through the full dispatch, and the folder is
// removed with everything in it, so concurrent readers (and the karaoke
// player's own extraction) never share or delete each other's files.
#include "ID3v2Tag.h"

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
    const std::string folder = zipMakeExtractionFolder();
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
    zipRemoveExtractionFolder(folder);
    return read;
}
