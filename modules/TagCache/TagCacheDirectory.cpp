// TagCacheDirectory: the folder's kind from its path, the loader dispatch and
// the operations on the entry list (see TagCacheDirectory.h for threads).
//
// Lock order: the folder cache's locks (its folder list, the loading lock and
// its database list) before a folder's entry lock. A folder made for a caller
// is loaded while the cache holds its folder list, so the entry lock is
// always the innermost one: code that holds it never calls into the cache
// (getFolder, getTagByFilename and the like).
#include "TagCacheDirectory.h"

#include "ID3v2Tag.h"
#include "LibraryWork.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "modTools.h"

#include <algorithm>

std::atomic<int> TagCacheDirectory::nbObjects{0};

namespace {

// The folder's kind by its path: the first rule that matches wins; prefixes
// are compared as written, extensions (last four characters) in lower case.
struct KindRule {
    enum Match { extension, groupOfSmartList, prefix };
    Match match;
    const char* text;
    int source;
    bool ownsTags;
    bool endsWithSlash;  // "/" is appended when missing
};
const KindRule kKindRules[] = {
    {KindRule::extension, ".m3u", FOLDER_PLAYLIST, false, false},
    {KindRule::extension, "m3u8", FOLDER_PLAYLIST, false, false},
    {KindRule::extension, ".wpl", FOLDER_PLAYLIST, false, false},
    {KindRule::extension, ".spl", FOLDER_PLAYLIST, true, false},
    {KindRule::groupOfSmartList, ".spl", FOLDER_PLAYLIST, true, false},
    {KindRule::prefix, "search:", FOLDER_DYNAMIC, true, false},
    {KindRule::prefix, "recurse:", FOLDER_DYNAMIC, false, false},
    {KindRule::prefix, "itunes:", FOLDER_ITUNES, false, true},
    {KindRule::prefix, "moviora:", FOLDER_MOVIORA, true, false},
    {KindRule::prefix, "medianet:", FOLDER_MEDIANET, true, false},
};

} // namespace

TagCacheDirectory::TagCacheDirectory(const std::string& folderPath, SQLDatabase* db, TagCache* cache,
                                     bool background, bool lengths, bool deferListing, bool loadHere)
    : database(db), tagCache(cache), path(folderPath), computeLengths(lengths) {
    nbObjects.fetch_add(1);
    clear(false);
    if (path.empty())
        return;

    const std::string withoutLast = path.substr(0, path.size() - 1);
    const std::string parent = getFilePath(withoutLast);
    const std::string ext = path.size() >= 5 ? strtolower(path.substr(path.size() - 4)) : std::string();
    const KindRule* kind = nullptr;
    for (const KindRule& rule : kKindRules) {
        bool hit = false;
        switch (rule.match) {
        case KindRule::extension:
            hit = ext == rule.text;
            break;
        case KindRule::groupOfSmartList:
            hit = parent.size() >= 6 && strtolower(parent.substr(parent.size() - 5, 4)) == rule.text;
            break;
        case KindRule::prefix:
            hit = isLeft(path, rule.text);
            break;
        }
        if (hit) {
            kind = &rule;
            break;
        }
    }
    source = kind ? kind->source : FOLDER_DISK;
    ownsTags = kind ? kind->ownsTags : true;
    if ((!kind || kind->endsWithSlash) && path.back() != '/')
        path += '/';

    listingDone = false;
    // Made by its user (not by the folder cache, which finds the row once it
    // has let go of its lock), the row is found or made now; never on the
    // window's thread.
    if (loadHere)
        rowID();

    if (!background) {
        if (loadHere)
            update();
    } else if (path == "moviora:") {
        update();
    } else {
        if (source == FOLDER_DISK && !deferListing)
            readFilesAndFoldersFromDisk();
        if (deferListing)
            singleFileAdditions = true;
    }
}

TagCacheDirectory::~TagCacheDirectory() {
    clear(false);
    if (ownsTags)
        for (CID3v2Tag* tag : windowAdds)
            delete tag;
    for (CID3v2Tag* tag : removedTags)
        delete tag;
    for (CPicture* picture : pictures)
        delete picture;
    pictures.clear();
    // The HTTP library is set up once for the program and shut down at its
    // exit, never by a folder.
    nbObjects.fetch_sub(1);
}

