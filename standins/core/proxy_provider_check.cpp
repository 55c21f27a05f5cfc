/*
 * Checks each `proxy-providers` entry in turn and returns the first problem, prefixed with the
 * provider's name. Within an entry the order is fixed: `type` present, health-check statuses as
 * 16-bit ranges, filters compile, then the vehicle type decides the rest. Inline payloads are
 * parsed as proxies, and file and http providers have their path checked against `home`. A section
 * or entry that is not a mapping is passed over.
 */
#include "proxy_provider_check.h"

#include "int_ranges.h"
#include "proxy_check.h"
#include "rule_check.h"
#include "safe_path.h"
#include "text_fields.h"

namespace standin {

namespace {

// A missing, sequence or mapping node reads as "", so such fields count as empty rather than as
// errors.
std::string text(const YAML::Node& node) { return node && node.IsScalar() ? node.Scalar() : std::string(); }

bool present(const YAML::Node& node) { return node && !node.IsNull(); }

// The filter (alternatives split at backquotes) and exclude-filter compile.
std::optional<std::string> filterProblem(const YAML::Node& provider) {
  if (auto problem = regexProblem(text(provider["exclude-filter"]))) return "invalid excludeFilter regex: " + *problem;
  for (const auto& filter : splitFields(text(provider["filter"]), '`')) {
    if (auto problem = regexProblem(filter)) return "invalid filter regex: " + *problem;
  }
  return std::nullopt;
}

// An inline provider's proxies are parsed at once, each as a `proxies`
// entry; a provider left with none is refused.
std::optional<std::string> inlineProblem(const YAML::Node& provider) {
  const YAML::Node payload = provider["payload"];
  // Entries skipped at the `continue` below are not counted, so a payload holding only nameless
  // items ends with the "no proxy" message.
  size_t kept = 0;
  if (payload && payload.IsSequence()) {
    for (size_t i = 0; i < payload.size(); ++i) {
      const YAML::Node item = payload[i];
      if (!item.IsMap() || !item["name"] || !item["name"].IsScalar()) continue;  // skipped, as the core skips it
      const ProxyCheck check = checkProxy(item);
      // The first refused proxy ends the check; its index counts skipped items too, since it is
      // the position in `payload`.
      if (!check.node) return "proxy " + std::to_string(i) + " error: " + check.problem;
      ++kept;
    }
  }
  if (kept == 0) {
    // No filter is applied here; the message is chosen only by whether `filter` is non-empty.
    if (!text(provider["filter"]).empty()) return std::string("doesn't match any proxy, please check your filter");
    return std::string("file doesn't have any proxy");
  }
  return std::nullopt;
}

std::optional<std::string> providerProblem(const YAML::Node& provider, const std::filesystem::path& home) {
  if (!present(provider["type"])) return std::string("key 'type' missing");
  const YAML::Node healthCheck = provider["health-check"];
  if (healthCheck && healthCheck.IsMap() && !unsignedRanges(text(healthCheck["expected-status"]), 16))
    return std::string("intRanges error");
  if (auto problem = filterProblem(provider)) return problem;
  const std::string type = text(provider["type"]);
  const std::string path = text(provider["path"]);
  if (type == "inline") return inlineProblem(provider);
  // The type is compared as written, so "HTTP" or "File" is refused here.
  if (type != "file" && type != "http") return "unsupport vehicle type: " + type;
  // An http provider without a path keeps its download under a name of its own.
  if (type == "http" && path.empty()) return std::nullopt;
  // A file provider always reaches this check, even with an empty path.
  if (!isSafePath(home, path)) {
    return notSafePathError(home, resolveInHome(home, path).string());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> proxyProvidersProblem(const YAML::Node& providers, const std::filesystem::path& home) {
  if (!providers || !providers.IsMap()) return std::nullopt;
  for (const auto& entry : providers) {
    const std::string name = text(entry.first);
    // The reserved name is refused before the entry's shape is looked at, so even a non-mapping
    // `default` fails.
    if (name == "default") return std::string("can not defined a provider called `default`");
    if (!entry.second.IsMap()) continue;
    if (auto problem = providerProblem(entry.second, home)) return "parse proxy provider " + name + " error: " + *problem;
  }
  return std::nullopt;
}

}  // namespace standin
