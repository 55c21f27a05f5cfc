#pragma once
// The running core: the loaded configuration with the group selections and
// the mode, routing of a destination to an outbound, the table of open
// connections with the byte counters, and relaying.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "net.h"

namespace standin {

using Json = nlohmann::json;

// Where a connection leaves the core.
struct Outbound {
  enum class Kind { Direct, Http, Socks5, Reject, Unreachable };
  Kind kind = Kind::Direct;
  std::string server;
  int port = 0;
  std::string username;
  std::string password;
  std::vector<std::string> chain;  // leaf first, then the groups that led to it
  std::string rule;                // "Match", "DomainSuffix", ... ("" in global and direct mode)
  std::string rulePayload;
};

struct Connection {
  std::string id;
  std::string host;
  int port = 0;
  std::string inbound;  // "HTTP", "HTTPS", "Socks5"
  Outbound outbound;
  int64_t startedMs = 0;
  std::atomic<int64_t> upload{0};
  std::atomic<int64_t> download{0};
  int clientFd = -1;
  int remoteFd = -1;
};

class Engine {
 public:
  explicit Engine(CoreConfig config);

  // A reloaded configuration; selections of groups that still exist and still
  // hold the member are kept.
  void apply(CoreConfig config);
  CoreConfig config() const;
  // Until the first apply, the proxies are not there yet: the controller
  // starts before the configuration is applied.
  void awaitFirstApply();

  std::string mode() const;
  void setMode(const std::string& mode);

  // Controller views.
  Json proxiesJson() const;
  std::optional<Json> proxyJson(const std::string& name) const;
  Json rulesJson() const;
  // GET /providers/proxies: the core always holds the provider "default"
  // (DIRECT, REJECT, every proxy and group of the file, as GLOBAL lists
  // them); the stand-in loads no proxy providers. One by name, or none.
  Json proxyProvidersJson() const;
  std::optional<Json> proxyProviderJson(const std::string& name) const;
  // GET /providers/rules: the file's rule providers.
  Json ruleProvidersJson() const;
  // The members of a group (GLOBAL included), or none for anything else.
  std::optional<std::vector<std::string>> groupMembers(const std::string& name) const;

  // `select` groups take a selection; `url-test` and `fallback` groups take
  // one too and keep it as a pin (their "fixed" member) while it can carry
  // traffic; `load-balance` and `relay` groups refuse.
  enum class SelectResult { Ok, NoSuchGroup, NotSelector, NoSuchMember };
  SelectResult select(const std::string& group, const std::string& member);
  // Drops the pin of a `url-test` or `fallback` group; false for anything else.
  bool unfix(const std::string& group);

  // The outbound for a destination under the current mode and rules.
  Outbound route(const std::string& host) const;
  // The outbound a proxy or group name leads to (groups follow their selection).
  std::optional<Outbound> resolve(const std::string& name) const;

  // Opens a connection to host:port through the outbound. Bytes an upstream
  // proxy sent past its handshake are returned in `early`. Names the core
  // connects to itself (DIRECT targets, upstream proxy servers) go through
  // the configuration's `hosts` first.
  Socket dial(const Outbound& outbound, const std::string& host, int port, Millis timeout, std::string& early,
              std::string& error) const;

  // Delay of an HTTP(S) request to `url` through the named proxy or group, in
  // ms. On failure `error` is "timeout" when the time ran out (whatever else
  // failed on the way), otherwise what failed. `timeout` is above 0.
  std::optional<int64_t> delay(const std::string& name, const std::string& url, Millis timeout,
                               std::string& error) const;

  // Connections: registered while relayed; counters include every byte moved.
  std::shared_ptr<Connection> open(const std::string& host, int port, const std::string& inbound,
                                   const Outbound& outbound, int clientFd, int remoteFd);
  // Relays both directions until both ends are done, then closes both
  // descriptors and forgets the connection. `early` goes to the client first,
  // `pending` to the remote first.
  void relay(const std::shared_ptr<Connection>& connection, const std::string& early, const std::string& pending);
  Json connectionsJson() const;
  void closeAll();
  bool close(const std::string& id);
  int64_t uploadTotal() const { return uploadTotal_.load(); }
  int64_t downloadTotal() const { return downloadTotal_.load(); }

 private:
  std::optional<Outbound> resolveLocked(const std::string& name, int depth) const;
  std::string hostAddress(const std::string& host) const;
  Json itemJson(const std::string& name) const;
  std::string selectedOf(const ProxyGroup& group) const;
  bool carriesTraffic(const std::string& member) const;
  std::vector<std::string> globalMembers() const;
  void finish(const std::shared_ptr<Connection>& connection);

  bool applied_ = true;
  mutable std::mutex mutex_;
  CoreConfig config_;
  std::string mode_;
  // group -> member ("GLOBAL" included); pins of automatic groups too. A
  // fallback group forgets its pin once it cannot carry traffic, even while
  // it is only being looked at, as the core's does.
  mutable std::map<std::string, std::string> selections_;

  mutable std::mutex connectionsMutex_;
  std::map<std::string, std::shared_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
  std::atomic<int64_t> uploadTotal_{0};
  std::atomic<int64_t> downloadTotal_{0};
};

}  // namespace standin
