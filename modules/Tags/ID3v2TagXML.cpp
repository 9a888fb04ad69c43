// The text form of a tag, used by the media library to keep edited tags that
// are not yet written to their files: <tag><file>…</file><creationdate>…
// </creationdate><modifieddate>…</modifieddate><filesize>…</filesize>
// <frame><id>…</id><data>…</data><ah>…</ah></frame>…</tag>, no blanks.
//
// Escapes inside the id, data, additional header and path: a zero byte is
// "///0///", "<" is "///l///" and a "/" that starts "///" is "///s///". So
// no content can end an element early, a text holding none of those
// characters is written as it always was, and forms that only escaped the
// zero byte read as before. Element names are matched ignoring case.
// Threads: as the tag (one thread at a time).
#include <cstdlib>
#include <cstring>

#include "ID3v2Tag.h"
#include "modTools.h"

namespace {

constexpr size_t kEscapeLength = 7;  // "///" + one letter + "///"

struct Escape {
    char letter;
    char byte;
};
const Escape kEscapes[] = {{'0', '\0'}, {'l', '<'}, {'s', '/'}};

std::string escapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool slashRun = c == '/' && text.compare(i, 3, "///") == 0;
        const char* letter = c == '\0' ? "0" : c == '<' ? "l" : slashRun ? "s" : nullptr;
        if (!letter) {
            out += c;
            continue;
        }
        out += "///";
        out += letter;
        out += "///";
    }
    return out;
}

std::string unescapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.size() - i >= kEscapeLength && text.compare(i, 3, "///") == 0 &&
            text.compare(i + 4, 3, "///") == 0) {
            const char letter = text[i + 3];
            const Escape* found = nullptr;
            for (const Escape& escape : kEscapes)
                if (escape.letter == letter)
                    found = &escape;
            if (found) {
                out += found->byte;
                i += kEscapeLength;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

long long leadingNumber(const std::string& text) { return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10); }

}  // namespace

std::string CID3v2Tag::getXML(bool full) {
    std::string xml = "<tag><file>" + escapeText(path) + "</file><creationdate>" + timetToStr(creationDate) +
                      "</creationdate><modifieddate>" + timetToStr(modifiedDate) + "</modifieddate><filesize>" +
                      std::to_string(fileSize) + "</filesize>";
    for (CID3Frame* frame : frames) {
        if (frame->id.size() < 2)
            continue;
        if (!full && frame->data.size() > 1023) {
            xml += "<omitted>Frame too large (" + escapeText(frame->id) + ")</omitted>";
            continue;
        }
        xml += "<frame><id>" + escapeText(frame->id) + "</id><data>" + escapeText(frame->data) + "</data><ah>" +
               escapeText(frame->ah) + "</ah></frame>";
    }
    xml += "</tag>";
    return xml;
}

void CID3v2Tag::createFromXML(const char* text) {
    clear();
    const std::string form = text ? text : "";
    std::string lower;
    path = unescapeText(getXMLElementCIFast(form, lower, "file", std::string()));
    creationDate = static_cast<time_t>(leadingNumber(getXMLElementCIFast(form, lower, "creationdate", std::string())));
    modifiedDate = static_cast<time_t>(leadingNumber(getXMLElementCIFast(form, lower, "modifieddate", std::string())));
    fileSize = static_cast<unsigned long>(leadingNumber(getXMLElementCIFast(form, lower, "filesize", std::string())));
    size_t position = 0;
    for (;;) {
        size_t end = 0;
        const std::string body = getXMLElementCIFast(form, lower, "frame", position, &end);
        if (body.empty())
            break;
        position = end;
        std::string bodyLower;
        auto* frame = new CID3Frame();
        frame->id = unescapeText(getXMLElementCIFast(body, bodyLower, "id", std::string()));
        frame->data = unescapeText(getXMLElementCIFast(body, bodyLower, "data", std::string()));
        frame->ah = unescapeText(getXMLElementCIFast(body, bodyLower, "ah", std::string()));
        frame->flags = 0;
        addFrame(frame);
    }
    incomplete = lower.find("<omitted>") != std::string::npos;
}
