// Downloads from a python HTTP server on 127.0.0.1 (Content-Disposition
// names, progress, existing files, names that try to leave the folder,
// failures), and the application's side of the worker: saved tasks that
// start during construction, the analysis queued after a conversion, the
// timecode plug-in zip unpacked into "vinylcontrol", the log of a failed
// purchase.
#include "HttpTestServer.h"
#include "TagCache.h"
#include "TestSupport.h"
#include "VellmixBackgroundWorker.h"
#include "VellmixTestUtil.h"
#include "WorkerTestUtil.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace workertest;

// Serves the files of its folder. Query: name=N gives a Content-Disposition
// naming N (quote=0: without quotes), length=0 leaves out Content-Length
// (the body then ends when the connection closes).
const char* kServer = R"PY(
import os, sys, urllib.parse, http.server
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def log_message(self, *a):
        pass
    def do_GET(self):
        u = urllib.parse.urlparse(self.path)
        q = urllib.parse.parse_qs(u.query)
        path = os.path.join(root, os.path.basename(u.path))
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header('Content-Length', '9')
            self.end_headers()
            self.wfile.write(b'not found')
            return
        data = open(path, 'rb').read()
        self.send_response(200)
        if 'name' in q:
            n = q['name'][0]
            if q.get('quote', ['1'])[0] == '1':
                self.send_header('Content-Disposition', 'attachment; filename="%s";' % n)
            else:
                self.send_header('Content-Disposition', 'attachment; filename=%s' % n)
        if q.get('length', ['1'])[0] == '1':
            self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
server.daemon_threads = True
print('Serving HTTP on 127.0.0.1 port', server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Byte i is (i * 7 + i / 251) mod 256. The first term alone repeats after 256 bytes; the second
// grows by one every 251 bytes and breaks that cycle: byte 0 is 0, byte 256 is 1. A block written
// twice or left out therefore shows up in a comparison that a plain repeating pattern could pass.
std::string bytesOf(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + i / 251) & 0xff);
    return s;
}

// Percent-encodes a query value.
std::string quote(const std::string& name) {
    std::string out;
    // The unsigned type matters: a negative char is undefined input for isalnum, and with %02X it
    // would print as more than two digits.
    for (unsigned char c : name) {
        // Room for the longest result, "%2F" and its terminating zero.
        char part[4];
        // Letters, digits and dots pass through; the rest becomes a percent sign and two hex
        // digits. "Song One.mp3" gives "Song%20One.mp3" and "../../x" gives "..%2F..%2Fx".
        snprintf(part, sizeof part, isalnum(c) || c == '.' ? "%c" : "%%%02X", c);
        out += part;
    }
    return out;
}

