// The Vorbis comment mapping shared by the FLAC and Ogg Vorbis tag readers and
// writers (see VorbisComments.h). Reading and writing look names up through
// an index of first entries built once per list, so a list of any length is
// handled in linear time.
#include "VorbisComments.h"

#include <FLAC/metadata.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "ID3v2Tag.h"
#include "base64.h"
#include "modTools.h"

namespace {

// Numbered series read at most this far: a sane bound for cue points, loops
// and beat marks that keeps a hostile file from building huge event lists.
constexpr int kMaxSeriesLength = 1024;

// Together with kRatingToComment this scales between a 0 to 99 comment and a 0 to 255 rating; "99"
// gives exactly 255 and 255 gives exactly 99. Both directions drop the fraction, so values in
// between can come back lower: 128 is written as 49 (49.69), which reads as 126 (126.21).
constexpr double kRatingFromComment = 2.5757575757575757;   // 255 / 99
constexpr double kRatingToComment = 0.38823529411764707;    // 99 / 255

// One pair of the mapping. The read and write tables hold the same pairs in different orders, so a
// new pair has to go into both to survive a read followed by a write.
struct TextField {
    const char* comment;  // comment name as written
    const char* frame;    // frame id
};

// Reading, in this order ("LENGTH" only from Ogg files, whose header has no length).
constexpr TextField kReadFields[] = {
    {"TRACKNUMBER", "TRCK"}, {"DISCNUMBER", "TPOS"}, {"TITLE", "TIT2"}, {"VERSION", "TIT3"},
    {"ARTIST", "TPE1"},      {"ALBUM", "TALB"},      {"COMMENT", "COMM"}, {"MOOD", "TMOO"},
    {"DATE", "TYER"},        {"GENRE", "TCON"},      {"CONTACT", "WOAF"}, {"LENGTH", "TLEN"},
    {"BPM", "TBPM"},         {"KEY", "TKEY"},
};

// Writing, in this order.
constexpr TextField kWriteFields[] = {
    {"TRACKNUMBER", "TRCK"}, {"TITLE", "TIT2"}, {"VERSION", "TIT3"}, {"ARTIST", "TPE1"},
    {"ALBUM", "TALB"},       {"COMMENT", "COMM"}, {"MOOD", "TMOO"},  {"DATE", "TYER"},
    {"GENRE", "TCON"},       {"CONTACT", "WOAF"}, {"LENGTH", "TLEN"}, {"KEY", "TKEY"},
    {"DISCNUMBER", "TPOS"},  {"BPM", "TBPM"},
};

// The program's own numbered entries (name + n from 0).
const char* const kCuePoint = "CUEPOINT";
const char* const kUserBeat = "USERBEAT";
// A loop takes two entries with the same number, such as LOOPSTARTPOINT0 and LOOPENDPOINT0, which
// is why both names share one count in removeStaleEntries.
const char* const kLoopStart = "LOOPSTARTPOINT";
const char* const kLoopEnd = "LOOPENDPOINT";

// Gives an empty view both for an entry without "=" and for one that begins with it. The view
// points into the entry's own bytes, so it must not be used after that entry is replaced or
// removed.
std::string_view entryName(std::string_view entry) {
    const size_t eq = entry.find('=');
    return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

// Folds A to Z alone, independent of the locale; other bytes, UTF-8 sequences included, pass
// through unchanged.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Lower-cased name -> index of the first entry with that name. A name matches
// when the entry begins with name + "=" (compared case-insensitively).
class CommentIndex {
public:
    // The map stores positions, so it stays right while entries are replaced in place or appended
    // and reported through added(). Removing entries moves the later ones and makes the index
    // useless.
    explicit CommentIndex(const VorbisCommentList& list) {
        const size_t n = list.count();
        firsts_.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const std::string_view entry = list.entry(i);
            // An entry without "=" has no name to look up, but still takes up its position, so i
            // goes on counting the list's real slots.
            if (entry.find('=') != std::string_view::npos)
                firsts_.emplace(lowerAscii(entryName(entry)), i);  // keeps the first
        }
    }
    // -1 when no entry has that name.
    long find(const std::string& name) const {
        // The name asked for is trimmed and lower-cased; the stored names are lower-cased but not
        // trimmed, so an entry written as "ARTIST =x" is not found under "ARTIST".
        const auto it = firsts_.find(lowerAscii(strtrim(name)));
        return it == firsts_.end() ? -1 : long(it->second);
    }
    // To be called right after an append, with the position of the new entry. emplace leaves an
    // existing name alone, so an earlier entry keeps winning.
    void added(const std::string& name, size_t index) { firsts_.emplace(lowerAscii(strtrim(name)), index); }

private:
    std::unordered_map<std::string, size_t> firsts_;
};

// A missing entry and one with an empty value both give an empty string; the readers below
// therefore treat "TITLE=" as if it were absent.
std::string valueOf(const VorbisCommentList& list, const CommentIndex& index, const std::string& name) {
    const long i = index.find(name);
    return i < 0 ? std::string() : vorbis_GetFieldValue(list.entry(size_t(i)));
}

// The size is checked before it is narrowed to 32 bits, and UINT32_MAX itself is excluded because
// libFLAC takes that length to mean a null-terminated string. libFLAC then checks that the bytes
// are valid UTF-8. The same test serves the Ogg lists.
bool isLegalValue(const std::string& value) {
    return value.size() < UINT32_MAX &&
           FLAC__format_vorbiscomment_entry_value_is_legal(reinterpret_cast<const FLAC__byte*>(value.data()),
                                                            uint32_t(value.size()));
}

// Set field through the index: replaces the first entry of that name or
// appends. False only when the list could not be changed.
bool setIndexed(VorbisCommentList& list, CommentIndex& index, const std::string& name, const std::string& value) {
    const std::string key = strtrim(name);
    // An illegal value is skipped without being reported, so one bad frame does not make a whole
    // tag write fail. vorbisSetField tests the same two conditions beforehand and does report
    // them.
    if (key.empty() || !isLegalValue(value))
        return true;  // nothing to write
    const std::string text = key + "=" + value;
    // Replacing keeps the entry's position, and the name takes the caller's spelling: "artist=x"
    // becomes "ARTIST=y". Later entries with the same name are left as they are.
    const long i = index.find(key);
    if (i >= 0)
        return list.replace(size_t(i), text);
    if (!list.append(text))
        return false;
    // The new entry is the last one. Without this step a second write of the same name would
    // append a duplicate instead of replacing.
    index.added(key, list.count() - 1);
    return true;
}

// A double narrowed to a float without leaving its range (NaN gives 0).
float toFloat(double v) {
    // Has to come before the clamp: comparisons with NaN are false, so std::clamp would hand it
    // back unchanged.
    if (std::isnan(v))
        return 0.0f;
    // Converting a double beyond the float range is undefined, so 1e300 or infinity becomes
    // FLT_MAX here.
    return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
}

int ratingFromComment(const std::string& value) {
    // The product can exceed the int range for a huge comment, hence the clamp while it is still a
    // double; the limits lie one step outside 0 to 255.
    const double r = strToInt(value) * kRatingFromComment;
    return int(std::clamp(r, -1.0, 256.0));  // setRating clamps to 0..255
}

// The series name + 0, 1, 2 ... into ETCO events of `type`, up to the first gap.
void readSeries(CID3v2Tag& tag, const VorbisCommentList& list, const CommentIndex& index, const char* name,
                int type) {
    // The length of a series is not stored anywhere, so the first missing or empty number ends it:
    // with CUEPOINT0, CUEPOINT1 and CUEPOINT3, the last one is not read.
    for (int n = 0; n < kMaxSeriesLength; ++n) {
        const std::string value = valueOf(list, index, name + intToStr(n));
        if (value.empty())
            return;
        tag.addToETCO(strToInt(value), type);
    }
}

// An event time (0 to 2^32 - 1 ms) as whole milliseconds.
std::string msText(double ms) {
    // The fraction is cut off, so 1234.9 gives "1234". Callers must stop at negative times first,
    // since those have no valid conversion to an unsigned type.
    return std::to_string(static_cast<unsigned long long>(ms));
}

// Set field from a frame: the frame's text under `name` when it is not empty.
void setFromFrame(CID3v2Tag& tag, VorbisCommentList& list, const std::string& frameId, const std::string& name) {
    // A null or empty frame leaves the list's entry untouched, so this cannot clear a field.
    const std::string* value = tag.getFrame(frameId);
    if (value && !value->empty())
        vorbisSetField(list, name, *value);
}

uint32_t bigEndian32(const unsigned char* b) {
    // Each byte is widened before the shift; a plain int would overflow for a first byte of 0x80
    // or more. The caller makes sure that four bytes are there.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// The value n of `name` = `prefix` + n (decimal, no leading zeros, compared
// case-insensitively); -1 when the name has another form. Numbers past
// INT_MAX read as INT_MAX.
long seriesNumber(std::string_view name, const char* prefix) {
    const size_t p = std::strlen(prefix);
    // A name equal to the prefix has no number and is refused here, which also means that digits
    // is never empty below.
    if (name.size() <= p || lowerAscii(name.substr(0, p)) != lowerAscii(prefix))
        return -1;
    const std::string_view digits = name.substr(p);
    // Numbers are written without leading zeros, so "CUEPOINT0" belongs to the series while
    // "CUEPOINT01" is taken as someone else's entry and kept.
    if (digits.size() > 1 && digits[0] == '0')
        return -1;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = std::min<long>(n * 10 + (c - '0'), INT_MAX);
    }
    return n;
}

// Flags the program's own entries that the tag no longer holds: numbered
// entries at or beyond the current counts, and "RATING" for a rating of 0.
bool removeStaleEntries(CID3v2Tag& tag, VorbisCommentList& list, int cues, int beats, int loops) {
    const struct {
        const char* prefix;
        int count;
    } series[] = {{kCuePoint, cues}, {kUserBeat, beats}, {kLoopStart, loops}, {kLoopEnd, loops}};
    const bool dropRating = tag.getRating() <= 0;
    std::vector<bool> flags(list.count(), false);
    bool any = false;
    // Runs over the entries themselves and not the index, so duplicates are flagged too. The list
    // is not changed in this loop, which keeps the name views valid.
    for (size_t i = 0; i < flags.size(); ++i) {
        const std::string_view name = entryName(list.entry(i));
        if (name.empty())
            continue;
        bool stale = dropRating && lowerAscii(name) == "rating";
        for (const auto& s : series) {
            const long n = seriesNumber(name, s.prefix);
            // Numbers start at 0, so a count of 2 keeps CUEPOINT0 and CUEPOINT1 and flags
            // CUEPOINT2; a count of 0 flags the whole series.
            if (n >= 0 && n >= s.count)
                stale = true;
        }
        flags[i] = stale;
        any = any || stale;
    }
    // With nothing flagged the list is not touched and the result is true.
    return !any || list.removeFlagged(flags);
}

} // namespace

