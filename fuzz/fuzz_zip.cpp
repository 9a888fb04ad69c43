// Fuzz target for the zip listing and extraction: the input is an archive; it
// is listed and every listed entry is extracted into a scratch folder (with a
// 1 MiB entry limit), which is emptied again.
#include <cstdint>
#include <string>

#include "FuzzInputFile.h"
#include "FuzzScratchFolder.h"
#include "ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile input(data, size, 1 << 20);
    if (input.path().empty() || !scratchFolder())
        return 0;
    setZipEntryLimit(1 << 20);
    const std::vector<std::string> names = zipGetFileListing(input.path());
    for (const std::string& name : names)
        zipFlatName(name);
    zipExtract(input.path(), names, std::string(scratchFolder()) + "/");
    emptyFolder(scratchFolder());
    return 0;
}
