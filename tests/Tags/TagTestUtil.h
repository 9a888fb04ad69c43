// Byte builders for hand-made ID3v2 tags and helpers around the reference
// tools (ffmpeg for MP3 fixtures and decoded-PCM digests, mutagen through
// Debian's python) shared by the tag tests.
#pragma once

#include <functional>
#include <string>

#include "TestSupport.h"

namespace tagtest {

std::string bin(std::initializer_list<int> bytes);   // bytes from ints
std::string hex(const std::string& bytes);           // "41 62 00"
std::string syncsafe(size_t n);                      // four 7-bit bytes
std::string be32(size_t n);

// Frame headers + body for each major version (v2.2: three-character id).
std::string frame22(const std::string& id, const std::string& body);
std::string frame23(const std::string& id, const std::string& body, int flags = 0);
std::string frame24(const std::string& id, const std::string& body);
// "ID3", version, revision 0, flags, 7-bit size of body, body.
std::string tagBytes(int version, int flags, const std::string& body);

// A 1 s mono MP3 (sine) without any tag, made by ffmpeg; empty on failure.
std::string makeMp3(const vxtest::TempDir& dir, const std::string& name, double seconds = 1.0);
// MD5 of the decoded PCM as ffmpeg prints it ("MD5=…"); empty on failure.
std::string pcmMd5(const std::string& path);
// Runs a python script (mutagen available) with arguments; returns stdout, adds
// a test failure when it exits non-zero.
std::string runPython(const std::string& script, const std::vector<std::string>& args);

// Runs `write` in a child process whose file-size limit is `limitBytes`: its
// writes then fail part way, as on a full disk (root ignores folder
// permissions, but not this limit). 1 when write returned false, 0 when true,
// -1 when the child did not end normally.
int runUnderFileSizeLimit(size_t limitBytes, const std::function<bool()>& write);

} // namespace tagtest
