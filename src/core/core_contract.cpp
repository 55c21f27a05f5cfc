/*
 * Turns the core contract into concrete values with plain functions that share no state: command
 * lines, pkill patterns and arguments, the launcher environment, pid-file names, controller paths
 * and request bodies. The answer readers check every field's presence and type and return none or
 * 0 instead of throwing.
 */
#include "core/core_contract.h"

#include <algorithm>
#include <cmath>

#include "state/constants.h"

namespace omra::core {

std::vector<std::string> coreCheckArguments(const std::filesystem::path& dataDir,
                                            const std::filesystem::path& configFile) {
  // Differs from the launcher's command line only by the leading "-t".
  return {"-t", "-d", dataDir.string(), "-f", configFile.string()};
}

std::vector<std::string> launcherArguments(const std::filesystem::path& dataDir,
                                           const std::filesystem::path& configFile) {
  return {"-d", dataDir.string(), "-f", configFile.string()};
}

namespace {

// `text` as an extended regular expression that matches exactly it.
std::string literalPattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Puts a backslash before each extended-regex metacharacter, so "/a.b" becomes "/a\.b" and the
    // dot no longer matches any character.
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> staleCorePatterns(const std::filesystem::path& dataDir) {
  // Trailing slashes are removed, except for a lone "/", so "/x/data/" and "/x/data" give the same
  // patterns.
  std::string dir = dataDir.lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir = literalPattern(dir);
  // A TUN core reads its configuration from the sealed copy its launcher
  // hands it ("-f /proc/self/fd/N"), so only its data directory names it.
  return {"clash.mihomo.*" + dir + "/.*config.yaml", "clash.mihomo.*" + dir + "/config.yaml",
          "clash.mihomo -d " + dir + " -f /proc/self/fd/[0-9]+$"};
}

std::vector<std::string> staleCoreKillArguments(const std::vector<std::string>& signalArguments,
                                                const std::string& pattern, uid_t uid) {
  std::vector<std::string> arguments = signalArguments;
  // Signal arguments come first; "-U" limits the match to processes of real user `uid`, and "-f"
  // matches against the full command line.
  arguments.insert(arguments.end(), {"-U", std::to_string(uid), "-f", pattern});
  return arguments;
}

std::map<std::string, std::string> launcherEnvironment(const std::filesystem::path& privilegedDir) {
  return {{kPrivilegedDirEnvironment, privilegedDir.string()}};
}

std::vector<std::string> coreEnvironmentOverrides() {
  return {"CLASH_*", "SKIP_SAFE_PATH_CHECK", "SAFE_PATHS"};
}

std::string privilegedPidFilePrefix(uid_t uid) { return "run-" + std::to_string(uid) + "-"; }

bool isPrivilegedPidFileOf(std::string_view fileName, uid_t uid) {
  const std::string prefix = privilegedPidFilePrefix(uid);
  constexpr std::string_view extension = ".pid";
  // The length test requires at least prefix plus extension, so for uid 501 "run-501-.pid" (12
  // characters) passes even with empty middle text.
  return fileName.size() > prefix.size() + extension.size() - 1 && fileName.substr(0, prefix.size()) == prefix &&
         fileName.substr(fileName.size() - extension.size()) == extension;
}

std::string proxyPath(std::string_view encodedName) { return std::string(kProxiesPath) + "/" + std::string(encodedName); }

std::string proxyDelayPath(std::string_view encodedName) { return proxyPath(encodedName) + "/delay"; }

bool isProxyDelayPath(std::string_view path) {
  const std::string prefix = std::string(kProxiesPath) + "/";
  constexpr std::string_view suffix = "/delay";
  // The strict length test needs at least one name character: "/proxies//delay" (15 characters) is
  // rejected, while "/proxies/a/delay" (16) passes.
  return path.size() > prefix.size() + suffix.size() && path.starts_with(prefix) && path.ends_with(suffix);
}

// Worked examples: "99999" gives 32767, while "-5", "0" and "+0" give 1. "", "+" and "1e3" give
// none.
std::optional<int64_t> delayTimeoutInRange(std::string_view value) {
  const bool negative = value.starts_with('-');
  if (negative || value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  int64_t magnitude = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at 32768 after each digit keeps the accumulator at or below 327689, so input of any
    // length cannot overflow.
    magnitude = std::min<int64_t>(magnitude * 10 + (c - '0'), kMaxDelayTimeoutMs + 1);  // saturates
  }
  if (negative || magnitude == 0) return 1;
  return std::min(magnitude, kMaxDelayTimeoutMs);
}

Json reloadConfigBody(const std::filesystem::path& configFile) { return Json{{"path", configFile.string()}}; }

ProxyPorts programProxyPorts() { return {httpProxyPort, socksProxyPort}; }

Json proxyPortsBody() {
  const ProxyPorts ports = programProxyPorts();
  return Json{{"port", ports.http}, {"socks-port", ports.socks}};
}

Json modeBody(std::string_view mode) { return Json{{"mode", std::string(mode)}}; }

Json selectProxyBody(std::string_view member) { return Json{{"name", std::string(member)}}; }

std::optional<Json> proxyMapFromAnswer(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("proxies");
  if (it == answer.end() || !it->is_object()) return std::nullopt;
  // Returns a copy of the "proxies" object; an answer without it, or with a non-object there,
  // gives none.
  return *it;
}

std::optional<ProxyPorts> proxyPortsFromAnswer(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto http = answer.find("port");
  const auto socks = answer.find("socks-port");
  // A port of 0 is still an integer and is read, so a port the core could not bind appears as 0
  // rather than none.
  if (http == answer.end() || socks == answer.end() || !http->is_number_integer() || !socks->is_number_integer())
    return std::nullopt;
  return ProxyPorts{http->get<int64_t>(), socks->get<int64_t>()};
}

std::optional<bool> tunEnabledFromAnswer(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto tun = answer.find("tun");
  if (tun == answer.end() || !tun->is_object()) return std::nullopt;
  const auto enable = tun->find("enable");
  if (enable == tun->end() || !enable->is_boolean()) return std::nullopt;
  return enable->get<bool>();
}

int64_t delayFromAnswer(const Json& answer) {
  if (!answer.is_object()) return 0;
  const auto it = answer.find("delay");
  if (it == answer.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  // Negative, zero, NaN and infinite delays all read as 0.
  if (!std::isfinite(value) || value <= 0) return 0;
  // A positive delay is truncated (123.9 gives 123), but one below 1, such as 0.4, gives 1 so a
  // real answer never reads as 0.
  return static_cast<int64_t>(value) > 0 ? static_cast<int64_t>(value) : 1;
}

std::optional<TrafficTotals> trafficTotalsFromAnswer(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto down = answer.find("downloadTotal");
  const auto up = answer.find("uploadTotal");
  if (down == answer.end() || up == answer.end() || !down->is_number() || !up->is_number()) return std::nullopt;
  // Both totals are read as doubles and truncated toward zero.
  return TrafficTotals{static_cast<int64_t>(down->get<double>()), static_cast<int64_t>(up->get<double>())};
}

}  // namespace omra::core
