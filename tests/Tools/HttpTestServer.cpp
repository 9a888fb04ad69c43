// Local HTTP servers for tests (see HttpTestServer.h).
#include "HttpTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace vxtest {

namespace {

// The number after "port " once a character follows it; 0 until then.
int portIn(const std::string& text) {
    // A read can stop inside the number: "port 40" gives 0 because the digits reach the end of the
    // text, while "port 40123 (" gives 40123.
    const size_t at = text.find("port ");
    if (at == std::string::npos)
        return 0;
    size_t end = at + 5;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == at + 5 || end == text.size())
        return 0;
    return std::stoi(text.substr(at + 5, end - at - 5));
}

// Threads keep a /hang request from blocking others, and send_zeros swallows the error raised when
// the client hangs up before all 1600 chunks are written. The last print gives the line portIn
// looks for, its newline being the character that ends the number.
const char* kSpecialServer = R"PY(
import sys, time, http.server
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=sys.argv[1], **k)
    def log_message(self, *a):
        pass
    def send_zeros(self, n):
        chunk = b'\0' * 65536
        try:
            for _ in range(n // 65536):
                self.wfile.write(chunk)
        except Exception:
            pass
    def do_GET(self):
        if self.path == '/hang':
            time.sleep(3600)
            return
        if self.path == '/big':
            self.send_response(200)
            self.send_header('Content-Length', str(100 << 20))
            self.end_headers()
            self.send_zeros(100 << 20)
            return
        if self.path == '/stream-big':
            self.send_response(200)
            self.end_headers()
            self.send_zeros(100 << 20)
            return
        if self.path == '/redirect':
            self.send_response(302)
            self.send_header('Location', '/page.txt')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        return super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
server.daemon_threads = True
print('Serving HTTP on 127.0.0.1 port', server.server_address[1], flush=True)
server.serve_forever()
)PY";

} // namespace

HttpTestServer::HttpTestServer(const std::string& folder, Kind kind, const std::string& script) {
    // Without -u python would hold back the port line, as its output is a pipe and not a terminal.
    std::vector<std::string> args = {python(), "-u"};
    if (kind == Kind::stdlib)
        args.insert(args.end(), {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
    else
        args.insert(args.end(), {"-c", kind == Kind::script ? script : std::string(kSpecialServer), folder});
    // argv points into the strings of args, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps the two pipe ends out of the server; the copy made on descriptor 1 lacks
    // the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy gone the read below sees the end of the pipe if the server exits early, and
    // does not wait out the 20 s.
    close(out[1]);
    if (spawned != 0) {
        // pid_ is not defined after a failed spawn; -1 keeps the destructor from signalling or
        // waiting.
        pid_ = -1;
        close(out[0]);
        return;
    }
    // Wait (at most 20 s) for the line that names the port.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (portIn(text) == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    // The read end stays open while the server runs: a write to a closed
    // pipe would end the server.
    outFd_ = out[0];
    // 0 after a time-out or early exit, so running() is false, while pid_ still lets the
    // destructor end the process.
    port_ = portIn(text);
}

HttpTestServer::~HttpTestServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the killed child, which would otherwise stay as a zombie until the tests end.
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace vxtest
