/*
 * Exercises the executors through their observable ordering and threading. The virtual scheduler
 * runs delayed work in simulated time and records each requested delay. The serial queue never
 * overlaps tasks, and the thread pool runs work off the test thread. The event loop keeps posting
 * order and knows when it is running. Tests that wait on pool threads post a quit task back to an
 * EventLoop, so run() on the test thread returns only after the work is done. Completion is
 * checked to be one-shot.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/completion.h"
#include "base/event_loop.h"
#include "base/serial_queue.h"
#include "base/thread_pool_scheduler.h"
#include "base/virtual_scheduler.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

TEST(VirtualScheduler, RunsDelayedTasksInTimeOrderAndRecordsDelays) {
  VirtualScheduler scheduler;
  const auto start = scheduler.now();
  std::vector<int> order;
  // Posted before the 1 s task, yet it must run last, because tasks run by due time, not posting
  // order.
  scheduler.postAfter(5s, [&] { order.push_back(5); });
  scheduler.postAfter(1s, [&] {
    order.push_back(1);
    // Posted from inside the task due at 1 s, this one falls due at 2 s, so advanceBy(2s) must run
    // it too; the expected order 0, 1, 2 depends on that.
    scheduler.postAfter(1s, [&] { order.push_back(2); });
  });
  scheduler.post([&] { order.push_back(0); });
  scheduler.advanceBy(2s);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(scheduler.now() - start, 2s);
  // Only the 5 s task is left, so runUntilIdle reports one task run and moves the clock to its due
  // time, 5 s after start.
  EXPECT_EQ(scheduler.runUntilIdle(), 1u);
  EXPECT_EQ(order.back(), 5);
  EXPECT_EQ(scheduler.now() - start, 5s);
  // Delays are recorded in request order, including the nested 1 s one; the plain post() adds no
  // entry.
  EXPECT_EQ(scheduler.delaysRequested(), (std::vector<Scheduler::Duration>{5s, 1s, 1s}));
}

TEST(VirtualScheduler, SleepAdvancesTimeAtOnce) {
  VirtualScheduler scheduler;
  const auto start = scheduler.now();
  // No real waiting happens: the virtual clock jumps by the whole 30 s.
  scheduler.sleepFor(30s);
  EXPECT_EQ(scheduler.now() - start, 30s);
  EXPECT_EQ(scheduler.sleepsRequested().size(), 1u);
}

TEST(SerialQueue, RunsTasksOneAtATimeInOrder) {
  SerialQueue queue("om.native.test");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 50; ++i) {
    queue.async([&, i] {
      // fetch_add returns the previous count, so a nonzero value means another task was running at
      // the same moment.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  // order is read below without a lock, relying on drain() having waited for every queued task.
  queue.drain();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPoolScheduler, RunsPostedTasksOnOtherThreads) {
  ThreadPoolScheduler scheduler(2);
  EventLoop loop;
  std::atomic<bool> otherThread{false};
  const auto self = std::this_thread::get_id();
  scheduler.post([&] {
    otherThread = std::this_thread::get_id() != self;
    // The quit is posted onto the loop rather than called from the pool thread, so quit() runs on
    // the loop's own thread.
    loop.post([&] { loop.quit(); });
  });
  loop.run();
  EXPECT_TRUE(otherThread);
}

TEST(ThreadPoolScheduler, RunsEveryDelayedTaskOnceWithSeveralWorkers) {
  ThreadPoolScheduler scheduler(4);
  EventLoop loop;
  std::atomic<int> ran{0};
  constexpr int kTasks = 300;
  for (int i = 0; i < kTasks; ++i) {
    // Delays cycle through 0 to 300 microseconds (50 × i % 7), so several tasks fall due together
    // and the four workers compete for them.
    scheduler.postAfter(std::chrono::microseconds(50 * (i % 7)), [&] {
      // fetch_add(1) + 1 is the new count, so only the task that makes it 300 posts the quit.
      if (ran.fetch_add(1) + 1 == kTasks) loop.post([&] { loop.quit(); });
    });
  }
  loop.run();
  EXPECT_EQ(ran.load(), kTasks);
}

TEST(EventLoop, RunsTasksPostedFromOtherThreadsInOrder) {
  EventLoop loop;
  std::vector<int> seen;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
  });
  producer.join();
  // The producer has finished before the loop runs, so runUntil only drains the 100 tasks; the 5 s
  // bound stops a hang.
  EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 100; }, 5s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(EventLoop, KnowsWhenItsOwnTasksAreRunning) {
  EventLoop loop;
  EventLoop other;
  std::vector<bool> inside;
  loop.post([&] {
    inside.push_back(loop.isCurrent());
    inside.push_back(other.isCurrent());
    other.post([&] { inside.push_back(other.isCurrent() && !loop.isCurrent()); });
    // While other drains its tasks inside loop's task, other is current and loop is not;
    // afterwards loop must be current again, giving the fourth true.
    other.runPending();  // a loop run from inside another's task
    inside.push_back(loop.isCurrent());
  });
  EXPECT_FALSE(loop.isCurrent());
  loop.runPending();
  EXPECT_EQ(inside, (std::vector<bool>{true, false, true, true}));
  bool onOtherThread = true;
  // Checked from a different thread, the loop is not current.
  std::thread([&] { onOtherThread = loop.isCurrent(); }).join();
  EXPECT_FALSE(onOtherThread);
  EXPECT_FALSE(loop.isCurrent());
}

TEST(Completion, IsCalledOnceAndConsumed) {
  int calls = 0;
  Completion<int> done([&](int v) { calls += v; });
  // Moving transfers the callback, and the moved-from Completion tests false.
  Completion<int> moved = std::move(done);
  EXPECT_FALSE(done);
  // The call needs an rvalue and consumes the callback, so moved tests false afterwards.
  std::move(moved)(3);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(moved);
}

#ifndef NDEBUG
// Only debug builds detect a second call, so this death test is compiled only when NDEBUG is
// unset.
TEST(CompletionDeathTest, ASecondCallIsCaughtInDebugBuilds) {
  EXPECT_DEATH(
      {
        Completion<> done([] {});
        std::move(done)();
        std::move(done)();
      },
      "called twice");
}
#endif

}  // namespace
}  // namespace omra
