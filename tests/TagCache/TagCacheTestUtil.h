// Helpers shared by the tag database tests: the sqlite3 shell as an outside
// reader and writer of database files, tags written by mutagen, and a test
// double that records the folder requests database preparation makes.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

class TagCache;

namespace tctest {

// Runs the sqlite3 shell on `db` with `sql` (statements or a dot command);
// returns what it printed ("|" between columns, a line per row). Adds a test
// failure when the shell fails.
std::string sqlite(const std::string& db, const std::string& sql);

// Writes an ID3v2.3 tag with mutagen into `path` (an existing MP3). Each spec
// is "ID=value" for a text frame (UTF-16 in v2.3), "COMM=text", "APIC" (a
// small picture) or "ETCO" (one cue event).
void writeTagWithMutagen(const std::string& path, const std::vector<std::string>& specs);

// Records the requests that TagCache makes of the folder cache while it
// prepares a database: (path, recursive). Installs itself as the observer
// for its lifetime.
class ResumeRecorder {
public:
    ResumeRecorder();
    ~ResumeRecorder();
    std::vector<std::pair<std::string, bool>> take();

private:
    static void record(TagCache*, const std::string& path, bool recursive);
};

} // namespace tctest
