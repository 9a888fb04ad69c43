// String, number, path, XML-like and text-encoding helpers.
//
// Free functions over byte strings that hold UTF-8 text. A character is one
// byte; lengths and positions count bytes. Case folding is ASCII only (A-Z to
// a-z; bytes from 0x80 fold as themselves). Paths use "/" as the only
// separator; a folder path ends with "/".
//
// Every function here is stateless and thread-safe: inputs are taken by value
// or constant reference (the XML-like "remove" forms and the lower-case copy
// of the fast forms excepted, as documented) and results are returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using tstring = std::string;                  // UTF-8 text in a byte string
using vectorTstring = std::vector<std::string>;  // list of strings, owned by the caller
using utf16string = std::u16string;           // UTF-16 code units in machine order, no BOM

// ---------------------------------------------------------------------------
// Comparison and tests
// ---------------------------------------------------------------------------

// False when the lengths differ; else case-insensitive equality (compared as
// zero-terminated texts, so the comparison stops at the first NUL byte).
bool strIsEqualCI(const std::string& text, const std::string& other);
// Case-insensitive equality with a zero-terminated string (null counts as "").
bool strIsEqualCI(const std::string& text, const char* other);
// Case-insensitive three-way comparison of zero-terminated texts.
int strcmpCI(const std::string& text, const std::string& other);

bool isLeft(const std::string& text, const std::string& prefix);     // empty prefix: true
bool isRight(const std::string& text, const std::string& suffix);    // empty suffix: true
bool isLeftCI(const std::string& text, const std::string& prefix);   // empty prefix: true
bool isRightCI(const std::string& text, const std::string& suffix);  // empty suffix: FALSE

// Every byte a digit or "."; the empty string gives true.
bool strIsNumeric(const std::string& text);
// Lower-cased text is exactly "1", "true", "ja" or "yes".
bool strToBool(const std::string& text);

// ---------------------------------------------------------------------------
// Building and editing
// ---------------------------------------------------------------------------

std::string strtolower(const std::string& text);
// Removes leading and trailing blanks (0x20) and NUL bytes; tabs and line
// breaks stay.
std::string strtrim(const std::string& text);
// Replaces every occurrence, left to right, never searching inserted text.
// An empty search text leaves the text unchanged.
std::string strreplace(const std::string& text, const std::string& search, const std::string& replacement);
// first + middle + last, built in one allocation (null counts as "").
std::string strMerge(const char* first, const std::string& middle, const char* last);
// (width - length) copies of fill before the text when it is shorter than width.
std::string prePad(const std::string& text, int width, const std::string& fill);
std::string boolToStr(bool value);  // "true" / "false"

// ---------------------------------------------------------------------------
// Numbers and text (locale-independent: "." is always the decimal point)
// ---------------------------------------------------------------------------

std::string intToStr(int value);
std::string timetToStr(time_t value);
// Default stream form: 6 significant digits, exponent form when very large or
// small (0.5 -> "0.5", 100 -> "100", 1e6 -> "1e+06").
std::string dblToStr(double value);
// Fixed point with exactly `decimals` digits (none and no point for <= 0).
std::string dblToStr(double value, int decimals);

// Leading number of the text by stream extraction (leading white space
// skipped, optional sign); the target starts at zero, so a text that does not
// begin with a number gives 0.
template <typename T>
T ss_atoi(const std::string& text) {
    T value{};
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    stream >> value;
    return value;
}
int strToInt(const std::string& text);
time_t strToTimet(const std::string& text);
double strToDbl(const std::string& text);

// "N bytes", "x KB", "x MB" or "x GB" (1024 bytes still shows as bytes).
std::string strFromSize(int64_t bytes, int decimals);
// "mm:ss.d" or "hh:mm:ss.d"; a value that would show as zero never gets a "-".
std::string strFromTime(double seconds, int decimals);

// a brought into [0, b); b must be positive.
double modpos(double a, double b);
int modpos(int a, int b);

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

std::string getFilePath(const std::string& path);  // up to and including the last "/"; "" without one
std::string getFileName(const std::string& path);  // after the last "/"; whole text without one
// The volume or home root of a path: "/Volumes/Disk" of "/Volumes/Disk/a",
// "/Users/anna" of "/Users/anna/x", and their Linux counterparts
// "/media/USER/NAME", "/run/media/USER/NAME", "/mnt/NAME" and "/home/NAME".
// Empty for any other path and when no "/" follows the root.
std::string getFileRoot(const std::string& path);

