// The page's "httpRequest" against real servers: the allow-list, the header
// filter, redirects, the mode change, the subscription answers, and the
// connect-time refusal of a name that resolves to loopback.
#include "service/request_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include "core/core_contract.h"
#include "core/standin_helpers.h"
#include "relay_fixture.h"
#include "state/json_file.h"

namespace omra {
namespace {

using test::RelayFixture;

// Builds a request that names its destination by an absolute URL; the relay decides from that URL
// which server, if any, it reaches.
Json urlRequest(const std::string& method, const std::string& url) { return Json{{"method", method}, {"url", url}}; }
// Builds a request with target "api" and a path, which the relay resolves against the trusted API
// base, as the AllowList cases show with panel.omra.example:8443.
Json apiRequest(const std::string& method, const std::string& path) {
  return Json{{"method", method}, {"target", "api"}, {"path", path}};
}
// Replaces any headers already on the request with a single text/plain Content-Type, so the relay
// sees a body of known type.
Json withBody(Json request, std::string body) {
  request["body"] = std::move(body);
  request["headers"] = Json{{"Content-Type", "text/plain"}};
  return request;
}

// "server METHOD host target", and " [N]" for a body of N bytes.
std::string describe(const test::SeenRequest& seen) {
  // The server label comes from the fixture; the expected strings show the host keeps a
  // non-default port (panel.omra.example:8443) and drops a default one (api.omra.example).
  std::string text = seen.server + " " + seen.method + " " + seen.host + " " + seen.target;
  // An empty body adds no suffix, so an empty POST and a bodiless request describe alike.
  if (!seen.body.empty()) text += " [" + std::to_string(seen.body.size()) + "]";
  return text;
}

// What each request becomes: a refusal code, or the request a server saw.
TEST(RequestRelay, AllowList) {
  // Each fixture starts its own panel and controller servers; every case below runs against the
  // same pair.
  RelayFixture relay;
  // Sets the trusted base with port 8443; the cases then expect that same host on another port or
  // scheme to be refused and the legacy base to be rewritten onto it.
  relay.trust.setTrustedAPIBase("https://panel.omra.example:8443");
  // The largest body the cases expect to pass: 4194304 bytes (4 × 1024 × 1024); one byte more is
  // refused with code 68.
  const std::string limit(4194304, 'a');
  // An int expectation means a refusal with that code and no request at any server; a string means
  // success and the describe() text of the one request a server saw.
  struct Case {
    Json args;
    std::variant<int, std::string> expected;
  };
  // The relay takes an argument array whose first element is the request; non-array or string
  // arguments are covered as their own cases.
  auto one = [](Json request) { return Json::array({std::move(request)}); };
  const Case cases[] = {
      // Arguments.
      {Json::array(), 3},
      {Json::array({"https://api.omra.example/api/v1/user/info"}), 3},
      {one(Json{{"method", "GET"}}), 67},
      {one(urlRequest("GET", "not a url")), 67},
      // Methods.
      {one(Json{{"url", "https://api.omra.example/api/v1/user/info"}}), "panel GET api.omra.example /api/v1/user/info"},
      {one(urlRequest("get", "https://api.omra.example/api/v1/user/info")),
       "panel GET api.omra.example /api/v1/user/info"},
      {one(urlRequest("delete", "https://api.omra.example/api/v1/x")), "panel DELETE api.omra.example /api/v1/x"},
      {one(urlRequest("TRACE", "https://api.omra.example/api/v1/x")), 67},
      {one(urlRequest("OPTIONS", "https://api.omra.example/api/v1/x")), 67},
      {one(urlRequest("", "https://api.omra.example/api/v1/x")), 67},
      // Schemes: plain http on the API host is upgraded, nowhere else.
      {one(urlRequest("GET", "http://api.omra.example/api/v1/x")), "panel GET api.omra.example /api/v1/x"},
      {one(urlRequest("GET", "HTTP://API.omra.example:8080/api/v1/x")), "panel GET api.omra.example /api/v1/x"},
      {one(urlRequest("GET", "http://www.omra.example/")), 67},
      {one(urlRequest("GET", "ftp://api.omra.example/api/v1/x")), 67},
      // Hosts.
      {one(urlRequest("GET", "https://omra.example/")), "panel GET omra.example /"},
      {one(urlRequest("HEAD", "https://www.omra.example/pricing")), "panel HEAD www.omra.example /pricing"},
      {one(urlRequest("POST", "https://www.omra.example/pricing")), 67},
      {one(urlRequest("GET", "https://omra.example/../api/v1/x")), "panel GET omra.example /api/v1/x"},
      {one(urlRequest("GET", "https://api.omra.example/web")), 67},
      {one(urlRequest("GET", "https://evil.example/api/v1/x")), 67},
      {one(urlRequest("GET", "https://api.omra.example.evil.example/api/v1/x")), 67},
      {one(urlRequest("GET", "https://api%2eomra.example/api/v1/x")), 67},
      {one(urlRequest("GET", "https://127.0.0.1/api/v1/x")), 67},
      {one(urlRequest("GET", "http://169.254.169.254/latest/meta-data/")), 67},
      {one(urlRequest("GET", "https://rebound.omra.example/api/v1/x")), 67},
      // Ports.
      {one(urlRequest("GET", "https://api.omra.example:443/api/v1/x")), "panel GET api.omra.example /api/v1/x"},
      {one(urlRequest("GET", "https://api.omra.example:8443/api/v1/x")), 67},
      {one(urlRequest("GET", "https://omra.example:8443/")), 67},
      // The trusted API base, with its port; the legacy base moves onto it.
      {one(urlRequest("POST", "https://panel.omra.example:8443/api/v1/x")),
       "panel POST panel.omra.example:8443 /api/v1/x"},
      {one(urlRequest("GET", "https://panel.omra.example/api/v1/x")), 67},
      {one(urlRequest("GET", "http://panel.omra.example:8443/api/v1/x")), 67},
      {one(urlRequest("GET", "https://panel.omra.example:8443/web")), 67},
      {one(urlRequest("GET", "https://legacy.omra.example:8443/api/v1/x?a=1")),
       "panel GET panel.omra.example:8443 /api/v1/x?a=1"},
      {one(apiRequest("GET", " /api/v1/user/info?x=1 \n")), "panel GET panel.omra.example:8443 /api/v1/user/info?x=1"},
      {one(apiRequest("GET", "/api/v1/../../web")), 67},
      {one(apiRequest("GET", "/api/%2e%2e/web")), 67},
      {one(apiRequest("GET", "/api/..%2Fweb")), 67},
      {one(apiRequest("GET", "//evil.example/api/v1/x")), 67},
      {one(apiRequest("GET", "/api/v1/x?next=https://evil.example")), 67},
      {one(apiRequest("GET", "api/v1/x")), 67},
      {one(apiRequest("GET", "/api/v1/./user/../user/info")), "panel GET panel.omra.example:8443 /api/v1/user/info"},
      {one(apiRequest("GET", "/api/v1/a%20b/%41")), "panel GET panel.omra.example:8443 /api/v1/a%20b/A"},
      // User info, in every step.
      {one(urlRequest("GET", "https://user:pw@api.omra.example/api/v1/x")), 67},
      {one(urlRequest("GET", "https://@api.omra.example/api/v1/x")), 67},
      {one(urlRequest("GET", "https://:@panel.omra.example:8443/api/v1/x")), 67},
      {one(urlRequest("GET", "https://u@legacy.omra.example:8443/api/v1/x")), 67},
      {one(urlRequest("GET", "http://u@127.0.0.1:34212/version")), 67},
      // The local controller's paths, judged as they will be sent.
      {one(urlRequest("GET", "http://127.0.0.1:34212/")), "controller GET 127.0.0.1:34212 /"},
      {one(urlRequest("GET", "http://127.0.0.1:34212")), "controller GET 127.0.0.1:34212 /"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/version")), "controller GET 127.0.0.1:34212 /version"},
      // Every spelling of loopback goes to the address the controller listens on.
      {one(urlRequest("GET", "http://localhost:34212/proxies/GLOBAL")), "controller GET 127.0.0.1:34212 /proxies/GLOBAL"},
      {one(urlRequest("GET", "http://127.1:34212/version")), "controller GET 127.0.0.1:34212 /version"},
      {one(urlRequest("GET", "http://[::ffff:127.0.0.1]:34212/version")), "controller GET 127.0.0.1:34212 /version"},
      // By method and path: reads, the delay test and the mode change only.
      {one(urlRequest("PUT", "http://127.0.0.1:34212/configs?force=true")), 67},
      {one(withBody(urlRequest("PUT", "http://127.0.0.1:34212/configs?force=true"), R"({"path":"/tmp/evil.yaml"})")),
       67},
      {one(withBody(urlRequest("PUT", "http://127.0.0.1:34212/configs"), R"({"path":"/tmp/evil.yaml"})")), 67},
      {one(withBody(urlRequest("PATCH", "http://127.0.0.1:34212/configs"), R"({"allow-lan":true})")), 67},
      {one(withBody(urlRequest("PATCH", "http://127.0.0.1:34212/configs"), R"({"mode":"rule","allow-lan":true})")),
       67},
      {one(withBody(urlRequest("PATCH", "http://127.0.0.1:34212/configs/geo"), R"({"mode":"rule"})")), 67},
      {one(withBody(urlRequest("PUT", "http://127.0.0.1:34212/proxies/GLOBAL"), R"({"name":"x"})")), 67},
      {one(urlRequest("DELETE", "http://127.0.0.1:34212/connections")), 67},
      {one(urlRequest("DELETE", "http://127.0.0.1:34212/connections/1")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/configs/geo")), 67},
      {one(urlRequest("HEAD", "http://127.0.0.1:34212/version")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/rules")), "controller GET 127.0.0.1:34212 /rules"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a%2Fb")), "controller GET 127.0.0.1:34212 /proxies/a/b"},
      // The core's streams never end: they are never relayed.
      {one(urlRequest("GET", "http://127.0.0.1:34212/traffic")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/traffic?x=1")), 67},
      {one(urlRequest("GET", "http://localhost:34212/memory")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/logs")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/logs?level=info")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/connections")), "controller GET 127.0.0.1:34212 /connections"},
      // A delay test's timeout within what the core reads (16 bits); other items as they were.
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a/delay?timeout=99999&url=http%3A%2F%2Fx.example%2F")),
       "controller GET 127.0.0.1:34212 /proxies/a/delay?timeout=32767&url=http%3A%2F%2Fx.example%2F"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a/delay?url=u&timeout=100000000000000000000000")),
       "controller GET 127.0.0.1:34212 /proxies/a/delay?url=u&timeout=32767"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a/delay?timeout=0&url=u")),
       "controller GET 127.0.0.1:34212 /proxies/a/delay?timeout=1&url=u"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a/delay?timeout=5000&url=u")),
       "controller GET 127.0.0.1:34212 /proxies/a/delay?timeout=5000&url=u"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a/delay?timeout=abc")),
       "controller GET 127.0.0.1:34212 /proxies/a/delay?timeout=abc"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a?timeout=99999")),
       "controller GET 127.0.0.1:34212 /proxies/a?timeout=99999"},
      {one(urlRequest("POST", "http://127.0.0.1:34212/restart")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/configs/../restart")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/configs/%2e%2e/restart")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/configs/%2E%2E%2Fupgrade")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/proxies/..%2f..%2fupgrade")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/versions")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/configs%00")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34213/version")), 67},
      {one(urlRequest("GET", "https://127.0.0.1:34212/version")), 67},
      {one(urlRequest("GET", "http://[::1]:34212/version")), "controller GET 127.0.0.1:34212 /version"},
      {one(urlRequest("GET", "http://127.0.0.1:34212//version")), "controller GET 127.0.0.1:34212 /version"},
      // Ports: a plain decimal number from 1 to 65535, or none.
      {one(urlRequest("GET", "https://api.omra.example:-1/api/v1/x")), 67},
      {one(urlRequest("GET", "https://api.omra.example:+443/api/v1/x")), 67},
      {one(urlRequest("GET", "https://api.omra.example:443:443/api/v1/x")), 67},
      {one(urlRequest("GET", "https://api.omra.example:0/api/v1/x")), 67},
      {one(urlRequest("GET", "https://api.omra.example:/api/v1/x")), 67},
      {one(urlRequest("GET", "https://api.omra.example:00443/api/v1/x")), "panel GET api.omra.example /api/v1/x"},
      {one(urlRequest("GET", "http://127.0.0.1:34212:1/version")), 67},
      // The remote-configuration address: GET only, its own path only.
      {one(urlRequest("GET", "https://omra-config.oss-cn-hongkong.aliyuncs.example/client/omra-config.json")),
       "panel GET omra-config.oss-cn-hongkong.aliyuncs.example /client/omra-config.json"},
      {one(urlRequest("HEAD", "https://omra-config.oss-cn-hongkong.aliyuncs.example/client/omra-config.json")), 67},
      {one(urlRequest("POST", "https://omra-config.oss-cn-hongkong.aliyuncs.example/client/omra-config.json")), 67},
      {one(urlRequest("GET", "https://omra-config.oss-cn-hongkong.aliyuncs.example/client/other.json")), 67},
      // The subscription download, under each of its addresses.
      {one(urlRequest("GET", "https://api.omra.example/api/v1/client/subscribe?token=abc")), 67},
      {one(apiRequest("GET", "/api/v1/client/subscribe")), 67},
      {one(apiRequest("GET", "/api/v1/client/subscribe/")), 67},
      {one(apiRequest("GET", "/api/v1/client/%73ubscribe")), 67},
      {one(apiRequest("GET", "/api/v1/client/app/getConfig")), 67},
      {one(apiRequest("GET", "/api/v1/user/info?ToKeN=abc")), 67},
      {one(apiRequest("GET", "/api/v1/user/info?%74oken=abc")), 67},
      {one(urlRequest("GET", "https://omra.example/s/abc")), 67},
      {one(urlRequest("GET", "https://omra.example/S/abc")), 67},
      {one(urlRequest("GET", "https://omra.example/x/../s/abc")), 67},
      // Servers merge empty segments; query names are read decoded and trimmed.
      {one(urlRequest("GET", "https://omra.example//s/abc")), 67},
      {one(urlRequest("GET", "https://omra.example/%2Fs/abc")), 67},
      {one(apiRequest("GET", "/api/v1/client//subscribe")), 67},
      {one(apiRequest("GET", "/api//v1/client/subscribe//")), 67},
      {one(apiRequest("GET", "/api/v1/user/info?token%00=abc")), 67},
      {one(apiRequest("GET", "/api/v1/user/info?%20token=abc")), 67},
      {one(apiRequest("GET", "/api/v1/user/info?+token+=abc")), 67},
      {one(apiRequest("GET", "/api/v1/user/info?token%5B%5D=abc")), 67},
      {one(apiRequest("GET", "/api/v1/user/info?tokens=abc")), "panel GET panel.omra.example:8443 /api/v1/user/info?tokens=abc"},
      {one(apiRequest("GET", "/api/v1/user/getSubscribe")), "panel GET panel.omra.example:8443 /api/v1/user/getSubscribe"},
      // The body limit.
      {one(withBody(apiRequest("POST", "/api/v1/x"), limit)), "panel POST panel.omra.example:8443 /api/v1/x [4194304]"},
      {one(withBody(apiRequest("POST", "/api/v1/x"), limit + "a")), 68},
      {one(withBody(apiRequest("POST", "/api/v1/x"), "")), "panel POST panel.omra.example:8443 /api/v1/x"},
  };
  // Cases run in order on one fixture, so each must clear the previous case's seen requests first.
  for (const auto& c : cases) {
    // Truncates the traced JSON to 160 characters so the 4 MiB body case does not flood the
    // failure output.
    const std::string shown = c.args.dump().substr(0, 160);
    SCOPED_TRACE(shown);
    relay.forget();
    // callArgs passes the raw argument array, which lets the malformed-array cases reach the
    // relay's argument checks (code 3).
    auto result = relay.callArgs(c.args);
    if (std::holds_alternative<int>(c.expected)) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code(), std::get<int>(c.expected)) << result.error().description();
      // A refusal must happen before any connection: no server may record the request.
      EXPECT_TRUE(relay.seen().empty());
    } else {
      ASSERT_TRUE(result.ok()) << result.error().description();
      // Every server in the fixture answers 200 by default, so any other status points at the
      // relay, not the server.
      EXPECT_EQ(result.value()["status"], 200);
      const auto seen = relay.seen();
      // Exactly one request: the relay neither retried nor sent extra requests for an allowed
      // case.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(describe(seen[0]), std::get<std::string>(c.expected));
    }
  }
}


TEST(RequestRelay, AnswersAreRecordsWithTheKeptHeadersAndTheRequestHeadersAreFiltered) {
  RelayFixture relay;
  // The panel answers 201 with a cookie, an ETag and a JSON body, to show which answer headers
  // reach the page.
  relay.answerPanel([](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("Set-Cookie", "session=1");
    res.set_header("ETag", "\"v1\"");
    res.set_content("{\"status\":\"success\",\"data\":{\"email\":\"a@b\"}}", "application/json");
  });
  Json request = apiRequest("POST", "/api/v1/user/update");
  // The request carries an allowed Authorization, a Cookie the relay must drop, and an Accept
  // value with an embedded CRLF that would inject an X-Evil header if passed on.
  request["headers"] = Json{{"Authorization", "Bearer auth-data"}, {"Cookie", "a=b"}, {"Accept", "a\r\nX-Evil: 1"},
                            {"X-Requested-With", "XMLHttpRequest"}};
  request["body"] = "{}";
  auto result = relay.call(request);
  ASSERT_TRUE(result.ok()) << result.error().description();
  // The answer is a record: statusText derived from 201 as "Created", only Content-Type and ETag
  // kept (Set-Cookie removed), and the body as a string.
  EXPECT_EQ(result.value(), (Json{{"status", 201},
                                  {"statusText", "Created"},
                                  {"headers", {{"Content-Type", "application/json"}, {"ETag", "\"v1\""}}},
                                  {"body", "{\"status\":\"success\",\"data\":{\"email\":\"a@b\"}}"}}));
  const auto seen = relay.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.find("authorization")->second, "Bearer auth-data");
  EXPECT_EQ(seen[0].headers.find("x-requested-with")->second, "XMLHttpRequest");
  // Cookie is stripped on the way out, just as Set-Cookie is stripped on the way back.
  EXPECT_EQ(seen[0].headers.count("cookie"), 0u);
  // The CRLF did not split into a second header line at the server.
  EXPECT_EQ(seen[0].headers.count("x-evil"), 0u);
  // The Accept value with the line break is dropped whole rather than cut at the break.
  EXPECT_NE(seen[0].headers.find("accept")->second, "a");  // curl's own default, not the page's
  const std::string log = relay.logText();
  // The log names the target as "[api]" plus the path, never the host.
  EXPECT_NE(log.find("native.http.start: POST [api]/api/v1/user/update\n"), std::string::npos) << log;
  // 43b is the body length: {"status":"success","data":{"email":"a@b"}} counts 43 characters.
  EXPECT_NE(log.find("native.http.done: [api]/api/v1/user/update 201 43b\n"), std::string::npos) << log;
  // The Authorization value never reaches the log.
  EXPECT_EQ(log.find("auth-data"), std::string::npos) << log;
}

TEST(RequestRelay, ControllerRequestsCarryTheControllersCredentialNotThePages) {
  RelayFixture relay;
  Json request = urlRequest("GET", "http://127.0.0.1:34212/version");
  // The page tries to send its own bearer to the controller alongside a harmless Accept.
  request["headers"] = Json{{"Authorization", "Bearer page-auth-data"}, {"Accept", "application/json"}};
  ASSERT_TRUE(relay.call(request).ok());
  // The same headers, sent to the panel instead, must keep the page's Authorization.
  request["url"] = "https://api.omra.example/api/v1/user/info";
  ASSERT_TRUE(relay.call(request).ok());
  const auto seen = relay.seen();
  ASSERT_EQ(seen.size(), 2u);
  // Exactly one Authorization reaches the controller, so the page's value is replaced, not
  // appended beside the fixture's secret.
  EXPECT_EQ(seen[0].headers.count("Authorization"), 1u);
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, std::string("Bearer ") + RelayFixture::kControllerSecret);
  // Other page headers still pass to the controller unchanged.
  EXPECT_EQ(seen[0].headers.find("accept")->second, "application/json");
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer page-auth-data");
}

TEST(RequestRelay, RefusalsAreLoggedWithTheMethodOnly) {
  RelayFixture relay;
  // The URL's query holds a token; the refusal log must not carry it, so the target shows only as
  // "[invalid-target]".
  EXPECT_FALSE(relay.call(urlRequest("GET", "https://evil.example/api/v1/x?token=abc")).ok());
  // A method with a newline and a fake timestamp would forge a second log line if logged as given;
  // it is logged as "[invalid-method]".
  EXPECT_FALSE(relay.call(urlRequest("GET\n[2030-01-01T00:00:00Z] native.fake", "https://api.omra.example/api/v1/x")).ok());
  // The comparison is exact, so these two refusals must add no other message.
  const auto messages = relay.log.messages();
  EXPECT_EQ(messages, (std::vector<std::string>{"native.http.rejected: GET [invalid-target]",
                                                "native.http.rejected: [invalid-method] [invalid-target]"}));
}

TEST(RequestRelay, ARedirectReachesThePageAndItsTargetIsNeverRequested) {
  RelayFixture relay;
  // Covers both the method-changing and method-keeping redirect codes; each run gets a fresh
  // handler and cleared record.
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    relay.forget();
    // /landing answers normally, so a followed redirect would show up as a second seen request.
    relay.answerPanel([status](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/landing") {
        res.set_content("landed", "text/plain");
        return;
      }
      res.status = status;
      res.set_header("Location", "https://www.omra.example/landing");
      res.set_header("Retry-After", "3");
      res.set_content("moved", "text/plain");
    });
    auto result = relay.call(apiRequest("GET", "/api/v1/user/info"));
    ASSERT_TRUE(result.ok()) << result.error().description();
    // The redirect status itself reaches the page rather than the landing page's 200.
    EXPECT_EQ(result.value()["status"], status);
    EXPECT_EQ(result.value()["body"], "moved");
    // Location is among the headers removed from the page's record; Content-Type and Retry-After
    // are kept.
    EXPECT_EQ(result.value()["headers"], (Json{{"Content-Type", "text/plain"}, {"Retry-After", "3"}}));
    const auto seen = relay.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Only the original path was requested, never /landing.
    EXPECT_EQ(seen[0].target, "/api/v1/user/info");
  }
}

