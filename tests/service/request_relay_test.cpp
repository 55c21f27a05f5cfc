// The page's "httpRequest" against real servers: the allow-list, the header
// filter, redirects, the mode change, the subscription answers, and the
// connect-time refusal of a name that resolves to loopback.
#include "service/request_relay.h"

#include <gtest/gtest.h>

#include <variant>

#include "relay_fixture.h"
#include "state/json_file.h"

namespace omra {
namespace {

using test::RelayFixture;

Json urlRequest(const std::string& method, const std::string& url) { return Json{{"method", method}, {"url", url}}; }
Json apiRequest(const std::string& method, const std::string& path) {
  return Json{{"method", method}, {"target", "api"}, {"path", path}};
}
Json withBody(Json request, std::string body) {
  request["body"] = std::move(body);
  request["headers"] = Json{{"Content-Type", "text/plain"}};
  return request;
}

// "server METHOD host target", and " [N]" for a body of N bytes.
std::string describe(const test::SeenRequest& seen) {
  std::string text = seen.server + " " + seen.method + " " + seen.host + " " + seen.target;
  if (!seen.body.empty()) text += " [" + std::to_string(seen.body.size()) + "]";
  return text;
}

// What each request becomes: a refusal code, or the request a server saw.
TEST(RequestRelay, AllowList) {
  RelayFixture relay;
  relay.trust.setTrustedAPIBase("https://panel.omra.example:8443");
  const std::string limit(4194304, 'a');
  struct Case {
    Json args;
    std::variant<int, std::string> expected;
  };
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
      {one(urlRequest("PUT", "http://127.0.0.1:34212/configs?force=true")),
       "controller PUT 127.0.0.1:34212 /configs?force=true"},
      {one(urlRequest("GET", "http://localhost:34212/proxies/GLOBAL")), "controller GET localhost:34212 /proxies/GLOBAL"},
      {one(urlRequest("DELETE", "http://127.0.0.1:34212/connections")), "controller DELETE 127.0.0.1:34212 /connections"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/traffic")), "controller GET 127.0.0.1:34212 /traffic"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/rules")), "controller GET 127.0.0.1:34212 /rules"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/proxies/a%2Fb")), "controller GET 127.0.0.1:34212 /proxies/a/b"},
      {one(urlRequest("GET", "http://127.0.0.1:34212/logs")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/restart")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/configs/../restart")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/configs/%2e%2e/restart")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/configs/%2E%2E%2Fupgrade")), 67},
      {one(urlRequest("POST", "http://127.0.0.1:34212/proxies/..%2f..%2fupgrade")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/versions")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34212/configs%00")), 67},
      {one(urlRequest("GET", "http://127.0.0.1:34213/version")), 67},
      {one(urlRequest("GET", "https://127.0.0.1:34212/version")), 67},
      {one(urlRequest("GET", "http://[::1]:34212/version")), 67},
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
      {one(apiRequest("GET", "/api/v1/user/getSubscribe")), "panel GET panel.omra.example:8443 /api/v1/user/getSubscribe"},
      // The body limit.
      {one(withBody(apiRequest("POST", "/api/v1/x"), limit)), "panel POST panel.omra.example:8443 /api/v1/x [4194304]"},
      {one(withBody(apiRequest("POST", "/api/v1/x"), limit + "a")), 68},
      {one(withBody(apiRequest("POST", "/api/v1/x"), "")), "panel POST panel.omra.example:8443 /api/v1/x"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.dump().substr(0, 160);
    SCOPED_TRACE(shown);
    relay.forget();
    auto result = relay.callArgs(c.args);
    if (std::holds_alternative<int>(c.expected)) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code(), std::get<int>(c.expected)) << result.error().description();
      EXPECT_TRUE(relay.seen().empty());
    } else {
      ASSERT_TRUE(result.ok()) << result.error().description();
      EXPECT_EQ(result.value()["status"], 200);
      const auto seen = relay.seen();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(describe(seen[0]), std::get<std::string>(c.expected));
    }
  }
}

}  // namespace
}  // namespace omra