// ---------------------------------------------------------------------------
// Splitting
// ---------------------------------------------------------------------------

// Cuts at each separator, at most `maximum` times when positive. An empty text
// gives one empty item; a trailing separator gives no empty last item. An
// empty separator gives the whole text as the only item.
std::vector<std::string> strsplit(const std::string& text, const std::string& separator, int maximum = 0);
// Cuts at the separator except between a pair of quote characters; text that
// directly follows a closing quote joins the quoted item. `ignored` has no
// effect. With dropQuotes the items hold no quote characters.
std::vector<std::string> strsplitquotes(const std::string& text, const std::string& separator,
                                        const std::string& quote, bool ignored, bool dropQuotes);

// ---------------------------------------------------------------------------
// XML-like element search. Tags match only as "<name>" and "</name>" (no
// attributes, no nesting), case-insensitively; the content comes back in the
// text's own case, untrimmed and unescaped. Positions are byte offsets; an end
// position is the offset just behind the closing tag.
//
// The fast forms take a lower-case copy of the text that the caller keeps
// across calls; it is rebuilt only when its length differs from the text's
// (a caller that changes the text without changing its length refreshes it
// itself). Their element name must already be lower-case.
// ---------------------------------------------------------------------------

// Content of the first element whose opening tag begins at or after `start`;
// *endPos is written only when an element is found. Empty when none is found.
std::string getXMLElementCIFast(const std::string& text, std::string& lowerCopy, const std::string& name,
                                size_t start, size_t* endPos = nullptr);
// Content of the first element from position 0, or `defaultText` when it is
// empty or missing.
std::string getXMLElementCIFast(const std::string& text, std::string& lowerCopy, const std::string& name,
                                const std::string& defaultText);
// The contents of every element of that name, in order, each search going on
// after the end of the previous one.
std::vector<std::string> getXMLElementsCIFast(const std::string& text, std::string& lowerCopy,
                                              const std::string& name);
// Content of the first element; the element, tags included, is cut out of
// both text and copy. *lowerContent receives the lower-case content.
// Nothing changes when the element is missing.
std::string getXMLElementCIFastAndRemove(std::string& text, std::string& lowerCopy, const std::string& name,
                                         std::string* lowerContent = nullptr);
// As the fast form but lower-casing text and name on every call; with
// `remove` the element is cut out of the text. *endPos refers to the text
// before the cut.
std::string getXMLElementCI(std::string& text, const std::string& name, bool remove = false, size_t start = 0,
                            size_t* endPos = nullptr);
// Content of the first element from position 0, or the default when it is
// empty or missing; with `remove` the element is cut out of the text.
std::string getXMLPart(std::string& text, const std::string& name, const std::string& defaultText,
                       bool remove = false);

// ---------------------------------------------------------------------------
// Whole files of the program's XML-like kind (settings, song-list columns,
// skins, controller mappings): is a file whole, and if not, what is wrong
// with it in words the performer can act on; and an index that finds the
// first element of every name in one pass over a large text.
//
// The element search above forgives a great deal: an element without its
// closing tag reads as absent, a stray tag is text. The damage checks
// therefore look only for what makes the search misread a file: a file cut
// off in the middle, and elements whose closing tags are missing or out of
// place where the search would pair them wrongly.
// ---------------------------------------------------------------------------

