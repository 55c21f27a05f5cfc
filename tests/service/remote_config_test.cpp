// "fetchRemoteConfig" against a real HTTPS server standing in for the
// remote-configuration host.
#include "service/remote_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "base/http_transport.h"
#include "service/restricted_session.h"
#include "state/builtin_endpoints.h"
#include "state/network_trust.h"
#include "support/loopback_https_server.h"
#include "support/memory_log.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

// This is the remote-configuration host name, which the transport below sends to the loopback
// HTTPS server.
constexpr const char* kConfigHost = "omra-config.oss-cn-hongkong.aliyuncs.example";

class RemoteConfigTest : public ::testing::Test {
 protected:
  // startingBase resets the endpoint overrides before NetworkTrust is built, so every test begins
  // on the built-in base.
  RemoteConfigTest() : trust_(startingBase()) {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_;
      path_ = req.path;
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, "application/json");
    });
    server_.start();
    transport_ = std::make_unique<HttpTransport>(
        HttpTransport::Options{.hostOverrides = {{kConfigHost, server_.overrideTarget()}},
                               .extraCertificateAuthority = test::testCertificateAuthority(),
                               .resolveEntries = {"rebound.omra.example:443:127.0.0.1"}});
    sessions_ = std::make_unique<RestrictedSessionHolder>(*transport_);
  }
  // The transport is shut down with a two-second bound. The overrides are then reset so that a
  // test that changes remoteConfigURL does not leave it set for the next one.
  ~RemoteConfigTest() override {
    transport_->shutdown(2s);
    applyEndpointOverrides(PlatformProfile{});
  }

  static std::string startingBase() {
    applyEndpointOverrides(PlatformProfile{});
    return nativeFallbackAPIBase();
  }
  void answer(int status, std::string body, std::string location = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  // Waits at most 20 s for the callback and throws if it has not come, so a test that hangs fails
  // instead of blocking.
  Result<Json> fetch() {
    std::promise<Result<Json>> promise;
    auto future = promise.get_future();
    fetchRemoteConfig(*sessions_->restrictedSession(), trust_, log_,
                      [&](Result<Json> result) { promise.set_value(std::move(result)); });
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer within 20 s");
    return future.get();
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  test::LoopbackHttpsServer server_;
  NetworkTrust trust_;
  test::MemoryLog log_;
  std::unique_ptr<HttpTransport> transport_;
  std::unique_ptr<RestrictedSessionHolder> sessions_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string location_;
  std::string path_;
  int requests_ = 0;
};

TEST_F(RemoteConfigTest, AcceptedDocumentsAdoptTheirBase) {
  struct Case {
    const char* body;
    const char* adopted;
  };
  const Case cases[] = {
      {R"({"api":5,"api_base":"https://panel2.omra.example/","base_url":"https://other.omra.example"})",
       "https://panel2.omra.example"},
      {R"({"api":"  https://Panel3.omra.example:8443/api/v1/?x=1#f\n"})", "https://panel3.omra.example:8443"},
      {R"({"base_url":"https://legacy.omra.example:8443/api"})", "https://api.omra.example"},
      {R"({"api":"http://api.omra.example:8080"})", "https://api.omra.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    trust_.setTrustedAPIBase("https://before.omra.example");
    answer(200, c.body);
    auto result = fetch();
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value(), (Json{{"ready", true}}));
    EXPECT_EQ(trust_.trustedAPIBase(), c.adopted);
  }
  EXPECT_EQ(path_, "/client/omra-config.json");
  // One "ok" message for each of the four cases.
  EXPECT_EQ(log_.messages(), std::vector<std::string>(4, "native.remoteConfig.ok"));
}

// A 302 is not followed, and any status other than 200 is rejected. So is a body that is not a
// JSON object, or one with no usable "api". Bad ports (0, 70000, -1, +443), schemes other than
// https, a missing scheme, user information and loopback or link-local literals are all refused. A
// string "api" that is not a URL fails even when "api_base" is valid, unlike the numeric "api"
// above.
TEST_F(RemoteConfigTest, AnythingElseIsRejectedAndKeepsTheBase) {
  struct Case {
    int status;
    const char* body;
    const char* location;
  };
  const Case cases[] = {
      {302, R"({"api":"https://panel2.omra.example"})", "https://panel2.omra.example/config.json"},
      {500, R"({"api":"https://panel2.omra.example"})", ""},
      {404, "", ""},
      {200, "", ""},
      {200, "not json", ""},
      {200, R"(["https://panel2.omra.example"])", ""},
      {200, R"({})", ""},
      {200, R"({"api":"https://panel2.omra.example:0"})", ""},
      {200, R"({"api":"https://panel2.omra.example:70000"})", ""},
      {200, R"({"api":"ftp://panel2.omra.example"})", ""},
      // Sign-in sends the password to this base: never in clear text.
      {200, R"({"api":"http://panel2.omra.example"})", ""},
      {200, R"({"api":"HTTP://panel2.omra.example:8443"})", ""},
      {200, R"({"api":"panel2.omra.example"})", ""},
      {200, R"({"api":"https://panel2.omra.example:-1"})", ""},
      {200, R"({"api":"https://panel2.omra.example:+443"})", ""},
      {200, R"({"api":"https://user:pw@panel2.omra.example"})", ""},
      {200, R"({"api":"https://127.0.0.1"})", ""},
      {200, R"({"api":"https://169.254.169.254"})", ""},
      {200, R"({"api":"not a url","api_base":"https://panel2.omra.example"})", ""},
  };
  trust_.setTrustedAPIBase("https://adopted.omra.example");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer(c.status, c.body, c.location);
    auto result = fetch();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), 66);
    EXPECT_EQ(result.error().description(), "remote configuration could not be verified");
    EXPECT_EQ(trust_.trustedAPIBase(), "https://adopted.omra.example");
  }
  // Exactly one request per case, so the redirect target was never fetched.
  EXPECT_EQ(requests(), static_cast<int>(std::size(cases)));  // the redirect target was never asked
  EXPECT_EQ(log_.messages(), std::vector<std::string>(std::size(cases), "native.remoteConfig.error"));
}

// The name passes the program's own check but resolves to 127.0.0.1. The fetch fails with 66
// before any request reaches the server, and the base stays the built-in one.
TEST_F(RemoteConfigTest, AnAddressThatResolvesToLoopbackIsNotFetched) {
  PlatformProfile profile;
  profile.remoteConfigURL = "https://rebound.omra.example/client/omra-config.json";
  applyEndpointOverrides(profile);
  answer(200, R"({"api":"https://panel2.omra.example"})");
  auto result = fetch();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), 66);
  EXPECT_EQ(requests(), 0);
  EXPECT_EQ(trust_.trustedAPIBase(), "https://api.omra.example");
}

// A plain-http or unparsable configured address fails with 65 before any connection is made, and
// nothing is logged, unlike the 66 failures.
TEST_F(RemoteConfigTest, AnAddressThatFailsTheProgramsOwnCheckIsNeverRequested) {
  for (const char* address : {"http://omra-config.oss-cn-hongkong.aliyuncs.example/client/omra-config.json",
                              "not a url"}) {
    SCOPED_TRACE(address);
    PlatformProfile profile;
    profile.remoteConfigURL = address;
    applyEndpointOverrides(profile);
    auto result = fetch();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), 65);
    EXPECT_EQ(result.error().description(), "remote configuration is unavailable");
  }
  EXPECT_EQ(requests(), 0);
  EXPECT_TRUE(log_.messages().empty());
}

}  // namespace
}  // namespace omra
