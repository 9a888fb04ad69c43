// Strings, numbers, paths and splitting, as tables of cases.
#include "modTools.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::string_literals;

// Checks the text helpers through tables of cases. In most tests the helper calls sit in the table
// itself, so their results are computed while the array is built and a loop then compares them
// with the expected text or flag. The split tests store the inputs instead and call the helper
// inside the loop. The rounding test builds its expected text separately with integer arithmetic.
// No test shares state with another, so they can run in any order.
TEST(Compare, CaseInsensitiveAndAffixTests) {
    struct Case {
        // A failed bool comparison shows only true and false, so this label is what identifies the
        // row.
        const char* what;
        bool got;
        bool expected;
    };
    // The s suffix keeps characters after an embedded NUL, which the "stops at NUL" row needs. An
    // empty affix matches in isLeft, isRight and isLeftCI but not in isRightCI, and strIsNumeric
    // accepts empty text; these rows pin that down.
    const Case cases[] = {
        {"strIsEqualCI ABC abc", strIsEqualCI("ABC"s, "abc"s), true},
        {"strIsEqualCI abc abcd", strIsEqualCI("abc"s, "abcd"s), false},
        {"strIsEqualCI cstring", strIsEqualCI("MiXeD"s, "mixed"), true},
        {"strIsEqualCI null cstring", strIsEqualCI(""s, static_cast<const char*>(nullptr)), true},
        {"strIsEqualCI stops at NUL", strIsEqualCI("a\0b"s, "A\0c"s), true},
        {"strIsEqualCI high bytes fold as themselves", strIsEqualCI("\xC3\x89"s, "\xC3\xA9"s), false},
        {"isLeft empty", isLeft("abc", ""), true},
        {"isLeft longer", isLeft("ab", "abc"), false},
        {"isLeft case", isLeft("Abc", "ab"), false},
        {"isRight empty", isRight("abc", ""), true},
        {"isRight", isRight("song.mp3", ".mp3"), true},
        {"isRight longer", isRight("p3", ".mp3"), false},
        {"isLeftCI empty", isLeftCI("Abc", ""), true},
        {"isLeftCI prefix", isLeftCI("/Volumes/x", "/volumes/"), true},
        {"isLeftCI same length", isLeftCI("ABC", "abc"), true},
        {"isLeftCI longer", isLeftCI("ab", "abc"), false},
        {"isRightCI empty", isRightCI("abc", ""), false},
        {"isRightCI suffix", isRightCI("Song.MP3", ".mp3"), true},
        {"isRightCI same length", isRightCI("ABC", "abc"), true},
        {"isRightCI longer", isRightCI("c", "abc"), false},
        {"isRightCI differs", isRightCI("song.mp4", ".mp3"), false},
        {"strIsNumeric 12.5", strIsNumeric("12.5"), true},
        {"strIsNumeric empty", strIsNumeric(""), true},
        {"strIsNumeric -3", strIsNumeric("-3"), false},
        {"strIsNumeric trailing blank", strIsNumeric("1 "), false},
        {"strToBool Yes", strToBool("Yes"), true},
        {"strToBool JA", strToBool("JA"), true},
        {"strToBool 1", strToBool("1"), true},
        {"strToBool TRUE", strToBool("TRUE"), true},
        {"strToBool blank yes", strToBool(" yes"), false},
        {"strToBool 2", strToBool("2"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // Zero means equal apart from case; otherwise only the sign counts. "abc" against "ABD" must
    // be negative, although a plain byte comparison would be positive because 'a' (97) is above
    // 'A' (65).
    EXPECT_EQ(strcmpCI("abc", "ABC"), 0);
    EXPECT_LT(strcmpCI("abc", "ABD"), 0);
    EXPECT_GT(strcmpCI("b", "A"), 0);
    // When one text is a prefix of the other, the shorter one sorts first.
    EXPECT_LT(strcmpCI("ab", "abc"), 0);
}

TEST(Edit, TrimReplacePadMerge) {
    struct Case {
        std::string got, expected;
    };
    // strtrim strips blanks and NULs but keeps tabs and line ends. strreplace takes matches from
    // the left and does not rescan what it inserted, so "aaa" becomes "ba" and replacing "x" by
    // "xx" ends. prePad adds one whole pad string for each missing character: "7" to width 3 lacks
    // two, so "ab" goes in twice and gives "abab7".
    const Case cases[] = {
        {strtolower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89"},
        {strtolower(""), ""},
        {strtrim("  a b  "), "a b"},
        {strtrim("\0 x\0"s), "x"},
        {strtrim("\tx "), "\tx"},
        {strtrim("x\r\n"), "x\r\n"},
        {strtrim(" \0 "s), ""},
        {strreplace("aaa", "aa", "b"), "ba"},
        {strreplace("a.b.c", ".", "::"), "a::b::c"},
        {strreplace("xx", "x", "xx"), "xxxx"},
        {strreplace("abc", "", "z"), "abc"},
        {strreplace("abc", "abc", ""), ""},
        {prePad("7", 3, "0"), "007"},
        {prePad("1234", 3, "0"), "1234"},
        {prePad("7", 3, "ab"), "abab7"},
        {prePad("7", 3, ""), "7"},
        {strMerge("<", "mid", ">"), "<mid>"},
        {strMerge(nullptr, "m", nullptr), "m"},
        {boolToStr(true) + boolToStr(false), "truefalse"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Numbers, TextConversions) {
    struct Case {
        std::string got, expected;
    };
    // Without a decimals argument dblToStr keeps six significant digits, so 123456.7 becomes
    // "123457" and 1e6 switches to exponent form. With one it prints fixed decimals; -0.25 is an
    // exact tie in binary and goes to the even digit, "-0.2". INT_MIN has no positive int
    // counterpart, so a conversion that negates first would overflow.
    const Case cases[] = {
        {intToStr(-42), "-42"},
        {intToStr(INT_MIN), "-2147483648"},
        {timetToStr(1700000000), "1700000000"},
        {dblToStr(0.5), "0.5"},
        {dblToStr(100), "100"},
        {dblToStr(1e6), "1e+06"},
        {dblToStr(123456.7), "123457"},
        {dblToStr(0.0001), "0.0001"},
        {dblToStr(0.00001), "1e-05"},
        {dblToStr(-2.25), "-2.25"},
        {dblToStr(2.346, 2), "2.35"},
        {dblToStr(1.5, 0), "2"},
        {dblToStr(3.0, 3), "3.000"},
        {dblToStr(-0.25, 1), "-0.2"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

    // Leading white space is skipped and reading stops at the first character that does not fit.
    // Text without a leading number gives 0, so callers cannot tell "abc" from "0".
    EXPECT_EQ(strToInt(" 42abc"), 42);
    EXPECT_EQ(strToInt("abc"), 0);
    EXPECT_EQ(strToInt("-17"), -17);
    EXPECT_EQ(strToInt("+8"), 8);
    EXPECT_EQ(strToInt(""), 0);
    EXPECT_EQ(strToInt("\n\t 5"), 5);
    EXPECT_EQ(strToTimet("1700000000x"), time_t(1700000000));
    EXPECT_DOUBLE_EQ(strToDbl("3.5e2x"), 350.0);
    EXPECT_DOUBLE_EQ(strToDbl(" -0.25"), -0.25);
    EXPECT_DOUBLE_EQ(strToDbl("x1"), 0.0);
    EXPECT_DOUBLE_EQ(strToDbl("1,5"), 1.0);  // the point is the only decimal separator
}

TEST(Numbers, SizeAndTimeTexts) {
    struct Case {
        std::string got, expected;
    };
    // A size moves to the next unit only when it exceeds 1024 of the current one: 1024 stays in
    // bytes, 1025 is "1.00 KB". The int64_t cast keeps the shift by 31 from overflowing int. For
    // times, hours appear only when non-zero and are not capped at two digits. The minus sign
    // depends on the rounded value, so -0.04 with one decimal shows no sign, and NaN reads as
    // zero.
    const Case cases[] = {
        {strFromSize(0, 1), "0 bytes"},
        {strFromSize(1024, 1), "1024 bytes"},
        {strFromSize(1025, 2), "1.00 KB"},
        {strFromSize(1536, 1), "1.5 KB"},
        {strFromSize(1048576, 1), "1024.0 KB"},
        {strFromSize(1048577, 0), "1 MB"},
        {strFromSize(5 * 1048576 + 524288, 1), "5.5 MB"},
        {strFromSize(1073741824, 0), "1024 MB"},
        {strFromSize(1073741825, 2), "1.00 GB"},
        {strFromSize(int64_t(3) << 31, 1), "6.0 GB"},
        {strFromTime(75.5, 1), "01:15.5"},
        {strFromTime(3725, 0), "01:02:05"},
        {strFromTime(5.25, 2), "00:05.25"},
        {strFromTime(0.3, 1), "00:00.3"},
        {strFromTime(59, 0), "00:59"},
        {strFromTime(36000 + 61.5, 1), "10:01:01.5"},
        {strFromTime(360000, 0), "100:00:00"},
        {strFromTime(0.0, 1), "00:00.0"},
        {strFromTime(-0.0, 1), "00:00.0"},
        {strFromTime(-0.04, 1), "00:00.0"},
        {strFromTime(-0.4, 0), "00:00"},
        {strFromTime(-5, 0), "-00:05"},
        {strFromTime(-75.5, 1), "-01:15.5"},
        {strFromTime(-3725, 0), "-01:02:05"},
        {strFromTime(std::nan(""), 1), "00:00.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    // Huge values end, with some text.
    EXPECT_FALSE(strFromTime(1e300, 0).empty());
}

// Around every minute boundary of the first hour (and the hour itself) the
// value is rounded to the shown decimals before it is split, so a value just
// below a boundary that rounds up shows the next minute, never ":60".
TEST(Numbers, StrFromTimeRoundsBeforeSplitting) {
    // The text of `units` steps of 10^-decimals seconds, by integer arithmetic.
    auto expected = [](int64_t units, int decimals) {
        // Steps per second, 10 to the power of decimals. With units 599 and one decimal, scale is
        // 10, whole is 59 and the remainder 9, which gives "00:59.9".
        int64_t scale = 1;
        for (int i = 0; i < decimals; ++i) scale *= 10;
        const int64_t whole = units / scale;
        char text[64];
        const int h = int(whole / 3600), m = int(whole / 60 % 60), sec = int(whole % 60);
        // n is the length written so far; the fraction is appended there, over the terminating
        // NUL.
        int n = h > 0 ? std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, sec)
                      : std::snprintf(text, sizeof text, "%02d:%02d", m, sec);
        // The width comes from decimals, so a remainder of 5 hundredths prints as ".05" and not
        // ".5".
        if (decimals > 0) std::snprintf(text + n, sizeof text - n, ".%0*lld", decimals, (long long)(units % scale));
        return std::string(text);
    };
    // Running to 61 covers the change at minute 60, where the hour field first appears, and one
    // boundary after it.
    for (int minute = 1; minute <= 61; ++minute) {
        const double boundary = 60.0 * minute;
        for (int decimals = 0; decimals <= 2; ++decimals) {
            const double step = std::pow(10.0, -decimals);
            // 1 / step may fall slightly beside 10 or 100, so it is rounded to a whole number
            // before use. Minute 2 with two decimals gives 12000.
            const int64_t atBoundary = int64_t(minute) * 60 * int64_t(std::llround(1 / step));
            SCOPED_TRACE(std::to_string(minute) + " min, " + std::to_string(decimals) + " decimals");
            // Offsets of 0.6 and 0.4 steps stay clear of ties, where the binary form of the value
            // would decide the result. For minute 1 and one decimal, 59.94 gives "00:59.9" and
            // 59.96 gives "01:00.0".
            EXPECT_EQ(strFromTime(boundary - 0.6 * step, decimals), expected(atBoundary - 1, decimals));
            EXPECT_EQ(strFromTime(boundary - 0.4 * step, decimals), expected(atBoundary, decimals));
            EXPECT_EQ(strFromTime(boundary, decimals), expected(atBoundary, decimals));
            EXPECT_EQ(strFromTime(boundary + 0.4 * step, decimals), expected(atBoundary, decimals));
            EXPECT_EQ(strFromTime(boundary + 0.6 * step, decimals), expected(atBoundary + 1, decimals));
            // Negative values round by magnitude, so -59.96 mirrors 59.96 and gives "-01:00.0".
            EXPECT_EQ(strFromTime(-(boundary - 0.4 * step), decimals), "-" + expected(atBoundary, decimals));
        }
    }
    // Written-out texts check the same rule without relying on the lambda above.
    EXPECT_EQ(strFromTime(59.96, 1), "01:00.0");
    EXPECT_EQ(strFromTime(59.94, 1), "00:59.9");
    EXPECT_EQ(strFromTime(119.996, 2), "02:00.00");
    EXPECT_EQ(strFromTime(59.5, 0), "01:00");
    EXPECT_EQ(strFromTime(3599.96, 1), "01:00:00.0");
}

TEST(Numbers, Modpos) {
    // The result lies from 0 up to but not including the divisor, unlike the % operator, which
    // gives -1 for -1 % 4.
    EXPECT_EQ(modpos(-1, 4), 3);
    EXPECT_EQ(modpos(9, 4), 1);
    EXPECT_EQ(modpos(-8, 4), 0);
    EXPECT_EQ(modpos(3, 4), 3);
    EXPECT_EQ(modpos(INT_MIN, 3), 1);  // -2147483648 = -715827883 * 3 + 1
    EXPECT_DOUBLE_EQ(modpos(-1.0, 4.0), 3.0);
    EXPECT_DOUBLE_EQ(modpos(9.0, 4.0), 1.0);
    EXPECT_DOUBLE_EQ(modpos(10.5, 2.0), 0.5);
    // Near 1e300 subtracting 7 does not change a double, so a loop that subtracts the divisor
    // would never finish. Only the range of the result is checked.
    const double big = modpos(1e300, 7.0);  // ends at once
    EXPECT_GE(big, 0.0);
    EXPECT_LT(big, 7.0);
}

TEST(Paths, Pieces) {
    struct Case {
        std::string got, expected;
    };
    // getFilePath keeps the final slash, so path and name join back to the input. getFileRoot
    // needs a further slash after the root, hence "/Volumes/Music" gives nothing. Under /media and
    // /run/media the root takes two more levels, under /mnt and /Volumes one. "/Volumes" matches
    // in any case, "/home" does not.
    const Case cases[] = {
        {getFilePath("/a/b/song.mp3"), "/a/b/"},
        {getFilePath("song.mp3"), ""},
        {getFileName("/a/b/song.mp3"), "song.mp3"},
        {getFileName("/a/b/"), ""},
        {getFileName("song.mp3"), "song.mp3"},
        {getFileRoot("/Volumes/Disk/a/b"), "/Volumes/Disk"},
        {getFileRoot("/VOLUMES/Disk/a"), "/VOLUMES/Disk"},
        {getFileRoot("/Volumes/Music"), ""},
        {getFileRoot("/Users/anna/Music/x"), "/Users/anna"},
        {getFileRoot("/media/anna/USBSTICK/Music/x.mp3"), "/media/anna/USBSTICK"},
        {getFileRoot("/run/media/anna/USB/x.mp3"), "/run/media/anna/USB"},
        {getFileRoot("/media/anna/USB"), ""},
        {getFileRoot("/mnt/disk/x"), "/mnt/disk"},
        {getFileRoot("/home/anna/Music/x"), "/home/anna"},
        {getFileRoot("/Home/anna/x"), ""},
        {getFileRoot("/srv/x/y"), ""},
        {getFileRoot(""), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Split, Plain) {
    using List = std::vector<std::string>;
    struct Case {
        std::string text, separator;
        int maximum;
        List expected;
    };
    // Empty pieces at the start or in the middle are kept, but a separator at the end adds none.
    // The maximum counts splits, not pieces: 2 turns "a,b,c,d" into three pieces with "c,d" left
    // whole, and 0 means no limit.
    const Case cases[] = {
        {"", ",", 0, {""}},
        {"a,,b,", ",", 0, {"a", "", "b"}},
        {",a", ",", 0, {"", "a"}},
        {"a,b,c,d", ",", 2, {"a", "b", "c,d"}},
        {"a\r\nb\r\n", "\r\n", 0, {"a", "b"}},
        {"abc", ",", 0, {"abc"}},
        {" x 1", " ", 0, {"", "x", "1"}},
        {"a,b", "", 0, {"a,b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(strsplit(c.text, c.separator, c.maximum), c.expected) << c.text;
}

TEST(Split, Quotes) {
    using List = std::vector<std::string>;
    struct Case {
        std::string text;
        bool dropQuotes;
        List expected;
    };
    // A separator inside quotes does not split, and a piece can run on after the closing quote, so
    // k"a b"c becomes "ka bc". An unclosed quote reaches to the end of the text. Empty text gives
    // an empty list here, while strsplit returns one empty string.
    const Case cases[] = {
        {R"(a "b c"d e)", true, {"a", "b cd", "e"}},
        {R"(a "b c"d e)", false, {"a", R"("b c"d)", "e"}},
        {R"(play "My Song.mp3" 2)", true, {"play", "My Song.mp3", "2"}},
        {R"("x y")", true, {"x y"}},
        {R"("x y")", false, {R"("x y")"}},
        {R"(k"a b"c)", true, {"ka bc"}},
        {R"(a "b c)", true, {"a", "b c"}},
        {R"(a "b c)", false, {"a", R"("b c)"}},
        {R"("a""b" c)", true, {"ab", "c"}},
        {"a b", true, {"a", "b"}},
        {"", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strsplitquotes(c.text, " ", "\"", false, c.dropQuotes), c.expected) << c.text;
    // Empty separator or quote: the split simply ends.
    EXPECT_EQ(strsplitquotes("a b", "", "\"", false, true), List{"a b"});
    // With no quote string, the quote character is ordinary text and stays, even though dropping
    // quotes is asked for. The parentheses around List keep the macro from splitting its arguments
    // at the comma inside the braces.
    EXPECT_EQ(strsplitquotes("a \"b", " ", "", false, true), (List{"a", "\"b"}));
}
