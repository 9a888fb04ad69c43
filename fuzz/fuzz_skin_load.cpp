// Fuzz target for loading a skin description file: the input is written as
// a skin file into a private temporary folder (with one include file beside
// it that includes the skin again) and loaded with one pool thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Skin.h"
#include "SkinInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static std::string folder = [] {
        char pattern[] = "/tmp/fuzz_skin_load_XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made ? made : "/tmp";
        mkdir((path + "/fuzz").c_str(), 0700);
        FILE* include = fopen((path + "/fuzz/part.xml").c_str(), "wb");
        if (include) {
            fputs("<window><name>part</name><include>../fuzz.xml</include></window>", include);
            fclose(include);
        }
        return path;
    }();
    static SkinInterface* skinInterface = new SkinInterface();
    const std::string path = folder + "/fuzz.xml";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    Skin::nbCores = 1;
    Skin* skin = new Skin(skinInterface);
    skin->loadSkin(path);
    delete skin;
    return 0;
}
