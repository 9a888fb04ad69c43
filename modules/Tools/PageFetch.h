// One blocking HTTP or HTTPS GET through libcurl. Used for skin actions,
// broadcast title updates and cover picture links; any thread may fetch
// (each fetch has its own handle; libcurl's global state is set up once per
// process, before the first transfer, and released at exit).
//
// Only http:// and https:// addresses are fetched; redirects are not
// followed; a fetch ends after the connect and total time-outs; a body larger
// than the cap, a transfer error and an HTTP status of 400 or above are
// failures. Time-outs are milliseconds, the cap bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

constexpr long kHttpConnectTimeoutMs = 10000;
constexpr long kHttpTotalTimeoutMs = 30000;
constexpr size_t kHttpMaxBodyBytes = size_t(16) << 20;  // 16 MiB

// The body of a GET of `url`; "" on any failure.
std::string curlGetOnePage(const std::string& url);

// The same with the result: true with the whole body in *body, false (and
// *body emptied) on any failure.
bool httpGet(const std::string& url, std::string* body);
// The same, ended early (a failure) once *cancel becomes true; libcurl looks
// at it at least once a second, so an owner that sets it and joins the
// fetching thread waits about a second at most.
bool httpGet(const std::string& url, std::string* body, const std::atomic<bool>* cancel);

// True for an address this client fetches ("http://" or "https://", any case).
bool httpIsFetchableUrl(const std::string& url);

// libcurl's write callback with a string target: appends size × count bytes
// and returns size × count.
size_t curlWriteData(void* block, size_t size, size_t count, std::string* target);

// Sets up libcurl's global state once for the process (also done by the
// first fetch); true when it is usable.
bool httpInitialize();

// Replace the time-outs and the body cap (tests); 0 restores a default.
void setHttpTimeouts(long connectMs, long totalMs);
void setHttpMaxBody(size_t bytes);
