// A private scratch folder for fuzz targets that write files: made once per
// process under /tmp, emptied between inputs by the target, and removed with
// its files when the process exits.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// Removes every file directly inside the folder.
inline void emptyFolder(const std::string& folder) {
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlink((folder + "/" + name).c_str());
        }
        closedir(dir);
    }
}

// The process's scratch folder (no final "/"), null when it cannot be made.
inline const char* scratchFolder() {
    static char name[] = "/tmp/fuzz_scratch_XXXXXX";
    static const bool made = [] {
        if (!mkdtemp(name))
            return false;
        std::atexit([] {
            emptyFolder(name);
            rmdir(name);
        });
        return true;
    }();
    return made ? name : nullptr;
}
