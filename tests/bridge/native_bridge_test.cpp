/*
 * Exercises NativeBridge from end to end. Each test feeds it page messages through receive, then
 * reads the scripts it posts back to a RecordingPage and the text of its log file. The fixture
 * builds a bridge over a temporary home, an EventLoop and a VirtualScheduler. Each send drives the
 * loop until callsInFlight reaches zero, so every answer is already in page_->scripts when the
 * assertions run. Several tests replace bridge_ over the same home to check what the next start
 * reads back.
 */
#include "bridge/native_bridge.h"

#include <gtest/gtest.h>

#include "base/event_loop.h"
#include "base/virtual_scheduler.h"
#include "config/subscription_address.h"
#include "controller/live_stats.h"
#include "support/recording_page.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using test::RecordingPage;

class NativeBridgeTest : public ::testing::Test {
 protected:
  NativeBridgeTest() {
    // The profile paths must be set before the bridge is built, because its constructor takes the
    // profile; resources sits inside the empty home.
    profile_.home = home_.path();
    profile_.resources = home_ / "resources";
    // Nothing in this fixture runs the VirtualScheduler it hands over, so any delayed work the
    // bridge schedules stays pending here.
    bridge_ = std::make_unique<NativeBridge>(profile_, loop_, std::make_shared<VirtualScheduler>());
    // Without a page host the bridge has nowhere to post its resolve and reject scripts.
    bridge_->setPageHost(page_);
  }

  // Sends one "nativeBridge" message from the shell page and runs the loop
  // until every call is answered.
  void send(const Json& body, FrameInfo frame = {true, "vezevure://app/native-shell.html", "vezevure", "app"},
            const std::string& handler = "nativeBridge") {
    // The default frame is the shell page in the main frame, which isTrustedBridgeMessage accepts;
    // tests pass another frame or handler to reach the rejection paths.
    bridge_->receive({handler, body, frame});
    // The ten-second cap ends the wait if a call never completes, so such a test fails on its
    // script count instead of hanging.
    loop_.runUntil([&] { return bridge_->callsInFlight() == 0; }, std::chrono::seconds(10));
  }

  std::string logText() const { return test::readText(bridge_->locations().logURL); }

  test::TempDir home_;
  PlatformProfile profile_;
  EventLoop loop_;
  // Held through a shared pointer so a test can release the page and check how the bridge behaves
  // once it is gone.
  std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
  std::unique_ptr<NativeBridge> bridge_;
};

// Checks that a script is exactly the resolve wrapper for `id` followed by a JSON value and ");",
// then parses that value. For example, window.__nativeBridgeResolve &&
// window.__nativeBridgeResolve("a", true); gives true.
Json resolvedValue(const std::string& script, const std::string& id) {
  const std::string prefix = "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"" + id + "\", ";
  // An rfind at position 0 is a starts-with test.
  EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
  EXPECT_EQ(script.substr(script.size() - 2), ");");
  // Takes what lies between the prefix and the two closing characters ");".
  return Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
}

TEST_F(NativeBridgeTest, BootstrapCarriesTheNineKeys) {
  send({{"id", "a"}, {"name", "getBootstrap"}});
  ASSERT_EQ(page_->scripts.size(), 1u);
  const Json value = resolvedValue(page_->scripts[0], "a");
  // Checking the count as well as each key catches any extra key added to the bootstrap; settings
  // must likewise hold exactly nine entries.
  EXPECT_EQ(value.size(), 9u);
  EXPECT_EQ(value["api"], "native-api://current");
  EXPECT_EQ(value["version"], "5.3.2");  // no bundle information in this resources directory
  EXPECT_EQ(value["build"], "0");
  EXPECT_EQ(value["httpProxyPort"], 34210);
  EXPECT_EQ(value["socks5ProxyPort"], 34211);
  EXPECT_EQ(value["localApiPort"], 34212);
  EXPECT_EQ(value["hasCachedSubscription"], false);
  EXPECT_TRUE(value["proxyDesktop"].is_string());
  EXPECT_EQ(value["settings"].size(), 9u);
}

// An address cached by one bridge is seen by the next bridge built over the same home, and it is
// read back with a flag query parameter appended.
TEST_F(NativeBridgeTest, AddressOnRecordIsReadBackAtTheNextStart) {
  auto url = boost::urls::url("https://api.omra.example/s/abc123");
  ASSERT_TRUE(bridge_->subscriptionSource().cacheSubscriptionURL(url));
  // The new bridge is constructed before the assignment destroys the old one, so both briefly
  // share the home.
  bridge_ = std::make_unique<NativeBridge>(profile_, loop_, std::make_shared<VirtualScheduler>());
  bridge_->setPageHost(page_);
  send({{"id", "b"}, {"name", "getBootstrap"}});
  EXPECT_EQ(resolvedValue(page_->scripts.at(0), "b")["hasCachedSubscription"], true);
  EXPECT_EQ(bridge_->subscriptionSource().cachedSubscriptionURL(),
            "https://api.omra.example/s/abc123?flag=clash.meta");
}

