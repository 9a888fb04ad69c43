// The background worker's queue: saved task text, progress and message,
// stopping with tasks behind the running one, the card data of saved
// purchases, and the picture conversion that fails at once. The work of the
// tasks is a test double here wherever the test is about the queue.
#include "VellmixBackgroundWorker.h"
#include "WorkerTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace workertest;

std::string taskText(const std::string& type, const std::string& src, const std::string& dst,
                     const std::string& settings) {
    return "<task><type>" + type + "</type><src>" + src + "</src><dst>" + dst + "</dst><settings>" + settings +
           "</settings></task>";
}

// The first task waits at the gate; the others run the double's (nothing).
tWorkerSetup gatedSetup(Gate& gate) {
    tWorkerSetup setup;
    setup.work = [&gate](VellmixBackgroundWorker* w, tBackgroundTask* task) {
        if (task == allTasks(*w).front())
            gate.wait();
        return true;
    };
    return setup;
}

// Stops the worker while its first task waits at the gate: the stop is
// asked for before the gate opens, so no task behind it runs.
std::string stopWhileFirstRuns(VellmixBackgroundWorker& worker, Gate& gate) {
    EXPECT_TRUE(waitFor([&] { return gate.waiters() == 1; }));
    std::string text;
    std::thread stopper([&] { text = worker.stopProcessing(); });
    EXPECT_TRUE(waitFor([&] { return stopAsked(worker); }));
    gate.open();
    stopper.join();
    return text;
}

TEST(WorkerQueue, SavedTextRoundTripsAndUnknownWordsAreSkipped) {
    const std::string analysis =
        taskText("analyzesong", "/music/a b.flac", "", "<nbstripes>300</nbstripes>");
    const std::string conversion = taskText("convertsong", "/music/in.flac", "/music/out.mp3", "");
    const std::string download = taskText("genericdownload", "http://127.0.0.1:1/x.zip", "/s/vinylcontrol/", "");
    const std::string saved = taskText("burncd", "/music/first.aif", "", "") +
                              taskText("AnalyzeSong", "/music/ignored.mp3", "", "") + analysis +
                              taskText("mystery", "/x", "", "") + "<TASK><TYPE>convertsong</TYPE><SRC>/music/in.flac"
                              "</SRC><DST>/music/out.mp3</DST><SETTINGS></SETTINGS></TASK>" +
                              download;
    Gate gate;
    VellmixBackgroundWorker worker(saved, gatedSetup(gate));
    const std::vector<tBackgroundTask*> tasks = allTasks(worker);
    ASSERT_EQ(tasks.size(), 4u) << "AnalyzeSong and mystery add nothing";
    EXPECT_EQ(tasks[0]->kind, TASK_BURNCD);
    EXPECT_EQ(tasks[1]->kind, TASK_ANALYZESONG);
    EXPECT_EQ(tasks[1]->settings, "<nbstripes>300</nbstripes>");
    EXPECT_EQ(tasks[3]->getDestination(), "/s/vinylcontrol/");
    EXPECT_EQ(worker.getNextTask(TASK_CONVERTSONG, nullptr), tasks[2]);
    EXPECT_EQ(worker.getNextTask(TASK_CONVERTSONG, tasks[2]), nullptr);
    EXPECT_EQ(worker.getNextTask(TASK_ANALYZESONG, tasks[0]), tasks[1]);

    // The tasks behind the running one come back exactly as they were given
    // (the upper-case element names in the lower-case form).
    EXPECT_EQ(stopWhileFirstRuns(worker, gate), analysis + conversion + download);
    EXPECT_TRUE(tasks[0]->done);
    EXPECT_FALSE(tasks[1]->done) << "nothing ran after the stop";
    // Stopped: a task added now waits for the next run.
    worker.addTask(TASK_BURNCD, "/x.aif", "", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(allTasks(worker).back()->done);
}

TEST(WorkerQueue, EmptyAndForeignSavedTextsAddNothing) {
    for (const char* text : {"", "<task></task>", "not task text", "<task><type></type></task>"}) {
        VellmixBackgroundWorker worker(text);
        EXPECT_TRUE(allTasks(worker).empty()) << text;
        EXPECT_EQ(worker.getProgress(), 1.0);
        EXPECT_EQ(worker.getMessage(), "");
        EXPECT_EQ(worker.stopProcessing(), "");
    }
}

TEST(WorkerQueue, ProgressCountsTheRunningTasksShareThenStartsAgain) {
    Gate gate;
    std::atomic<bool> secondReady{false};
    tWorkerSetup setup;
    setup.work = [&](VellmixBackgroundWorker*, tBackgroundTask* task) {
        if (task->source == "second") {
            task->setStatusText("Working on the second");
            task->progress = 0.5;
            secondReady = true;
            gate.wait();
        }
        if (task->source == "third")
            task->fail("The third broke");
        return true;
    };
    VellmixBackgroundWorker worker("", setup);
    EXPECT_EQ(worker.getProgress(), 1.0) << "nothing added";
    worker.addTask(TASK_BURNCD, "first", "", "");
    worker.addTask(TASK_BURNCD, "second", "", "");
    worker.addTask(TASK_BURNCD, "third", "", "");
    ASSERT_TRUE(waitFor([&] { return secondReady.load(); }));
    EXPECT_DOUBLE_EQ(worker.getProgress(), 1.0 / 3.0 + 0.5 / 3.0);
    EXPECT_EQ(worker.getMessage(), "Working on the second");
    gate.open();
    ASSERT_TRUE(waitFor([&] { return allDone(worker); }));
    // The worker counts a task done after its callback: wait for the count too.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::recursive_mutex> l(worker.lock);
        return worker.doneCount == 3 && worker.threadHandle == nullptr;
    }));
    EXPECT_EQ(worker.getMessage(), "The third broke") << "the current task failed";
    EXPECT_EQ(worker.getProgress(), 1.0);  // and the counters start again
    EXPECT_EQ(worker.getMessage(), "") << "nothing added since the reset";
    EXPECT_EQ(worker.getProgress(), 1.0);
    // A new task gets a new thread.
    worker.addTask(TASK_BURNCD, "fourth", "", "");
    EXPECT_TRUE(waitFor([&] { return allDone(worker); }));
}

