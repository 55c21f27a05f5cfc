// The subscription update against an HTTPS server on loopback, real files in
// a temporary home, the stand-in core (its check, and the core itself on the
// system's ports), and virtual time for the waits between attempts.
#include "config/subscription_update.h"

#include <gtest/gtest.h>

#include "config/subscription_retry.h"
#include "config_world.h"

namespace omra {
namespace {

using test::ConfigWorld;
using test::SubscriptionServer;
using Answer = SubscriptionServer::Answer;

// Converts seconds given as doubles to the scheduler's duration. duration_cast truncates toward
// zero, so 0.5 becomes 500 ms. The result is compared with the waits the virtual scheduler was
// asked for.
std::vector<Scheduler::Duration> seconds(std::initializer_list<double> values) {
  std::vector<Scheduler::Duration> out;
  for (double v : values) out.push_back(std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(v)));
  return out;
}

// A configuration of an earlier update, as files (contents do not matter here).
void installEarlierConfiguration(ConfigWorld& world) {
  // Fills four of the five files that configurationFiles checks, so a later comparison would catch
  // any of them being rewritten or removed. The raw copy uses writeProtectedData, the two
  // configurations use writeProtectedString, and the runtime file is plain text.
  world.storage.writeProtectedData("earlier raw\n", world.locations.protectedRawConfigURL);
  world.storage.writeProtectedString("earlier config\n", world.locations.protectedConfigURL);
  world.storage.writeProtectedString("earlier config\n", world.locations.lastGoodProtectedConfigURL);
  test::writeText(world.locations.configYamlURL, "earlier runtime\n");
}

// Each argument must fail with code 1 before any request is made. The four cases share one world,
// so the source's record persists across them.
TEST(SubscriptionUpdate, WithoutAnAllowedSourceNothingIsRequested) {
  ConfigWorld world(ConfigWorld::Time::Virtual);
  // No argument and nothing on record; a host that is neither the service's nor on record; not text.
  for (const Json& args : {Json::array(), Json::array({""}), Json::array({"https://elsewhere.example.com/s/abc"}),
                           Json::array({42})}) {
    auto result = world.updateSubscription(args);
    ASSERT_FALSE(result.ok()) << args;
    EXPECT_EQ(result.error().code(), 1) << args;
    EXPECT_EQ(result.error().description(), "subscription source is unavailable");
  }
  // No case reached the server at all, not even a first attempt.
  EXPECT_TRUE(world.server.seen().empty());
  // One unavailable-source log line per case, four in all.
  EXPECT_EQ(world.log.matching("native.subscription.source.unavailable").size(), 4u);
}

TEST(SubscriptionUpdate, TransientAnswersAreTriedThreeTimesThenEndWithCode70) {
  // A fresh world each iteration, so the server's request list, the scheduler's recorded delays
  // and the log all start empty.
  for (const bool earlier : {true, false}) {
    ConfigWorld world(ConfigWorld::Time::Virtual);
    if (earlier) installEarlierConfiguration(world);
    const auto before = world.configurationFiles();
    // The single 503 answer repeats, so every attempt is transient.
    world.server.answer({{503, "busy", {}}});
    auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), 70);
    // The message depends only on whether an earlier configuration exists. The code is 70 either
    // way.
    EXPECT_EQ(result.error().description(), earlier ? "network is unstable; existing routes were kept"
                                                    : "subscription service is temporarily unavailable");
    // Three requests: the first attempt and two retries.
    EXPECT_EQ(world.server.seen().size(), 3u);
    EXPECT_EQ(world.log.matching("native.subscription."),
              (std::vector<std::string>{"native.subscription.retry.transient: 1/3",
                                        "native.subscription.retry.transient: 2/3",
                                        "native.subscription.transient.exhausted"}));
    // Two waits fall between three attempts, 1 s and then 2 s. No wait follows the last attempt.
    EXPECT_EQ(world.virtualTime->delaysRequested(), seconds({1, 2}));
    EXPECT_EQ(world.configurationFiles(), before);
  }
}

