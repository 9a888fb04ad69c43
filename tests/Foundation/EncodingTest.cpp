// UTF-8 / UTF-16 / Latin-1 conversions, Base64 and MD5 / HMAC-MD5.
#include "PlatformIndependent.h"
#include "base64.h"
#include "md5.h"
#include "modTools.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

TEST(Encoding, Utf8AndUtf16) {
    // The array has no terminator. A count of 3 must keep the inner NUL and leave out the 'c',
    // while -1 takes the text up to the NUL, which gives just "a".
    const char withNul[] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(strFromUtf8(withNul, 3), "a\0b"s);
    EXPECT_EQ(strFromUtf8(withNul, -1), "a");
    EXPECT_EQ(strFromUtf8(nullptr, 5), "");

    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, above U+FFFF
    // Above U+FFFF a character takes two units: 0x1D11E - 0x10000 = 0xD11E, whose upper bits 0x34
    // give 0xD834 and whose low ten bits 0x11E give 0xDD1E. Converting back must join the pair
    // into one four-byte sequence, not two three-byte ones.
    const utf16string units = strUtf16FromUtf8(clef);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0], 0xD834);
    EXPECT_EQ(units[1], 0xDD1E);
    EXPECT_EQ(strFromUtf16(units.data(), units.size()), clef);
    EXPECT_TRUE(strUtf16FromUtf8("").empty());

    // Covers the one-, two- and three-byte forms in one text, each becoming a single UTF-16 unit.
    const std::string mixed = "Caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5";  // é € 日
    EXPECT_EQ(strUtf16FromUtf8(mixed), u"Caf\u00e9 \u20ac \u65e5");
    const utf16string back = strUtf16FromUtf8(mixed);
    EXPECT_EQ(strFromUtf16(back.data(), back.size()), mixed);

    // A Latin-1 byte is its own code point, so 0xE9 splits into 0xC0 | 3 and 0x80 | 0x29, giving
    // C3 A9.
    EXPECT_EQ(strFromANSI("\xE9"), "\xC3\xA9");
    EXPECT_EQ(strFromANSI("a\xFF"), "a\xC3\xBF");
    EXPECT_EQ(strFromANSI(nullptr), "");

    // The platform string form converts in full, also when every character
    // takes three UTF-8 bytes.
    const std::u16string cjk = u"\u65e5\u672c\u8a9e";
    EXPECT_EQ(getTStringFromCFStringRef(&cjk), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    EXPECT_EQ(getTStringFromCFStringRef(nullptr), "");
}

TEST(Encoding, MalformedInputStaysInBounds) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // A lone high surrogate at the end, a lone low surrogate in the middle.
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800};
    // The high surrogate is the last unit of the array, so looking for its partner must stop at
    // the count. The 'b' after the lone low surrogate has to survive.
    EXPECT_EQ(strFromUtf16(lone, 4), "a" + fffd + "b" + fffd);
    // A null pointer gives an empty text even when the count says 3.
    EXPECT_EQ(strFromUtf16(nullptr, 3), "");
    // A sequence cut short at the end of the text, and a stray continuation byte.
    EXPECT_EQ(strUtf16FromUtf8("x\xE6\x97"), u"x\ufffd");
    // The stray byte costs one replacement character and decoding resumes at the next byte, so the
    // 'y' is kept.
    EXPECT_EQ(strUtf16FromUtf8("\x80y"), u"\ufffdy");
}

TEST(Base64, KnownTexts) {
    struct Case {
        std::string plain, encoded;
    };
    // The lengths cover each remainder of division by three: one byte left over ends in "==", two
    // in "=", none without padding. The last case needs the s suffix to keep its zero byte, and
    // reaches the '/' end of the alphabet.
    const Case cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
        {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\x00"s, "//4A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(c.plain.data()), c.plain.size()), c.encoded);
        EXPECT_EQ(base64_decode(c.encoded), c.plain);
    }
    struct DecodeCase {
        std::string encoded, plain;
    };
    // Decoding stops at the first character outside the alphabet, padding included, and returns
    // the whole bytes gathered so far. Missing padding is accepted: "YWJ" holds 18 bits and gives
    // two bytes, while "Y" has only 6 bits and gives none.
    const DecodeCase decodes[] = {
        {"YW", "a"}, {"Y", ""}, {"YW Jj", "a"}, {"YWJj\nYWJj", "abc"}, {"YQ==YWJj", "a"}, {"YWJ", "ab"},
        {"\xC3\xA9YWJj", ""},
    };
    for (const DecodeCase& c : decodes) EXPECT_EQ(base64_decode(c.encoded), c.plain) << c.encoded;
}

