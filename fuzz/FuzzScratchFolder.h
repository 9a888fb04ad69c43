// A private scratch folder for fuzz targets that write files: made once per
// process, emptied between inputs by the target, and removed with everything
// in it when the process exits.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Removes everything inside the folder (a folder in it with its contents;
// a link is removed, never followed).
inline void emptyFolder(const std::string& folder) {
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + "/" + name;
            if (unlink(path.c_str()) != 0) {
                emptyFolder(path);
                rmdir(path.c_str());
            }
        }
        closedir(dir);
    }
}

// The process's scratch folder (no final "/"), null when it cannot be made.
// It is made in /dev/shm when there is one: targets write files the way the
// program does (flushed to the disk before a rename), which costs a disk
// flush per input elsewhere and nothing in memory.
inline const char* scratchFolder() {
    static char name[64];
    static const bool made = [] {
        for (const char* root : {"/dev/shm", "/tmp"}) {
            std::snprintf(name, sizeof name, "%s/fuzz_scratch_XXXXXX", root);
            if (mkdtemp(name))
                break;
            name[0] = 0;
        }
        if (!name[0])
            return false;
        std::atexit([] {
            emptyFolder(name);
            rmdir(name);
        });
        return true;
    }();
    return made ? name : nullptr;
}

// A file of that name in the scratch folder; empty when there is none.
inline std::string scratchFile(const char* fileName) {
    const char* folder = scratchFolder();
    return folder ? std::string(folder) + "/" + fileName : std::string();
}