// ---------------------------------------------------------------------------
// The two lists
// ---------------------------------------------------------------------------

size_t FlacCommentList::count() const { return block_->data.vorbis_comment.num_comments; }

// The text is bounded by the stored length, not by a terminator. An entry without bytes gives an
// empty view, which the lookups treat as having no name.
std::string_view FlacCommentList::entry(size_t i) const {
    const FLAC__StreamMetadata_VorbisComment_Entry& e = block_->data.vorbis_comment.comments[i];
    return e.entry ? std::string_view(reinterpret_cast<const char*>(e.entry), e.length) : std::string_view();
}

bool FlacCommentList::replace(size_t i, const std::string& text) {
    // The entry borrows the string's bytes for the call; the final true makes libFLAC store its
    // own copy, so nothing is written through the const_cast and the string stays the owner. The
    // narrowed length is used only once the size test in the return has passed.
    FLAC__StreamMetadata_VorbisComment_Entry e{uint32_t(text.size()),
                                               reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()))};
    return text.size() < UINT32_MAX && FLAC__metadata_object_vorbiscomment_set_comment(block_, uint32_t(i), e, true);
}

bool FlacCommentList::append(const std::string& text) {
    FLAC__StreamMetadata_VorbisComment_Entry e{uint32_t(text.size()),
                                               reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()))};
    return text.size() < UINT32_MAX && FLAC__metadata_object_vorbiscomment_append_comment(block_, e, true);
}

