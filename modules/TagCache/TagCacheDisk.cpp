// Disk folders: the listing of one file-system folder, the test that decides
// which files the browser lists, the adding of one file as an entry (from
// its current rows or from the file, measuring a missing length), the first
// load from the database and the synchronisation with the disk. The loaders
// run on the loading thread or the requesting caller, one at a time per
// folder; each run writes inside one transaction of the folder's database and
// polls stopRequested after every file or row. Times: file modification
// times in Unix seconds, run times in milliseconds.
#include "TagCacheDirectory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "AudioDecoder.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "SQLDatabase.h"
#include "TagCache.h"
#include "ZipArchive.h"
#include "modTools.h"

namespace {

// Media types by the suffix of the name: what follows its last ".", compared
// in lower case. A name without a dot has no suffix (programs named "flac" or
// "ffmpeg" are no songs).
struct MediaSuffix {
    const char* suffix;
    int type;
};
const MediaSuffix kMediaSuffixes[] = {
    {"mp3", 0}, {"ogg", 0}, {"wav", 0}, {"wave", 0}, {"flac", 0}, {"aif", 0}, {"aiff", 0}, {"ape", 0},
    {"m4a", 0}, {"aac", 0}, {"ac3", 0}, {"wma", 0},
    {"avi", 1}, {"mov", 1}, {"mp4", 1}, {"mkv", 1}, {"wmv", 1}, {"mpg", 1}, {"vob", 1}, {"mpeg", 1},
    {"ifo", 1}, {"divx", 1}, {"xvid", 1}, {"avs", 1}, {"ogm", 1}, {"asf", 1}, {"m4v", 1}, {"flv", 1},
    {"webm", 1},
    {"zip", 2}, {"cdg", 3}, {"cue", 4},
};
constexpr size_t kLongestSuffix = 4;

// The suffix of the file name part of a path with its ASCII letters in lower
// case, NUL-terminated ("" when it has none or one longer than any media
// suffix). In place, without a string: a file list asks it for every row.
struct Suffix {
    char text[kLongestSuffix + 1] = {};
};
Suffix mediaSuffix(const std::string& path) {
    Suffix suffix;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot - 1 > kLongestSuffix)
        return suffix;
    for (size_t i = dot + 1; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/' || c == '\0')
            return Suffix();
        suffix.text[i - dot - 1] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return suffix;
}

std::string msText(double ms) { return dblToStr(ms, 2); }

// Removes every row of one file.
void deleteFileRows(SQLDatabase* database, const std::string& fileID) {
    const SQLValues file = {SQLValue::Id(fileID)};
    database->executeBound("DELETE FROM waveforms WHERE file=?", file);
    database->executeBound("DELETE FROM frames WHERE file=?", file);
    database->executeBound("DELETE FROM files WHERE ID=?", file);
}

} // namespace

bool TagCacheDirectory::isValidFileType(const std::string& name, int* type) {
    if (type)
        *type = 0;
    const Suffix suffix = mediaSuffix(name);
    if (!suffix.text[0])
        return false;
    for (const MediaSuffix& media : kMediaSuffixes) {
        if (std::strcmp(suffix.text, media.suffix) != 0)
            continue;
        if (type)
            *type = media.type;
        if (media.type != 2 || !FileExist(name))
            return true;
        // A zip archive is listed when it holds CD+G graphics (a karaoke pair).
        for (const std::string& entry : zipGetFileListing(name))
            if (isRight(strtolower(entry), ".cdg"))
                return true;
        return false;
    }
    return false;
}

bool TagCacheDirectory::onAbsentVolume(const std::string& filePath) {
    const std::string root = getFileRoot(filePath);
    return !root.empty() && !DirExist(root);
}

