// A JACK client's record of its server's end is made by the opening thread
// and reached by libjack's thread through libjack's own store of the
// shutdown callback, which ThreadSanitizer does not see (libjack is not
// built with it). A server that ends before the two threads met again in
// a lock it does see showed the record's making and its telling as a race.
#include "JackClients.h"
#include "JackServer.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace vxtest;

namespace {

void countEnd(jack_status_t, const char*, void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

// The server ends right after the opening (cleanly, or killed as in a
// crash), before the client did anything else: its end is told once, and
// the client counts as gone. A client of a server that lives is told
// nothing (its opening also lets libjack delete the clients of the ended
// servers, whose threads are left to it).
TEST(JackClientRecordTest, AServerEndingRightAfterAnOpeningIsToldToItsClient) {
    enum class End { kStopped, kKilled, kNone };
    for (const End end : {End::kStopped, End::kKilled, End::kNone}) {
        SCOPED_TRACE(end == End::kStopped ? "stopped" : end == End::kKilled ? "killed" : "lives");
        JackServer server("vx" + std::to_string(getpid()) + "_record", 48000, 1024);
        ASSERT_TRUE(server.running());
        server.use();
        JackClientMark mark;
        jack_status_t status{};
        jack_client_t* client = openJackClient("vxrecord", JackNullOption, &status, &mark);
        ASSERT_NE(nullptr, client) << status;
        std::atomic<int> told{0};
        jack_on_info_shutdown(client, &countEnd, &told);
        if (end == End::kKilled) server.kill();
        if (end == End::kStopped) server.stop();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(end == End::kNone ? 1 : 10);
        while (told.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(end == End::kNone ? 0 : 1, told.load());
        EXPECT_EQ(end != End::kNone, jackClientGone(mark));
        releaseJackClient(client, mark, nullptr);
    }
}

}  // namespace
