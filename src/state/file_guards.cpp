/*
 * Sets owner-only modes on the data directory and its files, and manages marker files that are
 * checked with lstat, so a symbolic link at the marker path is never followed.
 */
#include "state/file_guards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace omra {

void createDataDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
}

void protectFile(const std::filesystem::path& url) {
  if (::chmod(url.c_str(), 0600) != 0) throw errnoError(errno, "cannot protect " + url.filename().string());
}

bool createSecureMarker(const std::filesystem::path& url) {
  struct stat info {};
  if (::lstat(url.c_str(), &info) == 0) {
    // A symbolic link or a directory at the path makes the marker fail instead of being followed.
    // Another user's regular file is accepted without its mode being changed.
    if (!S_ISREG(info.st_mode)) return false;
    if (info.st_uid == ::getuid()) ::chmod(url.c_str(), 0600);
    return true;
  }
  // O_EXCL with O_NOFOLLOW fails if anything, a link included, appears between the lstat and the
  // open.
  const int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void removeSecureMarkerIfOwned(const std::filesystem::path& url) {
  struct stat info {};
  if (::lstat(url.c_str(), &info) != 0) return;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return;
  ::unlink(url.c_str());
}

void copyItemReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // symlink_status makes a dangling link count as existing, so it is removed before the copy as
  // well.
  if (std::filesystem::exists(std::filesystem::symlink_status(to))) {
    std::filesystem::remove(to, ec);
    if (ec) throw Error("POSIX", ec.value(), "cannot remove " + to.filename().string() + ": " + ec.message());
  }
  std::filesystem::copy_file(from, to, ec);
  if (ec) throw Error("POSIX", ec.value(), "cannot copy " + from.filename().string() + ": " + ec.message());
}

}  // namespace omra
