// The page's service requests through the headless host: a real process, a
// fresh home, and a small panel over HTTPS on loopback reached under the
// service's host names through the profile's host overrides.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/json.h"
#include "support/loopback_https_server.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/places.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// One of the four names writeProfile sends to the loopback panel, so a request made under this
// name reaches the panel's routes.
constexpr const char* kConfigHost = "omra-config.oss-cn-hongkong.aliyuncs.example";

// What an answer script carries: the resolved value, or the rejection text.
Json resolvedValue(const std::string& out, const std::string& id) {
  // The host answers with a script line per call, and the value is the JSON text between this
  // prefix and the next ");\n". For id "login", everything after `Resolve("login", ` up to `);` is
  // parsed.
  const std::string prefix = "window.__nativeBridgeResolve && window.__nativeBridgeResolve(\"" + id + "\", ";
  const size_t start = out.find(prefix);
  // A missing resolve line gives a discarded Json rather than throwing, so the is_object()
  // assertions report the whole output instead.
  if (start == std::string::npos) return Json(Json::value_t::discarded);
  const size_t end = out.find(");\n", start);
  // Parsing with exceptions off turns malformed answer text into a discarded value as well.
  return Json::parse(out.substr(start + prefix.size(), end - start - prefix.size()), nullptr, false);
}
// Matches the complete reject line, description and closing ");\n" included, so a rejection with
// any other description does not count.
bool rejected(const std::string& out, const std::string& id, const std::string& description) {
  return out.find("window.__nativeBridgeReject && window.__nativeBridgeReject(\"" + id + "\", \"" + description +
                  "\");\n") != std::string::npos;
}

// Ends each message with a newline so several calls can be concatenated into one standard input
// for a single run.
std::string call(const std::string& id, const std::string& name, const Json& args = Json::array()) {
  return Json{{"handler", "nativeBridge"}, {"body", {{"id", id}, {"name", name}, {"args", args}}}}.dump() + "\n";
}
// The request object is the only argument of httpRequest; it names either a target plus path or a
// full url.
std::string relay(const std::string& id, Json request) { return call(id, "httpRequest", Json::array({request})); }

