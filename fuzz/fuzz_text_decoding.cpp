// Fuzz target for the decoders of outside text: Base64 (pictures in Vorbis
// comments), UTF-8 / UTF-16 conversions (tag texts), the plain and quoted
// splits (sample-set and list files) and the AIFF rate field.
#include "PlatformIndependent.h"
#include "base64.h"
#include "modTools.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string decoded = base64_decode(text);
    if (decoded.size() > text.size()) __builtin_trap();
    const std::string encoded = base64_encode(data, size);
    if (base64_decode(encoded) != text) __builtin_trap();

    const utf16string units = strUtf16FromUtf8(text);
    if (units.size() > text.size()) __builtin_trap();
    const std::string utf8 = strFromUtf16(units.data(), units.size());
    // Valid UTF-8 comes back unchanged; anything else is valid afterwards.
    if (strUtf16FromUtf8(utf8) != units) __builtin_trap();

    std::vector<char16_t> raw(size / 2);
    if (!raw.empty()) std::memcpy(raw.data(), data, raw.size() * 2);
    (void)strFromUtf16(raw.data(), raw.size());
    (void)strFromUtf8(text.c_str(), -1);
    (void)strFromANSI(text.c_str());

    if (size >= 2) {
        const std::string separator = text.substr(0, 1), quote = text.substr(1, 1);
        const std::string body = text.substr(2);
        for (bool drop : {false, true}) {
            const std::vector<std::string> items = strsplitquotes(body, separator, quote, false, drop);
            if (items.size() > body.size() + 1) __builtin_trap();
        }
        if (strsplit(body, separator, 0).size() > body.size() + 1) __builtin_trap();
    }

    if (size >= 10) {
        const uint32_t rate = ConvertFloat(data);
        unsigned char field[10];
        StoreFloat(field, rate);
    }
    (void)strToInt(text);
    (void)strToDbl(text);
    return 0;
}
