#pragma once
// Reading the files of protected storage with errno kept, straight into the
// caller's buffer (no intermediate copies of key material).
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

namespace omra {

// Reads at most `limit` bytes of the file into `out` (replacing its content).
// Returns 0, or the errno of the failure (out is then empty).
int readWholeFile(const std::filesystem::path& path, std::string& out,
                  size_t limit = std::numeric_limits<size_t>::max());

}  // namespace omra