TEST(WorkerQueue, PictureConversionFailsAtOnceWithoutText) {
    struct Seen {
        std::atomic<bool> called{false};
        bool done = false, failed = false;
        std::string error = "unset";
    } seen;
    tWorkerSetup setup;
    setup.callbackArgument = &seen;
    setup.callback = [](tBackgroundTask* task, void* argument) {
        Seen* s = static_cast<Seen*>(argument);
        s->done = task->done;
        s->failed = task->failed;
        s->error = task->getErrorText();
        s->called = true;
    };
    VellmixBackgroundWorker worker("", setup);
    worker.addTask(TASK_CONVERTPICTURE, "/pictures/a.png", "/pictures/b.jpg", "");
    ASSERT_TRUE(waitFor([&] { return seen.called.load(); }));
    EXPECT_TRUE(seen.done);
    EXPECT_TRUE(seen.failed);
    EXPECT_EQ(seen.error, "");
    EXPECT_EQ(worker.getNextTask(TASK_CONVERTPICTURE, nullptr)->progress.load(), 1.0);
}

TEST(WorkerQueue, CardDataOfASavedPurchaseGoesToTheSecretStoreButNeverTheSecurityCode) {
    const std::string form = "<PURCHASE_EMAIL>dj@example.org</PURCHASE_EMAIL>"
                             "<PURCHASE_CREDITCARDNUMBER>4111111111111111</PURCHASE_CREDITCARDNUMBER>"
                             "<PURCHASE_CREDITEXPIREMONTH>07</PURCHASE_CREDITEXPIREMONTH>"
                             "<purchase_creditexpireyear>2029</purchase_creditexpireyear>"
                             "<PURCHASE_CCV>123</PURCHASE_CCV>";
    MemorySecrets secrets;
    std::string saved;
    {
        Gate gate;
        tWorkerSetup setup = gatedSetup(gate);
        setup.secrets = &secrets;
        VellmixBackgroundWorker worker(taskText("burncd", "/a.aif", "", ""), setup);
        worker.addTask(TASK_MOVIORADOWNLOAD, "<ID>42:7</ID>", "/music/Purchased Songs", form);
        worker.addTask(TASK_CONVERTSONG, "/in.flac", "/out.mp3", "");
        saved = stopWhileFirstRuns(worker, gate);
    }
    for (const char* secret : {"4111111111111111", "2029", ">07<", "123", "CREDIT", "CCV"})
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret << " in " << saved;
    EXPECT_NE(saved.find("<PURCHASE_EMAIL>dj@example.org</PURCHASE_EMAIL>"), std::string::npos);
    EXPECT_EQ(secrets.values.size(), 3u);
    EXPECT_EQ(secrets.get(VellmixBackgroundWorker::secretKey(0, "PURCHASE_CREDITCARDNUMBER")), "4111111111111111");
    EXPECT_EQ(secrets.get(VellmixBackgroundWorker::secretKey(0, "PURCHASE_CREDITEXPIREYEAR")), "2029");

    // The next start gives the purchase its card data back and empties the store.
    Gate gate;
    tWorkerSetup setup = gatedSetup(gate);
    setup.secrets = &secrets;
    VellmixBackgroundWorker worker(saved, setup);
    tBackgroundTask* purchase = worker.getNextTask(TASK_MOVIORADOWNLOAD, nullptr);
    ASSERT_NE(purchase, nullptr);
    EXPECT_NE(purchase->settings.find("<PURCHASE_CREDITCARDNUMBER>4111111111111111</PURCHASE_CREDITCARDNUMBER>"),
              std::string::npos);
    EXPECT_NE(purchase->settings.find("<PURCHASE_CREDITEXPIREMONTH>07</PURCHASE_CREDITEXPIREMONTH>"),
              std::string::npos);
    EXPECT_EQ(purchase->settings.find("CCV"), std::string::npos) << "the security code was never kept";
    EXPECT_TRUE(secrets.values.empty());
    gate.open();
}

} // namespace