void TagCacheDirectory::update() {
    switch (source) {
    case FOLDER_PLAYLIST:
        if (loaded && progress != 0.0)
            return;
        initFromPlaylist();
        break;
    case FOLDER_DYNAMIC:
        initFromDynamicList(path);
        break;
    case FOLDER_ITUNES:
        initFromItunes();
        break;
    case FOLDER_NONE:
        break;
    case FOLDER_MOVIORA:
        initFromMoviora();
        break;
    case FOLDER_MEDIANET:
        initFromMediaNet();
        break;
    default:
        if (loaded || (singleFileAdditions && getNbTags() > 0))
            updateFromDisk(true);
        else
            initFromDB();
        break;
    }
    // Entries the window's thread added while the folder was not loaded
    // follow the load's own (a load that was stopped keeps them for the next).
    if (loaded) {
        EntryLock lock(csEntries);
        for (CID3v2Tag* entry : windowAdds) {
            if (ownsTags) {
                // A disk folder: the file is on the disk by now and the load
                // listed it (with this very tag when the window had asked for
                // it). Another object of the path is kept alive for the lists
                // that may show it, not listed twice.
                const auto same = std::find_if(tags.begin(), tags.end(),
                                               [&](const CID3v2Tag* t) { return t == entry || t->path == entry->path; });
                if (same != tags.end()) {
                    if (*same != entry)
                        removedTags.push_back(entry);
                    continue;
                }
            }
            tags.push_back(entry);
            auto* info = new tAdditionalTagInfo();
            info->order = nextOrder++;
            tagProps.push_back(info);
        }
        if (!windowAdds.empty())
            modified = true;
        windowAdds.clear();
    }
    loadTime = timeGetExactTime();
}

void TagCacheDirectory::setOpen(bool isOpen) {
    SQLDatabase::LibraryTimer timed;
    open = isOpen;
    if (source == FOLDER_DYNAMIC)
        return;  // no row
    // The window's thread hands the row over to the library's thread (which
    // may wait for it): by path and database, as the folder itself may go
    // before the work runs (an unmounted drive's database finishes its work
    // first).
    SQLDatabase* db = database;
    const std::string folderPath = path;
    auto store = [db, folderPath, isOpen] {
        const std::string id = folderRow(db, folderPath, std::string());
        if (!id.empty())
            db->executeBound("UPDATE folders SET isopen=? WHERE ID=?",
                             {SQLValue::Int(isOpen ? 1 : 0), SQLValue::Id(id)});
    };
    if (SQLDatabase::windowMustNotWait())
        LibraryWork::post(db, store);
    else
        store();
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

unsigned TagCacheDirectory::getNbTags() {
    EntryLock lock(csEntries);
    return (unsigned)tags.size();
}

CID3v2Tag* TagCacheDirectory::getTag(unsigned index) {
    EntryLock lock(csEntries);
    return tags[index];
}

tAdditionalTagInfo* TagCacheDirectory::getTagProps(int index) {
    EntryLock lock(csEntries);
    if (index < 0 || (size_t)index >= tagProps.size())
        return nullptr;
    return tagProps[(size_t)index];
}

std::string TagCacheDirectory::getSinger(int index) {
    EntryLock lock(csEntries);
    const tAdditionalTagInfo* info = getTagProps(index);
    return info && info->singer ? *info->singer : std::string();
}

void TagCacheDirectory::setSinger(int index, const std::string& singer) {
    EntryLock lock(csEntries);
    tAdditionalTagInfo* info = getTagProps(index);
    if (!info)
        return;
    if (!info->singer)
        info->singer = std::make_unique<std::string>();
    *info->singer = singer;
    modified = true;
}

void TagCacheDirectory::setTimePlayed(int index, time_t when) {
    EntryLock lock(csEntries);
    tAdditionalTagInfo* info = getTagProps(index);
    if (!info)
        return;
    info->timePlayed = when;
    modified = true;
}

void TagCacheDirectory::addTag(CID3v2Tag* tag, bool reread) {
    CID3v2Tag* entry = tag;
    if (reread) {
        // Read outside the lock: readers are not kept waiting for the disk.
        entry = new CID3v2Tag();
        entry->readFromFile(tag->path);
    }
    EntryLock lock(csEntries);
    if (SQLDatabase::windowMustNotWait() && !loaded) {
        // The window's thread never loads a folder: one that is not loaded
        // yet (its getFolder queued it for the loader) takes the entry after
        // its load, which would otherwise begin by emptying it. (Looked at
        // under the entry lock, which the load's end takes to append them;
        // nothing of the cache is called here: a caller may hold the lock.)
        windowAdds.push_back(entry);
        modified = true;
        return;
    }
    tags.push_back(entry);
    auto* info = new tAdditionalTagInfo();
    info->order = nextOrder++;
    tagProps.push_back(info);
    modified = true;
}

void TagCacheDirectory::removeTag(const std::string& filePath, int index) {
    EntryLock lock(csEntries);
    modified = true;
    int target = -1;
    const bool indexInside = index >= 0 && (size_t)index < tags.size();
    if (filePath.empty() || (indexInside && tags[(size_t)index]->path == filePath)) {
        target = index;
    } else {
        for (size_t i = 0; i < tags.size(); ++i)
            if (tags[i]->path == filePath) {
                target = (int)i;
                break;
            }
    }
    if (target < 0 || (size_t)target >= tags.size())
        return;
    eraseEntry((size_t)target);
}

void TagCacheDirectory::dropEntryOfFile(const std::string& filePath) {
    EntryLock lock(csEntries);
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i]->path == filePath) {
            removeEntryKeepingTag(i);
            return;
        }
}