// First a 503 with " 30 " (spaces allowed) waits 5 s, the cap. Then a 429 with "0.1" waits 0.5 s,
// so a shorter value is raised. Then the 404 is not retried and ends the update with its status.
TEST(SubscriptionUpdate, RetryAfterIsHonouredUpToFiveSeconds) {
  ConfigWorld world(ConfigWorld::Time::Virtual);
  world.server.answer({{503, "", {{"Retry-After", " 30 "}}}, {429, "", {{"Retry-After", "0.1"}}}, {404, "", {}}});
  auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 404);
  EXPECT_EQ(world.virtualTime->delaysRequested(), seconds({5, 0.5}));
  EXPECT_EQ(world.server.seen().size(), 3u);
}

// A hostile server's "Retry-After" of 60,000 digits: answered as absent.
TEST(SubscriptionUpdate, AHugeRetryAfterCountsAsAbsent) {
  ConfigWorld world(ConfigWorld::Time::Virtual);
  // A Retry-After of 60,000 nines gives the same first wait, 1 s, as a 503 with no header at all.
  world.server.answer({{503, "", {{"Retry-After", std::string(60000, '9')}}}, {404, "", {}}});
  auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 404);
  EXPECT_EQ(world.virtualTime->delaysRequested(), seconds({1}));
}

TEST(SubscriptionUpdate, TransportFailuresAreTriedThreeTimes) {
  ConfigWorld world(ConfigWorld::Time::Virtual);
  // With the server stopped, every attempt fails in the transport. The retry log lines and the
  // final code 70 differ from the transient case only in their log prefix.
  world.server.stop();  // the connection is refused
  auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 70);
  EXPECT_EQ(world.log.matching("native.subscription."),
            (std::vector<std::string>{"native.subscription.retry.transport: 1/3",
                                      "native.subscription.retry.transport: 2/3",
                                      "native.subscription.transport.exhausted"}));
  // Transport failures follow the same 1 s, 2 s backoff as transient statuses.
  EXPECT_EQ(world.virtualTime->delaysRequested(), seconds({1, 2}));
}

TEST(SubscriptionUpdate, RefusedAnswersAreNotRetriedAndRejectWithTheirStatus) {
  struct Case {
    int status;
    std::string body;
  };
  // Two of these cases are not error statuses: a 410 with an empty body, and a 200 with an empty
  // body. Every case is rejected with its own status as the code, after exactly one request and no
  // wait.
  for (const Case& c : {Case{403, "forbidden"}, Case{404, "missing"}, Case{410, ""}, Case{200, ""}}) {
    ConfigWorld world(ConfigWorld::Time::Virtual);
    world.server.answer({{c.status, c.body, {}}});
    auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
    ASSERT_FALSE(result.ok()) << c.status;
    EXPECT_EQ(result.error().code(), c.status);
    EXPECT_EQ(result.error().description(), "subscription request was rejected");
    EXPECT_EQ(world.server.seen().size(), 1u) << c.status;
    EXPECT_TRUE(world.virtualTime->delaysRequested().empty()) << c.status;
    EXPECT_EQ(world.log.matching("native.subscription."), std::vector<std::string>{"native.subscription.rejected"});
  }
}

