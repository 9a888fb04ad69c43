// The program's stand-ins for libcurl (desktop/LazyCurl.cpp), linked here
// as in the program, without libcurl: the library is not in the process
// until the first call, and transfers through the stand-ins behave as
// libcurl's own against a real HTTP server (Python's http.server): bodies,
// response codes, header lists, long, pointer and curl_off_t options and
// information, a reset handle.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

extern char** environ;

namespace {

// The system's Python (the first python3 on PATH may be a slow wrapper).
constexpr const char* kPython = "/usr/bin/python3";

bool libcurlMapped() {
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line))
        if (line.find("/libcurl") != std::string::npos) return true;
    return false;
}

size_t collect(void* block, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(static_cast<const char*>(block), size * count);
    return size * count;
}

// Python's HTTP server on 127.0.0.1 serving `folder`, on a port it chose.
class HttpServer {
public:
    explicit HttpServer(const std::string& folder) : log_(folder + ".log") {
        std::vector<std::string> args = {kPython, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                         "--directory", folder};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // "Serving HTTP on 127.0.0.1 port N (...)"
        for (int i = 0; i < 200 && pid_ > 0 && port_ == 0; ++i) {
            std::ifstream in(log_);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            if (size_t at = s.find(" port "); at != std::string::npos) port_ = std::atoi(s.c_str() + at + 6);
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~HttpServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    int port() const { return port_; }

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(LazyCurlTest, LibcurlIsOpenedAtTheFirstCallAndTransfersGoThroughIt) {
    ASSERT_TRUE(vxtest::requireTool(kPython));
    ASSERT_FALSE(libcurlMapped()) << "libcurl was loaded with the program";

    vxtest::TempDir dir;
    std::string body;
    for (int i = 0; body.size() < 200000; ++i) body += "line " + std::to_string(i) + " of the served file\n";
    body += std::string("\0\x01\xff end", 7); // bytes beyond text
    vxtest::writeFile(dir.file("song.txt"), body);
    HttpServer server(dir.path());
    ASSERT_GT(server.port(), 0) << "the HTTP server did not start";

    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    EXPECT_TRUE(libcurlMapped());
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);

    // A whole body, with a header list and the response's code and length
    // (a long and a curl_off_t read back through pointers).
    std::string received;
    curl_slist* headers = curl_slist_append(nullptr, "X-Vellmix-Test: 1");
    ASSERT_NE(headers, nullptr);
    headers = curl_slist_append(headers, "Accept: */*");
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, server.url("song.txt").c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(body.size())), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    EXPECT_TRUE(received == body) << received.size() << " bytes against " << body.size();
    long code = 0;
    curl_off_t length = -1;
    EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length), CURLE_OK);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(length, curl_off_t(body.size()));

    // A size limit one byte below the body's (a curl_off_t option) refuses it.
    received.clear();
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(body.size() - 1)), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_FILESIZE_EXCEEDED);

    // A reset handle keeps none of the options: a missing file is a 404
    // with the body going where the new options say.
    curl_easy_reset(curl);
    std::string notFound;
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, server.url("missing.txt").c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &notFound), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(code, 404);
    EXPECT_FALSE(notFound.empty());
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_HTTP_RETURNED_ERROR);

    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
}

} // namespace