TEST_F(NativeBridgeTest, ConfigPayloadRepeatsTheTrimmedLastNode) {
  send({{"id", "c"}, {"name", "getConfig"}});
  Json value = resolvedValue(page_->scripts.at(0), "c");
  EXPECT_EQ(value["platform"], "darwin");
  EXPECT_EQ(value["localApiUrl"], "http://127.0.0.1:34212");
  EXPECT_EQ(value["mode"], "rule");
  // With no node saved, the node keys are absent rather than empty.
  EXPECT_FALSE(value.contains("nodeName"));

  // The leading spaces and the trailing newline must be stripped, while the inner space is kept.
  bridge_->settings().writeSetting("lastSelectedProxyName", "  香港 01\n");
  bridge_ = std::make_unique<NativeBridge>(profile_, loop_, std::make_shared<VirtualScheduler>());
  bridge_->setPageHost(page_);
  send({{"id", "d"}, {"name", "getConfig"}});
  // The page outlived the rebuild, so the first answer is still at index 0 and this one is at
  // index 1.
  value = resolvedValue(page_->scripts.at(1), "d");
  for (const char* key : {"nodeName", "proxyName", "currentProxyName", "selectedProxy", "currentNode"})
    EXPECT_EQ(value[key], "香港 01") << key;
}

// None of these carries a string id: the first is an array, the second has a numeric id and the
// third has no id. None gets an answer and none is logged as a call.
TEST_F(NativeBridgeTest, MalformedEnvelopesGetNoAnswerAndNoLog) {
  send(Json::array({"id", "getConfig"}));
  send({{"id", 7}, {"name", "getConfig"}});
  send({{"name", "getConfig"}});
  EXPECT_TRUE(page_->scripts.empty());
  EXPECT_EQ(logText().find("native.bridge.call"), std::string::npos);
}

// Here the string id is present, so the bridge can answer; a missing or non-string name is
// rejected with a fixed message and is not logged as a call.
TEST_F(NativeBridgeTest, ACallWithAnIdButNoCommandNameIsRejected) {
  send({{"id", "x"}});
  send({{"id", "y"}, {"name", 3}});
  EXPECT_EQ(page_->scripts,
            (std::vector<std::string>{
                R"(window.__nativeBridgeReject && window.__nativeBridgeReject("x", "message names no command");)",
                R"(window.__nativeBridgeReject && window.__nativeBridgeReject("y", "message names no command");)"}));
  EXPECT_EQ(logText().find("native.bridge.call"), std::string::npos);
}

// The first message comes from a sub-frame and the second from an https origin on the log handler.
// Both are logged as rejected, and the page's log text is not written.
TEST_F(NativeBridgeTest, UntrustedFramesAreLoggedAndNotAnswered) {
  send({{"id", "a"}, {"name", "getConfig"}}, {false, "vezevure://app/native-shell.html", "vezevure", "app"});
  send("page log line", {true, "https://evil.example/native-shell.html", "https", "evil.example"}, "nativeLog");
  EXPECT_TRUE(page_->scripts.empty());
  const std::string log = logText();
  EXPECT_NE(log.find("native.bridge.rejected: untrusted-frame\n"), std::string::npos);
  EXPECT_EQ(log.find("page log line"), std::string::npos);
  EXPECT_EQ(log.find("native.bridge.call"), std::string::npos);
}

// Command lookup is case sensitive. An unknown name resolves to false but is still logged as a
// call.
TEST_F(NativeBridgeTest, UnknownAndMiscasedCommandsResolveFalse) {
  send({{"id", "u"}, {"name", "noSuchCommand"}});
  send({{"id", "g"}, {"name", "GetConfig"}});
  ASSERT_EQ(page_->scripts.size(), 2u);
  EXPECT_EQ(resolvedValue(page_->scripts[0], "u"), false);
  EXPECT_EQ(resolvedValue(page_->scripts[1], "g"), false);
  const std::string log = logText();
  EXPECT_NE(log.find("native.bridge.call: noSuchCommand\n"), std::string::npos);
  EXPECT_NE(log.find("native.bridge.call: GetConfig\n"), std::string::npos);
}

