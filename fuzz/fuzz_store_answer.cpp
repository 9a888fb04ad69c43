// Fuzz target of what the stores answer: the Moviora payment reply (a
// download address or a refusal) and the MediaNet answers' elements. An
// address that comes out is one line beginning with "http"; an element never
// holds its own closing tag.
#include "VellmixStore.h"

#include "modTools.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string address = storeDownloadAddress(text);
    if (!address.empty() &&
        (!isLeftCI(address, "http") || address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos))
        abort();
    for (const char* name : {"Success", "CartId"}) {
        const std::string value = storeAnswerElement(text, name);
        if (value.find(std::string("</") + name + ">") != std::string::npos)
            abort();
    }
    return 0;
}