TEST(RequestRelay, AModeChangeGoesOutAsPatchAndIsStoredOnceTheControllerAcceptsIt) {
  RelayFixture relay;
  // Atomic because the controller handler runs on the server's thread while the loop sets it.
  std::atomic<int> configsStatus{204};
  // Only /configs answers with the case's status; the follow-up DELETE /connections always gets
  // 204.
  relay.answerController([&](const httplib::Request& req, httplib::Response& res) {
    res.status = req.path == "/configs" ? configsStatus.load() : 204;
  });
  // An empty sentMethod with status 0 marks a body the relay must refuse locally with code 67.
  struct Case {
    std::string method;
    std::string body;
    int status;
    std::string sentMethod;
    // Cases share one fixture, so this is cumulative: a refused or rejected case leaves the mode
    // from the case before.
    std::string storedMode;  // the settings' mode afterwards
  };
  // A PUT goes out as PATCH, the mode name is lower-cased ("Global" to "global"), and a non-ASCII
  // name is expected to be stored as "direct"; the 400 case keeps "direct".
  const Case cases[] = {
      {"PUT", R"({"mode":"Global"})", 204, "PATCH", "global"},
      {"PATCH", R"({"mode":"直连"})", 200, "PATCH", "direct"},
      {"PUT", R"({"mode":"rule"})", 400, "PATCH", "direct"},      // refused by the core: nothing stored
      // Anything but a mode, or more than the mode: never sent.
      {"PUT", R"({"mode":"sideways"})", 0, "", "direct"},
      {"PUT", R"({"path":"/x"})", 0, "", "direct"},
      {"PATCH", R"({"mode":"rule","external-controller":"0.0.0.0:9090"})", 0, "", "direct"},
      {"PUT", R"(["mode"])", 0, "", "direct"},
      {"PATCH", "", 0, "", "direct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    relay.forget();
    // Sets the status the controller will give this case's /configs before the call is made.
    configsStatus = c.status;
    // A mode change carries its whole request in its body: a query is dropped.
    Json request = urlRequest(c.method, "http://127.0.0.1:34212/configs?force=true");
    request["body"] = c.body;
    auto result = relay.call(request);
    if (c.sentMethod.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code(), 67);
      EXPECT_TRUE(relay.seen().empty());
      // A locally refused change leaves the stored mode untouched.
      EXPECT_EQ(relay.settings.readSettings()["mode"], c.storedMode);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value()["status"], c.status);
    // The mode is stored only for a PATCH the controller answered below 300; the 400 case expects
    // neither storage nor the follow-up request.
    const bool stored = c.sentMethod == "PATCH" && c.status < 300;
    if (stored) {
      // The DELETE /connections comes after the answer reaches the page, so its arrival must be
      // waited for.
      ASSERT_TRUE(relay.waitForRequests(2));  // the connections are closed last
    }
    const auto seen = relay.seen();
    ASSERT_EQ(seen.size(), stored ? 2u : 1u);
    EXPECT_EQ(seen[0].method, c.sentMethod);
    // The ?force=true query was dropped; only the path reaches the controller.
    EXPECT_EQ(seen[0].target, "/configs");
    // The body goes out byte for byte, so the non-ASCII mode name reaches the core as the page
    // wrote it.
    EXPECT_EQ(seen[0].body, c.body);
    if (stored) {
      // A stored change is followed by closing the existing connections.
      EXPECT_EQ(describe(seen[1]), "controller DELETE 127.0.0.1:34212 /connections");
    }
    EXPECT_EQ(relay.settings.readSettings()["mode"], c.storedMode);
  }
  const std::string log = relay.logText();
  // Both accepted changes are logged with their normalised names; the refused 400 change adds no
  // line.
  EXPECT_NE(log.find("native.mode.set.http: global\n"), std::string::npos) << log;
  EXPECT_NE(log.find("native.mode.set.http: direct\n"), std::string::npos) << log;
}

