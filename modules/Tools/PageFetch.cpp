// HTTP(S) GET over libcurl (see PageFetch.h).
#include "PageFetch.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "modTools.h"

namespace {

// Fetches one web page into a string, holding the whole body in memory. Both curlGetOnePage and
// the two-argument httpGet end in the three-argument httpGet, which checks the address, sets up
// libcurl, and runs one handle that feeds cappedWrite until the transfer ends. The limits are
// process-wide atomics read when a fetch is prepared, so a setter changes later fetches and not
// one already running.
std::atomic<long> gConnectMs{kHttpConnectTimeoutMs};
std::atomic<long> gTotalMs{kHttpTotalTimeoutMs};
std::atomic<size_t> gMaxBody{kHttpMaxBodyBytes};

// The body so far and the cap; the write callback stops the transfer (by
// returning less than it was given) when the cap would be passed.
struct Sink {
    std::string* body;
    size_t cap;
};

size_t cappedWrite(void* block, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Testing n against the cap first keeps cap - n from wrapping below zero. With a cap of 10, 7
    // bytes held and 4 arriving, 7 > 6 stops the transfer.
    if (n > sink->cap || sink->body->size() > sink->cap - n)
        return 0;
    return curlWriteData(block, size, count, sink->body);
}

// libcurl's transfer callback with the caller's cancel flag: non-zero ends it.
int pageFetchCancelCheck(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

} // namespace

size_t curlWriteData(void* block, size_t size, size_t count, std::string* target) {
    target->append(static_cast<const char*>(block), size * count);
    return size * count;
}

bool httpInitialize() {
    // The static's initializer runs once even when threads race here, and a failed set-up is
    // remembered, not retried.
    static const bool ready = [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            return false;
        std::atexit(curl_global_cleanup);
        return true;
    }();
    return ready;
}

bool httpIsFetchableUrl(const std::string& url) {
    return isLeftCI(url, "http://") || isLeftCI(url, "https://");
}

void setHttpTimeouts(long connectMs, long totalMs) {
    gConnectMs.store(connectMs > 0 ? connectMs : kHttpConnectTimeoutMs);
    gTotalMs.store(totalMs > 0 ? totalMs : kHttpTotalTimeoutMs);
}

void setHttpMaxBody(size_t bytes) {
    gMaxBody.store(bytes ? bytes : kHttpMaxBodyBytes);
}

bool httpGet(const std::string& url, std::string* body) { return httpGet(url, body, nullptr); }

bool httpGet(const std::string& url, std::string* body, const std::atomic<bool>* cancel) {
    body->clear();
    // A NUL byte inside the address would make c_str() hand libcurl a shortened one.
    if (!httpIsFetchableUrl(url) || url.find('\0') != std::string::npos || !httpInitialize())
        return false;
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    Sink sink{body, gMaxBody.load()};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, gConnectMs.load());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, gTotalMs.load());
    // This refuses a body whose announced length is over the cap before it is read; cappedWrite
    // covers bodies of unannounced length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(sink.cap));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, cappedWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (cancel) {
        // libcurl calls the progress callback only when NOPROGRESS is 0. The flag must outlive the
        // transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, pageFetchCancelCheck);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // libcurl reports CURLE_OK for HTTP error pages too, so the status is tested separately. An
    // unfollowed redirect, such as 302, passes with its own body.
    if (result != CURLE_OK || status >= 400) {
        body->clear();
        return false;
    }
    return true;
}

std::string curlGetOnePage(const std::string& url) {
    std::string body;
    // The result can be ignored because a failed fetch leaves the body empty.
    httpGet(url, &body);
    return body;
}
