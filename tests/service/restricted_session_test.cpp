#include "service/restricted_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/loopback_server.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

HttpResult fetch(HttpSession& session, const std::string& method, const std::string& url) {
  std::promise<HttpResult> promise;
  auto future = promise.get_future();
  HttpRequest request;
  request.method = method;
  request.url = url;
  if (method == "POST") request.body = "payload";
  session.send(std::move(request), [&](HttpResult result) { promise.set_value(std::move(result)); });
  if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer within 20 s");
  return future.get();
}

TEST(RestrictedSession, RedirectsReachTheCallerAsTheyAreAndTheTargetIsNeverAsked) {
  std::atomic<int> targetHits{0};
  test::LoopbackServer target;
  target.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    res.set_content("target", "text/plain");
  });
  target.start();
  test::LoopbackServer origin;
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

  HttpTransport transport;
  RestrictedSessionHolder holder(transport);
  auto session = holder.restrictedSession();
  EXPECT_EQ(holder.restrictedSession(), session);  // created once

  for (int status : {301, 302, 303, 307, 308}) {
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method + " " + std::to_string(status));
      auto result = fetch(*session, method, origin.url("/redirect/" + std::to_string(status)));
      ASSERT_TRUE(result.ok()) << result.error().description();
      EXPECT_EQ(result.value().status, status);
      EXPECT_EQ(result.value().header("Location"), target.url("/landing"));
      if (method == "GET") {
        EXPECT_EQ(result.value().header("Retry-After"), "7");
        EXPECT_EQ(result.value().body, "moved");
      }
    }
  }
  EXPECT_EQ(targetHits.load(), 0);
}

}  // namespace
}  // namespace omra