void TagCacheDirectory::readFilesAndFoldersFromDisk() {
    if (source != FOLDER_DISK)
        return;
    {
        EntryLock lock(csEntries);
        folders.clear();
        files.clear();
    }
    std::string root = path.empty() ? std::string() : path.substr(0, path.size() - 1);
    if (root.empty())
        root = "/";
    // One level, links followed. The kind of an entry comes with its name;
    // only a link (or a file system that does not tell) is examined, so a
    // folder of songs is listed without a call per file.
    DIR* dir = opendir(root.c_str());
    if (!dir)
        return;
    const std::string prefix = root == "/" ? root : root + "/";
    std::vector<std::string> foundFiles, foundFolders;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        unsigned char kind = entry->d_type;
        if (kind == DT_LNK || kind == DT_UNKNOWN) {
            struct stat info {};
            kind = stat((prefix + name).c_str(), &info) != 0 ? DT_UNKNOWN
                   : S_ISREG(info.st_mode)                  ? DT_REG
                   : S_ISDIR(info.st_mode)                  ? DT_DIR
                                                            : DT_UNKNOWN;
        }
        if (kind == DT_REG)
            foundFiles.push_back(name);
        else if (kind == DT_DIR)
            foundFolders.push_back(name);
    }
    closedir(dir);
    std::sort(foundFolders.begin(), foundFolders.end(),
              [](const std::string& a, const std::string& b) { return strcmpCI(a, b) < 0; });

    // The sub-folders' rows are written by the folder's load (on a thread
    // that may wait for the library): a listing runs no statement.
    {
        EntryLock lock(csEntries);
        files = std::move(foundFiles);
        folders = std::move(foundFolders);
    }
    listingDone = true;
}

CID3v2Tag* TagCacheDirectory::addTag(const std::string& filePath, bool anyFolder, bool fromDatabase) {
    const std::string rowFolder = anyFolder ? std::string() : rowID();
    CID3v2Tag* tag = nullptr;
    bool write = true;
    if (fromDatabase) {
        std::string lookupFolder = rowFolder;
        // A changed file is read again and its rows rewritten by the lookup.
        tag = getTagFromDB(std::string(), filePath, true, lookupFolder);
        write = tag == nullptr;
    }
    if (!tag) {
        tag = new CID3v2Tag();
        tag->readFromFile(filePath);
    }
    if (computeLengths) {
        // The tag was read from the file, or made from its rows with the
        // file's times, just now: a time of 0 means the file is not there.
        const std::string* length = tag->getFrame("TLEN");
        if ((!length || *length == "0") && tag->modifiedDate != 0) {
            const bool logging = tagCache && tagCache->logEnabled;
            if (logging)
                tagCache->log("Get Length: " + filePath + " : ");
            AudioDecoder decoder;
            std::string measured;
            if (decoder.openFile(filePath) >= 0 && decoder.getSamplerate() > 0) {
                measured = std::to_string((long long)(decoder.getLength() / (decoder.getSamplerate() / 1000.0)));
                tag->setFrame("TLEN", measured);
                decoder.close();
                if (logging)
                    tagCache->log(measured + " (insertindb: " + (write ? "true" : "false") + ")\n");
            }
            write |= !measured.empty();
        }
    }
    // Written before it becomes an entry: the write may drop frames, and
    // readers see entries as soon as they are appended.
    if (write)
        insertTagInDB(tag, rowFolder, false, nullptr, tag->modifiedDate);
    {
        EntryLock lock(csEntries);
        tag = adoptWindowTag(tag);
        tags.push_back(tag);
        auto* info = new tAdditionalTagInfo();
        info->order = nextOrder++;
        tagProps.push_back(info);
    }
    modified = true;
    return tag;
}

CID3v2Tag* TagCacheDirectory::adoptWindowTag(CID3v2Tag* made) {
    if (!ownsTags || source != FOLDER_DISK || !tagCache)
        return made;
    CID3v2Tag* own = tagCache->takeWindowTag(made->path);
    if (!own || own == made)
        return made;
    delete made;
    return own;
}

void TagCacheDirectory::removeEntryKeepingTag(size_t index) {
    EntryLock lock(csEntries);
    CID3v2Tag* tag = eraseEntry(index);
    // Other folders (playlists, recursive listings) may show the same tag
    // object: it lives on until this folder goes.
    if (ownsTags)
        removedTags.push_back(tag);
    modified = true;
}

