// Zip listing and extraction over minizip (see ZipArchive.h).
#include "ZipArchive.h"

#include <dirent.h>
#include <minizip/unzip.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "PlatformIndependent.h"

namespace {

// Lists and unpacks zip archives by walking minizip's current-entry cursor from the first entry to
// the last. Listing and extraction both read names through currentName, so a name taken from the
// listing matches byte for byte when passed back to zipExtract. Extraction flattens each matching
// name and streams the entry to disk in small blocks. A caller makes a folder with
// zipMakeExtractionFolder, extracts into it, and hands it to zipRemoveExtractionFolder afterwards.
constexpr size_t kNameBuffer = 256;   // stored names of up to 255 bytes
constexpr size_t kCopyBuffer = 8192;  // one extraction read

std::atomic<uint64_t> gEntryLimit{kZipDefaultEntryLimit};

// The current entry's stored name; false when its information cannot be read
// or the name does not fit the buffer.
bool currentName(unzFile zip, std::string* name) {
    unz_file_info64 info;
    char buffer[kNameBuffer];
    if (unzGetCurrentFileInfo64(zip, &info, buffer, sizeof buffer, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (info.size_filename >= kNameBuffer)
        return false;
    // The length comes from the entry's record and not from a terminator, so a NUL inside the name
    // is kept for zipFlatName to reject.
    name->assign(buffer, info.size_filename);
    return true;
}

// Copies the open current entry into `out`; 0, a read error, ZIP_CANNOT_OPEN
// for a failed write, or ZIP_ENTRY_TOO_LARGE.
int copyEntry(unzFile zip, FILE* out) {
    char buffer[kCopyBuffer];
    const uint64_t limit = gEntryLimit.load(std::memory_order_relaxed);
    uint64_t total = 0;
    for (;;) {
        const int got = unzReadCurrentFile(zip, buffer, sizeof buffer);
        if (got <= 0)
            return got;
        total += unsigned(got);
        // The total is tested before the write, so the output never grows past the limit. It
        // counts inflated bytes as they arrive and does not rely on the size the archive states.
        if (total > limit)
            return ZIP_ENTRY_TOO_LARGE;
        if (std::fwrite(buffer, unsigned(got), 1, out) != 1)
            return ZIP_CANNOT_OPEN;
    }
}

// Extracts the current entry to `outPath`; the status of this step. A file
// that is not complete (read, write, size or checksum failure) is removed.
int extractCurrent(unzFile zip, const std::string& outPath) {
    // The entry is opened before the output file, so an entry that cannot be opened leaves no file
    // behind.
    const int opened = unzOpenCurrentFile(zip);
    if (opened != UNZ_OK)
        return opened;
    int status;
    FILE* out = openRegularFile(outPath, "wb");
    if (!out) {
        status = ZIP_CANNOT_CREATE;
    } else {
        status = copyEntry(zip, out);
        // Buffered data may reach the disk only at fclose, so its failure counts as a failed
        // write. An earlier error is kept.
        if (std::fclose(out) != 0 && status == 0)
            status = ZIP_CANNOT_OPEN;
    }
    const int closed = unzCloseCurrentFile(zip);  // reports a checksum mismatch
    if (status == 0 && closed != UNZ_OK)
        status = closed;
    // If the output could not be created, whatever already stands at that path is left alone.
    if (out && status != 0)
        deleteFile(outPath);
    return status;
}

} // namespace

std::string zipFlatName(const std::string& storedName) {
    if (storedName.size() >= kNameBuffer)
        return std::string();
    const size_t slash = storedName.rfind('/');
    // "disc/song.mp3" gives "song.mp3"; a folder entry such as "disc/" gives "", which callers
    // skip.
    std::string name = slash == std::string::npos ? storedName : storedName.substr(slash + 1);
    if (name == "." || name == ".." || name.find('\0') != std::string::npos)
        return std::string();
    return name;
}

void setZipEntryLimit(uint64_t bytes) {
    gEntryLimit.store(bytes ? bytes : kZipDefaultEntryLimit, std::memory_order_relaxed);
}

std::vector<std::string> zipGetFileListing(const std::string& archivePath) {
    std::vector<std::string> names;
    unzFile zip = unzOpen64(archivePath.c_str());
    if (!zip)
        return names;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) == UNZ_OK) {
        for (uint64_t i = 0; i < global.number_entry; ++i) {
            // Opening the archive already selects the first entry, so the cursor moves only from
            // the second round on.
            if (i > 0 && unzGoToNextFile(zip) != UNZ_OK)
                break;
            std::string name;
            if (currentName(zip, &name))
                names.push_back(name);
        }
    }
    unzClose(zip);
    return names;
}

int zipExtract(const std::string& archivePath, const std::vector<std::string>& wanted,
               const std::string& targetFolder) {
    unzFile zip = unzOpen64(archivePath.c_str());
    if (!zip)
        return ZIP_CANNOT_OPEN;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        unzClose(zip);
        return ZIP_NO_GLOBAL_INFO;
    }
    int status = 0;
    for (uint64_t i = 0; i < global.number_entry; ++i) {
        std::string name;
        if (currentName(zip, &name)) {
            for (const std::string& w : wanted) {
                if (w != name)
                    continue;
                const std::string flat = zipFlatName(name);
                if (!flat.empty())
                    status = extractCurrent(zip, targetFolder + flat);
                // One match is enough: a name given twice in `wanted` is extracted once per entry.
                break;
            }
        }
        if (i + 1 < global.number_entry) {
            status = unzGoToNextFile(zip);
            if (status != UNZ_OK)
                break;
        }
    }
    unzClose(zip);
    return status;
}

std::string zipMakeExtractionFolder() {
    const std::string base = getTempItemsFolder();
    if (base.empty())
        return std::string();
    // No separator is added here, so the temporary-items path has to end with "/". mkdtemp needs
    // the six X at the very end and replaces them in place, which is why the closing "/" is
    // appended only afterwards.
    std::string pattern = base + "zip-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    return pattern + "/";
}

void zipRemoveExtractionFolder(const std::string& folder) {
    // An empty name, as returned by a failed zipMakeExtractionFolder, is ignored; back() below
    // needs at least one character.
    if (folder.empty())
        return;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((prefix + name).c_str());
        }
        closedir(dir);
    }
    // rmdir removes only an empty folder, so one that still holds a subfolder stays.
    rmdir(folder.c_str());
}
