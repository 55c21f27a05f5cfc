#pragma once
// Start-up clean-up of files an interrupted earlier run left in the data
// directory: temporary files of atomic writes that never reached their rename,
// and scratch copies of the core's configuration check. Only regular files
// owned by the user are removed; failures are ignored. Run before anything
// else writes there (main thread, at start-up).
#include <filesystem>
#include <string_view>

namespace omra {

// Whether a file name of the data directory is such a leftover.
bool isLeftoverFileName(std::string_view fileName);

// Removes the leftovers directly inside `dataDirectory`; returns how many.
size_t removeLeftoverFiles(const std::filesystem::path& dataDirectory);

}  // namespace omra
