// String, number, path, XML-like and text-encoding helpers (see modTools.h).
// All positions and lengths are in bytes.
#include "modTools.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of a multi-byte UTF-8 character
// pass unchanged and a text keeps its length.
inline unsigned char lowerByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Case-insensitive comparison of two zero-terminated texts over at most
// `limit` bytes, stopping at the first NUL (as strncasecmp does, ASCII only).
int compareCI(const char* a, const char* b, size_t limit) {
    for (size_t i = 0; i < limit; ++i) {
        // Compared as unsigned bytes, so that bytes from 0x80 up sort behind ASCII whether or not
        // char is signed.
        const unsigned char ca = lowerByte(static_cast<unsigned char>(a[i]));
        const unsigned char cb = lowerByte(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    // No difference within the limit counts as equal; isLeftCI relies on this to compare just the
    // start of a longer text.
    return 0;
}

// find() that treats an empty needle as never found, so no loop can stall on it.
size_t findNonEmpty(const std::string& text, const std::string& needle, size_t from) {
    // strsplitquotes may ask from one past the end, after a quote that is not closed; that finds
    // nothing either.
    if (needle.empty() || from > text.size()) return std::string::npos;
    return text.find(needle, from);
}

std::string fixedText(double value, int decimals) {
    char buffer[400];  // fixed form of the largest double with a few decimals fits
    // The largest double has 309 digits before the point; with a sign, the point and 30 decimals
    // that makes 341 bytes, so raising the upper bound means checking the buffer again. A negative
    // count gives no decimals.
    const int precision = std::clamp(decimals, 0, 30);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return std::string();
    return std::string(buffer, result.ptr);
}

// Joins the last item onto the one before it.
void mergeLastTwo(std::vector<std::string>& items) {
    if (items.size() < 2) return;
    std::string last = std::move(items.back());
    items.pop_back();
    items.back() += last;
}

// A row of the table that getFileRoot walks from the top; the first row whose prefix matches
// decides, and later ones are not tried.
struct RootPrefix {
    const char* prefix;     // path start that names a root folder
    int components;         // folder names that follow it and belong to the root
    bool ignoreCase;        // matched in any letter case
};

// Volume and home roots: the macOS forms (kept for stored paths) and the
// folders that play their roles on Linux.
constexpr RootPrefix kRootPrefixes[] = {
    {"/volumes/", 1, true},
    {"/users/", 1, true},
    {"/run/media/", 2, false},
    {"/media/", 2, false},
    {"/mnt/", 1, false},
    {"/home/", 1, false},
};

}  // namespace

// ---------------------------------------------------------------------------
// Comparison and tests
// ---------------------------------------------------------------------------

bool strIsEqualCI(const std::string& text, const std::string& other) {
    // Different sizes settle the matter without a look at the bytes.
    if (text.size() != other.size()) return false;
    return compareCI(text.c_str(), other.c_str(), text.size() + 1) == 0;
}

bool strIsEqualCI(const std::string& text, const char* other) {
    if (other == nullptr) other = "";
    // The limit of size + 1 takes in the NUL that ends text, so a longer text that merely begins
    // with it is unequal: for "ab" and "abc" the last step compares NUL with 'c'.
    return compareCI(text.c_str(), other, text.size() + 1) == 0;
}

// Gives -1, 0 or 1. The limit reaches the NUL of the longer text, so a text sorts before a longer
// one that starts with it.
int strcmpCI(const std::string& text, const std::string& other) {
    return compareCI(text.c_str(), other.c_str(), std::max(text.size(), other.size()) + 1);
}

bool isLeft(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool isRight(const std::string& text, const std::string& suffix) {
    // The size test has to come first: with a suffix longer than the text the subtraction would
    // wrap around to a huge position.
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isLeftCI(const std::string& text, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (prefix.size() == text.size()) return strIsEqualCI(text, prefix);
    if (prefix.size() > text.size()) return false;
    // The limit leaves out the prefix's NUL, which would differ from the next byte of the longer
    // text.
    return compareCI(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool isRightCI(const std::string& text, const std::string& suffix) {
    // An empty suffix gives false here, whereas isRight accepts one and isLeftCI accepts an empty
    // prefix.
    if (suffix.empty()) return false;
    if (suffix.size() == text.size()) return strIsEqualCI(text, suffix);
    if (suffix.size() > text.size()) return false;
    return compareCI(text.c_str() + (text.size() - suffix.size()), suffix.c_str(), suffix.size() + 1) == 0;
}

bool strIsNumeric(const std::string& text) {
    // An empty text passes, since all_of holds for no elements. The number of points is not looked
    // at, so "1.2.3" passes, while a sign, a blank or an exponent fails.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The text is compared whole and untrimmed, in any letter case: "TRUE" and "Ja" give true, while "
// yes", "2" and an empty text give false.
bool strToBool(const std::string& text) {
    static const char* const kTrueWords[] = {"1", "true", "ja", "yes"};
    const std::string lower = strtolower(text);
    return std::any_of(std::begin(kTrueWords), std::end(kTrueWords), [&](const char* w) { return lower == w; });
}

// ---------------------------------------------------------------------------
// Building and editing
// ---------------------------------------------------------------------------

std::string strtolower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(lowerByte(static_cast<unsigned char>(c)));
    return out;
}

// Cuts spaces and NUL bytes from both ends, while tabs and line breaks stay. A text of nothing
// else becomes empty, as the second loop stops at begin.
std::string strtrim(const std::string& text) {
    const auto isTrimmed = [](char c) { return c == ' ' || c == '\0'; };
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string strreplace(const std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search text would be found at pos again and again without moving on, and the loop
    // would not end.
    if (search.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit = text.find(search); hit != std::string::npos; hit = text.find(search, pos)) {
        out.append(text, pos, hit - pos);
        out += replacement;
        // The search goes on in the source text behind the hit, so what was put in is not searched
        // again: replacing "a" by "aa" turns "aba" into "aabaa" and stops.
        pos = hit + search.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string strMerge(const char* first, const std::string& middle, const char* last) {
    if (first == nullptr) first = "";
    if (last == nullptr) last = "";
    const size_t a = std::strlen(first), c = std::strlen(last);
    std::string out;
    out.reserve(a + middle.size() + c);
    out.append(first, a).append(middle).append(last, c);
    return out;
}

// The width counts bytes, and fill is put in once per missing byte, so the result has exactly that
// width only with a fill of one byte: "7" at width 3 with "0" becomes "007". A longer text is not
// cut.
std::string prePad(const std::string& text, int width, const std::string& fill) {
    if (width <= 0 || text.size() >= static_cast<size_t>(width)) return text;
    const size_t copies = static_cast<size_t>(width) - text.size();
    std::string out;
    out.reserve(copies * fill.size() + text.size());
    for (size_t i = 0; i < copies; ++i) out += fill;
    out += text;
    return out;
}

std::string boolToStr(bool value) { return value ? "true" : "false"; }

// ---------------------------------------------------------------------------
// Numbers and text
// ---------------------------------------------------------------------------

std::string intToStr(int value) { return std::to_string(value); }
std::string timetToStr(time_t value) { return std::to_string(value); }

std::string dblToStr(double value) {
    char buffer[64];
    // Six significant digits, in the manner of printf's %g but with a '.' in any locale: 0.1 gives
    // "0.1" and 1234567.0 gives "1.23457e+06".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (result.ec != std::errc()) return std::string();
    return std::string(buffer, result.ptr);
}

std::string dblToStr(double value, int decimals) { return fixedText(value, decimals); }

int strToInt(const std::string& text) { return ss_atoi<int>(text); }
time_t strToTimet(const std::string& text) { return ss_atoi<time_t>(text); }
double strToDbl(const std::string& text) { return ss_atoi<double>(text); }

std::string strFromSize(int64_t bytes, int decimals) {
    struct Unit {
        int64_t threshold;  // smallest byte count shown in this unit
        double divisor;
        const char* suffix;
    };
    // A unit begins one byte above its own size: 1024 still shows as "1024 bytes", and 1025 with
    // one decimal as "1.0 KB".
    static constexpr Unit kUnits[] = {
        {(int64_t(1) << 30) + 1, 1073741824.0, " GB"},
        {(int64_t(1) << 20) + 1, 1048576.0, " MB"},
        {1025, 1024.0, " KB"},
    };
    // The rows run from the largest unit down, so the first match is the right one. Counts below
    // 1025, negative ones included, fall through to plain bytes.
    for (const Unit& unit : kUnits)
        if (bytes >= unit.threshold) return dblToStr(static_cast<double>(bytes) / unit.divisor, decimals) + unit.suffix;
    return std::to_string(bytes) + " bytes";
}

std::string strFromTime(double seconds, int decimals) {
    if (!std::isfinite(seconds) || seconds == 0.0) seconds = 0.0;  // -0 (and nonsense) shows as 0
    if (seconds < 0.0) {
        // A negative value nearer to 0 than one step of the last shown decimal loses its sign:
        // with one decimal, -0.05 shows as "00:00.0", not "-00:00.0". Other negative values are
        // formatted as positive ones behind a '-'.
        if (seconds > -std::pow(10.0, -static_cast<double>(decimals))) seconds = 0.0;
        else return std::string(1, '-').append(strFromTime(-seconds, decimals));
    }
    // Beyond this the hour count no longer fits the integer arithmetic below.
    seconds = std::min(seconds, 3.6e15);
    // Round to the shown decimals first, then split: 59.96 s with one decimal
    // is "01:00.0", never "00:60.0".
    const double scale = std::pow(10.0, std::clamp(decimals, 0, 9));
    // 3725.46 with one decimal gives units 37255, whole 3725, hours 1, rest 125, minutes 2 and
    // secs 5 + 5 / 10 = 5.5, hence "01:02:05.5".
    const double units = std::round(seconds * scale);  // the shown value in 1/scale seconds
    const double whole = std::floor(units / scale);     // whole seconds of it
    const int64_t hours = static_cast<int64_t>(whole / 3600.0);
    const double rest = whole - 3600.0 * static_cast<double>(hours);
    const int64_t minutes = static_cast<int64_t>(rest / 60.0);
    const double secs = rest - 60.0 * static_cast<double>(minutes) + (units - whole * scale) / scale;

    std::string out;
    // The hours appear only from one hour on, with at least two digits; they are not wrapped at
    // 24.
    if (hours > 0) out = prePad(std::to_string(hours), 2, "0") + ":";
    out += prePad(std::to_string(minutes), 2, "0") + ":";
    // The width is two digits for the seconds plus, if there are decimals, the point and those
    // decimals: three decimals make 6, as in "05.250".
    out += prePad(dblToStr(secs, decimals), decimals <= 0 ? 2 : decimals + 3, "0");
    return out;
}

double modpos(double a, double b) {
    // Written as a negation so that a NaN divisor takes this way out too; like a zero or negative
    // one, it gives a back unchanged.
    if (!(b > 0.0)) return a;
    // fmod is exact, so this equals repeated subtraction or addition of b
    // without looping over huge quotients.
    double r = std::fmod(a, b);
    // fmod keeps the sign of a: for -1 and 360 it gives -1, and adding b once makes that 359.
    if (r < 0.0) r += b;
    return r;
}

int modpos(int a, int b) {
    if (b <= 0) return a;
    if (a >= b) return a % b;
    if (a < 0) {
        int r = a % b;
        // % keeps the sign of a as well: -7 and 5 leave -2, which becomes 3. A remainder of 0, as
        // for -10 and 5, has to stay 0 and must not become b.
        return r < 0 ? r + b : r;
    }
    return a;
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

std::string getFilePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The slash stays with the folder, so getFilePath and getFileName joined give the path again.
    // Without a slash the whole path is the file name.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string getFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns the part of the path that names its root, in the path's own letter case and without a
// slash at the end: "/media/a/b/c.txt" gives "/media/a/b". A path under none of the prefixes gives
// an empty text.
std::string getFileRoot(const std::string& path) {
    for (const RootPrefix& root : kRootPrefixes) {
        const bool matches = root.ignoreCase ? isLeftCI(path, root.prefix) : isLeft(path, root.prefix);
        if (!matches) continue;
        size_t pos = std::strlen(root.prefix);
        size_t slash = std::string::npos;
        for (int i = 0; i < root.components; ++i) {
            slash = path.find('/', pos);
            // Each name must be non-empty and have a slash behind it, so neither "/home/a" nor
            // "/home//a" has a root.
            if (slash == std::string::npos || slash == pos) return std::string();
            pos = slash + 1;
        }
        return path.substr(0, slash);
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Splitting
// ---------------------------------------------------------------------------

std::vector<std::string> strsplit(const std::string& text, const std::string& separator, int maximum) {
    std::vector<std::string> items;
    // An empty text gives one empty item rather than an empty list. An empty separator would match
    // without moving on, so the text stays whole.
    if (text.empty() || separator.empty()) {
        items.push_back(text);
        return items;
    }
    size_t pos = 0;
    int cuts = 0;
    // The maximum limits the cuts, not the items: "a,b,c" with 1 gives "a" and "b,c". Zero or less
    // means no limit.
    for (size_t hit = text.find(separator); hit != std::string::npos && (maximum <= 0 || cuts < maximum);
         hit = text.find(separator, pos)) {
        items.push_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
        ++cuts;
    }
    // A separator at the very end adds no empty item, whereas one in the middle does: "a,b," gives
    // two items and "a,,b" gives three.
    if (pos < text.size()) items.push_back(text.substr(pos));
    return items;
}

// Splits at separators outside quotes. For a,"b,c",d with dropQuotes the separator at 1 comes
// before the quote at 2 and yields a; then the quote comes before the separator at 4, so the part
// up to the closing quote yields b,c and uses up the separator at 7; the rest yields d.
std::vector<std::string> strsplitquotes(const std::string& text, const std::string& separator,
                                        const std::string& quote, bool /*ignored*/, bool dropQuotes) {
    constexpr size_t npos = std::string::npos;
    std::vector<std::string> items;
    size_t pos = 0;
    bool mergePending = false;
    size_t sep = findNonEmpty(text, separator, 0);
    size_t q = findNonEmpty(text, quote, 0);

    while (sep != npos || q != npos) {
        bool askMerge = false;
        // npos is the largest size_t, so whichever of the two was not found loses this comparison
        // without a test of its own.
        if (sep < q) {
            items.push_back(text.substr(pos, sep - pos));
            pos = sep + separator.size();
        } else {
            // A quoted part: the quote counts as one byte wide.
            size_t close = findNonEmpty(text, quote, q + 1);
            if (close == npos) close = text.size();
            // Text between pos and the opening quote stays in the same item: x"y" gives xy when
            // the quotes are dropped.
            std::string item = text.substr(pos, q - pos);
            if (dropQuotes) item.append(text, q + 1, close - (q + 1));
            else item.append(text, q, std::min(close + 1, text.size()) - q);
            items.push_back(std::move(item));
            // After a quote that is not closed this is one past the end of the text, so pos has to
            // be tested against the size before it is used.
            pos = close + 1;
            if (pos < text.size()) {
                // A separator right behind the closing quote ends the item and is used up here.
                // Other text belongs to the item still, so the next one is joined onto it: "a"b,c
                // gives ab and c when the quotes are dropped.
                if (!separator.empty() && text[pos] == separator[0]) ++pos;
                else askMerge = true;
            }
        }
        // The join asked for in the round before can be done only now, when its second half has
        // been pushed. What this round asks for waits for the next one.
        if (mergePending) {
            mergeLastTwo(items);
            mergePending = false;
        }
        mergePending = askMerge;

        sep = findNonEmpty(text, separator, pos);
        // If the new separator lies before the known quote, that quote is still the next one and
        // need not be searched for again. After a quoted part q lies before pos, so a separator
        // found from there is past it and brings on a new search.
        if (sep == npos || q == npos || sep > q) q = findNonEmpty(text, quote, pos);
    }
    if (pos < text.size()) items.push_back(text.substr(pos));
    // A join still pending means that text followed the last closing quote; the line above has
    // just pushed it.
    if (mergePending) mergeLastTwo(items);
    return items;
}

// ---------------------------------------------------------------------------
// XML-like element search
// ---------------------------------------------------------------------------

namespace {

// The offsets are the same in a text and its lower-case copy, because lower-casing changes no
// length. That is how an element found in the copy can be cut from the original.
struct ElementSpan {
    size_t open = std::string::npos;  // offset of "<name>"
    size_t contentBegin = 0;          // just behind "<name>"
    size_t contentEnd = 0;            // offset of "</name>"
    size_t end = 0;                   // just behind "</name>"
    bool found() const { return open != std::string::npos; }
};

// Finds "<name>...</name>" in the lower-case text from `start` on; `name`
// must be lower-case.
ElementSpan findElement(const std::string& lower, const std::string& name, size_t start) {
    ElementSpan span;
    if (start > lower.size()) return span;
    // The tag has to match in full, so one with attributes, or with a blank before the '>', is not
    // found.
    const std::string openTag = "<" + name + ">";
    const size_t open = lower.find(openTag, start);
    if (open == std::string::npos) return span;
    const std::string closeTag = "</" + name + ">";
    // The first closing tag ends the element, without counting nested ones: in "<a><a>x</a></a>"
    // the content is "<a>x".
    const size_t close = lower.find(closeTag, open + openTag.size());
    if (close == std::string::npos) return span;
    span.open = open;
    span.contentBegin = open + openTag.size();
    span.contentEnd = close;
    span.end = close + closeTag.size();
    return span;
}

// The copy is renewed only when its size differs from the text's. A caller keeps one copy per text
// to save the lower-casing, starts with an empty one, and has to clear it after changing the text
// without changing its length.
void refreshLowerCopy(const std::string& text, std::string& lowerCopy) {
    if (lowerCopy.size() != text.size()) lowerCopy = strtolower(text);
}

void cutSpan(std::string& s, const ElementSpan& span) { s.erase(span.open, span.end - span.open); }

}  // namespace

// The name must be lower-case, since it is searched for as it stands in the lower-case copy; the
// content is taken from the original with its letter case. If nothing is found, endPos keeps its
// value, which getXMLElementsCIFast takes as the sign to stop.
std::string getXMLElementCIFast(const std::string& text, std::string& lowerCopy, const std::string& name,
                                size_t start, size_t* endPos) {
    refreshLowerCopy(text, lowerCopy);
    const ElementSpan span = findElement(lowerCopy, name, start);
    if (!span.found()) return std::string();
    if (endPos) *endPos = span.end;
    return text.substr(span.contentBegin, span.contentEnd - span.contentBegin);
}

std::string getXMLElementCIFast(const std::string& text, std::string& lowerCopy, const std::string& name,
                                const std::string& defaultText) {
    std::string content = getXMLElementCIFast(text, lowerCopy, name, size_t(0), nullptr);
    // A missing element and an empty one look alike here, so both give the default text.
    return content.empty() ? defaultText : content;
}

std::vector<std::string> getXMLElementsCIFast(const std::string& text, std::string& lowerCopy,
                                              const std::string& name) {
    std::vector<std::string> contents;
    size_t position = 0;
    for (;;) {
        // A found element ends behind position, as its tags take up room even around no content.
        // An unchanged end therefore means that none was left, and an empty element is listed
        // without ending the walk.
        size_t end = position;
        std::string content = getXMLElementCIFast(text, lowerCopy, name, position, &end);
        if (end == position) return contents;
        contents.push_back(std::move(content));
        position = end;
    }
}

std::string getXMLElementCIFastAndRemove(std::string& text, std::string& lowerCopy, const std::string& name,
                                         std::string* lowerContent) {
    refreshLowerCopy(text, lowerCopy);
    const ElementSpan span = findElement(lowerCopy, name, 0);
    if (!span.found()) return std::string();
    std::string content = text.substr(span.contentBegin, span.contentEnd - span.contentBegin);
    if (lowerContent) *lowerContent = lowerCopy.substr(span.contentBegin, span.contentEnd - span.contentBegin);
    // Cutting the same span from both keeps the copy matched to the text, so the next call finds
    // equal sizes and does no lower-casing.
    cutSpan(text, span);
    cutSpan(lowerCopy, span);
    return content;
}

std::string getXMLElementCI(std::string& text, const std::string& name, bool remove, size_t start, size_t* endPos) {
    // Lower-cases the whole text in each call and accepts a name in any letter case. To read many
    // elements of one text, the variants with a kept copy do this work once.
    const ElementSpan span = findElement(strtolower(text), strtolower(name), start);
    if (!span.found()) return std::string();
    if (endPos) *endPos = span.end;
    std::string content = text.substr(span.contentBegin, span.contentEnd - span.contentBegin);
    // An endPos set above counts in the text before this cut; afterwards, what followed the
    // element begins at the element's old start.
    if (remove) cutSpan(text, span);
    return content;
}

std::string getXMLPart(std::string& text, const std::string& name, const std::string& defaultText, bool remove) {
    std::string content = getXMLElementCI(text, name, remove, 0, nullptr);
    return content.empty() ? defaultText : content;
}

// ---------------------------------------------------------------------------
// Text encodings
// ---------------------------------------------------------------------------

std::string strFromUtf8(const char* bytes, long length) {
    if (bytes == nullptr) return std::string();
    // A negative length means that the bytes end at a NUL. With a given length, NUL bytes inside
    // are copied too. The bytes are taken over as they are, without a check of their encoding.
    if (length < 0) return std::string(bytes);
    return std::string(bytes, static_cast<size_t>(length));
}

std::string strFromUtf16(const char16_t* units, size_t count) {
    std::string out;
    if (units == nullptr) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The second half is then skipped, or it would be taken for an unpaired one.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // unpaired surrogate
        }
        // By now cp is no surrogate and at most 0x10FFFF, which the unchecked append takes for
        // granted.
        utf8::unchecked::append(cp, std::back_inserter(out));
    }
    return out;
}

utf16string strUtf16FromUtf8(const std::string& text) {
    utf16string out;
    if (text.empty()) return out;
    std::string valid;
    valid.reserve(text.size());
    // This step has to come first: the unchecked conversion below expects well-formed UTF-8, and
    // bad sequences become U+FFFD here.
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    // A UTF-8 character takes at least as many bytes as it takes UTF-16 units, so this room
    // suffices.
    out.reserve(valid.size());
    utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

std::string strFromANSI(const char* latin1) {
    std::string out;
    if (latin1 == nullptr) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            // A Latin-1 byte equals its Unicode code point, and from 0x80 up that takes two bytes
            // in UTF-8: 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Whole files: damage checks and the one-pass element index
// ---------------------------------------------------------------------------

namespace xmlfiles {

namespace {

constexpr size_t npos = std::string::npos;

bool nameStart(unsigned char c) {
    // Bytes from 0x80 up count as name bytes, so names with UTF-8 characters pass without being
    // decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool nameChar(unsigned char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lowerName(std::string_view text, size_t from, size_t to) {
    std::string name(text.substr(from, to - from));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

}  // namespace

bool isUtf8Text(std::string_view bytes) {
    constexpr uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
    size_t i = 0;
    while (i < bytes.size()) {
        // Thirty-two, then eight bytes of ASCII without a NUL at a time.
        if (i + 32 <= bytes.size()) {
            uint64_t w[4];
            std::memcpy(w, bytes.data() + i, 32);
            const uint64_t any = w[0] | w[1] | w[2] | w[3];
            // Subtracting 1 sets the high bit of a zero byte, and & ~w drops bytes that had it set
            // before. A borrow may also mark the byte above a zero, but that needs a zero to start
            // from, so the answer to "is there one?" stays right.
            const uint64_t nul =
                ((w[0] - kOnes) & ~w[0]) | ((w[1] - kOnes) & ~w[1]) | ((w[2] - kOnes) & ~w[2]) | ((w[3] - kOnes) & ~w[3]);
            // A high bit here means a non-ASCII byte or a NUL somewhere in the block; the narrower
            // steps below then find out which.
            if (((any | nul) & kHigh) == 0) {
                i += 32;
                continue;
            }
        }
        if (i + 8 <= bytes.size()) {
            uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            if ((w & kHigh) == 0 && ((w - kOnes) & ~w & kHigh) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) return false;
        // Counts the continuation bytes that the lead byte calls for. 0xC0 and 0xC1 could begin
        // only overlong forms, and leads above 0xF4 lie beyond U+10FFFF, so these are refused, as
        // is a continuation byte in the lead's place.
        size_t extra = 0;
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
        else if ((c & 0xF0) == 0xE0) extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        if (extra > 0 && i + extra >= bytes.size()) return false;  // a sequence cut off at the end
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Like the two functions below, returns an empty text if nothing was found, or else the end of a
// sentence that lacks its subject. Blanks alone count as empty, and so do no bytes at all.
std::string textDamage(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return blank(static_cast<unsigned char>(c)); }))
        return "is empty";
    if (!isUtf8Text(bytes)) return "holds bytes that are not text";
    return std::string();
}

std::string fileDamage(std::string_view bytes) {
    // Only NUL bytes are refused here, not malformed UTF-8, so a text in another single-byte
    // encoding still gets its structure looked at.
    if (bytes.find('\0') != npos) return "holds bytes that are not text";
    return structureDamage(bytes);
}

// Walks the tags once with a stack of open elements, but judges only at the end: an opening tag
// left unclosed is a fault if its name is closed somewhere or it has a child, and plain text
// otherwise, which is not known before the whole text is read. Names compare without regard to
// ASCII letter case.
std::string structureDamage(std::string_view text) {
    struct Open {
        std::string name;
        size_t line;
        bool hasChild;
    };
    // An element closed by the closing tag of an element around it.
    struct Unclosed {
        size_t at, line;  // the closing tag that ended it
        std::string name, closer;
        size_t openLine;
        bool hasChild;
    };
    std::vector<Open> open;
    std::vector<Unclosed> unclosed;
    std::unordered_set<std::string> closedNames;
    size_t strayAt = npos, strayLine = 0;
    std::string stray;
    bool endsInTag = false;

    size_t line = 1, counted = 0;
    // Counts on from the place asked for last, so line breaks are not counted twice. This needs
    // the places in rising order, which the walk keeps by asking only for the tag at hand.
    auto lineAt = [&](size_t at) {
        line += size_t(std::count(text.begin() + long(counted), text.begin() + long(at), '\n'));
        counted = at;
        return line;
    };
    auto skipTo = [&](size_t from, const char* end, size_t* next) {
        const size_t e = text.find(end, from);
        if (e == npos) return false;
        *next = e + std::strlen(end);
        return true;
    };

    const size_t n = text.size();
    size_t i = 0;
    for (;;) {
        const size_t lt = text.find('<', i);
        if (lt == npos) break;
        size_t next = 0;
        if (text.compare(lt, 4, "<!--") == 0 || text.compare(lt, 9, "<![CDATA[") == 0 ||
            text.compare(lt, 2, "<?") == 0 || text.compare(lt, 2, "<!") == 0) {
            // The longer forms are asked for first because "<!--" and "<![CDATA[" begin with "<!"
            // too and would otherwise end at the first '>'.
            const char* end = text.compare(lt, 4, "<!--") == 0       ? "-->"
                              : text.compare(lt, 9, "<![CDATA[") == 0 ? "]]>"
                              : text.compare(lt, 2, "<?") == 0        ? "?>"
                                                                      : ">";
            if (!skipTo(lt + 2, end, &next)) {
                endsInTag = true;
                break;
            }
            // What stands inside is skipped whole, so tags in a comment or a CDATA part do not
            // touch the stack.
            i = next;
            continue;
        }
        const bool closing = lt + 1 < n && text[lt + 1] == '/';
        const size_t from = lt + 1 + (closing ? 1 : 0);
        if (from >= n) {
            endsInTag = true;
            break;
        }
        if (!nameStart(static_cast<unsigned char>(text[from]))) {
            i = lt + 1;  // "a < b", "<3": text
            continue;
        }
        size_t q = from;
        while (q < n && nameChar(static_cast<unsigned char>(text[q]))) ++q;
        if (q >= n) {
            endsInTag = true;
            break;
        }
        // The tag's end: at once, or after blanks (a closing tag), or after
        // attributes; a '<' first means the '<' was text.
        size_t gt = q;
        bool empty = false;
        if (text[q] != '>') {
            // A name followed directly by another sign, as in "x<y=2", makes no tag; the walk goes
            // on one byte behind the '<'.
            if (!blank(static_cast<unsigned char>(text[q])) && text[q] != '/') {
                i = lt + 1;
                continue;
            }
            gt = text.find_first_of("<>", q);
            if (gt == npos) {
                endsInTag = true;
                break;
            }
            if (text[gt] == '<') {
                i = lt + 1;
                continue;
            }
            empty = !closing && text[gt - 1] == '/';
        }
        i = gt + 1;
        if (empty) {
            // An element such as "<b/>" needs no place on the stack, yet it marks the element
            // around it as a real one.
            if (!open.empty()) open.back().hasChild = true;
            continue;
        }
        std::string name = lowerName(text, from, q);
        if (!closing) {
            if (!open.empty()) open.back().hasChild = true;
            open.push_back({std::move(name), lineAt(lt), false});
            continue;
        }
        // Searches from the innermost element outwards. k ends up as the place of the match
        // counted from 1, or as 0 if no such element is open.
        size_t k = open.size();
        while (k > 0 && open[k - 1].name != name) --k;
        if (k == 0) {
            // Only the first stray closing tag is kept, as the report names a single fault. The
            // stack stays as it is.
            if (strayAt == npos) {
                strayAt = lt;
                strayLine = lineAt(lt);
                stray = name;
            }
        } else {
            // What was opened inside the closing element and not closed is noted, innermost first.
            // For "<a><b><c></a>" k is 1, so j takes 2 (c) and 1 (b), and the resize then removes
            // a as well.
            for (size_t j = open.size(); j-- > k;)
                unclosed.push_back({lt, lineAt(lt), open[j].name, name, open[j].line, open[j].hasChild});
            open.resize(k - 1);
        }
        closedNames.insert(std::move(name));
    }

    // The first fault in the file.
    for (const Unclosed& u : unclosed) {
        if (!u.hasChild && !closedNames.count(u.name)) continue;  // "<Shift>" in a text: harmless
        // The entries follow the order of their closing tags, so a stray tag ahead of this one is
        // the earlier fault and is reported below.
        if (strayAt != npos && strayAt < u.at) break;
        return "is broken on line " + std::to_string(u.line) + ": <" + u.name + "> (opened on line " +
               std::to_string(u.openLine) + ") is not closed before </" + u.closer + ">";
    }
    if (strayAt != npos) return "is broken on line " + std::to_string(strayLine) + ": </" + stray + "> closes no element";
    // Elements still open at the end, innermost first. One without a child whose name is closed
    // nowhere is passed over as text, unless the text breaks off inside a tag.
    for (size_t j = open.size(); j-- > 0;)
        if (endsInTag || open[j].hasChild || closedNames.count(open[j].name))
            return "is cut short: it ends inside <" + open[j].name + "> (opened on line " +
                   std::to_string(open[j].line) + ")";
    if (endsInTag) return "is cut short: it ends inside a tag";
    return std::string();
}

namespace {
unsigned char lowerAscii(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

// Names are taken eight bytes to a word, lower-cased in the word (A-Z to
// a-z, every other byte as it is), the bytes behind the name's end zero.
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline uint64_t loadWord(const char* bytes) {
    uint64_t w;
    std::memcpy(&w, bytes, 8);
    return w;
}
inline uint64_t lowerWord(uint64_t w) {
    // Without the high bits a sum stays within its byte, at most 0x7F + 0x3F = 0xBE, and carries
    // nothing into the next one.
    const uint64_t low7 = w & ~kHighs;
    const uint64_t fromA = low7 + 0x3F * kOnes;  // high bit set where the byte >= 'A'
    const uint64_t pastZ = low7 + 0x25 * kOnes;  // high bit set where the byte > 'Z'
    // The mark is left on bytes from 'A' to 'Z' only; ~w drops those from 0x80 up. Shifted right
    // by 2, 0x80 becomes 0x20, the distance from 'A' (0x41) to 'a' (0x61).
    return w | ((fromA & ~pastZ & ~w & kHighs) >> 2);
}
// The first `bytes` (0 to 8) bytes of a word in the machine's order.
static_assert(std::endian::native == std::endian::little, "the words are read as little-endian");
inline uint64_t keepBytes(uint64_t w, size_t bytes) {
    // A shift by 64 bits is undefined in C++, hence the separate case for a full word. For 3 bytes
    // the mask is 0xFFFFFF, and for 0 bytes it is 0.
    return bytes >= 8 ? w : w & ((uint64_t(1) << (8 * bytes)) - 1);
}
constexpr uint64_t kNameHashSeed = 0x243F6A8885A308D3ull;
// Multiplying by an odd number is one-to-one on 64-bit words.
inline uint64_t nameHashStep(uint64_t hash, uint64_t lowerWord) { return (hash ^ lowerWord) * 0x100000001B3ull; }
// The last word is filled up with zeros, so the length goes in to set a name apart from one that
// really ends in NUL bytes.
inline uint64_t nameHashEnd(uint64_t hash, size_t length) { return hash ^ length; }
// The hash of a name in any letter case; `readable` bytes from the name's
// start may be read (at least its length), so that its last word is
// loaded whole where the text goes on behind it.
inline uint64_t nameHash(const char* name, size_t length, size_t readable) {
    uint64_t hash = kNameHashSeed;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) hash = nameHashStep(hash, lowerWord(loadWord(name + at)));
    if (at < length) {
        uint64_t w = 0;
        // A whole word may be read only if eight bytes are there. Both ways give the same word
        // once keepBytes has cut it, so the hash does not depend on what stands behind the name.
        if (readable - at >= 8)
            w = loadWord(name + at);
        else
            std::memcpy(&w, name + at, length - at);
        hash = nameHashStep(hash, lowerWord(keepBytes(w, length - at)));
    }
    return nameHashEnd(hash, length);
}
// The slot of a hash in a table of mask + 1 slots.
inline size_t slotOf(uint64_t hash, size_t mask) {
    // Takes the upper half of the product, which the low bits of the hash reach as well. The mask
    // must be a power of two less one, or some slots could not be hit.
    return size_t((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

ElementIndex::ElementIndex(std::string_view text, std::initializer_list<std::string_view> repeated)
    : ElementIndex(inPieces(repeated)) {
    // The whole text goes in as one last piece at offset 0, so the recorded positions are offsets
    // into it.
    feed(text, 0, true);
    starts = {};  // a quarter of the text's size, needed no more
    ends = {};
}

// Enters the repeated names before any text is read, so that feed collects their tags from the
// first one on. The text is then handed to feed piece by piece.
ElementIndex ElementIndex::inPieces(std::initializer_list<std::string_view> repeated) {
    ElementIndex index;
    for (std::string_view name : repeated) {
        Span& span = index.spanOf(name.data(), name.size(), nameHash(name.data(), name.size(), name.size()));
        if (span.repeated >= 0) continue;  // listed twice
        span.repeated = int(index.all.size());
        index.all.emplace_back();
    }
    return index;
}

// Finds the span of a name in any letter case, or adds it. A slot holds the span's index plus one,
// with 0 for a free slot; when a slot is taken by another name, the search moves to the next,
// wrapping round at the end.
ElementIndex::Span& ElementIndex::spanOf(const char* raw, size_t length, uint64_t hash) {
    size_t mask = slots.size() - 1;
    size_t slot = slotOf(hash, mask);
    // The search comes to an end because the table is kept at most half full, so there is a free
    // slot to meet.
    for (; slots[slot] != 0; slot = (slot + 1) & mask) {
        Span& span = spans[slots[slot] - 1];
        if (span.hash != hash || span.name.size() != length) continue;
        // The hash of a name of one word is a one-to-one function of the
        // word: for such a name, an equal hash and length is the same name.
        if (length <= 8) return span;
        size_t k = 0;
        while (k < length && lowerAscii(raw[k]) == static_cast<unsigned char>(span.name[k])) ++k;
        if (k == length) return span;
    }
    // A name met for the first time.
    if ((spans.size() + 1) * 2 > slots.size()) {
        slots.assign(slots.size() * 2, 0);
        mask = slots.size() - 1;
        // The kept hashes are enough to place the spans anew. The names differ from one another,
        // so the first free slot will do.
        for (size_t s = 0; s < spans.size(); ++s) {
            size_t at = slotOf(spans[s].hash, mask);
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = uint32_t(s + 1);
        }
        // The slot found above belonged to the smaller table and has to be looked for again.
        slot = slotOf(hash, mask);
        while (slots[slot] != 0) slot = (slot + 1) & mask;
    }
    Span& span = spans.emplace_back();
    span.name.resize(length);
    for (size_t k = 0; k < length; ++k) span.name[k] = char(lowerAscii(raw[k]));
    span.hash = hash;
    slots[slot] = uint32_t(spans.size());
    return span;
}

// Searches as spanOf does but adds nothing. The name must be lower-case: the hash would accept
// capitals, but the comparison with the stored name would not.
const ElementIndex::Span* ElementIndex::lookUp(std::string_view lowerName) const {
    const uint64_t hash = nameHash(lowerName.data(), lowerName.size(), lowerName.size());
    const size_t mask = slots.size() - 1;
    for (size_t slot = slotOf(hash, mask); slots[slot] != 0; slot = (slot + 1) & mask) {
        const Span& span = spans[slots[slot] - 1];
        if (span.hash == hash && span.name == lowerName) return &span;
    }
    return nullptr;
}

// One pass over the piece: first a bit for each '<' and '>', sixteen bytes
// at a time, then each '<' in turn with the first '<' or '>' behind it (a
// '<' starts the tag anew, and is the next '<' taken). A tag's name is
// looked up by its hash, unless it is the one that followed the last tag
// the last time, which its bytes show without the hash.
size_t ElementIndex::feed(std::string_view piece, size_t offset, bool last) {
    const char* d = piece.data();
    const size_t n = piece.size();
    const size_t words = (n + 63) / 64;
    // The extra word behind the bits of the piece holds the stop mark set below.
    starts.resize(words + 1);
    ends.resize(words + 1);
    size_t w = 0;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    for (; (w + 1) * 64 <= n; ++w) {
        uint64_t lts = 0, tagEnds = 0;
        // Each movemask gives 16 bits, the first byte lowest. Four of them fill the word, so that
        // bit k of word w stands for byte w * 64 + k.
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + w * 64 + q * 16));
            const __m128i isLt = _mm_cmpeq_epi8(v, lt);
            lts |= uint64_t(unsigned(_mm_movemask_epi8(isLt))) << (q * 16);
            tagEnds |= uint64_t(unsigned(_mm_movemask_epi8(_mm_or_si128(isLt, _mm_cmpeq_epi8(v, gt))))) << (q * 16);
        }
        starts[w] = lts;
        ends[w] = tagEnds;
    }
#endif
    for (; w < words; ++w) {  // the last bytes (without SSE2: all)
        uint64_t lts = 0, tagEnds = 0;
        for (size_t k = w * 64; k < n && k < w * 64 + 64; ++k) {
            const uint64_t bit = uint64_t(1) << (k & 63);
            if (d[k] == '<') lts |= bit;
            if (d[k] == '<' || d[k] == '>') tagEnds |= bit;
        }
        starts[w] = lts;
        ends[w] = tagEnds;
    }
    starts[words] = 0;
    ends[words] = ~uint64_t(0);  // behind the piece: the search for an end stops there

    size_t previous = npos;  // the span of the tag before, and whether it closed
    bool previousClosed = false;
    // The lowest set bit is the next '<', and bits & (bits - 1) clears it, so the tags are taken
    // from left to right.
    for (w = 0; w < words; ++w)
        for (uint64_t bits = starts[w]; bits != 0; bits &= bits - 1) {
            const size_t at = w * 64 + size_t(__builtin_ctzll(bits));  // the '<'
            const bool closing = at + 1 < n && d[at + 1] == '/';
            const size_t from = at + 1 + (closing ? 1 : 0);
            size_t endWord = from / 64;
            // Bits before from are masked off in the first word only. from may equal n when the
            // piece ends in '<' or '</'; the stop mark ends the search then too.
            uint64_t found = ends[endWord] & (~uint64_t(0) << (from % 64));
            while (found == 0) found = ends[++endWord];
            const size_t j = endWord * 64 + size_t(__builtin_ctzll(found));
            // Returns the offset in this piece where the next one has to begin, so that the cut
            // tag is read whole there. In the last piece nothing follows, and the rest counts as
            // done.
            if (j >= n) return last ? n : at;  // the tag goes on in the next piece
            if (d[j] == '<') continue;  // "<a<b>": only "<b>" is a tag
            // Everything up to the '>' counts as the name, so a tag with attributes or a '/' at
            // its end is filed under that longer name and not under the bare one.
            const size_t length = j - from;
            // The name must fit into one word, and eight bytes must be there from its start, as
            // the word is loaded whole.
            const bool oneWord = length <= 8 && n - from >= 8;
            const uint64_t word = oneWord ? keepBytes(loadWord(d + from), length) : 0;
            Span* span = nullptr;
            if (oneWord && previous != npos) {
                const Span::Follower& next = spans[previous].after[previousClosed];
                // The remembered word holds the bytes as they stood, without lower-casing, so
                // "<A>" does not match a memory of "<a>" and goes through the hash, which leads to
                // the same span.
                if (next.span != 0 && next.length == length && next.word == word) span = &spans[next.span - 1];
            }
            if (!span) {
                span = &spanOf(d + from, length, nameHash(d + from, length, n - from));
                // Remembers this tag as the follower of the one before, separately for that one's
                // opening and closing tag, so a file that repeats its order of tags is spared most
                // hashing.
                if (oneWord && previous != npos)
                    spans[previous].after[previousClosed] = {word, uint32_t(length),
                                                              uint32_t(span - spans.data()) + 1};
            }
            // Kept as an index and not as a pointer, since adding a name may move the spans in
            // memory.
            previous = size_t(span - spans.data());
            previousClosed = closing;
            if (closing) {
                ++closings;
                span->closed = true;
                // The first closing tag behind the first opening one ends the content; one that
                // comes earlier sets closed but no end. Adding offset turns a place in the piece
                // into a place in the whole text.
                if (span->contentBegin != npos && span->contentEnd == npos) span->contentEnd = offset + at;
                if (span->repeated >= 0) all[size_t(span->repeated)].closings.push_back(offset + at);
            } else {
                // Later opening tags of the name leave this as it is. The + 1 steps over the '>'.
                if (span->contentBegin == npos) span->contentBegin = offset + j + 1;
                if (span->repeated >= 0) all[size_t(span->repeated)].contentBegins.push_back(offset + j + 1);
            }
        }
    return n;
}

// Gives the content of the first element of that name as offsets into the whole text, the end
// being that of its closing tag. On false, begin and end keep their values; both pointers must be
// valid.
bool ElementIndex::find(std::string_view lowerName, size_t* begin, size_t* end) const {
    const Span* span = lookUp(lowerName);
    if (!span || span->contentBegin == npos || span->contentEnd == npos) return false;
    *begin = span->contentBegin;
    *end = span->contentEnd;
    return true;
}

std::vector<std::pair<size_t, size_t>> ElementIndex::findAll(std::string_view lowerName) const {
    std::vector<std::pair<size_t, size_t>> found;
    const Span* span = lookUp(lowerName);
    // Tags are collected only for names listed as repeated; another name gives an empty list even
    // if it occurs.
    if (!span || span->repeated < 0) return found;
    const Tags& tags = all[size_t(span->repeated)];
    // The lengths of "<name>" and "</name>", to get from a content's begin back to its '<' and
    // from a closing tag to the place behind it.
    const size_t openLength = lowerName.size() + 2, closeLength = lowerName.size() + 3;
    size_t position = 0, close = 0;
    for (size_t begin : tags.contentBegins) {
        // For "<a><a>x</a></a>" the begins are 3 and 6 and the closings 7 and 11. The first gives
        // (3, 7) and position 11; the second opens at 3, before 11, and is skipped.
        if (begin - openLength < position) continue;  // inside the element found before
        while (close < tags.closings.size() && tags.closings[close] < begin) ++close;
        if (close == tags.closings.size()) break;  // no closing tag after it: the walk ends
        found.emplace_back(begin, tags.closings[close]);
        position = tags.closings[close] + closeLength;
    }
    return found;
}

bool ElementIndex::opens(std::string_view lowerName) const {
    const Span* span = lookUp(lowerName);
    return span && span->contentBegin != npos;
}

// True for a closing tag anywhere, even with no opening tag before it, in which case find gives
// false.
bool ElementIndex::closes(std::string_view lowerName) const {
    const Span* span = lookUp(lowerName);
    return span && span->closed;
}

}  // namespace xmlfiles
