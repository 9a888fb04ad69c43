// Fuzz target for playlist files and smart lists: the first byte picks the
// kind (m3u, m3u8, wpl, spl), the rest is the file. It is opened as a browser
// folder (with one song on disk beside it that lines may name) and written
// back as m3u. (The smart-list compiler's statements have a target of their
// own, fuzz_smartlist.)
//
// As in the program, one tag cache (with its main database) lives as long as
// the process and opens list after list; making and closing a database for
// each input cost nearly all of the time (about 45 inputs/s).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzScratchFolder.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

namespace {

TagCache* sharedCache() {
    static const std::string path = scratchFile("tagcache.db");
    if (path.empty())
        return nullptr;
    static TagCache cache(path);  // destroyed at exit before the scratch folder goes
    return &cache;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TagCache* cache = sharedCache();
    if (!cache || size < 1 || size > (1u << 16))
        return 0;
    // The list and its song live in a folder of their own, emptied for each
    // input; the database stays beside it.
    static const std::string folder = [] {
        const std::string path = scratchFile("lists");
        mkdir(path.c_str(), 0700);
        return path + "/";
    }();
    static const char* const kinds[] = {"list.m3u", "list.m3u8", "list.wpl", "list.spl"};
    emptyFolder(folder);
    const std::string list = folder + kinds[data[0] % 4];
    if (FILE* f = fopen(list.c_str(), "wb")) {
        fwrite(data + 1, 1, size - 1, f);
        fclose(f);
    }
    if (FILE* f = fopen((folder + "a.mp3").c_str(), "wb"))
        fclose(f);
    {
        TagCacheDirectory playlist(list, cache->getDBForFolder(list), cache, false, false, false);
        playlist.modified = true;
        playlist.storeToM3u(folder + "out.m3u", true);
    }
    fflush(stdout);
    return 0;
}