// Needs one flag per entry. The order of the kept entries does not change.
bool FlacCommentList::removeFlagged(const std::vector<bool>& flags) {
    // Compacts the entries, then lets libFLAC shrink the array (and compute
    // the block length again); the emptied tail entries hold nothing to free.
    FLAC__StreamMetadata_VorbisComment& vc = block_->data.vorbis_comment;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < vc.num_comments; ++i) {
        if (flags[i]) {
            std::free(vc.comments[i].entry);
            vc.comments[i] = {0, nullptr};
        } else {
            // The slot at kept is either this same entry or one already emptied, so the swap
            // carries empty slots towards the end. With A, B, C and B flagged, the array becomes
            // A, C, empty and kept is 2.
            std::swap(vc.comments[kept++], vc.comments[i]);
        }
    }
    return FLAC__metadata_object_vorbiscomment_resize_comments(block_, kept);
}

size_t OggCommentList::count() const { return size_t(std::max(vc_->comments, 0)); }

// A null pointer or a negative length gives an empty view, so the lookups can go over such an
// entry.
std::string_view OggCommentList::entry(size_t i) const {
    const char* text = vc_->user_comments[i];
    return text ? std::string_view(text, size_t(std::max(vc_->comment_lengths[i], 0))) : std::string_view();
}