// Each test gets a fresh home_ and a panel whose routes are registered and started in the
// constructor, before the test body runs.
class ServiceHost : public ::testing::Test {
 protected:
  ServiceHost() {
    // Records "Host header + path" for every request before routing, then returns Unhandled so the
    // routes below still answer. seen_ is guarded by mutex_ because seen() copies it from the test
    // body.
    panel_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back(req.get_header_value("Host") + req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only the form field password=right-password succeeds, with a token and auth_data; any other
    // password gets a 400 and a fail body.
    panel_.server().Post("/api/v1/passport/auth/login", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("password") != "right-password") {
        res.status = 400;
        res.set_content(R"({"status":"fail","message":"邮箱或密码错误","data":null,"error":null})",
                        "application/json");
        return;
      }
      res.set_content(
          R"({"status":"success","message":"操作成功","data":{"token":"SUBTOKEN1","auth_data":"Bearer AUTHDATA1","is_admin":false},"error":null})",
          "application/json");
    });
    // Answers only the exact header "Bearer AUTHDATA1". The success body carries the token, uuid
    // and subscribe_url that the host is expected to blank.
    panel_.server().Get("/api/v1/user/getSubscribe", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer AUTHDATA1") {
        res.status = 403;
        res.set_content(R"({"status":"fail","message":"未登录或登陆已过期","data":null,"error":null})",
                        "application/json");
        return;
      }
      res.set_content(
          R"({"status":"success","message":"操作成功","data":{"plan_id":1,"token":"SUBTOKEN1","uuid":"NODE-PASSWORD","email":"a@omra.example","subscribe_url":"https://api.omra.example/s/SUBTOKEN1"},"error":null})",
          "application/json");
    });
    // Redirects to a name that is also routed to the panel, so the test can see whether the host
    // followed it.
    panel_.server().Get("/api/v1/user/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "https://www.omra.example/landing");
    });
    // The remote configuration names panel2 as the API base.
    panel_.server().Get("/client/omra-config.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"api":"https://panel2.omra.example/"})", "application/json");
    });
    // Catch-all for every other GET, for example /api/v1/user/info, with a 200 and "{}". httplib
    // tries handlers in registration order, so it must stay last.
    panel_.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    panel_.start();
  }

  // A profile that sends the service's hosts to the panel and trusts the test authority.
  fs::path writeProfile(const std::string& fallbackAPIBase = "") {
    // The Host header keeps the service name while the connection goes to loopback; that is why
    // seen_ holds entries like "api.omra.example/api/v1/user/info".
    Json hosts = Json::object();
    for (const char* host : {"api.omra.example", "www.omra.example", "panel2.omra.example", kConfigHost}) {
      hosts[host] = panel_.overrideTarget();
    }
    Json profile{{"home", home_.path().string()},
                 {"hostOverrides", hosts},
                 {"extraCertificateAuthority", test::testCertificateAuthority().string()}};
    // Left out of the profile when empty; only the loopback-name test sets it.
    if (!fallbackAPIBase.empty()) profile["fallbackAPIBase"] = fallbackAPIBase;
    // Rewritten before every run, so each process reads the fallback it was given.
    const fs::path file = home_ / "profile.json";
    test::writeText(file, profile.dump());
    return file;
  }
  // Each call is a separate host process fed on standard input; only files under home_ carry state
  // from one run to the next.
  test::ProgramResult runHost(const std::string& input, const std::string& fallbackAPIBase = "") {
    return test::runProgram({test::bundlePath("omra-headless"), "--profile", writeProfile(fallbackAPIBase).string()},
                            input);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string log() { return test::readText(test::logFile(home_.path())); }

  test::TempDir home_;
  test::LoopbackHttpsServer panel_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(ServiceHost, SignInAndSubscriptionAnswersNeverCarryTheSubscription) {
  const Json form = Json{{"Content-Type", "application/x-www-form-urlencoded"}};
  const std::string input =
      relay("login", {{"method", "POST"}, {"target", "api"}, {"path", "/api/v1/passport/auth/login"},
                      {"headers", form}, {"body", "email=a%40omra.example&password=right-password"}}) +
      relay("wrong", {{"method", "POST"}, {"target", "api"}, {"path", "/api/v1/passport/auth/login"},
                      {"headers", form}, {"body", "email=a%40omra.example&password=wrong-password"}}) +
      relay("sub", {{"target", "api"}, {"path", "/api/v1/user/getSubscribe"},
                    {"headers", {{"Authorization", "Bearer AUTHDATA1"}}}}) +
      relay("download", {{"url", "https://api.omra.example/api/v1/client/subscribe?token=SUBTOKEN1"}}) +
      relay("short", {{"url", "https://api.omra.example/s/SUBTOKEN1"}}) +
      relay("metadata", {{"url", "http://169.254.169.254/latest/meta-data/"}}) +
      relay("outside", {{"url", "https://evil.example/api/v1/user/info"}}) +
      relay("moved", {{"target", "api"}, {"path", "/api/v1/user/moved"}});
  // One process handles all eight calls.
  const auto result = runHost(input);
  ASSERT_EQ(result.status, 0) << result.err;

  const Json login = resolvedValue(result.out, "login");
  ASSERT_TRUE(login.is_object()) << result.out;
  EXPECT_EQ(login["status"], 200);
  // The relayed body is JSON text inside a string, so it is parsed a second time.
  const Json loginBody = Json::parse(login["body"].get<std::string>());
  EXPECT_EQ(loginBody["data"]["auth_data"], "Bearer AUTHDATA1");
  // The subscription token is blanked while auth_data is kept for later authorised calls.
  EXPECT_EQ(loginBody["data"]["token"], "");

  const Json wrong = resolvedValue(result.out, "wrong");
  EXPECT_EQ(wrong["status"], 400);
  // A failed sign-in body is passed through byte for byte.
  EXPECT_EQ(wrong["body"], R"({"status":"fail","message":"邮箱或密码错误","data":null,"error":null})");

  const Json sub = resolvedValue(result.out, "sub");
  ASSERT_TRUE(sub.is_object()) << result.out;
  const Json subBody = Json::parse(sub["body"].get<std::string>());
  EXPECT_EQ(subBody["data"]["subscribe_url"], "");
  EXPECT_EQ(subBody["data"]["token"], "");
  EXPECT_EQ(subBody["data"]["uuid"], "");
  // subscription_ready is added both inside data and at the top level, in place of the blanked
  // fields.
  EXPECT_EQ(subBody["data"]["subscription_ready"], true);
  EXPECT_EQ(subBody["subscription_ready"], true);

  // Both subscription addresses under the api name, a link-local address and an unlisted host are
  // all refused with the same description.
  for (const char* id : {"download", "short", "metadata", "outside"}) {
    EXPECT_TRUE(rejected(result.out, id, "remote request is not allowed")) << id << "\n" << result.out;
  }
  const Json moved = resolvedValue(result.out, "moved");
  EXPECT_EQ(moved["status"], 302);
  // The 302 reaches the page as is; the count below shows the landing page was never fetched.
  EXPECT_EQ(moved["statusText"], "Found");

  // auth_data may appear in the output, since the login answer keeps it, but never in the log
  // below.
  for (const char* secret : {"SUBTOKEN1", "NODE-PASSWORD", "/s/"}) {
    EXPECT_EQ(result.out.find(secret), std::string::npos) << secret << "\n" << result.out;
  }
  for (const char* secret : {"SUBTOKEN1", "NODE-PASSWORD", "AUTHDATA1", "right-password"}) {
    EXPECT_EQ(log().find(secret), std::string::npos) << secret << "\n" << log();
  }
  const auto requests = seen();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "www.omra.example/landing"), 0);
  // Four panel requests in total, so none of the refused urls reached the panel.
  EXPECT_EQ(requests.size(), 4u);  // login twice, getSubscribe, the redirect answer

  // The address went on record: a later start knows it has a subscription.
  const auto again = runHost(call("boot", "getBootstrap"));
  EXPECT_EQ(resolvedValue(again.out, "boot")["hasCachedSubscription"], true) << again.out;
}

