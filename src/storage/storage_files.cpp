/*
 * Reads a file in chunks straight into the caller's string, stopping at a byte limit, and reports
 * failure by errno.
 */
#include "storage/storage_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace omra {

int readWholeFile(const std::filesystem::path& path, std::string& out, size_t limit) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // One more than the size, so that reaching the end needs no reallocation.
    out.reserve(std::min(static_cast<size_t>(info.st_size), limit) + 1);
  }
  constexpr size_t kChunk = 65536;
  while (out.size() < limit) {
    const size_t before = out.size();
    // Each read is capped by the chunk size, the remaining limit and the spare reserved capacity
    // (at least 1). A 10-byte file reserves 11, reads 10, then a 1-byte read returns 0 and ends
    // the loop.
    const size_t want = std::min({kChunk, limit - before, std::max<size_t>(out.capacity() - before, 1)});
    out.resize(before + want);
    const ssize_t n = ::read(fd, out.data() + before, want);
    if (n < 0) {
      const int err = errno;
      out.resize(before);
      if (err == EINTR) continue;
      ::close(fd);
      out.clear();
      return err;
    }
    out.resize(before + static_cast<size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  return 0;
}

}  // namespace omra
