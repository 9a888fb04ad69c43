// Fuzz target for the MP4 atom tree and tag mapping. The input is a whole
// file: its tree is read (full), checked to reproduce the bytes it came from
// when it was read exactly, given new values and laid out again in memory;
// then the tag mapping reads the file and writes its tag back in place (the
// file lives in memory) and reads it once more.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInputFile.h"
#include "ID3v2Tag.h"
#include "M4ATag.h"

namespace {

const std::string kIlst = "moov.udta.meta.ilst.";

void exerciseTree(const std::string& path, const uint8_t* data) {
    M4ATag tree;
    if (!tree.readFromFile(path, true))
        return;
    std::string bytes;
    // An exactly read tree lays itself out as the very bytes it was read from.
    if (tree.exact && tree.buildBytes(tree.sizeRead, &bytes) &&
        bytes != std::string(reinterpret_cast<const char*>(data), bytes.size()))
        std::abort();
    M4ABox* root = tree.root;
    root->getDataByPath(kIlst + "\xA9nam.data");
    root->getDataByURL("iTunNORM");
    root->setDataByPath(kIlst + "\xA9nam.data", "A title", M4A_DATA_TEXT);
    root->setDataByPath(kIlst + "trkn.data", "3/12", M4A_DATA_BINARY);
    root->setDataByPath(kIlst + "tmpo.data", "300", M4A_DATA_INTEGER);
    root->setDataByURL("CUEPOINT0", "1000", "com.apple.iTunes");
    root->removeByPath(kIlst + "rate");
    if (tree.buildBytes(tree.sizeRead, &bytes) && bytes.size() != tree.sizeRead)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputFile input(data, size, size_t(4) << 20);
    if (input.path().empty())
        return 0;
    exerciseTree(input.path(), data);
    CID3v2Tag::id3v1Genres = {"Blues", "Classic Rock", "Country"};
    {
        CID3v2Tag tag;
        tag.readFromM4ATag(input.path());
        tag.setFrame("TIT2", std::string("x"), 3);
        tag.setRating(128);
        tag.addToETCO(500, ETCO_CUE);
        tag.writeToM4ATag(input.path());
    }
    CID3v2Tag again;
    again.readFromM4ATag(input.path());
    return 0;
}