TEST(SubscriptionUpdate, APlainHttpAddressIsFetchedFromTheHttpsBaseAsTheCoreFormat) {
  ConfigWorld world(ConfigWorld::Time::Virtual);
  const auto started = std::chrono::system_clock::now();
  // A plain-HTTP address on another host and port. The request still goes to the service's HTTPS
  // host, and only the token survives from the original query.
  auto result = world.updateSubscription(
      Json::array({"http://panel.elsewhere.example:8080/api/v1/client/getConfig?token=abc&FLAG=v2&_omra_refresh=1"}));
  ASSERT_FALSE(result.ok());
  // The server has no script here, so it answers every request with 404.
  EXPECT_EQ(result.error().code(), 404);  // the server's default answer
  const auto seen = world.server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/client/subscribe");
  EXPECT_EQ(seen[0].params.count("token"), 1u);
  EXPECT_EQ(seen[0].params.find("token")->second, "abc");
  // The uppercase FLAG parameter is dropped. A lowercase flag=clash.meta asks for the core's
  // format instead.
  EXPECT_EQ(seen[0].params.count("FLAG"), 0u);
  ASSERT_EQ(seen[0].params.count("flag"), 1u);
  EXPECT_EQ(seen[0].params.find("flag")->second, "clash.meta");
  ASSERT_EQ(seen[0].params.count("_omra_refresh"), 1u);
  // The given _omra_refresh=1 is replaced by the current time in epoch seconds. It is accepted if
  // it falls within 60 s after the test started.
  const long long refresh = std::stoll(seen[0].params.find("_omra_refresh")->second);
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count();
  EXPECT_GE(refresh, now);
  EXPECT_LE(refresh, now + 60);
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("User-Agent"), "clash.meta");
  EXPECT_EQ(header("Cache-Control"), "no-cache");
  EXPECT_EQ(header("Pragma"), "no-cache");
  EXPECT_EQ(header("Host"), "api.omra.example");
}

TEST(SubscriptionUpdate, ABodyThatCannotBecomeTheConfigurationChangesNothing) {
  struct Case {
    std::string body;
    int code;
    std::string description;
  };
  // Replaces exactly the 10 characters "port: 1081" with "port: abc". The YAML stays valid and
  // only the core's check can refuse it.
  std::string refused = test::kSubscriptionA;
  refused.replace(refused.find("port: 1081"), 10, "port: abc");  // the core refuses a node without a numeric port
  // A provider whose path comes through a merge key cannot be pinned.
  const std::string merged = std::string(test::kSubscriptionA) +
                             "x-p: &p {type: http, url: 'https://x.example/p', path: ../../.omra-settings.json}\n"
                             "proxy-providers:\n  p:\n    <<: *p\n";
  // The bytes \xff\xfe are not valid UTF-8. Descriptions are compared as prefixes, because the
  // check failure appends the core's own output after the colon.
  for (const Case& c : {Case{"proxies: [\xff\xfe]\n", 40, "subscription is not valid UTF-8 YAML"},
                        Case{refused, 43, "mihomo configuration check failed: "},
                        Case{merged, 40, "normalized configuration does not keep the core local: proxy-providers"}}) {
    ConfigWorld world(ConfigWorld::Time::Virtual);
    installEarlierConfiguration(world);
    const auto before = world.configurationFiles();
    world.server.answer({{200, c.body, {}}});
    auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
    ASSERT_FALSE(result.ok()) << c.code;
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().description().rfind(c.description, 0), 0u) << result.error().description();
    // Each failure leaves the earlier configuration exactly as installed, after a single request.
    EXPECT_EQ(world.configurationFiles(), before) << c.code;
    EXPECT_EQ(world.server.seen().size(), 1u);
  }
}

