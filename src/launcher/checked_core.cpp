/*
 * Opens the core by walking its path one component at a time with openat and O_NOFOLLOW, starting
 * from a descriptor of the root folder. Each test is therefore made on the object actually opened,
 * not on a name that could change afterwards. Symbolic links are read with readlinkat, and their
 * components go to the front of the remaining queue; an absolute target restarts the walk at the
 * root. Every folder passed and the final file must belong to root and be unwritable by group and
 * others. The result keeps the O_PATH descriptor for execution, or else a refusal text.
 */
#include "checked_core.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

namespace omra::launcher {

namespace fs = std::filesystem;

namespace {

// A loop of links ends in a refusal after this many instead of walking forever.
constexpr int kMaxLinks = 40;  // as the kernel's own name lookup

// Root's, and writable by root alone (a sticky folder like /tmp is not).
bool rootAlone(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

OwnedFd openRoot() { return OwnedFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// Drops empty and "." components, so "//usr/./bin" gives "usr", "bin"; ".." is kept for the walk.
// With `front`, a link's components go before the rest in their own order.
void pushComponents(std::deque<std::string>& to, const std::string& path, bool front) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (front) {
    to.insert(to.begin(), parts.begin(), parts.end());
  } else {
    to.insert(to.end(), parts.begin(), parts.end());
  }
}

}  // namespace

CheckedCore CheckedCore::open(const fs::path& path) {
  CheckedCore result;
  const auto refuse = [&](const std::string& why) {
    result.refusal_ = path.string() + " " + why;
    return std::move(result);
  };
  if (!path.is_absolute()) return refuse("is not an absolute path");

  OwnedFd dir = openRoot();
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !rootAlone(st)) {
    return refuse("can be replaced by users other than root (the root folder)");
  }
  std::deque<std::string> rest;
  pushComponents(rest, path.string(), false);
  // "/" alone leaves no component to open.
  if (rest.empty()) return refuse("is no file");
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    // Steps up from the descriptor, not by name; at the root, ".." is the root again. The parent
    // must pass the same ownership test.
    if (name == "..") {
      OwnedFd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (up.get() < 0 || ::fstat(up.get(), &st) != 0) return refuse(std::string("cannot be looked up: ") + std::strerror(errno));
      if (!rootAlone(st)) return refuse("can be replaced by users other than root");
      dir = std::move(up);
      continue;
    }
    // O_PATH with O_NOFOLLOW opens a link itself rather than its target, so S_ISLNK below can see
    // it.
    OwnedFd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0) {
      return refuse(std::string("cannot be looked up: ") + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      // The link lies in `dir`, which was checked: only root chose its target.
      if (++links > kMaxLinks) return refuse("has too many symbolic links");
      std::string target(PATH_MAX, '\0');
      // The empty path makes readlinkat read the link the descriptor refers to. A result that
      // fills the whole buffer may be truncated, so it is refused.
      const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return refuse("has a link that cannot be read");
      target.resize(static_cast<size_t>(n));
      pushComponents(rest, target, true);
      // A relative target is resolved from `dir`, the folder that holds the link.
      if (target.front() == '/') {
        dir = openRoot();
        if (dir.get() < 0) return refuse("cannot be looked up");
      }
      continue;
    }
    // Applies to folders and the final file; links themselves are exempt because their folder was
    // already checked.
    if (!rootAlone(st)) return refuse("can be replaced by users other than root");
    if (S_ISDIR(st.st_mode)) {
      if (rest.empty()) return refuse("is a folder, not a program");
      dir = std::move(next);
      continue;
    }
    // A non-folder with names still left, as in /usr/bin/mihomo/x.
    if (!rest.empty()) return refuse("cannot be looked up: not a folder");
    if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return refuse("is not executable");
    result.fd_ = std::move(next);
    return result;
  }
  // Reached when the walk ends on a folder through ".." or a link, as for "/usr/..".
  return refuse("is no file");
}

}  // namespace omra::launcher
