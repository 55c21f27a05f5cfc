/*
 * Builds the machine profile. linuxDefaults takes HOME, the XDG directories from the environment,
 * the executable's folder and fixed tool paths. fromFile reads and parses a JSON file and passes
 * it to fromJson with the file's folder as the base for relative paths. fromJson starts from
 * linuxDefaults and replaces only the members present, rejecting wrongly typed ones.
 * baseDirectories fills in empty XDG members with the defaults under `home`.
 */
#include "state/platform_profile.h"

#include <cstdlib>
#include <stdexcept>

#include "base/error.h"
#include "base/files.h"

namespace omra {

namespace {

// An unset or empty HOME falls back to the working directory.
std::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  return std::filesystem::current_path();
}

}  // namespace

PlatformProfile PlatformProfile::linuxDefaults() {
  PlatformProfile profile;
  profile.home = homeDirectory();
  const BaseDirectories environment = BaseDirectories::fromEnvironment(profile.home);
  profile.dataHome = environment.dataHome;
  profile.configHome = environment.configHome;
  profile.stateHome = environment.stateHome;
  // Resources are looked up beside the running executable, not under home.
  profile.resources = executableDirectory() / "resources";
  profile.privilegedDir = "/var/lib/omra-native";
  const auto tools = profile.resources / "libs" / "linux" / "tools";
  profile.networksetupTool = tools / "networksetup";
  profile.scutilTool = tools / "scutil";
  profile.routeTool = tools / "route";
  profile.pkillTool = "/usr/bin/pkill";
  // No open tool: links go to the desktop's default handler through GIO.
  profile.openTool.clear();
  return profile;
}

// Empty members take the default under home. With home "/h" and only configHome set, the data and
// state folders are the defaults under "/h".
BaseDirectories PlatformProfile::baseDirectories() const {
  BaseDirectories directories = BaseDirectories::underHome(home);
  if (!dataHome.empty()) directories.dataHome = dataHome;
  if (!configHome.empty()) directories.configHome = configHome;
  if (!stateHome.empty()) directories.stateHome = stateHome;
  return directories;
}

PlatformProfile PlatformProfile::fromFile(const std::filesystem::path& file) {
  auto bytes = readFileBytes(file);
  if (!bytes) throw std::runtime_error("cannot read profile " + file.string());
  // The third argument turns off parse exceptions, so bad JSON gives a discarded value and the
  // clearer error below.
  Json json = Json::parse(*bytes, nullptr, false);
  if (json.is_discarded()) throw std::runtime_error("profile " + file.string() + " is not JSON");
  // The folder is made absolute so relative members do not depend on a later working directory.
  return fromJson(json, std::filesystem::absolute(file).parent_path());
}

PlatformProfile PlatformProfile::fromJson(const Json& overrides, const std::filesystem::path& baseDir) {
  if (!overrides.is_object()) throw bridgeError(1, "the platform profile must be a JSON object");
  PlatformProfile profile = linuxDefaults();
  // An absent key leaves the default in place; a present key that is not a string throws.
  auto text = [&](const char* key, std::string& into) {
    if (!overrides.contains(key)) return;
    const auto& value = overrides.at(key);
    if (!value.is_string()) throw bridgeError(1, std::string("profile member ") + key + " must be a string");
    into = value.get<std::string>();
  };
  // An empty string clears the member, for example "open": "" keeps the GIO default. With baseDir
  // "/p", "resources": "res" gives "/p/res".
  auto path = [&](const char* key, std::filesystem::path& into) {
    std::string value;
    if (!overrides.contains(key)) return;
    text(key, value);
    into = value.empty() ? std::filesystem::path() : baseDir / value;  // an absolute value replaces baseDir
  };
  path("home", profile.home);
  // A profile that names a home drops the environment's XDG folders, so they fall under the new
  // home. This has to run before the next three lines, which may name other folders.
  if (overrides.contains("home")) profile.dataHome = profile.configHome = profile.stateHome = std::filesystem::path();
  path("dataHome", profile.dataHome);
  path("configHome", profile.configHome);
  path("stateHome", profile.stateHome);
  path("resources", profile.resources);
  path("privilegedDir", profile.privilegedDir);
  path("networksetup", profile.networksetupTool);
  path("scutil", profile.scutilTool);
  path("route", profile.routeTool);
  path("pkill", profile.pkillTool);
  path("open", profile.openTool);
  text("fallbackAPIBase", profile.fallbackAPIBase);
  text("legacyAPIBase", profile.legacyAPIBase);
  text("remoteConfigURL", profile.remoteConfigURL);
  text("ruleDataReleaseBase", profile.ruleDataReleaseBase);
  text("ruleDataRuleSetBase", profile.ruleDataRuleSetBase);
  path("extraCertificateAuthority", profile.extraCertificateAuthority);
  // A value that is not a string becomes empty and fails the prefix check; rfind with position 0
  // tests only the start of the text.
  auto probeURL = [](const char* key, const Json& value) {
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) {
      throw bridgeError(1, std::string("profile member ") + key + " must hold http or https URLs");
    }
    return text;
  };
  // A present list replaces the whole default list; an empty array is rejected, and one bad URL
  // rejects the profile.
  auto urlList = [&](const char* key, std::vector<std::string>& into) {
    if (!overrides.contains(key)) return;
    const auto& list = overrides.at(key);
    if (!list.is_array() || list.empty()) {
      throw bridgeError(1, std::string("profile member ") + key + " must be a non-empty array of URLs");
    }
    into.clear();
    for (const auto& url : list) into.push_back(probeURL(key, url));
  };
  urlList("nodeCheckURLs", profile.nodeCheckURLs);
  urlList("localProxyCheckURLs", profile.localProxyCheckURLs);
  if (overrides.contains("latencyURL")) profile.latencyURL = probeURL("latencyURL", overrides.at("latencyURL"));
  // Entries are added to the map that linuxDefaults left as it was.
  if (overrides.contains("hostOverrides")) {
    const auto& hosts = overrides.at("hostOverrides");
    if (!hosts.is_object()) throw bridgeError(1, "profile member hostOverrides must be an object");
    for (const auto& [host, address] : hosts.items()) {
      if (!address.is_string()) throw bridgeError(1, "hostOverrides values must be strings");
      profile.hostOverrides[host] = address.get<std::string>();
    }
  }
  return profile;
}

}  // namespace omra
