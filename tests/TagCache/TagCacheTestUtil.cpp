/*
 * Runs the sqlite3 shell and a Python script as child processes, and gathers folder requests
 * through a static hook on TagCache. The hook has no object of its own, so its records go into one
 * list shared by the whole process, under recordLock. A recorder empties that list before it
 * installs the hook.
 */
#include "TagCacheTestUtil.h"

#include <gtest/gtest.h>

#include "TagCache.h"
#include "TagTestUtil.h"

namespace tctest {

std::string sqlite(const std::string& db, const std::string& sql) {
    // The loading thread may be writing (a folder, the search index): wait for it.
    const vxtest::RunResult r = vxtest::run({"sqlite3", "-cmd", ".timeout 20000", db, sql});
    // A failed shell adds a non-fatal failure, so the caller still gets whatever was printed.
    if (r.exitCode != 0)
        ADD_FAILURE() << "sqlite3 failed on " << sql << ": " << r.err;
    return r.out;
}

void writeTagWithMutagen(const std::string& path, const std::vector<std::string>& specs) {
    static const char* script = R"(
import sys
import mutagen.id3 as id3
tag = id3.ID3()
for spec in sys.argv[2:]:
    key, _, value = spec.partition('=')
    if key == 'APIC':
        tag.add(id3.APIC(encoding=3, mime='image/png', type=3, desc='cover', data=b'\x89PNG' + b'p' * 200))
    elif key == 'ETCO':
        tag.add(id3.ETCO(format=2, events=[(-32, 1000)]))  # 0xE0, a cue point (mutagen packs a signed byte)
    elif key == 'COMM':
        tag.add(id3.COMM(encoding=1, lang='eng', desc='', text=value))
    else:
        tag.add(getattr(id3, key)(encoding=1, text=value))
tag.save(sys.argv[1], v2_version=3)
)";
    std::vector<std::string> args = {path};
    args.insert(args.end(), specs.begin(), specs.end());
    tagtest::runPython(script, args);
}

namespace {
std::mutex recordLock;
std::vector<std::pair<std::string, bool>> recorded;
} // namespace

ResumeRecorder::ResumeRecorder() {
    take();
    TagCache::resumeObserver = &ResumeRecorder::record;
}

// Clears the hook whoever installed it, so recorders must not overlap in lifetime.
ResumeRecorder::~ResumeRecorder() {
    TagCache::resumeObserver = nullptr;
}

std::vector<std::pair<std::string, bool>> ResumeRecorder::take() {
    std::lock_guard<std::mutex> lock(recordLock);
    // Leaves the list empty, so a second call returns only requests made since the first.
    return std::exchange(recorded, {});
}

void ResumeRecorder::record(TagCache*, const std::string& path, bool recursive) {
    std::lock_guard<std::mutex> lock(recordLock);
    recorded.emplace_back(path, recursive);
}

} // namespace tctest
