/*
 * Moves each entry of the old data folder to the place newPlaceOf gives it. A same-file-system
 * rename is used when it works; otherwise the entry is copied under a journal name and then
 * renamed. moveOldDataFolder creates the three target folders and asks a Mover for the names to
 * handle. Those names include old entries and entries whose old copy is gone while a
 * ".omra-moved." copy remains. It moves each name, records failures per entry in `kept`, and
 * removes the old folder only when nothing was kept. Every change on disk is followed by a sync of
 * the parent folder and a call to afterStep.
 */
#include "state/old_folder_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>

#include "state/file_guards.h"

namespace omra {

namespace {

namespace fs = std::filesystem;

// Both prefixes go in front of the entry's name, beside its new place. A kCopying name is a
// partial copy that the next run discards; a kCopied name is a whole copy that move() can finish.
constexpr std::string_view kCopying = ".omra-moving.";  // a copy under way
constexpr std::string_view kCopied = ".omra-moved.";    // a whole, synced copy

// Reads the current errno, so it must be called right after the failing call, or after errno is
// set by hand as copyEntry and removeTree do; only the last path component goes into the message.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.filename().string());
}

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Makes a rename or create inside `path` durable; open and fsync failures are ignored, and
// O_NOFOLLOW means a symbolic link is not opened, so it is not synced.
void syncPath(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Syncing the new parent after the rename makes the new name survive a crash.
void renameOrFail(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename", from);
  syncPath(to.parent_path());
}

// A listing error ends the loop quietly, so an unreadable folder yields fewer names; sorting gives
// a fixed copy order.
std::vector<std::string> sortedNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// O_EXCL makes creation fail when `to` already exists, so nothing is overwritten; the file stays
// 0600 until its data is written, then gets the source mode.
void copyFile(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) fail("cannot read", from);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    fail("cannot create", to);
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // Writes may be partial, so the loop resends the rest of the chunk; EINTR retries without
    // failing.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) ok = false;
      if (w > 0) done += w;
    }
    if (!ok) break;
  }
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits, and drops the file-type
  // bits of st_mode.
  ok = ok && ::fchmod(out, mode & 07777) == 0 && ::fsync(out) == 0;
  // close() can change errno, so the value from the failing read, write, fchmod or fsync is kept
  // for the message.
  const int savedErrno = errno;
  ::close(in);
  ::close(out);
  errno = savedErrno;
  if (!ok) fail("cannot copy", from);
}

// Copies a file, a folder tree or a symbolic link with its modes.
void copyEntry(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) fail("cannot read", from);
  if (S_ISREG(info.st_mode)) return copyFile(from, to, info.st_mode);
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    // The link is recreated with the same target text; the target itself is not followed or
    // copied.
    if (ec || ::symlink(target.c_str(), to.c_str()) != 0) fail("cannot copy the link", from);
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    errno = EINVAL;
    fail("neither file, folder nor link:", from);
  }
  // The folder stays 0700 while its children are copied; its real mode is set only after they are
  // all in place.
  if (::mkdir(to.c_str(), 0700) != 0) fail("cannot create", to);
  for (const auto& name : sortedNames(from)) copyEntry(from / name, to / name);
  if (::chmod(to.c_str(), info.st_mode & 07777) != 0) fail("cannot set the mode of", to);
  syncPath(to);
}

// Holds references to the caller's locations, callback and result, so it must not outlive
// moveOldDataFolder's call.
class Mover {
 public:
  Mover(const Locations& locations, const std::function<void()>& afterStep, OldFolderMove& result)
      : locations_(locations), afterStep_(afterStep), result_(result) {}

  // The old entries, and those whose old copy is gone while their new copy
  // still waits under its journal name.
  std::set<std::string> names() const {
    auto all = sortedNames(locations_.oldDataFolderURL);
    std::set<std::string> names(all.begin(), all.end());
    for (const auto& dir : {locations_.appSupportURL, locations_.configDirURL, locations_.stateDirURL}) {
      for (const auto& name : sortedNames(dir)) {
        if (!name.starts_with(kCopied)) continue;
        const std::string original = name.substr(kCopied.size());
        // A journal name counts only in the folder where its entry belongs: ".omra-moved.X" found
        // in stateDirURL is resumed only if newPlaceOf(X) lies in stateDirURL.
        if (newPlaceOf(locations_, original).parent_path() == dir) names.insert(original);
      }
    }
    return names;
  }

