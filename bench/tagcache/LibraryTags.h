// The tags of the benchmark library: ten frames per track, as a usual
// library track has them (shared by the tag database and search benchmarks).
#pragma once

#include <string>

#include "ID3v2Tag.h"

namespace benchlibrary {

inline void fillTag(CID3v2Tag& tag, const std::string& folder, int track) {
    const std::string n = std::to_string(track);
    tag.path = folder + "Track " + n + ".mp3";
    tag.setFrame("TIT2", "A Title Of Some Length " + n, ID3_ENC_UTF8);
    tag.setFrame("TPE1", "Some Artist " + std::to_string(track % 97), ID3_ENC_UTF8);
    tag.setFrame("TALB", "The Album " + std::to_string(track % 31), ID3_ENC_UTF8);
    tag.setFrame("TCON", "House", ID3_ENC_UTF8);
    tag.setFrame("TYER", "2019", ID3_ENC_UTF8);
    tag.setFrame("TBPM", "126", ID3_ENC_UTF8);
    tag.setFrame("TKEY", "8A", ID3_ENC_UTF8);
    tag.setFrame("TRCK", std::to_string(track % 12 + 1), ID3_ENC_UTF8);
    tag.setFrame("TLEN", "240000", ID3_ENC_UTF8);
    tag.setFrame("COMM", "A comment that says a little about the track", ID3_ENC_UTF8);
}

} // namespace benchlibrary
