// The mapping between a Vorbis comment list (FLAC's VORBIS_COMMENT block or
// the comment header of an Ogg Vorbis stream) and the frames of a CID3v2Tag.
//
// A comment list is an ordered list of entries "NAME=value". Names are
// matched case-insensitively (ASCII) and written in capitals; the value is
// UTF-8. Both formats share one implementation over the small
// VorbisCommentList interface; the flac_ and vorbis_ functions are its two
// faces. The vendor string is never read or changed.
//
// Units: cue points, loop points and user beats are whole milliseconds (the
// times of the tag's "ETCO" events); gains in dB; the peak is linear.
// Threads: everything works on one tag and one list owned by the caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <FLAC/format.h>
#include <vorbis/codec.h>

class CID3v2Tag;

// An editable comment list. Entries are raw bytes (their length is explicit,
// so a zero byte inside a value survives).
class VorbisCommentList {
public:
    virtual ~VorbisCommentList() = default;
    virtual size_t count() const = 0;
    virtual std::string_view entry(size_t i) const = 0;
    // Replace entry i, append a new last entry; false when out of memory.
    virtual bool replace(size_t i, const std::string& text) = 0;
    virtual bool append(const std::string& text) = 0;
    // Removes every entry whose flag is set (flags has count() elements),
    // keeping the order of the others.
    virtual bool removeFlagged(const std::vector<bool>& flags) = 0;
};

// The entries of a FLAC VORBIS_COMMENT block, edited through libFLAC's object
// operations so that the block's length stays right.
class FlacCommentList final : public VorbisCommentList {
public:
    explicit FlacCommentList(FLAC__StreamMetadata* block) : block_(block) {}
    size_t count() const override;
    std::string_view entry(size_t i) const override;
    bool replace(size_t i, const std::string& text) override;
    bool append(const std::string& text) override;
    bool removeFlagged(const std::vector<bool>& flags) override;

private:
    FLAC__StreamMetadata* block_;
};

// The entries of libvorbis's vorbis_comment (user_comments and
// comment_lengths, allocated with malloc as libvorbis frees them).
class OggCommentList final : public VorbisCommentList {
public:
    explicit OggCommentList(vorbis_comment* comments) : vc_(comments) {}
    size_t count() const override;
    std::string_view entry(size_t i) const override;
    bool replace(size_t i, const std::string& text) override;
    bool append(const std::string& text) override;
    bool removeFlagged(const std::vector<bool>& flags) override;

private:
    vorbis_comment* vc_;
};

// ---- the shared mapping ----

// The text after the first "=", "" when there is none.
std::string vorbis_GetFieldValue(std::string_view entry);
// Value of the first entry named `name` (trimmed, case-insensitive); "" when none.
std::string vorbisGetField(const VorbisCommentList& list, const std::string& name);
// Replaces the first entry named `name` with NAME=value, or appends one.
// A value that is not valid UTF-8 is not written (false).
bool vorbisSetField(VorbisCommentList& list, const std::string& name, const std::string& value);
// Comments into the tag; `readLength` adds "LENGTH" into "TLEN" (Ogg only).
void vorbisCommentsIntoTag(CID3v2Tag& tag, const VorbisCommentList& list, bool readLength);
// The tag into the comments. The program's own numbered entries beyond the
// tag's current counts, and "RATING" when the rating is 0, are removed (not
// for an incomplete tag, which may lack them). False when the list could not
// be changed (out of memory): the list must then not be written.
bool vorbisTagIntoComments(CID3v2Tag& tag, VorbisCommentList& list);

// The APIC frame content for a FLAC PICTURE block body (the Base64-decoded
// value of a "METADATA_BLOCK_PICTURE" comment); false when a field runs past
// the bytes. A data length that claims more than is there is cut to what is.
bool apicFromPictureBlock(const std::string& body, std::string* apic);
// The APIC frame content: encoding 3, MIME type, 0, picture type, description, 0, data.
std::string makeApicContent(const std::string& mime, unsigned pictureType, const std::string& description,
                            const unsigned char* data, size_t dataLength);

// ---- the FLAC face (block: a VORBIS_COMMENT metadata block) ----
std::string flac_GetField(const FLAC__StreamMetadata* block, const std::string& name);
bool flac_SetField(FLAC__StreamMetadata* block, const std::string& name, const std::string& value);
void flac_setFieldHelper(CID3v2Tag& tag, FLAC__StreamMetadata* block, const std::string& frameId,
                         const std::string& name);
void flac_SetID3v2Tags(CID3v2Tag& tag, const FLAC__StreamMetadata* block);
bool flac_setFromID3v2(CID3v2Tag& tag, FLAC__StreamMetadata* block);

// ---- the Ogg face ----
std::string vorbis_GetField(vorbis_comment* vc, const std::string& name);
bool vorbis_SetField(vorbis_comment* vc, const std::string& name, const std::string& value);
void vorbis_setFieldHelper(CID3v2Tag& tag, vorbis_comment* vc, const std::string& frameId, const std::string& name);
void vorbis_SetID3v2Tags(CID3v2Tag& tag, vorbis_comment* vc);
bool vorbis_setFromID3v2(CID3v2Tag& tag, vorbis_comment* vc);
