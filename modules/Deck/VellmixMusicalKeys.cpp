// Musical keys: a key tag in note form (Am, F#, Bbm) or Camelot form (8A,
// 11B) to a key number 0 (C) .. 11 (B) and scale (1 minor, 0 major), and back
// to a note name or a Camelot code. Static, no state: any thread.
#include <cctype>
#include <string>

#include "Vellmix.h"

namespace {

constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Camelot wheel numbers of each key in minor ("A") and major ("B").
constexpr int kCamelotMinor[12] = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};
constexpr int kCamelotMajor[12] = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};

int wrap12(int key) { return ((key % 12) + 12) % 12; }

// The key at a wheel position (1..12) of a column.
int keyOfWheel(int wheel, bool minor) {
    const int* column = minor ? kCamelotMinor : kCamelotMajor;
    for (int k = 0; k < 12; ++k)
        if (column[k] == wheel) return k;
    return 0;
}

}  // namespace

std::string Vellmix::getMusicKeyName(int key, int scale) {
    std::string name = kNames[wrap12(key)];
    if (key > 11 || scale == 1) name += "m";
    return name;
}

int Vellmix::getMusicKeyCamelotScale(int key, int scale) {
    return scale == 1 ? kCamelotMinor[wrap12(key)] : kCamelotMajor[wrap12(key)];
}

std::string Vellmix::getMusicKeyCamelotName(int key, int scale) {
    return std::to_string(getMusicKeyCamelotScale(key, scale)) + (scale == 0 ? "B" : "A");
}

int Vellmix::getMusicKeyNumber(const std::string& input, int* scale) {
    std::string text;
    for (char c : input)
        if (c != '-' && c != ' ' && c != '\t') text += c;
    int dummy = 0;
    if (!scale) scale = &dummy;
    *scale = 0;
    // An empty text (a key tag of only dashes or blanks) gives C major.
    if (text.empty()) return 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (isDigit(text[0])) {
        const int wheel = text.size() >= 2 && isDigit(text[1]) ? (text[0] - '0') * 10 + (text[1] - '0') : text[0] - '0';
        const char last = char(std::tolower(static_cast<unsigned char>(text.back())));
        if ((last == 'a' || last == 'b') && wheel >= 1 && wheel <= 12) {
            *scale = last == 'a' ? 1 : 0;
            return keyOfWheel(wheel, last == 'a');
        }
    }
    if (text.back() == 'm') {
        *scale = 1;
        text.pop_back();
    }
    int shift = 0;
    if (!text.empty() && text.back() == '#') {
        shift = 1;
        text.pop_back();
    } else if (!text.empty() && text.back() == 'b') {
        shift = -1;
        text.pop_back();
    }
    static const std::pair<const char*, int> kBases[] = {{"c", 0}, {"d", 2}, {"e", 4}, {"f", 5},
                                                         {"g", 7}, {"a", 9}, {"b", 11}};
    std::string lower;
    for (char c : text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    int base = 0;
    for (const auto& [name, value] : kBases)
        if (lower == name) base = value;
    return base + shift;
}
