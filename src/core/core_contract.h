#pragma once
// What the system relies on from the proxy core, its launcher and the core's
// REST controller, written down once: executable names, command lines, the
// launcher's environment, the privileged side's files, controller paths,
// request bodies and the answer fields that are read.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace omra::core {

// Executables, both in the resource folder `libsURL`.
inline constexpr const char* kCoreExecutableName = "clash.mihomo";
inline constexpr const char* kLauncherExecutableName = "clash";

// "-t" "-d" dataDir "-f" configFile: exit status 0 exactly when accepted.
std::vector<std::string> coreCheckArguments(const std::filesystem::path& dataDir,
                                            const std::filesystem::path& configFile);
// "-d" dataDir "-f" configFile: the launcher runs the core until terminated.
std::vector<std::string> launcherArguments(const std::filesystem::path& dataDir,
                                           const std::filesystem::path& configFile);

// Markers in the core's check output.
inline constexpr const char* kLevelFatal = "level=fatal";
inline constexpr const char* kLevelError = "level=error";
inline constexpr const char* kLevelWarning = "level=warning";
inline constexpr const char* kYamlLinePrefix = "yaml: line ";
// The core's own output (every level on standard output) when its controller
// could not listen: the core runs on without one.
inline constexpr const char* kControllerListenError = "External controller listen error";

// Command-line patterns (pkill -f) of core processes whose configuration file
// lies in the data directory `dataDir` (the directory's path is matched
// literally, so the cores of another data directory are never matched).
std::vector<std::string> staleCorePatterns(const std::filesystem::path& dataDir);
// The pkill arguments that stop those cores (with `signalArguments` such as
// {"-9"} first), limited to the processes of user `uid`.
std::vector<std::string> staleCoreKillArguments(const std::vector<std::string>& signalArguments,
                                                const std::string& pattern, uid_t uid);

// The launcher's environment: where the privileged side keeps its pid files.
inline constexpr const char* kPrivilegedDirEnvironment = "OMRA_PRIVILEGED_DIR";
// Tests only, read by the stand-in launcher: "deny" makes its administrator
// authorisation fail; "unprivileged" grants it but hands the core no rights.
inline constexpr const char* kTunAuthorizationEnvironment = "OMRA_TEST_TUN_AUTH";
std::map<std::string, std::string> launcherEnvironment(const std::filesystem::path& privilegedDir);

// What the core reads from its environment besides its arguments, and which
// must not reach it: another configuration (which replaces the file given
// with "-f"), another controller or secret, another UI folder, the end of its
// safe-path check. Entries ending in "*" are prefixes.
std::vector<std::string> coreEnvironmentOverrides();

// Files exchanged with the privileged side, in the data directory.
inline constexpr const char* kTunStopMarkerName = ".omra-tun-stop";
inline constexpr const char* kTunCancelMarkerName = ".omra-tun-cancel";
inline constexpr const char* kTunAdminOkMarkerName = ".omra-tun-admin.ok";
// Pid files of running privileged cores, in the privileged directory:
// "run-" + user id + "-" + any text + ".pid".
std::string privilegedPidFilePrefix(uid_t uid);
bool isPrivilegedPidFileOf(std::string_view fileName, uid_t uid);

// Built-in targets every core knows, and the group a core adds for global mode.
inline constexpr const char* kBuiltinTargets[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};
inline constexpr const char* kGlobalGroup = "GLOBAL";

// Controller paths.
inline constexpr const char* kReadyPath = "/";
inline constexpr const char* kVersionPath = "/version";
inline constexpr const char* kConfigsPath = "/configs";
inline constexpr const char* kForceReloadPath = "/configs?force=true";
inline constexpr const char* kProxiesPath = "/proxies";
inline constexpr const char* kConnectionsPath = "/connections";
inline constexpr const char* kRulesPath = "/rules";
// Paths the core answers with a body that never ends, even to a plain GET:
// nothing that waits for a whole answer may ask for them. (GET /connections
// streams only after a WebSocket upgrade; without one it is a snapshot.)
inline constexpr const char* kStreamPaths[] = {"/traffic", "/memory", "/logs"};
// The paths the page may reach through the relay (a path matches an entry
// exactly or below it, "/" only exactly); no stream among them.
inline constexpr const char* kPageControllerPaths[] = {"/", "/version", "/configs", "/proxies", "/connections",
                                                       "/rules"};

// "/proxies/" + a name already encoded as one path segment.
std::string proxyPath(std::string_view encodedName);
// "/proxies/" + encoded name + "/delay"; the query items are kDelayTimeoutItem and kDelayURLItem.
std::string proxyDelayPath(std::string_view encodedName);
inline constexpr const char* kDelayTimeoutItem = "timeout";
inline constexpr const char* kDelayURLItem = "url";
// Whether a decoded controller path asks for a delay test ("/proxies/" +
// name + "/delay").
bool isProxyDelayPath(std::string_view path);
// The core reads a delay test's timeout (ms) as a 16-bit number: above this
// it answers 400; at 0 or below the test times out before it starts (504).
inline constexpr int64_t kMaxDelayTimeoutMs = 32767;
// A timeout query value as the core parses it (an optional sign, then decimal
// digits), brought into 1..kMaxDelayTimeoutMs; none when the value is no such
// number (the core refuses it with 400).
std::optional<int64_t> delayTimeoutInRange(std::string_view value);

// Request bodies.
Json reloadConfigBody(const std::filesystem::path& configFile);  // PUT /configs?force=true
Json proxyPortsBody();                                          // PATCH /configs
Json modeBody(std::string_view mode);                           // PATCH /configs
Json selectProxyBody(std::string_view member);                  // PUT /proxies/<group>

// Answers. The proxy map: "proxies" of GET /proxies, name to item with "name",
// "type", and for groups "all" and "now".
std::optional<Json> proxyMapFromAnswer(const Json& answer);
// The two proxy ports: the program's own, or "port" and "socks-port" of GET
// /configs when both are integers (a port the core could not bind reads 0).
struct ProxyPorts {
  int64_t http = 0;
  int64_t socks = 0;
  bool operator==(const ProxyPorts&) const = default;
};
ProxyPorts programProxyPorts();
std::optional<ProxyPorts> proxyPortsFromAnswer(const Json& answer);
// "tun"."enable" of GET /configs, when it is a Boolean.
std::optional<bool> tunEnabledFromAnswer(const Json& answer);
// "delay" of a delay answer; 0 when missing, not a number or not above 0.
int64_t delayFromAnswer(const Json& answer);
struct TrafficTotals {
  int64_t downloadTotal = 0;
  int64_t uploadTotal = 0;
};
// "downloadTotal" and "uploadTotal" of GET /connections, when both are numbers.
std::optional<TrafficTotals> trafficTotalsFromAnswer(const Json& answer);

}  // namespace omra::core
