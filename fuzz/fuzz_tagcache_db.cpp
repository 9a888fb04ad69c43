// Fuzz target for a tag database file found on a removable volume: the input
// is the file. It is mounted (prepared, upgraded, relocated, its unfinished
// work resumed through the folder cache), then a folder of it is opened and
// loaded from its rows (the volume is absent, so no row is dropped), every
// file row is read back as a tag and one tag is written, and the volume is
// unmounted.
//
// As in the program, one tag cache (with its main database) lives as long as
// the process and sees volume after volume come and go.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzScratchFolder.h"
#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

namespace {

TagCache* mainCache() {
    static const std::string path = scratchFile("main.db");
    if (path.empty())
        return nullptr;
    static TagCache cache(path);  // destroyed at exit before the scratch folder goes
    return &cache;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TagCache* cache = mainCache();
    if (!cache || size > (1u << 20))
        return 0;
    const std::string volume = scratchFile("tagcache.db");
    unlink((volume + "-journal").c_str());
    if (FILE* f = fopen(volume.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    const std::string prefix = "/media/u/F/";
    cache->mountDB(volume, prefix);
    {
        SQLDatabase* db = cache->getDBForFolder(prefix + "Music/");
        TagCacheDirectory music(prefix + "Music/", db, cache, true, false, true);
        music.setOpen(true);
        music.update();

        for (const std::string& name : db->getFirstColumn("SELECT name FROM files LIMIT 64")) {
            std::string folderID;
            delete music.getTagFromDB("", name, false, folderID);
        }

        CID3v2Tag tag;
        tag.path = prefix + "Music/a.mp3";
        tag.setFrame("TIT2", "title", ID3_ENC_UTF8);
        music.insertTagInDB(&tag, music.folderID, false);
        music.addPlayLog(tag.path, 1);
    }
    cache->unmountDB(prefix);
    fflush(stdout);
    return 0;
}
