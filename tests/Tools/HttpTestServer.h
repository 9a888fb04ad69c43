// Local HTTP servers for the fetch and cover tests, on 127.0.0.1 with a port
// the system picks: `python3 -m http.server` itself, or a small python server
// over the same handler with extra paths:
//   /hang         accepts the request and never answers
//   /big          100 MB announced with Content-Length and sent
//   /stream-big   100 MB without a length (HTTP/1.0, ends at close)
//   /redirect     302 to /page.txt
// Both serve the files of `folder` otherwise. A third kind runs a caller's own
// python server script (given the folder as its first argument; it prints
// the same "port N" line). The server is killed on destruction.
#pragma once

#include <sys/types.h>

#include <string>

namespace vxtest {

class HttpTestServer {
public:
    enum class Kind { stdlib, special, script };
    HttpTestServer(const std::string& folder, Kind kind, const std::string& script = std::string());
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool running() const { return port_ > 0; }
    // "http://127.0.0.1:PORT" + path (path starts with "/").
    std::string url(const std::string& path) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int outFd_ = -1;  // read end of the server's standard output
};

} // namespace vxtest
