// Fuzz target for the catalogue documents: the Moviora genre list and song
// list walks (with a search text taken from the first line) and the MediaNet
// track walk. Positions handed on must stay inside the document.
#include "CatalogueFolders.h"
#include "ID3v2Tag.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineBreak = input.find('\n');
    const std::string search = lineBreak == std::string::npos ? std::string() : input.substr(0, std::min<size_t>(lineBreak, 64));
    const std::string document = lineBreak == std::string::npos ? input : input.substr(lineBreak + 1);

    (void)movioraGenreElements(document);
    size_t last = 0;
    auto check = [&](CID3v2Tag* tag, size_t end) {
        if (end <= last || end > document.size())
            __builtin_trap();
        last = end;
        delete tag;
    };
    movioraWalkSongs(document, search, [] { return true; }, check);
    last = 0;
    mediaNetWalkTracks(document, [] { return true; }, check);
    return 0;
}
