/*
 * Tests the two HTTP sessions a RestrictedSessionHolder hands out, against loopback servers
 * reached by host overrides and resolve entries. The restricted session returns redirects to the
 * caller unfollowed and refuses loopback addresses at connect time unless the host is overridden;
 * the local-controller session skips that check. fetch turns the session's callback-based send
 * into a blocking call.
 */
#include "service/restricted_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/loopback_server.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

// Waits on a promise the send callback fulfils; a missing answer after 20 s throws so the test
// fails rather than hanging.
HttpResult fetch(HttpSession& session, const std::string& method, const std::string& url) {
  std::promise<HttpResult> promise;
  auto future = promise.get_future();
  HttpRequest request;
  request.method = method;
  request.url = url;
  // Only POST gets a body, so both method kinds of redirect are exercised.
  if (method == "POST") request.body = "payload";
  session.send(std::move(request), [&](HttpResult result) { promise.set_value(std::move(result)); });
  if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer within 20 s");
  return future.get();
}

TEST(RestrictedSession, RedirectsReachTheCallerAsTheyAreAndTheTargetIsNeverAsked) {
  std::atomic<int> targetHits{0};
  test::LoopbackServer target;
  // Counts every request the redirect target gets; the test requires none.
  target.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    res.set_content("target", "text/plain");
  });
  target.start();
  test::LoopbackServer origin;
  // The path's number becomes the answer status, so one route serves every redirect code.
  origin.server().Get(R"(/redirect/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1].str());
    res.set_header("Location", target.url("/landing"));
    res.set_header("Retry-After", "7");
    res.set_content("moved", "text/plain");
  });
  origin.server().Post(R"(/redirect/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1].str());
    res.set_header("Location", target.url("/landing"));
  });
  origin.start();

  // The origin is reached through a host override, as the service's hosts are in tests.
  HttpTransport transport({.hostOverrides = {{"panel.omra.example", "127.0.0.1:" + std::to_string(origin.port())}},
                           .extraCertificateAuthority = {}});
  RestrictedSessionHolder holder(transport);
  auto session = holder.restrictedSession();
  // The holder returns the same session on each call.
  EXPECT_EQ(holder.restrictedSession(), session);  // created once

  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method + " " + std::to_string(status));
      auto result = fetch(*session, method, "http://panel.omra.example/redirect/" + std::to_string(status));
      ASSERT_TRUE(result.ok()) << result.error().description();
      EXPECT_EQ(result.value().status, status);
      EXPECT_EQ(result.value().header("Location"), target.url("/landing"));
      // Only the GET handler sets Retry-After and a body, so those are checked for GET only.
      if (method == "GET") {
        EXPECT_EQ(result.value().header("Retry-After"), "7");
        EXPECT_EQ(result.value().body, "moved");
      }
    }
  }
  EXPECT_EQ(targetHits.load(), 0);
}

TEST(RestrictedSession, RefusesLocalAddressesAtConnectTimeUnlessTheHostIsOverridden) {
  std::atomic<int> hits{0};
  test::LoopbackServer server;
  server.server().Get("/ok", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("ok", "text/plain");
  });
  server.start();
  const std::string port = std::to_string(server.port());
  // "rebound.omra.example" passes the host filter by its name and resolves to
  // loopback; "panel.omra.example" is a host override.
  HttpTransport transport({.hostOverrides = {{"panel.omra.example", "127.0.0.1"}},
                           .extraCertificateAuthority = {},
                           .resolveEntries = {"rebound.omra.example:" + port + ":127.0.0.1"}});
  RestrictedSessionHolder holder(transport);

  auto rebound = fetch(*holder.restrictedSession(), "GET", "http://rebound.omra.example:" + port + "/ok");
  ASSERT_FALSE(rebound.ok());
  EXPECT_TRUE(isAddressRefusedError(rebound.error())) << rebound.error().description();
  // A literal loopback URL is refused as well, not just a name that resolves to one.
  auto literal = fetch(*holder.restrictedSession(), "GET", server.url("/ok"));
  ASSERT_FALSE(literal.ok());
  EXPECT_TRUE(isAddressRefusedError(literal.error())) << literal.error().description();
  EXPECT_EQ(hits.load(), 0);

  auto overridden = fetch(*holder.restrictedSession(), "GET", "http://panel.omra.example:" + port + "/ok");
  ASSERT_TRUE(overridden.ok()) << overridden.error().description();
  // The page's requests to the local controller use the session without the check.
  auto local = fetch(*holder.localControllerSession(), "GET", server.url("/ok"));
  ASSERT_TRUE(local.ok()) << local.error().description();
  // Two hits: the overridden request and the local-controller request; both refused requests never
  // arrived.
  EXPECT_EQ(hits.load(), 2);
}

}  // namespace
}  // namespace omra
