// Elements and escaping of plain text values in the application's XML-like
// files (settings, song-list columns): "&", "<" and ">" become entities on
// writing, so that a value can never look like an element, and those three
// entities turn back on reading. Any other "&" is left as it is, so files
// written without escapes read unchanged.
#pragma once

#include <string>

namespace vxxml {

inline std::string escape(const std::string& text) {
    if (text.find_first_of("&<>") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// One pass, so "&amp;lt;" gives "&lt;".
inline std::string unescape(const std::string& text) {
    if (text.find('&') == std::string::npos) return text;
    static const struct {
        const char* entity;
        size_t length;
        char c;
    } kEntities[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& e : kEntities)
                if (text.compare(i, e.length, e.entity) == 0) {
                    out += e.c;
                    i += e.length;
                    replaced = true;
                    break;
                }
        if (!replaced) out += text[i++];
    }
    return out;
}

// Appends "<name>value</name>", with a line feed when asked; the value as given.
inline void appendElement(std::string& out, const std::string& name, const std::string& value, bool lineFeed = false) {
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += '>';
    if (lineFeed) out += '\n';
}

}  // namespace vxxml
