// MD5 (RFC 1321) and HMAC-MD5 (see md5.h), computed here: the program needs
// no more of a crypto library than this, and loading OpenSSL's libcrypto
// (some 4 MiB to map and relocate) cost the start a few milliseconds.
#include "md5.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Computes MD5 digests and keyed HMAC-MD5 values without outside libraries. Input of any length
// goes through Md5::add, which gathers it into 64-byte blocks and mixes each full block into four
// state words; finish pads the tail and writes the state out. strMD5 hashes one text this way,
// while hash_hmac runs two such digests, the second over the result of the first. Each digest has
// its own Md5 object, so calls share no changing state.
constexpr size_t kDigestSize = 16;
constexpr size_t kBlockSize = 64;  // MD5 block, the HMAC key width

// The sines' integer parts of RFC 1321, and each step's rotation.
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kRotations[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Running digest: add may be called repeatedly, then finish once. Between calls used_ stays below
// 64, and the bytes waiting in buffer_ are those not yet mixed into state_. finish pads through
// add and so alters the state, which makes an object good for one digest only.
class Md5 {
public:
    void add(const void* data, size_t length) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        total_ += length;
        while (length > 0) {
            // At least one byte is always taken, because a full buffer is emptied at once. Adding
            // 70 bytes to a new object processes one block and leaves 6 waiting. A length of 0
            // skips the loop, so a null pointer is then fine.
            const size_t taken = std::min(length, kBlockSize - used_);
            std::memcpy(buffer_ + used_, bytes, taken);
            used_ += taken;
            bytes += taken;
            length -= taken;
            if (used_ == kBlockSize) {
                block(buffer_);
                used_ = 0;
            }
        }
    }
    void finish(unsigned char* out) {
        // The message length must be taken before padding, since add also counts the padding bytes
        // in total_.
        const uint64_t bits = total_ * 8;
        const unsigned char one = 0x80, zero = 0;
        // Padding is one 0x80 byte, then zeros up to offset 56, leaving 8 bytes for the length. A
        // 3-byte message gets 52 zeros and fits one block; with 60 bytes waiting, the zeros run
        // through the end of that block and on to offset 56 of another.
        add(&one, 1);
        while (used_ != kBlockSize - 8) add(&zero, 1);
        unsigned char length[8];
        // The bit count is stored lowest byte first, like the message words and the digest; adding
        // it fills the block exactly and triggers the last mixing.
        for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
        add(length, 8);
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(state_[i] >> (8 * b));
    }

private:
    // n must lie between 1 and 31, as a shift by 32 would be undefined; the table holds 4 to 23.
    static uint32_t rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
    void block(const unsigned char* p) {
        // Words are assembled byte by byte, so the result does not depend on the machine's byte
        // order or on the alignment of p.
        uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                   uint32_t(p[4 * i + 3]) << 24;
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        // Four rounds of 16 steps, each with its own mixing function and its own order of reading
        // the 16 words. The second round starts at word 1 and steps by 5, the third at 5 by 3, the
        // fourth at 0 by 7, so every round uses each word once.
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old a must be added before the next line overwrites it. Unsigned sums wrap
            // modulo 2^32, as MD5 requires.
            f += a + kSines[i] + m[g];
            a = d;
            d = c;
            c = b;
            b += rotate(f, kRotations[i]);
        }
        // The block's result is added to the earlier state, not put in its place, which chains the
        // blocks together.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }
    uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    unsigned char buffer_[kBlockSize] = {};
    size_t used_ = 0;
    uint64_t total_ = 0;
};

// MD5 of the concatenation of two byte ranges into out[16].
void md5Of(const void* a, size_t aLength, const void* b, size_t bLength, unsigned char* out) {
    Md5 digest;
    digest.add(a, aLength);
    digest.add(b, bLength);
    digest.finish(out);
}

std::string toHex(const unsigned char* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // The high half comes first: 0xA5 becomes "a5".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string strMD5(const std::string& text, bool hex) {
    unsigned char digest[kDigestSize];
    md5Of(text.data(), text.size(), nullptr, 0, digest);
    // The raw form is 16 bytes that may include NUL, so its length is passed explicitly; the hex
    // form has 32 characters.
    return hex ? toHex(digest, kDigestSize) : std::string(reinterpret_cast<char*>(digest), kDigestSize);
}

std::string hash_hmac(const std::string& message, const std::string& key) {
    unsigned char k[kBlockSize] = {};
    // A key over 64 bytes is replaced by its 16-byte digest; a shorter one is copied. Either way
    // the zeros set above fill the rest, and a key of exactly 64 bytes is used as it is.
    if (key.size() > kBlockSize) {
        md5Of(key.data(), key.size(), nullptr, 0, k);
    } else {
        std::memcpy(k, key.data(), key.size());
    }
    unsigned char innerPad[kBlockSize], outerPad[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i) {
        innerPad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
        outerPad[i] = static_cast<unsigned char>(k[i] ^ 0x5C);
    }
    unsigned char inner[kDigestSize], outer[kDigestSize];
    // The padded key goes in front of the message as a separate range, so no joined copy is
    // needed. The outer digest takes the raw 16 inner bytes, not their hex text.
    md5Of(innerPad, kBlockSize, message.data(), message.size(), inner);
    md5Of(outerPad, kBlockSize, inner, kDigestSize, outer);
    return toHex(outer, kDigestSize);
}
