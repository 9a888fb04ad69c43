// The crash marker, the application log and the archiving of old history
// playlists.
//
// Files in the support folder: "log_oq.txt" (the log, appended to; one
// "--- Log Start" line per run), "crashlog.txt" (the marker, present while
// the application object lives; it holds the log's byte size at the start
// of the run), "crashlog_yy-mm-dd.txt" (crash reports, appended to) and
// "dblogfile.txt" (the tag database's timing log).
//
// Threads: handleCrashLog and cleanupLogs run on the main thread during
// construction and destruction; log runs on any thread and is serialised by
// logLock, so the first opening and every line happen once and whole.
#include "Vellmix.h"

#include "PlatformIndependent.h"
#include "modTools.h"

#include <dirent.h>

namespace {

constexpr time_t kHistoryKeepSeconds = 45 * 24 * 3600;  // 3,888,000
constexpr size_t kHistoryNameLength = 12;               // "yy-mm-dd.m3u"

bool appendText(FILE* f, const std::string& text) {
    return text.empty() || fwrite(text.data(), 1, text.size(), f) == text.size();
}

}  // namespace

void Vellmix::handleCrashLog() {
    const std::string folder = supportFolder + "/";
    const std::string marker = folder + kCrashMarkerName;
    const std::string logPath = folder + kLogFileName;

    // 1. A marker left behind: the last run did not pass through the destructor.
    if (FileExist(marker)) {
        const std::string text = readFileContents(marker);
        std::string lower;
        const int64_t logSize = strToInt(getXMLElementCIFast(text, lower, "logsize", std::string()));
        const int64_t dbSize = strToInt(getXMLElementCIFast(text, lower, "logdbsize", std::string()));
        const std::string report = folder + "crashlog_" + getDateString("%y-%m-%d") + ".txt";
        if (FILE* f = fileOpen(report, "ab")) {
            appendText(f, readFileContents(logPath, logSize < 0 ? 0 : logSize));
            appendText(f, "\n\n");
            appendText(f, readFileContents(folder + kDatabaseLogName, dbSize < 0 ? 0 : dbSize));
            appendText(f, "\n\n");
            fclose(f);
        }
        // The tag database does not exist yet here; openMediaLibrary gives it logAll.
        logAll = true;
    }

    // 2. A new marker with the log's size at the start of this run.
    if (logFileSize == 0 && FileExist(logPath)) {
        int64_t size = 0;
        if (FILE* f = fileOpen(logPath, "rb", &size)) {
            logFileSize = size;
            fclose(f);
        }
    }
    const std::string content =
        "<logsize>" + std::to_string(logFileSize) + "</logsize><logdbsize>0</logdbsize>";
    writeFileAtomic(marker, content.data(), content.size());  // a failure only disables crash detection
}

void Vellmix::log(const std::string& message) {
    std::lock_guard<std::mutex> guard(logLock);
    if (!logFile) {
        int64_t size = 0;
        logFile = fileOpen(supportFolder + "/" + kLogFileName, "ab", &size);
        if (!logFile) return;
        logFileSize = size;
        appendText(logFile, "--- Log Start " + getDateString("%Y-%m-%d %H:%M") + " ---\n");
    }
    appendText(logFile, message + "\n");
    fflush(logFile);
}

void Vellmix::cleanupLogs() {
    if (historyPath.empty()) return;
    archiveHistoryPlaylists(getFilePath(historyPath), time(nullptr));
}

void Vellmix::archiveHistoryPlaylists(const std::string& folder, time_t now) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() == kHistoryNameLength && isRegularFile(folder + name)) names.push_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        const int year = strToInt(name.substr(0, 2));
        const int month = strToInt(name.substr(3, 2));
        const int day = strToInt(name.substr(6, 2));
        struct tm date = {};
        date.tm_year = 100 + year;  // 2000 + year
        date.tm_mon = month - 1;
        date.tm_mday = day;
        date.tm_isdst = -1;
        const time_t when = mktime(&date);
        if (when == time_t(-1) || now - when <= kHistoryKeepSeconds) continue;
        std::string target = folder + std::to_string(2000 + year);
        if (!DirExist(target)) makeDirectory(target);
        target += "/" + prePad(std::to_string(month), 2, "0");
        if (!DirExist(target)) makeDirectory(target);
        renameFile(folder + name, target + "/" + name);  // a failed move leaves the file
    }
}