void TagCacheDirectory::initFromDB() {
    const bool logging = tagCache && tagCache->logEnabled;
    if (logging)
        tagCache->log("*** initFromDB: " + path + "\n");
    const double start = timeGetExactTime();
    clear(true);
    if (!listingDone) {
        EntryLock lock(csEntries);
        files.clear();
    }
    database->beginTransaction();
    const SQLValues thisFolder = {SQLValue::Id(rowID())};

    if (!listingDone) {
        std::vector<std::pair<std::string, std::string>> rows;  // path, ID
        sqlite3_stmt* query = database->initQuery("SELECT path, ID FROM folders WHERE parent=?", thisFolder);
        std::vector<std::string> row;
        while (database->getNextRow(query, row))
            if (row.size() >= 2)
                rows.emplace_back(row[0], row[1]);
        database->closeQuery(query);
        std::vector<std::string> names;
        for (const auto& [folderPath, id] : rows) {
            const std::string dir = folderPath.empty() ? folderPath : folderPath.substr(0, folderPath.size() - 1);
            if (DirExist(dir)) {
                names.push_back(getFileName(dir));
                continue;
            }
            if (onAbsentVolume(folderPath))
                continue;  // an unplugged drive: its rows wait for it
            const SQLValues gone = {SQLValue::Id(id)};
            database->executeBound("DELETE FROM folders WHERE ID=?", gone);
            database->executeBound("DELETE FROM folders WHERE parent=?", gone);
            for (const std::string& fileID : database->getFirstColumn("SELECT ID FROM files WHERE folder=?", gone)) {
                database->executeBound("DELETE FROM frames WHERE file=?", {SQLValue::Id(fileID)});
                database->executeBound("DELETE FROM waveforms WHERE file=?", {SQLValue::Id(fileID)});
            }
            database->executeBound("DELETE FROM files WHERE folder=?", gone);
        }
        EntryLock lock(csEntries);
        folders = std::move(names);
    }

    // Read whole before the rows are worked on (the work writes the same
    // tables): the file rows, then every stored frame of the folder in one
    // query rather than one per file.
    struct FileRow {
        std::string id, name, modified;
        std::vector<std::string> state;  // incomplete, playcount, lastplayeddate
        std::vector<std::array<std::string, 3>> frames;
    };
    std::vector<FileRow> fileRows;
    std::unordered_map<std::string, size_t> rowOfFile;
    sqlite3_stmt* query = database->initQuery(
        "SELECT ID, name, modifieddate, incomplete, playcount, lastplayeddate FROM files WHERE folder=?", thisFolder);
    std::vector<std::string> row;
    while (database->getNextRow(query, row))
        if (row.size() >= 6) {
            rowOfFile.emplace(row[0], fileRows.size());
            fileRows.push_back({row[0], row[1], row[2], {row[3], row[4], row[5]}, {}});
        }
    database->closeQuery(query);
    query = database->initQuery("SELECT file, name, value, incomplete FROM frames WHERE file IN "
                                "(SELECT ID FROM files WHERE folder=?) ORDER BY file, ID",
                                thisFolder);
    while (database->getNextRow(query, row)) {
        auto owner = row.size() >= 4 ? rowOfFile.find(row[0]) : rowOfFile.end();
        if (owner != rowOfFile.end())
            fileRows[owner->second].frames.push_back({row[1], row[2], row[3]});
    }
    database->closeQuery(query);

    const size_t names = getNbFiles();
    for (size_t i = 0; i < fileRows.size() && !stopRequested; ++i) {
        FileRow& file = fileRows[i];
        const time_t modifiedTime = getFileModifiedTime(file.name);
        if (modifiedTime == 0) {
            // Gone, unless on an unplugged drive or moved away by a move
            // still to be done (which takes the row along).
            if (!onAbsentVolume(file.name) && !(tagCache && tagCache->movePending(file.name)))
                deleteFileRows(database, file.id);
        } else if (timetToStr(modifiedTime) != file.modified) {
            addTag(file.name, false, false);
        } else {
            CID3v2Tag* tag = newStoredTag(file.name, file.state);
            for (const auto& [name, value, incomplete] : file.frames)
                addStoredFrame(tag, name, value, incomplete == "1");
            EntryLock lock(csEntries);
            addTag(adoptWindowTag(tag), false);
        }
        file.frames.clear();
        const size_t entries = getNbTags();
        if (i + 1 < fileRows.size() && entries < names)
            progress = double(entries) * 0.8 / double(names);
    }
    database->commitTransaction();
    if (logging)
        tagCache->log("finished " + std::to_string(getNbTags()) + " tags in " +
                      msText(timeGetExactTime() - start) + " ms \n");

    if (stopRequested) {
        progress = 0.0;
        stopRequested = false;
        return;
    }
    // The synchronisation adds what the database did not know; a stop there
    // leaves the folder unloaded (progress 0) to be loaded again.
    updateFromDisk(false);
}

