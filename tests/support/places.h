#pragma once
// Where a test home keeps the program's files: the XDG defaults under it
// (a test's profile names its home, so the caller's variables never count).
#include <filesystem>
#include <map>
#include <string>

namespace omra::test {

inline std::filesystem::path dataFolder(const std::filesystem::path& home) { return home / ".local/share/omra"; }
inline std::filesystem::path settingsFile(const std::filesystem::path& home) {
  return home / ".config/omra/omra-local.json";
}
inline std::filesystem::path logFolder(const std::filesystem::path& home) { return home / ".local/state/omra"; }
inline std::filesystem::path logFile(const std::filesystem::path& home) { return logFolder(home) / "native-webview.log"; }
// Where earlier releases kept everything.
inline std::filesystem::path oldDataFolder(const std::filesystem::path& home) {
  return home / "Library/Application Support/omra";
}

// HOME for a program run without a profile, with the XDG variables empty (so
// ignored): its places are the defaults under that home, whatever the
// caller's environment holds.
inline std::map<std::string, std::string> homeEnvironment(const std::filesystem::path& home) {
  return {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}};
}

}  // namespace omra::test
