// CID3v2Tag::readFromFilename: title, artist, album and track number guessed
// from the file name ("01 - Artist - Title.mp3", "Artist_Name-Song.mp3",
// "Song (Singer).mp3" …), set only where the tag has no such frame yet.
// The file is not opened.
#include "ID3v2Tag.h"

#include <array>

#include "modTools.h"

namespace {

struct NameFields {
    std::string title, artist, album, track;
};

// The file name with "_" as blanks and a 3- or 4-byte extension dropped.
std::string bareName(const std::string& filePath) {
    std::string name = getFileName(filePath);
    for (char& c : name)
        if (c == '_')
            c = ' ';
    if (name.size() > 4 && name[name.size() - 4] == '.')
        name.resize(name.size() - 4);
    else if (name.size() > 5 && name[name.size() - 5] == '.')
        name.resize(name.size() - 5);
    return name;
}

// " - ", else "-", else two blanks (when no further pair begins three or more
// bytes after the first), else "" (one part).
std::string separatorOf(const std::string& name) {
    if (name.find(" - ") != std::string::npos)
        return " - ";
    if (name.find('-') != std::string::npos)
        return "-";
    const size_t pair = name.find("  ");
    if (pair != std::string::npos && name.find("  ", pair + 3) == std::string::npos)
        return "  ";
    return std::string();
}

// "Song (Singer) live": artist between the first open and close bracket of a
// kind (round first, then square), title around it.
void fromBrackets(const std::string& name, NameFields* f) {
    for (const char* pair : {"()", "[]"}) {
        const size_t open = name.find(pair[0]);
        const size_t close = name.find(pair[1]);
        if (open == std::string::npos || close == std::string::npos || close <= open)
            continue;
        f->artist = strtrim(name.substr(open + 1, close - open - 1));
        f->title = open > 0 ? strtrim(name.substr(0, open)) + " " : std::string();
        f->title += strtrim(name.substr(close + 1));
        return;
    }
    f->title = name;
}

NameFields fieldsOf(const std::string& name) {
    NameFields f;
    const std::string separator = separatorOf(name);
    std::vector<std::string> parts;
    if (!separator.empty())
        parts = strsplit(name, separator);
    else
        parts.push_back(name);
    for (std::string& part : parts)
        part = strtrim(part);
    const auto numeric = [&](size_t i) { return strIsNumeric(parts[i]); };

    switch (parts.size()) {
    case 0:
    case 1:
        fromBrackets(name, &f);
        break;
    case 2:
        if (numeric(0))
            f.track = parts[0];
        else
            f.artist = parts[0];
        f.title = parts[1];
        break;
    case 3:
        if (numeric(0)) {
            f.track = parts[0];
            f.artist = parts[1];
        } else if (numeric(1) || parts[1].size() == 2) {
            f.track = parts[1];
            f.artist = parts[0];
        } else {
            f.album = parts[0];
            f.artist = parts[1];
        }
        f.title = parts[2];
        break;
    case 4:
        if (numeric(0)) {
            f.track = parts[0];
            f.album = parts[1];
            f.artist = parts[2];
        } else if (numeric(2)) {
            f.track = parts[2];
            f.album = parts[1];
            f.artist = parts[0];
        } else if (numeric(1)) {
            f.track = parts[1];
            f.album = parts[0];
            f.artist = parts[2];
        } else {
            f.artist = parts[0] + " - " + parts[1] + " - " + parts[2];
        }
        f.title = parts[3];
        break;
    default:
        f.title = name;
        break;
    }
    return f;
}

} // namespace

bool CID3v2Tag::readFromFilename(const std::string& filePath) {
    path = filePath;
    const NameFields f = fieldsOf(bareName(filePath));
    const std::array<std::pair<const char*, const std::string*>, 4> fills{{
        {"TIT2", &f.title}, {"TPE1", &f.artist}, {"TALB", &f.album}, {"TRCK", &f.track}}};
    for (const auto& [id, value] : fills)
        if (!value->empty() && !getFrame(id))
            setFrame(id, *value, ID3_ENC_UTF8);

    // "Track07": the title names the track number.
    if (f.track.empty() && f.title.size() >= 6 && f.title.size() <= 8 && !getFrame("TRCK") &&
        strtolower(f.title.substr(0, 5)) == "track") {
        const std::string number = strtrim(f.title.substr(5));
        if (strIsNumeric(number))
            setFrame("TRCK", number, ID3_ENC_UTF8);
    }
    return true;
}
