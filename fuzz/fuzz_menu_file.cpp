// Fuzz target for custom menu files: the input is a value text, a NUL byte
// and the menu file's text. Both forms are parsed for a player and filled
// into a popup list. The value text must never add rows: the rows are those
// of the file itself, and the bold row must be one of them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Skin.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "modTools.h"

namespace {

// Items of the element form, or caption and script pairs of the plain form:
// the most rows the file can give.
size_t rowLimit(const std::string& text) {
    const std::string lower = strtolower(text);
    if (lower.find("<popupmenu>") == std::string::npos) {
        const std::vector<std::string> lines = strsplit(text, text.find('\n') != std::string::npos ? "\n" : "\r");
        return lines.size() / 2;
    }
    size_t count = 0;
    for (size_t at = lower.find("<item>"); at != std::string::npos; at = lower.find("<item>", at + 1)) ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string valueText = cut == std::string::npos ? std::string() : input.substr(0, cut);
    const std::string text = cut == std::string::npos ? input : input.substr(cut + 1);
    SkinInterface ui;
    Skin skin(&ui);
    ui.skin = &skin;
    int bold = -2;
    const std::vector<tMenuRow> rows = parseMenuText(&ui, text, int(size % 4), valueText, nullptr, &bold);
    if (rows.size() > rowLimit(text)) __builtin_trap();
    if (bold < -1 || bold >= int(rows.size())) __builtin_trap();
    for (const tMenuRow& row : rows) {
        const int player = strToInt(row.player);
        if (player < 0 || player > 3 || intToStr(player) != row.player) __builtin_trap();
    }
    SkinListBox list(&ui, nullptr, nullptr);
    list.setColumns({"Text", "Value", "ValueSpecifier", "Player"});
    ui.fillPopupList(&list, rows, bold);
    if (size_t(list.getNbItems()) != rows.size()) __builtin_trap();
    list.getMaxWidth();
    list.getTotalHeight();
    ui.skin = nullptr;
    return 0;
}
