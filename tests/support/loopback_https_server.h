#pragma once
// A real HTTPS server on 127.0.0.1 at a free port (cpp-httplib), with the test
// certificate authority's server certificate (valid for omra.example,
// *.omra.example and the remote-configuration host). Clients reach it under
// those names through a host override to "127.0.0.1:PORT" and trust
// testCertificateAuthority(). Register handlers on `server()`, then start().
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace omra::test {

inline std::filesystem::path testCertificateAuthority() { return std::filesystem::path(OMRA_TEST_CA_DIR) / "ca.pem"; }

class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer()
      : server_((std::filesystem::path(OMRA_TEST_CA_DIR) / "server.pem").c_str(),
                (std::filesystem::path(OMRA_TEST_CA_DIR) / "server-key.pem").c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("cannot load the test server certificate");
  }
  ~LoopbackHttpsServer() { stop(); }
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  httplib::SSLServer& server() { return server_; }

  void start() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server_.set_keep_alive_timeout(1);  // stop() waits for idle connections
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!server_.is_running()) throw std::runtime_error("loopback HTTPS server did not start");
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  // The host override that sends every port of a host name here.
  std::string overrideTarget() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace omra::test
