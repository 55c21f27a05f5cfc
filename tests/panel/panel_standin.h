#pragma once
// Runs the panel stand-in as a real process on free loopback ports, and
// talks to it over real HTTPS (the test certificate authority, the service's
// host names resolved to 127.0.0.1) and to its control port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "support/temp_dir.h"

namespace omra::test {

inline const char* kPanelHost = "api.omra.example";
inline const char* kStorageHost = "omra-config.oss-cn-hongkong.aliyuncs.example";

// The users of the fixture, by what the tests need of them.
inline const char* kActiveEmail = "active@omra.example";
inline const char* kActivePassword = "active-password";
// The tokens, UUIDs and credentials here must match the "users" entries of `panelFixture`
// character for character, or sign-ins and downloads in the tests are refused.
inline const char* kActiveToken = "00000000000000000000000000000001";
inline const char* kActiveUuid = "11111111-1111-4111-8111-111111111111";
inline const char* kExpiredToken = "00000000000000000000000000000002";
inline const char* kExpiredUuid = "22222222-2222-4222-8222-222222222222";
inline const char* kBannedToken = "00000000000000000000000000000003";
inline const char* kNoPlanToken = "00000000000000000000000000000004";

// A small panel: one plan on sale, one hidden, one free; four users (active,
// expired, banned, without a plan); two payment methods; seven notices (one
// hidden); two served nodes and two dead ones.
inline Json panelFixture() {
  return Json::parse(R"({
    "settings": {"app_name": "TestPanel", "show_info_to_server_enable": true, "app_url": "https://www.omra.example"},
    "plans": [
      {"id": 1, "name": "Standard", "transfer_enable": 100, "prices": {"monthly": 12.5, "yearly": 120},
       "content": "{{transfer}} GB, {{devices}} devices", "reset_traffic_method": 1, "sort": 2},
      {"id": 2, "name": "Hidden", "transfer_enable": 10, "show": false, "prices": {"monthly": 1}, "sort": 3},
      {"id": 3, "name": "Trial", "transfer_enable": 5, "prices": {"onetime": 0}, "reset_traffic_method": 2, "sort": 1}
    ],
    "users": [
      {"id": 1, "email": "active@omra.example", "password": "active-password",
       "token": "00000000000000000000000000000001", "uuid": "11111111-1111-4111-8111-111111111111",
       "plan_id": 1, "u": 1024, "d": 2048, "transfer_enable": 107374182400, "expired_at": 4102444800},
      {"id": 2, "email": "expired@omra.example", "password": "expired-password",
       "token": "00000000000000000000000000000002", "uuid": "22222222-2222-4222-8222-222222222222",
       "plan_id": 1, "transfer_enable": 107374182400, "expired_at": 1600000000},
      {"id": 3, "email": "banned@omra.example", "password": "banned-password",
       "token": "00000000000000000000000000000003", "uuid": "33333333-3333-4333-8333-333333333333",
       "plan_id": 1, "transfer_enable": 107374182400, "expired_at": null, "banned": true},
      {"id": 4, "email": "noplan@omra.example", "password": "noplan-password",
       "token": "00000000000000000000000000000004", "uuid": "44444444-4444-4444-8444-444444444444",
       "plan_id": null, "transfer_enable": 0, "expired_at": null}
    ],
    "payment_methods": [
      {"id": 1, "name": "QR", "payment": "AlipayF2F", "checkout_type": 0, "checkout_data": "qr://pay/{trade_no}"},
      {"id": 2, "name": "Web", "payment": "EPay", "handling_fee_fixed": 100, "checkout_type": 1,
       "checkout_data": "https://pay.omra.example/pay?no={trade_no}&amount={total_amount}"},
      {"id": 3, "name": "Off", "payment": "EPay", "enable": false}
    ],
    "notices": [
      {"id": 1, "title": "n1"}, {"id": 2, "title": "n2"}, {"id": 3, "title": "n3"}, {"id": 4, "title": "n4"},
      {"id": 5, "title": "n5"}, {"id": 6, "title": "n6"}, {"id": 7, "title": "hidden", "show": false}
    ],
    "nodes": [
      {"name": "HK 01", "type": "http", "port": 0},
      {"name": "JP 01", "type": "socks5", "port": 0},
      {"name": "US 01", "type": "vmess", "host": "192.0.2.10", "port": 443},
      {"name": "SG 01", "type": "trojan", "host": "192.0.2.11", "port": 443}
    ]
  })");
}

// Both paths come from macros the build must define; without them this header does not compile.
inline std::string standinExecutable() { return OMRA_PANEL_STANDIN; }
inline std::string caFile() { return std::string(OMRA_TEST_CA_DIR) + "/ca.pem"; }

