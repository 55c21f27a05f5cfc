/*
 * Drives ControllerClient through the real HTTP transport against a loopback server whose routes
 * answer with a chosen status and body, echo what a request carried, or count connection-close
 * requests. SetUp registers every route and starts the server before building the client from its
 * URL. The call helper blocks on the asynchronous completion through JsonOutcome. Three free
 * functions are checked directly against tables of inputs and expected outputs.
 */
#include "controller/controller_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "support/loopback_server.h"
#include "support/memory_log.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Only the first call fulfils the promise, but every call bumps calls, so a second completion
// shows up as a count above one instead of setting the promise twice.
struct JsonOutcome {
  std::promise<JsonResult> promise;
  std::future<JsonResult> future = promise.get_future();
  std::atomic<int> calls{0};
  Completion<JsonResult> completion() {
    return [this](JsonResult result) {
      if (calls.fetch_add(1) == 0) promise.set_value(std::move(result));
    };
  }
  JsonResult get() {
    // Bounded, so a lost completion fails the test after 20 s instead of hanging the run.
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no completion within 20 s");
    return future.get();
  }
};

class ControllerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // The status comes from the digits in the path, so /answer/409 replies 409. The body is
    // whatever answerWith stored, read under the mutex because handlers run on server threads.
    s.Get(R"(/answer/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = std::stoi(req.matches[1].str());
      res.set_content(answerBody_, "application/json");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      Json seen = {{"method", req.method},
                   {"contentType", req.get_header_value("Content-Type")},
                   {"body", req.body}};
      res.set_content(seen.dump(), "application/json");
    };
    s.Put("/echo", echo).Patch("/echo", echo).Post("/echo", echo).Get("/echo", echo);
    s.Delete("/connections", [this](const httplib::Request&, httplib::Response& res) {
      ++closeRequests_;
      std::lock_guard lock(mutex_);
      res.status = closeStatus_;
    });
    server_.start();
    client_ = std::make_unique<ControllerClient>(transport_.sharedSession(), log_, server_.url());
  }

  void answerWith(std::string body) {
    std::lock_guard lock(mutex_);
    answerBody_ = std::move(body);
  }

  JsonResult call(const std::string& method, const std::string& url, std::optional<Json> body = std::nullopt) {
    JsonOutcome outcome;
    client_->httpJSON(method, url, body, outcome.completion());
    auto result = outcome.get();
    EXPECT_EQ(outcome.calls.load(), 1);
    return result;
  }

  std::mutex mutex_;
  std::string answerBody_;
  int closeStatus_ = 204;
  std::atomic<int> closeRequests_{0};
  LoopbackServer server_;  // its handlers use the members above
  HttpTransport transport_;  // shut down before the server stops
  test::MemoryLog log_;
  // As the last member it is destroyed first, so it never outlives the session and log it was
  // built with.
  std::unique_ptr<ControllerClient> client_;
};

// An empty body on 200 or 204 becomes true. Any other body is parsed with surrounding spaces
// allowed, so " 42 " gives 42.
TEST_F(ControllerClientTest, SuccessfulAnswersBecomeTheirJSONValue) {
  struct Case {
    int status;
    std::string body;
    Json expected;
  };
  const std::vector<Case> cases = {
      {204, "", Json(true)},
      {200, "", Json(true)},
      {200, "null", Json(nullptr)},
      {200, "[1,\"a\"]", Json::array({1, "a"})},
      {200, R"({"now":"HK 01"})", Json{{"now", "HK 01"}}},
      {202, " 42 ", Json(42)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answerWith(c.body);
    auto result = call("GET", server_.url("/answer/" + std::to_string(c.status)));
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value(), c.expected);
  }
}

