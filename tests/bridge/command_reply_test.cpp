/*
 * Checks that a CommandReply hands exactly one outcome to its callback. Destroyed unanswered, it
 * delivers a rejection with kUnansweredDescription. After a move, it delivers the single answer. A
 * second answer aborts debug builds.
 */
#include "bridge/command_reply.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

TEST(CommandReply, AnUnansweredReplyRejectsWhenDestroyed) {
  std::vector<CommandReply::Outcome> outcomes;
  { CommandReply reply([&](CommandReply::Outcome o) { outcomes.push_back(std::move(o)); }); }
  // The reply left scope without an answer, so its destructor rejected it once.
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Error>(outcomes[0]));
  EXPECT_EQ(std::get<Error>(outcomes[0]).description(), CommandReply::kUnansweredDescription);
}

TEST(CommandReply, AnswersOnceThroughMoves) {
  std::vector<CommandReply::Outcome> outcomes;
  CommandReply first([&](CommandReply::Outcome o) { outcomes.push_back(std::move(o)); });
  CommandReply second = std::move(first);
  std::move(second).resolve(5);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(std::get<Json>(outcomes[0]), 5);
}

#ifndef NDEBUG
TEST(CommandReplyDeathTest, ASecondAnswerIsCaughtInDebugBuilds) {
  EXPECT_DEATH(
      {
        CommandReply reply([](CommandReply::Outcome) {});
        std::move(reply).resolve(true);
        std::move(reply).reject(bridgeError(1, "again"));
      },
      "answered twice");
}
#endif

}  // namespace
}  // namespace omra
