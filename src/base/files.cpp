/*
 * Reads whole files, and writes them by filling a temporary sibling, flushing it and renaming it
 * over the target, so readers see either the old content or the new. isAtomicWriteLeftover
 * recognises the temporary names that a write leaves behind when it stops before the rename or
 * cleanup.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "base/error.h"

namespace omra {

std::optional<std::string> readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

namespace {

constexpr std::string_view kTemporaryMarker = ".tmp-";

// "state.json" gives ".state.json.tmp-" plus random hex digits, in the same directory so the
// rename stays within one filesystem.
std::string temporarySibling(const fs::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::ostringstream name;
  name << "." << path.filename().string() << kTemporaryMarker << std::hex << rng();
  return (path.parent_path() / name.str()).string();
}

void syncDirectory(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
  const std::string tmp = temporarySibling(path);
  // O_EXCL and O_NOFOLLOW refuse an existing entry or a symbolic link at the temporary name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw errnoError(errno, "cannot create " + path.filename().string());
  // errno is saved before close and unlink can overwrite it, and the temporary file is removed
  // before throwing.
  auto fail = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw errnoError(err, std::string(what) + " " + path.filename().string());
  };
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    written += static_cast<size_t>(n);
  }
  // Set explicitly because the mode given to open is reduced by the umask.
  if (::fchmod(fd, mode) != 0) fail("cannot set permissions of");
  // Flushing before the rename keeps the name from pointing to unwritten data; syncing the
  // directory afterwards makes the rename durable, its errors ignored.
  if (::fsync(fd) != 0) fail("cannot flush");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw errnoError(err, "cannot close " + path.filename().string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw errnoError(err, "cannot replace " + path.filename().string());
  }
  syncDirectory(path.parent_path());
}

bool isAtomicWriteLeftover(std::string_view fileName) {
  if (fileName.size() < 2 || fileName[0] != '.') return false;
  const size_t marker = fileName.rfind(kTemporaryMarker);
  // The marker must sit at index 2 or later so a name character precedes it: ".a.tmp-ff" matches,
  // ".tmp-ff" does not.
  if (marker == std::string_view::npos || marker < 2) return false;
  const std::string_view digits = fileName.substr(marker + kTemporaryMarker.size());
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

fs::path executableDirectory() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Falls back to the current directory when /proc/self/exe cannot be read.
  if (ec) return fs::current_path();
  return self.parent_path();
}

}  // namespace omra
