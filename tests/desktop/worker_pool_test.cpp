// The worker pool and the hand-over to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <glib.h>

#include "runtime/main_thread.hpp"
#include "runtime/worker_pool.hpp"

namespace vantorel_vault_lib {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, ABlockedTaskDoesNotStarveTheNext) {
    WorkerPool pool(8);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 4; ++i) pool.spawn([released] { released.wait(); });  // four long encryptions
    std::promise<int> quick;
    pool.spawn([&quick] { quick.set_value(7); });  // a file-size query
    auto answer = quick.get_future();
    EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
    release.set_value();
    EXPECT_EQ(answer.get(), 7);
}

TEST(WorkerPool, ATaskThatThrowsLeavesThePoolWorking) {
    WorkerPool pool(2);
    pool.spawn([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    pool.spawn([&after] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, DestructionRunsQueuedTasks) {
    std::atomic<int> done{0};
    {
        WorkerPool pool(1);
        for (int i = 0; i < 20; ++i) pool.spawn([&done] { ++done; });
    }
    EXPECT_EQ(done.load(), 20);
}

TEST(MainThread, WorkRunsOnTheLoopThreadAndComesBack) {
    mark_main_thread();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const auto main_id = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on;
    std::optional<int> thrown = 1;
    std::thread worker([&] {
        ran_on = call_on_main_thread([] { return std::this_thread::get_id(); });
        // A task that throws is reported as not run, and the loop goes on.
        thrown = call_on_main_thread([]() -> int { throw std::runtime_error("boom"); });
        run_on_main_thread([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    ASSERT_TRUE(ran_on.has_value());
    EXPECT_EQ(*ran_on, main_id);
    EXPECT_FALSE(thrown.has_value());
    EXPECT_EQ(call_on_main_thread([] { return 5; }), 5);  // on the main thread itself: at once
}

TEST(MainThread, ADroppedTaskIsReportedNotRun) {
    mark_main_thread();
    std::atomic<bool> ran{false};
    std::promise<bool> result;
    std::thread worker([&] { result.set_value(run_on_main_thread([&ran] { ran = true; })); });
    std::this_thread::sleep_for(100ms);  // the task waits for a loop that never turns
    close_main_thread();
    worker.join();
    EXPECT_FALSE(result.get_future().get());
    EXPECT_FALSE(ran.load());
    // Once closed, later hand-overs fail at once.
    std::thread late([] { EXPECT_FALSE(call_on_main_thread([] { return 1; }).has_value()); });
    late.join();
    EXPECT_STREQ(kMainThreadCommunicationError, "Main thread communication error");
    mark_main_thread();
}

}  // namespace
}  // namespace vantorel_vault_lib