CID3v2Tag* TagCacheDirectory::eraseEntry(size_t index) {
    EntryLock lock(csEntries);
    CID3v2Tag* tag = tags[index];
    tags.erase(tags.begin() + (ptrdiff_t)index);
    if (index < tagProps.size()) {
        delete tagProps[index];
        tagProps.erase(tagProps.begin() + (ptrdiff_t)index);
    }
    return tag;
}

void TagCacheDirectory::moveItem(int from, int to) {
    EntryLock lock(csEntries);
    const int count = (int)tags.size();
    if (from < 0 || from >= count)
        return;
    to = std::max(0, std::min(to, count - 1));
    for (int at = from; at < to; ++at)
        swapItems(this, at, at + 1);
    for (int at = from; at > to; --at)
        swapItems(this, at, at - 1);
    modified = true;
}

void TagCacheDirectory::swapItems(void* folderPtr, int i, int j) {
    auto* folder = static_cast<TagCacheDirectory*>(folderPtr);
    EntryLock lock(folder->csEntries);
    std::swap(folder->tags[(size_t)i], folder->tags[(size_t)j]);
    const size_t records = folder->tagProps.size();
    if ((size_t)i < records && (size_t)j < records)
        std::swap(folder->tagProps[(size_t)i], folder->tagProps[(size_t)j]);
}

void* TagCacheDirectory::getItem(void* /*folder*/, int i) {
    return reinterpret_cast<void*>((intptr_t)i);
}

void TagCacheDirectory::clear(bool keepListing) {
    EntryLock lock(csEntries);
    progress = 0.0;
    if (!keepListing) {
        folders.clear();
        files.clear();
        listingDone = false;
    }
    if (ownsTags)
        for (CID3v2Tag* tag : tags)
            delete tag;
    for (CID3v2Tag* tag : madeTags)
        delete tag;
    madeTags.clear();
    for (tAdditionalTagInfo* info : tagProps)
        delete info;
    tags.clear();
    tagProps.clear();
    nextOrder = 1;
    sorted = false;
    loaded = false;
    modified = true;
}

void TagCacheDirectory::releaseTagsLater() {
    std::vector<CID3v2Tag*> gone;
    std::vector<tAdditionalTagInfo*> infos;
    {
        EntryLock lock(csEntries);
        if (ownsTags)
            gone.swap(tags);
        gone.insert(gone.end(), madeTags.begin(), madeTags.end());
        infos.swap(tagProps);
        tags.clear();
        madeTags.clear();
        nextOrder = 1;
        sorted = false;
        modified = true;
    }
    if (gone.empty() && infos.empty())
        return;
    tagCache->freeLater([gone = std::move(gone), infos = std::move(infos)] {
        for (CID3v2Tag* tag : gone)
            delete tag;
        for (tAdditionalTagInfo* info : infos)
            delete info;
    });
}

// ---------------------------------------------------------------------------
// Disk listing
// ---------------------------------------------------------------------------

unsigned TagCacheDirectory::getNbFiles() {
    EntryLock lock(csEntries);
    return (unsigned)files.size();
}

std::string TagCacheDirectory::getFile(unsigned index) {
    EntryLock lock(csEntries);
    return files[index];
}

unsigned TagCacheDirectory::getNbFolders() {
    EntryLock lock(csEntries);
    return (unsigned)folders.size();
}

std::string TagCacheDirectory::getFolder(unsigned index) {
    EntryLock lock(csEntries);
    return folders[index];
}
