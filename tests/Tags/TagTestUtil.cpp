/*
 * Builds ID3v2 tags from raw bytes and runs ffmpeg and python to make or check files. bin turns
 * integers into bytes, the size helpers use it, the frame builders put id and size before a body,
 * and tagBytes wraps the joined frames in a header. Failed tools show up as an empty string, a
 * recorded test failure or both, so callers need to check the result of makeMp3 themselves.
 */
#include "TagTestUtil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace tagtest {

std::string bin(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(char(b));
    return s;
}

std::string hex(const std::string& bytes) {
    std::string out;
    // Two hex digits and the terminating zero need three bytes.
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

// Seven bits go into each byte, high part first: 200 is 1 x 128 + 72 and gives 00 00 01 48. Sizes
// from 2^28 up don't fit and lose their top bits.
std::string syncsafe(size_t n) {
    return bin({int((n >> 21) & 0x7F), int((n >> 14) & 0x7F), int((n >> 7) & 0x7F), int(n & 0x7F)});
}

std::string be32(size_t n) {
    return bin({int((n >> 24) & 0xFF), int((n >> 16) & 0xFF), int((n >> 8) & 0xFF), int(n & 0xFF)});
}

std::string frame22(const std::string& id, const std::string& body) {
    const size_t n = body.size();
    return id + bin({int((n >> 16) & 0xFF), int((n >> 8) & 0xFF), int(n & 0xFF)}) + body;
}

std::string frame23(const std::string& id, const std::string& body, int flags) {
    return id + be32(body.size()) + bin({(flags >> 8) & 0xFF, flags & 0xFF}) + body;
}

// Differs from frame23 in the size, which has seven bits per byte here; the two agree for bodies
// under 128 bytes.
std::string frame24(const std::string& id, const std::string& body) {
    return id + syncsafe(body.size()) + bin({0, 0}) + body;
}

std::string tagBytes(int version, int flags, const std::string& body) {
    return "ID3" + bin({version, 0, flags}) + syncsafe(body.size()) + body;
}

std::string makeMp3(const vxtest::TempDir& dir, const std::string& name, double seconds) {
    const std::string path = dir.file(name);
    if (!vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-c:a",
                        "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_id3v1", "0", path}))
        return std::string();
    return path;
}

std::string pcmMd5(const std::string& path) {
    // Mapping just the audio keeps an embedded picture out of the digest.
    const vxtest::RunResult r = vxtest::run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "ffmpeg could not decode " << path << ": " << r.err;
        return std::string();
    }
    return r.out;
}

std::string runPython(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {vxtest::python(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const vxtest::RunResult r = vxtest::run(argv);
    if (r.exitCode != 0)
        ADD_FAILURE() << "python failed: " << r.err;
    return r.out;
}

int runUnderFileSizeLimit(size_t limitBytes, const std::function<bool()>& write) {
    // Flushed before the fork, so the child holds no copy of pending output.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The signal's default action would kill the child at the limit; ignored, the write call
        // fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the destructors and exit handlers the child inherited from the test process.
        _exit(write() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace tagtest