// Runs the Python `script` with a file of `bytes` as its argument and
// expects it to print `expected`.
static void expectPythonPrints(const std::string& bytes, const std::string& script, const std::string& expected) {
    // The bytes travel through a file because a command-line argument cannot carry NUL.
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::writeFile(dir.file("in.bin"), bytes));
    const auto result = vxtest::run({vxtest::python(), "-c", script, dir.file("in.bin")});
    // A failed ASSERT leaves only this helper and not the calling test, so callers use it as their
    // last step.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, expected);
}

TEST(Base64, RoundTripsMatchPython) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string all;
    std::string expected;
    for (size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        const std::string encoded = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), length);
        EXPECT_EQ(base64_decode(encoded), bytes) << length;
        // The inputs are joined without separators; the script cuts them apart again by length, so
        // its range(70) must stay in step with this loop's bound.
        all += bytes;
        expected += encoded + "\n";
    }
    const std::string script =
        "import base64,sys\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "pos=0\n"
        "for n in range(70):\n"
        "    print(base64.b64encode(data[pos:pos+n]).decode())\n"
        "    pos+=n\n";
    expectPythonPrints(all, script, expected);
}

// Every length up to three blocks and a long text, random bytes, against
// Python's hashlib: the padding's edges (55 bytes: the length still fits the
// last block; 56-63: it takes one more; 64: a whole block) and the carry of
// the byte count from block to block.
TEST(Digest, Md5OfEveryLengthMatchesPython) {
    std::mt19937 random(11);
    std::string all, expected;
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 192; ++length) lengths.push_back(length);
    // This length makes 1562 whole blocks plus 32 bytes. The script repeats the same list, 0 to
    // 192 and then 100000, and both must change together.
    lengths.push_back(100000);
    for (size_t length : lengths) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        all += bytes;
        // The hex text must be lower case, as hexdigest prints it.
        expected += strMD5(bytes, true) + "\n";
    }
    const std::string script =
        "import hashlib,sys\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "pos=0\n"
        "for n in list(range(193))+[100000]:\n"
        "    print(hashlib.md5(data[pos:pos+n]).hexdigest())\n"
        "    pos+=n\n";
    expectPythonPrints(all, script, expected);
}

TEST(Digest, Md5AndHmacVectors) {
    EXPECT_EQ(strMD5("", true), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(strMD5("abc", true), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(strMD5("message digest", true), "f96b697d7cb7938d525a2f31aaf161d0");
    // These 80 digits fill one 64-byte block and run 16 bytes into the next.
    EXPECT_EQ(strMD5("12345678901234567890123456789012345678901234567890123456789012345678901234567890", true),
              "57edf4a22be3c955ac49da2e2107b67a");
    // With false the digest comes as 16 raw bytes; the first and last must match the pairs 90 and
    // 72 of the hex form above. The casts matter because a signed char would make 0x90 negative.
    const std::string raw = strMD5("abc", false);
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x90);
    EXPECT_EQ(static_cast<unsigned char>(raw[15]), 0x72);

    // RFC 2202, section 2.
    struct Case {
        std::string key, message, digest;
    };
    // HMAC treats keys by length: one shorter than the 64-byte block is filled up with zeros,
    // while the 80-byte keys of the last two cases are first hashed down to 16 bytes. The
    // truncation case still expects the full digest.
    const Case cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    // The message goes first and the key second, the reverse of the table's order; both are
    // strings, so a swap would still compile.
    for (const Case& c : cases) EXPECT_EQ(hash_hmac(c.message, c.key), c.digest) << c.message;
}
