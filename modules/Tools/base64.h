// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks), used
// for pictures inside Vorbis comments and for the broadcast log-in.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <string>

// Every 3 bytes become 4 characters; a last group of 1 or 2 bytes is padded
// with "=" to 4 characters.
std::string base64_encode(const unsigned char* bytes, size_t length);
// Decodes up to the end, the first "=" or the first character outside the
// alphabet (a blank or a line break ends the decoding). Every 4 characters
// give 3 bytes; 2 or 3 left over give 1 or 2 bytes; 1 left over gives nothing.
std::string base64_decode(const std::string& text);
