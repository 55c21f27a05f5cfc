#pragma once
// Runs the rule-data stand-in as a real process on free loopback ports: the
// download hosts "release.rules.example" and "raw.rules.example" over HTTPS
// (the test certificate authority), and its control port for faults and
// transfer counters.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/process.h"
#include "support/temp_dir.h"

namespace omra::test {

class RuleDataStandin {
 public:
  static constexpr const char* kReleaseHost = "release.rules.example";
  static constexpr const char* kRuleSetHost = "raw.rules.example";

  RuleDataStandin() {
    ProcessOptions options;
    options.executable = OMRA_RULEDATA_STANDIN;
    options.arguments = {"--port", "0"};
    process_ = ChildProcess::start(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_->standardOutputText().find("ready\n") == std::string::npos) {
      if (!process_->isRunning() || std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the rule-data stand-in did not start: " + process_->standardErrorText());
      process_->waitFor(std::chrono::milliseconds(10));
    }
    for (const auto& line : lines(process_->standardOutputText())) {
      const size_t colon = line.rfind(':');
      if (colon == std::string::npos) continue;
      if (line.rfind("listening ", 0) == 0) port_ = std::stoi(line.substr(colon + 1));
      if (line.rfind("control ", 0) == 0) controlPort_ = std::stoi(line.substr(colon + 1));
    }
  }
  ~RuleDataStandin() {
    if (process_->isRunning()) {
      process_->terminate();
      if (!process_->waitFor(std::chrono::seconds(10))) process_->kill();
    }
  }

  int port() const { return port_; }
  std::string releaseBase() const {
    return "https://" + std::string(kReleaseHost) + ":" + std::to_string(port_) +
           "/MetaCubeX/meta-rules-dat/releases/download/latest";
  }
  std::string ruleSetBase() const {
    return "https://" + std::string(kRuleSetHost) + ":" + std::to_string(port_) +
           "/MetaCubeX/meta-rules-dat/meta/geo/geosite";
  }
  // Host overrides that bring both download hosts here.
  std::map<std::string, std::string> hostOverrides() const {
    return {{kReleaseHost, "127.0.0.1:" + std::to_string(port_)}, {kRuleSetHost, "127.0.0.1:" + std::to_string(port_)}};
  }

  // mode: "corrupt", "truncate", "missing" or "none"; name: a resource name.
  void setFault(const std::string& name, const std::string& mode) {
    httplib::Client control("127.0.0.1", controlPort_);
    auto res = control.Post("/fault", Json{{"name", name}, {"mode", mode}}.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("cannot set the fault for " + name);
  }
  // {"requests", "bodies", "notModified", "heads", "notFound", "bodyBytes", "headerBytes"}
  Json stats() {
    httplib::Client control("127.0.0.1", controlPort_);
    auto res = control.Get("/stats");
    if (!res || res->status != 200) throw std::runtime_error("no stats from the rule-data stand-in");
    return Json::parse(res->body);
  }
  void resetStats() {
    httplib::Client control("127.0.0.1", controlPort_);
    control.Post("/stats/reset", "", "application/json");
  }

  // The stand-in's edition of the files, as generated at build time.
  static std::filesystem::path dataDirectory() { return OMRA_RULEDATA_STANDIN_DATA; }

 private:
  std::shared_ptr<ChildProcess> process_;
  int port_ = 0;
  int controlPort_ = 0;
};

}  // namespace omra::test