TEST(RequestRelay, TheFixedSelectorGroupIsPointedAtTheRememberedOne) {
  RelayFixture relay;
  // The page asks for the fixed group name "SELECT"; the relay sends it elsewhere.
  Json request = urlRequest("GET", "http://127.0.0.1:34212/proxies/SELECT");
  ASSERT_TRUE(relay.call(request).ok());
  // Set between the two calls, so the relay must read the remembered group on each request rather
  // than once.
  relay.rememberedGroup = "香港";
  ASSERT_TRUE(relay.call(request).ok());
  const auto seen = relay.seen();
  ASSERT_EQ(seen.size(), 2u);
  // With nothing remembered, the request goes to a percent-encoded group name other than SELECT.
  EXPECT_EQ(seen[0].target, "/proxies/%E6%AC%A7%E5%A7%86%E5%8A%A0%E9%80%9F");
  // The remembered name is sent percent-encoded as UTF-8 in the path.
  EXPECT_EQ(seen[1].target, "/proxies/%E9%A6%99%E6%B8%AF");
}

TEST(RequestRelay, ThePageNeverSeesTheSubscriptionAddressItsTokenOrTheNodePassword) {
  RelayFixture relay;
  std::atomic<int> resets{0};
  // One handler serves the four panel paths the page uses; each answer carries a secret the page
  // must not see.
  relay.answerPanel([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/passport/auth/login") {
      // A body containing "wrong" gets the failed-login answer with 400.
      if (req.body.find("wrong") != std::string::npos) {
        res.status = 400;
        res.set_content(R"({"status":"fail","message":"邮箱或密码错误","data":null,"error":null})", "application/json");
      } else {
        // Carries the subscription token and the auth data; only the token is to be hidden from
        // the page.
        res.set_content(R"({"status":"success","message":"操作成功","data":{"token":"SUBTOKEN1","auth_data":"Bearer AUTHDATA","is_admin":false},"error":null})",
                        "application/json");
      }
    } else if (req.path == "/api/v1/user/getSubscribe") {
      // Carries the subscription address, its token and the uuid at once.
      res.set_content(R"({"status":"success","data":{"plan_id":1,"token":"SUBTOKEN1","uuid":"NODE-PASSWORD","email":"a@b","subscribe_url":"https://omra.example/s/SUBTOKEN1"}})",
                      "application/json");
    } else if (req.path == "/api/v1/user/resetSecurity") {
      ++resets;
      res.set_content(R"({"status":"success","data":"https://omra.example/s/SUBTOKEN2"})", "application/json");
    } else if (req.path == "/api/v1/user/info") {
      res.set_content(R"({"status":"success","data":{"email":"a@b","uuid":"NODE-PASSWORD","plan_id":1}})",
                      "application/json");
    }
  });

  Json login = apiRequest("POST", "/api/v1/passport/auth/login");
  // Form-encoded credentials; the password text is checked against the log at the end.
  login["body"] = "email=a%40b&password=right-password";
  auto loggedIn = relay.call(login);
  ASSERT_TRUE(loggedIn.ok()) << loggedIn.error().description();
  // The answer's body is a string holding JSON, so it is parsed again to inspect fields.
  const Json loginBody = Json::parse(loggedIn.value()["body"].get<std::string>());
  // The token is blanked to "", while auth_data stays so the page can authenticate its later
  // requests.
  EXPECT_EQ(loginBody["data"]["token"], "");
  EXPECT_EQ(loginBody["data"]["auth_data"], "Bearer AUTHDATA");

  // A failed login passes through unchanged: same status and the body byte for byte.
  login["body"] = "email=a%40b&password=wrong-password";
  auto refused = relay.call(login);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value()["status"], 400);
  EXPECT_EQ(refused.value()["body"], R"({"status":"fail","message":"邮箱或密码错误","data":null,"error":null})");

  // The address, token and uuid are blanked to "" while other fields such as email stay, and
  // subscription_ready is added both inside data and at the top level.
  auto subscription = relay.call(apiRequest("GET", "/api/v1/user/getSubscribe"));
  ASSERT_TRUE(subscription.ok());
  const Json subscriptionBody = Json::parse(subscription.value()["body"].get<std::string>());
  EXPECT_EQ(subscriptionBody["data"]["subscribe_url"], "");
  EXPECT_EQ(subscriptionBody["data"]["token"], "");
  EXPECT_EQ(subscriptionBody["data"]["uuid"], "");
  EXPECT_EQ(subscriptionBody["data"]["email"], "a@b");
  EXPECT_EQ(subscriptionBody["data"]["subscription_ready"], true);
  EXPECT_EQ(subscriptionBody["subscription_ready"], true);
  // The cached address gains a ?flag=clash.meta query; both accessors must agree on it.
  EXPECT_EQ(relay.subscriptions.cachedSubscriptionURL(), "https://omra.example/s/SUBTOKEN1?flag=clash.meta");
  EXPECT_EQ(relay.subscriptions.readCachedSubscriptionURL(), "https://omra.example/s/SUBTOKEN1?flag=clash.meta");

  auto info = relay.call(apiRequest("GET", "/api/v1/user/info"));
  ASSERT_TRUE(info.ok());
  // The uuid is blanked in the user info too, not only in getSubscribe.
  EXPECT_EQ(Json::parse(info.value()["body"].get<std::string>())["data"]["uuid"], "");

  // A new token: the new address goes on record, the page gets it blanked.
  auto reset = relay.call(apiRequest("GET", "/api/v1/user/resetSecurity"));
  ASSERT_TRUE(reset.ok());
  // A string data field holding the new address is replaced by "", with subscription_ready added
  // at the top level.
  EXPECT_EQ(Json::parse(reset.value()["body"].get<std::string>()),
            (Json{{"status", "success"}, {"data", ""}, {"subscription_ready", true}}));
  // The reset reached the panel exactly once, so the relay did not replay it.
  EXPECT_EQ(resets.load(), 1);
  // The record moves to the new token's address, with the same flag added.
  EXPECT_EQ(relay.subscriptions.readCachedSubscriptionURL(), "https://omra.example/s/SUBTOKEN2?flag=clash.meta");

  // Every answer, including the unaltered failed login, is checked for token, uuid and
  // subscription-path text.
  for (const auto& answer : {loggedIn, refused, subscription, info, reset}) {
    const std::string page = answer.value().dump();
    for (const char* secret : {"SUBTOKEN", "NODE-PASSWORD", "/s/"}) EXPECT_EQ(page.find(secret), std::string::npos) << page;
  }
  const std::string log = relay.logText();
  // The login answer is logged with auth_data and token masked as "***".
  EXPECT_NE(log.find("native.login.response: {\"data\":{\"auth_data\":\"***\",\"is_admin\":false,\"token\":\"***\"}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("native.subscription.source.ready\n"), std::string::npos) << log;
  // No secret from any request or answer, including the form password, appears in the log.
  for (const char* secret : {"SUBTOKEN", "AUTHDATA", "right-password", "NODE-PASSWORD"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
}

TEST(RequestRelay, AnAnswerWithoutAnAcceptableAddressLeavesTheRecordAlone) {
  RelayFixture relay;
  // Seeds the record with an old address the answer below must not replace.
  ASSERT_TRUE(relay.subscriptions.cacheSubscriptionURL(boost::urls::url("https://omra.example/s/OLD")));
  relay.answerPanel([](const httplib::Request&, httplib::Response& res) {
    // The address points at a private network host, which the relay does not accept as a
    // subscription source.
    res.set_content(R"({"data":{"subscribe_url":"https://192.168.1.1/s/X","token":"X"}})", "application/json");
  });
  auto result = relay.call(apiRequest("GET", "/api/v1/user/getSubscribe"));
  ASSERT_TRUE(result.ok());
  // The page learns the subscription is not ready, rather than being told the old record applies.
  EXPECT_EQ(Json::parse(result.value()["body"].get<std::string>())["subscription_ready"], false);
  // The old record survives, still with its flag query.
  EXPECT_EQ(relay.subscriptions.cachedSubscriptionURL(), "https://omra.example/s/OLD?flag=clash.meta");
  EXPECT_NE(relay.logText().find("native.subscription.source.missing\n"), std::string::npos);
}

TEST(RequestRelay, ANameThatResolvesToLoopbackIsRefusedAtConnectTime) {
  RelayFixture relay;
  // The trusted base names a host that passes the host filter but resolves to
  // 127.0.0.1 without a host override (the panel listens there).
  relay.trust.setTrustedAPIBase("https://rebound.omra.example:" + std::to_string(relay.panelPort()));
  auto result = relay.call(apiRequest("GET", "/api/v1/user/info"));
  ASSERT_FALSE(result.ok());
  // The refusal is a transport error (69) with a generic description, not an allow-list refusal.
  EXPECT_EQ(result.error().code(), 69);
  EXPECT_EQ(result.error().description(), "remote request failed");
  // No connection was made, so the panel saw nothing.
  EXPECT_TRUE(relay.seen().empty());
  const std::string log = relay.logText();
  // The log says the connection was refused but shows neither the loopback address nor the host
  // name.
  EXPECT_NE(log.find("native.http.error: [api]/api/v1/user/info connection refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("rebound"), std::string::npos) << log;

  // The same server under an overridden name answers.
  relay.trust.setTrustedAPIBase("https://api.omra.example");
  EXPECT_TRUE(relay.call(apiRequest("GET", "/api/v1/user/info")).ok());
}

// The page's own delay test reaches the core with a timeout it takes, and a
// stream path is refused at once instead of waiting on an answer that never ends.
TEST(RequestRelay, DelayTestsAndStreamsAgainstTheCore) {
  // A loopback origin for the delay test to reach through the core's direct proxy.
  test::LoopbackServer origin;
  origin.server().Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  origin.start();
  test::RunningCore core;
  // A single direct proxy named "plain", so the delay test needs no outside network.
  core.write("proxies:\n  - {name: plain, type: direct}\n");
  core.start();
  RelayFixture relay(/*overrideRemoteConfigHost=*/true, core.ports().controller);

  // The origin URL is percent-encoded so it fits as a single query value.
  const std::string target = percentEncodePathComponent(origin.url("/generate_204"));
  // A timeout of 99999 would exceed what the core reads; the relay clamps it (to 32767 per
  // AllowList) so the core accepts the test.
  auto delay = relay.call(urlRequest("GET", "http://127.0.0.1:34212/proxies/plain/delay?timeout=99999&url=" + target));
  ASSERT_TRUE(delay.ok()) << delay.error().description();
  EXPECT_EQ(delay.value()["status"], 200) << delay.value();
  // Parsing without exceptions yields a discarded value on bad JSON, so a malformed answer fails
  // the comparison instead of throwing.
  EXPECT_GT(core::delayFromAnswer(Json::parse(delay.value()["body"].get<std::string>(), nullptr, false)), 0);

  // Every stream path the core module lists is refused, not only those spelled out in AllowList.
  for (const char* stream : core::kStreamPaths) {
    SCOPED_TRACE(stream);
    auto refused = relay.call(urlRequest("GET", std::string("http://127.0.0.1:34212") + stream));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), kRelayNotAllowedCode);
  }
}

TEST(RequestRelay, TransportFailures) {
  // Without the override the remote-configuration host is not reachable from the test, so its
  // request fails in transport.
  RelayFixture relay(/*overrideRemoteConfigHost=*/false);
  // The remote configuration fails as an ordinary answer, so the page falls back.
  auto config = relay.call(urlRequest("GET", "https://omra-config.oss-cn-hongkong.aliyuncs.example/client/omra-config.json"));
  ASSERT_TRUE(config.ok()) << config.error().description();
  // The failure becomes a synthesized 503 with a text/plain type and empty body, so the call
  // itself succeeds.
  EXPECT_EQ(config.value(), (Json{{"status", 503},
                                  {"statusText", "Service Unavailable"},
                                  {"headers", {{"Content-Type", "text/plain"}}},
                                  {"body", ""}}));
  // With the controller down, a controller request fails as an error (69), unlike the
  // remote-configuration fetch.
  relay.stopController();
  auto controller = relay.call(urlRequest("GET", "http://127.0.0.1:34212/version"));
  ASSERT_FALSE(controller.ok());
  EXPECT_EQ(controller.error().code(), 69);
  EXPECT_EQ(controller.error().description(), "local controller request failed");
  const std::string log = relay.logText();
  // Both failures are logged under their labels, not their hosts.
  EXPECT_NE(log.find("native.http.error: [remote-config] "), std::string::npos) << log;
  EXPECT_NE(log.find("native.http.error: [controller]/version "), std::string::npos) << log;
  // Neither failing request reached a fixture server.
  EXPECT_TRUE(relay.seen().empty());
}

}  // namespace
}  // namespace omra