class PanelStandin {
 public:
  // `extraArguments` go after "--data" and "--port", so a test can add flags such as "--api-base"
  // or "--port-file".
  explicit PanelStandin(const Json& data = panelFixture(), std::vector<std::string> extraArguments = {}) {
    // `home_` is declared before `process_`, so the data file exists before the process starts and
    // is removed only after the object is gone.
    writeText(home_ / "data.json", data.dump());
    ProcessOptions options;
    options.executable = standinExecutable();
    options.arguments = {"--data", (home_ / "data.json").string(), "--port", "0"};
    options.arguments.insert(options.arguments.end(), extraArguments.begin(), extraArguments.end());
    options.standardOutput = StreamDisposition::Capture;
    options.standardError = StreamDisposition::Capture;
    process_ = ChildProcess::start(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Checks every 10 ms. If the process exits or 10 seconds pass, the constructor records a
    // non-fatal failure and returns with every port still 0.
    while (process_->standardOutputText().find("ready\n") == std::string::npos) {
      if (!process_->isRunning() || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the panel stand-in did not start; stderr: " << process_->standardErrorText();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& line : lines(process_->standardOutputText())) {
      // Each port line ends in ":<port>", so the text after the last colon is the number; lines
      // without a colon are skipped.
      const size_t colon = line.rfind(':');
      if (colon == std::string::npos) continue;
      const int port = std::stoi(line.substr(colon + 1));
      // `rfind(prefix, 0) == 0` is a prefix test. For "node " lines, the name runs from offset 5
      // to the last space, so a name with an inner space such as "HK 01" is kept whole.
      if (line.rfind("listening ", 0) == 0) port_ = port;
      else if (line.rfind("control ", 0) == 0) controlPort_ = port;
      else if (line.rfind("probe ", 0) == 0) probePort_ = port;
      else if (line.rfind("node ", 0) == 0) nodePorts_[line.substr(5, line.rfind(' ') - 5)] = port;
    }
  }
  // Stops the process before the members are destroyed.
  ~PanelStandin() { stop(); }
  PanelStandin(const PanelStandin&) = delete;
  PanelStandin& operator=(const PanelStandin&) = delete;

  // Terminates first and kills only if the process has not exited within 10 seconds. Once the
  // process has stopped, a second call does nothing.
  void stop() {
    if (process_ && process_->isRunning()) {
      process_->terminate();
      if (!process_->waitFor(std::chrono::seconds(10))) process_->kill();
    }
  }

  int port() const { return port_; }
  int controlPort() const { return controlPort_; }
  int probePort() const { return probePort_; }
  int nodePort(const std::string& name) const { return nodePorts_.at(name); }
  const std::map<std::string, int>& nodePorts() const { return nodePorts_; }
  ChildProcess& process() { return *process_; }
  std::string base(const std::string& host = kPanelHost) const {
    return "https://" + host + ":" + std::to_string(port_);
  }

  // An HTTPS client for `host` that trusts only the test authority and
  // reaches the stand-in on 127.0.0.1.
  std::unique_ptr<httplib::Client> https(const std::string& host = kPanelHost) const {
    // Each call builds a new client, so requests share no connection state.
    auto client = std::make_unique<httplib::Client>(base(host));
    client->set_ca_cert_path(caFile().c_str());
    client->enable_server_certificate_verification(true);
    client->set_hostname_addr_map({{host, "127.0.0.1"}});
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
  }

  // Plain HTTP on loopback, with no certificate involved.
  std::unique_ptr<httplib::Client> control() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", controlPort_);
    client->set_read_timeout(10);
    return client;
  }

  // Switches a fault on through the control port.
  void addFault(const Json& fault) const {
    // These assertions return only from this helper; the calling test goes on unless it checks for
    // a fatal failure itself.
    auto res = control()->Post("/faults", fault.dump(), "application/json");
    ASSERT_TRUE(res) << "control port did not answer";
    ASSERT_EQ(res->status, 200) << res->body;
  }

  Json controlJson(const std::string& path) const {
    auto res = control()->Get(path.c_str());
    // No answer or a non-200 status gives an empty Json, which then fails the caller's comparisons
    // instead of stopping the test here.
    if (!res || res->status != 200) return Json();
    return Json::parse(res->body, nullptr, false);
  }

  // Signs in and returns the "auth_data" ("Bearer ...").
  std::string signIn(const std::string& email = kActiveEmail, const std::string& password = kActivePassword) const {
    const Json body{{"email", email}, {"password", password}};
    auto res = https()->Post("/api/v1/passport/auth/login", body.dump(), "application/json");
    // An empty string stands for any failed sign-in, which lets tests expect "" for a wrong or
    // outdated password.
    if (!res || res->status != 200) return "";
    // The value already carries its scheme, so `bearer()` passes it on unchanged.
    return Json::parse(res->body)["data"]["auth_data"].get<std::string>();
  }

 private:
  TempDir home_;
  std::shared_ptr<ChildProcess> process_;
  // These stay 0 when startup failed.
  int port_ = 0;
  int controlPort_ = 0;
  int probePort_ = 0;
  std::map<std::string, int> nodePorts_;
};

// A request that got no answer gives an empty Json, as `controlJson` does.
inline Json jsonOf(const httplib::Result& res) {
  if (!res) return Json();
  return Json::parse(res->body, nullptr, false);
}

// Sends the sign-in's "auth_data" as the Authorization header exactly as received.
inline httplib::Headers bearer(const std::string& authData) { return {{"Authorization", authData}}; }

}  // namespace omra::test
