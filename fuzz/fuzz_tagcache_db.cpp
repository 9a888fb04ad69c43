// Fuzz target for a tag database file found on a removable volume: the input
// is the file. It is mounted (prepared, upgraded, relocated, its unfinished
// work resumed through the folder cache), then a folder of it is opened and
// loaded from its rows (the volume is absent, so no row is dropped), every file row is read back
// as a tag and one tag is written, and the volume is unmounted.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzScratchFolder.h"
#include "ID3v2Tag.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* scratch = scratchFolder();
    if (!scratch || size > (1u << 20))
        return 0;
    const std::string folder = scratch;
    emptyFolder(folder);
    const std::string volume = folder + "/tagcache.db";
    if (FILE* f = fopen(volume.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    const std::string prefix = "/media/u/F/";
    {
        TagCache cache(folder + "/main.db");
        cache.mountDB(volume, prefix);
        SQLDatabase* db = cache.getDBForFolder(prefix + "Music/");
        TagCacheDirectory music(prefix + "Music/", db, &cache, true, false, true);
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
        cache.unmountDB(prefix);
    }
    fflush(stdout);
    return 0;
}
