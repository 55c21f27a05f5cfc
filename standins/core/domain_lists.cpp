/*
 * Checks the entries of domain and address lists against the rule providers and the geodata,
 * returning the first problem as the core words it, or nullopt when every entry passes. Both
 * public list checks run through the listProblem template, which sorts each entry by a
 * case-insensitive prefix: geo entries go to GeodataCheck once per code, rule-set entries to a
 * behavior check once per name, and the rest to a plain check. The first failure ends the walk, so
 * later entries are never looked at.
 */
#include "domain_lists.h"

#include <cctype>

#include "ip_prefix.h"
#include "text_fields.h"

namespace standin {

namespace {

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// rfind from position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Any behavior other than ipcidr and classical, "domain" included, is worded as "Domain".
std::string behaviorName(const std::string& behavior) {
  if (behavior == "ipcidr") return "IPCIDR";
  if (behavior == "classical") return "Classical";
  return "Domain";
}

// Only a missing provider or one of behavior "domain" fails; "ipcidr" and "classical" both pass.
std::optional<std::string> addressRuleSetProblem(const std::string& name, const RuleProviderMap& providers) {
  const auto it = providers.find(name);
  if (it == providers.end()) return "not found rule-set: " + name;
  if (it->second.behavior == "domain")
    return "rule provider type error, except ipcidr,actual " + behaviorName(it->second.behavior);
  return std::nullopt;
}

}  // namespace

// Takes the field after the first colon and splits it on commas, e.g. "geosite:cn,private" gives
// "cn" and "private"; an entry without a colon splits an empty string.
std::vector<std::string> entryNames(const std::string& entry) {
  const auto parts = splitFields(entry, ':');
  return splitFields(parts.size() > 1 ? parts[1] : std::string(), ',');
}

bool isValidDomainPattern(const std::string& domain) {
  if (domain.empty()) return false;
  if (domain.back() == '.') return false;
  if (isBlank(static_cast<unsigned char>(domain.front())) || isBlank(static_cast<unsigned char>(domain.back())))
    return false;
  const auto labels = splitFields(domain, '.');
  // Starting at label 1 lets only the first label be empty, so ".a" passes while "a..b" fails on
  // its middle label.
  for (size_t i = 1; i < labels.size(); ++i) {
    if (labels[i].empty()) return false;
  }
  return true;
}

std::optional<std::string> domainRuleSetProblem(const std::string& name, const RuleProviderMap& providers) {
  const auto it = providers.find(name);
  if (it == providers.end()) return "not found rule-set: " + name;
  // The mirror of the address check: only "ipcidr" is refused, so "domain" and "classical"
  // providers pass.
  if (it->second.behavior == "ipcidr")
    return "rule provider type error, except domain,actual " + behaviorName(it->second.behavior);
  return std::nullopt;
}

namespace {

// One list: `GEO:` entries load their codes, `rule-set:` entries name fitting
// providers, anything else must pass `plainProblem`.
template <typename RuleSetCheck, typename PlainCheck>
std::optional<std::string> listProblem(const std::vector<std::string>& entries, const char* geoPrefix,
                                       const char* geoRuleType, RuleSetCheck ruleSetProblem, PlainCheck plainProblem,
                                       GeodataCheck& geodata) {
  for (const auto& entry : entries) {
    // Prefixes are tested on the lowered copy so "GEOSITE:cn" counts, but codes and names come
    // from the original entry with their case kept.
    const std::string lowered = lower(entry);
    if (startsWith(lowered, geoPrefix)) {
      for (const auto& code : entryNames(entry)) {
        if (auto problem = geodata.problemWithRule(geoRuleType, code)) return problem;
      }
    } else if (startsWith(lowered, "rule-set:")) {
      for (const auto& name : entryNames(entry)) {
        if (auto problem = ruleSetProblem(name)) return problem;
      }
    } else if (auto problem = plainProblem(entry)) {
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domainListProblem(const std::vector<std::string>& domains,
                                             const RuleProviderMap& providers, GeodataCheck& geodata) {
  return listProblem(
      domains, "geosite:", "GEOSITE", [&](const std::string& name) { return domainRuleSetProblem(name, providers); },
      [](const std::string& domain) {
        return isValidDomainPattern(domain) ? std::nullopt : std::optional<std::string>("invalid domain");
      },
      geodata);
}

std::optional<std::string> addressListProblem(const std::vector<std::string>& addresses,
                                              const RuleProviderMap& providers, GeodataCheck& geodata) {
  return listProblem(
      addresses, "geoip:", "GEOIP", [&](const std::string& name) { return addressRuleSetProblem(name, providers); },
      [](const std::string& address) {
        // The failing entry is quoted verbatim inside the message.
        return isIpPrefix(address) ? std::nullopt
                                   : std::optional<std::string>("netip.ParsePrefix(\"" + address + "\"): invalid prefix");
      },
      geodata);
}

}  // namespace standin
