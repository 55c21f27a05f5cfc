/*
 * Finds the core and words the message for when it is missing. findCore tries the launcher's
 * folder first, then each absolute entry of a colon-separated search path in order.
 * processSearchPath supplies that search path from the environment, or from the system default.
 */
#include "core_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace omra::launcher {

namespace fs = std::filesystem;

namespace {

bool executableFile(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link to an executable regular file counts; access checks execution
  // for the real user.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<CoreLocation> findCore(const fs::path& libsDir, std::string_view searchPath) {
  const fs::path bundled = libsDir / kBundledCoreName;
  if (executableFile(bundled)) return CoreLocation{bundled, true};
  while (true) {
    const size_t colon = searchPath.find(':');
    const std::string_view entry = searchPath.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      const fs::path candidate = fs::path(entry) / kPathCoreName;
      if (executableFile(candidate)) return CoreLocation{candidate, false};
    }
    // The last entry has no colon after it; a trailing colon gives an empty entry, which the check
    // above skips.
    if (colon == std::string_view::npos) return std::nullopt;
    searchPath.remove_prefix(colon + 1);
  }
}

std::string processSearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  // With a null buffer, confstr returns the size including the terminating NUL, or 0 when there is
  // no value.
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (fallback.empty()) return {};
  ::confstr(_CS_PATH, fallback.data(), fallback.size());
  fallback.pop_back();  // the terminating NUL
  return fallback;
}

std::string missingCoreMessage(const fs::path& libsDir) {
  return std::string("no proxy core: neither ") + (libsDir / kBundledCoreName).string() + " nor " + kPathCoreName +
         " on the PATH; install mihomo (its package for your distribution, or the core's own release .deb or .rpm) "
         "so that the mihomo command is found";
}

}  // namespace omra::launcher
