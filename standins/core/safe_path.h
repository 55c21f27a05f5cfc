#pragma once
// Where the core lets a configuration make it read or write files: inside
// its home directory or a directory listed in SAFE_PATHS (split like PATH,
// blanks trimmed); SKIP_SAFE_PATH_CHECK (a Go boolean: 1, t, true, ...)
// lifts the rule. Relative paths are taken from the home directory.
#include <filesystem>
#include <string>

namespace standin {

// `path` taken from `home` when relative, cleaned lexically.
std::filesystem::path resolveInHome(const std::filesystem::path& home, const std::string& path);

bool isSafePath(const std::filesystem::path& home, const std::string& path);

// The core's refusal, naming `shownPath` as given and every allowed directory.
std::string notSafePathError(const std::filesystem::path& home, const std::string& shownPath);

}  // namespace standin