bool OggCommentList::replace(size_t i, const std::string& text) {
    // The lengths are stored as int, so a longer text could not be recorded.
    if (text.size() >= size_t(INT_MAX))
        return false;
    // When realloc fails the old block remains valid and still belongs to the list, so the entry
    // is unchanged. The memory has to come from the malloc family because the comment structure
    // releases it that way.
    char* bytes = static_cast<char*>(std::realloc(vc_->user_comments[i], text.size() + 1));
    if (!bytes)
        return false;
    std::memcpy(bytes, text.data(), text.size());
    // The terminator serves code that reads the entry as a C string; it is not part of the stored
    // length.
    bytes[text.size()] = '\0';
    vc_->user_comments[i] = bytes;
    vc_->comment_lengths[i] = int(text.size());
    return true;
}

bool OggCommentList::append(const std::string& text) {
    // As vorbis_comment_add, with the length given (the arrays keep one spare
    // slot, the pointer array a null after the last entry).
    if (text.size() >= size_t(INT_MAX) || vc_->comments >= INT_MAX - 2)
        return false;
    // Room for the existing entries, the new one and the closing null: with 3 entries there are 5
    // slots, the new text goes to index 3 and the null to index 4.
    const size_t slots = size_t(vc_->comments) + 2;
    char** comments = static_cast<char**>(std::realloc(vc_->user_comments, slots * sizeof(char*)));
    if (!comments)
        return false;
    // Stored at once, because realloc may have moved the array and freed the old one. If a later
    // allocation fails, the structure still points to valid memory and its count still describes
    // the old list.
    vc_->user_comments = comments;
    int* lengths = static_cast<int*>(std::realloc(vc_->comment_lengths, slots * sizeof(int)));
    if (!lengths)
        return false;
    vc_->comment_lengths = lengths;
    char* bytes = static_cast<char*>(std::malloc(text.size() + 1));
    if (!bytes)
        return false;
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    comments[vc_->comments] = bytes;
    lengths[vc_->comments] = int(text.size());
    // The count goes up after the text and its length are both in place, so the failure returns
    // above leave the list with its old entries.
    ++vc_->comments;
    comments[vc_->comments] = nullptr;
    return true;
}