namespace xmlfiles {

// True when the bytes are UTF-8 text without NUL bytes.
bool isUtf8Text(std::string_view bytes);

// Why the bytes are not a text file, as the rest of a sentence about the
// file ("is empty", "holds bytes that are not text"); "" when they are text
// with something in it.
std::string textDamage(std::string_view bytes);

// Why the bytes of a file read as XML-like text are not whole, as the rest
// of a sentence about the file: a NUL byte, which no text file holds
// (random bytes, a crash's zeros), gives "holds bytes that are not text";
// else structureDamage below. Text in any 8-bit encoding passes, so a file
// saved by an editor in Latin-1 is not called damaged.
std::string fileDamage(std::string_view bytes);

// Why the elements of a text do not stand as written, as the rest of a
// sentence about the file; "" when they do. Names are compared without
// regard to letter case; comments, processing instructions, CDATA and
// declarations are skipped; attributes and empty-element tags are allowed.
//   "is cut short: it ends inside <window> (opened on line 812)"
//   "is broken on line 57: <object> (opened on line 50) is not closed before </tab>"
//   "is broken on line 57: </window> closes no element"
// An element left open counts only where it misleads the search: when the
// same name is closed somewhere in the file (the search would take that
// closing tag), when it holds elements of its own, or at the file's end.
// A '<' that starts no tag ("a < b", "<3") is text.
std::string structureDamage(std::string_view text);

// The first "<name>...</name>" of every name in a text, as
// getXMLElementCIFast(text, lower, name, ...) finds it from position 0 (the
// first opening tag, then the first closing tag after it; none when that
// closing tag is missing), for all names in one pass over the text instead
// of one pass per name. The text may be in any letter case and is not
// copied (a large file's copy costs more than the pass): it must outlive
// the index unchanged. Names are looked up in lower case. For the names
// listed as repeated, every element is kept as well, for walking them as
// getXMLElementsCIFast does.
class ElementIndex {
public:
    explicit ElementIndex(std::string_view text, std::initializer_list<std::string_view> repeated = {});
    // An index filled a piece at a time, for a file read in pieces through a
    // small buffer (a large file read whole costs more in fresh memory than
    // the pass over it): feed each piece, the text's bytes from `offset` on.
    // feed returns how many of the piece's bytes it took; the rest (a tag
    // the piece cuts off, from its '<') must begin the next piece. The last
    // piece is fed with `last` set. The offsets found are the text's.
    static ElementIndex inPieces(std::initializer_list<std::string_view> repeated = {});
    size_t feed(std::string_view piece, size_t offset, bool last);
    // The content's offsets [begin, end) in the text; false when absent.
    bool find(std::string_view lowerName, size_t* begin, size_t* end) const;
    // The contents' offsets of a repeated name's elements, each found from
    // the end of the one before, as getXMLElementsCIFast finds them.
    std::vector<std::pair<size_t, size_t>> findAll(std::string_view lowerName) const;
    bool opens(std::string_view lowerName) const;   // an opening tag of the name occurs
    bool closes(std::string_view lowerName) const;  // a closing tag of the name occurs
    size_t closingTags() const { return closings; } // closing tags of any name

private:
    struct Tags {
        std::vector<size_t> contentBegins;  // just behind each "<name>"
        std::vector<size_t> closings;       // the '<' of each "</name>"
    };
    struct Span {
        std::string name;                         // in lower case
        uint64_t hash = 0;                        // the name's hash
        size_t contentBegin = std::string::npos;  // just behind the first "<name>"
        size_t contentEnd = std::string::npos;    // the first "</name>" after it
        bool closed = false;                      // a "</name>" occurs anywhere
        int repeated = -1;                        // its every element in all[], for a repeated name
        // The tag that came last after its opening [0] and closing [1]
        // tag, when its name was one word (up to 8 bytes): the name's bytes
        // as written and its span (index + 1). The lines of a large file
        // repeat, so the next tag is nearly always the one that came last.
        struct Follower {
            uint64_t word = 0;
            uint32_t length = 0, span = 0;
        };
        Follower after[2];
    };
    ElementIndex() = default;
    // The span of a tag's name (any case) with its hash; a name met for the
    // first time gets one.
    Span& spanOf(const char* name, size_t length, uint64_t hash);
    // The span of a lower-case name; null when the text has no tag of it.
    const Span* lookUp(std::string_view lowerName) const;
    // The names are few and their tags many: an open table of indexes into
    // spans (0 for a free slot, else index + 1), its size a power of two,
    // at most half full.
    std::vector<Span> spans;
    std::vector<uint32_t> slots = std::vector<uint32_t>(64);
    std::vector<Tags> all;  // the repeated names' elements
    size_t closings = 0;
    // Where a piece holds '<' (starts) and '<' or '>' (ends), a bit for
    // each byte, built for each piece fed.
    std::vector<uint64_t> starts, ends;
};

}  // namespace xmlfiles

// ---------------------------------------------------------------------------
// Text encodings. Malformed input never reads beyond the given length: invalid
// UTF-8 sequences and unpaired surrogates come out as U+FFFD.
// ---------------------------------------------------------------------------

// `length` bytes; a negative length takes the bytes up to the terminating NUL.
std::string strFromUtf8(const char* bytes, long length);
// UTF-8 form of `count` UTF-16 units; surrogate pairs are joined.
std::string strFromUtf16(const char16_t* units, size_t count);
// UTF-16 form (no byte-order mark) of UTF-8 text.
utf16string strUtf16FromUtf8(const std::string& text);
// UTF-8 form of zero-terminated ISO 8859-1 text (null gives "").
std::string strFromANSI(const char* latin1);
