// Helpers of the smart-list and search tests: a song whose rows are written
// from an in-memory tag (its file exists, so the rows are current), and the
// file names a folder lists.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ID3v2Tag.h"
#include "TagCacheDirectory.h"
#include "TestSupport.h"
#include "modTools.h"

namespace pltest {

using Frames = std::vector<std::pair<std::string, std::string>>;

// Writes a small non-audio file `name` into the disk folder's path and the
// rows of a tag with these frames (UTF-8 text).
inline void addSong(TagCacheDirectory* disk, const std::string& name, const Frames& frames) {
    vxtest::writeFile(disk->path + name, "not audio");
    CID3v2Tag tag;
    tag.path = disk->path + name;
    for (const auto& [id, value] : frames)
        tag.setFrame(id, value, ID3_ENC_UTF8);
    ASSERT_FALSE(disk->insertTagInDB(&tag, disk->folderID, true).empty()) << name;
}

inline std::set<std::string> entryNames(TagCacheDirectory* folder) {
    std::set<std::string> found;
    for (unsigned i = 0; i < folder->getNbTags(); ++i)
        found.insert(getFileName(folder->getTag(i)->path));
    return found;
}

} // namespace pltest
