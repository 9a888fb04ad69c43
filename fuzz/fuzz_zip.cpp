// Fuzz target for the zip listing and extraction: the input is an archive; it
// is listed and every listed entry is extracted into a scratch folder (with a
// 1 MiB entry limit), which is emptied again.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzInputFile.h"
#include "ZipArchive.h"

namespace {

char scratchName[] = "/tmp/fuzz_zip_XXXXXX";

const char* scratchFolder() {
    static const bool made = [] {
        if (!mkdtemp(scratchName))
            return false;
        std::atexit([] { rmdir(scratchName); });
        return true;
    }();
    return made ? scratchName : nullptr;
}

void emptyFolder(const std::string& folder) {
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((folder + "/" + name).c_str());
        }
        closedir(dir);
    }
}

} // namespace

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
