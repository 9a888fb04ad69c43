// make_object_lists FOLDER: writes the vocabulary lists (ObjectLists.h) into
// FOLDER, normally app/settings of the source tree.
#include "ObjectLists.h"
#include "PlatformIndependent.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_object_lists FOLDER\n");
        return 2;
    }
    for (const objectlists::tListFile& file : objectlists::kListFiles) {
        const std::string path = std::string(argv[1]) + "/" + file.name;
        const std::string text = file.text();
        if (!writeFileAtomic(path, text.data(), text.size())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