// Any status outside the successes above, 301 included, gives bridgeError with that status. The
// description is the fixed prefix plus ": " and the body's first 600 characters, trimmed after the
// cut. In the 409 row those 600 are 590 spaces and "0123456789", so only the ten digits remain. A
// blank or non-UTF-8 body leaves only the prefix.
TEST_F(ControllerClientTest, OtherStatusesBecomeErrorsWithTheStatusAndTheStartOfTheBody) {
  struct Case {
    int status;
    std::string body;
    std::string description;
  };
  const std::string thousand(1000, 'x');
  const std::vector<Case> cases = {
      {400, "  {\"message\":\"bad\"}\n ", "mihomo HTTP 400: {\"message\":\"bad\"}"},
      {500, "", "mihomo HTTP 500"},
      {503, " \n\t ", "mihomo HTTP 503"},
      {404, thousand, "mihomo HTTP 404: " + thousand.substr(0, 600)},
      {409, std::string(590, ' ') + "0123456789abcdef", "mihomo HTTP 409: 0123456789"},
      {502, "\xff\xfe broken", "mihomo HTTP 502"},
      {301, "moved", "mihomo HTTP 301: moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answerWith(c.body);
    auto result = call("GET", server_.url("/answer/" + std::to_string(c.status)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), bridgeError(c.status, c.description));
  }
}

// 700 flags are 5,600 bytes. The expected detail keeps the first 600 flags, 4,800 bytes, so each
// 8-byte flag counts as one character toward the 600 limit.
TEST_F(ControllerClientTest, ErrorDetailCountsCharactersNotBytes) {
  std::string flags;
  for (int i = 0; i < 700; ++i) flags += "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0";  // one flag, 8 bytes
  answerWith(flags);
  auto result = call("GET", server_.url("/answer/500"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().description(), "mihomo HTTP 500: " + flags.substr(0, 600 * 8));
}

// A success whose body does not parse is passed on as the parser's error in the "JSON" domain, not
// turned into a bridge error.
TEST_F(ControllerClientTest, AnUnparsableSuccessIsTheParseError) {
  answerWith("{not json");
  auto result = call("GET", server_.url("/answer/200"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().domain(), "JSON");
  EXPECT_NE(result.error().description().find("parse error"), std::string::npos);
}

TEST_F(ControllerClientTest, AnAnswerNestedTooDeeplyIsAnError) {
  // 50,000 nested arrays are valid JSON, yet the answer must fail with a fixed description rather
  // than yield a value.
  answerWith(std::string(50000, '[') + std::string(50000, ']'));
  auto result = call("GET", server_.url("/answer/200"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().description(), "answer nested too deeply");
}

// A URL with a space, an empty one and "::" each get bridgeError code 4 before httpJSON returns. A
// plain bool suffices because the completion runs on this thread.
TEST_F(ControllerClientTest, ABadURLFailsAtOnceOnTheCallingThread) {
  for (const std::string url : {"http://127.0.0.1:34212/proxies/a b", "", "::"}) {
    bool called = false;
    client_->httpJSON("GET", url, std::nullopt, [&](JsonResult result) {
      called = true;
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), bridgeError(4, "bad URL"));
    });
    EXPECT_TRUE(called) << url;
  }
}

TEST_F(ControllerClientTest, TransportErrorsArePassedOn) {
  // Once the scoped server is gone, its port has no server, so the request fails in the transport
  // and keeps the transport's error domain.
  int port = 0;
  {
    LoopbackServer closed;
    closed.start();
    port = closed.port();
  }
  auto result = call("GET", "http://127.0.0.1:" + std::to_string(port) + "/version");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().domain(), "curl");
}

// A JSON body is sent as application/json. A body holding the byte \xff cannot be serialised, so
// it goes out empty with the same content type and still succeeds. A request without a body sets
// no Content-Type.
TEST_F(ControllerClientTest, ABodyGoesAsJSONAndAnUnserialisableOneIsLeftOut) {
  auto sent = call("PUT", server_.url("/echo"), Json{{"name", "HK 01"}});
  ASSERT_TRUE(sent.ok()) << sent.error().description();
  EXPECT_EQ(sent.value()["method"], "PUT");
  EXPECT_EQ(sent.value()["contentType"], "application/json");
  EXPECT_EQ(Json::parse(sent.value()["body"].get<std::string>()), (Json{{"name", "HK 01"}}));

  auto broken = call("PATCH", server_.url("/echo"), Json{{"name", "\xff"}});
  ASSERT_TRUE(broken.ok()) << broken.error().description();
  EXPECT_EQ(broken.value()["method"], "PATCH");
  EXPECT_EQ(broken.value()["contentType"], "application/json");
  EXPECT_EQ(broken.value()["body"], "");

  auto plain = call("GET", server_.url("/echo"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value()["contentType"], "");
}

// closeConnections hands back no result. Both a 204 and a 500 answer must run the callback once,
// and only the log tells them apart.
TEST_F(ControllerClientTest, CloseConnectionsLogsTheOutcomeAndNeverFails) {
  for (int status : {204, 500}) {
    {
      std::lock_guard lock(mutex_);
      closeStatus_ = status;
    }
    std::promise<void> done;
    std::atomic<int> calls{0};
    client_->closeConnections([&] {
      if (calls.fetch_add(1) == 0) done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(calls.load(), 1);
  }
  EXPECT_EQ(closeRequests_.load(), 2);
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"native.connections.closed",
                                                       "native.connections.close.error: mihomo HTTP 500"}));
}

TEST(ControllerJSONResult, AnAnswerWithoutAnHTTPStatusIsInvalid) {
  HttpResponse response;
  response.status = 0;
  auto result = controllerJSONResult(HttpResult(response));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), bridgeError(5, "invalid HTTP response from mihomo"));
}

