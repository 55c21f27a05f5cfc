#pragma once
// JSON files of the data directory.
#include <filesystem>
#include <optional>

#include "base/json.h"

namespace omra {

// Writes the dictionary pretty-printed with sorted keys, atomically, mode 0600.
// Throws Error on failure (the old file is then left whole).
void writeJSON(const Json& dictionary, const std::filesystem::path& url);

// The file's JSON value when it can be read and parsed, else nothing.
std::optional<Json> readJSONFile(const std::filesystem::path& url);

}  // namespace omra
