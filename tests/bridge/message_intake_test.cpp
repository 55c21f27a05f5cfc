/*
 * Tests how a raw message body is decoded before the bridge sees it. Nesting past the limit is
 * refused, broken strings are repaired to U+FFFD, an unreadable body keeps only its id, and
 * topLevelMembers splits an object into raw member texts without parsing them. The last test feeds
 * two refused calls into a real NativeBridge. It checks that only the one from the shell frame is
 * answered, while both are logged.
 */
#include "bridge/message_intake.h"

#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/virtual_scheduler.h"
#include "bridge/native_bridge.h"
#include "support/recording_page.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

// Wraps inner in depth arrays, so nested(2) gives [[1]].
std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Builds a getConfig call with id c1 whose args text is inserted raw, adding the body object as
// one more level.
std::string call(const std::string& args) { return R"({"id":"c1","name":"getConfig","args":)" + args + "}"; }

TEST(MessageIntake, RefusesNestingPast64LevelsAndKeepsTheId) {
  // The body object is level 1, its "args" array level 2.
  const DecodedBody fits = decodeMessageBody(call(nested(63)));
  // 63 arrays plus the body object make 64 levels, the deepest that is accepted.
  EXPECT_FALSE(fits.rejection);
  EXPECT_EQ(fits.body["name"], "getConfig");

  // 64 arrays make 65 levels, and 50000 checks that a far deeper text gets the same refusal.
  for (size_t depth : {64u, 50000u}) {
    const DecodedBody deep = decodeMessageBody(call(nested(depth)));
    ASSERT_TRUE(deep.rejection) << depth;
    EXPECT_EQ(*deep.rejection, kMessageTooDeep);
    // Only the id survives, so the refusal can still be sent to the right call.
    EXPECT_EQ(deep.body, (Json{{"id", "c1"}}));
  }
  // Brackets inside strings do not count.
  EXPECT_FALSE(decodeMessageBody(call("[\"" + std::string(200, '[') + "\"]")).rejection);
  // Without a readable id nothing can be answered.
  EXPECT_TRUE(decodeMessageBody(nested(100)).body.is_null());
}

TEST(MessageIntake, RepairsStringsTheParserWouldRefuse) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"id":"a","name":"x","args":["\ud800"]})", "\xEF\xBF\xBD"},                // lone high surrogate
      {R"({"id":"a","name":"x","args":["\udc00z"]})", "\xEF\xBF\xBDz"},              // lone low surrogate
      {R"({"id":"a","name":"x","args":["\ud83d\udc4d"]})", "\xF0\x9F\x91\x8D"},      // a pair stays
      {"{\"id\":\"a\",\"name\":\"x\",\"args\":[\"\xC3\x28\"]}", "\xEF\xBF\xBD("},   // invalid UTF-8
      {"{\"id\":\"a\",\"name\":\"x\",\"args\":[\"a\tb\"]}", "a\tb"},                // raw control character
  };
  // A repaired string must then parse, so the rejection stays empty and the first argument holds
  // the repaired text.
  for (const auto& c : cases) {
    const DecodedBody decoded = decodeMessageBody(c.text);
    ASSERT_FALSE(decoded.rejection) << c.text;
    EXPECT_EQ(decoded.body["args"][0], c.expected) << c.text;
  }
  // Text that needs no repair comes back unchanged.
  EXPECT_EQ(repairJsonStrings(R"({"a":"plain"})"), R"({"a":"plain"})");
}

TEST(MessageIntake, AnUnreadableBodyKeepsItsIdWhenItHasOne) {
  const DecodedBody broken = decodeMessageBody(R"({"id":"k9","name":"getConfig","args":[1,}})");
  ASSERT_TRUE(broken.rejection);
  EXPECT_EQ(*broken.rejection, kMessageUnreadable);
  EXPECT_EQ(broken.body, (Json{{"id", "k9"}}));
  // A numeric id counts as no id, and plain text has none, so both give a null body.
  EXPECT_TRUE(decodeMessageBody(R"({"id":7,"name":)").body.is_null());
  EXPECT_TRUE(decodeMessageBody("not json").body.is_null());
}

TEST(MessageIntake, TopLevelMembersDelimitValuesWithoutParsingThem) {
  // The ] inside a string does not end the array, and the number is kept as its raw text.
  auto members = topLevelMembers(R"( {"handler":"nativeBridge", "body":{"x":[1,"]"]}, "n":-1.5e3 } )");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].second, "\"nativeBridge\"");
  EXPECT_EQ((*members)[1].second, R"({"x":[1,"]"]})");
  EXPECT_EQ((*members)[2].first, "n");
  EXPECT_EQ((*members)[2].second, "-1.5e3");
  // A broken member ends where its enclosing object closes.
  auto broken = topLevelMembers(R"({"handler":"nativeBridge","body":{"id":"b","args":[1,}})");
  ASSERT_TRUE(broken);
  // The value is cut at the brace that closes it, even though its contents do not parse.
  EXPECT_EQ((*broken)[1].second, R"({"id":"b","args":[1,})");
  // A top-level array, a missing closing brace and a missing colon all give no result.
  EXPECT_FALSE(topLevelMembers("[1]"));
  EXPECT_FALSE(topLevelMembers(R"({"a":1)"));
  EXPECT_FALSE(topLevelMembers(R"({"a" 1})"));
}

using test::RecordingPage;

TEST(MessageIntakeBridge, ARefusedCallIsRejectedOnceAndAnUntrustedOneNotAtAll) {
  test::TempDir home;
  PlatformProfile profile;
  profile.home = home.path();
  profile.resources = home / "resources";
  EventLoop loop;
  NativeBridge bridge(profile, loop, std::make_shared<VirtualScheduler>());
  auto page = std::make_shared<RecordingPage>();
  bridge.setPageHost(page);
  const FrameInfo shell{true, "vezevure://app/native-shell.html", "vezevure", "app"};

  // The deep call comes from the shell frame and carries its refusal with it into receive.
  DecodedBody deep = decodeMessageBody(call(nested(50000)));
  bridge.receive({"nativeBridge", deep.body, shell, deep.rejection});
  DecodedBody broken = decodeMessageBody(R"({"id":"c2","name":"getConfig","args":[}})");
  // The broken call comes from a frame that is not the shell, so it must not be answered even
  // though its id is known.
  bridge.receive({"nativeBridge", broken.body, {false, "https://evil.example/", "https", "evil.example"}, broken.rejection});
  loop.runUntil([&] { return bridge.callsInFlight() == 0; }, std::chrono::seconds(10));

  // Only one script reaches the page: the rejection of the deep call.
  ASSERT_EQ(page->scripts.size(), 1u);
  EXPECT_EQ(page->scripts[0], "window.__nativeBridgeReject && window.__nativeBridgeReject(\"c1\", \"" +
                                  std::string(kMessageTooDeep) + "\");");
  const std::string log = test::readText(bridge.locations().logURL);
  EXPECT_NE(log.find("native.bridge.rejected: message nested too deeply"), std::string::npos);
  // Both refusals are logged, the second under untrusted-frame.
  EXPECT_NE(log.find("native.bridge.rejected: untrusted-frame"), std::string::npos);
}

}  // namespace
}  // namespace omra
