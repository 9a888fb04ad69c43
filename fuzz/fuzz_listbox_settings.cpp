// Fuzz target for the column-width piece of a list box read from the
// settings file: arbitrary text is read into a list with three columns, one
// hidden; the shares must stay finite, the tables bounded, and the piece
// written back must read again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "SkinListBox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SkinListBox list(nullptr, nullptr, nullptr);
    list.setColumns({"Title", "Artist", "Album"});
    list.setColumnVisible(2, false);
    list.initSettingsXML(text);
    if (list.columnWidths.size() > 256 || list.columnVisible.size() != list.columnWidths.size()) __builtin_trap();
    for (float share : list.columnWidths)
        if (!std::isfinite(share)) __builtin_trap();
    const std::string written = list.getSettingsXML();
    SkinListBox again(nullptr, nullptr, nullptr);
    again.setColumns({"Title", "Artist", "Album"});
    again.initSettingsXML(written);
    if (again.columnWidths.size() != list.columnWidths.size()) __builtin_trap();
    return 0;
}