// Letters, digits, -._~ and also ":" pass through. Every other byte, "/" and "%" included, becomes
// % and two uppercase hex digits, so a multi-byte UTF-8 character gives one escape per byte.
TEST(PercentEncodePathComponent, EncodesEverythingButUnreservedCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a/b", "a%2Fb"},
      {"HK 01", "HK%2001"},
      {"?#[]@!$&'()*+,;=", "%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {"100%", "100%25"},
      {"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0", "%F0%9F%87%AD%F0%9F%87%B0"},  // a flag
      {"欧姆", "%E6%AC%A7%E5%A7%86"},
      {"a:b", "a:b"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(percentEncodePathComponent(text), expected) << text;
}

// Only a URL on a loopback host, port 34212, with a path of exactly /proxies/SELECT is rewritten.
// An escaped spelling counts; lowercase, a trailing slash or a further segment do not. The segment
// becomes the remembered group percent-encoded, or own when nothing or SELECT is remembered. Query
// and fragment are kept; anything else gives nullopt.
TEST(RewriteLocalControllerURL, PointsTheFixedSelectorGroupAtTheRealOne) {
  struct Case {
    std::string url;
    std::string remembered;
    std::optional<std::string> expected;
  };
  const std::string own = "/proxies/%E6%AC%A7%E5%A7%86%E5%8A%A0%E9%80%9F";
  const std::vector<Case> cases = {
      {"http://127.0.0.1:34212/proxies/SELECT", "", "http://127.0.0.1:34212" + own},
      {"http://127.0.0.1:34212/proxies/SELECT", "SELECT", "http://127.0.0.1:34212" + own},
      {"http://localhost:34212/proxies/SELECT?x=1#f", "Proxy", "http://localhost:34212/proxies/Proxy?x=1#f"},
      {"http://127.0.0.1:34212/proxies/SELECT", "HK 01", "http://127.0.0.1:34212/proxies/HK%2001"},
      {"http://127.0.0.1:34212/proxies/SELECT", "100%", "http://127.0.0.1:34212/proxies/100%25"},
      {"http://127.0.0.1:34212/proxies/%53ELECT", "Proxy", "http://127.0.0.1:34212/proxies/Proxy"},
      {"http://127.0.0.1:9090/proxies/SELECT", "Proxy", std::nullopt},
      {"http://127.0.0.1/proxies/SELECT", "Proxy", std::nullopt},
      {"http://127.0.0.1:34212/proxies/SELECT/delay", "Proxy", std::nullopt},
      {"http://127.0.0.1:34212/proxies/SELECT/", "Proxy", std::nullopt},
      {"http://127.0.0.1:34212/proxies/select", "Proxy", std::nullopt},
      // Every spelling of loopback (isLoopbackHost) is the local controller.
      {"http://127.0.0.2:34212/proxies/SELECT", "Proxy", "http://127.0.0.2:34212/proxies/Proxy"},
      {"http://[::1]:34212/proxies/SELECT", "Proxy", "http://[::1]:34212/proxies/Proxy"},
      {"http://LocalHost.:34212/proxies/SELECT", "Proxy", "http://LocalHost.:34212/proxies/Proxy"},
      {"http://128.0.0.1:34212/proxies/SELECT", "Proxy", std::nullopt},
      {"http://example.com:34212/proxies/SELECT", "Proxy", std::nullopt},
      {"not a url", "Proxy", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewriteLocalControllerURL(c.url, c.remembered), c.expected) << c.url << " / " << c.remembered;
  }
}

}  // namespace
}  // namespace omra
