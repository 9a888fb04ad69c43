// Lists that exist only in memory and reload on every update: "search:" +
// the text typed into the browser's search field (every song of every tag
// database whose frames hold all the typed words) and "recurse:" + a folder
// (the songs of the folder and of every folder below it, breadth first).
//
// A search's words travel as bound LIKE patterns ("?" and "*" are its
// wildcards, "_" and "%" act the same; ASCII letter case is ignored); a
// "field:" prefix of a known field restricts the search to that frame. The
// recursive walk remembers every folder it has listed by device and inode,
// so a symbolic link back up the tree is listed once and the walk ends.
// Threads: the loading thread or the requesting caller; stopRequested is
// polled between rows (search) and between folders (walk).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "modTools.h"

namespace {

// Field names a search may start with ("artist:nightbird").
const char* const kSearchFields[] = {"artist", "title", "genre", "version", "bpm",
                                     "comments", "album", "year", "color", "any"};

// The device and inode of a folder; false when it cannot be examined.
bool folderIdentity(const std::string& folder, std::pair<dev_t, ino_t>& identity) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

} // namespace

std::string TagCacheDirectory::compileSearch(const std::string& searchText, SQLValues& values) {
    values.clear();
    std::string text = strtrim(searchText);
    std::string id;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string field = strtolower(text.substr(0, colon));
        if (std::find(std::begin(kSearchFields), std::end(kSearchFields), field) != std::end(kSearchFields)) {
            id = getFrameIDFromDescription(field);
            text = strtrim(text.substr(colon + 1));
        }
    }
    text = strreplace(strreplace(text, "?", "_"), "*", "%");
    const std::vector<std::string> words = strsplitquotes(text, " ", "\"", false, true);
    std::string tables = "files";
    std::string condition;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty())
            continue;
        const std::string alias = "fr" + std::to_string(i);
        tables += ", frames AS " + alias;
        if (!condition.empty())
            condition += " AND ";
        condition += alias + ".file = files.ID AND " + alias + ".value LIKE ?";
        values.push_back(SQLValue::Text("%" + words[i] + "%"));
        if (!id.empty()) {
            condition += " AND " + alias + ".name=?";
            values.push_back(SQLValue::Text(id));
        }
    }
    if (condition.empty())
        return std::string();
    return "SELECT files.ID, files.name, files.modifieddate FROM " + tables + " WHERE " + condition;
}

void TagCacheDirectory::initFromDynamicList(const std::string& listPath) {
    const double start = timeGetExactTime();
    clear(false);
    if (isLeft(listPath, "search:")) {
        SQLValues values;
        const std::string sql = compileSearch(listPath.substr(7), values);
        if (!sql.empty())
            initFromQuery(sql, values);
    } else if (isLeft(listPath, "recurse:") && tagCache) {
        std::vector<TagCacheDirectory*> walk = {tagCache->getFolder(listPath.substr(8), false, true, false, 0)};
        std::set<std::pair<dev_t, ino_t>> walked;
        std::pair<dev_t, ino_t> identity;
        if (folderIdentity(walk[0]->path, identity))
            walked.insert(identity);
        for (size_t i = 0; i < walk.size() && !stopRequested; ++i) {
            progress = std::max(progress.load(), double(float(i) / float(walk.size())));
            TagCacheDirectory* folder = walk[i];
            std::vector<CID3v2Tag*> songs;
            std::vector<std::string> names;
            {
                EntryLock lock(folder->entryLock());
                songs = folder->tags;
                names = folder->folders;
            }
            {
                EntryLock lock(csEntries);
                tags.insert(tags.end(), songs.begin(), songs.end());
            }
            for (const std::string& name : names) {
                const std::string below = folder->path + name + "/";
                // A folder reached again through a link is not listed twice.
                if (folderIdentity(below, identity) && !walked.insert(identity).second)
                    continue;
                walk.push_back(tagCache->getFolder(below, false, true, false, 0));
            }
        }
    }
    const double took = timeGetExactTime() - start;
    const unsigned entries = getNbTags();
    if (took > 20.0 || entries > 300)
        printf("Query %u items from DB took %s ms\n", entries, dblToStr(took, 2).c_str());
    if (stopRequested) {
        progress = 0.0;
        loaded = false;
        stopRequested = false;
    } else {
        loaded = true;
        progress = 1.0;
    }
}
