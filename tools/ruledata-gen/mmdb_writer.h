#pragma once
// A MaxMind DB (format 2.0) writer: an IPv6 search tree with 24-bit records
// (IPv4 networks in the ::/96 subtree, where readers look them up), the data
// section and the metadata. Enough of the format for the country and ASN
// databases the proxy core reads.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "rule_lists.h"

namespace rulegen {

// A value of the data section: unsigned integer, string or map.
struct MmdbValue {
  using Map = std::vector<std::pair<std::string, MmdbValue>>;
  std::variant<uint32_t, std::string, std::shared_ptr<Map>> value;

  static MmdbValue number(uint32_t n) { return MmdbValue{n}; }
  static MmdbValue text(std::string s) { return MmdbValue{std::move(s)}; }
  static MmdbValue map(Map m) { return MmdbValue{std::make_shared<Map>(std::move(m))}; }
};

class MmdbWriter {
 public:
  MmdbWriter(std::string databaseType, std::string description, uint64_t buildEpoch);

  // Later insertions of the same or a smaller network win for their part.
  void insert(const Prefix& network, const MmdbValue& record);
  std::string build() const;

 private:
  struct Node {
    // Child: >= 0 a node index; -1 empty; <= -2 the record -(r + 2).
    int64_t child[2] = {-1, -1};
  };
  int64_t newNode();

  std::string databaseType_;
  std::string description_;
  uint64_t buildEpoch_;
  std::vector<Node> nodes_;
  std::vector<std::string> records_;  // encoded records, in insertion order
};

}  // namespace rulegen
