// Zip archives through minizip's unzip interface: list the stored names and
// extract chosen entries into one folder with their folders dropped.
// No shared state apart from the per-entry size limit (atomic); any thread.
// Sizes are bytes.
//
// Outside archives are untrusted: an entry is only ever written inside the
// target folder under the part of its name after the last "/"; names that
// flatten to nothing, "." or "..", and names of 256 bytes or more, are
// skipped; an entry that inflates past the size limit is not kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Extraction statuses besides 0 (done) and minizip's own negative codes.
enum : int {
    ZIP_CANNOT_OPEN = -1,      // archive cannot be opened; also a failed write
    ZIP_NO_GLOBAL_INFO = -2,   // global information unreadable
    ZIP_CANNOT_CREATE = -3,    // output file cannot be created
    ZIP_ENTRY_TOO_LARGE = -4,  // entry inflates past the limit; its output removed
};

constexpr uint64_t kZipDefaultEntryLimit = uint64_t(1) << 30;  // 1 GiB per entry

// The stored names of all entries in archive order (names of 256 bytes or
// more left out); empty when the archive cannot be opened or read.
std::vector<std::string> zipGetFileListing(const std::string& archivePath);

// Writes every entry whose stored name equals (byte for byte) one of `wanted`
// into `targetFolder` (ending with "/") under its name without folders; later
// entries with the same flattened name replace earlier ones. Returns
// ZIP_CANNOT_OPEN, ZIP_NO_GLOBAL_INFO, or the status of the last step: 0, a
// minizip error, or one of the codes above.
int zipExtract(const std::string& archivePath, const std::vector<std::string>& wanted,
               const std::string& targetFolder);

// The flattened output name of a stored name: the part after the last "/";
// "" when that part is empty, "." or "..", or the stored name has 256 bytes
// or more.
std::string zipFlatName(const std::string& storedName);

// Replaces the per-entry limit (tests); 0 restores kZipDefaultEntryLimit.
void setZipEntryLimit(uint64_t bytes);

// A new empty private (0700) folder inside the temporary-items folder, for
// the members of one archive, ending with "/"; "" when none can be made.
// Each caller gets its own, so no two users of one archive share or delete
// each other's files.
std::string zipMakeExtractionFolder();
// Removes the files of a flat extraction folder and then the folder itself.
void zipRemoveExtractionFolder(const std::string& folder);
