#pragma once
// The local proxy ports: HTTP (with CONNECT) on `port`, SOCKS5 on
// `socks-port`, both on `mixed-port`. Every accepted client is served on a
// thread of its own.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine.h"
#include "net.h"

namespace standin {

enum class InboundKind { Http, Socks, Mixed };

class Listener {
 public:
  Listener(Engine& engine, InboundKind kind, Socket socket);
  ~Listener();  // stops accepting; connections already accepted go on
  int port() const { return port_; }

 private:
  void acceptLoop();
  Engine& engine_;
  InboundKind kind_;
  Socket socket_;
  int port_;
  std::thread thread_;
};

// The three listeners of a configuration; changing a port rebinds only that one.
class Inbounds {
 public:
  explicit Inbounds(Engine& engine) : engine_(engine) {}
  // Binds `port` for `kind` on `host` (0 closes it). Returns an error text, or "".
  std::string set(InboundKind kind, const std::string& host, int port);
  int port(InboundKind kind) const;

 private:
  Engine& engine_;
  mutable std::mutex mutex_;
  std::unique_ptr<Listener> listeners_[3];
  int ports_[3] = {0, 0, 0};
};

}  // namespace standin