TEST(WorkerDownloadNames, ContentDispositionAndAddressNames) {
    // Each row is a raw header line and the file name expected from it. The rows cover the
    // header's case, blanks around a bare name, escaped quotes and a missing closing quote. Both
    // kinds of slash cut a path down to its last part, and an empty result means that no usable
    // name is left, as for "..", "a/" or a header without a filename.
    const struct {
        const char* line;
        const char* name;
    } cases[] = {
        {"Content-Disposition: attachment; filename=\"plugin.zip\";\r\n", "plugin.zip"},
        {"Content-Disposition: attachment; filename=plain.bin\r\n", "plain.bin"},
        {"content-disposition: attachment; filename=  spaced.mp3 ;\r\n", "spaced.mp3"},
        {"Content-Disposition: attachment; filename=\"My \\\"Mix\\\".mp3\"\r\n", "My \"Mix\".mp3"},
        {"Content-Disposition: attachment; filename=\"../../x\"\r\n", "x"},
        {"Content-Disposition: attachment; filename=\"C:\\\\music\\\\a.mp3\"\r\n", "a.mp3"},
        {"Content-Disposition: attachment; filename=\"..\"\r\n", ""},
        {"Content-Disposition: attachment; filename=\"a/\"\r\n", ""},
        {"Content-Disposition: attachment; filename=\"\"\r\n", ""},
        {"Content-Disposition: attachment\r\n", ""},
        {"Content-Disposition: attachment; filename=\"x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloadNameFromContentDisposition(c.line), c.name) << c.line;
    // The string is built with an explicit length because a plain char pointer would end at the
    // embedded zero. The - 1 drops only the literal's own terminator. A name holding a zero byte
    // is refused whole, not shortened to "a".
    const char withNul[] = "Content-Disposition: attachment; filename=\"a\0b\"";
    EXPECT_EQ(downloadNameFromContentDisposition(std::string(withNul, sizeof withNul - 1)), "");
    // The query and fragment don't belong to the name. An address without a path must give
    // nothing, not its host and port.
    EXPECT_EQ(downloadNameFromAddress("http://h:1/dir/table.dat?x=1#y"), "table.dat");
    EXPECT_EQ(downloadNameFromAddress("http://h:1/dir/"), "");
    EXPECT_EQ(downloadNameFromAddress("http://h:1"), "");
    EXPECT_EQ(downloadNameFromAddress("http://h:1/a/.."), "");
}

TEST(WorkerDownloadNames, ProgressFollowsContentLength) {
    vxtest::TempDir dir;
    tBackgroundTask task;
    task.setDestination(dir.file("out.bin"));
    std::string header = "Content-Length: 1000\r\n";
    // The callbacks are called directly, without a transfer: the arguments are data, element size,
    // element count and the task. With size 1 the count is the length in bytes.
    moviora2_header_song(header.data(), 1, header.size(), &task);
    header = "Content-Length: 5\r\n";  // only the first counts
    moviora2_header_song(header.data(), 1, header.size(), &task);
    EXPECT_EQ(task.bytesExpected.load(), 1000u);
    std::string data(250, 'x');
    EXPECT_EQ(moviora2_write_songdata(data.data(), 1, data.size(), &task), 250u);
    // 250 of the 1000 expected bytes have arrived.
    EXPECT_DOUBLE_EQ(task.progress.load(), 0.25);
    // Here the elements are 50 bytes long, so 50 * 5 = 250 bytes are written. The result has to be
    // that product, not the count 5. The total is now 500 of 1000, hence 0.5 below.
    EXPECT_EQ(moviora2_write_songdata(data.data(), 50, 5, &task), 250u);
    EXPECT_DOUBLE_EQ(task.progress.load(), 0.5);
    // The test never opened this file itself; it is open as a result of the callbacks. No worker
    // finishes this task, so the test closes the file and clears the pointer, which would
    // otherwise be left dangling.
    fclose(task.outputFile);
    task.outputFile = nullptr;

    tBackgroundTask unknown;  // no length: no progress until the end
    unknown.setDestination(dir.file("other.bin"));
    EXPECT_EQ(moviora2_write_songdata(data.data(), 1, data.size(), &unknown), 250u);
    EXPECT_EQ(unknown.progress.load(), 0.0);
    // The bytes are still counted, although no share can be worked out from them.
    EXPECT_EQ(unknown.bytesReceived.load(), 250u);
    fclose(unknown.outputFile);
    unknown.outputFile = nullptr;
}

class WorkerDownload : public ::testing::Test {
protected:
    // A failed ASSERT in here makes googletest skip the test body, so the tests can rely on both
    // served files and a running server.
    void SetUp() override {
        files = dir.path() + "/served";
        target = dir.path() + "/down/";
        makeDirectory(files);
        makeDirectory(target);
        ASSERT_TRUE(vxtest::writeFile(files + "/song.bin", bytesOf(300000)));
        ASSERT_TRUE(vxtest::writeFile(files + "/small.bin", bytesOf(5000)));
        // Held by pointer because the server needs the served folder's path, which is only put
        // together in this method.
        server = std::make_unique<vxtest::HttpTestServer>(files, vxtest::HttpTestServer::Kind::script, kServer);
        ASSERT_TRUE(server->running());
    }
    // The limits are set through a free function, not on the worker, so the cap from
    // FailuresWriteNothing must not carry over into the next test. With 1000 bytes still in force,
    // the 300000 byte song would fail.
    void TearDown() override { setDownloadLimits(0, 0, 0); }

    // Runs one download to its end.
    tBackgroundTask* download(const std::string& url, const std::string& destination) {
        // Tasks are appended, so once everything is done the last one is the task added here. It
        // belongs to the worker and is used by the tests while the fixture's worker is alive. The
        // wait uses EXPECT because ASSERT can't be used in a function that returns a value.
        worker.addTask(TASK_GENERICDOWNLOAD, url, destination, "");
        EXPECT_TRUE(waitFor([&] { return allDone(worker); }));
        return allTasks(worker).back();
    }

    // The order of these members counts: they are destroyed from the bottom up, so the worker goes
    // first, then the server it loads from, and the temporary folder last.
    vxtest::TempDir dir;
    std::string files, target;
    std::unique_ptr<vxtest::HttpTestServer> server;
    VellmixBackgroundWorker worker;
};

TEST_F(WorkerDownload, TheServersNameProgressAndTheFile) {
    const std::string url = server->url("/song.bin?name=" + quote("Song One.mp3"));
    tBackgroundTask* task = download(url, target);
    EXPECT_FALSE(task->failed) << task->getErrorText();
    EXPECT_EQ(task->getDestination(), target + "Song One.mp3");
    // The status names the file as it was finally called, and the text stays after the download
    // has ended.
    EXPECT_EQ(task->getStatusText(), "Downloading Song One.mp3");
    EXPECT_EQ(vxtest::readFile(target + "Song One.mp3"), bytesOf(300000));
    EXPECT_EQ(task->bytesExpected.load(), 300000u);
    EXPECT_EQ(task->bytesReceived.load(), 300000u);
    EXPECT_EQ(task->progress.load(), 1.0);

    // Without quotes, into a destination without its final "/".
    task = download(server->url("/small.bin?quote=0&name=plain.dat"), dir.path() + "/down");
    EXPECT_FALSE(task->failed) << task->getErrorText();
    // The existing folder "down" was recognised as a folder, and the missing "/" was put in before
    // the name.
    EXPECT_EQ(task->getDestination(), target + "plain.dat");
    EXPECT_EQ(vxtest::readFile(target + "plain.dat"), bytesOf(5000));

    // No name and no length: the destination is the file; 1.0 at the end.
    task = download(server->url("/small.bin?length=0"), dir.file("given.bin"));
    EXPECT_FALSE(task->failed) << task->getErrorText();
    // Zero stands for an unknown length here, so the 1.0 below can't come from dividing received
    // by expected bytes; it is set when the download ends.
    EXPECT_EQ(task->bytesExpected.load(), 0u);
    EXPECT_EQ(task->progress.load(), 1.0);
    EXPECT_EQ(vxtest::readFile(dir.file("given.bin")), bytesOf(5000));
}

TEST_F(WorkerDownload, AnExistingFileIsKeptAndNamesStayInsideTheFolder) {
    // The old content differs from what the server would send, so an overwrite can't go unnoticed.
    ASSERT_TRUE(vxtest::writeFile(target + "exists.bin", "keep me"));
    tBackgroundTask* task = download(server->url("/small.bin?name=exists.bin"), target);
    EXPECT_TRUE(task->failed);
    EXPECT_EQ(task->getStatusText(), "Error: File already exists (exists.bin)");
    EXPECT_EQ(vxtest::readFile(target + "exists.bin"), "keep me");

    // The server decodes the query, so its header really carries "../../x"; only the last part is
    // kept.
    task = download(server->url("/small.bin?name=" + quote("../../x")), target);
    EXPECT_FALSE(task->failed) << task->getErrorText();
    EXPECT_EQ(task->getDestination(), target + "x");
    EXPECT_EQ(vxtest::readFile(target + "x"), bytesOf(5000));
    // The target is the "down" folder inside dir. One step up would put the file in dir itself,
    // two steps up beside it; both places are checked.
    EXPECT_FALSE(FileExist(dir.path() + "/x"));
    EXPECT_FALSE(FileExist(dir.path() + "/../x"));

    // An unusable name falls back to the address's last part.
    task = download(server->url("/small.bin?name=.."), target);
    EXPECT_FALSE(task->failed) << task->getErrorText();
    EXPECT_EQ(task->getDestination(), target + "small.bin");
    EXPECT_EQ(vxtest::readFile(target + "small.bin"), bytesOf(5000));
}

TEST_F(WorkerDownload, FailuresWriteNothing) {
    const std::string missing = server->url("/missing.bin?name=m.bin");
    tBackgroundTask* task = download(missing, target);
    EXPECT_TRUE(task->failed);
    // The server answers 404 for a file it doesn't have. The message repeats the address in full,
    // query included.
    EXPECT_EQ(task->getErrorText(), "Failed to download " + missing + " (Err: 22)");

    task = download("file:///etc/hostname", dir.file("host.txt"));
    EXPECT_TRUE(task->failed);
    // Only the beginning is compared, which leaves the error number open.
    EXPECT_TRUE(isLeft(task->getErrorText(), "Failed to download file:///etc/hostname (Err: "));
    EXPECT_FALSE(FileExist(dir.file("host.txt")));

    setDownloadLimits(1000, 0, 0);  // the cap, with and without a length
    // The file has 5000 bytes, five times the cap. With a length the excess is known from the
    // header; without one it shows only as the body arrives.
    task = download(server->url("/small.bin?name=capped.bin"), target);
    EXPECT_TRUE(task->failed);
    task = download(server->url("/small.bin?length=0&name=capped2.bin"), target);
    EXPECT_TRUE(task->failed);
    // This covers the three downloads aimed at the target folder: the missing file and both capped
    // ones.
    EXPECT_EQ(vxtest::folderEntries(target), std::vector<std::string>{}) << "no file, no partial file";

    // Nothing listens there.
    task = download("http://127.0.0.1:9/none.bin", dir.file("none.bin"));
    EXPECT_TRUE(task->failed);
    EXPECT_FALSE(FileExist(dir.file("none.bin")));
}

// ---------------------------------------------------------------------------
// The application's side
// ---------------------------------------------------------------------------

class WorkerApp : public vellmixtest::HomeFixture {
protected:
    // The application must go before the home folder, since it writes config.xml there while it is
    // being destroyed. A test that has already deleted it sets the pointer to null, which makes
    // the second delete harmless.
    void TearDown() override {
        delete app;
        app = nullptr;
        HomeFixture::TearDown();
    }
    // Call this before creating the application, because the saved tasks are read during
    // construction. A failed ASSERT leaves only this helper, not the calling test.
    void writeConfig(const std::string& inner) {
        makeDirectory(support());
        ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml", "<VELLMIXCONFIG>\n" + inner + "\n</VELLMIXCONFIG>\n"));
    }
    Vellmix* app = nullptr;
};

TEST_F(WorkerApp, SavedTasksStartTheWorkerDuringConstruction) {
    // Three tasks are saved but two are expected: type words are matched with their case, so
    // "AnalyzeSong" is skipped. The first task names a file that doesn't exist and has to fail
    // without holding up the second.
    writeConfig("<BACKGROUNDWORKERTASKS><task><type>analyzesong</type><src>" + dir.file("gone.mp3") +
                "</src><dst></dst><settings><nbstripes>300</nbstripes></settings></task><task><type>burncd</type>"
                "<src>/music/mix.aif</src><dst></dst><settings></settings></task>"
                "<task><type>AnalyzeSong</type><src>/x.mp3</src></task></BACKGROUNDWORKERTASKS>");
    app = new Vellmix();
    ASSERT_NE(app->worker, nullptr);
    // Nothing else is asked of the worker: the thread started in the constructor.
    const std::vector<tBackgroundTask*> tasks = allTasks(*app->worker);
    ASSERT_EQ(tasks.size(), 2u);
    ASSERT_TRUE(waitFor([&] { return allDone(*app->worker); }));
    EXPECT_TRUE(tasks[0]->failed);
    EXPECT_EQ(tasks[1]->getStatusText(), "Burning cd from mix.aif");
    EXPECT_EQ(app->worker->getMessage(), "") << "the burn report ended well";
    // Deleted here and not in TearDown, because the config checked below is written by the
    // destruction.
    delete app;
    app = nullptr;
    const std::string config = vxtest::readFile(support() + "/config.xml");
    // Finished tasks aren't saved again, and that includes the failed analysis.
    EXPECT_NE(config.find("<BACKGROUNDWORKERTASKS></BACKGROUNDWORKERTASKS>"), std::string::npos) << config;
}

TEST_F(WorkerApp, AConversionQueuesItsAnalysisWithTheStripeCount) {
    for (const char* tool : {"sox", "flac"})
        ASSERT_TRUE(vxtest::requireTool(tool));
    const std::string wav = dir.file("in.wav");
    const std::string flac = dir.file("in.flac");
    const std::string mp3 = dir.file("out.mp3");
    // Three seconds of a 300 Hz tone, in 16 bit stereo at 44100 Hz.
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "3", "sine", "300"}));
    ASSERT_TRUE(vxtest::runOk({"flac", "-s", "-f", "-o", flac, wav}));
    app = new Vellmix();
    // Set before the conversion is added, as the analysis takes its stripe count from here. 123 is
    // then looked for both in the task's settings and in the length of the stored waveform.
    app->waveformStripes = 123;
    app->worker->addTask(TASK_CONVERTSONG, flac, mp3, "");
    // Both conditions are needed: the analysis is queued only after the conversion, so for a
    // moment a single finished task could look like the end.
    ASSERT_TRUE(waitFor([&] { return allTasks(*app->worker).size() == 2 && allDone(*app->worker); }));
    tBackgroundTask* analysis = allTasks(*app->worker)[1];
    EXPECT_EQ(analysis->kind, TASK_ANALYZESONG);
    EXPECT_EQ(analysis->source, mp3);
    EXPECT_EQ(analysis->getDestination(), "");
    EXPECT_EQ(analysis->settings, "<nbstripes>123</nbstripes>");
    EXPECT_FALSE(analysis->failed) << analysis->getErrorText();
    EXPECT_EQ(app->tagCache->getWaveForm(mp3, 123, nullptr, nullptr, nullptr, nullptr, nullptr).size(), 123u);

    // A failed conversion queues nothing.
    app->worker->addTask(TASK_CONVERTSONG, dir.file("none.flac"), dir.file("none.mp3"), "");
    ASSERT_TRUE(waitFor([&] { return allDone(*app->worker); }));
    // There is no event to wait for when nothing should happen, so a wrongly queued analysis gets
    // a short time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first conversion, its analysis and the failed conversion.
    EXPECT_EQ(allTasks(*app->worker).size(), 3u);
}

