#pragma once
// Helpers for tests that run the stand-in core: free loopback ports, a core
// process on a configuration of its own, and raw clients for the HTTP proxy
// (plain and CONNECT) and SOCKS5.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/process.h"
#include "core/core_contract.h"
#include "support/temp_dir.h"

namespace omra::test {

inline std::filesystem::path libsDirectory() {
  return std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux";
}
inline std::filesystem::path coreExecutable() { return libsDirectory() / core::kCoreExecutableName; }
inline std::filesystem::path launcherExecutable() { return libsDirectory() / core::kLauncherExecutableName; }

// The file in its data directory by which the stand-in core shows the routes
// of its TUN device: gone once its cleanup at SIGTERM has finished.
inline constexpr const char* kStandinTunRoutesMarker = ".standin-tun-routes";

// A loopback port that was free a moment ago. Taken below the kernel's
// ephemeral range, so that outgoing connections (which get their local port
// from that range) cannot occupy it before the core binds it.
inline int freePort() {
  static std::mt19937 random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
  for (;;) {
    const int port = 20000 + static_cast<int>(random() % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
}

// A loopback TCP connection with a 10-second limit on every read and write.
inline int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

inline bool sendText(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything the peer sends until it closes (or a read times out).
inline std::string readToEnd(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Reads up to and including the first blank line.
inline std::string readHead(int fd) {
  std::string out;
  char c;
  while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) out += c;
  return out;
}

inline std::string httpRequest(const std::string& host, int port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

// A plain request through the HTTP proxy; the whole answer, or "" when refused.
inline std::string getViaHttpProxy(int proxyPort, const std::string& host, int port, const std::string& path) {
  const int fd = connectLoopback(proxyPort);
  if (fd < 0) return "";
  sendText(fd, "GET http://" + host + ":" + std::to_string(port) + path + " HTTP/1.1\r\nHost: " + host + ":" +
                   std::to_string(port) + "\r\nProxy-Connection: keep-alive\r\n\r\n");
  std::string answer = readToEnd(fd);
  ::close(fd);
  return answer;
}

// A request through a CONNECT tunnel; the answer of the origin server, or the
// proxy's refusal.
inline std::string getViaConnect(int proxyPort, const std::string& host, int port, const std::string& path) {
  const int fd = connectLoopback(proxyPort);
  if (fd < 0) return "";
  sendText(fd, "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1\r\nHost: " + host + ":" +
                   std::to_string(port) + "\r\n\r\n");
  const std::string head = readHead(fd);
  if (head.rfind("HTTP/1.1 200", 0) != 0) {
    ::close(fd);
    return head;
  }
  sendText(fd, httpRequest(host, port, path));
  std::string answer = readToEnd(fd);
  ::close(fd);
  return answer;
}

// A request through SOCKS5 (domain-name address); "" when the proxy refuses.
inline std::string getViaSocks5(int proxyPort, const std::string& host, int port, const std::string& path) {
  const int fd = connectLoopback(proxyPort);
  if (fd < 0) return "";
  std::string request("\x05\x01\x00", 3);
  sendText(fd, request);
  char reply[10];
  if (::recv(fd, reply, 2, MSG_WAITALL) != 2 || reply[1] != 0) {
    ::close(fd);
    return "";
  }
  std::string connect("\x05\x01\x00\x03", 4);
  connect += static_cast<char>(host.size());
  connect += host;
  connect += static_cast<char>(port >> 8);
  connect += static_cast<char>(port & 0xff);
  sendText(fd, connect);
  if (::recv(fd, reply, 10, MSG_WAITALL) != 10 || reply[1] != 0) {
    ::close(fd);
    return "";
  }
  sendText(fd, httpRequest(host, port, path));
  std::string answer = readToEnd(fd);
  ::close(fd);
  return answer;
}

// The body of an HTTP answer.
inline std::string bodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A core process (or launcher) running a configuration in a temporary home.
class RunningCore {
 public:
  struct Ports {
    int http = freePort();
    int socks = freePort();
    int controller = freePort();
  };

  RunningCore() = default;
  ~RunningCore() { stop(); }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path configFile() const { return home_.path() / "config.yaml"; }
  const Ports& ports() const { return ports_; }

  // The standard head of a configuration on this core's ports.
  std::string head() const {
    return "port: " + std::to_string(ports_.http) + "\nsocks-port: " + std::to_string(ports_.socks) +
           "\nexternal-controller: 127.0.0.1:" + std::to_string(ports_.controller) + "\nsecret: \"\"\n";
  }

  void write(const std::string& body) const { writeText(configFile(), head() + body); }

  // Starts the executable on config.yaml and waits until the controller
  // answers and the configuration is applied (the program waits the same way).
  void start(const std::filesystem::path& executable = coreExecutable(),
             std::map<std::string, std::string> environment = {}) {
    launch(executable, std::move(environment));
    ASSERT_TRUE(waitReady()) << "controller never answered; output: " << output();
  }

  // Starts the executable on config.yaml without waiting for anything.
  void launch(const std::filesystem::path& executable = coreExecutable(),
              std::map<std::string, std::string> environment = {}) {
    ProcessOptions options;
    options.executable = executable;
    options.arguments = core::launcherArguments(home(), configFile());
    options.environment = std::move(environment);
    process_ = ChildProcess::start(options);
  }

  // What the core (its log, on standard output) and a launcher have written so far.
  std::string output() const {
    return process_ ? process_->standardOutputText() + process_->standardErrorText() : std::string();
  }

  // Polls the output until it holds `text` (10 s at most).
  bool waitForOutput(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (process_->waitFor(std::chrono::milliseconds(20))) return output().find(text) != std::string::npos;
    }
    return true;
  }

  // The controller answers before the configuration is applied; until then
  // there are no proxies, not even "GLOBAL".
  bool waitReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto res = client().Get("/"); res && res->status == 200 && getJson("/proxies")["proxies"].contains("GLOBAL")) {
        return true;
      }
      if (process_ && !process_->isRunning()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", ports_.controller);
    c.set_connection_timeout(2);
    c.set_read_timeout(10);
    return c;
  }

  // GET a controller path and parse the JSON answer (null when there is none).
  Json getJson(const std::string& path) const {
    auto res = client().Get(path.c_str());
    if (!res || res->status != 200) return Json();
    return Json::parse(res->body, nullptr, false);
  }

  ChildProcess& process() { return *process_; }

  void stop() {
    if (process_ && process_->isRunning()) {
      process_->terminate();
      if (!process_->waitFor(std::chrono::seconds(10))) process_->kill();
    }
  }

 private:
  TempDir home_;
  Ports ports_;
  std::shared_ptr<ChildProcess> process_;
};

}  // namespace omra::test