void TagCacheDirectory::updateFromDisk(bool checkModified) {
    const bool logging = tagCache && tagCache->logEnabled;
    if (logging)
        tagCache->log("*** updateFromDisk: " + path + "\n");
    const double start = timeGetExactTime();
    // A statement of this run that fails (the file held locked by another
    // program for longer than SQLite waits, the disk full) leaves a song
    // without its rows: the folder then does not count as read.
    const uint64_t failuresBefore = SQLDatabase::failuresOnThisThread();
    database->beginTransaction();
    if (!listingDone)
        readFilesAndFoldersFromDisk();
    // The listing is used up by this run (kept only when a stop cuts it short).
    listingDone = false;
    const std::string folderID = rowID();
    storeSubFolderRows();

    std::vector<std::string> names;
    {
        EntryLock lock(csEntries);
        names = files;
    }
    // Additions. Entries usually come in listing order, so the entry at the
    // running position matches at once; otherwise the entries that existed at
    // the start are looked up by their lower-cased path.
    const size_t existing = getNbTags();
    std::unordered_map<std::string, size_t> existingByPath;
    bool indexed = false;
    size_t position = 0;
    bool cdgSeen = false;
    for (size_t j = 0; j < names.size(); ++j) {
        int type = 0;
        if (!isValidFileType(path + names[j], &type))
            continue;
        const std::string full = path + names[j];
        bool found = false;
        {
            EntryLock lock(csEntries);
            found = position < tags.size() && strcmpCI(tags[position]->path, full) == 0;
            if (!found && !indexed) {
                for (size_t i = 0; i < existing && i < tags.size(); ++i)
                    existingByPath.emplace(strtolower(tags[i]->path), i);
                indexed = true;
            }
        }
        if (!found)
            found = existingByPath.count(strtolower(full)) != 0;
        if (!found) {
            sorted = false;
            addTag(full, false, singleFileAdditions);
        }
        if (type == 3)
            cdgSeen = true;
        ++position;
        progress = std::max(progress.load(), double(j) / double(names.size()));
        if (stopRequested) {
            listingDone = true;  // the next run goes on from this listing
            break;
        }
    }

    // Changes: vanished files leave, changed ones are read again.
    if (checkModified && !stopRequested) {
        for (size_t i = 0; i < getNbTags() && !stopRequested;) {
            CID3v2Tag* tag = getTag((unsigned)i);
            const time_t modifiedTime = getFileModifiedTime(tag->path);
            if (modifiedTime == 0 && !onAbsentVolume(tag->path)) {
                // A file moved away whose move is still to be done (queued
                // behind a held library, or left by a killed run) keeps its
                // row for the move, with its plays and stored tag.
                const std::string fileID =
                    tagCache && tagCache->movePending(tag->path)
                        ? std::string()
                        : database->getOneResult("SELECT ID FROM files WHERE folder=? AND name=?",
                                                 {SQLValue::Id(folderID), SQLValue::Text(tag->path)});
                if (!fileID.empty())
                    deleteFileRows(database, fileID);
                removeEntryKeepingTag(i);
                continue;
            }
            if (modifiedTime != 0 && modifiedTime != tag->modifiedDate) {
                tag->readFromFile(tag->path);
                insertTagInDB(tag, folderID, false);
            }
            ++i;
        }
    }

    // Karaoke pairs: the .cdg entry stands for its sound file.
    if (cdgSeen) {
        for (size_t i = 0; i < getNbTags();) {
            const std::string entryPath = getTag((unsigned)i)->path;
            if (entryPath.size() >= 3 && !isRight(strtolower(entryPath), ".cdg") &&
                FileExist(entryPath.substr(0, entryPath.size() - 3) + "cdg")) {
                removeEntryKeepingTag(i);
                continue;
            }
            ++i;
        }
    }

    if (stopRequested) {
        stopRequested = false;
        progress = 0.0;
        database->executeBound("UPDATE folders SET incomplete=1 WHERE ID=?", {SQLValue::Id(folderID)});
    } else {
        database->executeBound("UPDATE folders SET incomplete=0, updatedate=? WHERE ID=?",
                               {SQLValue::Text(getUnixTime()), SQLValue::Id(folderID)});
        loaded = true;
        progress = 1.0;
    }
    database->commitTransaction();
    if (SQLDatabase::failuresOnThisThread() != failuresBefore) {
        // Read again at its next request (a build keeps its record for the
        // next start); the failure itself is told by the database layer.
        loaded = false;
        progress = 0.0;
        if (tagCache)
            tagCache->log("Folder not stored whole in the tag database: " + path + "\n");
    }
    const double took = timeGetExactTime() - start;
    const unsigned entries = getNbTags();
    if (logging && (took > 20.0 || entries > 300)) {
        const std::string line =
            "Update from disk " + std::to_string(entries) + " items took " + msText(took) + " ms\n";
        tagCache->log(line);
        fputs(line.c_str(), stdout);
    }
}
