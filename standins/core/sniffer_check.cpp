/*
 * Checks the sniffer section and returns the first problem as text, or nothing when the section
 * passes. If `sniff` is a non-empty map, each entry's ports and protocol name are checked.
 * Otherwise the older shared `ports` list and the `sniffing` names are checked. After that, four
 * domain and address lists are checked against the rule providers and geodata in a fixed order,
 * and any failure is prefixed with the list's name.
 */
#include "sniffer_check.h"

#include <cctype>
#include <vector>

#include "int_ranges.h"

namespace standin {

namespace {

// A missing or non-sequence node gives an empty list; items that are not scalars become empty
// strings, so they still reach the validators instead of being skipped.
std::vector<std::string> scalars(const YAML::Node& node) {
  std::vector<std::string> out;
  if (node && node.IsSequence()) {
    for (const auto& item : node) out.push_back(item.IsScalar() ? item.Scalar() : std::string());
  }
  return out;
}

bool isSniffer(std::string name) {
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "TLS" || name == "HTTP" || name == "QUIC";
}

}  // namespace

std::optional<std::string> snifferProblem(const YAML::Node& sniffer, const RuleProviderMap& providers,
                                          GeodataCheck& geodata) {
  // An absent section, or one that is not a map, has nothing to check.
  if (!sniffer || !sniffer.IsMap()) return std::nullopt;
  const YAML::Node sniff = sniffer["sniff"];
  if (sniff && sniff.IsMap() && sniff.size() > 0) {
    for (const auto& entry : sniff) {
      const YAML::Node ports = entry.second.IsMap() ? entry.second["ports"] : YAML::Node();
      if (!unsignedRangesFromList(scalars(ports), 16)) return std::string("intRanges error");
      const std::string name = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
      // The ports are checked before the name, so an entry with both bad ports and an unknown
      // protocol reports the ranges error.
      if (!isSniffer(name)) return "not find the sniffer[" + name + "]";
    }
  } else {
    if (!unsignedRangesFromList(scalars(sniffer["ports"]), 16)) return std::string("intRanges error");
    for (const auto& name : scalars(sniffer["sniffing"])) {
      if (!isSniffer(name)) return "not find the sniffer[" + name + "]";
    }
  }
  // Only the first failing list is reported, in this order: force-domain, skip-src-address,
  // skip-dst-address, skip-domain.
  if (auto problem = domainListProblem(scalars(sniffer["force-domain"]), providers, geodata))
    return "error in force-domain, error:" + *problem;
  if (auto problem = addressListProblem(scalars(sniffer["skip-src-address"]), providers, geodata))
    return "error in skip-src-address, error:" + *problem;
  if (auto problem = addressListProblem(scalars(sniffer["skip-dst-address"]), providers, geodata))
    return "error in skip-dst-address, error:" + *problem;
  if (auto problem = domainListProblem(scalars(sniffer["skip-domain"]), providers, geodata))
    return "error in skip-domain, error:" + *problem;
  return std::nullopt;
}

}  // namespace standin
