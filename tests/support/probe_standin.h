#pragma once
// The probe stand-in (standins/probe) as a child process on free loopback
// ports, with the test authority's certificate, and the probe URLs of a
// platform profile that point at it under the probe names. Those names
// resolve nowhere: only a proxy that maps them (a core's `hosts:` section,
// hostsSection()) reaches the stand-in.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace omra {
class ChildProcess;
}

namespace omra::test {

class ProbeStandin {
 public:
  ProbeStandin() = default;
  ~ProbeStandin();
  ProbeStandin(const ProbeStandin&) = delete;
  ProbeStandin& operator=(const ProbeStandin&) = delete;

  // Starts it and waits until it listens; the first start takes free ports,
  // a start after stop() takes the same ports again. Throws on failure.
  void start();
  // SIGTERM, then waits for the process to end.
  void stop();

  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  std::string httpURL(const std::string& host, const std::string& path) const;
  std::string httpsURL(const std::string& host, const std::string& path) const;

  // The profile's "nodeCheckURLs", "localProxyCheckURLs" and "latencyURL"
  // aimed at this stand-in (schemes and paths as the public ones).
  std::vector<std::string> nodeCheckURLs() const;
  std::vector<std::string> localProxyCheckURLs() const;
  std::string latencyURL() const;

  // The lines it logged, one per request: "probe-standin: SCHEME METHOD HOST PATH STATUS".
  std::string requestLog() const;

  // A core's `hosts:` section mapping every probe name to 127.0.0.1.
  static std::string hostsSection();
  // The certificate authority that signed the stand-in's certificate.
  static std::filesystem::path certificateAuthority();

 private:
  std::shared_ptr<ChildProcess> process_;
  std::string previousLog_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
};

}  // namespace omra::test
