/*
 * Copies the geo databases and rule sets shipped with the app into the data directory, deciding
 * for each file from its stat size and modification time. installBundledRuntimeFileIfNeeded makes
 * that decision for one file and writes the copy atomically with mode 0600. ensureGeoDataFiles
 * applies it to five fixed databases and to each .mrs file in the shipped ruleset folder, and
 * repairs damaged databases only when asked.
 */
#include "ruledata/shipped_rule_data.h"

#include <sys/stat.h>

#include <optional>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "logging/web_log.h"
#include "ruledata/geodata_format.h"
#include "state/file_guards.h"

namespace omra {

namespace {

struct FileAttributes {
  long long size = 0;
  struct timespec modified {};
};

std::optional<FileAttributes> attributesOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileAttributes{static_cast<long long>(info.st_size), info.st_mtim};
}

// Compares seconds first, then nanoseconds; equal times are not later, so a copy made earlier is
// not installed again.
bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

void installBundledRuntimeFileIfNeeded(const std::filesystem::path& from, const std::filesystem::path& to,
                                       WebLog& log, bool repairDamaged) {
  const auto source = attributesOf(from);
  if (!source) return;
  const auto destination = attributesOf(to);
  // An empty or missing shipped file never overwrites anything.
  if (source->size <= 0) return;
  // The live file exists and is at least as new. On the repair path the copy below happens only
  // when the live file fails the whole-database check and the shipped one passes it.
  if (destination && !later(source->modified, destination->modified)) {
    // A newer live file stays unless it is damaged and the shipped one is whole.
    if (!repairDamaged) return;
    const auto live = readFileBytes(to);
    if (live && isWholeGeoDatabase(*live, to.filename().string())) return;
    const auto shipped = readFileBytes(from);
    if (!shipped || !isWholeGeoDatabase(*shipped, to.filename().string())) return;
    log.log("native.runtimeData.repaired: " + to.filename().string());
  }
  try {
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    auto bytes = readFileBytes(from);
    // A read failure becomes an exception, so the single catch logs it with the file name.
    if (!bytes) throw bridgeError(0, "cannot read " + from.filename().string());
    writeFileAtomically(to, *bytes, 0600);
    protectFile(to);
  } catch (const std::exception& e) {
    log.log("native.runtimeData.install.error: " + to.filename().string() + " " + e.what());
  }
}

void ensureGeoDataFiles(const std::filesystem::path& libsURL, const std::filesystem::path& dataDirectory,
                        WebLog& log, bool repairDamaged) {
  for (const char* name : {"Country.mmdb", "geoip.metadb", "GeoIP.dat", "GeoSite.dat"}) {
    installBundledRuntimeFileIfNeeded(libsURL / name, dataDirectory / name, log, repairDamaged);
  }
  // The shipped ASN database is installed under a different name.
  installBundledRuntimeFileIfNeeded(libsURL / "GeoLite2-ASN.mmdb", dataDirectory / "ASN.mmdb", log, repairDamaged);

  std::error_code ec;
  std::filesystem::directory_iterator entries(libsURL / "ruleset", ec);
  if (ec) return;
  const auto ruleset = dataDirectory / "ruleset";
  std::filesystem::create_directories(ruleset, ec);
  ::chmod(ruleset.c_str(), 0700);
  for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const auto& path = entries->path();
    if (toLowerCase(path.extension().string()) == ".mrs") {
      // repairDamaged is not passed here, so only file age decides for rule sets.
      installBundledRuntimeFileIfNeeded(path, ruleset / path.filename(), log);
    }
    // An iteration error ends the loop after the current entry.
    if (ec) break;
  }
}

}  // namespace omra
