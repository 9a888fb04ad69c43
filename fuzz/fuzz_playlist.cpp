// Fuzz target for playlist files and smart lists: the first byte picks the
// kind (m3u, m3u8, wpl, spl), the rest is the file. It is opened as a browser
// folder on a fresh tag database (with one song on disk that lines may name)
// and written back as m3u. (The smart-list compiler's statements have a
// target of their own, fuzz_smartlist.)
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzScratchFolder.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* scratch = scratchFolder();
    if (!scratch || size < 1 || size > (1u << 16))
        return 0;
    static const char* const kinds[] = {"list.m3u", "list.m3u8", "list.wpl", "list.spl"};
    const std::string folder = std::string(scratch) + "/";
    emptyFolder(scratch);
    const std::string list = folder + kinds[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (FILE* f = fopen(list.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    if (FILE* f = fopen((folder + "a.mp3").c_str(), "wb"))
        fclose(f);
    {
        TagCache cache(folder + "tagcache.db");
        TagCacheDirectory* playlist = cache.getFolder(list);
        playlist->modified = true;
        playlist->storeToM3u(folder + "out.m3u", true);
    }
    fflush(stdout);
    return 0;
}
