#pragma once
// Where the node upstreams connect for a target host: "NAME[:PORT]=ADDRESS[:PORT]"
// entries, so that targets under public-looking names (probe.example, ...)
// land on loopback servers. NAME may be "*.SUFFIX" (any name under SUFFIX).
// Names not listed are resolved by the system. Read-only once built.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panel {

class HostMap {
 public:
  // Throws std::invalid_argument when the entry cannot be read.
  void add(const std::string& entry);
  // True when some entry names exactly this NAME[:PORT] pattern.
  bool names(const std::string& pattern) const;
  // The address and port to connect to for host:port. The most specific
  // entry wins: exact name with port, exact name, wildcard with port, wildcard.
  std::pair<std::string, int> resolve(const std::string& host, int port) const;

 private:
  struct Entry {
    std::string name;  // lower case; "*.suffix" for a wildcard
    std::optional<int> port;
    std::string address;
    std::optional<int> targetPort;
    std::string pattern;  // the NAME[:PORT] as written
  };
  std::vector<Entry> entries_;
};

}  // namespace panel
