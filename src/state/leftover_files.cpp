/*
 * Recognises leftover names, both atomic-write temporaries and configuration-check scratch files.
 * It deletes those that are regular files owned by the current user and counts the deletions.
 */
#include "state/leftover_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace omra {

namespace {

constexpr std::string_view kCheckFilePrefix = ".omra-config-check-";
constexpr std::string_view kCheckFileSuffix = ".yaml";

}  // namespace

bool isLeftoverFileName(std::string_view fileName) {
  if (isAtomicWriteLeftover(fileName)) return true;
  // The name must be longer than prefix plus suffix, so ".omra-config-check-.yaml" on its own is
  // not a leftover.
  return fileName.size() > kCheckFilePrefix.size() + kCheckFileSuffix.size() && fileName.starts_with(kCheckFilePrefix) &&
         fileName.ends_with(kCheckFileSuffix);
}

size_t removeLeftoverFiles(const std::filesystem::path& dataDirectory) {
  size_t removed = 0;
  std::error_code ec;
  // An error opening or advancing the iterator ends the scan, and the count so far is returned.
  for (std::filesystem::directory_iterator it(dataDirectory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path path = it->path();
    if (!isLeftoverFileName(path.filename().string())) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace omra
