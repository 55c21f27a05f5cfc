#pragma once
// One node of the subscription, served for real on a loopback port: an HTTP
// proxy (CONNECT tunnels and absolute-URI requests) or a SOCKS5 proxy
// (CONNECT). Clients authenticate with the user's uuid as user name and
// password, as the panel's nodes expect; the bytes moved are credited to that
// user. Targets are looked up in the host map first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host_map.h"

namespace panel {

struct NodeHooks {
  // The user id for a user name and password, or -1 when they are refused.
  // Called on a connection thread.
  std::function<int64_t(const std::string& username, const std::string& password)> authorize;
  // Credits bytes sent by the client (up) and to it (down). Called on a
  // connection thread when a connection ends.
  std::function<void(int64_t userId, int64_t up, int64_t down)> account;
};

class NodeProxy {
 public:
  // `type` is "http" or "socks".
  NodeProxy(std::string name, std::string type, std::shared_ptr<const HostMap> hosts, NodeHooks hooks,
            bool requireAuth);
  ~NodeProxy();
  NodeProxy(const NodeProxy&) = delete;
  NodeProxy& operator=(const NodeProxy&) = delete;

  // Listens on 127.0.0.1:port (0 = any) and serves on a thread of its own;
  // returns the port. Throws std::runtime_error when it cannot listen.
  int start(int port);
  // Stops accepting; connections already open run to their end.
  void stop();

  const std::string& name() const { return name_; }

  struct Shared;  // what the connection threads share with the node

 private:
  std::string name_;
  std::shared_ptr<Shared> shared_;
  int listenFd_ = -1;
  std::thread acceptThread_;
};

}  // namespace panel
