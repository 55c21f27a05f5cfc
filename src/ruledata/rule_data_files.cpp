/*
 * Stages and restores live rule-data files. storeRuleDataFile writes the new bytes beside the live
 * file, keeps the live file as the .previous copy and renames the staged file over it;
 * rollbackRuleData renames the .previous copy back.
 */
#include "ruledata/rule_data_files.h"

#include <algorithm>

#include "base/files.h"
#include "logging/web_log.h"
#include "state/file_guards.h"

namespace omra {

namespace {

// Appends rather than replaces the extension, so "GeoIP.dat" becomes "GeoIP.dat.downloading".
std::filesystem::path withExtension(const std::filesystem::path& d, const char* extension) {
  return std::filesystem::path(d.string() + "." + extension);
}

}  // namespace

bool storeRuleDataFile(const RuleDataResource& resource, std::string_view body) {
  namespace fs = std::filesystem;
  const fs::path& d = resource.destination;
  if (auto current = readFileBytes(d); current && *current == body) return false;
  fs::create_directories(d.parent_path());
  const fs::path downloading = withExtension(d, "downloading");
  const fs::path previous = withExtension(d, "previous");
  writeFileAtomically(downloading, body, 0600);
  std::error_code ignored;
  // An older .previous copy is cleared first, so when no live file exists a rollback finds no copy
  // and removes the new file instead of restoring a stale one.
  fs::remove(previous, ignored);
  if (fs::exists(d)) {
    copyItemReplacing(d, previous);
    protectFile(previous);
  }
  fs::rename(downloading, d);  // replaces the live file in one step
  protectFile(d);
  return true;
}

void rollbackRuleData(const std::vector<std::string>& names, const std::vector<RuleDataResource>& resources,
                      WebLog& log) {
  namespace fs = std::filesystem;
  for (const auto& resource : resources) {
    if (std::find(names.begin(), names.end(), resource.name) == names.end()) continue;
    try {
      const fs::path& d = resource.destination;
      const fs::path previous = withExtension(d, "previous");
      if (fs::exists(previous)) {
        // Renaming consumes D.previous, so a second rollback without a new store removes D.
        fs::rename(previous, d);  // the earlier file takes the live name in one step
        protectFile(d);
      } else {
        fs::remove(d);
      }
    } catch (const std::exception&) {
      log.log("native.rules.update.rollback.file.error: " + resource.name);
    }
  }
}

}  // namespace omra
