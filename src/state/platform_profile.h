#pragma once
// Everything about the machine the system runs on: home and resources
// directories, the outside tools, the system-wide privileged directory, the
// service's endpoints. The product builds the Linux
// defaults; tests and the demo load their own from a JSON file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "state/base_directories.h"

namespace omra {

struct PlatformProfile {
  std::filesystem::path home;
  // The XDG base directories the data, the settings and the log live under:
  // those of the environment, or none when a profile names its own home. An
  // empty one is the default under `home`.
  std::filesystem::path dataHome;
  std::filesystem::path configHome;
  std::filesystem::path stateHome;
  std::filesystem::path resources;       // holds dist/ and libs/linux/
  std::filesystem::path privilegedDir;   // the privileged side's marker and pid files
  // Outside tools, by their macOS names.
  std::filesystem::path networksetupTool;
  std::filesystem::path scutilTool;
  std::filesystem::path routeTool;
  std::filesystem::path pkillTool;
  std::filesystem::path openTool;  // empty: the desktop's default handler (GIO)
  // Service endpoints; empty means the built-in value.
  std::string fallbackAPIBase;
  std::string legacyAPIBase;
  std::string remoteConfigURL;
  // Rule-data download bases (the release files, the rule sets); empty means
  // the built-in public ones.
  std::string ruleDataReleaseBase;
  std::string ruleDataRuleSetBase;
  // For tests and the demo only: host name to IP address, and an extra CA file.
  std::map<std::string, std::string> hostOverrides;
  std::filesystem::path extraCertificateAuthority;
  // Connectivity probes: the URLs the core's delay test reaches through the
  // selected node, the URLs fetched through the local HTTP proxy, and the URL
  // whose delay the live statistics show. Public endpoints by default; tests
  // and the demo point them at the probe stand-in.
  std::vector<std::string> nodeCheckURLs = {"http://connectivitycheck.gstatic.com/generate_204",
                                            "https://www.apple.com/library/test/success.html",
                                            "https://cp.cloudflare.com/generate_204"};
  std::vector<std::string> localProxyCheckURLs = {"https://ipinfo.io/ip", "https://www.google.com/generate_204",
                                                  "https://cp.cloudflare.com/generate_204"};
  std::string latencyURL = "http://connectivitycheck.gstatic.com/generate_204";

  // The defaults of this Linux build: HOME and the XDG base directories,
  // resources beside the executable,
  // the project's stand-in tools in resources/libs/linux/tools.
  static PlatformProfile linuxDefaults();
  // linuxDefaults() with the members present in `overrides` replaced; relative
  // paths are taken relative to `baseDir`. A profile that names a home gets
  // the base directories under it (members dataHome, configHome and stateHome
  // may name others). Throws Error on wrongly typed members.
  static PlatformProfile fromJson(const Json& overrides, const std::filesystem::path& baseDir);
  // fromJson of a profile file (paths relative to its folder). Throws
  // std::runtime_error naming the file when it cannot be read or is no JSON.
  static PlatformProfile fromFile(const std::filesystem::path& file);

  BaseDirectories baseDirectories() const;
};

}  // namespace omra