TEST_F(ServiceHost, TheRemoteConfigurationIsAdoptedForThisRunOnly) {
  const auto first = runHost(call("config", "fetchRemoteConfig"));
  EXPECT_EQ(resolvedValue(first.out, "config"), (Json{{"ready", true}})) << first.out;
  EXPECT_NE(log().find("native.remoteConfig.ok"), std::string::npos);

  const auto second = runHost(relay("info", {{"target", "api"}, {"path", "/api/v1/user/info"}}));
  EXPECT_EQ(resolvedValue(second.out, "info")["status"], 200) << second.out;
  const auto requests = seen();
  // One request is the first run's configuration fetch, the other is the second run's info call.
  ASSERT_EQ(requests.size(), 2u);
  // Had the adopted base outlived the first run, this request would carry panel2's name.
  EXPECT_EQ(requests[1], "api.omra.example/api/v1/user/info");
}

// The machine's own name resolves to loopback on most systems (/etc/hosts)
// and passes the host filter by its text.
TEST_F(ServiceHost, AnAPIBaseWhoseNameResolvesToLoopbackIsRefused) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Stays false when the lookup fails or returns nothing, which leads to the skip.
  bool allLoopback = getaddrinfo(name, nullptr, &hints, &found) == 0 && found;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      allLoopback = allLoopback && (ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) == 127;
    } else {
      allLoopback = false;
    }
  }
  if (found) freeaddrinfo(found);
  if (!allLoopback) GTEST_SKIP() << "the machine's name does not resolve to loopback only";

  // The panel would answer on this port, so a refusal can only come from the host checking what
  // the name resolves to.
  const std::string base = "https://" + std::string(name) + ":" + std::to_string(panel_.port());
  const auto result = runHost(relay("info", {{"target", "api"}, {"path", "/api/v1/user/info"}}), base);
  EXPECT_TRUE(rejected(result.out, "info", "remote request failed")) << result.out;
  // No request reached the panel at all.
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace omra
