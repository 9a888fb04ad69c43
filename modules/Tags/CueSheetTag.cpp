// CID3v2Tag::readFromCUEFile: a CUE sheet listed as one entry. Only the header
// (the lines before the first TRACK line) is read: PERFORMER and TITLE give
// "TPE1" and "TIT2", FILE names the audio file whose tag gives "TLEN".
#include "ID3v2Tag.h"

#include <memory>

#include "PlatformIndependent.h"
#include "modTools.h"

namespace {

// Extensions tried for the audio file a FILE line names, in this order (the
// name's own extension is not used: sheets often name a file converted since).
const char* const kAudioExtensions[] = {"wav", "mp3", "flac", "ogg", "wma", "aif", "aiff", "ape", "mp4", "m4a"};

// The text between the first double quote and the next one that begins at
// least two bytes after it; "" when there is none (or it is empty).
std::string quotedValue(const std::string& line) {
    const size_t open = line.find('"');
    if (open == std::string::npos)
        return std::string();
    const size_t close = line.find('"', open + 2);
    if (close == std::string::npos)
        return std::string();
    return line.substr(open + 1, close - open - 1);
}

} // namespace

bool CID3v2Tag::readFromCUEFile(const std::string& filePath) {
    const std::string text = readFileContents(filePath);
    if (text.empty())
        return false;
    bool havePerformer = false, haveTitle = false;
    for (std::string line : strsplit(text, "\n")) {
        line = strtrim(line);
        if (isLeftCI(line, "performer")) {
            const std::string value = quotedValue(line);
            if (!value.empty()) {
                setFrame("TPE1", value, ID3_ENC_LATIN1);
                havePerformer = true;
            }
        } else if (isLeftCI(line, "title")) {
            const std::string value = quotedValue(line);
            if (!value.empty()) {
                setFrame("TIT2", value, ID3_ENC_LATIN1);
                haveTitle = true;
            }
        } else if (isLeftCI(line, "file")) {
            const std::string name = quotedValue(line);
            const size_t dot = name.rfind('.');
            if (dot == std::string::npos)
                continue;
            const std::string stem = getFilePath(filePath) + name.substr(0, dot + 1);
            for (const char* extension : kAudioExtensions) {
                if (!FileExist(stem + extension))
                    continue;
                auto audio = std::make_unique<CID3v2Tag>();
                audio->readFromFile(stem + extension);
                if (const std::string* length = audio->getFrame("TLEN"))
                    setFrame("TLEN", *length, ID3_ENC_UTF8);
                break;
            }
        } else if (isLeftCI(line, "track")) {
            break;
        }
    }
    return havePerformer && haveTitle;
}
