#pragma once
// Installs the geo and rule-set files shipped in the bundle into the data
// directory whenever the shipped copy is newer than the installed one. Runs on
// the caller's thread, takes no lock, never throws; each file is replaced
// atomically.
#include <filesystem>

namespace omra {

class WebLog;

// Copies `from` to `to` when `from` is non-empty and `to` is missing or older.
void installBundledRuntimeFileIfNeeded(const std::filesystem::path& from, const std::filesystem::path& to,
                                       WebLog& log);

// The geo databases and every "*.mrs" of libs/.../ruleset.
void ensureGeoDataFiles(const std::filesystem::path& libsURL, const std::filesystem::path& dataDirectory,
                        WebLog& log);

}  // namespace omra
