// Helpers shared by the unit tests: temporary folders, running the real
// reference tools (ffmpeg, sox, flac, mutagen ...) without a shell, and whole
// file reads and writes. A test that needs a tool that is missing fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

// A private folder under $TMPDIR (/tmp), removed with everything in it on
// destruction, unless VX_KEEP_TEMP is set (to look at a failed run's files).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;   // -1 when the program could not be started or was killed
    std::string out;     // what it wrote to standard output
    std::string err;     // what it wrote to standard error
};

// Starts argv[0] (looked up on PATH) with posix_spawnp, waits for it and
// returns its exit code and output. Standard input is /dev/null.
RunResult run(const std::vector<std::string>& argv);

// `xdotool search` with `criteria` (e.g. {"--name", "^Input$"}): the ids of
// the windows found, one per line, in `out`. xdotool ends at once with an X
// error (BadWindow) when a window it asks about goes away during the search,
// as when a popup closes while a dialog opens; the search is then run again.
// With `seconds`, it is repeated until a window is found or the time is up
// (in place of --sync, which ends at the same error).
RunResult searchWindows(const std::vector<std::string>& criteria, double seconds = 0);

// True when the program is on PATH (or is an executable path).
bool haveTool(const std::string& name);

// Adds a GoogleTest failure naming the tool when it is missing; use as
//   if (!vxtest::requireTool("sox")) return;
bool requireTool(const std::string& name);

// Runs argv and adds a test failure with its output when it exits non-zero.
bool runOk(const std::vector<std::string>& argv);

std::string readFile(const std::string& path);                    // empty when missing
std::vector<std::string> folderEntries(const std::string& folder);  // names without "." and ".."
std::vector<uint8_t> readBytes(const std::string& path);
bool writeFile(const std::string& path, const std::string& data);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& data);

// The source tree (for committed fixtures), from VX_SOURCE_DIR or the build's own.
std::string sourceDir();

// Python with mutagen, numpy and scipy: Debian's /usr/bin/python3.
const char* python();

// Runs `step` until `done()` holds, at most `seconds`; a step that returns 0
// (nothing done, e.g. a lock found busy) is followed by a 0.2 ms pause. For
// loading steps that another thread can hold up on a loaded machine longer
// than any fixed number of tries. True when done.
template <class Done, class Step>
bool stepUntil(Done done, Step step, double seconds = 30.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (step() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace vxtest
