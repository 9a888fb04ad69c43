// The Vorbis comment editor (see VorbisCommentEditor.h).
//
// Input is read through one ogg_sync_state from the first byte to the last:
// vcedit_open pulls pages until the comment packet is out, vcedit_write goes
// on to the setup packet and then walks every remaining page. Bytes that the
// sync layer skips (not part of a page) are written out unchanged.
#include "VorbisCommentEditor.h"

#include <ogg/ogg.h>

#include <cstring>
#include <string>

#include "PlatformIndependent.h"

namespace {

constexpr long kReadChunk = 8192;  // bytes handed to the sync layer per read

void putLE32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

std::string pageBytes(const ogg_page& page) {
    std::string bytes(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
    bytes.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
    return bytes;
}

} // namespace

struct vcedit_state {
    FILE* in = nullptr;
    ogg_sync_state sync;
    ogg_stream_state stream;
    bool streamReady = false;   // stream initialised with the Vorbis serial
    vorbis_info info;
    vorbis_comment comments;
    long serial = 0;
    long bytesRead = 0;         // input bytes handed to the sync layer (header phase)
    std::string prefix;         // bytes before the first page
    std::string firstPage;      // the identification header page, as read
    std::string idPacket;       // the identification header packet
    std::string vendor;         // the comment header's vendor string
    int lastPageNo = 0;         // sequence number of the last header page read
    bool lastPageEos = false;   // that page ends the stream
    bool keepable = true;       // the layout can be written back (see header)
    bool failed = false;        // reading ran into an error: no write

    vcedit_state() {
        ogg_sync_init(&sync);
        vorbis_info_init(&info);
        vorbis_comment_init(&comments);
    }
    ~vcedit_state() {
        if (streamReady)
            ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
        vorbis_comment_clear(&comments);
        vorbis_info_clear(&info);
    }

    // Hands the next chunk of input to the sync layer; false at the end, on a
    // read error or past the header limit.
    bool feed() {
        if (!in || bytesRead > kMaxHeaderBytes)
            return false;
        char* buffer = ogg_sync_buffer(&sync, kReadChunk);
        if (!buffer)
            return false;
        const size_t n = std::fread(buffer, 1, size_t(kReadChunk), in);
        if (n == 0)
            return false;
        ogg_sync_wrote(&sync, long(n));
        bytesRead += long(n);
        return true;
    }

    // The next page of the input; bytes skipped before it go to `skipped`.
    bool nextPage(ogg_page* page, std::string* skipped) {
        for (;;) {
            const char* start = reinterpret_cast<const char*>(sync.data) + sync.returned;
            const long r = ogg_sync_pageseek(&sync, page);
            if (r > 0)
                return true;
            if (r < 0) {
                if (skipped)
                    skipped->append(start, size_t(-r));
                continue;
            }
            if (!feed())
                return false;
        }
    }

    // The next packet of the Vorbis stream (header phase); false on a gap, a
    // damaged page or the end of the input.
    bool nextPacket(ogg_packet* packet) {
        for (;;) {
            const int r = ogg_stream_packetout(&stream, packet);
            if (r > 0)
                return true;
            if (r < 0)
                return false;  // a hole in the header data
            ogg_page page;
            std::string skipped;
            if (!nextPage(&page, &skipped))
                return false;
            if (!skipped.empty())
                keepable = false;
            if (ogg_page_serialno(&page) != serial) {
                keepable = false;  // another stream's page among the headers
                continue;
            }
            if (ogg_stream_pagein(&stream, &page) != 0)
                return false;
            lastPageNo = int(ogg_page_pageno(&page));
            lastPageEos = ogg_page_eos(&page) != 0;
        }
    }

