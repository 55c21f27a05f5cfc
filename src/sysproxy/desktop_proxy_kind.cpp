/*
 * Decides which proxy store the desktop's applications follow, working only from a DesktopFacts
 * value that factsOfThisDesktop fills from the environment, PATH and the user's configuration
 * directory. Because detectProxyDesktop reads nothing but those facts, it can be fed any set of
 * facts. Program lookups go through the facts' findProgram function, which factsOfThisDesktop sets
 * to the PATH search defined here.
 */
#include "sysproxy/desktop_proxy_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string_view>
#include <vector>

namespace omra {

namespace {

// Each byte goes through tolower as an unsigned char, so bytes above 127 are passed in range; only
// single-byte case is changed.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The names in XDG_CURRENT_DESKTOP, lower case.
std::vector<std::string> desktopNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  // Splits on ':' and drops empty pieces: "ubuntu:GNOME" gives {"ubuntu", "gnome"}, "a::b" gives
  // {"a", "b"}, and "" gives nothing, because its one pass has end equal to start.
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) names.push_back(lowered(std::string_view(list).substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

// Desktops whose proxy settings are org.gnome.system.proxy.
constexpr std::array<std::string_view, 8> kGSettingsDesktops{"gnome",  "unity",    "cinnamon", "x-cinnamon",
                                                             "mate",   "budgie",   "pantheon", "gnome-flashback"};

std::string kdeTool(const DesktopFacts& facts) {
  if (!facts.findProgram) return {};
  // The session's own version first; the other one when only it is installed.
  const bool six = facts.kdeSessionVersion == "6";
  for (const char* name : six ? std::array{"kwriteconfig6", "kwriteconfig5"} : std::array{"kwriteconfig5", "kwriteconfig6"}) {
    std::string path = facts.findProgram(name);
    if (!path.empty()) return path;
  }
  return {};
}

}  // namespace

ProxyDesktop detectProxyDesktop(const DesktopFacts& facts) {
  const auto names = desktopNames(facts.currentDesktop);
  if (!names.empty()) {
    // KDE wins wherever it stands in the list, so "GNOME:KDE" gives Kde. On this path Kde is
    // returned even when no kwriteconfig was found, so kdeTool may be empty.
    for (const auto& name : names) {
      if (name == "kde") return {ProxyDesktopKind::Kde, kdeTool(facts)};
    }
    for (const auto& name : names) {
      // The first listed GSettings desktop decides; without installed schemas the answer is None,
      // and the installed-files check below is not reached.
      if (std::find(kGSettingsDesktops.begin(), kGSettingsDesktops.end(), name) != kGSettingsDesktops.end()) {
        return {facts.gsettingsSchemasInstalled ? ProxyDesktopKind::Gnome : ProxyDesktopKind::None, {}};
      }
    }
    // A named desktop outside both lists, such as "xfce", is None whatever is installed.
    return {ProxyDesktopKind::None, {}};
  }
  // No desktop named (started outside a session): a kioslaverc the desktop's
  // tool can write means Plasma; else GSettings when its schemas are there.
  if (facts.kioslavercExists) {
    // Without a desktop name, Plasma needs both kioslaverc and a kwriteconfig program on PATH.
    std::string tool = kdeTool(facts);
    if (!tool.empty()) return {ProxyDesktopKind::Kde, std::move(tool)};
  }
  return {facts.gsettingsSchemasInstalled ? ProxyDesktopKind::Gnome : ProxyDesktopKind::None, {}};
}

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string findOnPath(const std::string& program) {
  const std::string path = environment("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    if (end > start) {
      const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / program;
      // The first executable non-directory match in PATH order wins; empty PATH entries are
      // skipped.
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::filesystem::path userConfigDir() {
  const std::string xdg = environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as is an empty one.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  return std::filesystem::path(environment("HOME")) / ".config";
}

}  // namespace

DesktopFacts factsOfThisDesktop(bool gsettingsSchemasInstalled) {
  std::error_code ec;
  // The error_code form of exists reports a failed check as false instead of throwing.
  return {environment("XDG_CURRENT_DESKTOP"), environment("KDE_SESSION_VERSION"), gsettingsSchemasInstalled,
          std::filesystem::exists(userConfigDir() / "kioslaverc", ec), findOnPath};
}

const char* proxyDesktopName(ProxyDesktopKind kind) {
  switch (kind) {
    case ProxyDesktopKind::Gnome:
      return "gnome";
    case ProxyDesktopKind::Kde:
      return "kde";
    case ProxyDesktopKind::None:
      break;
  }
  // Reached for None and for any value outside the three enumerators.
  return "none";
}

}  // namespace omra
