// The page fetch against local servers on 127.0.0.1: python's own
// http.server for bodies and error pages, a small python server for a
// request that is never answered, 100 MB bodies and a redirect.
#include <gtest/gtest.h>

#include <chrono>

#include "HttpTestServer.h"
#include "PageFetch.h"
#include "TestSupport.h"

using vxtest::HttpTestServer;
using vxtest::TempDir;

namespace {

std::string binaryBody() {
    std::string body;
    for (int i = 0; i < 70000; ++i)
        body += char((i * 31 + i / 256) & 0xFF);  // every byte value, zero bytes included
    return body;
}

// Short time-outs for the test, restored afterwards.
struct ShortTimeouts {
    ShortTimeouts() { setHttpTimeouts(1000, 1500); }
    ~ShortTimeouts() { setHttpTimeouts(0, 0); }
};

} // namespace

TEST(PageFetch, BodyByteForByteAndErrorStatusGivesEmpty) {
    TempDir dir;
    const std::string body = binaryBody();
    vxtest::writeFile(dir.file("page.bin"), body);
    HttpTestServer server(dir.path(), HttpTestServer::Kind::stdlib);
    ASSERT_TRUE(server.running());

    const std::string fetched = curlGetOnePage(server.url("/page.bin"));
    EXPECT_EQ(fetched.size(), body.size());
    EXPECT_TRUE(fetched == body);
    // http.server answers 404 with an error page: not a body for the callers.
    EXPECT_EQ(curlGetOnePage(server.url("/missing.html")), "");
    std::string page = "stale";
    EXPECT_FALSE(httpGet(server.url("/missing.html"), &page));
    EXPECT_EQ(page, "");
}

TEST(PageFetch, HangingServerEndsWithinTheTimeout) {
    TempDir dir;
    HttpTestServer server(dir.path(), HttpTestServer::Kind::special);
    ASSERT_TRUE(server.running());
    ShortTimeouts timeouts;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(curlGetOnePage(server.url("/hang")), "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0);
}

TEST(PageFetch, OversizedBodiesAndRedirectsFail) {
    TempDir dir;
    vxtest::writeFile(dir.file("page.txt"), "target");
    HttpTestServer server(dir.path(), HttpTestServer::Kind::special);
    ASSERT_TRUE(server.running());
    // Announced (Content-Length) and unannounced 100 MB bodies pass the cap.
    EXPECT_EQ(curlGetOnePage(server.url("/big")), "");
    EXPECT_EQ(curlGetOnePage(server.url("/stream-big")), "");
    setHttpMaxBody(1000);
    EXPECT_EQ(curlGetOnePage(server.url("/page.txt")), "target");
    setHttpMaxBody(0);
    // Redirects are not followed: the 302 itself is the (empty) answer.
    std::string body;
    EXPECT_TRUE(httpGet(server.url("/redirect"), &body));
    EXPECT_EQ(body, "");
}

TEST(PageFetch, OtherSchemesAreRefusedUntouched) {
    TempDir dir;
    vxtest::writeFile(dir.file("secret.txt"), "secret");
    const std::vector<std::string> urls = {"file://" + dir.file("secret.txt"), "ftp://127.0.0.1/x",
                                          "gopher://127.0.0.1/x", "dict://127.0.0.1/x", "127.0.0.1/x", ""};
    for (const std::string& url : urls) {
        EXPECT_FALSE(httpIsFetchableUrl(url)) << url;
        EXPECT_EQ(curlGetOnePage(url), "") << url;
    }
    EXPECT_TRUE(httpIsFetchableUrl("HTTPS://example.invalid/"));
}
