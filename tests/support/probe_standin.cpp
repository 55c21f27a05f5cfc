#include "support/probe_standin.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/process.h"

namespace omra::test {

namespace {

const std::filesystem::path kTestCA = OMRA_TEST_CA_DIR;

}  // namespace

ProbeStandin::~ProbeStandin() { stop(); }

void ProbeStandin::start() {
  ProcessOptions options;
  options.executable = OMRA_PROBE_STANDIN;
  options.arguments = {"--http-port", std::to_string(httpPort_), "--https-port", std::to_string(httpsPort_),
                       "--cert",      (kTestCA / "server.pem").string(), "--key", (kTestCA / "server-key.pem").string()};
  process_ = ChildProcess::start(options);
  // It prints its ports once it listens.
  static const std::regex ready(R"(probe-standin: http=(\d+) https=(\d+))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::smatch match;
  std::string out;
  // Rereads the whole output every 10 ms until the ready line appears; it gives up with the error
  // text if the process exits or ten seconds pass.
  while (!std::regex_search(out = process_->standardOutputText(), match, ready)) {
    if (!process_->isRunning() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("probe stand-in did not start: " + process_->standardErrorText());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  httpPort_ = std::stoi(match[1]);
  httpsPort_ = std::stoi(match[2]);
}

void ProbeStandin::stop() {
  if (!process_) return;
  if (process_->isRunning()) {
    process_->terminate();
    if (!process_->waitFor(std::chrono::seconds(10))) process_->kill();
  }
  process_->wait();
  // previousLog_ keeps this run's request lines, so requestLog still reports them after a restart.
  previousLog_ += process_->standardErrorText();
  process_.reset();
}

std::string ProbeStandin::httpURL(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(httpPort_) + path;
}

std::string ProbeStandin::httpsURL(const std::string& host, const std::string& path) const {
  return "https://" + host + ":" + std::to_string(httpsPort_) + path;
}

std::vector<std::string> ProbeStandin::nodeCheckURLs() const {
  return {httpURL("probe.example", "/generate_204"), httpsURL("captive.probe.example", "/library/test/success.html"),
          httpsURL("check.probe.example", "/generate_204")};
}

std::vector<std::string> ProbeStandin::localProxyCheckURLs() const {
  return {httpsURL("ip.probe.example", "/ip"), httpsURL("a.probe.example", "/generate_204"),
          httpsURL("b.probe.example", "/generate_204")};
}

std::string ProbeStandin::latencyURL() const { return httpURL("probe.example", "/generate_204"); }

std::string ProbeStandin::requestLog() const {
  return previousLog_ + (process_ ? process_->standardErrorText() : std::string());
}

std::string ProbeStandin::hostsSection() { return "hosts:\n  '+.probe.example': 127.0.0.1\n"; }

std::filesystem::path ProbeStandin::certificateAuthority() { return kTestCA / "ca.pem"; }

}  // namespace omra::test
