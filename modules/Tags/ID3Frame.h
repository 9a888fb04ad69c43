// One frame of a track's tag: a four-character ID3v2.3/2.4 frame id, the
// frame's content and the bytes that precede the content in an ID3v2 frame
// body ("additional header": the text encoding byte, and for "COMM" also the
// language and the content description).
//
// Text inside the program is UTF-8. Frames of encoding 3 (UTF-8) are used
// byte for byte; encoding 0 is used byte for byte when it is valid UTF-8 (the
// program's own frames) and read as ISO-8859-1 otherwise (other programs'
// Latin-1 text); UTF-16 data (encodings 1 and 2) is converted. Conversions
// happen lazily, into the text cache, in getString().
//
// URL frames ("W000"-"WZZZ" except "WXXX") have no encoding byte: their
// additional header is empty and their data is the frame body as read.
//
// A frame belongs to at most one CID3v2Tag, which deletes it. No lock: a frame
// is used by one thread at a time together with its tag.
#pragma once

#include <string>

// ID3v2.4 text encoding bytes.
enum enID3Encoding : unsigned char {
    ID3_ENC_LATIN1 = 0,   // ISO-8859-1 (the program stores UTF-8 bytes here)
    ID3_ENC_UTF16 = 1,    // UTF-16 with byte-order mark
    ID3_ENC_UTF16BE = 2,  // UTF-16 big-endian, no mark
    ID3_ENC_UTF8 = 3,     // UTF-8
};

// True for the URL link frames, whose body is the bare ISO-8859-1 URL.
inline bool isUrlFrameId(const std::string& id) {
    return id.size() == 4 && id[0] == 'W' && id != "WXXX";
}

class CID3Frame {
public:
    CID3Frame();
    virtual ~CID3Frame();

    // The frame's text as UTF-8. Text, URL and comment frames ("T…", "W…",
    // "C…") with an encoding byte of 1 or 2 are converted from UTF-16 (once;
    // the result is kept in textCache); every other frame returns its data.
    // The pointer stays valid until the frame changes.
    const std::string* getString();
    // The content description of a "COMM" frame (from its additional
    // header) as UTF-8; empty for other frames.
    std::string getDescription() const;

    std::string id;          // frame id, normally four characters
    std::string data;        // content after the additional header
    std::string textCache;   // UTF-8 decoded from UTF-16 data; empty until needed
    std::string ah;          // additional header: encoding byte [+ language + description]
    int flags;               // the two frame-flag bytes: first in bits 8-15, second in 0-7
    bool incomplete;         // data is a shortened copy (built from the media library)
    std::string tail;        // body bytes the reader cut off behind the text (terminator,
                             // further values); written back while the data is unchanged
                             // and dropped whenever the data is replaced
};
