// The library the search benchmarks look through: one folder of 1,000 songs
// per thousand, each song an empty file on disk with ten frames in the tag
// database, written by the folder code (insertTagInDB, one transaction per
// folder, each row with the modification time of its file, so a program
// started on it reads nothing again). Words of a few kinds sit on chosen
// tracks: a kind of n words with h hits each puts word i on the tracks
// whose number leaves i / n of the step (songs / h) when divided by it, so
// every word of a kind has the same number of hits and the words find
// tracks apart from each other, in other rows and pages of the database (a
// next search reads nothing the one before brought into the caches) unless
// every track is a hit. A kind may sit `offset` tracks further on (a kind
// of other words on other tracks).
// Shared by the in-process search bench and the program's search bench.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "tagcache/LibraryTags.h"

namespace benchlibrary {

constexpr int kSearchFolderSize = 1000;

// Words that reach `hits` tracks each, written into frame `frame` of a
// track after `prefix` (several words of a kind on one track: joined with
// blanks).
struct SearchWords {
    std::vector<std::string> words;
    int hits = 0;
    const char* frame = "TPE1";
    std::string prefix;
    int offset = 0;
};

// The words of a kind a track carries ("" for none).
inline std::string searchWordsOf(const SearchWords& kind, int track, int songs) {
    const int step = songs / kind.hits;
    const int n = int(kind.words.size());
    std::string text;
    for (int i = 0; i < n; ++i)
        if (track % step == (i * step / n + kind.offset) % step) text += std::string(text.empty() ? "" : " ") + kind.words[size_t(i)];
    return text;
}

// Writes the library of `songs` songs (a multiple of 1,000) below `music`
// into the tag database at dbPath.
inline void writeSearchLibrary(const std::string& dbPath, const std::string& music, int songs,
                               const std::vector<SearchWords>& kinds) {
    TagCache cache(dbPath);
    makeDirectory(music);
    for (int f = 0; f < songs / kSearchFolderSize; ++f) {
        const std::string folderPath = music + "Folder " + std::to_string(f) + "/";
        makeDirectory(folderPath);
        SQLDatabase* db = cache.getDBForFolder(folderPath);
        TagCacheDirectory folder(folderPath, db, &cache, true, false, true);
        db->beginTransaction();
        for (int t = 0; t < kSearchFolderSize; ++t) {
            const int n = f * kSearchFolderSize + t;
            CID3v2Tag tag;
            fillTag(tag, folderPath, n);
            for (const SearchWords& kind : kinds)
                if (const std::string words = searchWordsOf(kind, n, songs); !words.empty())
                    tag.setFrame(kind.frame, kind.prefix + words, ID3_ENC_UTF8);
            const int fd = open(tag.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) std::abort();
            close(fd);
            folder.insertTagInDB(&tag, folder.folderID, false);
        }
        db->commitTransaction();
    }
}

} // namespace benchlibrary