TEST(SubscriptionUpdate, ANewSubscriptionRunsInTheCoreAndListsItsNodes) {
  ConfigWorld world(ConfigWorld::Time::Real);
  world.expectCore();
  // The address is put on record first, so the update below can run with no argument.
  ASSERT_TRUE(world.source.cacheSubscriptionURL(boost::urls::url(test::kServiceSubscription)));
  world.server.answer({{200, test::kSubscriptionA, {}}});
  auto result = world.updateSubscription(Json::array());  // the address on record
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result.value(), true);

  // The raw copy is the server's body byte for byte. Normalization affects only the configuration
  // built from it.
  EXPECT_EQ(world.decrypted(world.locations.protectedRawConfigURL), test::kSubscriptionA);
  const std::string config = world.decrypted(world.locations.protectedConfigURL);
  // The runtime file the core reads is the decrypted stored configuration, and the last-good copy
  // matches the stored one in its encrypted form.
  EXPECT_EQ(test::readText(world.locations.configYamlURL), config);
  EXPECT_EQ(test::readText(world.locations.lastGoodProtectedConfigURL),
            test::readText(world.locations.protectedConfigURL));
  // The port line the normalized configuration carries is the port the running core then reports
  // at /configs.
  EXPECT_NE(config.find("\nport: 34210\n"), std::string::npos);

  const Json servers = world.getServers();
  ASSERT_TRUE(servers.is_object()) << servers;
  EXPECT_TRUE(servers.contains("香港 01")) << servers.dump();
  EXPECT_TRUE(servers.contains("日本 02")) << servers.dump();
  auto ports = world.controllerGet("/configs");
  ASSERT_TRUE(ports.ok());
  EXPECT_EQ(ports.value()["port"], 34210);
  EXPECT_TRUE(world.log.matching("native.config.update.rollback").empty());
}

TEST(SubscriptionUpdate, AConfigurationThatDoesNotStartIsRolledBackAndTheCoreRestartedOnThePreviousOne) {
  ConfigWorld world(ConfigWorld::Time::Real);
  world.expectCore();
  world.server.answer({{200, test::kSubscriptionA, {}}});
  // Subscription A becomes the previous configuration that the failing update must restore.
  ASSERT_TRUE(world.updateSubscription(Json::array({test::kServiceSubscription})).ok());
  world.core.stopMihomoRuntime("test");
  const auto before = world.configurationFiles();

  // Another program holds the HTTP proxy port: the new core passes the check
  // but cannot take the program's port. It lets go once the update has rolled
  // back, so the previous configuration can start again.
  test::PortOccupier occupier(34210);
  world.log.onMessage([&](const std::string& message) {
    if (message == "native.config.update.rollback: mihomo reload failed") occupier.release();
  });
  world.server.answer({{200, test::kSubscriptionB, {}}});
  auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 41);
  EXPECT_EQ(result.error().description(), "new configuration failed to start; previous configuration restored");

  // Rollback restores every file, including last-good and the runtime file, and logs one
  // successful restart.
  EXPECT_EQ(world.configurationFiles(), before);
  EXPECT_EQ(world.log.matching("native.config.rollback.restart: "),
            std::vector<std::string>{"native.config.rollback.restart: true"});
  // The restarted core is ready and lists A's nodes, not B's.
  EXPECT_TRUE(world.coreReady());
  const Json servers = world.getServers();
  EXPECT_TRUE(servers.contains("香港 01")) << servers.dump();
  EXPECT_FALSE(servers.contains("美国 03")) << servers.dump();
}

TEST(SubscriptionUpdate, AFirstConfigurationThatDoesNotStartLeavesNothingBehind) {
  ConfigWorld world(ConfigWorld::Time::Real);
  world.expectCore();
  // Nothing is installed, so every file reads "<missing>" and must still read so after the
  // failure.
  const auto before = world.configurationFiles();
  test::PortOccupier occupier(34210);  // the core cannot take the program's proxy port
  world.server.answer({{200, test::kSubscriptionB, {}}});
  auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 41);
  // No file keeps the configuration that failed, so no later start runs it,
  // and the core that half came up on it is stopped.
  EXPECT_EQ(world.configurationFiles(), before);
  // No runnable configuration remains for a later start. With no previous configuration there is
  // no rollback restart to log.
  EXPECT_FALSE(world.runtime.hasRunnableConfig());
  EXPECT_FALSE(world.coreReady());
  EXPECT_TRUE(world.log.matching("native.config.rollback.restart: ").empty());
}

}  // namespace
}  // namespace omra