// pageReady resolves true even with no handler set and even when args is not an array. The handler
// counts two because it is set only after p0.
TEST_F(NativeBridgeTest, PageReadyCallsTheHandlerEveryTimeAndResolvesTrue) {
  send({{"id", "p0"}, {"name", "pageReady"}});  // no handler yet
  int calls = 0;
  bridge_->setPageReadyHandler([&] { ++calls; });
  send({{"id", "p1"}, {"name", "pageReady"}, {"args", "not an array"}});
  send({{"id", "p2"}, {"name", "pageReady"}});
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(page_->scripts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(resolvedValue(page_->scripts[i], "p" + std::to_string(i)), true);
}

// Each of these is rejected with the same message: no argument, an empty string, a number, 8193
// characters and 8192 characters.
TEST_F(NativeBridgeTest, MakeQRCodeAnswersWithAnImageOrRejectsWithoutLogging) {
  for (const Json& args : {Json::array(), Json::array({""}), Json::array({42}),
                           Json::array({std::string(8193, 'a')}),
                           Json::array({std::string(8192, 'a')})}) {  // attempted, but no code holds that much
    page_->scripts.clear();
    send({{"id", "q"}, {"name", "makeQRCode"}, {"args", args}});
    ASSERT_EQ(page_->scripts.size(), 1u);
    EXPECT_EQ(page_->scripts[0],
              "window.__nativeBridgeReject && window.__nativeBridgeReject(\"q\", \"unable to create payment QR code\");");
  }
  page_->scripts.clear();
  send({{"id", "ok"}, {"name", "makeQRCode"}, {"args", {"https://pay.example/o/1"}}});
  ASSERT_EQ(page_->scripts.size(), 1u);
  // A successful answer is a PNG data URL.
  EXPECT_EQ(resolvedValue(page_->scripts[0], "ok").get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  // Neither the successes nor the failures name makeQRCode in the log.
  EXPECT_EQ(logText().find("makeQRCode"), std::string::npos);
}

// While disconnected, the answer is all zeros, nothing is logged and no statistics session is
// started.
TEST_F(NativeBridgeTest, LiveStatsWhileDisconnectedAnswerWithoutLoggingAndARestoredConnectionStartsASession) {
  send({{"id", "s"}, {"name", "getLiveStats"}});
  ASSERT_EQ(page_->scripts.size(), 1u);
  EXPECT_EQ(resolvedValue(page_->scripts[0], "s"),
            Json({{"connected", false}, {"durationSeconds", 0}, {"downloadBytesPerSecond", 0},
                  {"uploadBytesPerSecond", 0}, {"latencyMs", 0}}));
  EXPECT_EQ(logText().find("getLiveStats"), std::string::npos);
  EXPECT_FALSE(bridge_->liveStats().state().connectedAt.has_value());

  // Connected when the program last ran: the statistics session starts with it.
  bridge_->settings().writeSetting("proxyEnabled", true);
  // The bridge reads proxyEnabled at construction, so the session starts without any page call.
  bridge_ = std::make_unique<NativeBridge>(profile_, loop_, std::make_shared<VirtualScheduler>());
  EXPECT_TRUE(bridge_->liveStats().state().connectedAt.has_value());
}

// With the page gone the call still completes and is logged; only the answer is dropped.
TEST_F(NativeBridgeTest, AnswersAreDroppedWhenThePageIsGone) {
  page_.reset();
  send({{"id", "a"}, {"name", "getSettings"}});
  EXPECT_EQ(bridge_->callsInFlight(), 0u);
  EXPECT_NE(logText().find("native.bridge.call: getSettings"), std::string::npos);
}

TEST_F(NativeBridgeTest, NativeLogRecordsReachTheLog) {
  // A log record is an object with a message and a level. It gets no answer, and its message is
  // written after a bracketed prefix.
  send({{"message", "page says hello"}, {"level", "info"}}, {true, "vezevure://app/native-shell.html", "vezevure", "app"},
       "nativeLog");
  EXPECT_TRUE(page_->scripts.empty());
  EXPECT_NE(logText().find("] page says hello\n"), std::string::npos);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// After shutdown, calls are rejected with a fixed message instead of running.
TEST_F(NativeBridgeTest, NoCommandRunsOnceShutdownBegan) {
  bridge_->shutdown();
  send({{"id", "late"}, {"name", "getConfig"}});
  ASSERT_EQ(page_->scripts.size(), 1u);
  EXPECT_EQ(page_->scripts[0],
            R"(window.__nativeBridgeReject && window.__nativeBridgeReject("late", "the program is shutting down");)");
}

}  // namespace
}  // namespace omra
