/*
 * Decides whether a configured file path may be used: inside the home directory, inside one of the
 * directories listed in SAFE_PATHS, or anywhere when SKIP_SAFE_PATH_CHECK is true. isSafePath
 * resolves the path against home with resolveInHome, builds the list of allowed bases with
 * safePaths, and accepts the path if isBelow holds for any base. notSafePathError rebuilds the
 * same list so that the refusal names every allowed directory. The environment is read again on
 * each call, so changes to it take effect at once.
 */
#include "safe_path.h"

#include <cstdlib>
#include <vector>

#include "text_fields.h"

namespace standin {

namespace fs = std::filesystem;

namespace {

// A null pointer, meaning the variable is unset, counts as false; only these six spellings count
// as true.
bool goBoolTrue(const char* text) {
  if (!text) return false;
  const std::string value = text;
  return value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" || value == "True";
}

// Home always comes first, then each SAFE_PATHS entry split on ':' and trimmed; entries left empty
// are dropped, so "/data: :/tmp " gives [home, /data, /tmp].
std::vector<std::string> safePaths(const fs::path& home) {
  std::vector<std::string> paths = {home.string()};
  if (const char* listed = std::getenv("SAFE_PATHS")) {
    for (const auto& entry : splitFields(listed, ':')) {
      const std::string trimmed = trimmedOf(entry, " \t\r\n\v\f");
      if (!trimmed.empty()) paths.push_back(trimmed);
    }
  }
  return paths;
}

// filepath.Rel(base, target) followed by filepath.IsLocal: the target lies
// at or below the base (both absolute or both relative).
bool isBelow(const fs::path& base, const fs::path& target) {
  if (base.is_absolute() != target.is_absolute()) return false;
  const fs::path rel = target.lexically_normal().lexically_relative(base.lexically_normal());
  // An empty result means the two paths could not be related, for example because their roots
  // differ, so the target is refused.
  if (rel.empty()) return false;
  // With base /h, target /h/x gives "x" and /h gives ".", both accepted; /h2 gives "../h2", which
  // is refused.
  return rel.begin() == rel.end() || *rel.begin() != "..";
}

}  // namespace

fs::path resolveInHome(const fs::path& home, const std::string& path) {
  const fs::path given(path);
  fs::path resolved = (given.is_absolute() ? given : home / given).lexically_normal();
  // Go's Clean drops a trailing separator.
  if (!resolved.has_filename() && resolved.string().size() > 1) resolved = resolved.parent_path();
  return resolved;
}

bool isSafePath(const fs::path& home, const std::string& path) {
  if (goBoolTrue(std::getenv("SKIP_SAFE_PATH_CHECK"))) return true;
  const fs::path resolved = resolveInHome(home, path);
  for (const auto& base : safePaths(home)) {
    if (isBelow(fs::path(base), resolved)) return true;
  }
  return false;
}

std::string notSafePathError(const fs::path& home, const std::string& shownPath) {
  std::string allowed;
  for (const auto& base : safePaths(home)) allowed += (allowed.empty() ? "" : " ") + base;
  return "path is not subpath of home directory or SAFE_PATHS: " + shownPath +
         " \n allowed paths: [" + allowed + "]";
}

}  // namespace standin
