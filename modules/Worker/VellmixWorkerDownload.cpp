// The background worker's generic download and the libcurl callbacks that
// the store downloads share. Runs on the worker thread.
//
// Only http and https are fetched (also on redirects, which are not
// followed); the connect time-out, a stall time-out, a total time-out and a
// size cap end a transfer; an HTTP status of 400 or above is a failure and
// writes nothing. The file name a server suggests (Content-Disposition) is
// reduced to its base name and the file is created new inside the
// destination folder, never replacing a file there; a failed transfer
// removes the file it created. Downloaded files are data: nothing here runs
// or opens them.
//
// Units: bytes, milliseconds.
#include "VellmixBackgroundWorker.h"

#include "PageFetch.h"
#include "PlatformIndependent.h"
#include "modTools.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint64_t kDefaultMaxBytes = uint64_t(2) << 30;  // 2 GiB: the counters are 32-bit
constexpr long kDefaultConnectMs = 10000;
constexpr long kDefaultStallMs = 60000;                   // no byte for this long ends it
constexpr long kTotalTimeoutMs = 4L * 3600 * 1000;        // even a slow line is done by then

std::atomic<uint64_t> gMaxBytes{kDefaultMaxBytes};
std::atomic<long> gConnectMs{kDefaultConnectMs};
std::atomic<long> gStallMs{kDefaultStallMs};

tBackgroundTask* asTask(void* p) {
    return static_cast<tBackgroundTask*>(p);
}

// A name that may become a file inside the destination folder.
bool usableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos &&
           name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// The part after the last "/" or "\".
std::string baseName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Creates the file only when nothing of that name exists (no link is
// followed); null when it exists or cannot be made (errno tells).
FILE* createNewFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

} // namespace

int workerAbortCheck(void* worker, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<VellmixBackgroundWorker*>(worker)->abortRequested() ? 1 : 0;
}

void setDownloadLimits(uint64_t maxBytes, long connectTimeoutMs, long stallTimeoutMs) {
    gMaxBytes = maxBytes ? maxBytes : kDefaultMaxBytes;
    gConnectMs = connectTimeoutMs > 0 ? connectTimeoutMs : kDefaultConnectMs;
    gStallMs = stallTimeoutMs > 0 ? stallTimeoutMs : kDefaultStallMs;
}

std::string downloadNameFromContentDisposition(const std::string& line) {
    const std::string lower = strtolower(line);
    size_t at = lower.find("filename=");
    if (at == std::string::npos)
        return std::string();
    at += 9;
    std::string name;
    if (at < line.size() && line[at] == '"') {
        // Quoted: up to the closing quote; a backslash takes the next character.
        for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            name += line[i];
        }
    } else {
        const size_t end = line.find_first_of(";\r\n", at);
        name = strtrim(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    name = baseName(strtrim(name));
    return usableName(name) ? name : std::string();
}

std::string downloadNameFromAddress(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    const std::string name = baseName(path);
    return usableName(name) ? name : std::string();
}

size_t moviora2_header_song(char* line, size_t size, size_t count, void* user) {
    tBackgroundTask* task = asTask(user);
    const size_t n = size * count;
    const std::string text(line, n);
    if (isLeftCI(text, "Content-Disposition:") && !task->outputFile && !task->destinationExisted) {
        std::string name = downloadNameFromContentDisposition(text);
        if (name.empty())
            name = downloadNameFromAddress(task->address.empty() ? task->source : task->address);
        const std::string destination = task->getDestination();
        if (!name.empty() && !destination.empty()) {  // no folder: "/" + name would be the root's
            const std::string path = destination + (isRight(destination, "/") ? "" : "/") + name;
            task->setDestination(path);
            FILE* f = createNewFile(path);
            if (f) {
                task->outputFile = f;
                task->createdFile = path;
                task->setStatusText("Downloading " + name);
            } else if (errno == EEXIST || DirExist(path)) {
                task->destinationExisted = true;
                task->setStatusText("Error: File already exists (" + name + ")");
            }
        }
    } else if (isLeftCI(text, "Content-Length:") && task->bytesExpected == 0) {
        const unsigned long long length = strtoull(text.c_str() + 15, nullptr, 10);
        task->bytesExpected = uint32_t(std::min<unsigned long long>(length, UINT32_MAX));
    }
    return n;
}

size_t moviora2_write_songdata(void* data, size_t size, size_t count, void* user) {
    tBackgroundTask* task = asTask(user);
    const size_t n = size * count;
    if (!task->outputFile) {
        const std::string destination = task->getDestination();
        if (destination.empty() || task->destinationExisted)
            return n == 0 ? 1 : 0;  // ends the transfer
        task->outputFile = openRegularFile(destination, "wb");
        if (!task->outputFile)
            return n == 0 ? 1 : 0;
        task->createdFile = destination;
    }
    const uint64_t received = uint64_t(task->bytesReceived) + n;
    if (received > gMaxBytes.load())
        return n == 0 ? 1 : 0;  // past the cap
    if (fwrite(data, size, count, task->outputFile) < count) {
        task->fail("Error writing output file " + task->getDestination());
        return n == 0 ? 1 : 0;
    }
    task->bytesReceived = uint32_t(received);
    const uint32_t expected = task->bytesExpected;
    if (expected > 0 && expected >= received)
        task->progress = double(float(received) / float(expected));
    return n;
}

int moviora2_songprogress_callback(void* user, double total, double now, double, double) {
    tBackgroundTask* task = asTask(user);
    if (total > 0) {
        task->bytesExpected = uint32_t(std::min(total, double(UINT32_MAX)));
        task->bytesReceived = uint32_t(std::min(now, double(UINT32_MAX)));
        task->progress = double(float(now) / float(total));
    }
    return 0;
}

void setDownloadOptions(void* handle, VellmixBackgroundWorker* worker, tBackgroundTask* task,
                        const std::string& address) {
    CURL* curl = static_cast<CURL*>(handle);
    task->address = address;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // status 400 and above: nothing written
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, gConnectMs.load());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, gStallMs.load() / 1000));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(gMaxBytes.load()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, moviora2_write_songdata);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, task);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, moviora2_header_song);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, task);
    // The progress figures come from the write callback; the transfer
    // callback only lets a quit end the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, workerAbortCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, worker);
}

void VellmixBackgroundWorker::executeGenericDownload(tBackgroundTask* task) {
    const std::string& source = task->source;
    task->setStatusText("Downloading " + source);
    CURLcode result = CURLE_FAILED_INIT;
    CURL* curl = httpInitialize() ? curl_easy_init() : nullptr;
    if (curl) {
        setDownloadOptions(curl, this, task, source);
        result = source.find('\0') == std::string::npos ? curl_easy_perform(curl) : CURLE_URL_MALFORMAT;
        curl_easy_cleanup(curl);
    }
    if (result != CURLE_OK && !task->failed)
        task->fail("Failed to download " + source + " (Err: " + intToStr(int(result)) + ")");
    finishDownloadFile(task);
}

void finishDownloadFile(tBackgroundTask* task) {
    bool closedOk = true;
    if (task->outputFile) {
        closedOk = fclose(task->outputFile) == 0;
        task->outputFile = nullptr;
    }
    if (!closedOk && !task->failed)
        task->fail("Error writing output file " + task->getDestination());
    if (task->failed && !task->createdFile.empty()) {
        deleteFile(task->createdFile);  // a cut-off file is not a download
        task->createdFile.clear();
    }
}
