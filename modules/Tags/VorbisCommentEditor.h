// The Vorbis comment editor: reads the header packets of the Ogg Vorbis
// stream at the start of a file and writes the file again with a new comment
// header, on libogg and libvorbis.
//
// Writing keeps every byte that is not part of the comment header: the
// identification page and every page after the headers are copied as they
// are (bytes outside pages too). Only the comment and setup headers are paged
// again; when that changes the number of header pages, the later pages of the
// same stream get new sequence numbers and checksums. Files whose layout
// cannot be kept this way are refused: another stream's pages or stray bytes
// between the header pages, audio data on the last header page.
//
// Limits: the headers may take at most kMaxHeaderBytes of the file.
// Threads: a state belongs to the one thread that made it. Sizes are bytes.
#pragma once

#include <cstdio>
#include <string>

#include <vorbis/codec.h>

class AtomicFileWriter;
struct vcedit_state;

constexpr long kMaxHeaderBytes = 64L * 1024 * 1024;

vcedit_state* vcedit_new_state();
// Reads the identification and comment headers from `in` (at its start).
// Negative when the file does not start with an Ogg Vorbis stream (or its
// headers are damaged); 0 otherwise. The handle stays in use for a write.
int vcedit_open(vcedit_state* state, FILE* in);
// The stream's comment list, editable in place until the write.
vorbis_comment* vcedit_comments(vcedit_state* state);
// Writes the whole file to `out`: the headers with the edited comments, then
// the rest of the input read from the handle given to vcedit_open. Negative
// on any failure (nothing committed; the caller discards `out`).
int vcedit_write(vcedit_state* state, AtomicFileWriter& out);
// Releases the state (not the input handle).
void vcedit_clear(vcedit_state* state);
// Forgets the input handle (after the caller closed it); the comments stay.
void vcedit_detach(vcedit_state* state);

// Opens the file at `path` ("rb"), stores its size, reads its headers into a
// new state and closes the file at once. False (and no state) when the file
// cannot be opened or holds no readable Ogg Vorbis headers.
bool vorbis_readTag(const std::string& path, vcedit_state** state, unsigned long* fileSize);
