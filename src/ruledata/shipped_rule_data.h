#pragma once
// Installs the geo and rule-set files shipped in the bundle into the data
// directory whenever the shipped copy is newer than the installed one. Runs on
// the caller's thread, takes no lock, never throws; each file is replaced
// atomically.
#include <filesystem>

namespace omra {

class WebLog;

// Copies `from` to `to` when `from` is non-empty and `to` is missing or older;
// with `repairDamaged`, also when `to` is a damaged geo database (see
// geodata_format.h) and `from` a whole one.
void installBundledRuntimeFileIfNeeded(const std::filesystem::path& from, const std::filesystem::path& to,
                                       WebLog& log, bool repairDamaged = false);

// The geo databases and every "*.mrs" of libs/.../ruleset. `repairDamaged`
// before the core starts, so it never meets a damaged database (it would
// delete it and wait on a download of its own); not while a rule-data
// update's check judges the files it just wrote.
void ensureGeoDataFiles(const std::filesystem::path& libsURL, const std::filesystem::path& dataDirectory,
                        WebLog& log, bool repairDamaged = false);

}  // namespace omra
