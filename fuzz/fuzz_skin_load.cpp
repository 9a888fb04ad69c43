// Fuzz target for loading a skin description file: the input is written as
// a skin file into a private temporary folder (with one include file beside
// it that includes the skin again) and loaded with one pool thread.
//
// The program's own windows (options, tag editor and the like, read from
// its support folder on every load) are no input: the program folder points
// at an empty folder, so each run parses the fuzzed skin alone instead of
// 100 KB of the program's files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // A plain array outlives the exit handler that removes the folder.
    static char base[] = "/tmp/fuzz_skin_load_XXXXXX";
    static const std::string folder = [] {
        const bool made = mkdtemp(base) != nullptr;
        const std::string path = made ? base : "/tmp";
        mkdir((path + "/fuzz").c_str(), 0700);
        mkdir((path + "/program").c_str(), 0700);
        setProgramFolderOverride(path + "/program");
        FILE* include = fopen((path + "/fuzz/part.xml").c_str(), "wb");
        if (include) {
            fputs("<window><name>part</name><include>../fuzz.xml</include></window>", include);
            fclose(include);
        }
        if (made)
            std::atexit([] {
                for (const char* name : {"/fuzz/part.xml", "/fuzz.xml", "/fuzz", "/program", ""})
                    remove((std::string(base) + name).c_str());
            });
        return path;
    }();
    static SkinInterface* skinInterface = new SkinInterface();
    const std::string path = folder + "/fuzz.xml";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    Skin* skin = new Skin(skinInterface);
    Skin::nbCores = 1;  // after the constructor, which sets it to the number of cores
    skin->loadSkin(path);
    delete skin;
    return 0;
}