  // The journal names on disk choose the path: no copied name means start from scratch, and a
  // copied name means the copy is whole and only the final rename remains.
  void move(const std::string& name) {
    const fs::path from = locations_.oldDataFolderURL / name;
    const fs::path to = newPlaceOf(locations_, name);
    const fs::path copying = to.parent_path() / (std::string(kCopying) + name);
    const fs::path copied = to.parent_path() / (std::string(kCopied) + name);
    if (present(copying)) {  // a copy cut short: start it again
      removeTree(copying);
    }
    // Without a whole copy, the old entry is the only source; if it is gone, there is nothing to
    // move.
    if (!present(copied)) {
      if (!present(from)) return;
      if (present(to)) {
        result_.kept.push_back(name + ": its new place is taken");
        return;
      }
      // A same-file-system rename moves the entry in one step, so no journal name is needed.
      if (::rename(from.c_str(), to.c_str()) == 0) {
        syncPath(to.parent_path());
        step();
        ++result_.moved;
        return;
      }
      // Only EXDEV (a different file system) leads to copying; any other rename error fails this
      // entry.
      if (errno != EXDEV) fail("cannot move", from);
      copyEntry(from, copying);
      // The copying name is made durable before it becomes the copied name, so a crash never
      // leaves a "whole" copy that is partial.
      syncPath(copying.parent_path());
      step();
      renameOrFail(copying, copied);
      step();
    }
    // The copy is whole: the old entry may go, then the copy takes its name.
    if (present(to)) {
      result_.kept.push_back(name + ": its new place is taken; the copy stays as " + copied.filename().string());
      return;
    }
    // The old entry can already be gone if a previous run stopped after removing it but before the
    // final rename.
    if (present(from)) removeTree(from);
    renameOrFail(copied, to);
    step();
    ++result_.moved;
  }

 private:
  // Sets errno from the error code so fail reports the real cause; a removal is synced and counted
  // as a step like any other change.
  void removeTree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
      errno = ec.value();
      fail("cannot remove", path);
    }
    syncPath(path.parent_path());
    step();
  }
  void step() const {
    if (afterStep_) afterStep_();
  }

  const Locations& locations_;
  const std::function<void()>& afterStep_;
  OldFolderMove& result_;
};

}  // namespace

// The settings file matches by exact name; anything starting with the log's file name goes to the
// state folder. For a log named L, both "L" and "L.1" go there; everything else goes to
// appSupportURL.
fs::path newPlaceOf(const Locations& locations, const std::string& name) {
  if (name == locations.settingsURL.filename()) return locations.settingsURL;
  const std::string log = locations.logURL.filename().string();
  if (name.starts_with(log) || name == locations.logMigrationMarkerURL.filename()) return locations.stateDirURL / name;
  return locations.appSupportURL / name;
}

OldFolderMove moveOldDataFolder(const Locations& locations, const std::function<void()>& afterStep) {
  OldFolderMove result;
  const fs::path& old = locations.oldDataFolderURL;
  struct stat info {};
  // A missing old path leaves `found` false and changes nothing.
  if (::lstat(old.c_str(), &info) != 0) return result;
  result.found = true;
  // lstat is used, so a symbolic link to a folder also counts as not a folder.
  if (!S_ISDIR(info.st_mode)) {
    result.kept.push_back(old.string() + ": not a folder; left alone");
    return result;
  }
  for (const auto& dir : {locations.appSupportURL, locations.configDirURL, locations.stateDirURL}) {
    createDataDirectory(dir);
  }
  Mover mover(locations, afterStep, result);
  // Each name gets its own try, so one failed entry does not stop the others; only
  // std::system_error is caught here.
  for (const auto& name : mover.names()) {
    try {
      mover.move(name);
    } catch (const std::system_error& e) {
      result.kept.push_back(name + ": " + e.what());
    }
  }
  // rmdir fails on a folder that is not empty, for example one still holding an entry that was not
  // in the names list; the folder then stays and oldFolderRemoved stays false.
  if (!result.kept.empty() || ::rmdir(old.c_str()) != 0) return result;
  result.oldFolderRemoved = true;
  // "Library/Application Support" and "Library" held nothing else on Linux: they go when empty.
  if (::rmdir(old.parent_path().c_str()) == 0) ::rmdir(old.parent_path().parent_path().c_str());
  // Syncs the folder above "Library", so removing it or its children is durable.
  syncPath(old.parent_path().parent_path().parent_path());
  if (afterStep) afterStep();
  return result;
}

}  // namespace omra
