// MD5 digests (RFC 1321) and HMAC-MD5 signatures (RFC 2104). Stateless and
// thread-safe.
#pragma once

#include <string>

// MD5 of the text's bytes: 32 lower-case hex digits when `hex` is set, else
// the 16 raw bytes.
std::string strMD5(const std::string& text, bool hex);
// HMAC-MD5 of the message under the key as 32 lower-case hex digits (keys
// longer than 64 bytes are first replaced by their MD5).
std::string hash_hmac(const std::string& message, const std::string& key);