TEST_F(WorkerApp, ATimecodePluginZipIsUnpackedIntoVinylcontrol) {
    const std::string files = dir.path() + "/served";
    makeDirectory(files);
    // One entry lies in a subfolder and the other tries to climb out of the destination, so the
    // result shows how both kinds of path are treated.
    ASSERT_TRUE(vxtest::runOk({vxtest::python(), "-c",
                               "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "z.writestr('tables/ssl_binary.dat', b'T' * 1000)\n"
                               "z.writestr('../evil.dat', b'E')\n"
                               "z.close()",
                               files + "/pack.zip"}));
    vxtest::HttpTestServer server(files, vxtest::HttpTestServer::Kind::script, kServer);
    ASSERT_TRUE(server.running());
    app = new Vellmix();
    const std::string vinyl = support() + "/vinylcontrol/";
    app->worker->addTask(TASK_GENERICDOWNLOAD, server.url("/pack.zip?name=plugin.zip"), vinyl, "");
    ASSERT_TRUE(waitFor([&] { return allDone(*app->worker); }));
    tBackgroundTask* task = allTasks(*app->worker)[0];
    EXPECT_FALSE(task->failed) << task->getErrorText();
    EXPECT_EQ(task->getDestination(), vinyl + "plugin.zip");
    std::vector<std::string> names = vxtest::folderEntries(vinyl);
    // Sorted because the comparison below depends on the order of the names.
    std::sort(names.begin(), names.end());
    // Entries are unpacked under their last path part only: "tables/ssl_binary.dat" loses its
    // folder, and "../evil.dat" lands inside vinylcontrol, not one level above it.
    EXPECT_EQ(names, (std::vector<std::string>{"evil.dat", "ssl_binary.dat"})) << "the archive is gone";
    EXPECT_EQ(vxtest::readFile(vinyl + "ssl_binary.dat"), std::string(1000, 'T'));
    EXPECT_FALSE(FileExist(support() + "/evil.dat"));
}

