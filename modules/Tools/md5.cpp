// MD5 and HMAC-MD5 on OpenSSL's EVP digests (see md5.h).
#include "md5.h"

#include <cstring>

#include <openssl/evp.h>

namespace {

constexpr size_t kDigestSize = 16;
constexpr size_t kBlockSize = 64;  // MD5 block, the HMAC key width

// MD5 of the concatenation of two byte ranges into out[16].
bool md5Of(const void* a, size_t aLength, const void* b, size_t bLength, unsigned char* out) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return false;
    unsigned int length = 0;
    const bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, a, aLength) == 1 && EVP_DigestUpdate(context, b, bLength) == 1 &&
                    EVP_DigestFinal_ex(context, out, &length) == 1 && length == kDigestSize;
    EVP_MD_CTX_free(context);
    return ok;
}

std::string toHex(const unsigned char* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string strMD5(const std::string& text, bool hex) {
    unsigned char digest[kDigestSize];
    if (!md5Of(text.data(), text.size(), nullptr, 0, digest)) return std::string();
    return hex ? toHex(digest, kDigestSize) : std::string(reinterpret_cast<char*>(digest), kDigestSize);
}

std::string hash_hmac(const std::string& message, const std::string& key) {
    unsigned char k[kBlockSize] = {};
    if (key.size() > kBlockSize) {
        if (!md5Of(key.data(), key.size(), nullptr, 0, k)) return std::string();
    } else {
        std::memcpy(k, key.data(), key.size());
    }
    unsigned char innerPad[kBlockSize], outerPad[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i) {
        innerPad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
        outerPad[i] = static_cast<unsigned char>(k[i] ^ 0x5C);
    }
    unsigned char inner[kDigestSize], outer[kDigestSize];
    if (!md5Of(innerPad, kBlockSize, message.data(), message.size(), inner)) return std::string();
    if (!md5Of(outerPad, kBlockSize, inner, kDigestSize, outer)) return std::string();
    return toHex(outer, kDigestSize);
}