bool OggCommentList::removeFlagged(const std::vector<bool>& flags) {
    int kept = 0;
    for (int i = 0; i < vc_->comments; ++i) {
        if (flags[size_t(i)]) {
            std::free(vc_->user_comments[i]);
            continue;
        }
        // kept never passes i, so moving entries forward overwrites only slots that were already
        // handled.
        vc_->user_comments[kept] = vc_->user_comments[i];
        vc_->comment_lengths[kept] = vc_->comment_lengths[i];
        ++kept;
    }
    // Lowering the count keeps the old pointers in the tail from being freed a second time when
    // the structure is cleared. The arrays keep their size.
    vc_->comments = kept;
    // A list that never had an entry may have no array to terminate.
    if (vc_->user_comments)
        vc_->user_comments[kept] = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// The mapping
// ---------------------------------------------------------------------------

std::string vorbis_GetFieldValue(std::string_view entry) {
    // Splits at the first "=", so "COMMENT=a=b" gives "a=b".
    const size_t eq = entry.find('=');
    return eq == std::string_view::npos ? std::string() : std::string(entry.substr(eq + 1));
}

std::string vorbisGetField(const VorbisCommentList& list, const std::string& name) {
    if (name.empty())
        return std::string();
    // The "=" is part of the key, so "ARTIST" does not match "ARTISTSORT=x". The scan stops at the
    // first match and builds no index, which suits a single lookup.
    const std::string key = lowerAscii(strtrim(name)) + "=";
    for (size_t i = 0; i < list.count(); ++i) {
        const std::string_view entry = list.entry(i);
        if (entry.size() >= key.size() && lowerAscii(entry.substr(0, key.size())) == key)
            return vorbis_GetFieldValue(entry);
    }
    return std::string();
}

bool vorbisSetField(VorbisCommentList& list, const std::string& name, const std::string& value) {
    if (strtrim(name).empty() || !isLegalValue(value))
        return false;
    // The index is built anew for each call; code that sets many fields should share one, as
    // vorbisTagIntoComments does.
    CommentIndex index(list);
    return setIndexed(list, index, name, value);
}

std::string makeApicContent(const std::string& mime, unsigned pictureType, const std::string& description,
                            const unsigned char* data, size_t dataLength) {
    std::string apic;
    // The 4 extra bytes are the encoding byte, the two terminators and the picture type.
    apic.reserve(mime.size() + description.size() + dataLength + 4);
    apic.push_back(char(ID3_ENC_UTF8));
    apic += mime;
    apic.push_back('\0');
    // The type has one byte in the frame but 32 bits in a picture block, so the higher bits are
    // dropped.
    apic.push_back(char(pictureType & 0xFF));
    apic += description;
    apic.push_back('\0');
    apic.append(reinterpret_cast<const char*>(data), dataLength);
    return apic;
}

// Walks the picture block field by field: type, MIME type, description, four numbers that the
// frame has no place for, then the image data. *apic is written only on success. A block of less
// than 32 bytes, the size of its fixed fields, is refused.
bool apicFromPictureBlock(const std::string& body, std::string* apic) {
    const auto* b = reinterpret_cast<const unsigned char*>(body.data());
    const size_t size = body.size();
    size_t pos = 0;
    // Reads a big-endian 32-bit field; false when it does not fit.
    auto field = [&](uint32_t* v) {
        // pos never exceeds size, so the subtraction cannot wrap. The length checks below compare
        // against size - pos for the same reason, where pos + length could overflow.
        if (size - pos < 4)
            return false;
        *v = bigEndian32(b + pos);
        pos += 4;
        return true;
    };
    uint32_t type = 0, mimeLength = 0, descriptionLength = 0, dataLength = 0;
    if (!field(&type) || !field(&mimeLength) || mimeLength > size - pos)
        return false;
    const std::string mime(body, pos, mimeLength);
    pos += mimeLength;
    if (!field(&descriptionLength) || descriptionLength > size - pos)
        return false;
    const std::string description(body, pos, descriptionLength);
    pos += descriptionLength;
    if (size - pos < 16)
        return false;
    pos += 16;  // width, height, colour depth, number of colours
    // A data length beyond the end of the block is not refused; the bytes that are there are used.
    // A length of 5000 with 3000 bytes left gives a picture of 3000 bytes.
    if (!field(&dataLength))
        return false;
    *apic = makeApicContent(mime, type, description, b + pos, std::min<size_t>(dataLength, size - pos));
    return true;
}

// Nothing in the tag is cleared first: a field that is missing or empty in the list leaves the
// tag's frame as it was, and the events are added through addToETCO.
void vorbisCommentsIntoTag(CID3v2Tag& tag, const VorbisCommentList& list, bool readLength) {
    const CommentIndex index(list);
    for (const TextField& f : kReadFields) {
        if (!readLength && std::strcmp(f.frame, "TLEN") == 0)
            continue;
        const std::string value = valueOf(list, index, f.comment);
        if (!value.empty())
            tag.setFrame(f.frame, value, ID3_ENC_UTF8);
    }
    const std::string rating = valueOf(list, index, "RATING");
    if (!rating.empty())
        tag.setRating(ratingFromComment(rating));
    const std::string color = valueOf(list, index, "COLOR");
    if (!color.empty())
        tag.setFrameTXXX("Color", color);
    readSeries(tag, list, index, kCuePoint, ETCO_CUE);
    readSeries(tag, list, index, kUserBeat, ETCO_BEAT_MARK);
    // The start alone decides whether the series goes on. An end event is added for each start,
    // even when its comment is missing, so that starts and ends stay paired by number.
    for (int n = 0; n < kMaxSeriesLength; ++n) {
        const std::string start = valueOf(list, index, kLoopStart + intToStr(n));
        if (start.empty())
            break;
        tag.addToETCO(strToInt(start), ETCO_LOOP_START);
        tag.addToETCO(strToInt(valueOf(list, index, kLoopEnd + intToStr(n))), ETCO_LOOP_END);
    }
    const std::string trackGain = valueOf(list, index, "REPLAYGAIN_TRACK_GAIN");
    // The track gain decides for all three values; a peak or an album gain without it is not read.
    if (!trackGain.empty())
        tag.setReplayGainTag(toFloat(strToDbl(valueOf(list, index, "REPLAYGAIN_TRACK_PEAK"))),
                             toFloat(strToDbl(trackGain)),
                             toFloat(strToDbl(valueOf(list, index, "REPLAYGAIN_ALBUM_GAIN"))));
    const std::string picture = valueOf(list, index, "METADATA_BLOCK_PICTURE");
    std::string apic;
    // Only the first picture entry is reached, since the index keeps first entries. The content
    // already begins with the encoding byte that makeApicContent put there.
    if (!picture.empty() && apicFromPictureBlock(base64_decode(picture), &apic))
        tag.setFrame("APIC", apic, ID3_ENC_LATIN1);
}

bool vorbisTagIntoComments(CID3v2Tag& tag, VorbisCommentList& list) {
    CommentIndex index(list);
    bool ok = true;
    for (const TextField& f : kWriteFields) {
        const std::string* value = tag.getFrame(f.frame);
        // The call stands before "&& ok" here and in the writes below, so an earlier failure does
        // not stop the remaining fields from being written. After a false result the list may
        // therefore be partly updated.
        if (value && !value->empty())
            ok = setIndexed(list, index, f.comment, *value) && ok;
    }
    const struct {
        const char* name;
        int type;
    } series[] = {{kCuePoint, ETCO_CUE}, {kUserBeat, ETCO_BEAT_MARK}};
    int counts[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        for (int n = 0;; ++n) {
            const double ms = tag.getFromETCO(series[s].type, n);
            // A negative time marks the end of the events of that type; counts then holds how many
            // were written and becomes the limit for stale entries.
            if (ms < 0)
                break;
            ok = setIndexed(list, index, series[s].name + intToStr(n), msText(ms)) && ok;
            counts[s] = n + 1;
        }
    }
    int loops = 0;
    for (int n = 0;; ++n) {
        const double start = tag.getFromETCO(ETCO_LOOP_START, n);
        const double end = tag.getFromETCO(ETCO_LOOP_END, n);
        // A loop is written only as a pair, so the first number that lacks a start or an end stops
        // the series: three starts and two ends give two loops.
        if (start < 0 || end < 0)
            break;
        ok = setIndexed(list, index, kLoopStart + intToStr(n), msText(start)) && ok;
        ok = setIndexed(list, index, kLoopEnd + intToStr(n), msText(end)) && ok;
        loops = n + 1;
    }
    const int rating = tag.getRating();
    // A rating of 0 writes no entry; an old "RATING" is taken out by removeStaleEntries at the
    // end.
    if (rating > 0)
        ok = setIndexed(list, index, "RATING", intToStr(int(rating * kRatingToComment))) && ok;
    const std::string* rgad = tag.getFrame("RGAD", true);
    if (rgad && !rgad->empty()) {
        float peak = 0, trackGain = 0, albumGain = 0;
        tag.getReplayGain(&peak, &trackGain, &albumGain);
        // For each of the three values 0 counts as not set: nothing is written and an entry
        // already in the list stays.
        if (peak != 0)
            ok = setIndexed(list, index, "REPLAYGAIN_TRACK_PEAK", dblToStr(peak, 8)) && ok;
        if (trackGain != 0)
            ok = setIndexed(list, index, "REPLAYGAIN_TRACK_GAIN", dblToStr(trackGain, 2) + " dB") && ok;
        if (albumGain != 0)
            ok = setIndexed(list, index, "REPLAYGAIN_ALBUM_GAIN", dblToStr(albumGain, 2) + " dB") && ok;
    }
    const std::string color = tag.getFrameTXXX("Color");
    if (!color.empty())
        ok = setIndexed(list, index, "COLOR", color) && ok;
    // Must come last, because removal shifts the positions held by the index. It is skipped after
    // a failed write or for an incomplete tag, where the counts may be too low and entries still
    // wanted would be dropped.
    if (ok && !tag.incomplete)
        ok = removeStaleEntries(tag, list, counts[0], counts[1], loops);
    return ok;
}

// ---------------------------------------------------------------------------
// The two faces
// ---------------------------------------------------------------------------

std::string flac_GetField(const FLAC__StreamMetadata* block, const std::string& name) {
    // The list class takes a non-const block; the cast is sound because the lookup calls nothing
    // that changes the list.
    return vorbisGetField(FlacCommentList(const_cast<FLAC__StreamMetadata*>(block)), name);
}

bool flac_SetField(FLAC__StreamMetadata* block, const std::string& name, const std::string& value) {
    // The list object is a view on the caller's block, so the change lands there directly and
    // nothing has to be copied back.
    FlacCommentList list(block);
    return vorbisSetField(list, name, value);
}

void flac_setFieldHelper(CID3v2Tag& tag, FLAC__StreamMetadata* block, const std::string& frameId,
                         const std::string& name) {
    FlacCommentList list(block);
    setFromFrame(tag, list, frameId, name);
}

void flac_SetID3v2Tags(CID3v2Tag& tag, const FLAC__StreamMetadata* block) {
    // The false leaves "LENGTH" comments unread for FLAC; vorbis_SetID3v2Tags passes true.
    vorbisCommentsIntoTag(tag, FlacCommentList(const_cast<FLAC__StreamMetadata*>(block)), false);
}

bool flac_setFromID3v2(CID3v2Tag& tag, FLAC__StreamMetadata* block) {
    FlacCommentList list(block);
    return vorbisTagIntoComments(tag, list);
}

std::string vorbis_GetField(vorbis_comment* vc, const std::string& name) {
    return vorbisGetField(OggCommentList(vc), name);
}

bool vorbis_SetField(vorbis_comment* vc, const std::string& name, const std::string& value) {
    OggCommentList list(vc);
    return vorbisSetField(list, name, value);
}

void vorbis_setFieldHelper(CID3v2Tag& tag, vorbis_comment* vc, const std::string& frameId, const std::string& name) {
    OggCommentList list(vc);
    setFromFrame(tag, list, frameId, name);
}

void vorbis_SetID3v2Tags(CID3v2Tag& tag, vorbis_comment* vc) {
    vorbisCommentsIntoTag(tag, OggCommentList(vc), true);
}

bool vorbis_setFromID3v2(CID3v2Tag& tag, vorbis_comment* vc) {
    OggCommentList list(vc);
    return vorbisTagIntoComments(tag, list);
}
