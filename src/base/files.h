#pragma once
// Plain file operations shared by every layer. Atomic replacement: a temporary
// file in the same directory, flushed, renamed over the target, the directory
// flushed; a crash leaves the old or the new file whole, never a mix.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace omra {

namespace fs = std::filesystem;

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFileBytes(const fs::path& path);

// Replaces `path` atomically with `bytes`; the new file gets `mode`.
// Throws Error (domain "POSIX") on failure, leaving the old file untouched.
void writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

// Whether a file name is that of the temporary file of an atomic write
// ("." + target name + ".tmp-" + hexadecimal digits), left behind when the
// process ended between creating and renaming it.
bool isAtomicWriteLeftover(std::string_view fileName);

// Directory of the running executable (from /proc/self/exe).
fs::path executableDirectory();

}  // namespace omra
