#pragma once
// Where the proxy core is found, by the launcher that runs it and by the
// program that checks configurations with it: "clash.mihomo" in the
// launcher's folder when a distributor put one there, otherwise the first
// "mihomo" on the PATH (where Linux users keep the core: their
// distribution's package, or the core's own .deb or .rpm, in /usr/bin).
// The package ships no core. No other variable or file moves the search.
// Pure file-system look-ups; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace omra::launcher {

// The core in the launcher's folder, and the name looked up on the PATH.
inline constexpr const char* kBundledCoreName = "clash.mihomo";
inline constexpr const char* kPathCoreName = "mihomo";
// Every core the launcher runs gets this as its process name (argv[0]): the
// program recognises its stray cores by it, wherever the core was found.
inline constexpr const char* kCoreProcessName = "clash.mihomo";

struct CoreLocation {
  std::filesystem::path path;
  bool besideLauncher = false;
};

// `libsDir`/clash.mihomo when it is an executable file; else the first
// executable file named mihomo in the folders of `searchPath` (colon
// separated). Empty and relative entries are skipped: they would name
// whatever folder the process happens to run in.
std::optional<CoreLocation> findCore(const std::filesystem::path& libsDir, std::string_view searchPath);

// This process's PATH, or the system's default search path when it has none.
std::string processSearchPath();

// Whether this core may be handed the TUN rights is decided by opening it:
// checked_core.h.

// What is missing and how to get it, for the log and standard error.
std::string missingCoreMessage(const std::filesystem::path& libsDir);

}  // namespace omra::launcher