TEST_F(WorkerApp, AFailedPurchaseGoesToTheLogAndABuildLoadsTheFolder) {
    const std::string folder = dir.path() + "/crate/";
    makeDirectory(folder);
    app = new Vellmix();
    // The purchase is added with empty settings, so it has no form data, and it is expected to
    // fail.
    app->worker->addTask(TASK_MOVIORADOWNLOAD, "<ID>12:3</ID>", dir.path(), "");
    // Queued behind the failing purchase, this also shows that a failed task doesn't stop the ones
    // after it.
    app->worker->addTask(TASK_BUILDTAGCACHE, folder, "", "");
    ASSERT_TRUE(waitFor([&] { return allDone(*app->worker); }));
    const std::vector<tBackgroundTask*> tasks = allTasks(*app->worker);
    EXPECT_TRUE(tasks[0]->failed);
    // The newline is part of the search, so the error text must end its line in the log.
    EXPECT_NE(vxtest::readFile(support() + "/log_oq.txt").find(tasks[0]->getErrorText() + "\n"), std::string::npos);
    EXPECT_FALSE(tasks[1]->failed);
    // The folder is empty, yet the build must leave an entry for it in the cache.
    EXPECT_NE(app->tagCache->getFolderFromCacheOnly(folder), nullptr);
}

} // namespace
