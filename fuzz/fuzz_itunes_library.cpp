// Fuzz target for the iTunes library reader: the input is a library file,
// scanned line by line in 4095-byte pieces as the reader does; every
// location found is decoded, and the input itself is decoded as a location.
// Every playlist entry must be one of the locations found.
#include "ItunesLibrary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ItunesScanner scanner;
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find('\n', at);
        end = end == std::string::npos ? input.size() : end + 1;
        end = std::min(end, at + 4095);
        std::string line = input.substr(at, end - at);
        line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
        scanner.scanLine(line);
        at = end;
    }
    if (scanner.filenames.size() != scanner.filenumbers.size())
        __builtin_trap();
    for (const ItunesPlaylist& playlist : scanner.playlists)
        for (const std::string& file : playlist.files)
            if (std::find(scanner.filenames.begin(), scanner.filenames.end(), file) == scanner.filenames.end())
                __builtin_trap();
    for (const std::string& location : scanner.filenames)
        (void)itunesDecodeLocation(location);
    const std::string decoded = itunesDecodeLocation("file://localhost/" + input);
    const bool newZero = decoded.find('\0') != std::string::npos && input.find('\0') == std::string::npos;
    if (decoded.size() > input.size() + 1 || newZero)
        __builtin_trap();
    return 0;
}