    // Nothing of a further packet is left on the pages read so far.
    bool pagesConsumed() const { return stream.lacing_returned == stream.lacing_fill; }
};

vcedit_state* vcedit_new_state() {
    return new vcedit_state;
}

vorbis_comment* vcedit_comments(vcedit_state* state) {
    return &state->comments;
}

void vcedit_clear(vcedit_state* state) {
    delete state;
}

void vcedit_detach(vcedit_state* state) {
    state->in = nullptr;
}

int vcedit_open(vcedit_state* s, FILE* in) {
    s->in = in;
    ogg_page page;
    if (!s->nextPage(&page, &s->prefix) || !ogg_page_bos(&page)) {
        s->failed = true;
        return -1;
    }
    s->serial = ogg_page_serialno(&page);
    s->firstPage = pageBytes(page);
    ogg_stream_init(&s->stream, int(s->serial));
    s->streamReady = true;
    if (ogg_page_pageno(&page) != 0)
        s->keepable = false;
    ogg_packet packet;
    if (ogg_stream_pagein(&s->stream, &page) != 0 || ogg_stream_packetout(&s->stream, &packet) != 1 ||
        vorbis_synthesis_headerin(&s->info, &s->comments, &packet) != 0) {
        s->failed = true;
        return -1;  // not a Vorbis stream
    }
    s->idPacket.assign(reinterpret_cast<const char*>(packet.packet), size_t(packet.bytes));
    if (!s->pagesConsumed())
        s->keepable = false;  // the first page must hold the identification header alone
    if (!s->nextPacket(&packet) || vorbis_synthesis_headerin(&s->info, &s->comments, &packet) != 0 ||
        packet.bytes < 11) {
        s->failed = true;
        return -1;
    }
    // The vendor string as stored (libvorbis checked its length).
    const uint32_t vendorLength = uint32_t(packet.packet[7]) | (uint32_t(packet.packet[8]) << 8) |
                                  (uint32_t(packet.packet[9]) << 16) | (uint32_t(packet.packet[10]) << 24);
    if (vendorLength > uint32_t(packet.bytes - 11)) {
        s->failed = true;
        return -1;
    }
    s->vendor.assign(reinterpret_cast<const char*>(packet.packet) + 11, vendorLength);
    return 0;
}

int vcedit_write(vcedit_state* s, AtomicFileWriter& out) {
    if (s->failed || !s->in || !s->keepable)
        return -1;
    // The setup header: copied as it is; audio must start on a page of its own.
    ogg_packet packet;
    if (!s->nextPacket(&packet) || packet.bytes < 7 || packet.packet[0] != 5 ||
        std::memcmp(packet.packet + 1, "vorbis", 6) != 0 || !s->pagesConsumed() || !s->keepable)
        return -1;
    std::string setup(reinterpret_cast<const char*>(packet.packet), size_t(packet.bytes));

    // The new comment header: type 3, "vorbis", vendor, entries, framing bit.
    std::string comment("\x03vorbis", 7);
    putLE32(comment, uint32_t(s->vendor.size()));
    comment += s->vendor;
    const vorbis_comment& vc = s->comments;
    putLE32(comment, uint32_t(vc.comments));
    for (int i = 0; i < vc.comments; ++i) {
        const size_t length = vc.user_comments[i] ? size_t(vc.comment_lengths[i]) : 0;
        putLE32(comment, uint32_t(length));
        comment.append(vc.user_comments[i] ? vc.user_comments[i] : "", length);
    }
    comment.push_back('\x01');
    if (comment.size() > size_t(kMaxHeaderBytes))
        return -1;

    // Page the headers again: the identification page is rebuilt only to set
    // up the stream's numbering and replaced by the page read.
    ogg_stream_state os;
    if (ogg_stream_init(&os, int(s->serial)) != 0)
        return -1;
    bool ok = out.write(s->prefix.data(), s->prefix.size()) && out.write(s->firstPage.data(), s->firstPage.size());
    std::string* packets[] = {&s->idPacket, &comment, &setup};
    for (int i = 0; i < 3 && ok; ++i) {
        ogg_packet p{};
        p.packet = reinterpret_cast<unsigned char*>(packets[i]->data());
        p.bytes = long(packets[i]->size());
        p.b_o_s = i == 0;
        p.e_o_s = i == 2 && s->lastPageEos;
        p.granulepos = 0;
        p.packetno = i;
        ok = ogg_stream_packetin(&os, &p) == 0;
    }
    int nextPageNo = 0;
    ogg_page page;
    while (ok && ogg_stream_flush(&os, &page)) {
        if (nextPageNo > 0)  // the identification page was written as read
            ok = out.write(page.header, size_t(page.header_len)) && out.write(page.body, size_t(page.body_len));
        ++nextPageNo;
    }
    ogg_stream_clear(&os);
    if (!ok)
        return -1;

    // Every later page as it is; the stream's own pages move by the change in
    // the number of header pages (up to its last page).
    const long shift = long(nextPageNo) - long(s->lastPageNo + 1);
    bool streamEnded = s->lastPageEos;
    for (;;) {
        const unsigned char* start = s->sync.data + s->sync.returned;
        const long r = ogg_sync_pageseek(&s->sync, &page);
        if (r > 0) {
            if (!streamEnded && ogg_page_serialno(&page) == s->serial) {
                if (shift != 0) {
                    const long pageNo = ogg_page_pageno(&page) + shift;
                    for (int i = 0; i < 4; ++i)
                        page.header[18 + i] = (unsigned char)((pageNo >> (8 * i)) & 0xFF);
                    ogg_page_checksum_set(&page);
                }
                streamEnded = ogg_page_eos(&page) != 0;
            }
            if (!out.write(page.header, size_t(page.header_len)) || !out.write(page.body, size_t(page.body_len)))
                return -1;
        } else if (r < 0) {
            if (!out.write(start, size_t(-r)))
                return -1;
        } else {
            char* buffer = ogg_sync_buffer(&s->sync, kReadChunk);
            if (!buffer)
                return -1;
            const size_t n = std::fread(buffer, 1, size_t(kReadChunk), s->in);
            if (n == 0)
                break;
            ogg_sync_wrote(&s->sync, long(n));
        }
    }
    if (std::ferror(s->in))
        return -1;
    // A page cut short at the end of the file stays as it was.
    const size_t rest = size_t(s->sync.fill - s->sync.returned);
    if (rest > 0 && !out.write(s->sync.data + s->sync.returned, rest))
        return -1;
    return 0;
}
