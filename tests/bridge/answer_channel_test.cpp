/*
 * Tests how the answer channel delivers a command's answer to the page as a script. An answer
 * given on the loop's thread is delivered at once, and one given on another thread waits until
 * runPending. Answers reach the page in the order they were given, and each goes only to the page
 * that was set when its reply was made. Each test checks that callsInFlight falls back to zero
 * once every answer has been delivered.
 */
#include "bridge/answer_channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/event_loop.h"
#include "support/recording_page.h"

namespace omra {
namespace {

using test::RecordingPage;

// The fixture has one loop, a recording page, and a channel bound to that page before any reply is
// made.
struct AnswerChannelTest : ::testing::Test {
  EventLoop loop;
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  std::shared_ptr<AnswerChannel> answers = std::make_shared<AnswerChannel>(loop);
  AnswerChannelTest() { answers->setPage(page); }
};

TEST_F(AnswerChannelTest, AnAnswerGivenOnTheMainThreadReachesThePageAtOnce) {
  size_t seenInTheTask = 0;
  loop.post([&] {
    // Resolving inside a posted task happens on the loop's thread, so the script is already
    // recorded when the next line reads it.
    answers->replyFor("a").resolve(1);
    seenInTheTask = page->scripts.size();
  });
  loop.runPending();
  EXPECT_EQ(seenInTheTask, 1u);
  EXPECT_EQ(page->scripts, std::vector<std::string>{AnswerChannel::resolveScript("a", Json(1))});
  EXPECT_EQ(answers->callsInFlight(), 0u);
}

TEST_F(AnswerChannelTest, AnAnswerFromAnotherThreadWaitsForTheMainThread) {
  CommandReply reply = answers->replyFor("b");
  // Rejecting on a joined worker thread only queues the delivery, and nothing reaches the page
  // until the loop runs.
  std::thread([&] { std::move(reply).reject(Error("test", 1, "failed")); }).join();
  EXPECT_TRUE(page->scripts.empty());
  // The call still counts as in flight, because its answer has been given but not yet delivered.
  EXPECT_EQ(answers->callsInFlight(), 1u);
  loop.runPending();
  EXPECT_EQ(page->scripts, std::vector<std::string>{AnswerChannel::rejectScript("b", "failed")});
  EXPECT_EQ(answers->callsInFlight(), 0u);
}

TEST_F(AnswerChannelTest, AnswersKeepTheirOrderWhenAnEarlierOneStillWaits) {
  CommandReply first = answers->replyFor("first");
  CommandReply second = answers->replyFor("second");
  CommandReply third = answers->replyFor("third");
  loop.post([&] {
    // The worker's answer is queued while this task runs, so the second answer, given directly,
    // must wait behind it for the page to see first before second.
    std::thread([&] { std::move(first).resolve("from a worker"); }).join();  // queued behind this task
    std::move(second).resolve("on the main thread");                        // must not overtake it
  });
  loop.runPending();
  // With nothing queued, an answer on the main thread goes straight through again.
  loop.post([&] { std::move(third).resolve("later, nothing waiting"); });
  loop.runPending();
  EXPECT_EQ(page->scripts, (std::vector<std::string>{AnswerChannel::resolveScript("first", Json("from a worker")),
                                                     AnswerChannel::resolveScript("second", Json("on the main thread")),
                                                     AnswerChannel::resolveScript("third", Json("later, nothing waiting"))}));
  EXPECT_EQ(answers->callsInFlight(), 0u);
}

// A window that closed takes its page with it; the answers to its calls must
// not reach the next window's page, whose calls count their ids from 1 again.
TEST_F(AnswerChannelTest, AnAnswerGoesOnlyToThePageThatAsked) {
  // This reply is made before setPage, so it belongs to the first page, and it uses the same id as
  // the next page's call.
  CommandReply toTheFirst = answers->replyFor("page-1");
  auto next = std::make_shared<RecordingPage>();
  answers->setPage(next);
  CommandReply toTheNext = answers->replyFor("page-1");
  page.reset();  // the first window has gone
  loop.post([&] {
    std::move(toTheFirst).resolve("for the first window");
    std::move(toTheNext).resolve("for the next window");
  });
  loop.runPending();
  // Only the next page's script appears, and the answer meant for the first page still leaves
  // callsInFlight at zero.
  EXPECT_EQ(next->scripts, std::vector<std::string>{AnswerChannel::resolveScript("page-1", Json("for the next window"))});
  EXPECT_EQ(answers->callsInFlight(), 0u);
}

}  // namespace
}  // namespace omra
